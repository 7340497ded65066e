// The meeting client's pass-throughs to the engines: the VoIP service, the
// call line's audio and video facades, the video and screen-sharing
// controllers. They run on the I/O thread like the rest of the client. The
// call line is used through a counted copy taken under its lock, never
// under the lock itself: the clean-up cannot release it meanwhile, and a
// facade that comes back into the client finds no lock held.

#include "MeetingClient.h"

#include "AudioEngine.h"
#include "Log/Log.h"
#include "ResourcesManager.h"
#include "ScreenSharingController.h"
#include "ScreenSharingEngine.h"
#include "ScreenSharingStats.h"
#include "VideoController.h"
#include "VideoEngine.h"
#include "VoIPClient.h"
#include "VoIPException.h"
#include "VoIPService.h"
#include "proxies/MeetingTypes.h"
#include "proxies/NullDelegates.h"

#include <boost/make_shared.hpp>
#include <boost/thread/lock_types.hpp>

namespace tvrq {

namespace {
using ClientReadLock = Utils::StdSharedLockGuard;
using ClientWriteLock = Utils::LockGuard<Utils::StdSharedMutex>;

IVoIPNotificationsDelegate& voipOrNull(IVoIPNotificationsDelegate* d) {
  static VoIPNotificationsNullDelegate none;
  return d ? *d : none;
}
IVideoNotificationsDelegate& videoOrNull(IVideoNotificationsDelegate* d) {
  static VideoNotificationsNullDelegate none;
  return d ? *d : none;
}

// The call line and one of its facades, kept alive together.
template <class Facade> struct HeldFacade {
  // The facade pointer is not counted; it is borrowed from this line. Holding the line in the same
  // object keeps the pointer usable until the end of the caller's scope.
  boost::shared_ptr<kvx::VoIPClient> line;
  Facade* facade = nullptr;
  explicit operator bool() const { return facade != nullptr; }
  Facade* operator->() const { return facade; }
};
} // namespace

// Expands to several statements and declares the variable, so it needs a block of its own and
// cannot be the body of a bare if. The final semicolon comes from the place of use. With no line,
// or a line without the facade, the variable tests false.
#define VX_AUDIO(name)                                                                             \
  HeldFacade<kvx::AudioEngine> name;                                                               \
  name.line = getVoIPClient();                                                                     \
  if (name.line) name.facade = name.line->audioEngine()
// The same as VX_AUDIO for the video facade: the result has to be tested before each use, since a
// missing call line is an ordinary state here.
#define VX_VIDEO(name)                                                                             \
  HeldFacade<kvx::VideoEngine> name;                                                               \
  name.line = getVoIPClient();                                                                     \
  if (name.line) name.facade = name.line->videoEngine()

// ---- the VoIP service ---------------------------------------------------------------------

void MeetingClient::setVoiceEngineActivated(bool activated) {
  // This and the getter go to static functions of the service, so they work with no call line.
  kvx::VoIPService::setVoiceEngineActivated(activated);
}

bool MeetingClient::getVoiceEngineActivated() const {
  return kvx::VoIPService::isVoiceEngineActivated();
}

// Asks the service rather than the call line, so unlike playoutDevice it gives an answer before a
// call exists.
int MeetingClient::defaultPlayoutDevice() const {
  return kvx::VoIPService::instance()->defaultPlayoutDevice();
}

int MeetingClient::defaultRecordDevice() const {
  return kvx::VoIPService::instance()->defaultRecordDevice();
}

void MeetingClient::setPromptsPath(const std::string& path) {
  // The service may have no resources manager; the path is then dropped, not kept for later.
  if (kvx::ResourcesManager* r = kvx::VoIPService::instance()->resourcesManager())
    r->setPromptsPath(path);
}

// ---- audio ----------------------------------------------------------------------------------

int MeetingClient::playoutDevice() const {
  VX_AUDIO(a);
  return a ? a->playoutDevice() : 0;
}

int MeetingClient::recordDevice() const {
  VX_AUDIO(a);
  return a ? a->recordDevice() : 0;
}

// The delegate is told after the engine has taken the index. Without an audio facade nothing is
// set and nothing is announced, so a notification always follows a real call to the engine.
void MeetingClient::setPlayoutDevice(int index) {
  VX_AUDIO(a);
  if (!a) return;
  a->setPlayoutDevice(index);
  voipOrNull(getVoIPNotificationsDelegate()).voipPlayoutDeviceChanged(index);
}

// Keeps the same order as setPlayoutDevice: engine first, then the delegate, and neither without
// an audio facade.
void MeetingClient::setRecordDevice(int index) {
  VX_AUDIO(a);
  if (!a) return;
  a->setRecordDevice(index);
  voipOrNull(getVoIPNotificationsDelegate()).voipRecordDeviceChanged(index);
}

std::vector<std::string> MeetingClient::availablePlayoutDevices() const {
  VX_AUDIO(a);
  return a ? a->availablePlayoutDevices() : std::vector<std::string>();
}

std::vector<std::string> MeetingClient::availableRecordDevices() const {
  VX_AUDIO(a);
  return a ? a->availableRecordDevices() : std::vector<std::string>();
}

int MeetingClient::playoutVolume() const {
  VX_AUDIO(a);
  return a ? a->playoutVolume() : 0;
}

int MeetingClient::recordVolume() const {
  VX_AUDIO(a);
  return a ? a->recordVolume() : 0;
}

// The client keeps no copy of the audio settings, unlike the render format or the conference mode
// below. A volume set while there is no call line is lost and has to be set again.
void MeetingClient::setPlayoutVolume(int percent) {
  VX_AUDIO(a);
  if (a) a->setPlayoutVolume(percent);
}

void MeetingClient::setRecordVolume(int percent) {
  VX_AUDIO(a);
  if (a) a->setRecordVolume(percent);
}

void MeetingClient::checkPlayoutDevice(int index) {
  VX_AUDIO(a);
  if (a) a->checkPlayoutDevice(index);
}

void MeetingClient::checkRecordDevice(int index) {
  VX_AUDIO(a);
  if (a) a->checkRecordDevice(index);
}

void MeetingClient::stopPlayoutDevicesCheck() {
  VX_AUDIO(a);
  if (a) a->stopPlayoutDeviceCheck();
}

void MeetingClient::stopRecordDevicesCheck() {
  VX_AUDIO(a);
  if (a) a->stopRecordDeviceCheck();
}

void MeetingClient::restartAudioDevices() {
  VX_AUDIO(a);
  if (a) a->restartAudioDevices();
}

void MeetingClient::playFile(const std::string& path, int device, bool loop, float volume) {
  VX_AUDIO(a);
  if (a) a->playFile(path, device, loop, volume);
}

void MeetingClient::stopPlayingFile() {
  VX_AUDIO(a);
  if (a) a->stopPlayingFile();
}

void MeetingClient::setSoundSharingDeviceName(const std::string& name) {
  VX_AUDIO(a);
  if (a) a->setSoundSharingDeviceName(name);
}

// False covers two cases, no audio facade or a refusal by the engine, because the facade's own
// result is returned. The other sound-sharing calls and setSoftMuteMode work the same way.
bool MeetingClient::setSoundSharingEnabled(bool enabled) {
  VX_AUDIO(a);
  return a && a->setSoundSharingEnabled(enabled);
}

bool MeetingClient::setSoundSharingPaused(bool paused) {
  VX_AUDIO(a);
  return a && a->setSoundSharingPaused(paused);
}

bool MeetingClient::isSoundSharingEnabled() const {
  VX_AUDIO(a);
  return a && a->isSoundSharingEnabled();
}

bool MeetingClient::isSoundSharingPaused() const {
  VX_AUDIO(a);
  return a && a->isSoundSharingPaused();
}

bool MeetingClient::setSoftMuteMode(unsigned mode) {
  VX_AUDIO(a);
  return a && a->setSoftMuteMode(mode);
}

unsigned MeetingClient::getSoftMuteMode() const {
  VX_AUDIO(a);
  return a ? a->getSoftMuteMode() : 0;
}

// False means that there was no audio facade and that both reference arguments are as the caller
// left them, so they must not be read as a status. The gain and echo getters share this rule.
bool MeetingClient::getNsStatus(bool& enabled, kvx::VoE::VQEConfig::NsLevel& level) const {
  VX_AUDIO(a);
  if (!a) return false;
  a->getNsStatus(enabled, level);
  return true;
}

// The facade's code: 0 when set, -1 without a voice engine (and so
// without a call line).
int MeetingClient::setNsStatus(bool enabled, kvx::VoE::VQEConfig::NsLevel level) {
  VX_AUDIO(a);
  return a ? a->setNsStatus(enabled, level) : -1;
}

bool MeetingClient::getAgcStatus(bool& enabled, kvx::VoE::VQEConfig::AgcMode& mode) const {
  VX_AUDIO(a);
  if (!a) return false;
  a->getAgcStatus(enabled, mode);
  return true;
}

// Returns the facade's code, or -1 without one, as setNsStatus does; setEcStatus follows suit.
int MeetingClient::setAgcStatus(bool enabled, kvx::VoE::VQEConfig::AgcMode mode) {
  VX_AUDIO(a);
  return a ? a->setAgcStatus(enabled, mode) : -1;
}

bool MeetingClient::getEcStatus(bool& enabled, kvx::VoE::VQEConfig::EcMode& mode) const {
  VX_AUDIO(a);
  if (!a) return false;
  a->getEcStatus(enabled, mode);
  return true;
}

int MeetingClient::setEcStatus(bool enabled, kvx::VoE::VQEConfig::EcMode mode) {
  VX_AUDIO(a);
  return a ? a->setEcStatus(enabled, mode) : -1;
}

// Tells a running engine from one that merely exists: a call line may have an audio facade that is
// not started, and the answer is then false.
bool MeetingClient::isAudioEngineStarted() const {
  VX_AUDIO(a);
  return a && a->isStarted();
}

// ---- video ----------------------------------------------------------------------------------

bool MeetingClient::setCaptureDevice(const kvx::ViE::Device& device,
                                     const kvx::ViE::DevCapability& capability) {
  VX_VIDEO(v);
  if (!v) return false;
  int format;
  {
    ClientReadLock lock(m_xStateLock);
    format = m_eRenderFormat;
  }
  v->setRenderFormat(static_cast<kvx::ViE::RawFormat::Type>(format));
  v->setCaptureDevice(device, capability);
  return true;
}

// Without a video facade the getters here return default-built values or empty lists, so callers
// need no separate error path but cannot tell "no call" from "nothing found".
kvx::ViE::Device MeetingClient::getCaptureDevice() const {
  VX_VIDEO(v);
  return v ? v->captureDevice() : kvx::ViE::Device();
}

std::vector<kvx::ViE::Device> MeetingClient::getCaptureDevices() const {
  VX_VIDEO(v);
  return v ? v->captureDevices() : std::vector<kvx::ViE::Device>();
}

std::vector<kvx::ViE::DevCapability>
MeetingClient::getCaptureCapabilities(const kvx::ViE::Device& device) const {
  VX_VIDEO(v);
  return v ? v->captureCapabilities(device) : std::vector<kvx::ViE::DevCapability>();
}

kvx::ViE::DevCapability MeetingClient::getCaptureCapability() const {
  VX_VIDEO(v);
  return v ? v->captureCapability() : kvx::ViE::DevCapability();
}

bool MeetingClient::setRenderFormat(kvx::ViE::RawFormat::Type format) {
  {
    ClientWriteLock lock(m_xStateLock);
    m_eRenderFormat = static_cast<int>(format);
  }
  VX_VIDEO(v);
  if (!v) return false;
  v->setRenderFormat(format);
  return true;
}

void MeetingClient::setConferenceMode(const types::ConferenceMode& mode) {
  // Checked before it is kept: a count the engine refuses would make every
  // later call start, which applies the kept mode, fail the same way.
  if (mode.streams < 1 || mode.streams > 25)
    throw kvx::VoIPException("Number of video streams is out of borders");
  {
    ClientWriteLock lock(m_xStateLock);
    m_xConferenceMode.streams = static_cast<unsigned>(mode.streams);
    m_xConferenceMode.discard = mode.discard;
    m_xConferenceMode.layout = static_cast<uint32_t>(mode.layout);
    m_xConferenceMode.refresh = false;
  }
  VX_VIDEO(v);
  if (!v) return;
  v->setConferenceMode(static_cast<kvx::ViE::ViewLayout>(mode.layout),
                       static_cast<unsigned>(mode.streams), mode.discard, mode.refresh);
  VXLOG(Log::INF, "MeetingClient::setConferenceMode: layout=%d recvStreams=%d discardPrimary=%d",
        static_cast<int>(mode.layout), static_cast<int>(mode.streams), mode.discard ? 1 : 0);
  v->update();
}

types::ConferenceMode MeetingClient::conferenceMode() const {
  types::ConferenceMode out;
  ClientReadLock lock(m_xStateLock);
  out.streams = static_cast<int32_t>(m_xConferenceMode.streams);
  out.discard = m_xConferenceMode.discard;
  out.layout = static_cast<int32_t>(m_xConferenceMode.layout);
  out.refresh = false;
  return out;
}

void MeetingClient::enableSelfView(bool enable) {
  {
    ClientWriteLock lock(m_xStateLock);
    m_bSelfView = enable;
  }
  VX_VIDEO(v);
  if (!v) return;
  v->enableSelfView(enable);
  v->update();
}

bool MeetingClient::enableSelfMirroring(bool enable) {
  {
    ClientWriteLock lock(m_xStateLock);
    m_bSelfMirroring = enable;
  }
  VX_VIDEO(v);
  if (!v) return false;
  v->enableSelfMirroring(enable);
  return true;
}

bool MeetingClient::forceCaptureOveruse(bool force) {
  VX_VIDEO(v);
  if (!v) return false;
  v->forceCaptureOveruse(force);
  v->update();
  return true;
}

// Unlike the self-view choice, this one and forceCaptureOveruse are not remembered by the client:
// on false the caller has to ask again once a video facade exists.
bool MeetingClient::enableRenderOveruse(bool enable) {
  VX_VIDEO(v);
  if (!v) return false;
  v->enableRenderOveruseHandling(enable);
  v->update();
  return true;
}

void MeetingClient::rewindVideoSlots(kvx::ViE::RewindDirection direction, unsigned count) {
  VX_VIDEO(v);
  if (v) v->rewind(direction, count);
}

void MeetingClient::stopRewindVideoSlots() {
  VX_VIDEO(v);
  if (v) v->stopRewind();
}

void MeetingClient::setExternalDevCapability(const kvx::ViE::DevCapability& capability) {
  VX_VIDEO(v);
  if (!v) return;
  v->setExternalDevCapability(capability);
  v->update();
}

kvx::ViE::DevCapability MeetingClient::externalDevCapability() const {
  VX_VIDEO(v);
  return v ? v->externalDevCapability() : kvx::ViE::DevCapability();
}

void MeetingClient::enableExternalCapture(bool enable) {
  VX_VIDEO(v);
  if (!v) return;
  // The second argument is a default-built frame buffer, for enabling and disabling alike; the
  // pictures themselves come in through onExternalCaptureFrame.
  v->enableExternalCapture(enable, kvx::ViE::FrameBuffer());
  v->update();
}

// The buffer is passed straight on without a copy here. False means either that there is no video
// facade or that the engine did not take the frame.
bool MeetingClient::onExternalCaptureFrame(unsigned char* data, unsigned size,
                                           kvx::ViE::RawFormat::Type format, unsigned width,
                                           unsigned height) {
  VX_VIDEO(v);
  return v && v->onExternalCaptureFrame(data, size, format, width, height);
}

// The layout is passed by reference for the engine to use. Without a video facade the count is 0
// and the caller's layout stays untouched.
unsigned MeetingClient::presentersStackSize(kvx::ViE::ViewLayout& layout) const {
  VX_VIDEO(v);
  return v ? v->presentersStackSize(layout) : 0;
}

std::vector<unsigned> MeetingClient::presentersStack(int layout, unsigned count) const {
  VX_VIDEO(v);
  return v ? v->presentersStack(layout, count) : std::vector<unsigned>();
}

// The result may be empty, at the least when there is no video facade, so it has to be tested
// before use. A frame obtained here is handed back through unlockRenderFrame.
boost::shared_ptr<kvx::ViE::Frame> MeetingClient::lockRenderFrame(unsigned id) {
  VX_VIDEO(v);
  return v ? v->lockRenderFrame(id) : boost::shared_ptr<kvx::ViE::Frame>();
}

void MeetingClient::unlockRenderFrame(const boost::shared_ptr<kvx::ViE::Frame>& frame) {
  VX_VIDEO(v);
  // If the video facade has gone in the meantime this does nothing; the caller's own shared
  // pointer still governs how long its reference lasts.
  if (v) v->unlockRenderFrame(frame);
}

void MeetingClient::setViewLayoutFormat(const kvx::ViE::Size& minimum,
                                        const kvx::ViE::Size& maximum) {
  VX_VIDEO(v);
  if (!v) return;
  v->setViewLayoutFormat(minimum, maximum);
  v->update();
}

void MeetingClient::setViewLayoutFlags(int flags) {
  VX_VIDEO(v);
  if (!v) return;
  v->setViewLayoutFlags(flags);
  v->update();
}

kvx::VideoEngine::Statistics MeetingClient::getVideoStatistics() const {
  VX_VIDEO(v);
  return v ? v->statistics() : kvx::VideoEngine::Statistics();
}

bool MeetingClient::isVideoEngineStarted() const {
  VX_VIDEO(v);
  return v && v->isStarted();
}

bool MeetingClient::updateVideoEngine() {
  VX_VIDEO(v);
  if (!v) return false;
  v->update();
  return true;
}

void MeetingClient::selectPresenter(unsigned sourceType, types::SessionId id) {
  VX_VIDEO(v);
  if (!v) return;
  types::SessionId previous = 0;
  {
    ClientReadLock lock(m_xStateLock);
    const auto it = m_xSelectedPresenters.find(sourceType);
    if (it != m_xSelectedPresenters.end()) previous = it->second;
  }
  v->selectPresenter(sourceType, id);
  VXLOGS(Log::INF, "MeetingClient::selectPresenter sourceType = "
                       << sourceType << " selectedPresenter = " << previous
                       << " sessionId = " << id);
  videoOrNull(getVideoNotificationsDelegate())
      .videoSelectPresenterModeChanged(sourceType, id, id != 0);
  ClientWriteLock lock(m_xStateLock);
  if (id == 0)
    m_xSelectedPresenters.erase(sourceType);
  else
    m_xSelectedPresenters[sourceType] = id;
}

// Locking means choosing whoever the video controller names as presenter at this moment; later
// changes are not followed here. Unlocking is a selection of 0.
void MeetingClient::lockVideoPresenter(unsigned sourceType, bool lock) {
  if (!lock) {
    selectPresenter(sourceType, 0);
    return;
  }
  VXLOGS(Log::INF,
         "MeetingClient::lockVideoPresenter sourceType = " << sourceType << " lock = " << 1);
  const auto video = getVideoController();
  // With no controller, or when it names nobody, the id is 0 and the call clears the selection
  // instead of fixing one.
  selectPresenter(sourceType, video ? video->videoPresenter(sourceType) : 0);
}

types::SessionId MeetingClient::selectedPresenter(unsigned sourceType) const {
  ClientReadLock lock(m_xStateLock);
  const auto it = m_xSelectedPresenters.find(sourceType);
  return it != m_xSelectedPresenters.end() ? it->second : 0;
}

// ---- the video controller's renderers -----------------------------------------------------

VideoRenderer* MeetingClient::getRenderer(unsigned source) const {
  const auto video = getVideoController();
  return video ? video->getVideoRenderer(source) : nullptr;
}

bool MeetingClient::setRenderer(VideoRenderer* renderer) {
  const auto video = getVideoController();
  if (video) video->setVideoRenderer(renderer);
  return true;
}

void MeetingClient::removeRenderer(unsigned source) {
  if (const auto video = getVideoController()) video->removeVideoRenderer(source);
}

// ---- the screen-sharing controller ----------------------------------------------------------

namespace {
// The controller when the call is established with a call line.
boost::shared_ptr<ScreenSharingController> sharingWhenStarted(const MeetingClient& client) {
  // Both conditions are needed: a started client may have no line. The empty pointer returned here
  // is what the callers below turn into false.
  if (!client.isStarted() || !client.getVoIPClient()) return {};
  return client.getScreenSharingController();
}
} // namespace

// In this group true means that the request was handed to the controller, not that the far side
// acted on it, since these controller calls return nothing that is checked here.
bool MeetingClient::setScreenSharingMode() {
  const auto ss = sharingWhenStarted(*this);
  if (!ss) return false;
  ss->setWhiteboardMode(ScreenSharingController::Screen);
  return true;
}

bool MeetingClient::setWhiteboardSharingMode() {
  const auto ss = sharingWhenStarted(*this);
  if (!ss) return false;
  ss->setWhiteboardMode(ScreenSharingController::Whiteboard);
  return true;
}

bool MeetingClient::setWhiteboardSize(int width, int height) {
  const auto ss = sharingWhenStarted(*this);
  if (!ss) return false;
  ss->setWhiteboardSize(width, height);
  return true;
}

bool MeetingClient::setRemoteWhiteboardAllowed(bool allowed) {
  const auto ss = sharingWhenStarted(*this);
  if (!ss) return false;
  ss->setRemoteWhiteboardAllowed(allowed);
  return true;
}

// A session id of 0 names nobody, so it is refused before the controller is even looked up;
// directorRequest does the same. The other director and presenter calls pass any id on.
bool MeetingClient::requestWhiteboardAction(types::SessionId id, types::WhiteboardAction action) {
  const auto ss =
      id != 0 ? sharingWhenStarted(*this) : boost::shared_ptr<ScreenSharingController>();
  if (!ss) return false;
  ss->requestWhiteboardAction(id, action);
  return true;
}

// Here, and in stopScreenSharing, the controller's own answer is returned, so false may also mean
// that the controller refused.
bool MeetingClient::startScreenSharing() {
  const auto ss = sharingWhenStarted(*this);
  return ss && ss->startScreenSharing();
}

bool MeetingClient::stopScreenSharing() {
  const auto ss = sharingWhenStarted(*this);
  return ss && ss->stopScreenSharing(false);
}

bool MeetingClient::directorRequest(types::SessionId id) {
  const auto ss =
      id != 0 ? sharingWhenStarted(*this) : boost::shared_ptr<ScreenSharingController>();
  if (!ss) return false;
  ss->directorRequest(id);
  return true;
}

bool MeetingClient::directorCancelRemoteControl(types::SessionId id) {
  const auto ss = sharingWhenStarted(*this);
  if (!ss) return false;
  ss->directorCancelRemoteControl(id);
  return true;
}

bool MeetingClient::directorPromoteStatus(types::SessionId id, unsigned status) {
  const auto ss = sharingWhenStarted(*this);
  if (!ss) return false;
  ss->directorPromoteStatus(id, status);
  return true;
}

bool MeetingClient::presenterTakeControl(types::SessionId id) {
  const auto ss = sharingWhenStarted(*this);
  if (!ss) return false;
  ss->presenterTakeControl(id);
  return true;
}

bool MeetingClient::presenterReleaseControl(types::SessionId id) {
  const auto ss = sharingWhenStarted(*this);
  if (!ss) return false;
  ss->presenterReleaseControl(id);
  return true;
}

// Key, mouse and wheel events pass through one by one, unchanged and unqueued. The started check
// is repeated for each, so events arriving after the call has ended are dropped with false.
bool MeetingClient::directorKeyboardData(types::SessionId id, const std::string& characters,
                                         int keyCode, bool keyDown, bool autorepeat,
                                         unsigned modifiers) {
  const auto ss = sharingWhenStarted(*this);
  if (!ss) return false;
  ss->directorKeyboardData(id, characters, keyCode, keyDown, autorepeat, modifiers);
  return true;
}

bool MeetingClient::directorMouseData(types::SessionId id, int type, int button, int clicks, int x,
                                      int y, unsigned modifiers) {
  const auto ss = sharingWhenStarted(*this);
  if (!ss) return false;
  ss->directorMouseData(id, type, button, clicks, x, y, modifiers);
  return true;
}

bool MeetingClient::directorScrollWheelData(types::SessionId id, int deltaX, int deltaY,
                                            unsigned modifiers) {
  const auto ss = sharingWhenStarted(*this);
  if (!ss) return false;
  ss->directorScrollWheelData(id, deltaX, deltaY, modifiers);
  return true;
}

// Takes just the session id: the clipboard's content is not passed through this method.
bool MeetingClient::directorClibpoardData(types::SessionId id) {
  const auto ss = sharingWhenStarted(*this);
  if (!ss) return false;
  ss->directorClipboardData(id);
  return true;
}

// ---- screen-sharing statistics ----------------------------------------------------------------

ScreenSharingStats& MeetingClient::screenSharingStats() {
  ClientWriteLock lock(m_xStateLock);
  if (!m_pScreenSharingStats) m_pScreenSharingStats = boost::make_shared<ScreenSharingStats>();
  return *m_pScreenSharingStats;
}

types::ScreenSharingStatistics MeetingClient::getScreenSharingStatistics() {
  // The line is held to the end of the method, which keeps the engine and its counters in place
  // while they are read.
  const boost::shared_ptr<kvx::VoIPClient> line = getVoIPClient();
  kvx::ScreenSharingEngine* engine = line ? line->screenSharingEngine() : nullptr;
  // A facade without an engine behind it (a test's) has no counters.
  kvx::MTE::TCPStats* counters = engine && engine->engine() ? engine->ioStats() : nullptr;
  // Called with a null pointer when there is no line, engine or counters behind it. The statistics
  // object belongs to the client, not to the line, so the same one serves successive calls to this
  // method.
  return screenSharingStats().read(counters);
}

#undef VX_AUDIO
#undef VX_VIDEO

} // namespace tvrq
