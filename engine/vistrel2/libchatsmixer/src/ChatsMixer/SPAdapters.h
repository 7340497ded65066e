#pragma once

// The soft-phone client as the chats mixer sees it: a client that routes
// its user-interface calls through the mixer (and drops them once detached),
// a chat list that turns list events into mixer entries, and a chat that
// carries its entry.

#include "SPC/AChat.h"
#include "SPC/AChatList.h"
#include "SPC/AClient.h"
#include "Utils/ThreadAnnotations.h"

#include <mutex>

namespace ChatsMixer {

class AChatsMixer;
class AChatProxy;

class ASPClient : public SPC::AClient {
public:
  ASPClient(boost::asio::io_context& ctx, AChatsMixer* mixer);
  ~ASPClient() override;

  SPC::AChatList* createChatList(SPC::NetClient* netClient) override;
  void io_postUICall(const boost::function<void()>& fn) override;

  void detachChatsMixer();
  AChatsMixer* getMixer() const;

private:
  mutable Utils::Mutex m_mixerMutex;
  AChatsMixer* m_mixer VX_GUARDED_BY(m_mixerMutex);
};

class ASPChatsList : public SPC::AChatList {
public:
  ASPChatsList(SPC::NetClient* netClient, AChatsMixer* mixer);
  SPC::AChat* createChat(const std::string& number, unsigned lastActivity) override;
  void onNewChatAdded(SPC::AChat* chat) override;
  void onChatUpdated(SPC::AChat* chat) override;
  void onChatRemoved(SPC::AChat* chat) override;
  void onRecentLoaded(unsigned count) override;
  ~ASPChatsList() override;

  // Cleared by the mixer when it replaces the client.
  AChatsMixer* mixer;
};

class ASPChat : public SPC::AChat {
public:
  ASPChat(SPC::NetClient* netClient, const std::string& number, unsigned lastActivity);
  void onTitleChanged() override;
  ~ASPChat() override;

  AChatProxy* proxy = nullptr;

private:
  SPC::NetClient* m_netClient;
};

} // namespace ChatsMixer
