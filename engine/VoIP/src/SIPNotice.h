#pragma once

// A typed request to the signalling of a call session: what it asks for,
// the session, the media entries of start and set-media requests, and named
// attributes. A notice is a value; copies share only the session.

#include "VoIPClient.h"
#include "VoIPNotice.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <set>

namespace kvx {

class VoIPSession;

class SIPNotice : public VoIPNotice {
public:
  enum Type : uint32_t {
    TypeNone = 0,
    TypeStart = 1,       // "info", "secure_media", "set_media", "welcome_prompt",
                         // "all_prompts", optional "audio_key" and "hold"; media
    TypeStop = 2,        // optional "retain"
    TypeSetMedia = 4,    // "set_media", "audio_codec", "br_force", "welcome_prompt",
                         // "all_prompts", optional "retained_start"; media
    TypeHold = 5,        // "enable": "0" resumes, anything else holds
    TypeDTMF = 6,        // "dtmf"
    TypeRTMessage = 7,   // "msg": RT lines for the bridge
    TypeChatMessage = 8, // "msg": the chat message as JSON
    TypeVQR = 11,        // "report"
  };

  SIPNotice(Type type, const boost::shared_ptr<VoIPSession>& session);

  Type type() const { return m_type; }
  boost::shared_ptr<VoIPSession> session() const { return m_session; }
  const std::set<VoIPClient::MediaInfo>& media() const { return m_media; }
  void setMedia(const std::set<VoIPClient::MediaInfo>& media) { m_media = media; }

  // Passes the code to the session's result callback for the type (start,
  // stop, hold, DTMF, RT message, chat message); nothing for other types or
  // without a session.
  void acknowledge(VoIPClient::ErrorCode code) const;

private:
  Type m_type;
  boost::shared_ptr<VoIPSession> m_session;
  std::set<VoIPClient::MediaInfo> m_media;
};

} // namespace kvx
