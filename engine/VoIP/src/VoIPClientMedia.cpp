// The call line's media table: reported media states, the bridge's hold,
// the screen-sharing engine that follows the screen-sharing media, the audio
// codec in use and the stop of a retained call once its last media is gone.

#include "VoIPClientImpl.h"

#include "AudioEngine.h"
#include "Log/Log.h"
#include "SIPEngine.h"
#include "ScreenSharingEngine.h"
#include "VoIPSession.h"

#include <boost/asio/ip/address.hpp>

#include <sstream>

namespace kvx {

namespace {

// Throws when the attribute is absent, and also when its text does not start with a number.
int numberOf(const VoIPNotice& n, const char* name) {
  return std::stoi(n.attribute(name));
}

boost::asio::ip::tcp::endpoint endpointOf(const VoIPNotice& n, const char* address,
                                          const char* port) {
  return boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address(n.attribute(address)),
                                        static_cast<unsigned short>(numberOf(n, port)));
}

} // namespace

// All three numbers are read before anything changes, so a notice lacking one throws with the
// media table untouched.
void VoIPClientImpl::onMediaStateChangedNotice(const VoIPNotice& notice) {
  const auto type = static_cast<MediaType>(numberOf(notice, "media_type"));
  const auto state = static_cast<State>(numberOf(notice, "media_state"));
  const auto mode = static_cast<MediaMode>(numberOf(notice, "media_mode"));
  if (type == VoIPClient::MT_Audio) {
    if (state == VoIPClient::ST_Active && notice.hasAttribute("audio_codec"))
      audio->setActiveCodec(numberOf(notice, "audio_codec"));
    else if (state == VoIPClient::ST_Terminated)
      audio->resetActiveCodec();
  }
  onMediaStateChanged(type, mode, state, notice);
  // Checked after the change above, because setMediaState erases terminated entries: an empty
  // table here means that the retained call's last media is gone. stopSent keeps later notices
  // from sending the stop again, and notify() bypasses the notice queue.
  RetainedLine* line = retainedLineOf(session);
  if (line && line->retainRequested && media.empty() && !line->stopSent) {
    VXLOG(Log::EVT, "Retained call for session(%s) got media is off",
          addressOf(session.get()).c_str());
    line->stopSent = true;
    SIPNotice stop(SIPNotice::TypeStop, session);
    stop.setAttribute("retain", 1);
    notify(stop);
  }
}

void VoIPClientImpl::onMediaStateChanged(MediaType type, MediaMode mode, State state,
                                         const VoIPNotice& notice) {
  auto it = media.find(type);
  if (it == media.end()) {
    // The new entry starts as ST_Idle, so that the first reported state counts as a change in
    // setMediaState.
    Media m;
    m.type = type;
    media[type] = m;
    if (type == VoIPClient::MT_ScreenSharing) screenSharingPending = true;
    if (held) {
      if (type == VoIPClient::MT_ScreenSharing && state == VoIPClient::ST_Active)
        ssEndpoint = endpointOf(notice, "endpoint_address", "endpoint_port");
      // While the line is held, the reported state is passed on first and ST_Held follows. For
      // active screen sharing the first call may start the engine, and the second stops it and
      // marks it pending again for the resume.
      setMediaState(type, mode, state);
      setMediaState(type, mode, VoIPClient::ST_Held);
      return;
    }
    // Without a hold from the bridge, a first report of ST_Held only creates the entry, which
    // stays idle, and the session is told nothing.
    if (state == VoIPClient::ST_Held) return;
  } else if (state == VoIPClient::ST_Held) {
    if (held) setMediaState(type, mode, VoIPClient::ST_Held);
    return;
  }
  // Stored before setMediaState, which hands ssEndpoint to the engine's start().
  if (type == VoIPClient::MT_ScreenSharing && state == VoIPClient::ST_Active)
    ssEndpoint = endpointOf(notice, "endpoint_address", "endpoint_port");
  setMediaState(type, mode, state);
  if (type == VoIPClient::MT_Audio && state == VoIPClient::ST_Active &&
      notice.hasAttribute("audio_codec"))
    activeAudioCodec = numberOf(notice, "audio_codec");
}

// Returns true only when the state itself changed and was applied. Unknown media, a repeated
// report, a mode-only change and a failed screen-sharing start all give false.
bool VoIPClientImpl::setMediaState(MediaType type, MediaMode mode, State state) {
  auto it = media.find(type);
  if (it == media.end()) return false;
  Media& m = it->second;
  bool modeOnly = false;
  if (state != m.state) {
    if (type == VoIPClient::MT_ScreenSharing && state == VoIPClient::ST_Active) {
      // The pending flag limits the engine to one start per activation; a later hold or
      // termination sets it again. Test sessions skip the start but still have their state stored
      // and propagated.
      if (screenSharingPending && !session->isTestSession()) {
        screenSharingPending = false;
        if (!screenSharing->start(sessionId, ssEndpoint, ssInternalEndpoint, crtFingerprint,
                                  crtCname)) {
          VXLOG(Log::FLT, "Failed to start screen sharing for session(%s)",
                addressOf(session.get()).c_str());
          owner->delMedia({VoIPClient::MediaInfo(VoIPClient::MT_ScreenSharing, -1)});
          // After a failed start with the mode unchanged, the entry keeps its old state and
          // nothing is reported. With a new mode, both values are stored and reported as a
          // mode-only change.
          if (mode == m.mode) return false;
          m.mode = mode;
          m.state = state;
          session->propagateOnMediaStateChanged(type, mode, state, true);
          return false;
        }
      }
    } else if (type == VoIPClient::MT_ScreenSharing &&
               (state == VoIPClient::ST_Held || state == VoIPClient::ST_Terminated)) {
      screenSharing->stop();
      screenSharingPending = true;
    }
  } else {
    if (mode == m.mode) return false;
    modeOnly = true;
  }
  m.mode = mode;
  m.state = state;
  session->propagateOnMediaStateChanged(type, mode, state, modeOnly);
  // Erased only after the session has been told; `m` refers into this entry and must not be used
  // afterwards.
  if (state == VoIPClient::ST_Terminated) media.erase(it);
  return !modeOnly;
}

void VoIPClientImpl::onMediaEndpointChanged(const VoIPNotice& notice) {
  if (numberOf(notice, "media_type") != VoIPClient::MT_ScreenSharing) return;
  const auto server = endpointOf(notice, "endpoint_address", "endpoint_port");
  const auto internal = endpointOf(notice, "internal_address", "internal_port");
  // Only a changed address or port counts as a new endpoint; the fingerprint and cname are taken
  // over along with it, and become empty when the notice has none.
  if (server == ssEndpoint && internal == ssInternalEndpoint) return;
  ssEndpoint = server;
  ssInternalEndpoint = internal;
  crtFingerprint =
      notice.hasAttribute("crt_fingerprint") ? notice.attribute("crt_fingerprint") : "";
  crtCname = notice.hasAttribute("crt_cname") ? notice.attribute("crt_cname") : "";
  screenSharing->onEndpointChanged(ssEndpoint, ssInternalEndpoint, crtFingerprint, crtCname);
}

} // namespace kvx
