// The video-engine proxy. Ordering (no camera, no X server): the kind of
// every operation as the calls it queues on a hand-driven I/O service show
// it, every operation on the I/O thread running there at once, the capture
// flag set before the queued call runs, waits behind a latch seeing the
// earlier writes, a renderer freed right after its removal was asked, the
// defaults without an I/O service. The capability chosen for a size as a
// table of candidates with their log lines, and through the meeting client.

#include "VideoEngineProxy.h"

#include "Log/Levels.h"
#include "Log/LogCapture.h"
#include "Support/EngineProxyFixture.h"
#include "proxies/VideoRenderer.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace videoproxy_test {

using Proxy = tvrq::VideoEngineProxy;
using kvx::ViE::DevCapability;
using kvx::ViE::Device;
using kvx::ViE::RawFormat;

using Kind = mctest::ProxyCallKind;

// One row of the table both ordering tests walk: the name labels a failure, the kind is what the
// queue must show, and the call takes the proxy as an argument so that the table is not bound to
// one proxy.
struct Operation {
  const char* name;
  Kind kind;
  std::function<void(Proxy&)> call;
};

// The smallest concrete renderer: it drops its frames, since these tests care only about which
// renderer is registered. The inherited constructor takes the id by which getRenderer later finds
// it.
struct NoFrames : tvrq::VideoRenderer {
  using tvrq::VideoRenderer::VideoRenderer;
  void onFrameAvailable(boost::shared_ptr<kvx::ViE::Frame>) override {}
};

// Fills in the format and rate that the two-argument constructor leaves out, so that a candidate
// can be written on one line of the score table.
DevCapability cap(uint32_t w, uint32_t h, RawFormat::Type f, uint32_t fps) {
  DevCapability c(w, h);
  c.rawFormat = f;
  c.fps = fps;
  return c;
}

// The order of the rows matters: the renderer is started before it is stopped, so walking the
// whole list leaves none registered. The renderer is captured by reference and must outlive the
// list, while the dump directory is captured by value. Waiting rows discard their answers, because
// only the queueing is under test here.
std::vector<Operation> operations(NoFrames& renderer, const std::string& dumpDir) {
  return {
      {"ioService", Kind::Direct, [](Proxy& p) { p.ioService(); }},
      {"isVideoCapturingStarted", Kind::Direct, [](Proxy& p) { p.isVideoCapturingStarted(); }},
      {"isStarted", Kind::Direct, [](Proxy& p) { p.isStarted(); }},
      {"lockRenderFrame", Kind::Direct,
       [](Proxy& p) { p.unlockRenderFrame(p.lockRenderFrame(0)); }},
      {"isVideoProcessingInitialized", Kind::Direct,
       [](Proxy& p) { p.isVideoProcessingInitialized(); }},
      {"isVideoProcessingIdle", Kind::Direct, [](Proxy& p) { p.isVideoProcessingIdle(1); }},
      {"configureVideoProcessing", Kind::Direct, [](Proxy& p) { p.configureVideoProcessing(""); }},
      {"configureVideoDump", Kind::Direct,
       [](Proxy& p) { p.configureVideoDump(DumpWriter::Parameters()); }},
      {"setVideoDumpLocation", Kind::Direct,
       [dumpDir](Proxy& p) { p.setVideoDumpLocation(dumpDir); }},
      {"setVideoDumpMetadata", Kind::Direct, [](Proxy& p) { p.setVideoDumpMetadata("meta"); }},
      {"getCaptureDevices", Kind::Direct, [](Proxy& p) { p.getCaptureDevices(); }},
      {"getCaptureCapabilities", Kind::Direct,
       [](Proxy& p) { p.getCaptureCapabilities(Device()); }},
      {"startVideoCapturing capability", Kind::HandedOver,
       [](Proxy& p) { p.startVideoCapturing(Device(), DevCapability()); }},
      {"startVideoCapturing size", Kind::HandedOver,
       [](Proxy& p) { p.startVideoCapturing(Device(), 640, 360); }},
      {"stopVideoCapturing", Kind::HandedOver, [](Proxy& p) { p.stopVideoCapturing(); }},
      {"update", Kind::HandedOver, [](Proxy& p) { p.update(); }},
      {"setRenderFormat", Kind::HandedOver, [](Proxy& p) { p.setRenderFormat(RawFormat::ARGB); }},
      {"startVideoRenderer", Kind::HandedOver,
       [&renderer](Proxy& p) { p.startVideoRenderer(&renderer); }},
      {"stopVideoRenderer renderer", Kind::HandedOver,
       [&renderer](Proxy& p) { p.stopVideoRenderer(&renderer); }},
      {"stopVideoRenderer id", Kind::HandedOver, [](Proxy& p) { p.stopVideoRenderer(9u); }},
      {"selectPresenter", Kind::HandedOver, [](Proxy& p) { p.selectPresenter(1, 0); }},
      {"lockVideoPresenter", Kind::HandedOver, [](Proxy& p) { p.lockVideoPresenter(1, false); }},
      {"enableSelfView", Kind::HandedOver, [](Proxy& p) { p.enableSelfView(true); }},
      {"enableSelfMirroring", Kind::HandedOver, [](Proxy& p) { p.enableSelfMirroring(false); }},
      {"rewindVideoSlots", Kind::HandedOver,
       [](Proxy& p) { p.rewindVideoSlots(kvx::ViE::RewindForward, 1); }},
      {"postProcessVideo", Kind::HandedOver,
       [](Proxy& p) { p.postProcessVideo(PostProcessing::State()); }},
      {"forceCaptureOveruse", Kind::HandedOver, [](Proxy& p) { p.forceCaptureOveruse(false); }},
      {"enableRenderOveruse", Kind::HandedOver, [](Proxy& p) { p.enableRenderOveruse(true); }},
      {"getCaptureDevice", Kind::Waiting, [](Proxy& p) { p.getCaptureDevice(); }},
      {"getCaptureCapability", Kind::Waiting, [](Proxy& p) { p.getCaptureCapability(); }},
      {"getVideoStatistics", Kind::Waiting, [](Proxy& p) { p.getVideoStatistics(); }},
      {"getScreenSharingStatistics", Kind::Waiting,
       [](Proxy& p) { p.getScreenSharingStatistics(); }},
      {"presentersStackSize", Kind::Waiting,
       [](Proxy& p) {
         // The layout argument is a reference the call may write to, so it needs a named variable.
         kvx::ViE::ViewLayout l = kvx::ViE::Gallery;
         p.presentersStackSize(l);
       }},
      {"presentersStack", Kind::Waiting, [](Proxy& p) { p.presentersStack(0, 4); }},
  };
}

// Gives each test a proxy over the fixture's client. Queued calls stay put until the test drains
// them or starts the I/O thread, so a test can look at the state between the request and its
// effect.
class VideoEngineProxyOrder : public mctest::HandDrivenClientTest {
protected:
  void SetUp() override {
    HandDrivenClientTest::SetUp();
    // A shared pointer has to own the proxy, because queueing a call throws boost::bad_weak_ptr
    // otherwise.
    proxy = boost::make_shared<Proxy>(client);
  }
  void TearDown() override {
    // The reverse of SetUp: the proxy goes before the fixture that supplied its client is torn
    // down.
    proxy.reset();
    HandDrivenClientTest::TearDown();
  }

  boost::shared_ptr<Proxy> proxy;
  // A device that differs from Device(), so starting it raises the capture flag, where starting
  // the empty one clears it.
  const Device camera{"/dev/video9", "Cam"};
};

TEST_F(VideoEngineProxyOrder, EachOperationQueuesWhatItsKindSays) {
  NoFrames renderer(9);
  for (const Operation& op : operations(renderer, dir.path())) {
    SCOPED_TRACE(op.name);
    // A fatal failure inside the helper would otherwise only leave the helper; the macro ends this
    // test as well, before later rows run on a queue in an unknown state.
    ASSERT_NO_FATAL_FAILURE(expectQueuesAsItsKindSays(op.kind, [&] { op.call(*proxy); }));
  }
  // Id 9 was started and then stopped, by pointer and by id, so nothing may still refer to the
  // local renderer when it goes out of scope.
  EXPECT_EQ(nullptr, client->getRenderer(9));
}

// A waiting operation that queued itself here would block the very thread that has to answer it,
// so running in place is a need and not just a shortcut.
TEST_F(VideoEngineProxyOrder, OnTheIOThreadEveryOperationRunsAtOnce) {
  NoFrames renderer(9);
  for (const Operation& op : operations(renderer, dir.path())) {
    SCOPED_TRACE(op.name);
    bool returned = false;
    // The count of 1 is the enclosing call alone; an operation that queued its work instead of
    // running it would add to it.
    EXPECT_EQ(1u, runAsIOCall([&] {
                op.call(*proxy);
                returned = true;
              }));
    EXPECT_TRUE(returned);
  }
  // Handed-over writes have taken effect when they return there, and a
  // wait reads them without waiting.
  runAsIOCall([&] {
    // The client is read directly after each write, inside the same I/O call, so a write that had
    // merely been queued would still show the old value.
    proxy->startVideoCapturing(camera, DevCapability(320, 180));
    EXPECT_EQ(camera, client->getCaptureDevice());
    EXPECT_EQ(camera, proxy->getCaptureDevice());
    EXPECT_EQ(DevCapability(320, 180), proxy->getCaptureCapability());
    proxy->startVideoRenderer(&renderer);
    EXPECT_EQ(&renderer, client->getRenderer(9));
    proxy->stopVideoRenderer(&renderer);
    EXPECT_EQ(nullptr, client->getRenderer(9));
  });
}

// Callers may ask for the flag straight after a start or stop, so it follows the latest request
// and not the client. Here it goes false, true, false, true while all three requests are still
// queued.
TEST_F(VideoEngineProxyOrder, TheCaptureFlagChangesBeforeTheQueuedCallRuns) {
  EXPECT_FALSE(proxy->isVideoCapturingStarted());
  proxy->startVideoCapturing(camera, DevCapability(640, 480));
  EXPECT_TRUE(proxy->isVideoCapturingStarted());
  proxy->stopVideoCapturing();
  EXPECT_FALSE(proxy->isVideoCapturingStarted());
  proxy->startVideoCapturing(camera, 1280, 720);
  EXPECT_TRUE(proxy->isVideoCapturingStarted());
  // Nothing has reached the client yet.
  EXPECT_EQ(Device(), client->getCaptureDevice());
  // The two starts and the stop are one job each, run in the order they were asked; none is merged
  // or dropped, although the flag has already moved past them.
  EXPECT_EQ(3u, drain());
  // The sized start ran last: no capabilities listed, the size requested.
  EXPECT_EQ(camera, client->getCaptureDevice());
  EXPECT_EQ(DevCapability(1280, 720), client->getCaptureCapability());
  // The empty device clears the flag and is still handed to the client.
  proxy->startVideoCapturing(Device(), DevCapability(640, 480));
  // A start does not always mean true: the flag depends on whether the device is empty.
  EXPECT_FALSE(proxy->isVideoCapturingStarted());
  EXPECT_EQ(1u, drain());
  EXPECT_EQ(Device(), client->getCaptureDevice());
}

TEST_F(VideoEngineProxyOrder, WaitsBehindALatchSeeTheEarlierWrites) {
  // The thread is held at the latch before anything is queued, so both writes are sure to be
  // pending during the checks below.
  startLatchedIOThread();
  proxy->startVideoCapturing(camera, DevCapability(640, 360));
  proxy->setRenderFormat(RawFormat::RGB24);
  // Readings of the caller's kind answer while the I/O thread is held.
  EXPECT_TRUE(proxy->getCaptureDevices().empty());
  EXPECT_FALSE(proxy->isStarted());
  EXPECT_TRUE(proxy->isVideoCapturingStarted());
  Device seen;
  // Taken before the reader starts; read any later, the count might already include the reader's
  // job and the wait for a new one would not end as meant.
  const size_t before = tvrq::call::detail::jobsQueued();
  std::atomic<bool> back{false};
  std::thread reader([&] {
    // Written without a lock: this thread reads it only after the join, which orders the two
    // accesses. The flag beside it is atomic because it is read while the reader is still running.
    seen = proxy->getCaptureDevice();
    back = true;
  });
  ASSERT_TRUE(waitersQueued(before));
  // Its job is queued but the latch is closed, so the reader must still be blocked. Without the
  // wait above, this could pass merely because the thread had not started yet.
  EXPECT_FALSE(back.load());
  release();
  reader.join();
  EXPECT_EQ(camera, seen);
  EXPECT_EQ(DevCapability(640, 360), proxy->getCaptureCapability());
  // The engine is read directly here, which is sound because the earlier waits were queued behind
  // setRenderFormat and have been answered.
  EXPECT_EQ(RawFormat::RGB24, line->videoEngine()->renderFormat());
}

// The removal takes the renderer's source on the caller's thread: the
// application may free the renderer as soon as the call returns, before the
// I/O thread runs the removal (AddressSanitizer watches the read).
TEST_F(VideoEngineProxyOrder, ARendererFreedRightAfterItsRemovalWasAsked) {
  auto* renderer = new NoFrames(12);
  proxy->startVideoRenderer(renderer);
  EXPECT_EQ(1u, drain());
  EXPECT_EQ(renderer, client->getRenderer(12));
  proxy->stopVideoRenderer(renderer);
  delete renderer;
  EXPECT_EQ(1u, drain());
  EXPECT_EQ(nullptr, client->getRenderer(12));
  // The same on a running I/O thread, held until the renderer is gone.
  renderer = new NoFrames(13);
  proxy->startVideoRenderer(renderer);
  // Drained by hand before the thread starts, so the removal is the only renderer work left behind
  // the latch.
  EXPECT_EQ(1u, drain());
  startLatchedIOThread();
  proxy->stopVideoRenderer(renderer);
  // The latch is still closed, so the removal cannot have run before the memory is gone.
  delete renderer;
  release();
  EXPECT_TRUE(proxy->presentersStack(0, 1).empty()); // behind both
  EXPECT_EQ(nullptr, client->getRenderer(13));
}

// With no service there is nowhere to run a call: writes never reach the client and waits return
// default values instead of blocking. The flag still moves, since it is set on the caller's side.
TEST_F(VideoEngineProxyOrder, WithoutAnIOServiceWaitsGiveDefaultsAndTheFlagStillMoves) {
  boost::shared_ptr<mctest::LiveTestClient> alone;
  // The client is built on the service loop, and released there again below.
  onServiceLoop([&] {
    alone = boost::make_shared<mctest::LiveTestClient>(
        nullptr, [](tvrq::VoIPClientDelegate* d) -> boost::shared_ptr<kvx::VoIPClient> {
          return boost::make_shared<mctest::LiveLine>(d);
        });
  });
  auto p = boost::make_shared<Proxy>(alone);
  p->startVideoCapturing(camera, DevCapability(640, 480));
  EXPECT_TRUE(p->isVideoCapturingStarted());
  // The flag says started while the client has no device: the request was accepted but never
  // carried out.
  EXPECT_EQ(Device(), alone->getCaptureDevice());
  EXPECT_EQ(Device(), p->getCaptureDevice());
  EXPECT_EQ(DevCapability(), p->getCaptureCapability());
  const tvrq::types::ScreenSharingStatistics s = p->getScreenSharingStatistics();
  EXPECT_EQ(0u, s.bytesReceived + s.bytesSent + s.receiveBitrate + s.sendBitrate);
  kvx::ViE::ViewLayout layout = kvx::ViE::Gallery;
  EXPECT_EQ(0u, p->presentersStackSize(layout));
  // Without an answer the caller's own layout is left as it was.
  EXPECT_EQ(kvx::ViE::Gallery, layout);
  EXPECT_TRUE(p->presentersStack(0, 4).empty());
  p->stopVideoCapturing();
  EXPECT_FALSE(p->isVideoCapturingStarted());
  p.reset();
  onServiceLoop([&] { alone.reset(); });
  // With an answer the layout comes back as the client wrote it.
  layout = kvx::ViE::Gallery;
  // Starts at 7 so that the 0 expected later must come from the call and not from the initial
  // value.
  std::atomic<unsigned> size{7};
  const size_t before = tvrq::call::detail::jobsQueued();
  std::thread reader([&] { size = proxy->presentersStackSize(layout); });
  ASSERT_TRUE(waitersQueued(before));
  EXPECT_EQ(1u, drain());
  reader.join();
  EXPECT_EQ(0u, size.load());
  // The layout was reset to Gallery, so Sidebar can only have been written by the answered call;
  // the join makes it readable here.
  EXPECT_EQ(kvx::ViE::Sidebar, layout);
}

// A proxy on the stack has no owner to share, so a queued call cannot keep it alive and asking for
// one throws. The flag is set before that point and is not rolled back, and nothing is left in the
// queue.
TEST_F(VideoEngineProxyOrder, AProxyNoSharedPointerOwnsThrowsAfterTheFlagMoved) {
  Proxy alone(client);
  EXPECT_THROW(alone.startVideoCapturing(camera, DevCapability(640, 480)), boost::bad_weak_ptr);
  EXPECT_TRUE(alone.isVideoCapturingStarted());
  EXPECT_THROW(alone.update(), boost::bad_weak_ptr);
  EXPECT_EQ(0u, drain());
}

// ------------------------------------------------------------- the capability for a size

TEST(VideoEngineProxyCapability, CandidatesScoreBySizeFormatAndRate) {
  // One choice with its inputs, the candidate expected to win and the scores expected in the log.
  struct Row {
    const char* what;
    unsigned width, height;
    bool preferMjpeg;
    std::vector<DevCapability> candidates;
    int chosen;                      // index, or -1 for the requested size itself
    std::vector<std::string> scores; // the candidates logged, in order
  };
  // Lower scores win. A width 64 short of 1280 costs 32, a format other than MJPEG costs 100 when
  // MJPEG is preferred, and the rate costs a third of its distance from 30: 68 gives 38 / 3 =
  // 12.6667. Only whole parts are compared, so 12.3333 does not beat 12.6667, and 0 does not beat
  // 0.333333. The earlier candidate keeps a tie.
  const std::vector<Row> rows = {
      {"worked example",
       1280,
       720,
       true,
       {cap(640, 480, RawFormat::YUY2, 30), cap(1280, 720, RawFormat::MJPEG, 30)},
       1,
       {"540", "0"}},
      {"MJPEG penalty",
       1280,
       720,
       true,
       {cap(1280, 720, RawFormat::YUY2, 30), cap(1216, 720, RawFormat::MJPEG, 30)},
       1,
       {"100", "32"}},
      {"no penalty without the preference",
       1280,
       720,
       false,
       {cap(1216, 720, RawFormat::MJPEG, 30), cap(1280, 720, RawFormat::YUY2, 30)},
       1,
       {"32", "0"}},
      {"12.7 then 12.3: the whole part decides",
       640,
       360,
       true,
       {cap(640, 360, RawFormat::MJPEG, 68), cap(640, 360, RawFormat::MJPEG, 67)},
       0,
       {"12.6667", "12.3333"}},
      {"an exact match ends the scan",
       640,
       360,
       true,
       {cap(640, 360, RawFormat::MJPEG, 30), cap(320, 180, RawFormat::MJPEG, 30)},
       0,
       {"0"}},
      {"after 0.33 an exact match neither wins nor ends the scan",
       640,
       360,
       true,
       {cap(640, 360, RawFormat::MJPEG, 29), cap(640, 360, RawFormat::MJPEG, 30),
        cap(320, 180, RawFormat::MJPEG, 30)},
       0,
       {"0.333333", "0", "500"}},
      {"an empty list", 1280, 720, true, {}, -1, {}},
      {"0 x 0", 0, 0, true, {cap(640, 480, RawFormat::MJPEG, 30)}, -1, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // A fresh capture for each row, so the lines of one row cannot leak into the next.
    LogTest::ScopedCapture log(Log::INF);
    const DevCapability got =
        Proxy::chooseCapability(r.candidates, r.width, r.height, r.preferMjpeg);
    // -1 stands for no usable candidate, when the requested size itself comes back, even 0 x 0.
    const DevCapability want =
        r.chosen < 0 ? DevCapability(r.width, r.height) : r.candidates[r.chosen];
    EXPECT_EQ(want, got) << got.toString();
    std::vector<std::string> expected;
    // Runs over the scores and not the candidates: a scan that ends early logs fewer lines, as
    // with the exact match that leaves 320 x 180 unscored.
    for (size_t i = 0; i < r.scores.size(); ++i)
      expected.push_back("[capture] candidate =" + r.candidates[i].toString() +
                         "p = " + r.scores[i]);
    // The whole list is compared, so an extra line fails as surely as a missing one.
    EXPECT_EQ(expected, log->texts());
  }
}

TEST_F(VideoEngineProxyOrder, TheSizedStartSetsTheChoiceAndLogsIt) {
  LogTest::ScopedCapture log(Log::INF);
  // Calls the I/O-side half directly, in an I/O call, without going through the queueing start.
  runAsIOCall([&] { proxy->onStartVideoCapturing(camera, 1280, 720); });
  EXPECT_EQ(DevCapability(1280, 720), client->getCaptureCapability());
  const std::vector<std::string> texts = log->texts();
  // Counts this one line instead of comparing the whole log, so other messages from the client do
  // not matter.
  EXPECT_EQ(1, std::count(texts.begin(), texts.end(),
                          "VideoEngineProxy::onStartVideoCapturing - " +
                              DevCapability(1280, 720).toString()));
}

} // namespace videoproxy_test
