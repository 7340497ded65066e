/*
 * Turns start, show and stop calls into PP_OPEN, PP_SHOW and PP_STOP commands, and turns the
 * bridge's notices into stored state and delegate calls. A command itself sets only Opening, or
 * Failed for a refused start; Ready, Active and Idle come from the notices. The state and the two
 * URLs share one lock, which is released before the delegate is called.
 */
#include "PresentationBroadcastController.h"
#include "Utils/ThreadAnnotations.h"

#include "Log/Log.h"
#include "Log/SecretMask.h"
#include "MeetingClient.h"
#include "RTNotificationsController.h"

namespace tvrq {

namespace {

const char RT_PP_OPEN[] = "PP_OPEN";
const char RT_PP_SHOW[] = "PP_SHOW";
const char RT_PP_STOP[] = "PP_STOP";

// The URL goes out as the command's one argument: a blank or a control
// character would change what the bridge reads.
bool presentationUrlIsOneToken(const std::string& s) {
  // The loop below would accept an empty string, so it is refused here.
  if (s.empty()) return false;
  // The unsigned type matters: a UTF-8 byte such as 0xC3 compares as 195 and passes, while as a
  // signed char it would be -61 and count as a control character.
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

} // namespace

PresentationBroadcastController::PresentationBroadcastController(
    const boost::shared_ptr<MeetingClient>& client)
    : MeetingControllerBase(client) {}

PresentationBroadcastController::~PresentationBroadcastController() {
  VXLOGS(Log::EVT, "PresentationBroadcastController::~PresentationBroadcastController - "
                       << static_cast<void*>(this));
}

void PresentationBroadcastController::start(const std::string& url) {
  VXLOG(Log::EVT, "Start broadcasting of presentation: %s", Log::maskSecrets(url).c_str());
  if (!presentationUrlIsOneToken(url)) {
    VXLOG(Log::WRN, "Presentation refused: its URL is empty or holds a blank or control character");
    setState(types::BroadcasterState::Failed);
    return;
  }
  // Failed is not Idle either, so a start that follows a refused one also sends PP_STOP before its
  // PP_OPEN. The open does not wait for the stopped notice.
  if (getState() != types::BroadcasterState::Idle) stop();
  sendRtMessage(RT_PP_OPEN, url);
  setState(types::BroadcasterState::Opening);
}

void PresentationBroadcastController::show(const std::string& page) {
  VXLOG(Log::EVT, "Show presentation page: %s", Log::maskSecrets(page).c_str());
  if (!presentationUrlIsOneToken(page)) {
    VXLOG(Log::WRN, "Presentation page refused: its URL is empty or holds a blank or control "
                    "character");
    return;
  }
  // pageUrl stays as it was until the bridge reports the page through handlePpShowRtMessage.
  sendRtMessage(RT_PP_SHOW, page);
}

void PresentationBroadcastController::stop() {
  // The state is left alone here; handlePpStoppedRtMessage sets Idle once the bridge reports the
  // stop.
  sendRtMessage(RT_PP_STOP, "");
}

types::BroadcasterState PresentationBroadcastController::getState() const {
  Utils::LockGuard<Utils::Mutex> lock(m_xLock);
  return state;
}

std::string PresentationBroadcastController::getPresentationUrl() const {
  Utils::LockGuard<Utils::Mutex> lock(m_xLock);
  return presentationUrl;
}

std::string PresentationBroadcastController::getPageUrl() const {
  Utils::LockGuard<Utils::Mutex> lock(m_xLock);
  return pageUrl;
}

IBroadcasterPresentationNotificationsDelegate* PresentationBroadcastController::delegate() const {
  return m_pMeetingClient->getPresentationBroadcasterNotificationsDelegate();
}

void PresentationBroadcastController::setState(types::BroadcasterState s) {
  {
    // The inner block ends the lock before the callback, so a delegate can call the getters from
    // onStateChanged.
    Utils::LockGuard<Utils::Mutex> lock(m_xLock);
    if (state == s) return;
    state = s;
  }
  if (IBroadcasterPresentationNotificationsDelegate* d = delegate()) d->onStateChanged(s);
}

void PresentationBroadcastController::handlePpCreatedRtMessage(const std::string& url) {
  {
    Utils::LockGuard<Utils::Mutex> lock(m_xLock);
    presentationUrl = url;
  }
  if (IBroadcasterPresentationNotificationsDelegate* d = delegate()) d->onPresentationChanged(url);
}

void PresentationBroadcastController::handlePpReadyRtMessage() {
  setState(types::BroadcasterState::Ready);
}

void PresentationBroadcastController::handlePpShowRtMessage(const std::string& page) {
  {
    Utils::LockGuard<Utils::Mutex> lock(m_xLock);
    // Stored before Active is reported, so a delegate that reads getPageUrl in onStateChanged gets
    // the new page. For a second page the state is already Active and only the page callback runs.
    pageUrl = page;
  }
  setState(types::BroadcasterState::Active);
  if (IBroadcasterPresentationNotificationsDelegate* d = delegate())
    d->onPresentationPageChanged(page);
}

void PresentationBroadcastController::handlePpFailedRtMessage(const std::string& reason) {
  VXLOG(Log::WRN, "Failed to process broadcaster command: %s", reason.c_str());
  setState(types::BroadcasterState::Failed);
  if (IBroadcasterPresentationNotificationsDelegate* d = delegate()) d->onPresentationError(reason);
  // Sent after the delegate has heard of the failure; the bridge's stopped notice then takes
  // Failed back to Idle.
  sendRtMessage(RT_PP_STOP, "");
}

void PresentationBroadcastController::handlePpStoppedRtMessage() {
  setState(types::BroadcasterState::Idle);
}

void PresentationBroadcastController::sendRtMessage(const char* name,
                                                    const std::string& arguments) {
  // Without an RT controller the command is dropped without a log line.
  if (const auto rt = m_pMeetingClient->getRTNotificationsController())
    rt->sendRTCommand(name, arguments, &logFailedRTCommand);
}

} // namespace tvrq
