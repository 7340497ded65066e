/*
 * Routes audio reports from the engine to whoever listens in the meeting client. Device, level and
 * ringing events each go straight to the VoIP delegate, while speaker events go through the
 * attendees manager. The listeners are looked up again for each event, so a replaced or removed
 * one takes effect with the next report.
 */
#include "VoIPController.h"

#include "AttendeesManager.h"
#include "Log/Log.h"
#include "MeetingAttendee.h"
#include "MeetingClient.h"
#include "proxies/NullDelegates.h"

namespace tvrq {

VoIPController::VoIPController(const boost::shared_ptr<MeetingClient>& client)
    : MeetingControllerBase(client) {}

VoIPController::~VoIPController() {
  VXLOG(Log::EVT, "VoIPController::~VoIPController - %p", static_cast<void*>(this));
}

IVoIPNotificationsDelegate& VoIPController::delegate() const {
  static VoIPNotificationsNullDelegate none;
  IVoIPNotificationsDelegate* d = m_pMeetingClient->getVoIPNotificationsDelegate();
  return d ? *d : none;
}

void VoIPController::onActiveSpeakerUpdated(unsigned sessionId, unsigned level) {
  const auto registry = m_pMeetingClient->getAttendeesManager();
  if (!registry) return;
  const auto attendee = registry->getAttendee(sessionId);
  // A session id the registry does not know ends here, and neither listener hears of it.
  if (!attendee) return;
  // The attendee gets its level before the delegate and the registry are told.
  attendee->setSpeakerLevel(level);
  if (IAttendeeNotificationsDelegate* d = m_pMeetingClient->getAttendeeNotificationsDelegate())
    d->onAttendeeActiveSpeakerUpdated(sessionId, level);
  registry->onAttendeeActiveSpeakerUpdated(sessionId, level);
}

// The whole map goes to the registry alone; the attendee delegate is not called from here.
void VoIPController::onActiveSpeakerUpdated(const std::map<unsigned, int>& speakers) {
  if (const auto registry = m_pMeetingClient->getAttendeesManager())
    registry->onAttendeeActiveSpeakerUpdated(speakers);
}

void VoIPController::onAudioRingingTerminated(bool busy) {
  delegate().voipAudioRingingTerminated(busy);
}

void VoIPController::onRecordDeviceInitError(int code) {
  delegate().voipRecordDeviceInitError(code);
}

void VoIPController::onSpeechLevelsUpdated(unsigned input, unsigned output) {
  delegate().voipSpeechLevelsUpdated(input, output);
}

void VoIPController::onVolumeLevelsUpdated(int record, int playout) {
  delegate().voipVolumeLevelsUpdated(record, playout);
}

void VoIPController::onPlayoutDeviceChecked(int device, unsigned level, bool finished) {
  delegate().voipPlayoutDeviceChecked(device, level, finished);
}

void VoIPController::onRecordDeviceChecked(int device, unsigned level) {
  delegate().voipRecordDeviceChecked(device, level);
}

} // namespace tvrq
