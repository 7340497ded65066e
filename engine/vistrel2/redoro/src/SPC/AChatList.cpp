/*
 * Keeps the chats in a map by normalized number and in a linked list for walking. Incoming records
 * are routed to the chat of their remote number, which is created on demand. Both containers must
 * hold the same chats, so additions go through doCreateChat and removals touch both. Connection
 * changes are passed on to each chat.
 */
#include "SPC/AChatList.h"

#include "Log/Log.h"
#include "SPC/AClient.h"
#include "SPC/Misc.h"
#include "SPC/NetClient.h"

namespace SPC {

AChatList::AChatList(NetClient* nc) : m_netClient(nc), m_flags(0) {}

AChatList::~AChatList() {
  for (auto& e : m_chats) {
    // Unlinked first, since destroyChat by default deletes the chat together with its links.
    m_list.delEntry(e.second);
    e.second->destroyChat();
  }
  m_chats.clear();
}

AChat* AChatList::createChat(const std::string& number, unsigned lastTime) {
  return new AChat(m_netClient.get(), number, lastTime);
}
void AChatList::onNewChatAdded(AChat*) {}
void AChatList::onChatUpdated(AChat*) {}
void AChatList::onChatRemoved(AChat*) {}
void AChatList::onRecentLoaded(unsigned) {}
void AChatList::onNewChatMessage(AChat*, AChat::Message*) {}
void AChatList::onChatMessageUpdated(AChat*, AChat::Message*) {}
void AChatList::onChatMessageRemoved(AChat*, AChat::Message*) {}
void AChatList::destroyChatList() {
  delete this;
}

void AChatList::loadRecent(unsigned limit) {
  if (m_flags & (RequestSent | AllLoaded)) {
    VXLOG(Log::WRN, "SPC::AChatList::loadRecent ignore, request already sent or all chats loaded");
    return;
  }
  // Stays set until onChatListEnd or a disconnect, so a repeated call in between posts nothing.
  m_flags |= RequestSent;
  m_netClient->post([limit](NetClient* nc) { nc->io_loadRecentChats(limit); });
}

AChat* AChatList::startChat(const std::string& number) {
  if (AChat* c = findChat(number)) return c;
  AClient* client = m_netClient->client.load();
  return doCreateChat(number, client ? client->serverUnixTime() : 0);
}

AChat* AChatList::findChat(const std::string& number) const {
  auto it = m_chats.find(normalizePhoneNumber(number));
  return it == m_chats.end() ? nullptr : it->second;
}

AChat* AChatList::doCreateChat(const std::string& number, unsigned lastTime) {
  AChat* chat = createChat(number, lastTime);
  m_chats[chat->key()] = chat;
  m_list.addEntry(chat);
  // Runs after both containers know the chat, so an override can already find it.
  onNewChatAdded(chat);
  return chat;
}

void AChatList::tryAddNewChat(const std::string& remote, unsigned lastTime) {
  AChat* chat = findChat(remote);
  if (!chat) {
    doCreateChat(remote, lastTime);
    return;
  }
  // The hook is called only if the time really moved forward.
  if (chat->syncTS(lastTime)) onChatUpdated(chat);
}

void AChatList::onChatListEnd(unsigned count, unsigned) {
  m_flags &= ~static_cast<uint32_t>(RequestSent);
  m_flags |= AllLoaded | LoadedOnce;
  onRecentLoaded(count);
}

void AChatList::processSMSMessage(const SPP::SMSMessage& r) {
  AChat* chat = findChat(r.remote);
  if (!chat) {
    // A removal must not create a chat just to find nothing in it.
    if (r.status == 5 || r.status == 6) return;
    chat = doCreateChat(r.remote, r.startTime);
  }
  chat->processSMSMessage(r);
  // Only status 6 ends an emptied chat; after status 5 it stays in the list.
  if (r.status == 6 && chat->messages().empty()) {
    // The key is read from the chat, so this must come before destroyChat. The hook then gets a
    // chat that is out of both containers but still alive.
    m_chats.erase(chat->key());
    m_list.delEntry(chat);
    onChatRemoved(chat);
    chat->destroyChat();
  }
}

void AChatList::onChatHistoryEnd(const std::string& remote, unsigned count, unsigned lastTime) {
  AChat* chat = findChat(remote);
  if (!chat) {
    VXLOG(Log::PNC, "SPC::onChatHistoryEnd chat [%s] not found",
          normalizePhoneNumber(remote).c_str());
    return;
  }
  chat->onChatHistoryEnd(count, lastTime);
}

void AChatList::onClientReady() {
  for (AChat* c = m_list.first(); c; c = m_list.next(c))
    c->onClientReady();
}

void AChatList::onClientDisconnected() {
  // Lets loadRecent ask again after reconnecting, while LoadedOnce stays set as a sign that a list
  // was loaded before.
  m_flags &= ~static_cast<uint32_t>(RequestSent | AllLoaded);
  for (AChat* c = m_list.first(); c; c = m_list.next(c))
    c->onClientDisconnected();
}

} // namespace SPC
