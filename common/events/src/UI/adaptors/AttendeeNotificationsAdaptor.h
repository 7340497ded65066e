/*
 * Declares two adaptors that are observers of a manager on one side and posting points for UI
 * handlers on the other. The public base holds the subscribers and does the posting; the private
 * base ties the object to its manager. Events enter through the overrides, and handlers join
 * through the public base's addSubscriber.
 */
#pragma once

// Carries attendee events (one instance per attendee manager) and
// active-speaker events to the GTK main thread.

#include "TR3/DelegateManagers/AttendeeDelegateManager.h"
#include "UI/adaptors/NotificationsAdaptor.h"

// The order of the bases matters: the subscriber set is built before the observer base and
// destroyed after it, so it exists for as long as the observer does. Private inheritance keeps
// outside code from using the adaptor as an observer.
class CAttendeeNotificationsAdaptor final : public CNotificationsAdaptor<CAttendeeNotifications>,
                                            private CAttendeeObserver {
public:
  explicit CAttendeeNotificationsAdaptor(CAttendeeDelegateManager* manager);
  virtual ~CAttendeeNotificationsAdaptor();

  typedef tvrq::types::SessionId SessionId;

  void onAttendeeJoined(SessionId id) override;
  void onAttendeeLeft(SessionId id) override;
  void onAttendeeAssociate(SessionId id, tvrq::types::AudioKey key) override;
  void onAttendeeMediaChanged(SessionId id, unsigned mediaFlags) override;
  void onAttendeeCustomNameChanged(SessionId id, const std::string& name) override;
  void onAttendeeCallingNumberChanged(SessionId id, const std::string& number) override;
  void onAttendeeDropFailed(SessionId id, unsigned code) override;
  void onAttendeeMuteStateChanged(SessionId id, bool muted) override;
  void onAttendeeHoldStateChanged(SessionId id, bool held) override;
  void onAttendeeMuteFailed(SessionId id, unsigned code) override;
  void onAttendeeHoldFailed(SessionId id, unsigned code) override;
  void onAttendeeSetCustomNameFailed(SessionId id, unsigned code) override;
  void onAttendeeRoleChanged(SessionId id, tvrq::types::CallRole role) override;
  void onAttendeeQARequestChanged(SessionId id, bool on) override;
  void onAttendeeQATalkChanged(SessionId id, bool on) override;
  void onAttendeeActiveSpeakerUpdated(SessionId id, unsigned level) override;
  void onAttendeeSubConferenceEnter(SessionId id, int room) override;
  void onAttendeeSubConferenceLeave(SessionId id, int room) override;
  void onBundleUpdated(bool created, SessionId id, const std::string& calledNumber) override;
  void onAttendeeReactionChanged(SessionId id, tvrq::types::ReactionType reaction) override;
  void onAttendeeLobbyAdmit(SessionId id) override;
  void onAttendeeLobbyReject(SessionId id) override;
};

// Has the same base order as the attendee adaptor, for the same reason. It is a separate class
// because its handlers implement another interface and its events come from another manager.
class CSpeakerNotificationsAdaptor final : public CNotificationsAdaptor<CSpeakerNotifications>,
                                           private CSpeakerNotificationsObserver {
public:
  explicit CSpeakerNotificationsAdaptor(CSpeakerDelegateManager* manager);
  ~CSpeakerNotificationsAdaptor() override;

  void onActiveSpeakerStatusUpdated(const std::vector<tvrq::types::SessionId>& speakers) override;
  void onActiveSpeakerOrderUpdated(const std::map<int, tvrq::types::SessionId>& order) override;
};
