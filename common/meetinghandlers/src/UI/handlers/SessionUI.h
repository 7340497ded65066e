#pragma once

// The meeting handler of the session as a whole: the scripts mute and hold
// groups, run questions and answers, lock the conference, hand over the
// host PIN and the meeting password, set conference attributes and manage
// breakout rooms; every session notification becomes a "session." event.
// The meeting window's instance answers script calls; the tray window's only
// raises the events into its own document. GTK main thread only.

#include "Events/SessionNotifications.h"
#include "Events/Subscriber.h"
#include "UIEngine/Engine.h"
#include "UIValue/Value.h"
#include "VideoLib/HIDController.h"
#include "proxies/MeetingTypes.h"

#include <vector>

class IUserInterfaceHost;

// The ids of one run of attendee updates, in arrival order, repeats kept.
class SessionAttendeeIdPool {
public:
  void addAttendeeId(tvrq::types::SessionId id) { m_ids.push_back(id); }
  std::vector<tvrq::types::SessionId> getAttendeesIds() const { return m_ids; }
  // Empties the pool; its storage stays for the next run.
  void drain() { m_ids.clear(); }

private:
  std::vector<tvrq::types::SessionId> m_ids;
};

class CSessionUI : private CAutoSubscriber<CSessionNotifications, false>,
                   private CAutoSubscriber<VideoLib::HIDNotifications, false> {
public:
  explicit CSessionUI(IUserInterfaceHost* host);
  ~CSessionUI() override;
  CSessionUI(const CSessionUI&) = delete;
  CSessionUI& operator=(const CSessionUI&) = delete;

  // The notifications, public so that tests and the event path reach them
  // through this class.
  void OnSessionStartInitiated() override;
  void OnSessionStarting() override;
  void OnSessionStartFailed(int code) override;
  void OnSessionStarted() override;
  void OnSessionRestarted() override;
  void OnSessionJoined() override;
  void OnSessionEnded() override;
  void OnSessionTerminated() override;
  void OnSessionTerminateNotificationReceived(const std::string& reason) override;
  void OnSessionDropped() override;
  void OnSessionRecordingWillStart() override;
  void OnSessionRecordingStarted(unsigned conferenceId) override;
  void OnSessionRecordingStartFailed(unsigned code, const std::string& text) override;
  void OnSessionRecordingWillStop() override;
  void OnSessionRecordingStopped(unsigned conferenceId) override;
  void OnSessionRecordingWarning(const std::string& text) override;
  void OnSessionRecordingFailure(const std::string& text) override;
  void OnSessionRecordingStopFailed(unsigned code, const std::string& text) override;
  void OnSessionWillLocked() override;
  void OnSessionLocked() override;
  void OnSessionLockFailed(unsigned code, const std::string& text) override;
  void OnSessionWillUnlocked() override;
  void OnSessionUnlocked() override;
  void OnSessionUnlockFailed(unsigned code, const std::string& text) override;
  void OnSessionPin(std::string pin) override;
  void OnSessionQAModeChanged(bool on) override;
  void OnSessionGroupChanged(tvrq::types::CallRole role, tvrq::types::MutePolicy policy) override;
  void OnSessionConferenceStopFailed(unsigned code) override;
  void OnSetModeratorFailed(unsigned code) override;
  void OnSessionRoleChanged(tvrq::types::CallRole role) override;
  void OnSessionAttendeeUpdated(const tvrq::types::SessionId& id) override;
  void OnSessionLastAttendeeUpdated() override;
  void OnSessionConferenceAttributeChanged(const tvrq::meeting::Attribute& attribute) override;
  void OnSessionRingingTerminated(bool busy) override;
  void OnSessionSubconferenceEnter(int room) override;
  void OnSessionSubconferenceLeave() override;
  void OnSessionSubconferenceRoomsChanged(const std::vector<int>& rooms) override;
  void OnSessionSubconferenceSetTimer(uint64_t timerId, unsigned delay, const std::string& action,
                                      const std::vector<std::string>& params) override;
  void OnSessionSubconferenceExecTimer(uint64_t timerId) override;
  void OnSessionSubconferenceDeleteTimer(uint64_t timerId) override;
  void OnDialoutStarted(tvrq::types::SessionId id) override;
  void OnDialoutFailed(unsigned code) override;
  void OnDialoutDropFailed(unsigned code) override;
  void OnDialoutState(tvrq::types::SessionId id, tvrq::types::DialoutState state) override;
  void OnSpcRecordingStarted(tvrq::types::SessionId id) override;
  void OnSpcRecordingStartFailed(unsigned code, const std::string& text) override;
  void OnSpcRecordingStopped(tvrq::types::SessionId id) override;
  void OnSpcRecordingStopFailed(unsigned code, const std::string& text) override;
  void OnSpcRecordingWarning(const std::string& text) override;
  void OnSessionPasswordRequired() override;
  void OnSessionLobbyMode(tvrq::types::LobbyMode mode) override;
  void OnSessionLobbyAdmit() override;
  void OnSessionLobbyReject() override;
  void OnSessionTimeLimit(int duration, int timeLeft) override;
  void OnSessionConnectionChanged(bool connected) override;
  void OnSessionAudioFlowChanged(bool flowing) override;

  // True when name and argument count are one of the twenty methods.
  virtual bool on_script_call(HELEMENT he, const char* name, unsigned argc,
                              const sciter::value* argv, sciter::value& result);

  sciter::value UIMuteGroup(const sciter::value& policy);
  sciter::value UIHoldGroup(const sciter::value& hold);
  sciter::value UIGetGroupState(const sciter::value& role);
  sciter::value UIQaMode(const sciter::value& on);
  sciter::value UIIsQAMode();
  sciter::value UIQaTalkNext();
  sciter::value UIQaClearQueue();
  sciter::value UIToggleLock();
  sciter::value UIIsLocked();
  sciter::value UISetModerator(const sciter::value& pin);
  sciter::value UIProvidePassword(const sciter::value& password);
  sciter::value UIConferenceAttributeSet(const sciter::value& name, const sciter::value& value);
  sciter::value UISetSsPolicyAttribute(const sciter::value& mask);
  sciter::value UIGetSsPolicyAttribute();
  sciter::value UIStopBroadcaster();
  sciter::value UICreateRooms(const sciter::value& count);
  sciter::value UIUpdateRooms(const sciter::value& rooms);
  sciter::value UICloseAllRooms();
  sciter::value UISetClickThru(const sciter::value& on, const sciter::value& tag);
  sciter::value UISetClipboardSharingActive(const sciter::value& on);

private:
  void raise(const char16_t* name, const sciter::value& data);
  void raiseEmpty(const char16_t* name);
  void raiseReason(const char16_t* name, unsigned code, const std::string& text);
  // An event whose data is one yes-or-no field.
  void raiseFlag(const char16_t* name, const char* key, bool on);

  IUserInterfaceHost* m_host;
  SessionAttendeeIdPool m_pool;
};
