/*
 * Carries a meeting window's video: script calls arrive by name, act on the current session's
 * video feature, the shared capture manager and the process-wide video streams, and notifications
 * go back to the scripts as events. Button state, peer-stream flag and the mask of presenting
 * sources are kept here; together with the session's video state they decide which peer streams
 * run. Stream callbacks hop to the main thread before they touch that state or raise an event.
 * Streams report here between attached() and detached(); after detached() no event leaves this
 * handler. The end of a session puts the per-meeting state back to its start values.
 */
#include "UI/handlers/VideoUI.h"

#include "FileStorage/FileStorageClient.h"
#include "Log/Log.h"
#include "Mootline/Posting.h"
#include "QZV4D/StorageClient.h"
#include "SDK/SdkAPI.h"
#include "UI/IAppUI.h"
#include "UI/IUserInterfaceHost.h"
#include "UI/handlers/ScriptMethods.h"
#include "UI/handlers/UIUtil.h"
#include "UIValue/TextConvert.h"
#include "ViE/Types.h"
#include "VideoLib/VideoCaptureManager.h"
#include "proxies/MeetingAttendeePublic.h"
#include "proxies/MeetingAttendeeReadonly.h"
#include "proxies/MeetingClient.h"

#include <algorithm>

using sciter::value;

namespace {

typedef boost::shared_ptr<tvrq::meeting::MeetingSession> SessionPtr;

// The session is handed back through keep so that it can't go away while the caller uses the raw
// feature pointer; keep has to live as long as that pointer is used. Null without a session, so
// callers test the result before each use.
tvrq::meeting::MeetingVideoFeature* getApiVideo(SessionPtr& keep) {
  keep = SdkAPI::session();
  return keep ? keep->video() : nullptr;
}

// Script text becomes UTF-8; a value of another type, such as a number or a missing argument,
// gives an empty string instead of an error.
std::string textOf(const value& v) {
  if (v.is_string()) return aux::w2utf(std::u16string_view(v.get_chars()));
  return std::string();
}

// Peer streams have the ids 0 to kPeers - 1, which double as bit positions in the streams mask.
// The own picture has the id kSelf and is handled apart from the peer loops.
constexpr unsigned kPeers = video::video_stream::kMaxPeerStreams;
constexpr unsigned kSelf = video::video_stream::kSelf;

} // namespace

// One object for the process, built at the first call. It is returned by reference, so a change
// made through it is seen by the next UIUploadZipDump(), which reads the fields anew each time.
VideoDumpStorage& VideoDumpStorage::settings() {
  static VideoDumpStorage s;
  return s;
}

CVideoUI::CVideoUI(IUserInterfaceHost* host) : m_host(host) {
  VXLOG(Log::INF, "CVideoUI constructor");
}

// Detaches again in case the window never did. After an earlier detached() the peer flag is down
// and the camera given up, so that call stops no stream or capture a second time.
CVideoUI::~CVideoUI() {
  VXLOG(Log::INF, "CVideoUI destructor");
  detached();
  m_pendingDumpUploads.clear();
}

// The host is read once into a local, so the test and the call use the same pointer even if
// detached() clears the member in between. Without a host the event is dropped.
void CVideoUI::raise(const char16_t* name, const value& data) {
  if (IUserInterfaceHost* h = m_host.load()) h->SendEvent(name, data);
}

// From here on the peer streams and the own stream report to this handler. detached() undoes all
// these subscriptions with one call.
void CVideoUI::attached() {
  for (unsigned id = 0; id < kPeers; ++id)
    if (video::video_stream* s = video::video_stream::instance(id, true)) s->add(this);
  if (video::video_stream* s = video::video_stream::instance(kSelf, true)) s->add(this);
}

void CVideoUI::detached() {
  // Observers first: the engine threads read the host while raising.
  video::video_stream::unsubscribe_from(this);
  // With the host cleared, raise() and post() drop what they get, so the stops below send the
  // closing window no events.
  m_host.store(nullptr);
  // The peer streams are process-wide, their views this window's: a leave
  // closes the window before the session's end reaches this handler, and a
  // stream left running would keep its first picture announced, so the next
  // meeting's window would never be told to show that peer's tile.
  if (m_peersStreamsEnabled) {
    // The flag is already down if the session's end was handled first: OnSessionStopped() has then
    // stopped the peer streams itself.
    m_peersStreamsEnabled = false;
    // The loop takes the whole range and not just the mask's bits, since
    // UIEnableVideoPeersStreams() starts streams without looking at the mask.
    for (unsigned id = 0; id < kPeers; ++id)
      if (video::video_stream* st = video::video_stream::instance(id, false)) st->stop();
  }
  // The camera this window switched on goes off with it, as the camera
  // button would do: the capture users are counted process-wide, and a
  // count left behind kept the camera captured after the meeting and made
  // the next meeting's switch-on a second user that started nothing.
  m_isVideoButtonPressed = false;
  // Zero means the last capture user is gone, so the own stream stops too. A positive count means
  // another user, such as a preview, still captures; -1 means this handler held nothing. In both
  // cases the own stream is left as it is.
  if (releaseCamera(true) == 0)
    if (video::video_stream* self = video::video_stream::instance(kSelf, false)) self->stop();
}

// Gives back the one capture user this handler may hold. The answer is -1 if it held none,
// otherwise what the capture manager reports, which callers read as the number of users left.
// Clearing the flag makes a repeated call harmless to the shared count.
int CVideoUI::releaseCamera(bool update) {
  if (!m_holdsCamera) return -1;
  m_holdsCamera = false;
  return VideoLib::VideoCaptureManager::instance()->StopCapturing(update);
}

// ---- script calls ----

bool CVideoUI::on_script_call(HELEMENT, const char* name, unsigned argc, const value* argv,
                              value& result) {
  typedef CVideoUI V;
  // Built at the first call and shared by the handlers of this class: the entries name member
  // functions, and the object comes in with each call. The strings are what scripts call, so
  // changing one breaks the scripts that use it.
  static const ScriptMethods<V> methods{
      method<&V::UIStartVideo>("startVideo"),
      method<&V::UIStopVideo>("stopVideo"),
      method<&V::UIEnableVideo>("enableVideo"),
      method<&V::UIDisableVideo>("disableVideo"),
      method<&V::UIRejectVideo>("rejectVideo"),
      method<&V::UIEnableLocalStream>("enableLocalStream"),
      method<&V::UIStartPeerPrimaryStream>("startPeerPrimaryStream"),
      method<&V::UIStartVideoStreams>("startVideoStreams"),
      method<&V::UIStopVideoStreams>("stopVideoStreams"),
      method<&V::UIEnableVideoPeersStreams>("enableVideoPeersStreams"),
      method<&V::UIDisableVideoPeersStreams>("disableVideoPeersStreams"),
      method<&V::UIVideoPeersStreamsEnabled>("videoPeersStreamsEnabled"),
      method<&V::UIEnableBlackVideoFrames>("enableBlackVideoFrames"),
      method<&V::UIBlackVideoFramesEnabled>("blackVideoFramesEnabled"),
      method<&V::UISelectPresenter>("selectPresenter"),
      method<&V::UILockVideoPresenter>("lockVideoPresenter"),
      method<&V::UIVideoPresenter>("videoPresenter"),
      method<&V::UIIsVideoPresenter>("isVideoPresenter"),
      method<&V::UISetVideoDumpPath>("setVideoDumpPath"),
      method<&V::UISetVideoDumpMetadata>("setVideoDumpMetadata"),
      method<&V::UIStartVideoDump>("startVideoDump"),
      method<&V::UIStopVideoDump>("stopVideoDump"),
      method<&V::UIUploadZipDump>("uploadZipDump"),
  };
  return methods.call(*this, name, argc, argv, result);
}

// The script gets no result here, not even when there is no session; how the start went is told by
// events such as "video.started" or "video.start_failed".
value CVideoUI::UIStartVideo() {
  SwitchVideo(true);
  return value();
}

value CVideoUI::UIStopVideo() {
  SwitchVideo(false);
  return value();
}

// Follows the remembered camera button: pressed means present and watch, otherwise watch only.
// Neither the button state nor the capture count changes, unlike in UIStartVideo().
value CVideoUI::UIEnableVideo() {
  SessionPtr s;
  if (tvrq::meeting::MeetingVideoFeature* v = getApiVideo(s)) {
    if (m_isVideoButtonPressed)
      v->startPresentingAndWatching(false);
    else
      v->startWatching(false);
  }
  return value();
}

// Stops the session's video but leaves the button state and the camera hold alone, so a later
// UIEnableVideo() presents again if the button was down.
value CVideoUI::UIDisableVideo() {
  SessionPtr s;
  if (tvrq::meeting::MeetingVideoFeature* v = getApiVideo(s)) v->stop();
  return value();
}

value CVideoUI::UIRejectVideo() {
  SessionPtr s;
  if (tvrq::meeting::MeetingVideoFeature* v = getApiVideo(s)) v->rejectVideo();
  return value();
}

value CVideoUI::UIEnableLocalStream(const value&) {
  return value();
}

value CVideoUI::UIStartPeerPrimaryStream() {
  return value();
}

value CVideoUI::UIStartVideoStreams(const value& startSelfVideo) {
  SessionPtr s;
  tvrq::meeting::MeetingVideoFeature* v = getApiVideo(s);
  if (!v) return value();
  if (scriptarg::flag(startSelfVideo)) {
    // Switching off first gives back this handler's capture user, so the switch-on after
    // enableVideo() takes a new one, restarts the own stream and asks to present once video is
    // enabled.
    SwitchVideo(false);
    v->enableVideo();
    SwitchVideo(true);
  } else {
    v->enableVideo();
  }
  // Has an effect only if the peer flag is up. SwitchVideo(true) has raised it on the self-video
  // path; on the other path it must have been raised before, for instance by
  // UIEnableVideoPeersStreams().
  startStreams();
  return value();
}

value CVideoUI::UIStopVideoStreams(const value& forAll, const value& stopSelfVideo) {
  // The own camera goes off before the session's video is disabled, so SwitchVideo() can still ask
  // the session to go on watching.
  if (scriptarg::flag(stopSelfVideo)) SwitchVideo(false);
  SessionPtr s;
  if (tvrq::meeting::MeetingVideoFeature* v = getApiVideo(s))
    v->disableVideo(scriptarg::flag(forAll));
  return value();
}

// Starts the peer streams at once, whatever the mask or the session says. The next
// handlePeerVideoStreams() corrects this: with mask 1, peer 0 goes on and the others stop. The
// result is the new state of the flag.
value CVideoUI::UIEnableVideoPeersStreams() {
  m_peersStreamsEnabled = true;
  for (unsigned id = 0; id < kPeers; ++id)
    if (video::video_stream* st = video::video_stream::instance(id, false)) st->start();
  return value(true);
}

// Lowering the flag also keeps later mask changes from starting the streams again. The false
// returned is the new state, not a sign of failure.
value CVideoUI::UIDisableVideoPeersStreams() {
  m_peersStreamsEnabled = false;
  for (unsigned id = 0; id < kPeers; ++id)
    if (video::video_stream* st = video::video_stream::instance(id, false)) st->stop();
  return value(false);
}

value CVideoUI::UIVideoPeersStreamsEnabled() {
  return value(m_peersStreamsEnabled);
}

// The conditional binds more loosely than ||, so integers and booleans both go through
// scriptarg::flag(), while text, even "0", switches black frames on. The result is true even when
// no session took the setting.
value CVideoUI::UIEnableBlackVideoFrames(const value& enable) {
  // An argument that is no integer counts as true.
  const bool on = enable.is_int() || enable.is_bool() ? scriptarg::flag(enable) : true;
  SessionPtr s;
  if (tvrq::meeting::MeetingVideoFeature* v = getApiVideo(s)) v->enableBlackFrames(on);
  return value(true);
}

value CVideoUI::UIBlackVideoFramesEnabled() {
  SessionPtr s;
  tvrq::meeting::MeetingVideoFeature* v = getApiVideo(s);
  return value(v ? v->blackFramesEnabled() : false);
}

value CVideoUI::UISelectPresenter(const value& source, const value& sessionId) {
  SessionPtr s;
  tvrq::meeting::MeetingVideoFeature* v = getApiVideo(s);
  if (!v) return value();
  const int src = scriptarg::integer(source);
  // Ids travel to scripts as signed ints, and this cast undoes it: 4294967295 goes out as -1 and
  // becomes 4294967295 again here.
  const unsigned sid = static_cast<unsigned>(scriptarg::integer(sessionId));
  VXLOG(Log::INF, "CVideoUI::UISelectPresenter sid = %u source = %d", sid, src);
  v->selectVideoPresenter(static_cast<unsigned>(src), sid);
  return value();
}

value CVideoUI::UILockVideoPresenter(const value& source, const value& lock) {
  SessionPtr s;
  tvrq::meeting::MeetingVideoFeature* v = getApiVideo(s);
  if (!v) return value();
  const bool on = scriptarg::flag(lock);
  // Without a source there is nothing to lock: the call does nothing.
  if (!source.is_int()) {
    VXLOG(Log::WRN, "CVideoUI::UILockVideoPresenter without a source: nothing locked");
    return value();
  }
  // The value is known to be an integer here, so the fallback 0 isn't used. It would matter if it
  // were, because 0 is a real source, the first peer stream.
  const int src = source.get(0);
  VXLOG(Log::INF, "CVideoUI::UILockVideoPresenter source = %d lock = %d", src, on ? 1 : 0);
  if (on)
    v->lockVideoPresenter(static_cast<unsigned>(src));
  else
    v->unlockVideoPresenter(static_cast<unsigned>(src));
  return value();
}

// Without a session's video the result is the boolean false, otherwise an integer, so the type
// tells "no video" apart from an id of 0.
value CVideoUI::UIVideoPresenter(const value& source) {
  SessionPtr s;
  tvrq::meeting::MeetingVideoFeature* v = getApiVideo(s);
  if (!v) return value(false);
  return value(
      static_cast<int>(v->getVideoPresenter(static_cast<unsigned>(scriptarg::integer(source)))));
}

value CVideoUI::UIIsVideoPresenter(const value&) {
  SessionPtr s;
  tvrq::meeting::MeetingVideoFeature* v = getApiVideo(s);
  tvrq::meeting::MeetingSession* session = v ? v->session() : nullptr;
  tvrq::meeting::MeetingAttendeeFeature* a = session ? session->attendees() : nullptr;
  // Id 0 asks for the own attendee, as in getAttendeesCount(). Session, attendee feature and
  // attendee may each be absent, and any gap makes the answer false.
  boost::shared_ptr<tvrq::MeetingAttendeePublic> self = a ? a->getAttendee(0) : nullptr;
  return value(self ? self->isVideoPresenter() : false);
}

value CVideoUI::UISetVideoDumpPath(const value& path) {
  SessionPtr s;
  if (tvrq::meeting::MeetingVideoFeature* v = getApiVideo(s)) {
    // Only the path is filled in; the other parameters keep the values a new Parameters object
    // has. A path that is no string arrives as empty text.
    DumpWriter::Parameters p;
    p.path = textOf(path);
    v->configureVideoDump(p);
  }
  return value();
}

value CVideoUI::UISetVideoDumpMetadata(const value& text) {
  SessionPtr s;
  if (tvrq::meeting::MeetingVideoFeature* v = getApiVideo(s)) v->setVideoDumpMetadata(textOf(text));
  return value();
}

value CVideoUI::UIStartVideoDump() {
  SessionPtr s;
  if (tvrq::meeting::MeetingVideoFeature* v = getApiVideo(s)) v->startVideoDump();
  return value();
}

value CVideoUI::UIStopVideoDump() {
  SessionPtr s;
  if (tvrq::meeting::MeetingVideoFeature* v = getApiVideo(s)) v->stopVideoDump();
  return value();
}

// Returns the id under which the upload's events will come, or empty text if the upload was
// refused. The storage settings must be filled in beforehand: url, token and container are all
// needed.
value CVideoUI::UIUploadZipDump(const value& path) {
  const VideoDumpStorage& st = VideoDumpStorage::settings();
  std::string id;
  if (st.url.empty() || st.token.empty() || st.container.empty()) {
    VXLOG(Log::WRN, "CVideoUI::UIUploadZipDump: no dump storage configured: upload refused");
  } else {
    // The dump's own storage travels with the upload: the shared client's
    // settings (team-chat files) stay as they are.
    QZV4D::StorageInfo info;
    info.url = st.url;
    info.containerSid = st.container;
    info.authType = 2;
    info.authString = st.token;
    id = FileStorage::FileStorageClient::instance()->uploadFile(textOf(path), std::string(), info);
  }
  // The upload callbacks look ids up in this list, so uploads made by other users of the shared
  // client raise no dump events.
  m_pendingDumpUploads.push_back(id);
  return json::to_val(id);
}

// ---- camera switch and the peer-stream rule ----

void CVideoUI::SwitchVideo(bool pressed) {
  // Remembered even when there is no session, since UIEnableVideo(), the role change and the HID
  // handler go by this state later.
  m_isVideoButtonPressed = pressed;
  SessionPtr s;
  tvrq::meeting::MeetingVideoFeature* v = getApiVideo(s);
  if (!v) {
    // The session went: what this handler held of the camera is let go all the same.
    if (!pressed) releaseCamera(false);
    return;
  }
  // The session is moved to watching only before the camera is released, so it stops presenting
  // while the capture still runs.
  if (!pressed && v->isVideoAllowed()) v->startWatching(true);
  VXLOG(Log::INF, "CVideoUI::SwitchVideo isVideoButtonPressed = %d", pressed ? 1 : 0);
  VideoLib::VideoCaptureManager* capture = VideoLib::VideoCaptureManager::instance();
  if (pressed) {
    video::video_stream* self = video::video_stream::instance(kSelf, true);
    // A running stream keeps its first picture announced. Stopping it before the start makes the
    // own picture be announced anew, so scripts hear of it after each switch-on.
    self->stop();
    self->start();
    // Switching the camera on also allows the peer streams. Switching it off doesn't take this
    // back, so the others stay visible.
    m_peersStreamsEnabled = true;
    // One capture user per handler, however often the camera is switched
    // on: one switch-off must end it.
    if (!m_holdsCamera) {
      // The hold is taken only if the count really grew. With a preview running, 1 before and 2
      // after means held; an answer of 1 means the start added no user, and a later switch-off
      // must not end the preview.
      const int before = capture->capturingCount();
      m_holdsCamera = capture->StartCapturing(true) > before;
    }
    v->startPresentingAndWatching(true);
  } else {
    // Another user's capture (a preview) is not this handler's to end;
    // with none left the session is told to stop capturing all the same.
    int left = releaseCamera(true);
    // Reached with -1 when this handler held nothing. If nobody captures, the stop is still passed
    // on; if somebody does, the 1 stands for "in use" and keeps the own stream running on the next
    // line.
    if (left < 0) left = capture->capturingCount() == 0 ? capture->StopCapturing(true) : 1;
    if (left == 0) video::video_stream::instance(kSelf, true)->stop();
  }
  // The mask is the same as before, but the peer flag or the session's video state may have
  // changed above, so the rule is applied again.
  handlePeerVideoStreams(m_streamsMask, false);
}

void CVideoUI::handlePeerVideoStreams(uint32_t mask, bool forceStop) {
  // The one place that matches peer streams to the state: a stream runs if its mask bit is set,
  // the session's video is enabled, the peer flag is up and no stop is forced. The others are
  // stopped, so the call can be repeated at any time.
  SessionPtr s;
  tvrq::meeting::MeetingVideoFeature* v = getApiVideo(s);
  const bool active = v && v->isVideoEnabled() && !forceStop;
  for (unsigned n = 0; n < kPeers; ++n) {
    // The shift binds tighter than &, so this tests bit n: mask 5 lets peers 0 and 2 run and stops
    // peer 1. The mask has 32 bits, so kPeers must not exceed 32; a longer shift is undefined.
    const bool shouldBeActive = (mask >> n & 1u) && active && m_peersStreamsEnabled;
    VXLOG(Log::DBG,
          "CVideoUI::handlePeerVideoStreams source = %u streams_mask = %u forceStop = %d "
          "shouldBeActive = %d",
          n, mask, forceStop ? 1 : 0, shouldBeActive ? 1 : 0);
    if (shouldBeActive)
      video::video_stream::instance(n, true)->start();
    else if (video::video_stream* st = video::video_stream::instance(n, false))
      st->stop();
  }
}

void CVideoUI::startStreams() {
  SessionPtr s;
  tvrq::meeting::MeetingVideoFeature* v = getApiVideo(s);
  // With video or the peer flag off, this leaves the streams as they are, whereas a direct
  // handlePeerVideoStreams() would stop them.
  if (v && v->isVideoEnabled() && m_peersStreamsEnabled)
    handlePeerVideoStreams(m_streamsMask, false);
}

// ---- video notifications ----

void CVideoUI::OnvideoStarted() {
  VXLOG(Log::INF, "CVideoUI::OnvideoStarted isVideoCallStarted = %d", m_isVideoCallStarted ? 1 : 0);
  // A repeated start notification doesn't touch the streams again, but the event still goes out
  // each time. The flag also opens onAttendeeJoined(), which ignores joins before the video call
  // runs.
  if (!m_isVideoCallStarted) {
    m_isVideoCallStarted = true;
    startStreams();
  }
  raise(u"video.started", value::make_map());
}

void CVideoUI::OnvideoStartFailed() {
  VXLOG(Log::WRN, "CVideoUI::OnvideoStartFailed");
  raise(u"video.start_failed", value::make_map());
}

void CVideoUI::OnvideoStopped() {
  VXLOG(Log::INF, "CVideoUI::OnvideoStopped isVideoCallStarted = %d", m_isVideoCallStarted ? 1 : 0);
  if (m_isVideoCallStarted) {
    // The stop is forced, but m_streamsMask stays, so the next OnvideoStarted() can bring the same
    // streams back without a new mask notification.
    handlePeerVideoStreams(m_streamsMask, true);
    m_isVideoCallStarted = false;
  }
  raise(u"video.stopped", value::make_map());
}

void CVideoUI::OnvideoRejected() {
  raise(u"video.rejected", value::make_map());
}

void CVideoUI::OnvideoStopFailed() {
  VXLOG(Log::WRN, "CVideoUI::OnvideoStopFailed");
  raise(u"video.stop_failed", value::make_map());
}

void CVideoUI::OnvideoPresenterStarted(SessionId id) {
  VXLOG(Log::INF, "CVideoUI::OnvideoPresenterStarted sessionId = %u", id);
  value d = value::make_map();
  d.set_item("sessionId", value(static_cast<int>(id)));
  raise(u"video.presenter.started", d);
}

void CVideoUI::OnvideoPresenterStopped(SessionId id) {
  VXLOG(Log::INF, "CVideoUI::OnvideoPresenterStopped sessionId = %u", id);
  value d = value::make_map();
  d.set_item("sessionId", value(static_cast<int>(id)));
  raise(u"video.presenter.stopped", d);
}

void CVideoUI::OnvideoStartCaptureDeviceFailure(bool noPicture) {
  VXLOG(Log::WRN, "CVideoUI::OnvideoStartCaptureDeviceFailure bNoPictureAlarm = %d",
        noPicture ? 1 : 0);
  value d = value::make_map();
  d.set_item("no_picture", value(noPicture));
  raise(u"video.device_start_failed", d);
}

void CVideoUI::OnvideoPresentersStackUpdated(unsigned count) {
  VXLOG(Log::INF, "CVideoUI::OnvideoPresentersStackUpdated count = %u", count);
  value d = value::make_map();
  d.set_item("count", value(static_cast<int>(count)));
  raise(u"video.presenters.count.updated", d);
}

void CVideoUI::OnvideoPresentersChainUpdated(std::vector<uint32_t> chain, unsigned long) {
  VXLOG(Log::INF, "CVideoUI::OnvideoPresentersChainUpdated");
  // Keeps the order of the chain; an empty chain is sent as an empty array, not left out.
  value list = value::make_array();
  for (uint32_t id : chain)
    list.append(value(static_cast<int>(id)));
  value d = value::make_map();
  d.set_item("presenters", list);
  raise(u"video.presenters.chain.updated", d);
}

void CVideoUI::OnvideoPresenterChanged(unsigned source, SessionId id, bool blackScreen) {
  VXLOG(Log::INF, "CVideoUI::OnvideoPresenterChanged sessionId = %u", id);
  value d = value::make_map();
  d.set_item("source", value(static_cast<int>(source)));
  d.set_item("sessionId", value(static_cast<int>(id)));
  d.set_item("blackScreen", value(blackScreen));
  raise(u"video.presenter.changed", d);
}

void CVideoUI::OnvideoPresenterChanging(unsigned source, SessionId id) {
  VXLOG(Log::INF, "CVideoUI::OnvideoPresenterChangin sessionId = %u", id);
  value d = value::make_map();
  d.set_item("source", value(static_cast<int>(source)));
  d.set_item("sessionId", value(static_cast<int>(id)));
  raise(u"video.presenter.changing", d);
}

void CVideoUI::OnvideoPresentingChanged(unsigned mask) {
  VXLOG(Log::INF, "[3222] CVideoUI::OnvideoPresentingChanged streamsMask=%u", mask);
  // A repeated mask changes nothing and raises no event. Since a session's end sets the stored
  // mask to 0, a first mask of 0 in the next meeting is silent too.
  if (mask == m_streamsMask) return;
  // The new mask is passed as an argument because the member still holds the old one. Streams are
  // switched before the event, so scripts hear of the mask once the rule has been applied.
  handlePeerVideoStreams(mask, false);
  m_streamsMask = mask;
  value d = value::make_map();
  d.set_item("streams_mask", value(static_cast<int>(mask)));
  d.set_item("streams_mask_orig", value(static_cast<int>(mask)));
  raise(u"video.presenting.changed", d);
}

void CVideoUI::OnvideoStreamingStatusChanged(bool enabled) {
  VXLOG(Log::INF, "CVideoUI::OnvideoStreamingStatusChanged bEnabled = %d", enabled ? 1 : 0);
  value d = value::make_map();
  d.set_item("enabled", value(enabled));
  raise(u"video.streaming_status", d);
}

void CVideoUI::OnvideoProposal(SessionId id, bool v) {
  VXLOG(Log::INF, "CVideoUI::OnvideoProposal sessionId = %u bValue = %d", id, v ? 1 : 0);
  SessionPtr session = SdkAPI::session();
  // Proposals about other attendees are ignored; only the one for this client may move its camera.
  if (!session || !session->isActive() || id != session->getClientId()) return;
  tvrq::meeting::MeetingVideoFeature* video = session->video();
  // Switches the camera off when a proposal is withdrawn, or when false arrives with no video call
  // active. During an active call, true followed by false switches it off, while a false with no
  // true before it leaves it on.
  if (m_isVideoButtonPressed && video && !v && (!video->isVideoCallActive() || m_proposal))
    SwitchVideo(false);
  // Stored after the test above, which needs the previous value to recognise a withdrawal.
  m_proposal = v;
  value d = value::make_map();
  d.set_item("proposal", value(v));
  raise(u"video.proposal", d);
}

void CVideoUI::OnvideoSelectPresenterModeChanged(int source, SessionId id, bool enabled) {
  VXLOG(Log::INF, "CVideoUI::OnvideoSelectPresenterModeChanged sessionId = %u bEnabled = %d", id,
        enabled ? 1 : 0);
  value d = value::make_map();
  d.set_item("source", value(source));
  d.set_item("sessionId", value(static_cast<int>(id)));
  d.set_item("enabled", value(enabled));
  raise(u"video.lock_to_source_changed", d);
}

void CVideoUI::OnvideoMediaOnHold(bool onHold, tvrq::types::MediaHoldType type) {
  VXLOG(Log::INF, "CVideoUI::OnvideoMediaOnHold onHold = %d type = %d", onHold ? 1 : 0,
        static_cast<int>(type));
  value d = value::make_map();
  d.set_item("onHold", value(onHold));
  d.set_item("holdType", value(static_cast<int>(type)));
  raise(u"video.media_on_hold", d);
}

void CVideoUI::OnvideoOveruseDetected(int sources) {
  VXLOG(Log::INF, "CVideoUI::OnvideoOveruseDetected overuseSources = %d", sources);
  value d = value::make_map();
  d.set_item("overuseSources", value(sources));
  raise(u"video.overuse_detected", d);
}

void CVideoUI::OnvideoRewindingEnded() {
  VXLOG(Log::INF, "CVideoUI::OnvideoRewindingEnded");
  raise(u"video.rewind_ended", value::make_map());
}

void CVideoUI::OnvideoEffectsStarted() {
  VXLOG(Log::INF, "CVideoUI::OnvideoEffectsStarted");
  raise(u"addons.video_effects.started", value::make_map());
}

void CVideoUI::OnvideoEffectsStopped() {
  VXLOG(Log::INF, "CVideoUI::OnvideoEffectsStopped");
  raise(u"addons.video_effects.stopped", value::make_map());
}

void CVideoUI::OnvideoEffectsStartFailed(int error) {
  VXLOG(Log::INF, "CVideoUI::OnvideoEffectsStartFailed error=%d", error);
  value d = value::make_map();
  d.set_item("code", value(error));
  raise(u"addons.video_effects.start_failed", d);
}

void CVideoUI::OnvideoDumpStarted() {
  VXLOG(Log::INF, "CVideoUI::OnvideoDumpStarted");
  raise(u"video.dump.started", value::make_map());
}

void CVideoUI::OnvideoDumpStopped() {
  VXLOG(Log::INF, "CVideoUI::OnvideoDumpStopped");
  raise(u"video.dump.stopped", value::make_map());
}

// ---- session ----

void CVideoUI::OnSessionStarted() {
  VXLOG(Log::INF, "CVideoUI::OnSessionStarted");
  const kvx::ViE::Device device = VideoLib::VideoCaptureManager::instance()->GetCaptureDevice();
  IAppUI* ui = IAppUI::instance();
  boost::shared_ptr<AudioSession> audio = ui ? ui->getAudioSession() : nullptr;
  if (!audio) {
    VXLOG(Log::WRN, "CVideoUI::OnSessionStarted: no audio session: camera settings not applied");
    return;
  }
  // The settings are loaded for the same device they are applied to, so those saved for another
  // camera aren't used. Both steps go through the audio session, hence the early return without
  // one.
  audio->ApplyVideoCaptureSettings(device, audio->LoadVideoCaptureSettings(device));
}

void CVideoUI::OnSessionStopped() {
  // Once: after the window went (or a first end) nothing is held.
  releaseCamera(false);
  // Forced, so the peer streams stop whatever the mask says, and before the state they were
  // started under is reset.
  handlePeerVideoStreams(m_streamsMask, true);
  m_isVideoCallStarted = false;
  m_isVideoButtonPressed = false;
  m_proposal = false;
  // Back to 0, so that the next meeting's change from alone to accompanied is noticed by
  // onAttendeeJoined().
  m_attendeesCount = 0;
  m_streamsMask = 0;
  // A size of zero keeps replayPeerView() silent until the next meeting has delivered a first
  // picture, because onStreamRestarted() drops empty sizes.
  m_firstPeerWidth = m_firstPeerHeight = 0;
  m_peersStreamsEnabled = false;
}

// Each way a session can end does the same full reset. If two of them arrive for one session, the
// second finds no camera held and the state already cleared.
void CVideoUI::OnSessionEnded() {
  OnSessionStopped();
}
void CVideoUI::OnSessionTerminated() {
  OnSessionStopped();
}
void CVideoUI::OnSessionTerminateNotificationReceived(const std::string&) {
  OnSessionStopped();
}
void CVideoUI::OnSessionDropped() {
  OnSessionStopped();
}

// ---- attendees and roles ----

int CVideoUI::getAttendeesCount(unsigned* videoPresenters) {
  // Counts the attendees in the own attendee's conference room, without moderator consoles and
  // broadcasters. The result is 0 without an active session or a living own attendee; callers read
  // more than 1 as company in the room.
  SessionPtr s = SdkAPI::session();
  if (!s || !s->isActive()) return 0;
  tvrq::meeting::MeetingAttendeeFeature* a = s->attendees();
  if (!a) return 0;
  boost::shared_ptr<tvrq::MeetingAttendeePublic> self = a->getAttendee(0);
  if (!self || !self->isAlive()) return 0;
  tvrq::types::AttendeeQueryParams params;
  params.reserved = 0;
  params.room = self->conferenceRoom();
  params.includeModeratorConsoles = false;
  params.includeBroadcasters = false;
  int count = 0;
  a->queryAttendees(params, [&count, videoPresenters](tvrq::MeetingAttendeeReadonly* r) {
    ++count;
    // The presenter count is added to, not set, and the early returns above leave it untouched, so
    // the caller must start it at 0. A null pointer means it isn't wanted.
    if (videoPresenters && r->isVideoPresenter()) ++*videoPresenters;
    return true;
  });
  return count;
}

void CVideoUI::onAttendeeJoined(tvrq::types::SessionId id) {
  if (!m_isVideoCallStarted) return;
  const int count = getAttendeesCount();
  VXLOG(Log::INF, "CVideoUI::onAttendeeJoined sessionId = %u attendeesCount = %d", id, count);
  // Replays only on the step from alone to accompanied: from 1 to 2 the peer picture is announced
  // again, from 2 to 3 it is not.
  if (count > 1 && m_attendeesCount <= 1) replayPeerView();
  m_attendeesCount = count;
}

void CVideoUI::onAttendeeLeft(tvrq::types::SessionId id) {
  const int count = getAttendeesCount();
  VXLOG(Log::INF, "CVideoUI::onAttendeeLeft sessionId = %u attendeesCount = %d", id, count);
  // Updated even when no video call runs. A fall to 1 makes the next join count as the step that
  // replays the peer picture.
  m_attendeesCount = count;
}

void CVideoUI::onAttendeeRoleChanged(tvrq::types::SessionId id, tvrq::types::CallRole role) {
  SessionPtr s = SdkAPI::session();
  // Only the own attendee's change to role value 1 matters; other roles and other attendees'
  // changes end here.
  if (!s || !s->isActive() || static_cast<int>(role) != 1 || id != s->getClientId()) return;
  if (!m_isVideoButtonPressed || !m_peersStreamsEnabled) return;
  tvrq::meeting::MeetingVideoFeature* v = s->video();
  // Asks to present again after the role change, but only while the camera button is down, peer
  // streams are allowed and a video call is active.
  if (v && v->isVideoCallActive()) v->startPresentingAndWatching(false);
}

void CVideoUI::onAttendeeSubConferenceEnter(tvrq::types::SessionId id, int room) {
  // Starts at 0 because getAttendeesCount() only adds to it, and adds nothing if it returns early.
  unsigned presenters = 0;
  const int count = getAttendeesCount(&presenters);
  VXLOG(Log::INF,
        "CVideoUI::onAttendeeSubConferenceEnter sessionId = %u room = %d videoPresenters = %u "
        "attendeesCount = %d",
        id, room, presenters, count);
  // Unlike a join, a room change doesn't compare with the earlier count: each one replays the peer
  // picture if there is company and somebody presents.
  if (count > 1 && presenters > 0) replayPeerView();
}

void CVideoUI::onAttendeeSubConferenceLeave(tvrq::types::SessionId id, int room) {
  unsigned presenters = 0;
  const int count = getAttendeesCount(&presenters);
  VXLOG(Log::INF,
        "CVideoUI::onAttendeeSubConferenceLeave sessionId = %u room = %d videoPresenters = %u "
        "attendeesCount = %d",
        id, room, presenters, count);
  if (count > 1 && presenters > 0) replayPeerView();
}

void CVideoUI::onHIDInCall() {
  VXLOG(Log::INF, "CVideoUI::onHIDInCall isVideoButtonPressed = %d",
        m_isVideoButtonPressed ? 1 : 0);
  // The device can only switch the camera on here. With the button already down nothing happens,
  // so a running own stream isn't restarted.
  if (!m_isVideoButtonPressed && VideoLib::HIDController::instance()->isVideoDevice())
    SwitchVideo(true);
}

// ---- dump uploads ----

void CVideoUI::onUploadError(const std::string& id, uint32_t, int32_t, const std::string& message) {
  if (std::find(m_pendingDumpUploads.begin(), m_pendingDumpUploads.end(), id) ==
      m_pendingDumpUploads.end())
    return;
  value d = value::make_map();
  d.set_item("id", json::to_val(id));
  d.set_item("message", json::to_val(message));
  raise(u"video.dump.upload.error", d);
}

// Ids missing from the pending list belong to other uploads and are skipped. The percentage
// divides before it multiplies, so large byte counts can't overflow, and the cast cuts off the
// fraction: 512 of 2048 gives 25, 1 of 3 gives 33.
void CVideoUI::onUploadProgress(const std::string& id, uint64_t sent, uint64_t total) {
  if (std::find(m_pendingDumpUploads.begin(), m_pendingDumpUploads.end(), id) ==
      m_pendingDumpUploads.end())
    return;
  // 0 of 0 bytes is 0 percent (no division by zero).
  const int percents =
      total ? static_cast<int>(static_cast<float>(sent) / static_cast<float>(total) * 100.0f) : 0;
  value d = value::make_map();
  d.set_item("id", json::to_val(id));
  d.set_item("percents", value(percents));
  raise(u"video.dump.upload.progress", d);
}

void CVideoUI::onUploadFinished(const std::string& id, const std::string&, const std::string& name,
                                const std::string& uri, uint64_t) {
  auto it = std::find(m_pendingDumpUploads.begin(), m_pendingDumpUploads.end(), id);
  if (it == m_pendingDumpUploads.end()) return;
  // Taken out before the event is raised, so a late progress or error call for this upload finds
  // no entry and stays silent.
  m_pendingDumpUploads.erase(it);
  VXLOG(Log::INF, "CVideoUI::onUploadFinished: Dump Id: %s Dump name: %s URI: %s", id.c_str(),
        name.c_str(), uri.c_str());
  value d = value::make_map();
  d.set_item("id", json::to_val(id));
  d.set_item("name", json::to_val(name));
  d.set_item("uri", json::to_val(uri));
  raise(u"video.dump.upload.success", d);
}

// ---- stream views ----

void CVideoUI::post(void (CVideoUI::*fn)(uint32_t, uint32_t, uint32_t), uint32_t source,
                    uint32_t width, uint32_t height) {
  // The pointer is read once, since detached() may clear the member while a stream thread is in
  // here; without a host there is no window to post for.
  IUserInterfaceHost* h = m_host.load();
  if (!h) return;
  // Dropped with the window, and with the handler (both go on the GTK thread,
  // where the posted call runs).
  std::weak_ptr<int> alive = m_alive;
  // The numbers are captured by value, as the stream's call is over by the time this runs. The
  // weak pointer is tested before this is used.
  os::post_to_main_thread(
      [alive, this, fn, source, width, height] {
        if (alive.lock()) (this->*fn)(source, width, height);
      },
      h->GetWindow());
}

// Scripts aren't told yet: the size is unknown until the first frame, which raises
// "video.view_started".
void CVideoUI::streamStarted(uint32_t source) {
  VXLOG(Log::INF, "[3222] CVideoUI::streamStarted source=%u", source);
}

// Does no more than log and post: the peer size and the event belong to the main thread, where
// onStreamFirstFrame() runs.
void CVideoUI::streamFirstFrame(uint32_t source, uint32_t width, uint32_t height) {
  VXLOG(Log::INF, "CVideoUI::streamFirstFrame source=%u going to post_to_main_thread", source);
  post(&CVideoUI::onStreamFirstFrame, source, width, height);
}

void CVideoUI::streamRestarted(uint32_t source, uint32_t width, uint32_t height) {
  VXLOG(Log::INF, "CVideoUI::streamRestarted source=%u uWidth = %u uHeight = %u", source, width,
        height);
  post(&CVideoUI::onStreamRestarted, source, width, height);
}

// Posts by the same pattern as post(), written out because that helper takes only methods with
// source, width and height.
void CVideoUI::streamStopped(uint32_t source) {
  IUserInterfaceHost* h = m_host.load();
  if (!h) return;
  std::weak_ptr<int> alive = m_alive;
  os::post_to_main_thread(
      [alive, this, source] {
        if (alive.lock()) onStreamStopped(source);
      },
      h->GetWindow());
}

void CVideoUI::onStreamFirstFrame(uint32_t source, uint32_t width, uint32_t height) {
  VXLOG(Log::INF, "CVideoUI::onStreamFirstFrame source=%u uWidth = %u uHeight = %u", source, width,
        height);
  if (!width || !height) return;
  // The comma makes both assignments depend on the if. Peer 0's size is kept because
  // replayPeerView() has to send it later without a new frame.
  if (source == 0) m_firstPeerWidth = width, m_firstPeerHeight = height;
  value d = value::make_map();
  d.set_item("width", value(static_cast<int>(width)));
  d.set_item("height", value(static_cast<int>(height)));
  d.set_item("source", value(static_cast<int>(source)));
  raise(u"video.view_started", d);
}

void CVideoUI::onStreamRestarted(uint32_t source, uint32_t width, uint32_t height) {
  VXLOG(Log::INF, "CVideoUI::onStreamRestarted source=%u uWidth = %u uHeight = %u", source, width,
        height);
  // Also stops a replay made before peer 0 has delivered a first frame, when the stored size is
  // still 0 by 0.
  if (!width || !height) return;
  SessionPtr s;
  tvrq::meeting::MeetingVideoFeature* v = getApiVideo(s);
  const bool gallery = v && v->getVideoLayout() == 1;
  // A peer picture is announced if there is company in the room or the layout value is 1; the own
  // picture always, unknown sources never. A peer restart held back while alone isn't lost:
  // replayPeerView() announces it when somebody joins.
  bool show = false;
  if (source < kPeers)
    show = getAttendeesCount() > 1 || gallery;
  else if (source == kSelf)
    show = true;
  if (!show) return;
  value d = value::make_map();
  d.set_item("width", value(static_cast<int>(width)));
  d.set_item("height", value(static_cast<int>(height)));
  d.set_item("source", value(static_cast<int>(source)));
  raise(u"video.view_restarted", d);
}

void CVideoUI::onStreamStopped(uint32_t source) {
  VXLOG(Log::INF, "CVideoUI::onStreamStopped sourceName=%u", source);
  // No attendee count is checked here, unlike for a restart, so a view is taken down even when its
  // owner was the last other person in the room.
  if ((source < kPeers || source == kSelf) && m_host.load()) {
    value d = value::make_map();
    d.set_item("source", value(static_cast<int>(source)));
    raise(u"video.view_stopped", d);
  }
}

void CVideoUI::replayPeerView() {
  // Announces peer 0 again without waiting for a frame, using the size of its first picture. Going
  // through onStreamRestarted() applies the same tests as a real restart, and a stream that isn't
  // alive is left out.
  video::video_stream* s = video::video_stream::instance(0, true);
  if (s && s->is_alive()) onStreamRestarted(0, m_firstPeerWidth, m_firstPeerHeight);
}
