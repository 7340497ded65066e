#include "SIPNotice.h"

#include "VoIPSession.h"

namespace kvx {

SIPNotice::SIPNotice(Type type, const boost::shared_ptr<VoIPSession>& session)
    : m_type(type), m_session(session) {}

void SIPNotice::acknowledge(VoIPClient::ErrorCode code) const {
  if (!m_session) return;
  switch (m_type) {
  case TypeStart:
    m_session->callStarted(code);
    break;
  case TypeStop:
    m_session->callHungUp(code);
    break;
  case TypeHold:
    m_session->callHeld(code, false);
    break;
  case TypeDTMF:
    m_session->DTMFSent(code);
    break;
  case TypeRTMessage:
    // The request id tells the meeting client which of its commands failed.
    m_session->messageSent(code, hasAttribute("request_id") && !hasAttribute("internal")
                                     ? attribute("request_id")
                                     : std::string());
    break;
  case TypeChatMessage:
    m_session->chatMessageSent(code);
    break;
  default:
    break;
  }
}

} // namespace kvx
