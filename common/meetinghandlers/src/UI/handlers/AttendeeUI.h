#pragma once

// The meeting handler of attendee actions and attendee events. The scripts
// drop, mute, hold, rename and renumber attendees, change roles, run
// questions and answers, admit from the lobby, move attendees between rooms
// and react; they ask whether a mute is strict, self-made or real. Attendee
// notifications (bundled: one entry per person) become "attendee." events,
// held in a queue until the session is joined and then handed over as one
// "compound" event; "attendee.reaction.changed" goes to the application's
// scripts at once. The local attendee's mute record drives the unmute
// promotion offer. GTK main thread only.

#include "Events/SessionNotifications.h"
#include "Events/Subscriber.h"
#include "UI/notifications/AttendeeNotifications.h"
#include "UIEngine/Engine.h"
#include "UIValue/Value.h"
#include "VideoLib/HIDController.h"

#include <boost/shared_ptr.hpp>

#include <string>

class IUserInterfaceHost;

class CAttendeeUI : private CAutoSubscriber<CAttendeeNotifications, true>,
                    private CAutoSubscriber<CSessionNotifications, false>,
                    private CAutoSubscriber<VideoLib::HIDNotifications, false> {
public:
  // The last mute state seen for the local attendee (1 set, 0 clear).
  struct AttendeeMuteState {
    int moderatorMute = 0;
    int qaMute = 0;
    int selfMute = 0;
    int groupMutePolicy = 0;
    bool qaMode = false;
  };

  explicit CAttendeeUI(IUserInterfaceHost* host);
  ~CAttendeeUI() override;
  CAttendeeUI(const CAttendeeUI&) = delete;
  CAttendeeUI& operator=(const CAttendeeUI&) = delete;

  // Attendee notifications (public, for tests and the event path).
  void onAttendeeJoined(tvrq::types::SessionId id) override;
  void onAttendeeLeft(tvrq::types::SessionId id) override;
  void onAttendeeAssociate(tvrq::types::SessionId id, tvrq::types::AudioKey key) override;
  void onAttendeeMediaChanged(tvrq::types::SessionId id, unsigned flags) override;
  void onAttendeeCustomNameChanged(tvrq::types::SessionId id, const std::string& name) override;
  void onAttendeeCallingNumberChanged(tvrq::types::SessionId id,
                                      const std::string& number) override;
  void onAttendeeDropFailed(tvrq::types::SessionId id, unsigned reason) override;
  void onAttendeeMuteStateChanged(tvrq::types::SessionId id, bool mute) override;
  void onAttendeeHoldStateChanged(tvrq::types::SessionId id, bool hold) override;
  void onAttendeeMuteFailed(tvrq::types::SessionId id, unsigned reason) override;
  void onAttendeeHoldFailed(tvrq::types::SessionId id, unsigned reason) override;
  void onAttendeeSetCustomNameFailed(tvrq::types::SessionId id, unsigned reason) override;
  void onAttendeeRoleChanged(tvrq::types::SessionId id, tvrq::types::CallRole role) override;
  void onAttendeeQARequestChanged(tvrq::types::SessionId id, bool has) override;
  void onAttendeeQATalkChanged(tvrq::types::SessionId id, bool has) override;
  void onAttendeeSubConferenceEnter(tvrq::types::SessionId id, int room) override;
  void onAttendeeSubConferenceLeave(tvrq::types::SessionId id, int room) override;
  void onBundleUpdated(bool created, tvrq::types::SessionId id,
                       const std::string& calledNumber) override;
  void onAttendeeReactionChanged(tvrq::types::SessionId id,
                                 tvrq::types::ReactionType reaction) override;
  void onAttendeeLobbyAdmit(tvrq::types::SessionId id) override;
  void onAttendeeLobbyReject(tvrq::types::SessionId id) override;

  // Session life.
  void OnSessionRestarted() override;
  void OnSessionJoined() override;
  void OnSessionEnded() override;
  void OnSessionTerminated() override;
  void OnSessionTerminateNotificationReceived(const std::string& reason) override;
  void OnSessionDropped() override;
  void OnSessionSubconferenceEnter(int room) override;
  void OnSessionSubconferenceLeave() override;

  // The headset's phone-mute button.
  void onHIDPhoneMuted() override;
  void onHIDPhoneUnmuted() override;

  virtual bool on_script_call(HELEMENT he, const char* name, unsigned argc,
                              const sciter::value* argv, sciter::value& result);

  sciter::value UIDropAttendee(const sciter::value& id);
  sciter::value UIMuteAttendee(const sciter::value& id, const sciter::value& mute);
  sciter::value UIMuteSelf(const sciter::value& id, const sciter::value& mute,
                           const sciter::value& withAudioPrompt);
  sciter::value UIHoldAttendee(const sciter::value& id, const sciter::value& hold);
  sciter::value UIHoldSelf(const sciter::value& hold, const sciter::value& novoice);
  sciter::value UISetAttendeeCustomNameAndNumber(const sciter::value& id,
                                                 const sciter::value& customName,
                                                 const sciter::value& callingNumber);
  sciter::value UISetAttendeeCustomName(const sciter::value& id, const sciter::value& customName);
  sciter::value UISetAttendeeCallingNumber(const sciter::value& id, const sciter::value& number);
  sciter::value UIQaRequest(const sciter::value& id, const sciter::value& request);
  sciter::value UIQaAllowTalk(const sciter::value& id, const sciter::value& allow);
  sciter::value UIIsStrictMute(const sciter::value& id);
  sciter::value UIIsSelfMute(const sciter::value& id);
  sciter::value UIIsActualMute(const sciter::value& id);
  sciter::value UIIsBundled(const sciter::value& id);
  sciter::value UILobbyAdmitReject(const sciter::value& id, const sciter::value& admit);
  sciter::value UIGetWaitingList();
  sciter::value UIReactWithEmoji(const sciter::value& code);
  sciter::value UISetAttendeeRole(const sciter::value& id, const sciter::value& role);
  sciter::value UIGetAttendeeExtraRole(const sciter::value& id);
  sciter::value UIEnterSubconferenceAttendee(const sciter::value& id, const sciter::value& room);
  sciter::value UILeaveSubconferenceAttendee(const sciter::value& id);
  sciter::value UISetRoomTimeout(const sciter::value& room, const sciter::value& timeout,
                                 const sciter::value& closeOnTimeout);
  sciter::value UIDeleteRoomTimer(const sciter::value& timerId);

  // The strict-mute rule: whether the local user cannot lift the
  // attendee's mute (true without a session or attendee).
  bool hasStrictedMute(tvrq::types::SessionId id);
  // Updates the mute record from the local attendee and offers the unmute
  // when a moderator's or questions-and-answers mute was lifted.
  void updateAttendeeMuteState(tvrq::types::SessionId id);
  // Announces the local attendee's mute state again.
  void ReSendMySessionMuteStatus();

  // Queued until the join, then to the host.
  void SendEvent(const std::u16string& name, const sciter::value& data);

  bool joined() const { return m_joined; }
  const AttendeeMuteState& muteState() const { return *m_muteState; }

  static std::string decoratePrimaryId(const std::string& text);

private:
  void forget();
  void sendAppEvent(const char16_t* name, const sciter::value& data);
  void identifiersChanged(tvrq::types::SessionId id, bool withName);

  IUserInterfaceHost* m_host;
  sciter::value m_queue;
  bool m_joined;
  boost::shared_ptr<AttendeeMuteState> m_muteState;
};
