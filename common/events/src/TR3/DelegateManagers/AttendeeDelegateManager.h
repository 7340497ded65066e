/*
 * Declares, for each of the two families, the record that travels, the manager that sends it and
 * the observer that receives it. An observer class joins CBaseObserver, which ties it to a
 * manager, with the UI interface whose operations its Notification calls. Subclasses therefore
 * implement the interface operations and need not touch the records.
 */
#pragma once

// The attendee family (one class serves single and bundled attendees, in
// two instances) and the active-speaker family.

#include "TR3/DelegateManagers/AttendeeEvents.h"
#include "TR3/DelegateManagers/DelegateManagerBase.h"
#include "UI/notifications/AttendeeNotifications.h"
#include "UI/notifications/SpeakerNotifications.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One record class serves all the attendee events. An event sets only its own fields, so a reader
// must go by type first; the rest hold the defaults below.
class CAttendeeObserverData : public CBaseObserverData {
public:
  tvrq::types::AudioKey audioKey = 0;
  uint32_t mediaFlags = 0;
  uint32_t errorCode = 0;
  // Muted, held, QA request on, QA talk on or bundle created, depending on the event.
  bool flag = false;
  std::string customName;
  // Holds the called number, not the calling one, when the event is BundleUpdated.
  std::string callingNumber;
  uint32_t speakerLevel = 0;
  // Starts at -1, so a record whose event sets no room differs from one that names room 0.
  int32_t roomId = -1;
  tvrq::types::CallRole role{};
  tvrq::types::ReactionType reaction{};
};

class CAttendeeDelegateManager : public DelegateManagerBase {
public:
  CAttendeeDelegateManager();
  ~CAttendeeDelegateManager() override;

  typedef tvrq::types::SessionId SessionId;

  virtual void NotifyAttendeeJoined(SessionId id);
  virtual void NotifyAttendeeLeft(SessionId id);
  virtual void NotifyAttendeeAssociate(SessionId id, tvrq::types::AudioKey key);
  virtual void NotifyAttendeeMediaChanged(SessionId id, unsigned mediaFlags);
  virtual void NotifyAttendeeCustomNameChanged(SessionId id, const std::string& name);
  virtual void NotifyAttendeeMuteStateChanged(SessionId id, bool muted);
  virtual void NotifyAttendeeHoldStateChanged(SessionId id, bool held);
  virtual void NotifyAttendeeDropFailed(SessionId id, unsigned code);
  virtual void NotifyAttendeeMuteFailed(SessionId id, unsigned code);
  virtual void NotifyAttendeeHoldFailed(SessionId id, unsigned code);
  virtual void NotifyAttendeeSetCustomNameFailed(SessionId id, unsigned code);
  virtual void NotifyAttendeeRoleChanged(SessionId id, tvrq::types::CallRole role);
  virtual void NotifyAttendeeCallingNumberChanged(SessionId id, const std::string& number);
  virtual void NotifyAttendeeQARequestChanged(SessionId id, bool on);
  virtual void NotifyAttendeeQATalkChanged(SessionId id, bool on);
  virtual void NotifyAttendeeActiveSpeakerUpdated(SessionId id, unsigned level);
  virtual void NotifyAttendeeSubConferenceEnter(SessionId id, int room);
  virtual void NotifyAttendeeSubConferenceLeave(SessionId id, int room);
  // Takes created before the session, unlike the other methods, which start with the session.
  virtual void NotifyBundleUpdated(bool created, SessionId id, const std::string& calledNumber);
  virtual void NotifyAttendeeReactionChanged(SessionId id, tvrq::types::ReactionType reaction);
  virtual void NotifyAttendeeLobbyAdmit(SessionId id);
  virtual void NotifyAttendeeLobbyReject(SessionId id);

private:
  // The body is in the .cpp file, so this template can be used only there; a call from another
  // file would not link.
  template <class Fill> void notify(AttendeeEvent event, SessionId id, Fill fill);
};

class CAttendeeObserver : public CBaseObserver, public CAttendeeNotifications {
public:
  explicit CAttendeeObserver(DelegateManagerBase* manager) : CBaseObserver(manager) {}

  void Notification(CBaseObserverData* data) override;
};

// A status event fills speakers and an order event fills order; the other container stays empty,
// which says nothing about the current speakers.
class CSpeakerNotificationsObserverData : public CBaseObserverData {
public:
  std::vector<tvrq::types::SessionId> speakers;
  // Being a std::map, it is walked by ascending key, whatever order the entries were added in.
  std::map<int, tvrq::types::SessionId> order;
};

class CSpeakerDelegateManager : public DelegateManagerBase, public CSpeakerNotifications {
public:
  CSpeakerDelegateManager();
  ~CSpeakerDelegateManager() override;

  virtual void NotifyActiveSpeakerOrderUpdated(const std::map<int, tvrq::types::SessionId>& order);
  virtual void
  NotifyActiveSpeakerStatusUpdated(const std::vector<tvrq::types::SessionId>& speakers);
};

class CSpeakerNotificationsObserver : public CBaseObserver, public CSpeakerNotifications {
public:
  explicit CSpeakerNotificationsObserver(DelegateManagerBase* manager) : CBaseObserver(manager) {}

  void Notification(CBaseObserverData* data) override;
};
