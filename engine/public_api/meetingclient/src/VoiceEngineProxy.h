#pragma once

// The voice-engine facade of a meeting session, made over the session's
// meeting client. For now it only keeps the client: the audio device,
// volume and sound-sharing operations it forwards come with the meeting
// client's engine pass-throughs.

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

namespace tvrq {

class MeetingClient;

class VoiceEngineProxy : public boost::enable_shared_from_this<VoiceEngineProxy> {
public:
  explicit VoiceEngineProxy(boost::shared_ptr<MeetingClient> client);
  ~VoiceEngineProxy();
  VoiceEngineProxy(const VoiceEngineProxy&) = delete;
  VoiceEngineProxy& operator=(const VoiceEngineProxy&) = delete;

  const boost::shared_ptr<MeetingClient>& meetingClient() const { return m_pMeetingClient; }

private:
  const boost::shared_ptr<MeetingClient> m_pMeetingClient;
};

} // namespace tvrq
