#pragma once

// The UI side of the in-meeting chat events. Empty default bodies.

#include "proxies/MeetingTypes.h"

#include <string>

class CChatNotifications {
public:
  virtual ~CChatNotifications() = default;

  virtual void onMessageReceivedFrom(tvrq::types::SessionId, tvrq::types::ChatMessageType,
                                     const std::string&) {}
  virtual void onMessageSent(unsigned) {}
  virtual void onMessageSendFailed(unsigned, unsigned) {}
};
