/*
 * Passes conference timer requests to the timers controller, dropping them silently when there is
 * none; a room timeout first becomes a close or stop action.
 */
#include "ConferenceTimersController.h"
#include "MeetingClient.h"
#include "TimerAction.h"

#include <boost/make_shared.hpp>

namespace tvrq {

void MeetingClient::setConferenceTimer(const boost::shared_ptr<TimerAction>& action) {
  if (const auto timers = getTimersController()) timers->setTimer(action);
}

void MeetingClient::setSubConferenceRoomTimeout(int room, unsigned seconds, bool close) {
  // The actions take the seconds before the room, the reverse of this method's order.
  if (close)
    setConferenceTimer(boost::make_shared<SubconfCloseTimerAction>(seconds, room));
  else
    setConferenceTimer(boost::make_shared<SubconfStopTimerAction>(seconds, room));
}

void MeetingClient::deleteConferenceTimer(uint64_t timerId) {
  if (const auto timers = getTimersController()) timers->deleteTimer(timerId);
}

} // namespace tvrq
