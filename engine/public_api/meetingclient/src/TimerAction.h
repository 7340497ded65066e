#pragma once

// What a moderator asks the bridge to do after a delay: end the conference,
// drop one attendee's call, or stop or close a sub-conference room. The
// conference timers send an action's text form as the arguments of
// "SET-TIMER", in the order the bridge reports timers back: delay, action
// word, parameter.

#include "proxies/MeetingTypes.h"

#include <cstdint>
#include <string>

namespace tvrq {

class TimerAction {
public:
  explicit TimerAction(uint32_t seconds) : m_nSeconds(seconds) {}
  // Virtual so that an action is destroyed whole whatever pointer owns it.
  virtual ~TimerAction() = default;

  // The delay alone.
  virtual std::string to_string() const;

  uint32_t seconds() const { return m_nSeconds; }

private:
  uint32_t m_nSeconds;
};

class DropConferenceTimerAction : public TimerAction {
public:
  explicit DropConferenceTimerAction(uint32_t seconds) : TimerAction(seconds) {}
  // "<delay> CONF-DROP"
  std::string to_string() const override;
};

class DropCallTimerAction : public TimerAction {
public:
  DropCallTimerAction(uint32_t seconds, types::SessionId id) : TimerAction(seconds), m_nId(id) {}
  // "<delay> DROP <session id>"
  std::string to_string() const override;

  types::SessionId sessionId() const { return m_nId; }

private:
  types::SessionId m_nId;
};

class SubconfStopTimerAction : public TimerAction {
public:
  SubconfStopTimerAction(uint32_t seconds, types::RoomID room)
      : TimerAction(seconds), m_nRoom(room) {}
  // "<delay> SUBCONF-STOP <room>"
  std::string to_string() const override;

  types::RoomID room() const { return m_nRoom; }

protected:
  std::string withWord(const char* word) const;

private:
  types::RoomID m_nRoom;
};

class SubconfCloseTimerAction : public SubconfStopTimerAction {
public:
  SubconfCloseTimerAction(uint32_t seconds, types::RoomID room)
      : SubconfStopTimerAction(seconds, room) {}
  // "<delay> SUBCONF-ROOM-CLOSE <room>"
  std::string to_string() const override;
};

} // namespace tvrq
