#pragma once

// Conference timers: the bridge keeps them, the client asks for them
// ("SET-TIMER", "DELETE-TIMER") and remembers which action each of its own
// accepted timers stands for until the bridge confirms its deletion or
// reports it executed. Timers of other attendees reach the application
// through the session delegate only. I/O thread only: no lock.

#include "MeetingControllerBase.h"
#include "proxies/MeetingTypes.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <string>

namespace tvrq {

class ISessionNotificationsDelegate;
class TimerAction;

class ConferenceTimersController
    : public MeetingControllerBase,
      public boost::enable_shared_from_this<ConferenceTimersController> {
public:
  explicit ConferenceTimersController(const boost::shared_ptr<MeetingClient>& client);
  ~ConferenceTimersController() override;
  ConferenceTimersController(const ConferenceTimersController&) = delete;
  ConferenceTimersController& operator=(const ConferenceTimersController&) = delete;

  void setTimer(boost::shared_ptr<TimerAction> action);
  void deleteTimer(uint64_t timerId);
  // The bridge reported the timer fired (whoever set it).
  void onTimerExecuted(uint64_t timerId);
  boost::shared_ptr<TimerAction> getPendingTimer(uint64_t timerId) const;
  size_t pendingTimerCount() const { return m_xPendingTimers.size(); }

  ISessionNotificationsDelegate* delegate() const;

  // The bridge's timer id in a SET-TIMER answer: an unsigned 64-bit decimal
  // number at its head, as the standard unsigned conversion reads it
  // (leading blanks and a sign accepted); false when there is none or it
  // does not fit.
  static bool parseTimerId(const std::string& text, uint64_t& id);

private:
  // The result callbacks hold a weak reference: an answer that finds the
  // controller gone changes nothing (the client releases pending commands
  // first anyway).
  void onSetTimerResult(const boost::shared_ptr<TimerAction>& action, unsigned id,
                        types::RTResponseCodes code, const std::string& description);
  void onDeleteTimerResult(uint64_t timerId, unsigned id, types::RTResponseCodes code);

  std::map<uint64_t, boost::shared_ptr<TimerAction>> m_xPendingTimers;
};

} // namespace tvrq
