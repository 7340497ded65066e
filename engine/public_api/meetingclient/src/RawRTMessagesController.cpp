/*
 * Passes raw RT text both ways without parsing it: incoming messages to the application's
 * delegate, outgoing ones to the meeting client. It keeps no queue, so a message that arrives
 * while no delegate is set is lost to the application.
 */
#include "RawRTMessagesController.h"

#include "Log/Log.h"
#include "MeetingClient.h"

namespace tvrq {

RawRTMessagesController::RawRTMessagesController(const boost::shared_ptr<MeetingClient>& client)
    : MeetingControllerBase(client) {
  VXLOGS(Log::EVT,
         "RawRTMessagesController::RawRTMessagesController - " << static_cast<void*>(this));
}

RawRTMessagesController::~RawRTMessagesController() {
  VXLOGS(Log::EVT,
         "RawRTMessagesController::~RawRTMessagesController - " << static_cast<void*>(this));
}

void RawRTMessagesController::onRawRTMessageReceived(const std::string& text) {
  if (IRawRTMessageNotificationsDelegate* d = delegate()) d->onRawRTMessageReceived(text);
}

void RawRTMessagesController::sendRawRTMessage(const std::string& text) {
  if (!text.empty()) m_pMeetingClient->sendRTMessage(text);
}

// Asked of the client at every message, so a changed delegate takes effect from the next one.
IRawRTMessageNotificationsDelegate* RawRTMessagesController::delegate() const {
  return m_pMeetingClient->getRawRTMessageNotificationsDelegate();
}

} // namespace tvrq
