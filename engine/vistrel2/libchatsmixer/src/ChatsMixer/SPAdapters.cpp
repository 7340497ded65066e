/*
 * Ties the soft-phone client to the mixer: the client gets its chat list from the mixer, the list
 * gets its chats there, and list events become operations on mixer entries. The client's mixer
 * pointer is shared between threads and guarded by a mutex. The list has a plain pointer of its
 * own, which the mixer clears when the client is replaced, so each list handler checks it first.
 */
#include "ChatsMixer/SPAdapters.h"
#include "Utils/ThreadAnnotations.h"

#include "ChatsMixer/AChatsMixer.h"
#include "Log/Log.h"
#include "SPC/NetClient.h"

namespace ChatsMixer {

// ---- client ----

ASPClient::ASPClient(boost::asio::io_context& ctx, AChatsMixer* mixer)
    : SPC::AClient(ctx), m_mixer(mixer) {
  // AChatsMixer::loadMore sends the soft phone no request and only waits, so the client has to
  // load its recent chats by itself.
  loadRecentChatsOnReady = true;
}

ASPClient::~ASPClient() = default;

SPC::AChatList* ASPClient::createChatList(SPC::NetClient* netClient) {
  AChatsMixer* mixer = getMixer();
  if (!mixer) {
    VXLOG(Log::PNC, "ChatsMixer::ASPClient::createChatList mixer is NULL");
    return nullptr;
  }
  return mixer->createSPChatsList(netClient);
}

// The lock is held during the post, so detachChatsMixer cannot return while a call into the mixer
// is under way. This needs a mixer that only queues fn: run inline, fn could ask for the same
// mutex again.
void ASPClient::io_postUICall(const boost::function<void()>& fn) {
  Utils::LockGuard<Utils::Mutex> g(m_mixerMutex);
  if (m_mixer) m_mixer->io_postUICall(fn);
}

void ASPClient::detachChatsMixer() {
  Utils::LockGuard<Utils::Mutex> g(m_mixerMutex);
  m_mixer = nullptr;
}

// The lock covers reading the pointer, not the caller's later use of it.
AChatsMixer* ASPClient::getMixer() const {
  Utils::LockGuard<Utils::Mutex> g(m_mixerMutex);
  return m_mixer;
}

// ---- chat list ----

ASPChatsList::ASPChatsList(SPC::NetClient* netClient, AChatsMixer* mixer_)
    : SPC::AChatList(netClient), mixer(mixer_) {}

ASPChatsList::~ASPChatsList() = default;

// After a detach the base class makes the chat, so the list still gets one, but the mixer has no
// part in it.
SPC::AChat* ASPChatsList::createChat(const std::string& number, unsigned lastActivity) {
  if (!mixer) {
    VXLOG(Log::PNC, "ChatsMixer::ASPChatsList::createChat mixer is NULL");
    return SPC::AChatList::createChat(number, lastActivity);
  }
  return mixer->createSPChat(number, lastActivity);
}

void ASPChatsList::onNewChatAdded(SPC::AChat* chat) {
  if (!mixer) {
    VXLOG(Log::PNC, "ChatsMixer::ASPChatsList::onNewChatAdded mixer is NULL");
    return;
  }
  ASPChat* c = dynamic_cast<ASPChat*>(chat);
  if (!c) {
    VXLOG(Log::PNC, "ChatsMixer::ASPChatsList::onNewChatAdded fail cast SPC::Achat[%p] to ASPChat",
          static_cast<void*>(chat));
    return;
  }
  // The entry's constructor sets the chat's proxy, which the update and removal handlers rely on.
  mixer->addNewChat(mixer->createChatProxy(c, nullptr));
}

void ASPChatsList::onChatUpdated(SPC::AChat* chat) {
  if (!mixer) {
    VXLOG(Log::PNC, "ChatsMixer::ASPChatsList::onChatUpdated mixer is NULL");
    return;
  }
  ASPChat* c = dynamic_cast<ASPChat*>(chat);
  if (!c) {
    VXLOG(Log::PNC, "ChatsMixer::ASPChatsList::onChatUpdated fail cast SPC::Achat[%p] to ASPChat",
          static_cast<void*>(chat));
    return;
  }
  // Only the position is looked at: the application hears onChatMoved if the chat is placed anew,
  // and nothing otherwise. A chat without an entry is skipped.
  if (c->proxy) mixer->fixUpChatPosition(c->proxy);
}

void ASPChatsList::onChatRemoved(SPC::AChat* chat) {
  if (!mixer) return;
  ASPChat* c = dynamic_cast<ASPChat*>(chat);
  if (!c) {
    VXLOG(Log::PNC, "ChatsMixer::ASPChatsList[%p]::onChatRemoved try drop chat %p not a SPChat",
          static_cast<void*>(this), static_cast<void*>(chat));
    return;
  }
  AChatProxy* entry = c->proxy;
  if (!entry) {
    VXLOG(Log::PNC,
          "ChatsMixer::ASPChatsList[%p]::onChatRemoved try drop chat %p but proxy is NULL",
          static_cast<void*>(this), static_cast<void*>(chat));
    return;
  }
  // The application still sees the chat in its onChatRemoved; the entry is
  // deleted after the current call chain.
  mixer->removeChat(entry);
  // Captures the entry alone, not the chat, which may be gone when the call runs.
  mixer->ui_postUICall([entry] { entry->destroyChatProxy(); });
  // Both links are cut before the queued deletion runs. The entry's destructor would otherwise
  // follow spChat to a chat that may no longer exist.
  entry->spChat = nullptr;
  c->proxy = nullptr;
}

void ASPChatsList::onRecentLoaded(unsigned count) {
  if (!mixer) {
    VXLOG(Log::PNC, "ChatsMixer::ASPChatsList::onRecentLoaded mixer is NULL");
    return;
  }
  mixer->onSPRecentLoaded(count);
}

// ---- chat ----

ASPChat::ASPChat(SPC::NetClient* netClient, const std::string& number, unsigned lastActivity)
    : SPC::AChat(netClient, number, lastActivity), m_netClient(netClient) {}

// An entry still attached here would keep a dangling spChat, so it has to be detached or destroyed
// before its chat.
ASPChat::~ASPChat() {
  if (proxy)
    VXLOG(Log::PNC, "ASPChat[%p]::~ASPChat() destroy with proxy %p", static_cast<void*>(this),
          static_cast<void*>(proxy));
}

// A title does not affect the order, so the application is told directly and the chat is not
// placed again. Nothing happens without an entry, a net client or an attached mixer.
void ASPChat::onTitleChanged() {
  if (!proxy || !m_netClient) return;
  ASPClient* client = dynamic_cast<ASPClient*>(m_netClient->client.load());
  AChatsMixer* mixer = client ? client->getMixer() : nullptr;
  if (mixer) mixer->onChatUpdated(proxy);
}

} // namespace ChatsMixer
