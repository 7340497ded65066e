/*
 * Turns start, stop and toggle requests into one RT command whose argument begins with RT_TRUE or
 * is RT_FALSE, and passes the outcome to the session delegate. The answer to a sent command comes
 * back through onRecordingStateChangeResult. The bridge's notices come in through the handle
 * methods, and handleRecordingStateChanged alone writes the map of states. Toggling and the choice
 * between a start and a stop failure both read that map, so they follow the last reported state,
 * not the last command sent.
 */
#include "SPCRecordingController.h"

#include "Log/Log.h"
#include "MeetingClient.h"
#include "RTConstants.h"
#include "RTNotificationsController.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/thread/lock_types.hpp>

namespace tvrq {

namespace {

// An empty id passes, which lets a start go out with no call named. The loop variable is unsigned
// so that bytes above 0x7F, as in UTF-8 text, are not taken for control characters.
bool spcCallIdIsOneToken(const std::string& s) {
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7F || c == '"' || c == '\'') return false;
  return true;
}

// Inside double quotes: a backslash or a quote of the text must not end or
// change the quoted token.
std::string spcQuoted(const std::string& s) {
  // For example, the text a"b becomes "a\"b", and a single backslash becomes two.
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

} // namespace

SPCRecordingController::SPCRecordingController(const boost::shared_ptr<MeetingClient>& client)
    : MeetingControllerBase(client) {}

SPCRecordingController::~SPCRecordingController() {
  VXLOGS(Log::EVT,
         "SPCRecordingController::~SPCRecordingController - " << static_cast<void*>(this));
}

std::string SPCRecordingController::startArgument(const std::string& callId,
                                                  const std::string& remoteNumber,
                                                  const std::string& remoteName) {
  // The fields are told apart by position, so the first empty one ends the argument: a name
  // without a number is left out. Id 42, number 100 and name Ann give RT_TRUE followed by 42 "100"
  // "Ann".
  std::string argument = RT_TRUE;
  if (callId.empty()) return argument;
  argument += ' ' + callId;
  if (remoteNumber.empty()) return argument;
  argument += ' ' + spcQuoted(remoteNumber);
  if (!remoteName.empty()) argument += ' ' + spcQuoted(remoteName);
  return argument;
}

void SPCRecordingController::startRecording(const std::string& callId,
                                            const std::string& remoteNumber,
                                            const std::string& remoteName) {
  if (!spcCallIdIsOneToken(callId)) {
    VXLOG(Log::WRN, "SPCRecordingController::startRecording - refused: the call id is not one "
                    "token");
    // Posting lets startRecording return before the delegate hears of the failure, just as with an
    // answer from the bridge. The captured pointer keeps the controller alive until the handler
    // has run.
    const boost::shared_ptr<SPCRecordingController> self = shared_from_this();
    boost::asio::post(*m_pMeetingClient->ioService(), [self] {
      self->onRecordingStateChangeResult(0, types::RTResponseCodes::Unprocessed, std::string());
    });
    return;
  }
  send(startArgument(callId, remoteNumber, remoteName));
}

void SPCRecordingController::stopRecording() {
  send(RT_FALSE);
}

void SPCRecordingController::toggleRecording() {
  send(isRecordingActive() ? RT_FALSE : RT_TRUE);
}

bool SPCRecordingController::isRecordingActive(types::SessionId id) const {
  // find is used because operator[] would insert an entry, which a shared lock does not permit. A
  // session not yet reported counts as not recording.
  Utils::SharedLockGuard lock(statesMutex);
  const auto it = recordingStates.find(id);
  return it != recordingStates.end() && it->second;
}

bool SPCRecordingController::isRecordingActive() const {
  return isRecordingActive(m_pMeetingClient->getClientId());
}

void SPCRecordingController::handleRecordingStateChanged(types::SessionId id, bool active) {
  {
    // The lock ends with this block, so the delegate may call isRecordingActive from its callback
    // without blocking on statesMutex.
    Utils::LockGuard<Utils::SharedMutex> lock(statesMutex);
    recordingStates[id] = active;
  }
  if (ISessionNotificationsDelegate* d = delegate()) {
    if (active)
      d->spcRecordingStarted(id);
    else
      d->spcRecordingStopped(id);
  }
}

void SPCRecordingController::handleRecordingWarning() {
  if (ISessionNotificationsDelegate* d = delegate()) d->spcRecordingWarning(std::string());
}

void SPCRecordingController::handleRecordingRejected() {
  if (ISessionNotificationsDelegate* d = delegate())
    d->spcRecordingStartFailed(17, "Recording rejected");
}

void SPCRecordingController::onRecordingStateChangeResult(unsigned requestId,
                                                          types::RTResponseCodes result,
                                                          const std::string& description) {
  if (result == types::RTResponseCodes::Ok) return;
  VXLOG(Log::FLT,
        "SPCRecordingController::onRecordingStateChangeResult: failed to send RT message "
        "reqId=%d, result=%d, description=%s",
        static_cast<int>(requestId), static_cast<int>(result), description.c_str());
  ISessionNotificationsDelegate* d = delegate();
  if (!d) return;
  // The answer does not say which command failed, so the known state decides: with a recording
  // active it is reported as a failed stop, otherwise as a failed start.
  if (isRecordingActive())
    d->spcRecordingStopFailed(static_cast<unsigned>(result), description);
  else
    d->spcRecordingStartFailed(static_cast<unsigned>(result), description);
}

ISessionNotificationsDelegate* SPCRecordingController::delegate() const {
  return m_pMeetingClient->getSessionNotificationsDelegate();
}

void SPCRecordingController::send(const std::string& argument) {
  const auto rt = m_pMeetingClient->getRTNotificationsController();
  if (!rt) return;
  // The callback holds a reference, so the controller outlives a command that is still waiting for
  // its answer.
  const boost::shared_ptr<SPCRecordingController> self = shared_from_this();
  rt->sendRTCommand(RT_SPC_RECORDING, argument,
                    [self](unsigned id, types::RTResponseCodes r, const std::string& d) {
                      self->onRecordingStateChangeResult(id, r, d);
                    });
}

} // namespace tvrq
