/*
 * Passes video calls on to one shared MeetingClient, either directly, as a task for its I/O
 * service, or as a task whose result the caller waits for. Tasks that change state go through
 * handOver, which ties the life of the proxy, and with it the client, to the queued work. Waiting
 * calls capture the client alone and never touch the proxy from the task. A capture start given
 * only a size takes a longer path: the flag is set at once, then the I/O thread lists the device's
 * capabilities, scores them in chooseCapability and sets the camera with the winner.
 */
#include "VideoEngineProxy.h"

#include "CallSync.h"
#include "Log/Log.h"
#include "MeetingClient.h"
#include "VideoController.h"
#include "proxies/VideoRenderer.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <limits>
#include <utility>

namespace tvrq {

namespace {

// Shared by all the waiting calls below, so a caller can stay blocked this long while the I/O
// thread is busy with other work.
const boost::chrono::seconds kVideoProxyWait(3600);

// |a - b| with the difference taken as a signed 32-bit number, as the
// engine's sizes are compared.
int64_t distance32(uint32_t a, uint32_t b) {
  // The subtraction wraps in 32 bits and the cast restores the sign: 640 against 1280 gives -640,
  // hence 640. Widening to 64 bits before the negation keeps -2147483648 from overflowing.
  const int64_t d = static_cast<int32_t>(a - b);
  return d < 0 ? -d : d;
}

} // namespace

// The client must not be null: it is not checked here, the member is const and cannot be set
// later, and the methods dereference it directly.
VideoEngineProxy::VideoEngineProxy(boost::shared_ptr<MeetingClient> client)
    : m_pMeetingClient(std::move(client)) {}

VideoEngineProxy::~VideoEngineProxy() = default;

// The strong reference comes first: a proxy no shared pointer owns throws
// before anything is handed over, with or without an I/O service.
template <class Call> void VideoEngineProxy::handOver(Call call) {
  boost::shared_ptr<VideoEngineProxy> self = shared_from_this();
  boost::asio::io_context* io = ioService();
  // Without an I/O service the call is dropped silently, and the caller gets no sign of it.
  if (!io) return;
  // The task owns the proxy, so the proxy and its client outlive the caller's own reference until
  // the task has run. The references passed to the call are valid only during that call.
  boost::asio::dispatch(*io, [self = std::move(self), call = std::move(call)]() mutable {
    call(*self, *self->m_pMeetingClient);
  });
}

// ---- on the caller's thread -----------------------------------------------------------------

boost::asio::io_context* VideoEngineProxy::ioService() const {
  return m_pMeetingClient->ioService();
}

bool VideoEngineProxy::isStarted() const {
  return m_pMeetingClient->isVideoEngineStarted();
}

boost::shared_ptr<kvx::ViE::Frame> VideoEngineProxy::lockRenderFrame(unsigned slot) {
  return m_pMeetingClient->lockRenderFrame(slot);
}

void VideoEngineProxy::unlockRenderFrame(const boost::shared_ptr<kvx::ViE::Frame>& frame) {
  m_pMeetingClient->unlockRenderFrame(frame);
}

bool VideoEngineProxy::isVideoProcessingInitialized() const {
  return m_pMeetingClient->isVideoProcessingInitialized();
}

bool VideoEngineProxy::isVideoProcessingIdle(int seconds) const {
  return m_pMeetingClient->isVideoProcessingIdle(seconds);
}

bool VideoEngineProxy::configureVideoProcessing(const std::string& name) {
  return m_pMeetingClient->configureVideoProcessing(name);
}

void VideoEngineProxy::configureVideoDump(const DumpWriter::Parameters& parameters) {
  m_pMeetingClient->configureVideoDump(parameters);
}

void VideoEngineProxy::setVideoDumpLocation(const std::string& path) {
  m_pMeetingClient->setVideoDumpLocation(path);
}

void VideoEngineProxy::setVideoDumpMetadata(const std::string& text) {
  m_pMeetingClient->setVideoDumpMetadata(text);
}

void VideoEngineProxy::startVideoDumpWrite() {
  m_pMeetingClient->startVideoDumpWrite();
}

void VideoEngineProxy::stopVideoDumpWrite() {
  m_pMeetingClient->stopVideoDumpWrite();
}

std::vector<kvx::ViE::Device> VideoEngineProxy::getCaptureDevices() const {
  return m_pMeetingClient->getCaptureDevices();
}

std::vector<kvx::ViE::DevCapability>
VideoEngineProxy::getCaptureCapabilities(const kvx::ViE::Device& device) const {
  return m_pMeetingClient->getCaptureCapabilities(device);
}

// ---- handed over ----------------------------------------------------------------------------

void VideoEngineProxy::startVideoCapturing(const kvx::ViE::Device& device,
                                           const kvx::ViE::DevCapability& capability) {
  // Stored before the hand-over, so the calling thread reads the new value at once, even though
  // the camera is set later or, without an I/O service, not at all.
  m_bCapturingStarted.store(device != kvx::ViE::Device());
  handOver([device, capability](VideoEngineProxy&, MeetingClient& c) {
    c.setCaptureDevice(device, capability);
  });
}

void VideoEngineProxy::startVideoCapturing(const kvx::ViE::Device& device, unsigned width,
                                           unsigned height) {
  m_bCapturingStarted.store(device != kvx::ViE::Device());
  handOver([device, width, height](VideoEngineProxy& p, MeetingClient&) {
    // The capabilities are looked up inside the task, so the caller does not wait for the device
    // to be queried.
    p.onStartVideoCapturing(device, width, height);
  });
}

void VideoEngineProxy::stopVideoCapturing() {
  m_bCapturingStarted.store(false);
  handOver([](VideoEngineProxy&, MeetingClient& c) {
    // Stopping is a start with the empty device, so it takes the same route as a start and, when
    // both come from one thread, the later of the two decides.
    c.setCaptureDevice(kvx::ViE::Device(), kvx::ViE::DevCapability());
  });
}

void VideoEngineProxy::update() {
  handOver([](VideoEngineProxy&, MeetingClient& c) { c.updateVideoEngine(); });
}

void VideoEngineProxy::setRenderFormat(kvx::ViE::RawFormat::Type format) {
  handOver([format](VideoEngineProxy&, MeetingClient& c) { c.setRenderFormat(format); });
}

void VideoEngineProxy::startVideoRenderer(VideoRenderer* renderer) {
  if (!renderer) return;
  // Read now, as the stop does: an application that starts and at once
  // stops and frees a renderer has freed it by the time the I/O thread runs
  // this start, which only keeps the pointer for the source.
  const unsigned source = renderer->videoSource();
  handOver([renderer, source](VideoEngineProxy&, MeetingClient& c) {
    // The controller is looked up when the task runs, not when it is queued; if there is none by
    // then, the start has no effect.
    if (const auto video = c.getVideoController()) video->setVideoRenderer(renderer, source);
  });
}

void VideoEngineProxy::stopVideoRenderer(VideoRenderer* renderer) {
  // Read now: by the time the I/O thread runs the removal the application
  // may have freed the renderer.
  const unsigned id = renderer->videoSource();
  stopVideoRenderer(id);
}

// Works from the source number alone, so it needs no live renderer; the pointer overload ends here
// too.
void VideoEngineProxy::stopVideoRenderer(unsigned id) {
  handOver([id](VideoEngineProxy&, MeetingClient& c) { c.removeRenderer(id); });
}

void VideoEngineProxy::selectPresenter(unsigned sourceType, types::SessionId id) {
  handOver(
      [sourceType, id](VideoEngineProxy&, MeetingClient& c) { c.selectPresenter(sourceType, id); });
}

void VideoEngineProxy::lockVideoPresenter(unsigned sourceType, bool lock) {
  handOver([sourceType, lock](VideoEngineProxy&, MeetingClient& c) {
    c.lockVideoPresenter(sourceType, lock);
  });
}

void VideoEngineProxy::enableSelfView(bool enable) {
  handOver([enable](VideoEngineProxy&, MeetingClient& c) { c.enableSelfView(enable); });
}

void VideoEngineProxy::enableSelfMirroring(bool enable) {
  handOver([enable](VideoEngineProxy&, MeetingClient& c) { c.enableSelfMirroring(enable); });
}

void VideoEngineProxy::rewindVideoSlots(kvx::ViE::RewindDirection direction, unsigned count) {
  handOver([direction, count](VideoEngineProxy&, MeetingClient& c) {
    c.rewindVideoSlots(direction, count);
  });
}

void VideoEngineProxy::postProcessVideo(const PostProcessing::State& state) {
  handOver([state](VideoEngineProxy&, MeetingClient& c) { c.postProcessVideo(state); });
}

void VideoEngineProxy::forceCaptureOveruse(bool force) {
  handOver([force](VideoEngineProxy&, MeetingClient& c) { c.forceCaptureOveruse(force); });
}

void VideoEngineProxy::enableRenderOveruse(bool enable) {
  handOver([enable](VideoEngineProxy&, MeetingClient& c) { c.enableRenderOveruse(enable); });
}

// ---- waiting --------------------------------------------------------------------------------
// The function keeps the meeting client alive and works on copies, so it
// may still run safely after its waiter gave up.

kvx::ViE::Device VideoEngineProxy::getCaptureDevice() {
  // A local copy, because a lambda cannot capture a member by itself and capturing this would tie
  // the task to a proxy that may be gone by then.
  const boost::shared_ptr<MeetingClient> client = m_pMeetingClient;
  return call::sync<kvx::ViE::Device>(
             ioService(), [client]() { return client->getCaptureDevice(); }, kVideoProxyWait)
      .value;
}

kvx::ViE::DevCapability VideoEngineProxy::getCaptureCapability() {
  const boost::shared_ptr<MeetingClient> client = m_pMeetingClient;
  return call::sync<kvx::ViE::DevCapability>(
             ioService(), [client]() { return client->getCaptureCapability(); }, kVideoProxyWait)
      .value;
}

kvx::VideoEngine::Statistics VideoEngineProxy::getVideoStatistics() {
  const boost::shared_ptr<MeetingClient> client = m_pMeetingClient;
  return call::sync<kvx::VideoEngine::Statistics>(
             ioService(), [client]() { return client->getVideoStatistics(); }, kVideoProxyWait)
      .value;
}

types::ScreenSharingStatistics VideoEngineProxy::getScreenSharingStatistics() {
  const boost::shared_ptr<MeetingClient> client = m_pMeetingClient;
  return call::sync<types::ScreenSharingStatistics>(
             ioService(), [client]() { return client->getScreenSharingStatistics(); },
             kVideoProxyWait)
      .value;
}

// The layout is both question and answer, yet the task must not hold a reference to it: a task
// that runs after the wait has ended would write into a caller's variable that may no longer
// exist. It therefore fills its own Answer, which is copied back here.
unsigned VideoEngineProxy::presentersStackSize(kvx::ViE::ViewLayout& layout) {
  const boost::shared_ptr<MeetingClient> client = m_pMeetingClient;
  struct Answer {
    unsigned size = 0;
    kvx::ViE::ViewLayout layout = kvx::ViE::Sidebar;
  };
  const kvx::ViE::ViewLayout asked = layout;
  const call::sync<Answer> s(
      ioService(),
      [client, asked]() {
        Answer a;
        a.layout = asked;
        // The client may change a.layout in place, which is why the size and the layout travel
        // back together.
        a.size = client->presentersStackSize(a.layout);
        return a;
      },
      kVideoProxyWait);
  // Returns before the assignment below; otherwise the Sidebar default of an unanswered Answer
  // would overwrite the caller's layout.
  if (!s.received) return 0;
  layout = s.value.layout;
  return s.value.size;
}

// An empty list may also mean that no answer came, since the received flag is not passed on.
std::vector<unsigned> VideoEngineProxy::presentersStack(int layout, unsigned count) {
  const boost::shared_ptr<MeetingClient> client = m_pMeetingClient;
  return call::sync<std::vector<unsigned>>(
             ioService(),
             [client, layout, count]() { return client->presentersStack(layout, count); },
             kVideoProxyWait)
      .value;
}

// ---- the capability for a size --------------------------------------------------------------

kvx::ViE::DevCapability
VideoEngineProxy::chooseCapability(const std::vector<kvx::ViE::DevCapability>& candidates,
                                   unsigned width, unsigned height, bool preferMjpeg) {
  const kvx::ViE::DevCapability requested(width, height);
  // The sum as the engine's unsigned 32-bit sizes add up; 0 would make every
  // score non-finite, so no candidate could win: the request stands.
  const uint32_t sum = static_cast<uint32_t>(width) + static_cast<uint32_t>(height);
  if (candidates.empty() || sum == 0) return requested;
  const float divisor = static_cast<float>(sum);
  // Starts above any score that can occur, so the first candidate is always taken and later ones
  // have to beat it.
  int64_t best = std::numeric_limits<int64_t>::max();
  const kvx::ViE::DevCapability* chosen = nullptr;
  for (const kvx::ViE::DevCapability& c : candidates) {
    // Width and height errors simply add up. For a request of 1280 x 720 the sum is 2000, and a
    // 960 x 540 candidate is off by 320 + 180 = 500, so relative is 0.25.
    const int64_t size = distance32(c.width, width) + distance32(c.height, height);
    const float relative = static_cast<float>(size) / divisor;
    // 100 points weigh as much as a size error of a tenth of width plus height, so an exact size
    // in another format (100) still beats 960 x 540 in MJPEG (250) for that request.
    const int64_t penalty = preferMjpeg && c.rawFormat != kvx::ViE::RawFormat::MJPEG ? 100 : 0;
    // Rates above 30 cost as much as rates below it: 15 fps adds 5 points, and both 0 and 60 fps
    // add 10.
    const float rate = static_cast<float>(distance32(c.fps, 30)) / 30.0f * 10.0f;
    // The size part is cut to whole points before the rest is added, so an error under a
    // thousandth of the sum counts as none. The 960 x 540 candidate at 15 fps in another format
    // scores 250 + 100 + 5 = 355.
    const float score =
        static_cast<float>(static_cast<int64_t>(relative * 1000.0f) + penalty) + rate;
    VXLOGS(Log::INF, "[capture] candidate =" << c.toString() << "p = " << score);
    // Since best holds only whole points, list order matters between near equals: with exact MJPEG
    // sizes, 19 fps scores about 3.67 and stores 3, so a later 20 fps at about 3.33 does not
    // replace it.
    if (static_cast<float>(best) > score) {
      chosen = &c;
      best = static_cast<int64_t>(score);
      // No score is negative, so nothing later in the list could win.
      if (score == 0.0f) break;
    }
  }
  // Returned by value, because chosen points into the caller's list, which may be a temporary as
  // in onStartVideoCapturing.
  return chosen ? *chosen : requested;
}

void VideoEngineProxy::onStartVideoCapturing(const kvx::ViE::Device& device, unsigned width,
                                             unsigned height) {
  MeetingClient& c = *m_pMeetingClient;
  // A device that reports no capabilities is still set, with the bare requested size.
  const kvx::ViE::DevCapability chosen =
      chooseCapability(c.getCaptureCapabilities(device), width, height, m_bPreferMjpeg);
  VXLOGS(Log::INF, "VideoEngineProxy::onStartVideoCapturing - " << chosen.toString());
  c.setCaptureDevice(device, chosen);
}

} // namespace tvrq
