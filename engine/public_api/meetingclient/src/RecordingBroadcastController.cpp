/*
 * Drives playback of a recording through the bridge: public calls send RP_ commands, and the
 * bridge's notices, arriving through the handleRp methods, move the state on. In the usual course
 * start() sets Opening, the ready notice triggers play and sets Ready, progress sets Active, and
 * the stopped notice clears everything back to Idle. State, URLs, duration, progress and the seek
 * guard share m_xLock, which is released before the delegate is called.
 */
#include "RecordingBroadcastController.h"
#include "Utils/ThreadAnnotations.h"

#include "Log/Log.h"
#include "Log/SecretMask.h"
#include "MeetingClient.h"
#include "RTNotificationsController.h"
#include "Utils/EngineText.h"
#include "Utils/HRClock.h"

#include <strings.h>

namespace tvrq {

namespace {

const char RT_RP_OPEN[] = "RP_OPEN";
const char RT_RP_PLAY[] = "RP_PLAY";
const char RT_RP_PAUSE[] = "RP_PAUSE";
const char RT_RP_SEEK[] = "RP_SEEK";
const char RT_RP_STOP[] = "RP_STOP";
// Progress reports this soon after a seek still describe the old position.
constexpr uint32_t kRecordingSeekGuardMs = 5000;

bool recordingUrlIsOneToken(const std::string& s) {
  // Read as unsigned so that bytes from 0x80 up pass; as signed chars they would be negative and
  // fail the test. An empty text passes.
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

std::string withRecordingPassword(const std::string& url, const std::string& password) {
  // An empty URL stays empty, so a missing engine recording does not turn into a bare password
  // query.
  if (url.empty() || password.empty()) return url;
  return url + "?pswd=" +
         kvx::base64_encode(reinterpret_cast<const unsigned char*>(password.data()),
                            static_cast<int>(password.size()));
}

} // namespace

RecordingBroadcastController::RecordingBroadcastController(
    const boost::shared_ptr<MeetingClient>& client)
    : MeetingControllerBase(client), m_xClock([] { return Utils::HRClock::msec64(); }) {}

RecordingBroadcastController::~RecordingBroadcastController() {
  VXLOGS(Log::EVT, "RecordingBroadcastController::~RecordingBroadcastController - "
                       << static_cast<void*>(this));
}

// Without a password, "rec/a.mp3" gives "rec/a.g722 rec/a.mp3.kvx" with the engine recording and
// "rec/a.g722 " without it. The argument is written only on success, the refusal only on failure.
bool RecordingBroadcastController::makeOpenArgument(const std::string& url,
                                                    bool withEngineRecording,
                                                    const std::string& password,
                                                    std::string& argument, std::string& refusal) {
  // An empty URL goes out as the others do (the bridge answers it with its
  // own failure); one with a blank or a control character would be read by
  // the bridge as more than one argument.
  if (!recordingUrlIsOneToken(url)) {
    refusal = "the URL holds a blank or control character";
    return false;
  }
  // The password travels in the URL's query: only over TLS.
  if (!password.empty() && strncasecmp(url.c_str(), "https://", 8) != 0) {
    refusal = "a password goes only with an https URL";
    return false;
  }
  // Matches anywhere in the URL. Such a recording goes out as a single argument, and
  // withEngineRecording has no effect on it.
  if (url.find(".mp4") != std::string::npos) {
    argument = withRecordingPassword(url, password);
    return true;
  }
  std::string audio = url;
  // Only the last ".mp3" is replaced; a URL without one gets ".g722" appended.
  const size_t mp3 = audio.rfind(".mp3");
  if (mp3 != std::string::npos)
    audio.replace(mp3, 4, ".g722");
  else
    audio += ".g722";
  // Built from the URL as given, so ".kvx" follows the original extension and not ".g722".
  const std::string engine = withEngineRecording ? url + ".kvx" : std::string();
  argument = withRecordingPassword(audio, password) + ' ' + withRecordingPassword(engine, password);
  return true;
}

void RecordingBroadcastController::start(const std::string& url, bool withEngineRecording,
                                         const std::string& password) {
  VXLOG(Log::EVT, "Starting broadcasting: %s", Log::maskSecrets(url).c_str());
  std::string argument, refusal;
  if (!makeOpenArgument(url, withEngineRecording, password, argument, refusal)) {
    VXLOG(Log::WRN, "Broadcasting of %s refused: %s", Log::maskSecrets(url).c_str(),
          refusal.c_str());
    // Nothing has been sent to the bridge at this point; the refusal is seen only in the log and
    // in this state.
    setState(types::BroadcasterState::Failed);
    return;
  }
  // The stop must go out ahead of the open, or it would apply to the new broadcast.
  if (getState() != types::BroadcasterState::Idle) sendRtMessage(RT_RP_STOP, "");
  sendRtMessage(RT_RP_OPEN, argument);
  setPlaybackParams(0, 0);
  setState(types::BroadcasterState::Opening);
}

void RecordingBroadcastController::play() {
  sendRtMessage(RT_RP_PLAY, "");
}

void RecordingBroadcastController::pause() {
  sendRtMessage(RT_RP_PAUSE, "");
}

void RecordingBroadcastController::stop() {
  sendRtMessage(RT_RP_STOP, "");
}

void RecordingBroadcastController::seek(uint32_t position) {
  // Shows the target position at once, without waiting for the bridge, and keeps the known
  // duration.
  setPlaybackParams(getDuration(), position);
  sendRtMessage(RT_RP_SEEK, std::to_string(position));
  {
    // The guard is set before the state becomes Seeking, so a progress report that sees Seeking
    // measures from this seek. The block ends before setState(), which takes the lock itself. A
    // second seek while Seeking restarts the guard though the state does not change.
    Utils::LockGuard<Utils::Mutex> lock(m_xLock);
    seekStartMs = now();
    seekMaxElapsedMs = 0;
  }
  setState(types::BroadcasterState::Seeking);
}

types::BroadcasterState RecordingBroadcastController::getState() const {
  Utils::LockGuard<Utils::Mutex> lock(m_xLock);
  return state;
}

std::string RecordingBroadcastController::getResourceAudioUrl() const {
  Utils::LockGuard<Utils::Mutex> lock(m_xLock);
  return resourceAudioUrl;
}

std::string RecordingBroadcastController::getResourceVistrelUrl() const {
  Utils::LockGuard<Utils::Mutex> lock(m_xLock);
  return resourceVistrelUrl;
}

uint32_t RecordingBroadcastController::getDuration() const {
  Utils::LockGuard<Utils::Mutex> lock(m_xLock);
  return duration;
}

uint32_t RecordingBroadcastController::getProgress() const {
  Utils::LockGuard<Utils::Mutex> lock(m_xLock);
  return progress;
}

IBroadcasterRecordingNotificationsDelegate* RecordingBroadcastController::delegate() const {
  return m_pMeetingClient->getRecordingBroadcasterNotificationsDelegate();
}

// The delegate hears only of real changes, and is called after the lock is released so that it can
// use the getters.
void RecordingBroadcastController::setState(types::BroadcasterState s) {
  {
    Utils::LockGuard<Utils::Mutex> lock(m_xLock);
    if (state == s) return;
    state = s;
  }
  if (IBroadcasterRecordingNotificationsDelegate* d = delegate()) d->onStateChanged(s);
}

void RecordingBroadcastController::setPlaybackResource(const std::string& audioUrl,
                                                       const std::string& vistrelUrl) {
  {
    Utils::LockGuard<Utils::Mutex> lock(m_xLock);
    // Skipped only when both URLs are the same; a change in either one reports the pair.
    if (resourceAudioUrl == audioUrl && resourceVistrelUrl == vistrelUrl) return;
    resourceAudioUrl = audioUrl;
    resourceVistrelUrl = vistrelUrl;
  }
  if (IBroadcasterRecordingNotificationsDelegate* d = delegate())
    d->onPlaybackResourceChanged(audioUrl, vistrelUrl);
}

void RecordingBroadcastController::setPlaybackParams(uint32_t newDuration, uint32_t newProgress) {
  {
    Utils::LockGuard<Utils::Mutex> lock(m_xLock);
    if (duration == newDuration && progress == newProgress) return;
    duration = newDuration;
    progress = newProgress;
  }
  if (IBroadcasterRecordingNotificationsDelegate* d = delegate())
    d->onPlaybackParamsChanged(newDuration, newProgress);
}

void RecordingBroadcastController::handleRpCreatedRtMessage(const std::string& audioUrl,
                                                            const std::string& vistrelUrl) {
  setPlaybackResource(audioUrl, vistrelUrl);
}

void RecordingBroadcastController::handleRpReadyRtMessage(uint32_t newDuration,
                                                          uint32_t newProgress) {
  const types::BroadcasterState s = getState();
  // Idle counts as well as Opening, because a stopped notice for a broadcast that start() replaced
  // can set Idle while the new one is opening. A ready notice in other states sends no play.
  if (s == types::BroadcasterState::Idle || s == types::BroadcasterState::Opening)
    sendRtMessage(RT_RP_PLAY, "");
  setPlaybackParams(newDuration, newProgress);
  setState(types::BroadcasterState::Ready);
}

void RecordingBroadcastController::handleRpProgressRtMessage(uint32_t newProgress) {
  uint32_t currentDuration;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_xLock);
    if (state == types::BroadcasterState::Seeking) {
      // Unsigned subtraction stays right when the 32-bit clock wraps: start 4294967000 and now 200
      // give 496.
      const uint32_t elapsed = now() - seekStartMs;
      // A clock that steps back 10 ms past the start gives 4294967286, negative as a signed
      // number, and is not counted. Keeping the largest value means elapsed time never shrinks.
      if (elapsed > seekMaxElapsedMs && static_cast<int32_t>(elapsed) >= 0)
        seekMaxElapsedMs = elapsed;
      // At exactly 5000 ms the report is still dropped; from 5001 on it is accepted and ends the
      // Seeking state.
      if (seekMaxElapsedMs <= kRecordingSeekGuardMs) return;
    }
    currentDuration = duration;
  }
  setPlaybackParams(currentDuration, newProgress);
  setState(types::BroadcasterState::Active);
}

// Failed is reported first, then the broadcaster is told to stop; the stopped notice later takes
// the state to Idle.
void RecordingBroadcastController::handleRpFailedRtMessage() {
  VXLOG(Log::WRN, "Failed to process broadcaster command");
  setState(types::BroadcasterState::Failed);
  sendRtMessage(RT_RP_STOP, "");
}

// Leaves the state alone: the values are cleared when the stopped notice comes.
void RecordingBroadcastController::handleRpFinishedRtMessage() {
  sendRtMessage(RT_RP_STOP, "");
}

void RecordingBroadcastController::handleRpStoppedRtMessage() {
  // Idle is set last, so a delegate told of Idle already finds the duration, progress and URLs
  // cleared.
  setPlaybackParams(0, 0);
  setPlaybackResource(std::string(), std::string());
  setState(types::BroadcasterState::Idle);
}

void RecordingBroadcastController::sendRtMessage(const char* name, const std::string& arguments) {
  // Without an RT controller the command is dropped silently, while callers still make their state
  // changes.
  if (const auto rt = m_pMeetingClient->getRTNotificationsController())
    rt->sendRTCommand(name, arguments, &logFailedRTCommand);
}

void RecordingBroadcastController::setClock(Clock clock) {
  Utils::LockGuard<Utils::Mutex> lock(m_xLock);
  m_xClock = std::move(clock);
}

// Callers hold m_xLock, which also guards m_xClock against setClock(), so a clock must not call
// back into methods that take that lock. Cutting to 32 bits is harmless, as only differences are
// used.
uint32_t RecordingBroadcastController::now() const {
  return static_cast<uint32_t>(m_xClock());
}

} // namespace tvrq
