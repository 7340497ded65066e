#include "TR3/DelegateManagers/SessionNotificationsDelegateManager.h"

#include "Log/Log.h"

CSessionNotificationsObserverData::CSessionNotificationsObserverData() = default;

CSessionNotificationsDelegateManager::CSessionNotificationsDelegateManager() {
  VXLOG(Log::DBG, "CSessionNotificationsDelegateManager created %p", static_cast<void*>(this));
}

CSessionNotificationsDelegateManager::~CSessionNotificationsDelegateManager() {
  VXLOG(Log::DBG, "CSessionNotificationsDelegateManager destroyed %p", static_cast<void*>(this));
}

typedef CSessionNotificationsObserverData Record;

void CSessionNotificationsDelegateManager::NotifySessionStartInitiated() {
  notifyRecord<Record>(0);
}
void CSessionNotificationsDelegateManager::NotifySessionStarting() {
  notifyRecord<Record>(1);
}
void CSessionNotificationsDelegateManager::NotifySessionStartFailed(int code) {
  notifyRecord<Record>(2, [&](Record& r) { r.startFailureCode = code; });
}
void CSessionNotificationsDelegateManager::NotifySessionStarted() {
  notifyRecord<Record>(3);
}
void CSessionNotificationsDelegateManager::NotifySessionRestarted() {
  notifyRecord<Record>(4);
}
void CSessionNotificationsDelegateManager::NotifySessionJoined() {
  notifyRecord<Record>(27);
}
void CSessionNotificationsDelegateManager::NotifySessionEnded() {
  notifyRecord<Record>(5);
}
void CSessionNotificationsDelegateManager::NotifySessionTerminated() {
  notifyRecord<Record>(6);
}
void CSessionNotificationsDelegateManager::NotifySessionTerminateNotificationReceived(
    const std::string& reason) {
  notifyRecord<Record>(7, [&](Record& r) { r.text = reason; });
}
void CSessionNotificationsDelegateManager::NotifySessionDropped() {
  notifyRecord<Record>(8);
}
void CSessionNotificationsDelegateManager::NotifySessionRecordingWillStart() {
  notifyRecord<Record>(9);
}
void CSessionNotificationsDelegateManager::NotifySessionRecordingStarted(unsigned conferenceId) {
  notifyRecord<Record>(10, [&](Record& r) { r.recordingConferenceId = conferenceId; });
}
void CSessionNotificationsDelegateManager::NotifySessionRecordingStartFailed(
    unsigned code, const std::string& description) {
  notifyRecord<Record>(11, [&](Record& r) {
    r.number = code;
    r.text = description;
  });
}
void CSessionNotificationsDelegateManager::NotifySessionRecordingWillStop() {
  notifyRecord<Record>(12);
}
void CSessionNotificationsDelegateManager::NotifySessionRecordingStopped(unsigned conferenceId) {
  notifyRecord<Record>(13, [&](Record& r) { r.recordingConferenceId = conferenceId; });
}
void CSessionNotificationsDelegateManager::NotifySessionRecordingWarning(
    const std::string& warning) {
  notifyRecord<Record>(14, [&](Record& r) { r.text = warning; });
}
void CSessionNotificationsDelegateManager::NotifySessionRecordingFailed(
    const std::string& failure) {
  notifyRecord<Record>(15, [&](Record& r) { r.text = failure; });
}
void CSessionNotificationsDelegateManager::NotifySessionRecordingStopFailed(
    unsigned code, const std::string& description) {
  notifyRecord<Record>(16, [&](Record& r) {
    r.number = code;
    r.text = description;
  });
}
void CSessionNotificationsDelegateManager::NotifySessionWillLocked() {
  notifyRecord<Record>(20);
}
void CSessionNotificationsDelegateManager::NotifySessionLocked() {
  notifyRecord<Record>(21);
}
void CSessionNotificationsDelegateManager::NotifySessionLockFailed(unsigned code,
                                                                   const std::string& description) {
  notifyRecord<Record>(22, [&](Record& r) {
    r.number = code;
    r.text = description;
  });
}
void CSessionNotificationsDelegateManager::NotifySessionWillUnlocked() {
  notifyRecord<Record>(23);
}
void CSessionNotificationsDelegateManager::NotifySessionUnlocked() {
  notifyRecord<Record>(24);
}
void CSessionNotificationsDelegateManager::NotifySessionUnlockFailed(
    unsigned code, const std::string& description) {
  notifyRecord<Record>(25, [&](Record& r) {
    r.number = code;
    r.text = description;
  });
}
void CSessionNotificationsDelegateManager::NotifySessionPin(std::string pin) {
  notifyRecord<Record>(17, [&](Record& r) { r.pin = std::move(pin); });
}
void CSessionNotificationsDelegateManager::NotifySessionQAModeChanged(bool on) {
  notifyRecord<Record>(18, [&](Record& r) { r.qaMode = on; });
}
void CSessionNotificationsDelegateManager::NotifySessionGroupChanged(
    tvrq::types::CallRole role, tvrq::types::MutePolicy policy) {
  notifyRecord<Record>(19, [&](Record& r) {
    r.callRole = role;
    r.mutePolicy = policy;
  });
}
void CSessionNotificationsDelegateManager::NotifySessionConferenceStopFailed(unsigned code) {
  notifyRecord<Record>(26, [&](Record& r) { r.number = code; });
}
void CSessionNotificationsDelegateManager::NotifySetModeratorFailed(unsigned code) {
  notifyRecord<Record>(28, [&](Record& r) { r.number = code; });
}
void CSessionNotificationsDelegateManager::NotifySessionRoleChanged(tvrq::types::CallRole role) {
  notifyRecord<Record>(29, [&](Record& r) { r.callRole = role; });
}
void CSessionNotificationsDelegateManager::NotifySessionAttendeeUpdated(tvrq::types::SessionId id) {
  notifyRecord<Record>(30, [&](Record& r) { r.sessionId = id; });
}
void CSessionNotificationsDelegateManager::NotifySessionLastAttendeeUpdated() {
  notifyRecord<Record>(31);
}
void CSessionNotificationsDelegateManager::NotifySessionConferenceAttributeChanged(
    const tvrq::meeting::Attribute& attribute) {
  notifyRecord<Record>(32, [&](Record& r) { r.attribute = attribute; });
}
void CSessionNotificationsDelegateManager::NotifySessionSubconferenceEnter(int room) {
  notifyRecord<Record>(44, [&](Record& r) { r.room = room; });
}
void CSessionNotificationsDelegateManager::NotifySessionSubconferenceLeave() {
  notifyRecord<Record>(45);
}
void CSessionNotificationsDelegateManager::NotifySessionSubConferenceRoomsChanged(
    const std::vector<int>& rooms) {
  notifyRecord<Record>(46, [&](Record& r) { r.rooms = rooms; });
}
void CSessionNotificationsDelegateManager::NotifySessionSetTimer(
    uint64_t id, unsigned delay, const std::string& action, const std::vector<std::string>& rooms) {
  notifyRecord<Record>(47, [&](Record& r) {
    r.timerId = id;
    r.number = delay;
    r.text = action;
    r.texts = rooms;
  });
}
void CSessionNotificationsDelegateManager::NotifySessionExecTimer(uint64_t id) {
  notifyRecord<Record>(48, [&](Record& r) { r.timerId = id; });
}
void CSessionNotificationsDelegateManager::NotifySessionDeleteTimer(uint64_t id) {
  notifyRecord<Record>(49, [&](Record& r) { r.timerId = id; });
}
void CSessionNotificationsDelegateManager::NotifySessionRingingTerminated(bool busy) {
  notifyRecord<Record>(33, [&](Record& r) { r.busy = busy; });
}
void CSessionNotificationsDelegateManager::NotifyDialoutStarted(tvrq::types::SessionId id) {
  notifyRecord<Record>(34, [&](Record& r) { r.sessionId = id; });
}
void CSessionNotificationsDelegateManager::NotifyDialoutFailed(unsigned code) {
  notifyRecord<Record>(35, [&](Record& r) { r.number = code; });
}
void CSessionNotificationsDelegateManager::NotifyDialoutDropFailed(unsigned code) {
  notifyRecord<Record>(36, [&](Record& r) { r.number = code; });
}
void CSessionNotificationsDelegateManager::NotifyDialoutState(tvrq::types::SessionId id,
                                                              tvrq::types::DialoutState state) {
  notifyRecord<Record>(37, [&](Record& r) {
    r.sessionId = id;
    r.dialoutState = state;
  });
}
void CSessionNotificationsDelegateManager::NotifySpcRecordingStarted(tvrq::types::SessionId id) {
  notifyRecord<Record>(38, [&](Record& r) { r.sessionId = id; });
}
void CSessionNotificationsDelegateManager::NotifySpcRecordingStartFailed(
    unsigned code, const std::string& description) {
  notifyRecord<Record>(39, [&](Record& r) {
    r.number = code;
    r.text = description;
  });
}
void CSessionNotificationsDelegateManager::NotifySpcRecordingStopped(tvrq::types::SessionId id) {
  notifyRecord<Record>(40, [&](Record& r) { r.sessionId = id; });
}
void CSessionNotificationsDelegateManager::NotifySpcRecordingStopFailed(
    unsigned code, const std::string& description) {
  notifyRecord<Record>(41, [&](Record& r) {
    r.number = code;
    r.text = description;
  });
}
void CSessionNotificationsDelegateManager::NotifySpcRecordingWarning(const std::string& warning) {
  notifyRecord<Record>(42, [&](Record& r) { r.text = warning; });
}
void CSessionNotificationsDelegateManager::NotifySessionPasswordRequired() {
  notifyRecord<Record>(43);
}
void CSessionNotificationsDelegateManager::NotifySessionLobbyMode(tvrq::types::LobbyMode mode) {
  notifyRecord<Record>(52, [&](Record& r) { r.lobbyMode = mode; });
}
void CSessionNotificationsDelegateManager::NotifySessionLobbyAdmit() {
  notifyRecord<Record>(50);
}
void CSessionNotificationsDelegateManager::NotifySessionLobbyReject() {
  notifyRecord<Record>(51);
}
void CSessionNotificationsDelegateManager::NotifySessionTimeLimit(int duration, int timeLeft) {
  notifyRecord<Record>(53, [&](Record& r) {
    r.duration = duration;
    r.timeLeft = timeLeft;
  });
}

void CSessionNotificationsObserver::Notification(CBaseObserverData* data) {
  auto* r = dynamic_cast<CSessionNotificationsObserverData*>(data);
  if (!r) return;
  switch (static_cast<uint32_t>(r->type)) {
  case 0:
    return OnSessionStartInitiated();
  case 1:
    return OnSessionStarting();
  case 2:
    return OnSessionStartFailed(r->startFailureCode);
  case 3:
    return OnSessionStarted();
  case 4:
    return OnSessionRestarted();
  case 5:
    return OnSessionEnded();
  case 6:
    return OnSessionTerminated();
  case 7:
    return OnSessionTerminateNotificationReceived(r->text);
  case 8:
    return OnSessionDropped();
  case 9:
    return OnSessionRecordingWillStart();
  case 10:
    return OnSessionRecordingStarted(r->recordingConferenceId);
  case 11:
    return OnSessionRecordingStartFailed(r->number, r->text);
  case 12:
    return OnSessionRecordingWillStop();
  case 13:
    return OnSessionRecordingStopped(r->recordingConferenceId);
  case 14:
    return OnSessionRecordingWarning(r->text);
  case 15:
    return OnSessionRecordingFailure(r->text);
  case 16:
    return OnSessionRecordingStopFailed(r->number, r->text);
  case 17:
    return OnSessionPin(r->pin);
  case 18:
    return OnSessionQAModeChanged(r->qaMode);
  case 19:
    return OnSessionGroupChanged(r->callRole, r->mutePolicy);
  case 20:
    return OnSessionWillLocked();
  case 21:
    return OnSessionLocked();
  case 22:
    return OnSessionLockFailed(r->number, r->text);
  case 23:
    return OnSessionWillUnlocked();
  case 24:
    return OnSessionUnlocked();
  case 25:
    return OnSessionUnlockFailed(r->number, r->text);
  case 26:
    return OnSessionConferenceStopFailed(r->number);
  case 27:
    return OnSessionJoined();
  case 28:
    return OnSetModeratorFailed(r->number);
  case 29:
    return OnSessionRoleChanged(r->callRole);
  case 30:
    return OnSessionAttendeeUpdated(r->sessionId);
  case 31:
    return OnSessionLastAttendeeUpdated();
  case 32:
    return OnSessionConferenceAttributeChanged(r->attribute);
  case 33:
    return OnSessionRingingTerminated(r->busy);
  case 34:
    return OnDialoutStarted(r->sessionId);
  case 35:
    return OnDialoutFailed(r->number);
  case 36:
    return OnDialoutDropFailed(r->number);
  case 37:
    return OnDialoutState(r->sessionId, r->dialoutState);
  case 38:
    return OnSpcRecordingStarted(r->sessionId);
  case 39:
    return OnSpcRecordingStartFailed(r->number, r->text);
  case 40:
    return OnSpcRecordingStopped(r->sessionId);
  case 41:
    return OnSpcRecordingStopFailed(r->number, r->text);
  case 42:
    return OnSpcRecordingWarning(r->text);
  case 43:
    return OnSessionPasswordRequired();
  case 44:
    return OnSessionSubconferenceEnter(r->room);
  case 45:
    return OnSessionSubconferenceLeave();
  case 46:
    return OnSessionSubconferenceRoomsChanged(r->rooms);
  case 47:
    return OnSessionSubconferenceSetTimer(r->timerId, r->number, r->text, r->texts);
  case 48:
    return OnSessionSubconferenceExecTimer(r->timerId);
  case 49:
    return OnSessionSubconferenceDeleteTimer(r->timerId);
  case 50:
    return OnSessionLobbyAdmit();
  case 51:
    return OnSessionLobbyReject();
  case 52:
    return OnSessionLobbyMode(r->lobbyMode);
  case 53:
    return OnSessionTimeLimit(r->duration, r->timeLeft);
  default:
    return;
  }
}
