#include "ChatsMixer/TCAdapters.h"
#include "Utils/ThreadAnnotations.h"

#include "ChatsMixer/AChatsMixer.h"
#include "Log/Log.h"
#include "UCC/UI/NetClient.h"

namespace ChatsMixer {

// ---- client ----

ATCClient::ATCClient(boost::asio::io_context& ctx, AChatsMixer* mixer)
    : UCC::UI::AClient(ctx, 0), m_mixer(mixer) {}

ATCClient::~ATCClient() {
  AChatsMixer* mixer;
  {
    Utils::LockGuard<Utils::Mutex> g(m_mixerMutex);
    mixer = m_mixer;
    m_mixer = nullptr;
  }
  // Still installed (its owner did not take it out first): the mixer lets go
  // of it and of its entries while its chats still exist.
  if (mixer && mixer->tcClient == this) mixer->replaceTeamChatClient(nullptr, false);
}

UCC::UI::BaseChatsList* ATCClient::createChatsList(UCC::UI::NetClient* netClient) {
  AChatsMixer* mixer = getMixer();
  if (!mixer) {
    VXLOG(Log::PNC, "ChatsMixer::ATCClient::createChatsList mixer is NULL");
    return nullptr;
  }
  return mixer->createTCChatsList(netClient);
}

UCC::UI::BaseChatsList* ATCClient::createChannelsList(UCC::UI::NetClient*) {
  return nullptr;
}

UCC::UI::BaseChatsList* ATCClient::createConfChatsList(UCC::UI::NetClient*) {
  return nullptr;
}

void ATCClient::ioPostUICall(const boost::function<void()>& fn) {
  Utils::LockGuard<Utils::Mutex> g(m_mixerMutex);
  if (m_mixer) m_mixer->io_postUICall(fn);
}

void ATCClient::detachChatsMixer() {
  Utils::LockGuard<Utils::Mutex> g(m_mixerMutex);
  m_mixer = nullptr;
}

AChatsMixer* ATCClient::getMixer() const {
  Utils::LockGuard<Utils::Mutex> g(m_mixerMutex);
  return m_mixer;
}

// ---- chat list ----

ATCChatsList::ATCChatsList(UCC::UI::NetClient* netClient, AChatsMixer* mixer_)
    : UCC::UI::AChatsList(netClient), mixer(mixer_) {
  // Every re-placement reaches the mixer, also one that leaves the chat in
  // place: its key may now tie with a neighbour's there.
  reportEveryPlacement = true;
}

ATCChatsList::~ATCChatsList() = default;

UCC::UI::AChat* ATCChatsList::createChat(UCC::UI::AChatInfo* info, UCC::UI::NetClient*) {
  if (!mixer) {
    VXLOG(Log::PNC, "ChatsMixer::ATCChatsList::createChat mixer is NULL");
    return nullptr;
  }
  return mixer->createTCChat(info);
}

void ATCChatsList::onChatPlaced(UCC::UI::AChat* chat, int previousPosition) {
  if (!mixer) {
    VXLOG(Log::PNC, "ChatsMixer::ATCChatsList::onChatPlaced mixer is NULL");
    return;
  }
  ATCChat* c = dynamic_cast<ATCChat*>(chat);
  if (!c) {
    VXLOG(Log::PNC,
          "ChatsMixer::ATCChatsList::onChatPlaced fail cast UCC::UI::Achat[%p] to ATCChat",
          static_cast<void*>(chat));
    return;
  }
  if (previousPosition == -1) {
    // A chat new to the list may have an entry already when the list placed
    // it before (a removal puts it back as new): it is not added twice.
    if (!c->proxy)
      mixer->addNewChat(mixer->createChatProxy(nullptr, c));
    else
      mixer->fixUpChatPosition(c->proxy);
  } else if (c->proxy) {
    mixer->fixUpChatPosition(c->proxy);
  }
}

void ATCChatsList::onRecentLoaded(uint32_t count) {
  UCC::UI::AChatsList::onRecentLoaded(count);
  if (mixer) mixer->onTCRecentLoaded(count);
}

void ATCChatsList::onRecentLoadFail(uint32_t code, const std::string& text) {
  VXLOG(Log::FLT, "Fail load recent TeamChats: %u, %s", code, text.c_str());
  if (mixer) mixer->onTCRecentLoaded(0);
}

// ---- chat ----

ATCChat::ATCChat(UCC::UI::AChatInfo* info, UCC::UI::NetClient* netClient)
    : UCC::UI::AChat(info, netClient) {}

ATCChat::~ATCChat() {
  if (proxy)
    VXLOG(Log::PNC, "ATCChat[%p]::~ATCChat() destroy with proxy %p", static_cast<void*>(this),
          static_cast<void*>(proxy));
}

AChatsMixer* ATCChat::clientMixer() const {
  UCC::UI::AClient* ui = netClient ? netClient->uiClient : nullptr;
  ATCClient* client = dynamic_cast<ATCClient*>(ui);
  return client ? client->getMixer() : nullptr;
}

void ATCChat::onChatRemoved() {
  AChatProxy* entry = proxy;
  if (!entry) return;
  AChatsMixer* mixer = clientMixer();
  if (!mixer) {
    VXLOG(Log::PNC, "ChatsMixer::AChatProxy[%p] try drop chat but MIXER is NULL",
          static_cast<void*>(this));
    return;
  }
  // The application still sees the chat in its onChatRemoved; the entry is
  // deleted after the current call chain.
  mixer->removeChat(entry);
  mixer->ui_postUICall([entry] { entry->destroyChatProxy(); });
  entry->tcChat = nullptr;
  proxy = nullptr;
}

} // namespace ChatsMixer
