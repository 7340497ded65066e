#pragma once

// What the bridge tells about the conference as a whole (the conference
// descriptor) and about the rights of each group of attendees (the group
// descriptor). The notification handlers write them on the SDK's I/O thread;
// the meeting client's queries read them from any thread. Each guards its
// values with its own reader-writer lock, and a whole-record update happens
// under one exclusive hold, so a reader never sees half of it.

#include "Utils/ThreadAnnotations.h"
#include "proxies/MeetingTypes.h"

#include <cstdint>

namespace tvrq {

struct ConferenceState {
  uint32_t conferenceId = 0;
  uint64_t conferenceNumber = 0;
  bool locked = false;
  bool recording = false;
  bool qa = false;
  uint32_t creationDateTime = 0; // as the bridge sends it
};

class ConferenceDescriptor {
public:
  ConferenceDescriptor();
  virtual ~ConferenceDescriptor();
  ConferenceDescriptor(const ConferenceDescriptor&) = delete;
  ConferenceDescriptor& operator=(const ConferenceDescriptor&) = delete;

  uint32_t getConferenceId() const;
  uint64_t getConferenceNumber() const;
  bool isLocked() const;
  bool isRecording() const;
  bool isQA() const;
  uint32_t getCreationDateTime() const;

  void setConferenceId(uint32_t id);
  void setConferenceNumber(uint64_t number);
  void setLocked(bool locked);
  void setRecording(bool recording);
  void setQA(bool qa);
  // Replaces all six values at once.
  void updateConference(const ConferenceState& state);

private:
  mutable Utils::SharedMutex m_xLock;
  ConferenceState m_xState VX_GUARDED_BY(m_xLock);
};

// One group per call role that the bridge reports groups for: Moderator,
// Speaker, Listener and Team (co-hosts and panelists have none).
class GroupDescriptor {
public:
  GroupDescriptor();
  virtual ~GroupDescriptor();
  GroupDescriptor(const GroupDescriptor&) = delete;
  GroupDescriptor& operator=(const GroupDescriptor&) = delete;

  // A copy of the role's entry; all zero for a role without one.
  GroupState getGroupState(types::CallRole role) const;
  // Replaces the entry of the state's role; a role without one changes nothing.
  void updateGroup(const GroupState& state);

private:
  mutable Utils::SharedMutex m_xLock;
  GroupState m_xGroups[4] VX_GUARDED_BY(m_xLock);
};

} // namespace tvrq
