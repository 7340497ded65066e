#pragma once

// The UI chat client as the chats mixer sees it: a client that routes its
// user-interface calls through the mixer (and drops them once detached) and
// has only the mixer's recent-chats list, that list turning placements into
// mixer entries, and a chat that carries its entry.

#include "UCC/UI/AChat.h"
#include "UCC/UI/AClient.h"
#include "UCC/UI/ChatsLists.h"
#include "Utils/ThreadAnnotations.h"

#include <mutex>

namespace ChatsMixer {

class AChatsMixer;
class AChatProxy;

class ATCClient : public UCC::UI::AClient {
public:
  ATCClient(boost::asio::io_context& ctx, AChatsMixer* mixer);

  UCC::UI::BaseChatsList* createChatsList(UCC::UI::NetClient* netClient) override;
  UCC::UI::BaseChatsList* createChannelsList(UCC::UI::NetClient* netClient) override;
  UCC::UI::BaseChatsList* createConfChatsList(UCC::UI::NetClient* netClient) override;
  // Detaches from the mixer under the mixer mutex; a mixer that still holds
  // this client forgets it and its entries first, so that it never reaches
  // a client that is gone.
  ~ATCClient() override;
  void ioPostUICall(const boost::function<void()>& fn) override;

  void detachChatsMixer();
  AChatsMixer* getMixer() const;

private:
  mutable Utils::Mutex m_mixerMutex;
  AChatsMixer* m_mixer VX_GUARDED_BY(m_mixerMutex);
};

class ATCChatsList : public UCC::UI::AChatsList {
public:
  ATCChatsList(UCC::UI::NetClient* netClient, AChatsMixer* mixer);
  ~ATCChatsList() override;
  // Null once detached from the mixer (the list then skips the chat).
  UCC::UI::AChat* createChat(UCC::UI::AChatInfo* info, UCC::UI::NetClient* netClient) override;
  void onChatPlaced(UCC::UI::AChat* chat, int previousPosition) override;
  void onRecentLoaded(uint32_t count) override;
  void onRecentLoadFail(uint32_t code, const std::string& text) override;

  // Cleared by the mixer when it replaces the client.
  AChatsMixer* mixer;
};

class ATCChat : public UCC::UI::AChat {
public:
  ATCChat(UCC::UI::AChatInfo* info, UCC::UI::NetClient* netClient);
  ~ATCChat() override;
  void onChatRemoved() override;

  // The mixer of this chat's client, or null.
  AChatsMixer* clientMixer() const;

  AChatProxy* proxy = nullptr;
};

} // namespace ChatsMixer
