/*
 * Declares the types a session event passes through: a caller invokes a Notify method on the
 * manager, the values land in a record, and the observer's Notification calls the matching
 * operation it inherits from CSessionNotifications. The record has one layout for all events, so
 * its type decides which fields mean anything and the rest hold defaults. Adding an event takes a
 * row in SessionEvents.h, a Notify method here and, if no existing field suits its value, a new
 * field in the record.
 */
#pragma once

// The session family: its record, the manager that builds one record per
// event and the observer that turns a record back into one operation of
// CSessionNotifications.

#include "Events/SessionNotifications.h"
#include "TR3/DelegateManagers/DelegateManagerBase.h"
#include "TR3/DelegateManagers/SessionEvents.h"
#include "proxies/ConferenceAttribute.h"

#include <cstdint>
#include <string>
#include <vector>

// One flat record for every session event; each event fills its own fields.
class CSessionNotificationsObserverData : public CBaseObserverData {
public:
  CSessionNotificationsObserverData();

  // Used by SessionStartFailed alone; signed to match the int that its Notify method takes.
  int32_t startFailureCode = 0;
  // The reason code of every failure event; the delay of a timer.
  uint32_t number = 0;
  // Termination reason, failure descriptions, warnings, the timer's action.
  std::string text;
  // The rooms of a timer.
  std::vector<std::string> texts;
  // Filled by SessionPin alone, which moves the string in.
  std::string pin;
  bool qaMode = false;
  // Written by both the group and the role event. The empty braces value-initialise it, so a
  // record never carries an indeterminate role.
  tvrq::types::CallRole callRole{};
  tvrq::types::MutePolicy mutePolicy{};
  // Shared by the started and stopped events of a session recording; Spc recordings use the
  // session id instead.
  uint32_t recordingConferenceId = 0;
  // Type 0, number -1 (text only), empty value until an event sets it.
  tvrq::meeting::Attribute attribute{tvrq::types::ConferenceAttributeType(0), std::string()};
  bool busy = false;
  tvrq::types::DialoutState dialoutState{};
  // Starts at -1 so that an unset room differs from room 0.
  int32_t room = -1;
  // Room numbers for the rooms-changed event; a timer's rooms are strings and go into texts.
  std::vector<int> rooms;
  // Links the set, exec and delete events of one timer. 64 bits wide, like the parameters, so ids
  // pass through unshortened.
  uint64_t timerId = 0;
  tvrq::types::LobbyMode lobbyMode{};
  int32_t duration = 0;
  int32_t timeLeft = 0;
  // The session's signalling link: up, or lost and being taken up again.
  bool connected = true;
  // The call's voice arrives, or stopped arriving.
  bool flowing = true;
};

// The Notify methods are virtual, so a subclass can replace how a single event is sent. Each has a
// row in VX_SESSION_EVENTS whose field list must match what the method stores.
class CSessionNotificationsDelegateManager : public DelegateManagerBase {
public:
  CSessionNotificationsDelegateManager();
  // Since this overrides a virtual destructor, deleting the manager through a DelegateManagerBase
  // pointer also runs it.
  ~CSessionNotificationsDelegateManager() override;

  virtual void NotifySessionStartInitiated();
  virtual void NotifySessionStarting();
  virtual void NotifySessionStartFailed(int code);
  virtual void NotifySessionStarted();
  virtual void NotifySessionRestarted();
  virtual void NotifySessionJoined();
  virtual void NotifySessionEnded();
  virtual void NotifySessionTerminated();
  virtual void NotifySessionTerminateNotificationReceived(const std::string& reason);
  virtual void NotifySessionDropped();
  virtual void NotifySessionRecordingWillStart();
  virtual void NotifySessionRecordingStarted(unsigned conferenceId);
  virtual void NotifySessionRecordingStartFailed(unsigned code, const std::string& description);
  virtual void NotifySessionRecordingWillStop();
  virtual void NotifySessionRecordingStopped(unsigned conferenceId);
  virtual void NotifySessionRecordingWarning(const std::string& warning);
  virtual void NotifySessionRecordingFailed(const std::string& failure);
  virtual void NotifySessionRecordingStopFailed(unsigned code, const std::string& description);
  virtual void NotifySessionWillLocked();
  virtual void NotifySessionLocked();
  virtual void NotifySessionLockFailed(unsigned code, const std::string& description);
  virtual void NotifySessionWillUnlocked();
  virtual void NotifySessionUnlocked();
  virtual void NotifySessionUnlockFailed(unsigned code, const std::string& description);
  // Taken by value, so a caller that no longer needs its string can move it in without a copy.
  virtual void NotifySessionPin(std::string pin);
  virtual void NotifySessionQAModeChanged(bool on);
  virtual void NotifySessionGroupChanged(tvrq::types::CallRole role,
                                         tvrq::types::MutePolicy policy);
  virtual void NotifySessionConferenceStopFailed(unsigned code);
  virtual void NotifySetModeratorFailed(unsigned code);
  virtual void NotifySessionRoleChanged(tvrq::types::CallRole role);
  virtual void NotifySessionAttendeeUpdated(tvrq::types::SessionId id);
  virtual void NotifySessionLastAttendeeUpdated();
  virtual void NotifySessionConferenceAttributeChanged(const tvrq::meeting::Attribute& attribute);
  virtual void NotifySessionSubconferenceEnter(int room);
  virtual void NotifySessionSubconferenceLeave();
  virtual void NotifySessionSubConferenceRoomsChanged(const std::vector<int>& rooms);
  // The delay is stored as a plain number with no unit attached; sender and receiver must agree on
  // one.
  virtual void NotifySessionSetTimer(uint64_t id, unsigned delay, const std::string& action,
                                     const std::vector<std::string>& rooms);
  virtual void NotifySessionExecTimer(uint64_t id);
  virtual void NotifySessionDeleteTimer(uint64_t id);
  virtual void NotifySessionRingingTerminated(bool busy);
  virtual void NotifyDialoutStarted(tvrq::types::SessionId id);
  virtual void NotifyDialoutFailed(unsigned code);
  virtual void NotifyDialoutDropFailed(unsigned code);
  virtual void NotifyDialoutState(tvrq::types::SessionId id, tvrq::types::DialoutState state);
  virtual void NotifySpcRecordingStarted(tvrq::types::SessionId id);
  virtual void NotifySpcRecordingStartFailed(unsigned code, const std::string& description);
  virtual void NotifySpcRecordingStopped(tvrq::types::SessionId id);
  virtual void NotifySpcRecordingStopFailed(unsigned code, const std::string& description);
  virtual void NotifySpcRecordingWarning(const std::string& warning);
  virtual void NotifySessionPasswordRequired();
  virtual void NotifySessionLobbyMode(tvrq::types::LobbyMode mode);
  virtual void NotifySessionLobbyAdmit();
  virtual void NotifySessionLobbyReject();
  virtual void NotifySessionTimeLimit(int duration, int timeLeft);
  virtual void NotifySessionConnectionChanged(bool connected);
  virtual void NotifySessionAudioFlowChanged(bool flowing);
};

// Joins the receiving side, CBaseObserver, with the operations of CSessionNotifications, so that
// Notification can call them on this same object.
class CSessionNotificationsObserver : public CBaseObserver, public CSessionNotifications {
public:
  // Any DelegateManagerBase is accepted, so the compiler doesn't tie this observer to a session
  // manager; the cast in Notification filters out records of other families.
  explicit CSessionNotificationsObserver(DelegateManagerBase* manager) : CBaseObserver(manager) {}

  // Makes at most one operation call per record, and none for null, a foreign record or an
  // unlisted type. References passed to an operation point into the record, so values needed later
  // must be copied.
  void Notification(CBaseObserverData* data) override;
};
