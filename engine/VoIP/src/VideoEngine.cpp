/*
 * Gathers the video settings wanted for a session and passes them on as one batch. Setters write
 * into a private record and raise a changed flag; update() compares that record with the
 * dispatcher's for the log, lowers the flag and hands the record over. Getters read the private
 * record, so they give the wanted values even before update() has sent them. Calls on running
 * video skip the record: they look up the channel in the dispatcher and fall back to a default
 * answer or no action. The agent and the private state point at each other, and destruction on
 * either side updates that link.
 */
#include "VideoEngine.h"

#include "Log/Log.h"
#include "MediaDispatcher.h"
#include "OLCManager.h"
#include "ViE/Channel.h"
#include "ViE/Engine.h"
#include "ViE/PresentersRelay.h"
#include "VoIPException.h"
#include "VoIPSession.h"

#include <sstream>

namespace kvx {

// State behind the facade, created and deleted by VideoEngine. It is separate so that an agent can
// keep a pointer back to it and reach it from its own destructor.
class VideoEngineImpl {
public:
  explicit VideoEngineImpl(const boost::shared_ptr<VoIPSession>& s)
      : session(s), dispatcher(OLCManager::instance()->mediaDispatcherBySession(s)) {}

  // The session's video channel, or null.
  boost::shared_ptr<ViE::Channel> channel() const {
    // The dispatcher is looked up once, in the constructor; if that gave null, the object stays
    // without one for life and channel() answers null.
    if (!dispatcher) return nullptr;
    // Looked up for each call and not stored, since applying settings can create or remove the
    // channel. The cast also gives null when the engine found there is of another type.
    return boost::dynamic_pointer_cast<ViE::Channel>(dispatcher->engine(8));
  }

  boost::shared_ptr<VoIPSession> session;
  boost::shared_ptr<MediaDispatcher> dispatcher;
  // Not owned: this class detaches the agent but does not delete it.
  VideoEngine::Agent* agent = nullptr;
  MediaDispatcher::VideoSettings settings;
  // True when the record has been written since the last hand-over; update() is the place that
  // lowers it.
  bool changed = false;
};

// ---------------------------------------------------------------- agent

VideoEngine::Agent::Agent() = default;

VideoEngine::Agent::~Agent() {
  // Makes the private state forget this agent, which would otherwise leave it holding a pointer to
  // a destroyed object. The comparison leaves an agent set there in the meantime untouched.
  if (m_engine && m_engine->agent == this) m_engine->agent = nullptr;
  m_engine = nullptr;
}

// ---------------------------------------------------------------- facade

VideoEngine::VideoEngine(const boost::shared_ptr<VoIPSession>& session)
    : m_impl(new VideoEngineImpl(session)) {}

VideoEngine::~VideoEngine() {
  // Clears the agent's back pointer before the state is deleted, as the agent's destructor would
  // otherwise read freed memory. An agent that has since been attached to another engine points
  // elsewhere and keeps that newer link.
  if (m_impl->agent && m_impl->agent->m_engine == m_impl) m_impl->agent->m_engine = nullptr;
  delete m_impl;
}

VideoEngine::Agent* VideoEngine::agent() const {
  return m_impl->agent;
}

// The old agent is detached before the new one is linked, so passing the current agent again ends
// with the link in place. Null just detaches.
void VideoEngine::setAgent(Agent* agent) {
  if (m_impl->agent && m_impl->agent->m_engine == m_impl) m_impl->agent->m_engine = nullptr;
  m_impl->agent = agent;
  if (agent) agent->m_engine = m_impl;
}

bool VideoEngine::isStarted() const {
  const auto e = ViE::Engine::instance();
  return e && e->isStarted();
}

// Devices come from the shared ViE engine, not from the session, so they can be listed before the
// session has a video channel. Without an engine the list is empty.
std::vector<ViE::Device> VideoEngine::captureDevices() const {
  const auto e = ViE::Engine::instance();
  return e ? e->devices() : std::vector<ViE::Device>();
}

std::vector<ViE::DevCapability> VideoEngine::captureCapabilities(const ViE::Device& device) const {
  const auto e = ViE::Engine::instance();
  return e ? e->devCapabilities(device) : std::vector<ViE::DevCapability>();
}

// The reference points into the private record: its content changes with the next
// setCaptureDevice(), and it ends with this object.
const ViE::Device& VideoEngine::captureDevice() const {
  return m_impl->settings.captureDevice;
}

const ViE::DevCapability& VideoEngine::captureCapability() const {
  return m_impl->settings.captureCapability;
}

void VideoEngine::setCaptureDevice(const ViE::Device& device,
                                   const ViE::DevCapability& capability) {
  m_impl->settings.captureDevice = device;
  m_impl->settings.captureCapability = capability;
  // Set without a comparison, unlike the setters that use store(): choosing the same device again
  // still makes the next update() hand the record over.
  m_impl->changed = true;
}

ViE::RawFormat::Type VideoEngine::renderFormat() const {
  return m_impl->settings.renderFormat;
}

namespace {

// Writes and raises the flag only on a real difference, and does not lower it. Turning self view
// from off to on and back to off before an update() therefore leaves the flag raised, and a record
// equal to the earlier one is handed over.
template <class T> void store(T& member, const T& value, bool& changed) {
  if (member == value) return;
  member = value;
  changed = true;
}

} // namespace

void VideoEngine::setRenderFormat(ViE::RawFormat::Type format) {
  store(m_impl->settings.renderFormat, format, m_impl->changed);
}

ViE::ViewLayout VideoEngine::viewLayout() const {
  return m_impl->settings.viewLayout;
}

void VideoEngine::setConferenceMode(ViE::ViewLayout layout, unsigned streams, bool discardPrimary,
                                    bool forceRefresh) {
  // Tested before anything is written, so a refused call leaves the record as it was: 1 and 25
  // pass, 0 and 26 throw. The upper limit matches the 25 received entries in Statistics.
  if (streams == 0 || streams > 25)
    throw VoIPException("Number of video streams is out of borders");
  auto& s = m_impl->settings;
  // A forced refresh enters the branch even with equal values. An equal call without force skips
  // it, so a refresh asked for earlier and not yet sent stays in the record.
  if (layout != s.viewLayout || streams != s.receiveStreams ||
      discardPrimary != s.discardPrimaryStream || forceRefresh) {
    s.viewLayout = layout;
    s.receiveStreams = streams;
    s.discardPrimaryStream = discardPrimary;
    s.forceRefresh = forceRefresh;
  }
  // Outside the comparison on purpose of the flow: even a call with unchanged values marks the
  // mode and makes the next update() send the record.
  s.conferenceModeChanged = true;
  m_impl->changed = true;
}

void VideoEngine::setViewLayoutFormat(const ViE::Size& min, const ViE::Size& max) {
  // Equal heights pass; the widths take no part in this test. Both sizes are written together
  // below, after the check.
  if (max.height < min.height) throw VoIPException("Wrong tile sizes order");
  auto& s = m_impl->settings;
  if (!(min == s.minTileSize) || !(max == s.maxTileSize)) {
    s.minTileSize = min;
    s.maxTileSize = max;
    m_impl->changed = true;
  }
}

void VideoEngine::setViewLayoutFlags(int flags) {
  // store() deduces one type from member and value, so the int has to be cast. The bit pattern is
  // kept: -1 becomes 0xffffffff.
  store(m_impl->settings.viewLayoutFlags, static_cast<uint32_t>(flags), m_impl->changed);
}

void VideoEngine::enableSpectatorMode(bool enable) {
  store(m_impl->settings.spectatorMode, enable, m_impl->changed);
}

void VideoEngine::enableSelfView(bool enable) {
  store(m_impl->settings.selfView, enable, m_impl->changed);
}

void VideoEngine::enableSelfMirroring(bool enable) {
  store(m_impl->settings.selfMirroring, enable, m_impl->changed);
}

void VideoEngine::forceCaptureOveruse(bool force) {
  store(m_impl->settings.captureOveruse, force, m_impl->changed);
}

void VideoEngine::forceRenderOveruse(bool force) {
  store(m_impl->settings.renderOveruse, force, m_impl->changed);
}

void VideoEngine::enableRenderOveruseHandling(bool enable) {
  store(m_impl->settings.renderOveruseHandling, enable, m_impl->changed);
}

void VideoEngine::setCaptureCallback(ViE::CaptureCallback* callback) {
  // Pointers are compared, not the objects behind them: registering the same callback again is no
  // change.
  store(m_impl->settings.captureCallback, callback, m_impl->changed);
}

const ViE::DevCapability& VideoEngine::externalDevCapability() const {
  return m_impl->settings.externalCapability;
}

void VideoEngine::setExternalDevCapability(const ViE::DevCapability& capability) {
  store(m_impl->settings.externalCapability, capability, m_impl->changed);
}

void VideoEngine::enableExternalCapture(bool enable, const ViE::FrameBuffer& buffer) {
  auto& s = m_impl->settings;
  // A difference in either the switch or the buffer is enough to write both.
  if (enable == s.externalCapture && buffer == s.externalFrame) return;
  s.externalCapture = enable;
  s.externalFrame = buffer;
  m_impl->changed = true;
}

// Judged from the wanted settings, sent or not. Spectator mode overrides any source; otherwise a
// chosen camera is enough, and without one (a default Device) external capture decides.
bool VideoEngine::isBroadcastingAllowed() const {
  const auto& s = m_impl->settings;
  if (s.spectatorMode) return false;
  return s.captureDevice != ViE::Device() ? true : s.externalCapture;
}

namespace {

const char* deviceName(const ViE::Device& d) {
  return d.name().empty() ? "NONE" : d.name().c_str();
}

void logDifferences(const MediaDispatcher::VideoSettings& o,
                    const MediaDispatcher::VideoSettings& n) {
  std::ostringstream log;
  log << "Updating video settings:";
  // The start text already holds the opening bracket, so self view going from off to on reads " -
  // self view stream: [0] => [1]".
  const auto flag = [&](const char* start, bool a, bool b) {
    if (a != b) log << "\n" << start << (a ? 1 : 0) << "] => [" << (b ? 1 : 0) << "]";
  };
  if (o.captureDevice != n.captureDevice)
    log << "\n - capture device: [" << deviceName(o.captureDevice) << "] => ["
        << deviceName(n.captureDevice) << "]";
  if (o.captureCapability != n.captureCapability)
    log << "\n - capture capability: [" << o.captureCapability.toString() << "] => ["
        << n.captureCapability.toString() << "]";
  if (o.viewLayout != n.viewLayout)
    log << "\n - view layout: [" << ViE::PresentersRelay::viewLayout2str(o.viewLayout) << "] => ["
        << ViE::PresentersRelay::viewLayout2str(n.viewLayout) << "]";
  // The hex mode stays on in the stream until it is reset; without std::dec a later stream count
  // of 16 would be printed as 10.
  if (o.viewLayoutFlags != n.viewLayoutFlags)
    log << "\n - view layout flags: [0x" << std::hex << o.viewLayoutFlags << "] => [0x"
        << n.viewLayoutFlags << std::dec << "]";
  if (o.renderFormat != n.renderFormat)
    log << "\n - render format: [" << ViE::RawFormat::toString(o.renderFormat) << "] => ["
        << ViE::RawFormat::toString(n.renderFormat) << "]";
  if (o.receiveStreams != n.receiveStreams)
    log << "\n - number of receive streams: [" << o.receiveStreams << "] => [" << n.receiveStreams
        << "]";
  flag(" - discard primary stream: [", o.discardPrimaryStream, n.discardPrimaryStream);
  // A refresh is a single request and not a lasting state, so the new record alone is looked at.
  if (n.forceRefresh) log << "\n - force refresh: 1";
  if (!(o.minTileSize == n.minTileSize))
    log << "\n - min tile size: [" << o.minTileSize.toString() << "] => ["
        << n.minTileSize.toString() << "]";
  if (!(o.maxTileSize == n.maxTileSize))
    log << "\n - max tile size: [" << o.maxTileSize.toString() << "] => ["
        << n.maxTileSize.toString() << "]";
  if (o.externalCapability != n.externalCapability)
    log << "\n - external capability: [" << o.externalCapability.toString() << "] => ["
        << n.externalCapability.toString() << "]";
  flag(" - external capture: [", o.externalCapture, n.externalCapture);
  flag(" - spectator mode: [", o.spectatorMode, n.spectatorMode);
  flag(" - self view stream: [", o.selfView, n.selfView);
  flag(" - self mirroring: [", o.selfMirroring, n.selfMirroring);
  if (o.captureCallback != n.captureCallback)
    log << "\n - capture callback: [" << static_cast<const void*>(o.captureCallback) << "] => ["
        << static_cast<const void*>(n.captureCallback) << "]";
  flag(" - capture overuse: [", o.captureOveruse, n.captureOveruse);
  flag(" - render overuse: [", o.renderOveruse, n.renderOveruse);
  flag(" - render overuse handling: [", o.renderOveruseHandling, n.renderOveruseHandling);
  flag(" - conference mode changed: [", o.conferenceModeChanged, n.conferenceModeChanged);
  // One line per difference, each a log line of its own.
  std::istringstream lines(log.str());
  std::string line;
  // The text goes in as an argument of "%s": a percent sign in a device name is then not read as a
  // format.
  while (std::getline(lines, line))
    VXLOG(Log::EVT, "%s", line.c_str());
}

} // namespace

void VideoEngine::update() {
  // Without a dispatcher the flag stays raised, since nothing has been handed over.
  if (!m_impl->changed || !m_impl->dispatcher) return;
  // Has to come before the hand-over, while the dispatcher still holds the previous settings to
  // compare with.
  if (Log::Logger::isEnabled(Log::EVT))
    logDifferences(m_impl->dispatcher->videoSettings(), m_impl->settings);
  // Lowered before the call, so that a setter used while the dispatcher applies the record raises
  // it again and is not lost.
  m_impl->changed = false;
  m_impl->dispatcher->setVideoSettings(m_impl->settings);
  // Cleared once sent; otherwise each later update() would ask for the refresh again.
  m_impl->settings.forceRefresh = false;
}

VideoEngine::Statistics VideoEngine::statistics() const {
  const auto c = m_impl->channel();
  return c ? c->statistics() : Statistics();
}

std::vector<unsigned> VideoEngine::presentersStack(int layout, unsigned count) const {
  const auto c = m_impl->channel();
  if (!c) return std::vector<unsigned>();
  const auto ids = c->presentersStack(static_cast<ViE::ViewLayout>(layout), count);
  return std::vector<unsigned>(ids.begin(), ids.end());
}

unsigned VideoEngine::presentersStackSize(ViE::ViewLayout& layout) const {
  const auto c = m_impl->channel();
  if (!c) {
    // The caller's layout is overwritten here too, so it does not keep a stale value next to a
    // count of 0.
    layout = ViE::Sidebar;
    return 0;
  }
  return c->presentersStackSize(layout);
}

void VideoEngine::rewind(ViE::RewindDirection direction, unsigned steps) {
  if (const auto c = m_impl->channel()) c->rewindPresentersChain(direction, steps);
}

void VideoEngine::stopRewind() {
  if (const auto c = m_impl->channel()) c->stopRewindingPresentersChain();
}

void VideoEngine::selectPresenter(unsigned slot, unsigned sessionId) {
  if (const auto c = m_impl->channel()) c->selectPresenter(slot, sessionId);
}

bool VideoEngine::onExternalCaptureFrame(unsigned char* data, unsigned size,
                                         ViE::RawFormat::Type format, unsigned width,
                                         unsigned height) {
  const auto c = m_impl->channel();
  // False can mean that there is no channel or that the channel returned 0; the caller can't tell
  // the two apart.
  return c ? c->onExternalCaptureFrame(data, size, format, width, height) != 0 : false;
}

boost::shared_ptr<ViE::Frame> VideoEngine::getRenderFrame(unsigned id) {
  const auto c = m_impl->channel();
  return c ? c->getRenderFrame(id) : boost::shared_ptr<ViE::Frame>();
}

boost::shared_ptr<ViE::Frame> VideoEngine::lockRenderFrame(unsigned id) {
  const auto c = m_impl->channel();
  // A null frame is also the answer without a channel, so test the result before using it.
  return c ? c->lockRenderFrame(id) : boost::shared_ptr<ViE::Frame>();
}

void VideoEngine::unlockRenderFrame(const boost::shared_ptr<ViE::Frame>& frame) {
  if (const auto c = m_impl->channel()) c->unlockRenderFrame(frame);
}

} // namespace kvx
