#include "UI/handlers/ScreenSharingUI.h"

#include "KVXScreenImage.h"
#include "Log/Log.h"
#include "Mootline/DirectorEventsMapHelper.h"
#include "Mootline/Posting.h"
#include "SDK/SdkAPI.h"
#include "UI/IUserInterfaceHost.h"
#include "UI/handlers/ScriptMethods.h"
#include "UIEngine/Image.h"
#include "UIValue/TextConvert.h"
#include "Utils/ThreadAnnotations.h"
#include "VideoLib/ScreenSharingObserver.h"
#include "WhiteBoard/Painter.h"
#include "proxies/MeetingClient.h"
#include "video/screen_sharing_stream.h"
#include "video/snapshot_stream.h"
#include "video/whiteboard_stream.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

using sciter::value;

namespace {

typedef boost::shared_ptr<tvrq::meeting::MeetingSession> SsSessionPtr;

constexpr const char* kSsSource = "common/UI/handlers/ScreenSharingUI";

// The handler's lines name its source as the system's logs know it.
#define SSLOG(level, ...)                                                                          \
  do {                                                                                             \
    if (::Log::Logger::isEnabled(level))                                                           \
      ::Log::Logger::_sPrintf((level), kSsSource, __LINE__, __VA_ARGS__);                          \
  } while (0)

tvrq::meeting::MeetingScreenSharingFeature* ssScreen(const SsSessionPtr& s) {
  return s ? s->screen() : nullptr;
}

value ssObject() {
  return value::make_map();
}

value ssInt(int64_t v) {
  return value(static_cast<int>(v));
}

} // namespace

// The last fetched frame, shared with the capture thread's copy: a request
// holds it (and the handler) weakly, so a copy that runs after the window
// went touches nothing freed.
struct CScreenSharingUI::Frame {
  Utils::RecursiveMutex lock;
  uint8_t* buffer = nullptr; // C allocator
  uint64_t capacity = 0;
  uint32_t width = 0, height = 0;
  ~Frame() { std::free(buffer); }
};

CScreenSharingUI::CScreenSharingUI(IUserInterfaceHost* host)
    : m_frame(std::make_shared<Frame>()), m_host(host) {
  if (video::screen_sharing_stream* s = video::screen_sharing_stream::instance(300)) s->add(this);
  if (video::snapshot_stream* s = video::snapshot_stream::instance(400)) s->add(this);
  if (video::whiteboard_stream* s = video::whiteboard_stream::instance(500)) s->add(this);
  if (AsyncMouseEvents* m = AsyncMouseEvents::instance()) m->addListener(this);
}

CScreenSharingUI::~CScreenSharingUI() {
  AsyncMouseEvents::release();
  {
    Utils::LockGuard<Utils::RecursiveMutex> lock(m_frame->lock);
    std::free(m_frame->buffer);
    m_frame->buffer = nullptr;
    m_frame->capacity = 0;
    m_frame->width = m_frame->height = 0;
  }
  detached();
  Utils::LockGuard<Utils::Mutex> lock(m_pointerLock);
  m_painter.reset();
}

void CScreenSharingUI::detached() {
  m_host.store(nullptr);
  if (video::screen_sharing_stream* s = video::screen_sharing_stream::instance(300))
    s->remove(this);
  if (video::snapshot_stream* s = video::snapshot_stream::instance(400)) s->remove(this);
  if (video::whiteboard_stream* s = video::whiteboard_stream::instance(500)) s->remove(this);
  // A fetch still pending is this handler's: nobody waits for it any more.
  if (ScreenSharingObserver* o = tvrq::Singleton<ScreenSharingObserver>::existing())
    o->dropFrameRequest(this);
}

void CScreenSharingUI::raise(const char16_t* name, const value& data) {
  if (IUserInterfaceHost* h = m_host.load())
    h->SendEvent(name, data.is_undefined() ? ssObject() : data);
}

// ---- reading of script arguments ----

int CScreenSharingUI::readInt(const value& v) {
  if (v.is_int() || v.is_bool()) return v.get(0);
  return 0;
}

bool CScreenSharingUI::readFlag(const value& v) {
  return (v.is_int() || v.is_bool()) && v.get(0) != 0;
}

double CScreenSharingUI::readNumber(const value& v) {
  if (v.is_int() || v.is_float()) return v.get(0.0);
  return 0;
}

int32_t CScreenSharingUI::toPainter(double v) {
  // Truncated toward zero and saturated: a huge view point or a tiny scale
  // never wraps.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// ---- the dispatcher ----

namespace {
typedef CScreenSharingUI SsUI;
const ScriptMethods<SsUI>& ssMethods() {
  static const ScriptMethods<SsUI> m{
      method<&SsUI::UIStartScreenSharing>("startScreenSharing"),
      method<&SsUI::UIStopScreenSharing>("stopScreenSharing"),
      method<&SsUI::UIEnableScreenSharingStream>("enableScreenSharingStream"),
      method<&SsUI::UIDisableScreenSharingStream>("disableScreenSharingStream"),
      method<&SsUI::UIScreenSharingStreamEnabled>("screenSharingStreamEnabled"),
      method<&SsUI::UIToggleScreenSharingPause>("toggleScreenSharingPause"),
      method<&SsUI::UIToggleScreenSharingSuspended>("toggleScreenSharingSuspended"),
      method<&SsUI::UIGetPresenterId>("getPresenterId"),
      method<&SsUI::UIGetPresenterIdInRoom>("getPresenterIdInRoom"),
      method<&SsUI::UISetSharingMode>("setSharingMode"),
      method<&SsUI::UIGetSharingMode>("getSharingMode"),
      method<&SsUI::UISetSoundSharingEnabled>("setSoundSharingEnabled"),
      method<&SsUI::UIIsSoundSharingEnabled>("isSoundSharingEnabled"),
      method<&SsUI::UISetSoundSharingPaused>("setSoundSharingPaused"),
      method<&SsUI::UIIsSoundSharingPaused>("isSoundSharingPaused"),
      method<&SsUI::UIBender>("bender"),
      method<&SsUI::UIGetPresenterTransferState>("getPresenterTransferState"),
      method<&SsUI::UIPromoteAsPresenter>("promoteAsPresenter"),
      method<&SsUI::UICancelBroadcastPromotion>("cancelBroadcastPromotion"),
      method<&SsUI::UIStopBroadcastPromotion>("stopBroadcastPromotion"),
      method<&SsUI::UIInitiateTakeBackSequence>("initiateTakeBackSequence"),
      method<&SsUI::UIStopPresenter>("stopPresenter"),
      method<&SsUI::UIDirectorRequest>("directorRequest"),
      method<&SsUI::UIDirectorPromote>("directorPromote"),
      method<&SsUI::UIDirectorPromoteStatus>("directorPromoteStatus"),
      method<&SsUI::UIDirectorMouseData>("directorMouseData"),
      method<&SsUI::UIDirectorScrollWheelData>("directorScrollWheelData"),
      method<&SsUI::UIDirectorKeyboardData>("directorKeyboardData"),
      method<&SsUI::UISetWhiteboardSize>("setWhiteboardSize"),
      method<&SsUI::UISetWhiteboardTool>("setWhiteboardTool"),
      method<&SsUI::UISetWhiteboardScreenRect>("setWhiteboardScreenRect"),
      method<&SsUI::UISetWhiteboardScale>("setWhiteboardScale"),
      method<&SsUI::UISetWhiteboardOffset>("setWhiteboardOffset"),
      method<&SsUI::UISetWhiteboardScreenOffset>("setWhiteboardScreenOffset"),
      method<&SsUI::UISetRemoteWhiteboardAllowed>("setRemoteWhiteboardAllowed"),
      method<&SsUI::UIIsWhiteboardAllowed>("isWhiteboardAllowed"),
      method<&SsUI::UIWhiteboardMouseData>("whiteboardMouseData"),
      method<&SsUI::UIWhiteboardClear>("whiteboardClear"),
      method<&SsUI::UIWhiteboardDeleteArrow>("whiteboardDeleteArrow"),
      method<&SsUI::UIWhiteboardUndo>("whiteboardUndo"),
      method<&SsUI::UIWhiteboardRequestDrawInfo>("whiteboardRequestDrawInfo"),
      method<&SsUI::UIWhiteboardRequestUpdate>("whiteboardRequestUpdate"),
      method<&SsUI::UIWhiteboardRequestAction>("whiteboardRequestAction"),
      method<&SsUI::UIStartScreenSharingStream>("startScreenSharingStream"),
      method<&SsUI::UIStopScreenSharingStream>("stopScreenSharingStream"),
      method<&SsUI::UISetNeedRefresh>("refreshViewer"),
      method<&SsUI::UIRequestScreenSharingFrame>("requestScreenSharingFrame"),
      method<&SsUI::UISaveScreenSharingFrame>("saveScreenSharingFrame"),
  };
  return m;
}
} // namespace

bool CScreenSharingUI::on_script_call(HELEMENT, const char* name, unsigned argc, const value* argv,
                                      value& result) {
  return ssMethods().call(*this, name, argc, argv, result);
}

size_t CScreenSharingUI::methodCount() {
  return ssMethods().size();
}

const char* CScreenSharingUI::methodName(size_t i, unsigned* argc) {
  if (argc) *argc = ssMethods().argc(i);
  return ssMethods().name(i);
}

// ---- sharing control ----

value CScreenSharingUI::UIStartScreenSharing() {
  SsSessionPtr s = SdkAPI::activeSession();
  tvrq::meeting::MeetingScreenSharingFeature* f = ssScreen(s);
  if (!f) return value();
  if (f->isActive()) {
    SSLOG(Log::WRN, "UI requested to start SS, but it is started.");
    OnscreenSharingStartFailed(1);
  } else {
    f->startPresenting();
  }
  return value();
}

value CScreenSharingUI::UIStopScreenSharing() {
  SsSessionPtr s = SdkAPI::activeSession();
  tvrq::meeting::MeetingScreenSharingFeature* f = ssScreen(s);
  if (!f) return value();
  if (f->isActive()) {
    f->stop();
  } else {
    SSLOG(Log::WRN, "UI requested to stop SS, but no ss started.");
    OnscreenSharingStopFailed();
  }
  return value();
}

value CScreenSharingUI::UIEnableScreenSharingStream() {
  SsSessionPtr s = SdkAPI::activeSession();
  if (tvrq::meeting::MeetingScreenSharingFeature* f = ssScreen(s)) f->startWatching();
  return value();
}

value CScreenSharingUI::UIDisableScreenSharingStream() {
  SsSessionPtr s = SdkAPI::session();
  if (tvrq::meeting::MeetingScreenSharingFeature* f = ssScreen(s)) f->stop();
  return value();
}

value CScreenSharingUI::UIScreenSharingStreamEnabled() {
  SsSessionPtr s = SdkAPI::activeSession();
  tvrq::meeting::MeetingScreenSharingFeature* f = ssScreen(s);
  return f ? value(f->isWatching()) : value();
}

value CScreenSharingUI::UIToggleScreenSharingPause() {
  SsSessionPtr s = SdkAPI::activeSession();
  tvrq::meeting::MeetingScreenSharingFeature* f = ssScreen(s);
  if (!f) return value();
  if (f->isActive())
    f->togglePause();
  else
    SSLOG(Log::WRN, "UI requested to toggle SS, but no ss started.");
  return value();
}

value CScreenSharingUI::UIToggleScreenSharingSuspended() {
  SsSessionPtr s = SdkAPI::activeSession();
  if (tvrq::meeting::MeetingScreenSharingFeature* f = ssScreen(s)) f->toggleSuspended();
  return value();
}

value CScreenSharingUI::UIGetPresenterId() {
  SsSessionPtr s = SdkAPI::activeSession();
  tvrq::meeting::MeetingScreenSharingFeature* f = ssScreen(s);
  return f ? ssInt(f->getPresenterId()) : value();
}

value CScreenSharingUI::UIGetPresenterIdInRoom(const value& room) {
  SsSessionPtr s = SdkAPI::activeSession();
  tvrq::meeting::MeetingScreenSharingFeature* f = ssScreen(s);
  return f ? ssInt(f->getPresenterId(readInt(room), {})) : value();
}

value CScreenSharingUI::UISetSharingMode(const value& mode) {
  SsSessionPtr s = SdkAPI::session();
  tvrq::meeting::MeetingScreenSharingFeature* f = ssScreen(s);
  if (!f) return value();
  const std::string m = json::to_string(mode);
  if (m == "screen")
    f->setScreenMode();
  else if (m == "whiteboard")
    f->setWhiteboardMode();
  return value();
}

value CScreenSharingUI::UIGetSharingMode() {
  SsSessionPtr s = SdkAPI::session();
  tvrq::meeting::MeetingScreenSharingFeature* f = ssScreen(s);
  // Without a session there is no mode to tell.
  if (!f) return value();
  return value(f->isScreenMode() ? u"screen" : u"whiteboard");
}

value CScreenSharingUI::UISetSoundSharingEnabled(const value& enabled) {
  SsSessionPtr s = SdkAPI::session();
  tvrq::meeting::MeetingVoIPFeature* v = s ? s->voip() : nullptr;
  return value(v ? v->setSoundSharingEnabled(readFlag(enabled)) : false);
}

value CScreenSharingUI::UIIsSoundSharingEnabled() {
  SsSessionPtr s = SdkAPI::session();
  tvrq::meeting::MeetingVoIPFeature* v = s ? s->voip() : nullptr;
  return value(v ? v->isSoundSharingEnabled() : false);
}

value CScreenSharingUI::UISetSoundSharingPaused(const value& paused) {
  SsSessionPtr s = SdkAPI::session();
  tvrq::meeting::MeetingVoIPFeature* v = s ? s->voip() : nullptr;
  return value(v ? v->setSoundSharingPaused(readFlag(paused)) : false);
}

value CScreenSharingUI::UIIsSoundSharingPaused() {
  SsSessionPtr s = SdkAPI::session();
  tvrq::meeting::MeetingVoIPFeature* v = s ? s->voip() : nullptr;
  return value(v ? v->isSoundSharingPaused() : false);
}

// The script API's builder of that name builds nothing.
value CScreenSharingUI::UIBender() {
  return value();
}

// ---- sharing events ----

void CScreenSharingUI::OnscreenSharingWillStart() {
  raise(u"screenSharing.will_start");
}

void CScreenSharingUI::OnscreenSharingStarted() {
  raise(u"screenSharing.started");
  if (video::screen_sharing_stream* s = video::screen_sharing_stream::instance(300)) {
    if (s->is_alive()) s->stop();
    s->start();
  }
}

void CScreenSharingUI::OnscreenSharingStartFailed(unsigned) {
  raise(u"screenSharing.start_failed");
}

void CScreenSharingUI::OnscreenSharingWillStop() {
  raise(u"screenSharing.will_stop");
}

void CScreenSharingUI::OnscreenSharingStopped() {
  raise(u"screenSharing.stopped");
}

void CScreenSharingUI::OnscreenSharingStopFailed() {
  raise(u"screenSharing.stop_failed");
}

void CScreenSharingUI::OnscreenSharingPaused() {
  raise(u"screenSharing.paused");
}

void CScreenSharingUI::OnscreenSharingUnpaused() {
  raise(u"screenSharing.unpaused");
}

void CScreenSharingUI::OnbroadcastingPaused() {
  raise(u"broadcasting.paused");
}

void CScreenSharingUI::OnbroadcastingUnpaused() {
  raise(u"broadcasting.unpaused");
}

void CScreenSharingUI::OnscreenSharingSuspended() {
  raise(u"screenSharing.suspended");
}

void CScreenSharingUI::OnscreenSharingResumed() {
  raise(u"screenSharing.resumed");
}

void CScreenSharingUI::OnscreenSharingPresentingWillStart() {
  raise(u"screenSharing.presenting.will_start");
  tvrq::Singleton<ScreenSharingObserver>::instance()->start();
}

void CScreenSharingUI::OnscreenSharingPresentingStarted() {
  raise(u"screenSharing.presenting.started");
}

void CScreenSharingUI::OnscreenSharingPresentingStartFailed(unsigned) {
  raise(u"screenSharing.presenting.start_failed");
}

void CScreenSharingUI::OnscreenSharingPresentingWillStop() {
  raise(u"screenSharing.presenting.will_stop");
}

void CScreenSharingUI::OnscreenSharingPresentingStopped() {
  raise(u"screenSharing.presenting.stopped");
  stopObserver();
}

void CScreenSharingUI::OnscreenSharingPresentingStopFailed(unsigned reason) {
  value d = ssObject();
  d.set_item("reason", ssInt(reason));
  raise(u"screenSharing.presenting.stop_failed", d);
}

void CScreenSharingUI::OnscreenSharingEnded() {
  raise(u"screenSharing.ended");
}

void CScreenSharingUI::OnscreenSharingViewerStopped() {
  raise(u"screenSharing.viewer.stopped");
}

void CScreenSharingUI::stopObserver() {
  tvrq::Singleton<ScreenSharingObserver>::instance()->stop();
}

void CScreenSharingUI::OnSessionEnded() {
  stopObserver();
}

void CScreenSharingUI::OnSessionTerminated() {
  stopObserver();
}

void CScreenSharingUI::OnSessionTerminateNotificationReceived(const std::string&) {
  stopObserver();
}

void CScreenSharingUI::OnSessionDropped() {
  stopObserver();
}

// ---- promotion and remote control ----

value CScreenSharingUI::UIGetPresenterTransferState() {
  SsSessionPtr s = SdkAPI::activeSession();
  tvrq::meeting::MeetingScreenSharingFeature* f = ssScreen(s);
  return f ? ssInt(f->getPromotionState()) : value();
}

value CScreenSharingUI::UIPromoteAsPresenter(const value& id, const value& takeControl) {
  SsSessionPtr s = SdkAPI::activeSession();
  tvrq::meeting::MeetingScreenSharingFeature* f = ssScreen(s);
  if (!f) return value();
  const tvrq::types::SessionId sid = static_cast<tvrq::types::SessionId>(readInt(id));
  if (readFlag(takeControl))
    f->promoteAsPresenterAndTakeControl(sid);
  else
    f->promoteAsPresenter(sid);
  return value();
}

value CScreenSharingUI::UICancelBroadcastPromotion() {
  SsSessionPtr s = SdkAPI::activeSession();
  if (tvrq::meeting::MeetingScreenSharingFeature* f = ssScreen(s)) f->cancelPresenterPromotion();
  return value();
}

value CScreenSharingUI::UIStopBroadcastPromotion() {
  SsSessionPtr s = SdkAPI::activeSession();
  if (tvrq::meeting::MeetingScreenSharingFeature* f = ssScreen(s)) f->stopPresenterPromotion();
  return value();
}

value CScreenSharingUI::UIInitiateTakeBackSequence() {
  SsSessionPtr s = SdkAPI::activeSession();
  if (tvrq::meeting::MeetingScreenSharingFeature* f = ssScreen(s)) f->takeBackPresenting();
  return value();
}

value CScreenSharingUI::UIStopPresenter() {
  SsSessionPtr s = SdkAPI::activeSession();
  if (tvrq::meeting::MeetingScreenSharingFeature* f = ssScreen(s)) f->stopPresenter();
  return value();
}

value CScreenSharingUI::UIDirectorRequest(const value& id) {
  SsSessionPtr s = SdkAPI::activeSession();
  if (tvrq::meeting::MeetingScreenSharingFeature* f = ssScreen(s))
    f->directorRequest(static_cast<tvrq::types::SessionId>(readInt(id)));
  return value();
}

value CScreenSharingUI::UIDirectorPromote(const value& id) {
  SsSessionPtr s = SdkAPI::activeSession();
  if (tvrq::meeting::MeetingScreenSharingFeature* f = ssScreen(s))
    f->directorPromote(static_cast<tvrq::types::SessionId>(readInt(id)));
  return value();
}

value CScreenSharingUI::UIDirectorPromoteStatus(const value& toWhom, const value& status) {
  SsSessionPtr s = SdkAPI::activeSession();
  if (tvrq::meeting::MeetingScreenSharingFeature* f = ssScreen(s))
    f->directorPromoteStatus(static_cast<tvrq::types::SessionId>(readInt(toWhom)),
                             static_cast<unsigned>(readInt(status)));
  return value();
}

value CScreenSharingUI::UIDirectorMouseData(const value& data) {
  SsSessionPtr s = SdkAPI::activeSession();
  tvrq::meeting::MeetingScreenSharingFeature* f = ssScreen(s);
  if (!f) return value();
  const int type = readInt(data.get_item("type"));
  const int button = readInt(data.get_item("button"));
  const int clicks = readInt(data.get_item("clicks"));
  const int x = readInt(data.get_item("x"));
  const int y = readInt(data.get_item("y"));
  const unsigned modifiers = static_cast<unsigned>(readInt(data.get_item("modifiers")));
  f->directorMouseData(f->getPresenterId(), type, button, clicks, x, y, modifiers);
  return value();
}

value CScreenSharingUI::UIDirectorScrollWheelData(const value& data) {
  SsSessionPtr s = SdkAPI::activeSession();
  tvrq::meeting::MeetingScreenSharingFeature* f = ssScreen(s);
  if (!f) return value();
  const int dx = toPainter(readNumber(data.get_item("deltaX")));
  const int dy = toPainter(readNumber(data.get_item("deltaY")));
  const unsigned modifiers = static_cast<unsigned>(readInt(data.get_item("modifiers")));
  f->directorScrollWheelData(f->getPresenterId(), dx, dy, modifiers);
  return value();
}

value CScreenSharingUI::UIDirectorKeyboardData(const value& data) {
  SsSessionPtr s = SdkAPI::activeSession();
  tvrq::meeting::MeetingScreenSharingFeature* f = ssScreen(s);
  if (!f) return value();
  const uint16_t unit = static_cast<uint16_t>(readInt(data.get_item("characters")) & 0xFFFF);
  std::string characters;
  if (unit)
    characters = aux::w2utf(std::u16string_view(reinterpret_cast<const char16_t*>(&unit), 1));
  const bool keydown = readFlag(data.get_item("keydown"));
  const bool autorepeat = readFlag(data.get_item("autorepeat"));
  const unsigned modifiers = static_cast<unsigned>(readInt(data.get_item("modifiers")));
  const int keycode =
      DirectorEventsMapHelper::getUniversalKeyCode(readInt(data.get_item("keycode")), modifiers);
  // Remote keystrokes are the director's typing: neither the characters nor
  // the key code reach the log.
  SSLOG(Log::DBG, "CScreenSharingUI::UIDirectorKeyboardData: %d %d 0x%x", keydown ? 1 : 0,
        autorepeat ? 1 : 0, modifiers);
  f->directorKeyboardData(f->getPresenterId(), characters, keycode, keydown, autorepeat, modifiers);
  return value();
}

void CScreenSharingUI::OnscreenSharingPromotionSuccess() {
  raise(u"screenSharing.promotion_success");
}

void CScreenSharingUI::OnscreenSharingPromotionFailed(unsigned reason) {
  value d = ssObject();
  d.set_item("reason", ssInt(reason));
  raise(u"screenSharing.promotion_failed", d);
}

namespace {
value ssSessionData(tvrq::types::SessionId id) {
  value d = value::make_map();
  d.set_item("sessionId", value(static_cast<int>(id)));
  return d;
}
value ssWhoData(tvrq::types::SessionId who, tvrq::types::SessionId toWhom) {
  value d = value::make_map();
  d.set_item("who", value(static_cast<int>(who)));
  d.set_item("toWhom", value(static_cast<int>(toWhom)));
  return d;
}
} // namespace

void CScreenSharingUI::OnscreenSharingPromotionTimeout(tvrq::types::SessionId id) {
  raise(u"screenSharing.promotion_timeout", ssSessionData(id));
}

void CScreenSharingUI::OnscreenSharingPromotionAcceptanceTimeout() {
  raise(u"screenSharing.promotion_acceptance_timeout");
}

void CScreenSharingUI::OnscreenSharingPromotionCanceled(tvrq::types::SessionId id) {
  raise(u"screenSharing.promotion_canceled", ssSessionData(id));
}

void CScreenSharingUI::OnscreenSharingPromotionStopped(tvrq::types::SessionId id) {
  raise(u"screenSharing.promotion_stopped", ssSessionData(id));
}

void CScreenSharingUI::OnscreenSharingPromotionUserDropped(tvrq::types::SessionId id) {
  raise(u"screenSharing.promotion_user_dropped", ssSessionData(id));
}

void CScreenSharingUI::OnscreenSharingPromotedAsPresenter(
    const tvrq::types::ProposalParams& params) {
  if (params.mode == 2) {
    value d = ssObject();
    d.set_item("toWhom", ssInt(params.from));
    raise(u"screenSharing.promoted_allow_control", d);
  } else if (params.mode == 1) {
    value d = ssObject();
    d.set_item("from", ssInt(params.from));
    raise(u"screenSharing.return_presenter", d);
  } else {
    raise(u"screenSharing.promoted_as_presenter");
  }
}

void CScreenSharingUI::OnscreenSharingPresenterProposed(tvrq::types::SessionId id) {
  raise(u"screenSharing.presenter_proposed", ssSessionData(id));
}

void CScreenSharingUI::OnscreenSharingDirectorPromote(tvrq::types::SessionId who,
                                                      tvrq::types::SessionId toWhom) {
  raise(u"screenSharing.director_promote", ssWhoData(who, toWhom));
}

void CScreenSharingUI::OnscreenSharingDirectorPromoteStatus(tvrq::types::SessionId who,
                                                            tvrq::types::SessionId toWhom,
                                                            unsigned status) {
  value d = ssWhoData(who, toWhom);
  d.set_item("status", ssInt(status));
  raise(u"screenSharing.director_promote_status", d);
}

void CScreenSharingUI::OnscreenSharingDirectorRequest(tvrq::types::SessionId who,
                                                      tvrq::types::SessionId toWhom) {
  raise(u"screenSharing.director_request", ssWhoData(who, toWhom));
}

void CScreenSharingUI::OnscreenSharingPresenterTakeControl() {
  raise(u"screenSharing.presenter_take_control");
}

void CScreenSharingUI::OnscreenSharingPresenterReleaseControl() {
  raise(u"screenSharing.presenter_release_control");
}

void CScreenSharingUI::OnscreenSharingRevoked(tvrq::types::SessionId id) {
  raise(u"screenSharing.revoked", ssSessionData(id));
}

// ---- the whiteboard ----

RefObj::Ptr<WhiteBoard::Painter> CScreenSharingUI::painter() {
  Utils::LockGuard<Utils::Mutex> lock(m_pointerLock);
  return m_painter;
}

double CScreenSharingUI::scale() {
  Utils::LockGuard<Utils::Mutex> lock(m_pointerLock);
  return m_scale;
}

void CScreenSharingUI::lastPointer(int& x, int& y) {
  Utils::LockGuard<Utils::Mutex> lock(m_pointerLock);
  x = m_lastX, y = m_lastY;
}

bool CScreenSharingUI::pointerPressed() {
  Utils::LockGuard<Utils::Mutex> lock(m_pointerLock);
  return m_pressed;
}

bool CScreenSharingUI::moveTracking() {
  Utils::LockGuard<Utils::Mutex> lock(m_pointerLock);
  return m_moveTracking;
}

void CScreenSharingUI::redraw() {
  OnscreenSharingWhiteboardSnapshotReady();
}

void CScreenSharingUI::OnscreenSharingWhiteboardSnapshotReady() {
  RefObj::Ptr<WhiteBoard::Painter> p = painter();
  if (video::whiteboard_stream* s = video::whiteboard_stream::instance(500)) s->requestUpdate(p);
}

void CScreenSharingUI::postRedraw() {
  IUserInterfaceHost* h = m_host.load();
  if (!h) return;
  // The whiteboard stream is fed on the GTK thread only, where the posted
  // call runs (dropped with the window, and with the handler).
  std::weak_ptr<int> alive = m_alive;
  os::post_to_main_thread(
      [alive, this] {
        if (alive.lock()) redraw();
      },
      h->GetWindow());
}

value CScreenSharingUI::UISetWhiteboardSize(const value& width, const value& height) {
  if (!(width.is_int() || width.is_bool()) || !(height.is_int() || height.is_bool()))
    return value();
  const int w = readInt(width), h = readInt(height);
  if (w <= 0 || h <= 0) return value();
  SsSessionPtr s = SdkAPI::session();
  if (tvrq::meeting::MeetingScreenSharingFeature* f = ssScreen(s)) f->setWhiteboardSize(w, h);
  redraw();
  return value();
}

value CScreenSharingUI::UISetWhiteboardTool(const value& tool) {
  RefObj::Ptr<WhiteBoard::Painter> p = painter();
  if (!p) return value();
  const std::string name = json::to_string(tool.get_item("tool"));
  const int colour = readInt(tool.get_item("color"));
  uint32_t code = 1;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_pointerLock);
    if (name == "pen") {
      code = 1, m_moveTracking = true;
    } else if (name == "eraser") {
      code = 2, m_moveTracking = true;
    } else if (name == "arrow") {
      code = 3, m_moveTracking = false;
    }
  }
  p->setTool(code);
  p->setColor(static_cast<uint32_t>(colour));
  return value();
}

value CScreenSharingUI::UISetWhiteboardScreenRect(const value& rect) {
  Utils::LockGuard<Utils::Mutex> lock(m_pointerLock);
  m_x1 = readInt(rect.get_item("x1"));
  m_y1 = readInt(rect.get_item("y1"));
  m_x2 = readInt(rect.get_item("x2"));
  m_y2 = readInt(rect.get_item("y2"));
  return value();
}

value CScreenSharingUI::UISetWhiteboardScale(const value& scale) {
  const double v = readNumber(scale);
  // Every conversion divides by it: anything but a positive finite number
  // keeps the scale as it was.
  if (!(v > 0) || !std::isfinite(v)) {
    SSLOG(Log::WRN, "CScreenSharingUI::UISetWhiteboardScale: scale ignored");
    return value();
  }
  Utils::LockGuard<Utils::Mutex> lock(m_pointerLock);
  m_scale = v;
  return value();
}

value CScreenSharingUI::UISetWhiteboardOffset(const value& offset) {
  Utils::LockGuard<Utils::Mutex> lock(m_pointerLock);
  m_offsetX = readInt(offset.get_item("x"));
  m_offsetY = readInt(offset.get_item("y"));
  return value();
}

value CScreenSharingUI::UISetWhiteboardScreenOffset(const value& offset) {
  Utils::LockGuard<Utils::Mutex> lock(m_pointerLock);
  m_screenOffsetX = readInt(offset.get_item("x"));
  m_screenOffsetY = readInt(offset.get_item("y"));
  return value();
}

value CScreenSharingUI::UISetRemoteWhiteboardAllowed(const value& allow) {
  SsSessionPtr s = SdkAPI::session();
  if (tvrq::meeting::MeetingScreenSharingFeature* f = ssScreen(s))
    f->setRemoteWhiteboardAllowed(readFlag(allow));
  return value();
}

value CScreenSharingUI::UIIsWhiteboardAllowed() {
  SsSessionPtr s = SdkAPI::session();
  tvrq::meeting::MeetingScreenSharingFeature* f = ssScreen(s);
  return value(f ? f->isWhiteboardAllowed() : false);
}

value CScreenSharingUI::UIWhiteboardMouseData(const value& data) {
  RefObj::Ptr<WhiteBoard::Painter> p;
  const int action = readInt(data.get_item("action"));
  const int x = readInt(data.get_item("x")), y = readInt(data.get_item("y"));
  int px = 0, py = 0;
  enum { None, Down, Up } call = None;
  bool toRelease = false;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_pointerLock);
    p = m_painter;
    if (!p) return value();
    const int32_t cx = toPainter(double(x) / m_scale + double(m_screenOffsetX));
    const int32_t cy = toPainter(double(y) / m_scale + double(m_screenOffsetY));
    if (action == 1) {
      m_pressed = true;
      call = Down, px = cx, py = cy;
    } else if (action == 2) {
      // The pointer watch's own thread may not have told the last moves
      // yet (a quick drag, a busy machine): the line still reaches the
      // point where the button went up. Moves told after this are older
      // and find the stroke ended.
      toRelease = m_pressed && m_moveTracking;
      m_pressed = false;
      call = Up, px = cx, py = cy;
    } else if (action == 3 && m_pressed) {
      m_pressed = false;
      call = Up, px = m_lastX, py = m_lastY;
    }
  }
  // The painter takes its own mutex: it is called outside the pointer lock.
  if (call == Down) p->onMouseDown(px, py);
  if (toRelease) p->onMouseMove(px, py);
  if (call == Up) p->onMouseUp(px, py);
  redraw();
  return value();
}

void CScreenSharingUI::onAsyncMouseMove(int x, int y) {
  RefObj::Ptr<WhiteBoard::Painter> p;
  int32_t px = 0, py = 0;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_pointerLock);
    if (!m_painter || !m_pressed || !m_moveTracking) return;
    if (x < m_x1 || x > m_x2 || y < m_y1 || y > m_y2) return;
    px = toPainter(double(int64_t(x) + m_offsetX - m_x1) / m_scale + double(m_screenOffsetX));
    py = toPainter(double(int64_t(y) + m_offsetY - m_y1) / m_scale + double(m_screenOffsetY));
    m_lastX = px, m_lastY = py;
    // Held for the whole call: a painter dropped on the GTK thread meanwhile
    // stays alive until this move is done with it.
    p = m_painter;
  }
  p->onMouseMove(px, py);
  postRedraw();
}

value CScreenSharingUI::UIWhiteboardClear(const value& all) {
  RefObj::Ptr<WhiteBoard::Painter> p = painter();
  if (!p) return value();
  if (readFlag(all))
    p->clearAll();
  else
    p->clearMy();
  redraw();
  return value();
}

value CScreenSharingUI::UIWhiteboardDeleteArrow(const value& all) {
  RefObj::Ptr<WhiteBoard::Painter> p = painter();
  if (!p) return value();
  if (readFlag(all))
    p->dellAllArrows();
  else
    p->dellMyArrow();
  redraw();
  return value();
}

value CScreenSharingUI::UIWhiteboardUndo() {
  RefObj::Ptr<WhiteBoard::Painter> p = painter();
  if (!p) return value();
  p->undo();
  redraw();
  return value();
}

value CScreenSharingUI::UIWhiteboardRequestDrawInfo(const value& point) {
  RefObj::Ptr<WhiteBoard::Painter> p;
  double scale = 1;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_pointerLock);
    p = m_painter;
    scale = m_scale;
  }
  if (!p) return value();
  const int32_t x = toPainter(double(readInt(point.get_item("x"))) / scale);
  const int32_t y = toPainter(double(readInt(point.get_item("y"))) / scale);
  p->requestDrawInfo(x, y);
  value out = ssObject();
  out.set_item("x", ssInt(x));
  out.set_item("y", ssInt(y));
  return out;
}

value CScreenSharingUI::UIWhiteboardRequestUpdate() {
  if (!painter()) return value();
  redraw();
  return value();
}

value CScreenSharingUI::UIWhiteboardRequestAction(const value& action) {
  SsSessionPtr s = SdkAPI::activeSession();
  tvrq::meeting::MeetingScreenSharingFeature* f = ssScreen(s);
  if (!f) return value();
  f->requestWhiteboardAction(f->getPresenterId(),
                             static_cast<tvrq::types::WhiteboardAction>(readInt(action)));
  return value();
}

void CScreenSharingUI::painterReadyEvent() {
  RefObj::Ptr<WhiteBoard::Painter> p = painter();
  value d = ssObject();
  d.set_item("ready", value(bool(p)));
  d.set_item("local", value(p ? p->isHost() : false));
  d.set_item("pid", ssInt(p ? p->painterId() : 0));
  int w = 0, h = 0;
  if (p) {
    Utils::LockGuard<Utils::Mutex> lock(p->mutex());
    w = p->picture().pixels().width;
    h = p->picture().pixels().height;
  }
  d.set_item("width", ssInt(w));
  d.set_item("height", ssInt(h));
  raise(u"whiteboard.painter-ready", d);
}

void CScreenSharingUI::OnscreenSharingStreamStarted(unsigned) {
  SsSessionPtr s = SdkAPI::activeSession();
  tvrq::meeting::MeetingScreenSharingFeature* f = ssScreen(s);
  if (f && f->isPresenter()) f->requestPainter(0xFFFFFFFEu);
  raise(u"screenSharing.stream_started");
}

void CScreenSharingUI::OnscreenSharingStreamStopped(unsigned) {
  if (AsyncMouseEvents* m = AsyncMouseEvents::instance()) m->stop();
  {
    Utils::LockGuard<Utils::Mutex> lock(m_pointerLock);
    m_painter.reset();
  }
  painterReadyEvent();
  redraw();
  raise(u"screenSharing.stream_stopped");
}

// The window marks the shown screen while its data do not arrive.
void CScreenSharingUI::OnscreenSharingDataFlowChanged(tvrq::types::SessionId id, bool flowing) {
  value d = ssObject();
  d.set_item("sessionId", ssInt(id));
  d.set_item("flowing", value(flowing));
  raise(u"screenSharing.data_flow", d);
}

void CScreenSharingUI::OnscreenSharingRequestedPainterReady(
    RefObj::Ptr<WhiteBoard::Painter>& painter) {
  bool held = false;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_pointerLock);
    m_painter = painter;
    held = bool(m_painter);
  }
  if (held) {
    if (AsyncMouseEvents* m = AsyncMouseEvents::instance()) m->start();
    painterReadyEvent();
    redraw();
  } else {
    painterReadyEvent();
    if (AsyncMouseEvents* m = AsyncMouseEvents::instance()) m->stop();
  }
}

void CScreenSharingUI::OnscreenSharingRemotePainterReady(unsigned) {
  SsSessionPtr s = SdkAPI::activeSession();
  if (tvrq::meeting::MeetingScreenSharingFeature* f = ssScreen(s)) f->requestPainter(0xFFFFFFFEu);
}

void CScreenSharingUI::OnscreenSharingWhiteboardDrawInfoReceived(
    const WhiteBoard::Painter::DrawInfo& info) {
  if (!painter()) return;
  value d = ssObject();
  d.set_item("x", ssInt(info.x));
  d.set_item("y", ssInt(info.y));
  d.set_item("sessionId", ssInt(info.owner));
  d.set_item("distance", ssInt(info.distance));
  raise(u"whiteboard.draw-info", d);
}

void CScreenSharingUI::OnscreenSharingWhiteboardAllowed(bool allowed) {
  value d = ssObject();
  d.set_item("allowed", value(allowed));
  raise(u"whiteboard.allowed", d);
}

void CScreenSharingUI::OnscreenSharingWhiteboardModeChanged() {
  raise(u"whiteboard.mode-changed");
}

void CScreenSharingUI::OnscreenSharingWhiteboardAction(tvrq::types::WhiteboardAction action) {
  RefObj::Ptr<WhiteBoard::Painter> p = painter();
  if (!p || !p->isHost()) return;
  const int a = static_cast<int>(action);
  if (a == 2) {
    p->dellAllArrows();
    redraw();
  } else if (a == 3) {
    p->clearAll();
    redraw();
  } else {
    value d = ssObject();
    d.set_item("action", ssInt(a));
    raise(u"whiteboard.action", d);
  }
}

// ---- frames and the viewer ----

value CScreenSharingUI::UIStartScreenSharingStream() {
  if (video::screen_sharing_stream* s = video::screen_sharing_stream::instance(300)) s->start();
  return value(true);
}

value CScreenSharingUI::UIStopScreenSharingStream() {
  if (video::screen_sharing_stream* s = video::screen_sharing_stream::instance(300)) s->stop();
  return value(true);
}

value CScreenSharingUI::UISetNeedRefresh() {
  if (video::screen_sharing_stream* s = video::screen_sharing_stream::instance(300))
    s->setNeedRefresh();
  return value();
}

namespace {

// Copies the image packed into the frame; false (the last frame kept) when
// it cannot be read or the buffer cannot grow.
template <class F> bool ssCopyFrame(F& f, const KVXScreenImage* image) {
  if (!image || !image->pixels) return false;
  const uint64_t row = uint64_t(image->width) * 4;
  const uint64_t needed = row * uint64_t(image->height);
  if (needed == 0 || needed > std::numeric_limits<size_t>::max()) return false;
  if (f.capacity < needed) {
    void* grown = std::realloc(f.buffer, static_cast<size_t>(needed));
    if (!grown) {
      VXLOG(Log::WRN, "CScreenSharingUI: no room for a %llu-byte frame",
            static_cast<unsigned long long>(needed));
      return false;
    }
    f.buffer = static_cast<uint8_t*>(grown);
    f.capacity = needed;
  }
  const uint8_t* from = reinterpret_cast<const uint8_t*>(image->pixels);
  if (uint64_t(image->stride) == row) {
    std::memcpy(f.buffer, from, static_cast<size_t>(needed));
  } else {
    const uint64_t take = std::min<uint64_t>(image->stride, row);
    for (uint64_t y = 0; y < image->height; ++y)
      std::memcpy(f.buffer + y * row, from + y * uint64_t(image->stride),
                  static_cast<size_t>(take));
  }
  f.width = image->width;
  f.height = image->height;
  return true;
}

} // namespace

value CScreenSharingUI::UIRequestScreenSharingFrame() {
  IUserInterfaceHost* h = m_host.load();
  GtkWidget* window = h ? h->GetWindow() : nullptr;
  std::weak_ptr<Frame> frame = m_frame;
  std::weak_ptr<int> alive = m_alive;
  CScreenSharingUI* self = this;
  // Holds the handler weakly: a copy after the window went touches nothing.
  tvrq::Singleton<ScreenSharingObserver>::instance()->requestFrame(
      [frame, alive, self, window](const KVXScreenImage* image) {
        std::shared_ptr<Frame> f = frame.lock();
        if (!f || alive.expired()) return;
        Utils::LockGuard<Utils::RecursiveMutex> lock(f->lock);
        if (!ssCopyFrame(*f, image)) return;
        os::post_to_main_thread(
            [alive, self] {
              if (alive.lock()) self->onScreenSharingFrameUI();
            },
            window);
      },
      this);
  return value();
}

void CScreenSharingUI::onScreenSharingFrame(const KVXScreenImage* image) {
  IUserInterfaceHost* h = m_host.load();
  Utils::LockGuard<Utils::RecursiveMutex> lock(m_frame->lock);
  if (!ssCopyFrame(*m_frame, image) || !h) return;
  std::weak_ptr<int> alive = m_alive;
  os::post_to_main_thread(
      [alive, this] {
        if (alive.lock()) onScreenSharingFrameUI();
      },
      h->GetWindow());
}

void CScreenSharingUI::onScreenSharingFrameUI() {
  raise(u"screenSharing.requested_frame_ready");
}

uint32_t CScreenSharingUI::frameWidth() {
  Utils::LockGuard<Utils::RecursiveMutex> lock(m_frame->lock);
  return m_frame->width;
}

uint32_t CScreenSharingUI::frameHeight() {
  Utils::LockGuard<Utils::RecursiveMutex> lock(m_frame->lock);
  return m_frame->height;
}

namespace {

// Writes the encoded picture beside its target under a temporary name and
// renames it when whole: a failed save leaves no partial file.
class SsFrameWriter : public sciter::writer {
public:
  explicit SsFrameWriter(const std::string& path) : m_path(path) {}
  bool write(const uint8_t* data, size_t size) override {
    std::string tmp = m_path + ".XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) return false;
    size_t done = 0;
    while (done < size) {
      const ssize_t n = ::write(fd, data + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    const bool whole = done == size && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (whole && closed && std::rename(name.data(), m_path.c_str()) == 0) {
      // mkstemp makes the file readable by its owner only; a saved picture is
      // an ordinary file.
      const mode_t mask = umask(0);
      umask(mask);
      chmod(m_path.c_str(), 0666 & ~mask);
      return true;
    }
    ::unlink(name.data());
    return false;
  }

private:
  std::string m_path;
};

} // namespace

value CScreenSharingUI::UISaveScreenSharingFrame(const value& name, const value& format) {
  std::string path = json::to_string(name);
  if (path.empty()) return value(false);
  // Only a leading scheme makes the name a URI; any other "file://" is part
  // of the name.
  if (path.compare(0, 7, "file://") == 0) {
    GError* error = nullptr;
    gchar* file = g_filename_from_uri(path.c_str(), nullptr, &error);
    if (error) g_error_free(error);
    if (!file) return value(false);
    path = file;
    g_free(file);
  }
  const std::string f = json::to_string(format);
  sciter::image_encoding encoding;
  if (f == "png")
    encoding = sciter::image_encoding::png;
  else if (f == "jpeg")
    encoding = sciter::image_encoding::jpeg;
  else
    return value(false);
  Utils::LockGuard<Utils::RecursiveMutex> lock(m_frame->lock);
  if (!m_frame->width || !m_frame->height || !m_frame->buffer) return value(false);
  sciter::image picture = sciter::image::create(
      static_cast<int>(m_frame->width), static_cast<int>(m_frame->height), true, m_frame->buffer);
  if (!picture.is_valid()) return value(false);
  SsFrameWriter writer(path);
  return value(picture.save(writer, encoding, 100));
}

// ---- stream callbacks and statistics ----

void CScreenSharingUI::streamFirstFrame(uint32_t source, uint32_t width, uint32_t height) {
  IUserInterfaceHost* h = m_host.load();
  if (!h) return;
  std::weak_ptr<int> alive = m_alive;
  os::post_to_main_thread(
      [alive, this, source, width, height] {
        if (alive.lock()) onStreamFirstFrame(source, width, height);
      },
      h->GetWindow());
}

void CScreenSharingUI::streamRestarted(uint32_t source, uint32_t width, uint32_t height) {
  IUserInterfaceHost* h = m_host.load();
  if (!h) return;
  std::weak_ptr<int> alive = m_alive;
  os::post_to_main_thread(
      [alive, this, source, width, height] {
        if (alive.lock()) onStreamRestarted(source, width, height);
      },
      h->GetWindow());
}

void CScreenSharingUI::streamArea(uint32_t source, uint32_t width, uint32_t height,
                                  const tvrq::types::Rect& area) {
  IUserInterfaceHost* h = m_host.load();
  if (!h) return;
  std::weak_ptr<int> alive = m_alive;
  const tvrq::types::Rect copy = area;
  os::post_to_main_thread(
      [alive, this, source, width, height, copy] {
        if (alive.lock()) onStreamArea(source, width, height, copy);
      },
      h->GetWindow());
}

void CScreenSharingUI::streamStopped(uint32_t source) {
  if (source != 300) return;
  IUserInterfaceHost* h = m_host.load();
  if (!h) return;
  std::weak_ptr<int> alive = m_alive;
  os::post_to_main_thread(
      [alive, this] {
        if (alive.lock()) OnscreenSharingViewerStopped();
      },
      h->GetWindow());
}

void CScreenSharingUI::onStreamFirstFrame(uint32_t source, uint32_t width, uint32_t height) {
  SSLOG(Log::INF, "CScreenSharingUI::onStreamFirstFrame source = %u uWidth = %u uHeight = %u",
        source, width, height);
  if (source != 300) return;
  value d = ssObject();
  d.set_item("width", ssInt(width));
  d.set_item("height", ssInt(height));
  raise(u"screenSharing.viewer.started", d);
}

void CScreenSharingUI::onStreamRestarted(uint32_t source, uint32_t width, uint32_t height) {
  SSLOG(Log::INF, "CScreenSharingUI::onStreamRestarted source = %u uWidth = %u uHeight = %u",
        source, width, height);
  value d = ssObject();
  d.set_item("width", ssInt(width));
  d.set_item("height", ssInt(height));
  raise(source == 500 ? u"whiteboard.stream.restarted" : u"screenSharing.viewer.restarted", d);
}

void CScreenSharingUI::onStreamArea(uint32_t source, uint32_t width, uint32_t height,
                                    tvrq::types::Rect area) {
  (void)source;
  if (!width || !height || !area.width || !area.height) return;
  value a = ssObject();
  a.set_item("x", ssInt(area.left));
  a.set_item("y", ssInt(area.top));
  a.set_item("width", ssInt(area.width));
  a.set_item("height", ssInt(area.height));
  value d = ssObject();
  d.set_item("width", ssInt(width));
  d.set_item("height", ssInt(height));
  d.set_item("area", a);
  raise(u"screenSharing.viewer.area", d);
}

void CScreenSharingUI::OnscreenSharingStatisticsUpdate(unsigned delay) {
  value d = ssObject();
  d.set_item("delay", ssInt(delay));
  raise(u"screenSharing.statistic_update", d);
}

void CScreenSharingUI::OnscreenSharingMediaOnHold(bool onHold, tvrq::types::MediaHoldType type) {
  SSLOG(Log::INF, "CScreenSharingUI::OnscreenSharingMediaOnHold onHold = %d type = %d",
        onHold ? 1 : 0, static_cast<int>(type));
  value d = ssObject();
  d.set_item("onHold", value(onHold));
  d.set_item("holdType", ssInt(static_cast<int>(type)));
  raise(u"screenSharing.media_on_hold", d);
}
