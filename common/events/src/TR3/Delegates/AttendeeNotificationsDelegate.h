#pragma once

// The application's attendee, bundled-attendee and active-speaker
// delegates. The first two implement the 22 shared attendee operations
// alike and differ only in the manager they feed; none writes a log line.

#include "proxies/NullDelegates.h"

class CAttendeeDelegateManager;

namespace kvx {

// The shared attendee operations over the SDK's null delegate `Base`.
// onAttendeeSetCallingNumberFailed keeps the null body: it reaches no one.
template <class Base> class AttendeeForwarder : public Base {
public:
  typedef tvrq::types::SessionId SessionId;

  void onAttendeeJoined(SessionId id) override;
  void onAttendeeLeft(SessionId id) override;
  void onAttendeeAssociate(SessionId id, tvrq::types::AudioKey key) override;
  void onAttendeeMediaChanged(SessionId id, unsigned mediaFlags) override;
  void onAttendeeCustomNameChanged(SessionId id, const std::string& name, bool) override;
  void onAttendeeSetCustomNameFailed(SessionId id, unsigned code) override;
  void onAttendeeRoleChanged(SessionId id, tvrq::types::CallRole role) override;
  void onAttendeeCallingNumberChanged(SessionId id, const std::string& number) override;
  void onAttendeeDropFailed(SessionId id, unsigned code) override;
  void onAttendeeMuteStateChanged(SessionId id, tvrq::types::MutePolicy, tvrq::types::MutePolicy,
                                  tvrq::types::MutePolicy, bool muted) override;
  void onAttendeeMuteFailed(SessionId id, unsigned code) override;
  void onAttendeeHoldStateChanged(SessionId id, bool, bool, bool held) override;
  void onAttendeeHoldFailed(SessionId id, unsigned code) override;
  void onAttendeeQARequestChanged(SessionId id, bool on) override;
  void onAttendeeQATalkChanged(SessionId id, bool on) override;
  void onAttendeeActiveSpeakerUpdated(SessionId id, unsigned level) override;
  void onAttendeeSubConferenceEnter(SessionId id, int room) override;
  void onAttendeeSubConferenceLeave(SessionId id, int room) override;
  void onAttendeeReactionChanged(SessionId id, tvrq::types::ReactionType reaction) override;
  void onAttendeeLobbyAdmit(SessionId id) override;
  void onAttendeeLobbyReject(SessionId id) override;

protected:
  // Looked up on every call: the wiring owns the managers.
  virtual CAttendeeDelegateManager& manager() = 0;

  template <class F> void toManager(const char* event, F&& step);
};

class AttendeeNotificationsDelegate
    : public AttendeeForwarder<tvrq::AttendeeNotificationsNullDelegate> {
public:
  AttendeeNotificationsDelegate();
  ~AttendeeNotificationsDelegate() override;

protected:
  CAttendeeDelegateManager& manager() override;
};

class BundledAttendeeNotificationsDelegate
    : public AttendeeForwarder<tvrq::BundledAttendeeNotificationsNullDelegate> {
public:
  BundledAttendeeNotificationsDelegate();
  ~BundledAttendeeNotificationsDelegate() override;

  void onBundleUpdated(bool created, SessionId id, const std::string& calledNumber) override;

protected:
  CAttendeeDelegateManager& manager() override;
};

// Complete but unused: the application hands no speaker delegate to the SDK.
class SpeakerNotificationsDelegate : public tvrq::IActiveSpeakerNotificationsDelegate {
public:
  void activeSpeakerStatusUpdated(const std::vector<tvrq::types::SessionId>& speakers) override;
  void activeSpeakerOrderUpdated(const std::map<int, tvrq::types::SessionId>& order) override;
};

} // namespace kvx
