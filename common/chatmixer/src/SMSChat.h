#pragma once

// One SMS conversation as the application sees it: the soft-phone library's
// chat with the mixer's entry, whose every change is relayed to one listener
// (the chat mixer), paged for the user interface by the local message id
// (the sequence part of a message's local time stamp).

#include "ChatsMixer/SPAdapters.h"
#include "LoadableChat.h"
#include "SPC/AChat.h"

#include <cstdint>
#include <string>

namespace softphone {

class SMSChat;

// Every operation does nothing unless overridden.
class SMSListener {
public:
  virtual ~SMSListener() = default;
  // loaded: the message came with history (it is not live).
  virtual void onSMSNewMessage(SMSChat*, SPC::AChat::Message*, bool /*loaded*/) {}
  // The time stamp the message had while pending, by which the interface
  // finds its placeholder.
  virtual void onSMSSent(SMSChat*, SPC::AChat::Message*, uint64_t /*pending*/) {}
  virtual void onSMSChanged(SMSChat*, SPC::AChat::Message*) {}
  virtual void onSMSRemoved(SMSChat*, SPC::AChat::Message*) {}
  virtual void onSMSLoadHistoryFailed(SMSChat*, uint32_t /*code*/, const std::string&) {}
  virtual void onSMSHistoryLoaded(SMSChat*, uint32_t /*count*/) {}
  virtual void onSMSMessagePulled(SMSChat*, SPC::AChat::Message*) {}
  // older: true for pullHistoryTo, false for pullHistoryFrom.
  virtual void onSMSHistoryPulled(SMSChat*, uint32_t /*count*/, bool /*older*/) {}
};

class SMSChat : public ChatsMixer::ASPChat, public LoadableChat<SMSChat, SPC::AChat::Message> {
public:
  SMSChat(SPC::NetClient* netClient, const std::string& number, uint32_t lastActivity);
  ~SMSChat() override;

  // Borrowed; null stops the relays.
  void setMessageListener(SMSListener* listener) { m_listener = listener; }
  SMSListener* messageListener() const { return m_listener; }

  // The sender and the receiver of a message; empty for none or for a
  // message of no known direction.
  static std::string fromNumber(const SPC::AChat::Message* message);
  static std::string toNumber(const SPC::AChat::Message* message);
  // The newest message that did not fail (status neither 3 nor 4), or null.
  SPC::AChat::Message* recentMessage() const;
  // The message with that local id, or null.
  SPC::AChat::Message* findByLocalId(uint64_t id) const;
  static uint64_t localId(const SPC::AChat::Message* message) { return message->timestamp.seq; }

  bool pullHistoryFrom(uint64_t id, uint32_t count) override;
  bool pullHistoryTo(uint64_t id, uint32_t count) override;

protected:
  void onHistoryLoaded(unsigned count) override;
  void onNewMessage(Message* message) override;
  void onMessageSent(Message* message, SPC::Timestamp previous) override;
  void onMessageUpdated(Message* message) override;
  void onMessageRemoved(Message* message) override;
  void onMessagePulled(SPC::AChat::Message* message) override;
  void onHistoryPulled(uint32_t count, bool older) override;

private:
  SMSListener* m_listener = nullptr;
};

} // namespace softphone
