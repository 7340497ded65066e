/*
 * Sends timer requests to the bridge and keeps a map from the bridge's timer id to the action
 * behind it. An entry appears only when a SET-TIMER answer is Ok and carries a readable id; it
 * goes when a deletion is answered Ok or the timer is reported executed. Requests return at once,
 * and the map changes later, in the result callbacks.
 */
#include "ConferenceTimersController.h"

#include "Log/Log.h"
#include "MeetingClient.h"
#include "RTConstants.h"
#include "RTNotificationsController.h"
#include "TimerAction.h"

#include <boost/weak_ptr.hpp>

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace tvrq {

ConferenceTimersController::ConferenceTimersController(
    const boost::shared_ptr<MeetingClient>& client)
    : MeetingControllerBase(client) {
  VXLOGS(Log::EVT,
         "ConferenceTimersController::ConferenceTimersController - " << static_cast<void*>(this));
}

ConferenceTimersController::~ConferenceTimersController() {
  VXLOGS(Log::EVT,
         "ConferenceTimersController::~ConferenceTimersController - " << static_cast<void*>(this));
  m_xPendingTimers.clear();
}

ISessionNotificationsDelegate* ConferenceTimersController::delegate() const {
  return m_pMeetingClient->getSessionNotificationsDelegate();
}

// "42 ok" yields 42, since text after the number is ignored; "timer 42" is refused because no
// digit comes first. The id is written only on success.
bool ConferenceTimersController::parseTimerId(const std::string& text, uint64_t& id) {
  const char* begin = text.c_str();
  // strtoull would skip blanks and take a sign; what follows must be a digit.
  const char* p = begin;
  // The cast matters: isspace and isdigit are undefined for negative char values other than EOF.
  while (*p && std::isspace(static_cast<unsigned char>(*p)))
    ++p;
  if (*p == '+' || *p == '-') ++p;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  // strtoull sets errno on overflow but never clears it, so an older ERANGE would make a good
  // number look too large. 18446744073709551616, one past the largest 64-bit value, is refused
  // this way.
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(begin, &end, 10);
  if (errno == ERANGE || end == begin) return false;
  id = static_cast<uint64_t>(v);
  return true;
}

// Without an action or an RT controller nothing is sent and the caller is not told.
void ConferenceTimersController::setTimer(boost::shared_ptr<TimerAction> action) {
  if (!action) return;
  const auto rt = m_pMeetingClient->getRTNotificationsController();
  if (!rt) return;
  const boost::weak_ptr<ConferenceTimersController> self = shared_from_this();
  // The callback owns the action, keeping it alive until the answer, but holds the controller
  // weakly, so a pending command does not prolong the controller's life.
  rt->sendRTCommand(
      RT_SET_TIMER, action->to_string(),
      [self, action](unsigned id, types::RTResponseCodes code, const std::string& description) {
        if (const auto c = self.lock()) c->onSetTimerResult(action, id, code, description);
      });
}

void ConferenceTimersController::onSetTimerResult(const boost::shared_ptr<TimerAction>& action,
                                                  unsigned id, types::RTResponseCodes code,
                                                  const std::string& description) {
  if (code == types::RTResponseCodes::Unprocessed) return;
  if (code != types::RTResponseCodes::Ok) {
    VXLOG(Log::FLT, "Invalid setConferenceTimer response %d result=%d", static_cast<int>(id),
          static_cast<int>(code));
    return;
  }
  uint64_t timerId = 0;
  if (!parseTimerId(description, timerId)) {
    VXLOG(Log::WRN, "setConferenceTimer response %u carries no timer id", id);
    return;
  }
  // An id that is already present has its action replaced.
  m_xPendingTimers[timerId] = action;
}

// The entry stays in the map until the Ok answer, so a refused deletion leaves the timer known.
// The id is not looked up first: one that is not in the map is sent as well.
void ConferenceTimersController::deleteTimer(uint64_t timerId) {
  const auto rt = m_pMeetingClient->getRTNotificationsController();
  if (!rt) return;
  const boost::weak_ptr<ConferenceTimersController> self = shared_from_this();
  rt->sendRTCommand(RT_DELETE_TIMER, std::to_string(timerId),
                    [self, timerId](unsigned id, types::RTResponseCodes code, const std::string&) {
                      if (const auto c = self.lock()) c->onDeleteTimerResult(timerId, id, code);
                    });
}

void ConferenceTimersController::onDeleteTimerResult(uint64_t timerId, unsigned id,
                                                     types::RTResponseCodes code) {
  if (code == types::RTResponseCodes::Unprocessed) return;
  if (code != types::RTResponseCodes::Ok) {
    VXLOG(Log::FLT, "Invalid setConferenceTimer response %d result=%d", static_cast<int>(id),
          static_cast<int>(code));
    return;
  }
  m_xPendingTimers.erase(timerId);
}

void ConferenceTimersController::onTimerExecuted(uint64_t timerId) {
  // Erased before the delegate is told, so a getPendingTimer() call from inside the notification
  // no longer finds it. For a timer set by someone else the erase does nothing.
  m_xPendingTimers.erase(timerId);
  if (ISessionNotificationsDelegate* d = delegate()) d->sessionExecTimer(timerId);
}

// An unknown id gives a null pointer, which callers must check.
boost::shared_ptr<TimerAction> ConferenceTimersController::getPendingTimer(uint64_t timerId) const {
  const auto it = m_xPendingTimers.find(timerId);
  return it == m_xPendingTimers.end() ? boost::shared_ptr<TimerAction>() : it->second;
}

} // namespace tvrq
