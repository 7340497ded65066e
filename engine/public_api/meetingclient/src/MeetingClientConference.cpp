// Conference-wide commands to the bridge: lock, recording, the conference's
// end, the moderator role, dial-out, attributes, application data, bundles
// and sub-conference rooms. Each is one RT command; its answer reaches a
// result handler here. Only a 0 counts as success: 255 means the bridge gave
// no valid result (or never answered before the tear-down), and a caller
// waiting for the outcome must hear of it.

#include "MeetingClient.h"

#include "ConferenceDescriptor.h"
#include "Log/Log.h"
#include "RTConstants.h"
#include "RTNotificationsController.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/thread/lock_types.hpp>

#include <cstdint>
#include <string>

namespace tvrq {

namespace {

using Result = types::RTResponseCodes;

// A value that goes out as one blank-separated token: a blank, a quote or a
// control character would split it or change how the bridge reads the line.
bool isOneConferenceToken(const std::string& s) {
  // Callers check emptiness themselves, because the loop passes an empty string: "12 34" is
  // refused at the blank (0x20), "1234" and "" are accepted. The character is read as unsigned, so
  // bytes from 0x80 up, as in UTF-8 text, do not turn negative and fall under the
  // control-character test.
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7F || c == '"' || c == '\'') return false;
  return true;
}

// The one test of success for the answers handled here, so that every code other than Ok,
// Unprocessed included, takes the failure path.
bool conferenceFailed(Result result) {
  return result != Result::Ok;
}

// The delegates take plain numbers, so the enum is turned into one here; setAppData and the bundle
// calls cast it once more to int.
unsigned conferenceCode(Result result) {
  return static_cast<unsigned>(result);
}

void logInvalidConferenceResponse(unsigned id, Result result) {
  VXLOG(Log::FLT, "Invalid response %d result=%d", static_cast<int>(id), static_cast<int>(result));
}

// Both texts are compared whole with the description in onToggleRecordingResult. A change of a
// single character here, or in what the bridge sends, makes the same answer reach the delegate as
// a failed start.
const char kLowStorageWarning[] = "Warning, available storage space size is too low";
const char kQuotaExhausted[] = "Disk space quota is exhausted";

} // namespace

// The direction comes from the recording state at the time of the call, not from the caller. Two
// calls made before that state changes therefore send the same command twice. True means that the
// command was handed over; a refusal arrives later in onToggleRecordingResult.
bool MeetingClient::toggleRecording() {
  if (!isStarted()) return false;
  const auto rt = getRTNotificationsController();
  if (!getVoIPClient() || !rt) return false;
  const bool recording = isRecordingActive();
  // The delegate hears of the attempt before the command goes out, so an answer cannot overtake
  // the announcement.
  if (ISessionNotificationsDelegate* d = getSessionNotificationsDelegate()) {
    if (recording)
      d->sessionRecordingWillStop();
    else
      d->sessionRecordingWillStart();
  }
  // The callback holds a counted reference, so the client outlives the wait for the answer and the
  // member call inside it stays valid.
  const boost::shared_ptr<MeetingClient> self = shared_from_this();
  rt->sendRTCommand(RT_RECORDING_TOKEN, recording ? RT_FALSE : RT_TRUE,
                    [self](unsigned id, Result r, const std::string& d) {
                      self->onToggleRecordingResult(id, r, d);
                    });
  return true;
}

bool MeetingClient::toggleLock() {
  // The objects and the line are fetched before the state lock: the client
  // holds one of its locks at a time, and no delegate runs under one.
  const auto rt = getRTNotificationsController();
  const bool hasLine = static_cast<bool>(getVoIPClient());
  bool locked = false;
  {
    Utils::StdSharedLockGuard lock(m_xStateLock);
    if (!m_bStarted.load() || !hasLine || !rt) return false;
    locked = m_pConferenceDescriptor && m_pConferenceDescriptor->isLocked();
  }
  if (ISessionNotificationsDelegate* d = getSessionNotificationsDelegate()) {
    if (locked)
      d->sessionWillUnlocked();
    else
      d->sessionWillLocked();
  }
  const boost::shared_ptr<MeetingClient> self = shared_from_this();
  rt->sendRTCommand(
      RT_SECURE_TOKEN, locked ? RT_UNLOCK_TOKEN : RT_LOCK_TOKEN,
      [self](unsigned id, Result r, const std::string& d) { self->onToggleLockResult(id, r, d); });
  return true;
}

// Asks the bridge to end the conference for everybody; nothing local is torn down here. A failure
// alone is reported, through onStopConferenceResult.
bool MeetingClient::stopConference() {
  const auto rt = getRTNotificationsController();
  if (!isStarted() || !getVoIPClient() || !rt) return false;
  const boost::shared_ptr<MeetingClient> self = shared_from_this();
  rt->sendRTCommand(RT_CONFERENCE_DROP_TOKEN, "",
                    [self](unsigned id, Result r, const std::string& d) {
                      self->onStopConferenceResult(id, r, d);
                    });
  return true;
}

// The PIN is checked before anything else, so a malformed one is refused even when no call is up.
// The log line leaves the PIN itself out.
bool MeetingClient::setModerator(const std::string& pin) {
  if (!isOneConferenceToken(pin)) {
    VXLOG(Log::WRN, "setModerator - refused: the PIN is not one token");
    return false;
  }
  const auto rt = getRTNotificationsController();
  if (!isStarted() || !getVoIPClient() || !rt) return false;
  // A client that is already moderator gets false, the same answer as without a call, and no
  // command is sent.
  if (getClientRole() == types::CallRole::Moderator) return false;
  const boost::shared_ptr<MeetingClient> self = shared_from_this();
  rt->sendRTCommand(RT_SET_MODERATOR_TOKEN, pin,
                    [self](unsigned id, Result r, const std::string& d) {
                      self->onSetModeratorResult(id, r, d);
                    });
  return true;
}

// The first three values are required and the PIN is optional. Each has to be a single token,
// since the bridge tells them apart by position alone.
bool MeetingClient::dialout(const std::string& peerNumber, const std::string& didNumber,
                            const std::string& accessCode, const std::string& pin) {
  // An empty number would leave a double blank, which the bridge reads as
  // the next value in its place.
  if (peerNumber.empty() || didNumber.empty() || accessCode.empty() ||
      !isOneConferenceToken(peerNumber) || !isOneConferenceToken(didNumber) ||
      !isOneConferenceToken(accessCode) || !isOneConferenceToken(pin)) {
    VXLOG(Log::WRN, "dialout - refused: its numbers are not one token each");
    return false;
  }
  const auto rt = getRTNotificationsController();
  if (!isStarted() || !getVoIPClient() || !rt) return false;
  // The order is fixed: "100", "200", "300" with no PIN give "100 200 300", and a PIN of "44"
  // gives "100 200 300 44". An empty PIN adds no trailing blank.
  std::string arguments = peerNumber + ' ' + didNumber + ' ' + accessCode;
  if (!pin.empty()) arguments += ' ' + pin;
  const boost::shared_ptr<MeetingClient> self = shared_from_this();
  rt->sendRTCommand(
      RT_DIALOUT_TOKEN, arguments,
      [self](unsigned id, Result r, const std::string& d) { self->onDialoutResult(id, r, d); });
  return true;
}

// The id is the one that dialoutStarted handed out, sent as decimal text. The callback names the
// command's own id cid to keep it apart from this one.
bool MeetingClient::dialoutDrop(types::SessionId id) {
  const auto rt = getRTNotificationsController();
  if (!isStarted() || !getVoIPClient() || !rt) return false;
  const boost::shared_ptr<MeetingClient> self = shared_from_this();
  rt->sendRTCommand(RT_DIALOUT_DROP_TOKEN, std::to_string(id),
                    [self](unsigned cid, Result r, const std::string& d) {
                      self->onDialoutDropResult(cid, r, d);
                    });
  return true;
}

void MeetingClient::conferenceAttributeSet(const std::string& name, const std::string& value) {
  MeetingClient* client = this;
  // One handler serves both the bridge's answer and the local refusal below, so the delegate sees
  // the same sessionAttributeSetFailed in either case. Success is silent.
  const RTNotificationsController::ResultCallback onResult = [client](unsigned, Result r,
                                                                      const std::string&) {
    if (!conferenceFailed(r)) return;
    if (ISessionNotificationsDelegate* d = client->getSessionNotificationsDelegate())
      d->sessionAttributeSetFailed(conferenceCode(r));
  };
  if (name.empty() || !isOneConferenceToken(name)) {
    VXLOG(Log::WRN, "conferenceAttributeSet - refused: the name is not one token");
    // Reported from the loop, as an answer would be, never inside the call.
    const boost::shared_ptr<MeetingClient> self = shared_from_this();
    // The posted task keeps the client alive through self, as onResult holds just a plain pointer.
    // Unprocessed is not Ok, so the handler does report it.
    boost::asio::post(*m_pIOService,
                      [self, onResult] { onResult(0, Result::Unprocessed, std::string()); });
    return;
  }
  if (const auto rt = getRTNotificationsController())
    rt->sendRTCommand(RT_ATTRIBUTE_SET, name + ' ' + value, onResult);
}

// The text goes out as it is, blanks included, as the command's whole argument. The delegate hears
// of a failure but not of a success.
void MeetingClient::setAppData(const std::string& text) {
  MeetingClient* client = this;
  if (const auto rt = getRTNotificationsController())
    rt->sendRTCommand(RT_SET_APPDATA, text, [client](unsigned, Result r, const std::string&) {
      if (!conferenceFailed(r)) return;
      if (ISessionNotificationsDelegate* d = client->getSessionNotificationsDelegate())
        d->sessionAppDataSetFailed(static_cast<int>(conferenceCode(r)));
    });
}

// On success the answer's description is itself the saved bundle and goes to the delegate as the
// text to keep for restoreBundle.
void MeetingClient::saveBundle() {
  MeetingClient* client = this;
  if (const auto rt = getRTNotificationsController())
    rt->sendRTCommand(RT_BUNDLE_SAVE, "",
                      [client](unsigned id, Result r, const std::string& description) {
                        IVoIPNotificationsDelegate* d = client->getVoIPNotificationsDelegate();
                        if (!conferenceFailed(r)) {
                          if (d) d->voipBundleSaved(description);
                          return;
                        }
                        logInvalidConferenceResponse(id, r);
                        if (d) d->voipBundleSaveFailed(static_cast<int>(conferenceCode(r)));
                      });
}

// The bundle is copied into the callback because the caller's string may be gone when the answer
// comes; the delegate gets that copy back, not the answer's description.
void MeetingClient::restoreBundle(const std::string& bundle) {
  MeetingClient* client = this;
  if (const auto rt = getRTNotificationsController())
    rt->sendRTCommand(RT_BUNDLE_RESTORE, bundle,
                      [client, bundle](unsigned id, Result r, const std::string&) {
                        IVoIPNotificationsDelegate* d = client->getVoIPNotificationsDelegate();
                        if (!conferenceFailed(r)) {
                          if (d) d->voipBundleRestored(bundle);
                          return;
                        }
                        logInvalidConferenceResponse(id, r);
                        if (d) d->voipBundleRestoreFailed(static_cast<int>(conferenceCode(r)));
                      });
}

namespace {
// Shared by the room commands. Their outcome reaches no delegate: a refusal is logged and a
// success passes silently. Without a controller the command is dropped.
void sendRoomsCommand(const boost::shared_ptr<RTNotificationsController>& rt,
                      const std::string& arguments) {
  if (!rt) return;
  rt->sendRTCommand(RT_SUBCONFERENCE_ROOMS, arguments,
                    [](unsigned id, Result r, const std::string&) {
                      if (conferenceFailed(r)) logInvalidConferenceResponse(id, r);
                    });
}
} // namespace

// The plus sign marks a creation, so a count of 3 is sent as "+3", while a lone minus closes the
// rooms.
void MeetingClient::createSubConferenceRooms(int count) {
  sendRoomsCommand(getRTNotificationsController(), "+" + std::to_string(count));
}

void MeetingClient::closeSubConferenceRooms() {
  sendRoomsCommand(getRTNotificationsController(), "-");
}

void MeetingClient::updateSubConferenceRooms(const std::set<int>& rooms) {
  std::string arguments;
  for (int room : rooms)
    arguments += std::to_string(room);
  sendRoomsCommand(getRTNotificationsController(), arguments);
}

// The answer does not say which way the toggle went, so the recording state at this moment
// decides: still active is reported as a failed stop, inactive as a failed start.
void MeetingClient::onToggleRecordingResult(unsigned /*id*/, types::RTResponseCodes result,
                                            const std::string& description) {
  // An Ok with a description is not a plain success, so it goes on to the checks below.
  if (!conferenceFailed(result) && description.empty()) return;
  ISessionNotificationsDelegate* d = getSessionNotificationsDelegate();
  if (isRecordingActive()) {
    if (d) d->sessionRecordingStopFailed(conferenceCode(result), description);
    return;
  }
  // A start that was accepted with the storage warning did succeed, so it is not reported as
  // failed.
  if (result == Result::Ok && description == kLowStorageWarning) return;
  // Code and text must both match: code 3 with another description still reaches the delegate.
  if (conferenceCode(result) == 3 && description == kQuotaExhausted) return;
  if (d) d->sessionRecordingStartFailed(conferenceCode(result), description);
}

// As with recording, the current state picks the report: a conference still locked means the
// unlock failed. An Ok that carries a description is reported too, with code 0.
void MeetingClient::onToggleLockResult(unsigned /*id*/, types::RTResponseCodes result,
                                       const std::string& description) {
  if (!conferenceFailed(result) && description.empty()) return;
  ISessionNotificationsDelegate* d = getSessionNotificationsDelegate();
  if (!d) return;
  if (isLocked())
    d->sessionUnlockFailed(conferenceCode(result), description);
  else
    d->sessionLockFailed(conferenceCode(result), description);
}

void MeetingClient::onStopConferenceResult(unsigned /*id*/, types::RTResponseCodes result,
                                           const std::string& /*description*/) {
  if (!conferenceFailed(result)) return;
  if (ISessionNotificationsDelegate* d = getSessionNotificationsDelegate())
    d->sessionConferenceStopFailed(conferenceCode(result));
}

void MeetingClient::onSetModeratorResult(unsigned /*id*/, types::RTResponseCodes result,
                                         const std::string& /*description*/) {
  if (!conferenceFailed(result)) return;
  if (ISessionNotificationsDelegate* d = getSessionNotificationsDelegate())
    d->setModeratorFailed(conferenceCode(result));
}

// On success the description is expected to be the new session's id. An answer that cannot be read
// still counts as a started dial-out, reported with id 0.
void MeetingClient::onDialoutResult(unsigned /*id*/, types::RTResponseCodes result,
                                    const std::string& description) {
  ISessionNotificationsDelegate* d = getSessionNotificationsDelegate();
  if (conferenceFailed(result)) {
    if (d) d->dialoutFailed(conferenceCode(result));
    return;
  }
  // Digits only: a sign would wrap around in the unsigned conversion.
  types::SessionId id = 0;
  // Ten digits are enough for any 32-bit value and keep std::stoull from throwing, since
  // 9999999999 fits in 64 bits. The range test below then accepts 4294967295 and turns 4294967296
  // into id 0.
  const bool digits = !description.empty() && description.size() <= 10 &&
                      description.find_first_not_of("0123456789") == std::string::npos;
  const uint64_t value = digits ? std::stoull(description) : 0;
  if (digits && value <= UINT32_MAX)
    id = static_cast<types::SessionId>(value);
  else
    VXLOG(Log::WRN, "Cannot parse dialoutId with RESPONSE");
  if (d) d->dialoutStarted(id);
}

void MeetingClient::onDialoutDropResult(unsigned /*id*/, types::RTResponseCodes result,
                                        const std::string& /*description*/) {
  if (!conferenceFailed(result)) return;
  if (ISessionNotificationsDelegate* d = getSessionNotificationsDelegate())
    d->dialoutDropFailed(conferenceCode(result));
}

} // namespace tvrq
