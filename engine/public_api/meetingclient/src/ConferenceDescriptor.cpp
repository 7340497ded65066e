/*
 * Keeps the conference's state and four group entries, each record behind its own lock, and hands
 * out copies. Getters take the shared lock and writers the exclusive one, just for one copy or
 * assignment, so no caller ever holds a reference into guarded data.
 */
#include "ConferenceDescriptor.h"

#include "Log/Log.h"

#include <boost/thread/lock_types.hpp>

namespace tvrq {

using ReadLock = Utils::SharedLockGuard;
using WriteLock = Utils::LockGuard<Utils::SharedMutex>;

ConferenceDescriptor::ConferenceDescriptor() = default;

ConferenceDescriptor::~ConferenceDescriptor() {
  VXLOGS(Log::EVT, "ConferenceDescriptor::~ConferenceDescriptor - " << this);
}

// The value is copied out before the lock is released. Two getter calls are two separate holds: an
// updateConference() between them can pair the old id with the new number.
uint32_t ConferenceDescriptor::getConferenceId() const {
  ReadLock lock(m_xLock);
  return m_xState.conferenceId;
}

uint64_t ConferenceDescriptor::getConferenceNumber() const {
  ReadLock lock(m_xLock);
  return m_xState.conferenceNumber;
}

bool ConferenceDescriptor::isLocked() const {
  ReadLock lock(m_xLock);
  return m_xState.locked;
}

bool ConferenceDescriptor::isRecording() const {
  ReadLock lock(m_xLock);
  return m_xState.recording;
}

bool ConferenceDescriptor::isQA() const {
  ReadLock lock(m_xLock);
  return m_xState.qa;
}

uint32_t ConferenceDescriptor::getCreationDateTime() const {
  ReadLock lock(m_xLock);
  return m_xState.creationDateTime;
}

void ConferenceDescriptor::setConferenceId(uint32_t id) {
  WriteLock lock(m_xLock);
  m_xState.conferenceId = id;
}

void ConferenceDescriptor::setConferenceNumber(uint64_t number) {
  WriteLock lock(m_xLock);
  m_xState.conferenceNumber = number;
}

void ConferenceDescriptor::setLocked(bool locked) {
  WriteLock lock(m_xLock);
  m_xState.locked = locked;
}

void ConferenceDescriptor::setRecording(bool recording) {
  WriteLock lock(m_xLock);
  m_xState.recording = recording;
}

void ConferenceDescriptor::setQA(bool qa) {
  WriteLock lock(m_xLock);
  m_xState.qa = qa;
}

// Fields the caller left at their defaults overwrite known values too. This is also the only
// writer of creationDateTime, which has no setter.
void ConferenceDescriptor::updateConference(const ConferenceState& state) {
  WriteLock lock(m_xLock);
  m_xState = state;
}

namespace {
// A role's position here is its index in m_xGroups, so this table, that array's size and the loops
// over 4 must change together.
const types::CallRole kGroupRoles[4] = {types::CallRole::Moderator, types::CallRole::Speaker,
                                        types::CallRole::Listener, types::CallRole::Team};

// Speaker gives 1; a role outside the table gives -1, which callers must test before indexing.
int groupIndex(types::CallRole role) {
  for (int i = 0; i < 4; ++i)
    if (kGroupRoles[i] == role) return i;
  return -1;
}
} // namespace

GroupDescriptor::GroupDescriptor() {
  // Each entry names its role from the start, so a group not yet updated still reads back under
  // the right role.
  for (int i = 0; i < 4; ++i)
    m_xGroups[i].role = kGroupRoles[i];
}

GroupDescriptor::~GroupDescriptor() {
  VXLOGS(Log::EVT, "GroupDescriptor::~GroupDescriptor - " << this);
}

GroupState GroupDescriptor::getGroupState(types::CallRole role) const {
  const int i = groupIndex(role);
  if (i < 0) return GroupState();
  ReadLock lock(m_xLock);
  return m_xGroups[i];
}

void GroupDescriptor::updateGroup(const GroupState& state) {
  const int i = groupIndex(state.role);
  if (i < 0) return;
  WriteLock lock(m_xLock);
  m_xGroups[i] = state;
}

} // namespace tvrq
