// The video facade's settings record: defaults, the setters that mark it
// changed, their bounds, and update() with the lines it logs and the record
// it hands to the session's dispatcher.

#include "CallLineFixture.h"

#include "Log/LogCapture.h"
#include "VideoEngine.h"
#include "VoIPException.h"

#include <gtest/gtest.h>

namespace calltest {
namespace {

// Checks the settings record from both ends: withVideo() runs setters and getters on the current
// line's engine, on the loop, and pushes() and pushed() then read what arrived at that line's
// dispatcher. The setters only change the record, and it takes an update() to hand it over. The
// line lives on between withVideo() calls of one test, so settings and push counts carry over from
// one block to the next.
class VideoEngineFacade : public CallLineTest {
protected:
  // `fn` is held by reference, so the call on the loop has to finish before this returns. The
  // engine is looked up anew each time, which lets a test replace `line` between two calls.
  template <class Fn> void withVideo(Fn fn) {
    onLoop([&] {
      fn(*line->videoEngine());
      return 0;
    });
  }
  // A running total, not the pushes since the last look: three updates that send give 3.
  size_t pushes() { return dispatcherOfCurrent()->log.count("videoSettings"); }
  kvx::MediaDispatcher::VideoSettings pushed() { return dispatcherOfCurrent()->videoSettings(); }
};

TEST_F(VideoEngineFacade, NewRecordAndAnUpdateThatSendsNothing) {
  withVideo([](kvx::VideoEngine& v) {
    EXPECT_EQ(kvx::ViE::Device(), v.captureDevice());
    EXPECT_EQ(kvx::ViE::RawFormat::I420, v.renderFormat());
    EXPECT_EQ(kvx::ViE::Sidebar, v.viewLayout());
    EXPECT_FALSE(v.isBroadcastingAllowed());
    v.update();
  });
  EXPECT_EQ(0u, pushes());
}

// Each case makes one setter call and one update(), so the count is 0 or 1. Render format, self
// view and tile sizes are expected to send nothing when the value stays the same, while capture
// device and conference mode count as changed even then.
TEST_F(VideoEngineFacade, SettersMarkTheRecordAsTheyShould) {
  struct Case {
    const char* name;
    std::function<void(kvx::VideoEngine&)> set;
    size_t pushes;
  };
  const kvx::ViE::Device cam("id0", "Cam");
  const std::vector<Case> cases = {
      {"same render format",
       [](kvx::VideoEngine& v) { v.setRenderFormat(kvx::ViE::RawFormat::I420); }, 0},
      {"another render format",
       [](kvx::VideoEngine& v) { v.setRenderFormat(kvx::ViE::RawFormat::ARGB); }, 1},
      {"same capture device (none)",
       [](kvx::VideoEngine& v) {
         v.setCaptureDevice(kvx::ViE::Device(), kvx::ViE::DevCapability());
       },
       1},
      {"same conference mode",
       [](kvx::VideoEngine& v) { v.setConferenceMode(kvx::ViE::Sidebar, 25, false, false); }, 1},
      {"same self view", [](kvx::VideoEngine& v) { v.enableSelfView(true); }, 0},
      {"spectator mode", [](kvx::VideoEngine& v) { v.enableSpectatorMode(true); }, 1},
      {"same tile sizes",
       [](kvx::VideoEngine& v) { v.setViewLayoutFormat(kvx::ViE::Size(), kvx::ViE::Size()); }, 0},
  };
  // A new line for each case: its dispatcher's count starts at zero and no setting of the case
  // before is left in the record.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    onLoop([this] {
      line.reset(new TestLine());
      return 0;
    });
    withVideo([&](kvx::VideoEngine& v) {
      c.set(v);
      v.update();
    });
    EXPECT_EQ(c.pushes, pushes());
  }
}

TEST_F(VideoEngineFacade, Bounds) {
  withVideo([](kvx::VideoEngine& v) {
    // The nearest values outside the accepted range of 1 to 25; both ends of it are tried below.
    for (unsigned streams : {0u, 26u}) {
      try {
        v.setConferenceMode(kvx::ViE::Gallery, streams, false, false);
        ADD_FAILURE() << streams << " streams accepted";
      } catch (const kvx::VoIPException& e) {
        EXPECT_STREQ("Number of video streams is out of borders", e.what());
      }
    }
    // A refused call must leave the record alone: the layout passed along with the bad count was
    // Gallery.
    EXPECT_EQ(kvx::ViE::Sidebar, v.viewLayout()) << "unchanged";
    v.setConferenceMode(kvx::ViE::Gallery, 1, false, false);
    v.setConferenceMode(kvx::ViE::Gallery, 25, false, false);
    try {
      v.setViewLayoutFormat(kvx::ViE::Size(640, 360), kvx::ViE::Size(320, 180));
      ADD_FAILURE() << "max below min accepted";
    } catch (const kvx::VoIPException& e) {
      EXPECT_STREQ("Wrong tile sizes order", e.what());
    }
    // Accepted although the width falls from 640 to 320, because the height grows from 180 to 360
    // (the areas are equal, 115200). The refused pair above shrinks in both.
    v.setViewLayoutFormat(kvx::ViE::Size(640, 180), kvx::ViE::Size(320, 360));
  });
}

// The first update sets the flags to 0x10 before the capture begins, so the captured lines show
// only the step from there.
TEST_F(VideoEngineFacade, UpdateLogsTheDifferencesAndClearsForceRefresh) {
  withVideo([](kvx::VideoEngine& v) {
    v.setViewLayoutFlags(0x10);
    v.update();
  });
  LogTest::ScopedCapture cap(Log::EVT);
  withVideo([](kvx::VideoEngine& v) {
    v.setViewLayoutFlags(0x1f);
    v.setConferenceMode(kvx::ViE::Gallery, 25, false, true);
    v.update();
  });
  EXPECT_TRUE(pushed().forceRefresh) << "the dispatcher got it";
  std::vector<std::string> lines;
  // Keeps the heading and the lines that begin with " - ", in the order logged; other log output
  // cannot upset the comparison.
  for (const auto& t : cap->texts())
    if (t.rfind(" - ", 0) == 0 || t == "Updating video settings:") lines.push_back(t);
  EXPECT_EQ((std::vector<std::string>{
                "Updating video settings:", " - view layout: [Sidebar] => [Gallery]",
                " - view layout flags: [0x10] => [0x1f]", " - force refresh: 1",
                " - conference mode changed: [0] => [1]"}),
            lines);
  // Without this the search at the end would find the line of the previous update.
  cap->clear();
  withVideo([](kvx::VideoEngine& v) {
    v.setConferenceMode(kvx::ViE::Gallery, 25, false, false);
    v.update();
  });
  EXPECT_FALSE(pushed().forceRefresh) << "cleared after the push";
  // The first flags, the change to Gallery, and the repeated Gallery call, which sends again.
  EXPECT_EQ(3u, pushes());
  for (const auto& t : cap->texts())
    EXPECT_EQ(std::string::npos, t.find("conference mode changed")) << "only the first push";
}

// No update() here: the answer follows the record as soon as a setter returns.
TEST_F(VideoEngineFacade, BroadcastingAllowed) {
  withVideo([](kvx::VideoEngine& v) {
    EXPECT_FALSE(v.isBroadcastingAllowed());
    v.enableExternalCapture(true, kvx::ViE::FrameBuffer());
    EXPECT_TRUE(v.isBroadcastingAllowed()) << "no device: the external-capture flag";
    // The flag goes off first, so that the next true can come only from the device.
    v.enableExternalCapture(false, kvx::ViE::FrameBuffer());
    v.setCaptureDevice(kvx::ViE::Device("id0", "Cam"), kvx::ViE::DevCapability(640, 480));
    EXPECT_TRUE(v.isBroadcastingAllowed());
    v.enableSpectatorMode(true);
    EXPECT_FALSE(v.isBroadcastingAllowed()) << "never in spectator mode";
  });
}

TEST_F(VideoEngineFacade, LiveVideoWithoutAChannelAnswersDefaults) {
  withVideo([](kvx::VideoEngine& v) {
    // Starts as Gallery so that reading Sidebar afterwards proves the call wrote it.
    kvx::ViE::ViewLayout layout = kvx::ViE::Gallery;
    EXPECT_EQ(0u, v.presentersStackSize(layout));
    EXPECT_EQ(kvx::ViE::Sidebar, layout);
    EXPECT_TRUE(v.presentersStack(0, 5).empty());
    EXPECT_EQ(0u, v.statistics().transportType);
    EXPECT_FALSE(v.statistics().peerToPeer);
    unsigned char pixel[4] = {0, 0, 0, 0};
    EXPECT_FALSE(v.onExternalCaptureFrame(pixel, 4, kvx::ViE::RawFormat::ARGB, 1, 1));
    EXPECT_FALSE(v.getRenderFrame(0));
    EXPECT_FALSE(v.lockRenderFrame(0));
    // These have no result to check; they only have to return without a channel, the first of them
    // even with a null frame.
    v.unlockRenderFrame(boost::shared_ptr<kvx::ViE::Frame>());
    v.rewind(kvx::ViE::RewindForward, 1);
    v.stopRewind();
    v.selectPresenter(0, 7);
  });
}

TEST_F(VideoEngineFacade, DestroyedAgentDetachesItself) {
  // Only empty callbacks and no destructor of its own, so the detaching has to come from the base
  // class.
  struct Agent : kvx::VideoEngine::Agent {
    void onVideoFramesAvailable(const std::map<unsigned, boost::shared_ptr<kvx::ViE::Frame>>&,
                                unsigned) override {}
    void onVideoStreamingStatusChanged(bool) override {}
    void onVideoPresentersChainUpdated(kvx::ViE::ViewLayout, const std::vector<unsigned>&,
                                       unsigned long) override {}
    void onVideoPresentersStackUpdated(kvx::ViE::ViewLayout, unsigned) override {}
    void onVideoRewindingEnded() override {}
    void onVideoOveruseDetected(int) override {}
    void onStartCaptureDeviceFailure(const kvx::ViE::Device&, const kvx::ViE::DevCapability&,
                                     bool) override {}
  };
  withVideo([](kvx::VideoEngine& v) {
    Agent a;
    v.setAgent(&a);
    EXPECT_EQ(&a, v.agent());
    {
      Agent b;
      v.setAgent(&b);
    }
    // `a` is still alive here, but the agent replaced by `b` does not come back.
    EXPECT_EQ(nullptr, v.agent());
  });
}

} // namespace
} // namespace calltest
