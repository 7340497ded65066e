// The media side of the signalling channel: the local description, SDP
// offers for start, set-media and hold requests, the bridge's answers and
// re-invites, media-state reports and the set-up of the session's media
// engines.

#include "VoIPChannel.h"

#include "ASIO/Timer.h"
#include "Exception/Exception.h"
#include "Log/Log.h"
#include "MediaDispatcher.h"
#include "OLCManager.h"
#include "VoIPException.h"
#include "VoIPSession.h"

#include <boost/lexical_cast.hpp>

#include <cstdio>
#include <vector>

namespace kvx {

namespace {

// The types whose state is reported to the session, also used as bits in masks. TypeNoVoiceAudio
// is not among them, so its changes raise no report.
const uint32_t kReportedTypes[] = {MediaParams::TypeAudio, MediaParams::TypeVistrel,
                                   MediaParams::TypeVideo};

int clientMediaType(uint32_t type) {
  switch (type) {
  case MediaParams::TypeAudio:
    return VoIPClient::MT_Audio;
  case MediaParams::TypeVistrel:
    return VoIPClient::MT_ScreenSharing;
  case MediaParams::TypeVideo:
    return VoIPClient::MT_Video;
  default:
    return VoIPClient::MT_None;
  }
}

std::string hexLower(const std::vector<unsigned char>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // The high half of the byte comes first: 0xAF gives 10 and 15, written "af".
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

boost::shared_ptr<MediaDispatcher> dispatcherOf(const boost::shared_ptr<VoIPSession>& session) {
  // The result may be null, so callers test it before use.
  if (!session) return boost::shared_ptr<MediaDispatcher>();
  return OLCManager::instance()->mediaDispatcherBySession(session);
}

} // namespace

VoIPChannel::VoIPChannel(const SIPNotice& start)
    : m_settings(SignallingSettings::current()), m_transportReady(false), m_sessionId(0),
      m_callState(VoIPClient::ST_Idle), m_session(start.session()), m_busy(false),
      m_retained(false), m_resends(0) {
  m_localMedia.reset(new MediaParams(m_session));
  m_localMedia->setLocalAddress("127.0.0.2");
  // An integer with an optional sign; anything else fails the start.
  if (boost::lexical_cast<int>(start.attribute("secure_media")) != 0)
    m_localMedia->enableEncryption(true);
  // With this type enabled and audio not, setupMediaEngines() sets up a control engine.
  m_localMedia->addMediaType(MediaParams::TypeNoVoiceAudio);
}

void VoIPChannel::setMediaType(const SIPNotice& notice) {
  // The change is made on a copy. m_localMedia stays as it was until onSDPAnswer() merges the two,
  // so a failed change needs no undoing.
  m_pendingMedia.reset(new MediaParams(*m_localMedia, notice));
  // Before the first answer there is no remote description, so a start is never skipped here. A
  // skipped request is retired without an invite, since no answer would come to do it.
  if (m_remoteMedia && m_pendingMedia->isMatching(*m_remoteMedia, true)) {
    VXLOG(Log::EVT, "Skipping set media request: no changes have been found");
    noticeProcessed();
    return;
  }
  if (m_pendingMedia->isOnHold()) {
    auto d = dispatcherOf(m_session);
    if (!d) Exception::raise("MediaDispatcher is NULL");
    d->holdAudioEngine(true);
  }
  sendInviteWithDeadline(m_pendingMedia);
}

void VoIPChannel::onSDPAnswer(const boost::shared_ptr<MediaParams>& answer) {
  uint32_t removed = 0;
  if (m_pendingMedia && m_pendingMedia->type() != answer->type()) {
    // The exclusive or leaves the types that only one side has. If audio and video were offered
    // and audio alone was accepted, the video bit remains: video is removed from the pending
    // description and its state is reported even if it did not change.
    removed = m_pendingMedia->type() ^ answer->type();
    for (uint32_t t : kReportedTypes)
      if (removed & t) m_pendingMedia->removeMediaType(t);
  }
  if (m_pendingMedia) m_localMedia->update(*m_pendingMedia, *answer);
  // Raised before the call turns active and before the head is retired, so the request is still in
  // progress when the caller gets the exception.
  if (m_localMedia->type() != answer->type())
    Exception::raisef("Failed to establish call with media type %u", m_localMedia->type());
  // A missing remote description marks the first answer. This must come before
  // onMediaTypeChanged(), which stores one, and the id is set first because setCallState() reports
  // it.
  if (!m_remoteMedia) {
    m_sessionId = static_cast<int32_t>(answer->sessionID());
    setCallState(VoIPClient::ST_Active);
  }
  onMediaTypeChanged(answer, static_cast<int>(removed));
  // Has to come before noticeProcessed(), which removes the hold that headType() looks at.
  if (headType() == SIPNotice::TypeHold && m_session)
    m_session->callHeld(VoIPClient::EC_Success, m_localMedia->isOnHold());
  noticeProcessed();
}

void VoIPChannel::onInviteFailed(const std::string& why) {
  const int type = headType();
  VXLOG(Log::FLT, "VoIPChannel(%p): invite for notice with type=%i failed: %s",
        static_cast<void*>(this), type, why.c_str());
  if (type == SIPNotice::TypeHold) {
    // The bridge kept the media as they were.
    const bool wanted = m_localMedia->isOnHold();
    // hold() changed the description and the audio engine before it sent the invite, so both are
    // turned back. After a failed hold(true), isOnHold() is true and both get false.
    m_localMedia->putOnHold(!wanted);
    if (m_localMedia->type() & MediaParams::TypeAudio)
      if (auto d = dispatcherOf(m_session)) d->holdAudioEngine(!wanted);
  }
  // Without a remote description no answer has ever been applied, so there is no call to fall back
  // on.
  if (type == SIPNotice::TypeStart && !m_remoteMedia) {
    // The start itself was accepted; the call ends (states 6, then 7).
    endCall(why.c_str());
    return;
  }
  if (type == SIPNotice::TypeHold) {
    if (m_session) m_session->callHeld(VoIPClient::EC_HoldFailed, false);
    noticeProcessed();
    return;
  }
  // A media change: the pending description goes with the request.
  noticeProcessed();
}

void VoIPChannel::onSDPOffer(const boost::shared_ptr<MediaParams>& offer) {
  for (uint32_t t : kReportedTypes) {
    if (offer->enabled(t)) {
      // The local side takes the opposite of the offered mode, and only where the two modes
      // differ. Types missing from the offer are removed.
      if (offer->mode(t) != m_localMedia->mode(t))
        m_localMedia->setMode(t, MediaParams::oppositeMode(offer->mode(t)));
    } else {
      m_localMedia->removeMediaType(t);
    }
  }
  // Checked before the remote description is replaced, so a rejected offer causes no state reports
  // and no engine set-up.
  if (m_localMedia->isEmpty()) Exception::raise("Remote party rejects all media types");
  onMediaTypeChanged(offer, 0);
  sendResponse(m_localMedia);
}

void VoIPChannel::onMediaTypeChanged(const boost::shared_ptr<MediaParams>& remote, int forceMask) {
  std::vector<VoIPNotice> notices;
  for (uint32_t t : kReportedTypes) {
    // With no earlier description both old values count as 0, so the first one reports just the
    // types that have a state or a mode, plus the forced ones.
    const int oldState = m_remoteMedia ? m_remoteMedia->state(t) : 0;
    const int oldMode = m_remoteMedia ? m_remoteMedia->mode(t) : 0;
    const int newState = remote->state(t);
    const int newMode = remote->mode(t);
    if (oldState == newState && oldMode == newMode && !(forceMask & static_cast<int>(t))) continue;
    // A type with state 0 is reported to the session as terminated.
    const int state = newState ? newState : VoIPClient::ST_Terminated;
    const int client = clientMediaType(t);
    VoIPNotice n;
    n.setAttribute("media_type", client);
    n.setAttribute("media_state", state);
    n.setAttribute("media_mode", newMode);
    if (state == VoIPClient::ST_Active) {
      const UdpEndpoint ep = remote->endpoint(t);
      n.setAttribute("endpoint_address", ep.address().to_string());
      n.setAttribute("endpoint_port", static_cast<int>(ep.port()));
      if (t == MediaParams::TypeAudio) {
        m_localMedia->setAudioCodec(remote->audioCodec(), true);
        n.setAttribute("audio_codec", remote->audioCodec());
      }
    }
    VXLOG(Log::EVT, "SIPChannel(%p): media(%i) has state [%i] and mode [%i]",
          static_cast<void*>(this), client, state, newMode);
    notices.push_back(n);
  }
  // Replaced only after the loop, which compares against the old description, and before
  // setupMediaEngines(), which reads the new one. The collected reports go out last, once the
  // engines have been set up.
  m_remoteMedia = remote;
  setupMediaEngines();
  if (m_session)
    for (const VoIPNotice& n : notices)
      m_session->mediaStateChanged(n);
}

void VoIPChannel::setupMediaEngines() {
  if (!m_remoteMedia || !m_session) return;
  auto d = dispatcherOf(m_session);
  if (!d) return;
  // The audio engine and the control engine are alternatives: the control engine is set up only
  // while audio is disabled.
  if (m_localMedia->enabled(MediaParams::TypeAudio))
    d->setupAudioEngine(m_remoteMedia->endpoint(MediaParams::TypeAudio),
                        m_remoteMedia->audioCodec(), false);
  else if (m_localMedia->enabled(MediaParams::TypeNoVoiceAudio))
    d->setupControlEngine(m_remoteMedia->endpoint(MediaParams::TypeNoVoiceAudio));
  if (m_localMedia->enabled(MediaParams::TypeVistrel) &&
      m_remoteMedia->state(MediaParams::TypeVistrel) == VoIPClient::ST_Active) {
    const UdpEndpoint ep = m_remoteMedia->endpoint(MediaParams::TypeVistrel);
    const UdpEndpoint in = m_remoteMedia->internalAddress(MediaParams::TypeVistrel);
    const CryptoSuite suite = m_remoteMedia->cryptoSuite(MediaParams::TypeVistrel);
    const auto fingerprint = suite.keyWithType(CryptoSuite::SSL_CRT_SHA1);
    const auto cname = suite.keyWithType(CryptoSuite::SSL_CRT_CNAME);
    // For screen sharing no engine is set up here; the session gets the addresses and certificate
    // data instead. A missing fingerprint or name is passed as an empty string.
    VoIPNotice n;
    n.setAttribute("media_type", static_cast<int>(VoIPClient::MT_ScreenSharing));
    n.setAttribute("endpoint_address", ep.address().to_string());
    n.setAttribute("endpoint_port", static_cast<int>(ep.port()));
    n.setAttribute("internal_address", in.address().to_string());
    n.setAttribute("internal_port", static_cast<int>(in.port()));
    n.setAttribute("crt_fingerprint", fingerprint ? hexLower(*fingerprint) : std::string());
    n.setAttribute("crt_cname", cname ? std::string(cname->begin(), cname->end()) : std::string());
    m_session->mediaEndpointChanged(n);
  }
  if (m_localMedia->enabled(MediaParams::TypeVideo))
    d->setupVideoEngine(m_remoteMedia->endpoint(MediaParams::TypeVideo));
}

void VoIPChannel::hold(bool enable) {
  if (!m_session) {
    // No invite will be sent, so neither an answer nor a deadline would retire the hold; it has to
    // be retired here or the queue would stop.
    if (headType() == SIPNotice::TypeHold && m_busy) noticeProcessed();
    return;
  }
  if (m_callState != VoIPClient::ST_Active) {
    m_session->callHeld(VoIPClient::EC_WrongState, false);
    // Refused before it was queued, or at the head once the call changed.
    if (headType() == SIPNotice::TypeHold && m_busy) noticeProcessed();
    return;
  }
  try {
    if (m_localMedia->type() & MediaParams::TypeAudio) {
      auto d = dispatcherOf(m_session);
      if (!d) throw VoIPException("MediaDispatcher is NULL");
      d->holdAudioEngine(enable);
    }
    m_localMedia->putOnHold(enable);
    // Reported when the bridge answers (the answer retires the hold).
    sendInviteWithDeadline(m_localMedia);
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "VoIPChannel(%p): hold(%i) failed: %s", static_cast<void*>(this),
          enable ? 1 : 0, e.what());
    m_session->callHeld(VoIPClient::EC_HoldFailed, false);
    // doNotify() queues a hold made in an active call, so the request retired here is the hold
    // itself.
    noticeProcessed();
  }
}

} // namespace kvx
