/*
 * Connects the page scripts, the SDK's meeting session and the headset for the audio call. A
 * script call is matched by name in a table and lands in a UI method, which, where it needs the
 * session, fetches it afresh and checks it, because no session pointer is kept between calls.
 * Outcomes come back separately: the SDK's call notifications reach the handlers at the end, which
 * raise events at the host and, on start and stop, also adjust the microphone and the headset.
 * Some requests refused here call those same handlers directly, so the page hears of them as it
 * would of an SDK failure. The only state held is the host pointer and the switch for speech level
 * events.
 */
#include "UI/handlers/VoIPUI.h"

#include "Log/Log.h"
#include "SDK/SdkAPI.h"
#include "UI/IAppUI.h"
#include "UI/IUserInterfaceHost.h"
#include "UI/IdValues.h"
#include "UI/handlers/ScriptMethods.h"
#include "UI/handlers/SessionValues.h"
#include "UI/handlers/UIUtil.h"
#include "UIValue/TextConvert.h"
#include "proxies/MeetingAttendeePublic.h"
#include "proxies/MeetingClient.h"

#include <string>
#include <vector>

using sciter::value;

namespace {

typedef boost::shared_ptr<tvrq::meeting::MeetingSession> SessionPtr;
typedef boost::shared_ptr<tvrq::MeetingAttendeePublic> AttendeePtr;

// Folds two cases, no session and a session without the feature, into one null, so callers need a
// single test.
tvrq::meeting::MeetingVoIPFeature* voipOf(const SessionPtr& s) {
  return s ? s->voip() : nullptr;
}

// True also proves that the session and its voip() are non-null, which is why callers use
// s->voip() unchecked after it.
bool callActive(const SessionPtr& s) {
  tvrq::meeting::MeetingVoIPFeature* v = voipOf(s);
  return v && v->isVoIPCallActive();
}

using sessionvalues::attendeeOf;
using sessionvalues::subscriptionText;

VideoLib::HIDController* headset() {
  return VideoLib::HIDController::instance();
}

// Empty when there is no application UI, so each caller has to test the pointer before using it.
boost::shared_ptr<AudioSession> audioSession() {
  IAppUI* ui = IAppUI::instance();
  return ui ? ui->getAudioSession() : boost::shared_ptr<AudioSession>();
}

} // namespace

// Speech level events start switched off; a script has to ask for them with enableSendVolume.
CVoIPUI::CVoIPUI(IUserInterfaceHost* host) : m_host(host), m_sendVolume(false) {}

CVoIPUI::~CVoIPUI() {}

void CVoIPUI::raise(const char16_t* name, const value& data) {
  // With a null host the event is dropped silently.
  if (m_host) m_host->SendEvent(name, data);
}

// ---- script calls ----

bool CVoIPUI::on_script_call(HELEMENT, const char* name, unsigned argc, const value* argv,
                             value& result) {
  typedef CVoIPUI V;
  // Built once, on the first call, and shared by all handler objects. The entries name member
  // functions only; the object to run them on is passed as *this at each call.
  static const ScriptMethods<V> methods{
      method<&V::UIStartAudioCall>("startAudioCall"),
      method<&V::UIStopAudioCall>("stopAudioCall"),
      method<&V::UIToggleMute>("toggleMute"),
      method<&V::UIToggleRecording>("toggleRecording"),
      method<&V::UISetSoftMute>("setSoftMute"),
      method<&V::UIGetSoftMute>("getSoftMute"),
      method<&V::UISendDTMFCommand>("sendDTMFCommand"),
      method<&V::UIEnableSendVolume>("enableSendVolume"),
      method<&V::UIAnnounceActiveSpeaker>("announceActiveSpeaker"),
      method<&V::UIGetActiveSpeaker>("getActiveSpeaker"),
      method<&V::UIGetActiveSpeakers>("getActiveSpeakers"),
      method<&V::UIStartSpcRecording>("startSpcRecording"),
      method<&V::UIStopSpcRecording>("stopSpcRecording"),
  };
  return methods.call(*this, name, argc, argv, result);
}

// The checks run in order: feature present, no call running, audio session present, devices reset,
// and only then start(). Each failed check returns false, but only the already running call also
// raises call.start_failed. A true result is just what start() returned; the page learns of the
// started call from call.started.
value CVoIPUI::UIStartAudioCall(const value& systemDevice) {
  SessionPtr s = SdkAPI::session();
  tvrq::meeting::MeetingVoIPFeature* v = voipOf(s);
  if (!v) return value(false);
  if (v->isVoIPCallActive()) {
    VXLOG(Log::WRN, "Requested to start call, but it is started");
    OnvoipStartFailed();
    return value(false);
  }
  boost::shared_ptr<AudioSession> audio = audioSession();
  if (!audio) {
    // No application UI to hold the devices: nothing can be opened.
    VXLOG(Log::WRN, "No audio session: the call is not started");
    return value(false);
  }
  // The devices are reset before the call starts, and a failed reset ends the request without
  // start() being reached.
  if (!audio->ResetAudioAndRecDevices(aux::utf2w(json::to_string(systemDevice).c_str())))
    return value(false);
  VXLOG(Log::EVT, "#29772 Start VOIP call");
  return value(v->start());
}

value CVoIPUI::UIStopAudioCall() {
  SessionPtr s = SdkAPI::session();
  if (!s) return value();
  // Without a session nothing happens at all, whereas a session with no active call answers with
  // call.stop_failed.
  if (callActive(s))
    s->voip()->stop();
  else
    OnvoipStopFailed();
  return value();
}

value CVoIPUI::UIToggleMute() {
  SessionPtr s = SdkAPI::session();
  if (!s) return value();
  if (callActive(s))
    s->voip()->toggleClientMute();
  else
    OnvoipMuteChangeFailed(0);
  return value();
}

value CVoIPUI::UIToggleRecording() {
  if (SessionPtr s = SdkAPI::session()) s->toggleRecording();
  return value();
}

value CVoIPUI::UISetSoftMute(const value& mode) {
  tvrq::meeting::MeetingVoIPFeature* v = voipOf(SdkAPI::activeSession());
  // Without the feature the script gets undefined here, while getSoftMute answers 0.
  if (!v) return value();
  return value(v->setSoftMuteMode(static_cast<unsigned>(scriptarg::integer(mode))));
}

value CVoIPUI::UIGetSoftMute() {
  tvrq::meeting::MeetingVoIPFeature* v = voipOf(SdkAPI::activeSession());
  return value(v ? static_cast<int>(v->getSoftMuteMode()) : 0);
}

value CVoIPUI::UISendDTMFCommand(const value& command) {
  SessionPtr s = SdkAPI::session();
  // Digits sent while no call is active are dropped without an event.
  if (callActive(s)) s->voip()->sendDTMFCommand(json::to_string(command));
  return value();
}

value CVoIPUI::UIEnableSendVolume(const value& enable) {
  // Read by OnvoipSpeechLevelsUpdated, and kept per handler object, so switching it on in one
  // leaves the others unchanged.
  m_sendVolume = scriptarg::flag(enable);
  return value();
}

value CVoIPUI::UIAnnounceActiveSpeaker(const value& enabled, const value& includeSelf) {
  if (SessionPtr s = SdkAPI::activeSession())
    if (tvrq::meeting::MeetingAttendeeFeature* f = s->attendees())
      f->announceActiveSpeaker(scriptarg::flag(enabled), scriptarg::flag(includeSelf));
  return value();
}

value CVoIPUI::UIGetActiveSpeaker() {
  SessionPtr s = SdkAPI::activeSession();
  tvrq::meeting::MeetingAttendeeFeature* f = s ? s->attendees() : nullptr;
  // No attendee feature gives undefined; with the feature the script gets a map with the same four
  // keys, filled with zero values when nobody is found.
  if (!f) return value();
  AttendeePtr a = f->getAttendee(f->getActiveSpeakerAttendee());
  value out = value::make_map(4);
  if (a) {
    // A muted speaker, or one without audio, is still named but at level 0: a reported level of 5
    // becomes 0 while isMuted() holds.
    const bool silent = a->isMuted() || !a->hasAudio();
    out.set_item("sessionId", value(static_cast<int>(a->getId())));
    out.set_item("level", value(silent ? 0 : static_cast<int>(a->getSpeakerLevel())));
    out.set_item("room", value(a->conferenceRoom()));
    out.set_item("subscriptionID", subscriptionText(a->subscriptionID()));
  } else {
    out.set_item("sessionId", value(0));
    out.set_item("level", value(0));
    out.set_item("room", value(0));
    out.set_item("subscriptionID", subscriptionText(0));
  }
  return out;
}

value CVoIPUI::UIGetActiveSpeakers(const value& count) {
  SessionPtr s = SdkAPI::activeSession();
  tvrq::meeting::MeetingAttendeeFeature* f = s ? s->attendees() : nullptr;
  if (!f) return value();
  const std::vector<tvrq::types::SessionId> ids =
      f->getActiveSpeakers(scriptarg::integer(count, 1));
  // Stays undefined until the first audible speaker is found, so a script sees undefined, not an
  // empty map, when there is none.
  value out;
  size_t position = 0;
  for (tvrq::types::SessionId id : ids) {
    AttendeePtr a = f->getAttendee(id);
    // For ids 11, 12 and 13 with 12 muted, the result is speaker_0 = 11 and speaker_2 = 13, with
    // no speaker_1.
    if (a && a->hasAudio() && !a->isMuted()) {
      if (out.is_undefined()) out = value::make_map();
      out.set_item(("speaker_" + std::to_string(position)).c_str(), value(static_cast<int>(id)));
    }
    ++position; // skipped entries leave their position empty
  }
  return out;
}

value CVoIPUI::UIStartSpcRecording(const value& callId, const value& number, const value& name) {
  if (SessionPtr s = SdkAPI::activeSession())
    if (tvrq::meeting::SoftphoneRecordingFeature* r = s->recording())
      r->startRecording(json::to_string(callId), json::to_string(number), json::to_string(name));
  return value();
}

value CVoIPUI::UIStopSpcRecording() {
  if (SessionPtr s = SdkAPI::activeSession())
    if (tvrq::meeting::SoftphoneRecordingFeature* r = s->recording()) r->stopRecording();
  return value();
}

void CVoIPUI::ensureUnmuted() {
  tvrq::meeting::MeetingVoIPFeature* v = voipOf(SdkAPI::activeSession());
  // The SDK call used here is a toggle, so the muted test is essential: without it an open
  // microphone would be muted.
  if (v && v->isVoIPCallMuted()) v->toggleClientMute();
}

// ---- notifications ----

void CVoIPUI::OnvoipStarted() {
  // The order is recording, playback, minimum recording, minimum playback, and has to match the
  // keys set below.
  int volumes[4] = {0, 0, 0, 0};
  // Without an application UI there is no audio session: zeros, nothing
  // dereferenced.
  if (boost::shared_ptr<AudioSession> audio = audioSession()) {
    volumes[0] = audio->GetRecordingVolume();
    volumes[1] = audio->GetPlaybackVolume();
    volumes[2] = audio->GetMinRecordingVolume();
    volumes[3] = audio->GetMinPlaybackVolume();
  }
  value data = value::make_map(4);
  data.set_item("recording_volume", value(volumes[0]));
  data.set_item("playback_volume", value(volumes[1]));
  data.set_item("min_recording_volume", value(volumes[2]));
  data.set_item("min_playback_volume", value(volumes[3]));
  raise(u"call.started", data);
  ensureUnmuted();
  VideoLib::HIDController* h = headset();
  // Either kind of headset device takes the in-call state, but only a recording device is given
  // the mute state.
  if (h->isPlayoutDevice() || h->isRecordingDevice()) h->setInCall(true);
  // isMuted() is read after ensureUnmuted() has run; moving this ahead of it would pass on the
  // state from before the toggle.
  if (h->isRecordingDevice())
    if (AttendeePtr me = attendeeOf(SdkAPI::session(), 0)) h->setMute(me->isMuted());
}

void CVoIPUI::OnvoipStartFailed() {
  raise(u"call.start_failed", value::make_map());
  ensureUnmuted();
}

void CVoIPUI::OnvoipStopped() {
  raise(u"call.stopped", value::make_map());
  ensureUnmuted();
  VideoLib::HIDController* h = headset();
  if (h->isPlayoutDevice() || h->isRecordingDevice()) h->setInCall(false);
}

void CVoIPUI::OnvoipStopFailed() {
  raise(u"call.stop_failed", value::make_map());
}

void CVoIPUI::OnvoipMuted() {
  raise(u"call.muted", value::make_map());
}

void CVoIPUI::OnvoipUnmuted() {
  raise(u"call.unmuted", value::make_map());
}

void CVoIPUI::OnvoipMuteChangeFailed(int) {
  raise(u"call.mute_failed", value::make_map());
}

void CVoIPUI::OnvoipSpeechLevelsUpdated(unsigned input, unsigned output) {
  // Leaves before the map is built, so updates cost almost nothing while no script wants them.
  if (!m_sendVolume) return;
  value data = value::make_map();
  data.set_item("input", value(static_cast<int>(input)));
  data.set_item("output", value(static_cast<int>(output)));
  raise(u"call.speech_levels", data);
}

void CVoIPUI::OnvoipMediaOnHold(bool onHold, tvrq::types::MediaHoldType type) {
  VXLOG(Log::INF, "CVoIPUI::OnvoipMediaOnHold onHold = %d type = %d", onHold ? 1 : 0,
        static_cast<int>(type));
  value data = value::make_map();
  data.set_item("onHold", value(onHold));
  data.set_item("holdType", value(static_cast<int>(type)));
  raise(u"call.media_on_hold", data);
}

void CVoIPUI::OnvoipWelcomePlayed() {
  raise(u"call.welcome_played", value::make_map());
}

void CVoIPUI::OnvoipAudioRingingTerminated(bool success) {
  value data = value::make_map();
  data.set_item("success", value(success));
  raise(u"call.audio_ringing.terminated", data);
}

void CVoIPUI::onHIDInCall() {
  SessionPtr s = SdkAPI::session();
  if (!s) return;
  const tvrq::types::SessionId id = s->getClientId();
  const bool active = callActive(s);
  VXLOG(Log::INF, "CVoIPUI::onHIDInCall sessionId = %u isVoIPCallActive = %d", id, active ? 1 : 0);
  // Unlike startAudioCall, this neither resets the devices nor raises a failure when a call is
  // already running; the request is then ignored. A client id of 0 also blocks it.
  if (id != 0 && !active && s->voip()) s->voip()->start();
}

void CVoIPUI::onHIDOffCall() {
  SessionPtr s = SdkAPI::session();
  if (!s) return;
  const tvrq::types::SessionId id = s->getClientId();
  const bool active = callActive(s);
  VXLOG(Log::INF, "CVoIPUI::onHIDOffCall sessionId = %u isVoIPCallActive = %d", id, active ? 1 : 0);
  // An active call implies that voip() is non-null, so no separate test is needed as it is when
  // starting.
  if (id != 0 && active) s->voip()->stop();
}
