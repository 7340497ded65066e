/*
 * Interface through which AClient and the network side drive the chats: load requests and incoming
 * records go in, and the virtual on... methods report the outcome to a subclass.
 */
#pragma once

// The user's SMS chats, one per remote number (keyed by its digits).

#include "Exception/RefObj.h"
#include "SPC/AChat.h"
#include "SPP/Misc.h"
#include "Utils/EDLL.h"

#include <cstdint>
#include <map>
#include <string>

namespace SPC {

class NetClient;

class AChatList {
public:
  enum Flags : uint32_t { RequestSent = 0x1, AllLoaded = 0x2, LoadedOnce = 0x4 };

  explicit AChatList(NetClient* netClient);

  virtual AChat* createChat(const std::string& number, unsigned lastTime);
  virtual void onNewChatAdded(AChat* chat);
  virtual void onChatUpdated(AChat* chat);
  virtual void onChatRemoved(AChat* chat);
  virtual void onRecentLoaded(unsigned count);
  virtual void onNewChatMessage(AChat* chat, AChat::Message* message);
  virtual void onChatMessageUpdated(AChat* chat, AChat::Message* message);
  virtual void onChatMessageRemoved(AChat* chat, AChat::Message* message);
  virtual ~AChatList();
  // AClient's destructor ends the list through this call, not through delete, and drops its
  // pointer right after.
  virtual void destroyChatList();

  void loadRecent(unsigned limit);
  AChat* startChat(const std::string& number);
  AChat* findChat(const std::string& number) const;

  void tryAddNewChat(const std::string& remote, unsigned lastTime);
  void onChatListEnd(unsigned count, unsigned lastTime);
  void processSMSMessage(const SPP::SMSMessage& record);
  void onChatHistoryEnd(const std::string& remote, unsigned count, unsigned lastTime);
  AChat* doCreateChat(const std::string& number, unsigned lastTime);
  void onClientReady();
  // Can arrive twice for one loss: AClient::disconnect() calls it, and so does the later change to
  // Disconnected.
  void onClientDisconnected();

  uint32_t flags() const { return m_flags; }
  const Utils::EDLL<AChat>& chats() const { return m_list; }

private:
  RefObj::Ptr<NetClient> m_netClient;
  // Same element type as m_list: the map finds a chat by number, the list is what chats() exposes.
  std::map<std::string, AChat*> m_chats;
  Utils::EDLL<AChat> m_list;
  uint32_t m_flags;
};

} // namespace SPC
