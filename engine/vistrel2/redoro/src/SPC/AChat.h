/*
 * Holds a chat's state and the hooks that report its changes. Records enter through
 * processSMSMessage, which builds messages with createMessage and calls the hook that fits the
 * outcome. The chat deletes its own messages, while its prev and next links serve the AChatList
 * holding it. A derived class can override the hooks to attach its own data or reactions.
 */
#pragma once

// One SMS conversation: the messages known to this client, ordered by time,
// with the unposted ones (sent here, not yet confirmed) at the end.

#include "Exception/RefObj.h"
#include "SPP/Misc.h"
#include "Utils/EDLL.h"

#include <cstdint>
#include <string>

namespace SPC {

class NetClient;
class AChatList;

// The local identity of a message: a process-wide sequence number and the
// message's time.
struct Timestamp {
  uint32_t seq = 0;
  uint32_t time = 0;
  // Time fills the upper half, so values sort by time and the sequence settles ties: time 2 with
  // seq 3 gives 8589934595.
  uint64_t value() const { return (static_cast<uint64_t>(time) << 32) | seq; }
};

class AChat {
public:
  class Message {
  public:
    explicit Message(const SPP::SMSMessage& sms);
    virtual ~Message();
    virtual bool syncInfo(const SPP::SMSMessage& record);
    bool isUnposted() const;

    Message* prev;
    Message* next;
    SPP::SMSMessage sms;
    Timestamp timestamp;
    // Set on a disconnect; a message still marked when a history load ends is deleted.
    bool stale;
  };

  AChat(NetClient* netClient, const std::string& number, unsigned lastTime);

  virtual Message* createMessage(const SPP::SMSMessage& sms);
  virtual void onTitleChanged();
  virtual void onHistoryLoaded(unsigned count);
  virtual void onNewMessage(Message* message);
  virtual void onMessageSent(Message* message, Timestamp previous);
  virtual void onMessageUpdated(Message* message);
  virtual void onMessageRemoved(Message* message);
  virtual ~AChat();
  virtual void destroyChat();
  virtual bool syncTS(unsigned time);

  void reloadHistory(unsigned limit);
  Message* sendMessage(const std::string& text, const std::string& url);
  void markAsReaded();
  void deleteMessage(const std::string& id);
  void dropChat();
  Message* findMessage(unsigned long timestamp) const;
  bool isHaveUnreadMessages() const;
  unsigned calcUnreadMessages() const;

  void processSMSMessage(const SPP::SMSMessage& record);
  void onChatHistoryEnd(unsigned count, unsigned lastTime);
  void onClientReady();
  void onClientDisconnected();
  bool updateFormattedNumber(const std::string& number);

  const std::string& key() const { return m_key; }
  const std::string& number() const { return m_number; }
  unsigned lastTime() const { return m_lastTime; }
  const Utils::EDLL<Message>& messages() const { return m_messages; }
  bool pendingRequest() const { return m_pendingRequest; }
  bool up2date() const { return m_up2date; }

  AChat* prev;
  AChat* next;

private:
  AChatList* chatList() const;
  bool numberReady() const;
  void removeMessage(Message* m);

  RefObj::Ptr<NetClient> m_netClient;
  // The normalized number under which the chat list's map finds this chat; it must not change
  // while the chat is listed.
  std::string m_key;
  std::string m_number;
  unsigned m_lastTime;
  Utils::EDLL<Message> m_messages;
  // Stays true from reloadHistory until onChatHistoryEnd and blocks a second request meanwhile.
  bool m_pendingRequest;
  bool m_up2date;
};

} // namespace SPC
