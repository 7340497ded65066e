/*
 * Each action's text is the base class's delay followed by its own word and parameter: 30 seconds
 * and room 2 give "30 SUBCONF-STOP 2".
 */
#include "TimerAction.h"

namespace tvrq {

std::string TimerAction::to_string() const {
  return std::to_string(m_nSeconds);
}

std::string DropConferenceTimerAction::to_string() const {
  return TimerAction::to_string() + " CONF-DROP";
}

std::string DropCallTimerAction::to_string() const {
  return TimerAction::to_string() + " DROP " + std::to_string(m_nId);
}

// Shared with the derived close action, whose text differs only in the word.
std::string SubconfStopTimerAction::withWord(const char* word) const {
  return TimerAction::to_string() + ' ' + word + ' ' + std::to_string(m_nRoom);
}

std::string SubconfStopTimerAction::to_string() const {
  return withWord("SUBCONF-STOP");
}

std::string SubconfCloseTimerAction::to_string() const {
  return withWord("SUBCONF-ROOM-CLOSE");
}

} // namespace tvrq
