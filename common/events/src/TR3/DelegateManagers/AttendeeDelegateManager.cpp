#include "TR3/DelegateManagers/AttendeeDelegateManager.h"

#include "Log/Log.h"

typedef CAttendeeObserverData Record;
typedef CAttendeeDelegateManager M;

M::CAttendeeDelegateManager() {
  VXLOG(Log::DBG, "CAttendeeDelegateManager created %p", static_cast<void*>(this));
}

M::~CAttendeeDelegateManager() {
  VXLOG(Log::DBG, "CAttendeeDelegateManager destroyed %p", static_cast<void*>(this));
}

template <class Fill> void M::notify(int32_t type, SessionId id, Fill fill) {
  Record record;
  record.type = type;
  record.sessionId = id;
  fill(record);
  NotifyObservers(&record);
}

namespace {
void none(Record&) {}
} // namespace

void M::NotifyAttendeeJoined(SessionId id) {
  notify(0, id, none);
}
void M::NotifyAttendeeLeft(SessionId id) {
  notify(1, id, none);
}
void M::NotifyAttendeeAssociate(SessionId id, tvrq::types::AudioKey key) {
  notify(2, id, [&](Record& r) { r.audioKey = key; });
}
void M::NotifyAttendeeMediaChanged(SessionId id, unsigned mediaFlags) {
  notify(3, id, [&](Record& r) { r.mediaFlags = mediaFlags; });
}
void M::NotifyAttendeeCustomNameChanged(SessionId id, const std::string& name) {
  notify(5, id, [&](Record& r) { r.customName = name; });
}
void M::NotifyAttendeeMuteStateChanged(SessionId id, bool muted) {
  notify(6, id, [&](Record& r) { r.flag = muted; });
}
void M::NotifyAttendeeHoldStateChanged(SessionId id, bool held) {
  notify(9, id, [&](Record& r) { r.flag = held; });
}
void M::NotifyAttendeeDropFailed(SessionId id, unsigned code) {
  notify(4, id, [&](Record& r) { r.errorCode = code; });
}
void M::NotifyAttendeeMuteFailed(SessionId id, unsigned code) {
  notify(7, id, [&](Record& r) { r.errorCode = code; });
}
void M::NotifyAttendeeHoldFailed(SessionId id, unsigned code) {
  notify(8, id, [&](Record& r) { r.errorCode = code; });
}
void M::NotifyAttendeeSetCustomNameFailed(SessionId id, unsigned code) {
  notify(10, id, [&](Record& r) { r.errorCode = code; });
}
void M::NotifyAttendeeRoleChanged(SessionId id, tvrq::types::CallRole role) {
  notify(17, id, [&](Record& r) { r.role = role; });
}
void M::NotifyAttendeeCallingNumberChanged(SessionId id, const std::string& number) {
  notify(13, id, [&](Record& r) { r.callingNumber = number; });
}
void M::NotifyAttendeeQARequestChanged(SessionId id, bool on) {
  notify(11, id, [&](Record& r) { r.flag = on; });
}
void M::NotifyAttendeeQATalkChanged(SessionId id, bool on) {
  notify(12, id, [&](Record& r) { r.flag = on; });
}
void M::NotifyAttendeeActiveSpeakerUpdated(SessionId id, unsigned level) {
  notify(14, id, [&](Record& r) { r.speakerLevel = level; });
}
void M::NotifyAttendeeSubConferenceEnter(SessionId id, int room) {
  notify(15, id, [&](Record& r) { r.roomId = room; });
}
void M::NotifyAttendeeSubConferenceLeave(SessionId id, int room) {
  notify(16, id, [&](Record& r) { r.roomId = room; });
}
void M::NotifyBundleUpdated(bool created, SessionId id, const std::string& calledNumber) {
  notify(18, id, [&](Record& r) {
    r.flag = created;
    r.callingNumber = calledNumber;
  });
}
void M::NotifyAttendeeReactionChanged(SessionId id, tvrq::types::ReactionType reaction) {
  notify(19, id, [&](Record& r) { r.reaction = reaction; });
}
void M::NotifyAttendeeLobbyAdmit(SessionId id) {
  notify(20, id, none);
}
void M::NotifyAttendeeLobbyReject(SessionId id) {
  notify(21, id, none);
}

void CAttendeeObserver::Notification(CBaseObserverData* data) {
  auto* r = dynamic_cast<Record*>(data);
  if (!r) return;
  const tvrq::types::SessionId id = r->sessionId;
  switch (static_cast<uint32_t>(r->type)) {
  case 0:
    return onAttendeeJoined(id);
  case 1:
    return onAttendeeLeft(id);
  case 2:
    return onAttendeeAssociate(id, r->audioKey);
  case 3:
    return onAttendeeMediaChanged(id, r->mediaFlags);
  case 4:
    return onAttendeeDropFailed(id, r->errorCode);
  case 5:
    return onAttendeeCustomNameChanged(id, r->customName);
  case 6:
    return onAttendeeMuteStateChanged(id, r->flag);
  case 7:
    return onAttendeeMuteFailed(id, r->errorCode);
  case 8:
    return onAttendeeHoldFailed(id, r->errorCode);
  case 9:
    return onAttendeeHoldStateChanged(id, r->flag);
  case 10:
    return onAttendeeSetCustomNameFailed(id, r->errorCode);
  case 11:
    return onAttendeeQARequestChanged(id, r->flag);
  case 12:
    return onAttendeeQATalkChanged(id, r->flag);
  case 13:
    return onAttendeeCallingNumberChanged(id, r->callingNumber);
  case 14:
    return onAttendeeActiveSpeakerUpdated(id, r->speakerLevel);
  case 15:
    return onAttendeeSubConferenceEnter(id, r->roomId);
  case 16:
    return onAttendeeSubConferenceLeave(id, r->roomId);
  case 17:
    return onAttendeeRoleChanged(id, r->role);
  case 18:
    return onBundleUpdated(r->flag, id, r->callingNumber);
  case 19:
    return onAttendeeReactionChanged(id, r->reaction);
  case 20:
    return onAttendeeLobbyAdmit(id);
  case 21:
    return onAttendeeLobbyReject(id);
  default:
    return;
  }
}

CSpeakerDelegateManager::CSpeakerDelegateManager() {
  VXLOG(Log::DBG, "CSpeakerDelegateManager created %p", static_cast<void*>(this));
}

CSpeakerDelegateManager::~CSpeakerDelegateManager() {
  VXLOG(Log::DBG, "CSpeakerDelegateManager destroyed %p", static_cast<void*>(this));
}

void CSpeakerDelegateManager::NotifyActiveSpeakerOrderUpdated(
    const std::map<int, tvrq::types::SessionId>& order) {
  CSpeakerNotificationsObserverData record;
  record.type = 1;
  record.sessionId = 0;
  record.order = order;
  NotifyObservers(&record);
}

void CSpeakerDelegateManager::NotifyActiveSpeakerStatusUpdated(
    const std::vector<tvrq::types::SessionId>& speakers) {
  CSpeakerNotificationsObserverData record;
  record.type = 0;
  record.sessionId = 0;
  record.speakers = speakers;
  NotifyObservers(&record);
}

void CSpeakerNotificationsObserver::Notification(CBaseObserverData* data) {
  auto* r = dynamic_cast<CSpeakerNotificationsObserverData*>(data);
  if (!r) return;
  if (r->type == 0)
    onActiveSpeakerStatusUpdated(r->speakers);
  else if (r->type == 1)
    onActiveSpeakerOrderUpdated(r->order);
}
