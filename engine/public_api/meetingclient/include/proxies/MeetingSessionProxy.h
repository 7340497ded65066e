#pragma once

// The public session over the lobby's current meeting client session: each
// operation locks the weak link to that session and forwards, or answers
// its default when the session is gone. It makes the facades on request
// and keeps them as long as it lives; it never switches to a newer session.

#include "Utils/ThreadAnnotations.h"
#include "proxies/MeetingClient.h"

#include <boost/weak_ptr.hpp>

#include <map>

namespace tvrq {

class MeetingClientSession;

namespace meeting {

class MeetingSessionProxy : public MeetingSession {
public:
  MeetingSessionProxy(boost::weak_ptr<MeetingClientSession> session, MeetingClient* owner)
      : client(owner), clientSession(std::move(session)) {}
  // Closes first; nothing it throws leaves.
  ~MeetingSessionProxy() override;
  MeetingSessionProxy(const MeetingSessionProxy&) = delete;
  MeetingSessionProxy& operator=(const MeetingSessionProxy&) = delete;

  // The session the proxy speaks for; it never switches to a newer one.
  boost::weak_ptr<MeetingClientSession> getClientSession() const { return clientSession; }
  // The client that made the proxy (its configuration for the facades).
  MeetingClient* owner() const { return client; }

  // The facade of the type, made on the first request and kept; empty for
  // a type outside 0 to 10.
  boost::shared_ptr<MeetingFeature> requestFeature(MeetingFeatureType type);

  MeetingVoIPFeature* voip() override;
  MeetingScreenSharingFeature* screen() override;
  MeetingBroadcastFeature* broadcast() override;
  MeetingVideoFeature* video() override;
  MeetingChatFeature* chat() override;
  MeetingAttendeeFeature* attendees() override;
  RawRTMessagesFeature* rt() override;
  DialoutFeature* dialout() override;
  SoftphoneRecordingFeature* recording() override;
  SubConferenceFeature* subconference() override;
  MeetingAdvancedCallFeature* advancedCall() override;

  bool start(const MeetingSessionParameters& parameters) override;
  bool providePassword(const std::string& password) override;
  bool close() override;
  bool isActive() override;
  void stopConference() override;
  void toggleRecording() override;
  bool isRecordingActive() const override;
  bool isRecordingAllowed() const override;
  void toggleLock() override;
  bool isLocked() override;
  void muteGroup(types::MutePolicy policy, types::CallRole role) override;
  void holdGroup(bool hold, types::CallRole role) override;
  GroupState getGroupState(types::CallRole role) override;
  void setQAMode(bool on) override;
  bool isQAMode() override;
  void qaTalkNext() override;
  void qaClearQueue() override;
  void qaRequest(types::SessionId id, bool raise) override;
  void qaAllowTalk(types::SessionId id, bool allow) override;
  void setModerator(const std::string& moderator) override;
  types::MeetingId getMeetingId() const override;
  uint32_t getConferenceId() const override;
  uint64_t getConferenceNumber() const override;
  types::SessionId getClientId() const override;
  std::string getGUID() const override;
  types::CallRole getClientRole() const override;
  uint32_t getClientExtraRole() const override;
  types::MediaFlags getClientMedias() const override;
  bool hasMedia() const override;
  std::string getCallingName() const override;
  uint32_t getAttendeesCount(int room) const override;
  bool isOnHold() const override;
  void setConferenceAttribute(const Attribute& attribute) override;
  Attribute getConferenceAttribute(types::ConferenceAttributeType type) override;
  boost::shared_ptr<ActiveSpeakerManager> getActiveSpeakerManager() override;
  uint32_t getConferenceCreationDateTime() override;
  void dialout(const std::string& peerNumber, const std::string& didNumber,
               const std::string& accessCode, const std::string& pin) override;
  void dialoutDrop(types::SessionId id) override;
  void setCallDropTimer(unsigned seconds, types::SessionId id) override;
  void setConferenceDropTimer(unsigned seconds) override;
  void deleteTimer(uint64_t timerId) override;
  void setLobbyMode(types::LobbyMode mode) override;
  void setAppData(const std::string& data) override;

protected:
  MeetingClient* client;
  boost::weak_ptr<MeetingClientSession> clientSession;

private:
  template <class T> T* feature(MeetingFeatureType type);

  Utils::SharedMutex m_xFeaturesLock;
  std::map<MeetingFeatureType, boost::shared_ptr<MeetingFeature>>
      m_xFeatures VX_GUARDED_BY(m_xFeaturesLock);
  boost::shared_ptr<ActiveSpeakerManager> m_pActiveSpeakerManager;
  bool m_bStarted = false;
};

} // namespace meeting
} // namespace tvrq
