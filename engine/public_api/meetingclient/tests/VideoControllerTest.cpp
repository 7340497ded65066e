// The video controller: frame batches from the video facade (records made
// here, handed over on the I/O thread) update the targets, the sources by
// session and the presenters and reach the renderers; the chain, stack and
// other engine events reach the video delegate; the own video switch, the
// automatic receive mode and the meeting's events start and stop the own
// video through the meeting client; proposals go to the bridge.

#include "VideoController.h"
#include "AttendeesManager.h"
#include "Log/LogCapture.h"
#include "MeetingAttendee.h"
#include "Support/CoreClientFixture.h"
#include "ViE/Types.h"
#include "proxies/VideoRenderer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

namespace videocontroller_test {

using mctest::IoThread;
using tvrq::types::SessionId;
using FrameMap = std::map<unsigned, boost::shared_ptr<kvx::ViE::Frame>>;

constexpr SessionId kOwn = 77;
constexpr unsigned kVideo = 4, kVideoPresenter = 16;

// The meeting client whose own video starts and stops are recorded.
class VideoClient : public mctest::CoreTestClient {
public:
  using mctest::CoreTestClient::CoreTestClient;
  bool startVideo(bool presenter, bool force) override {
    starts.add(std::string("startVideo ") + (presenter ? "1 " : "0 ") + (force ? "1" : "0"));
    return true;
  }
  bool stopVideo(bool flag) override {
    starts.add(std::string("stopVideo ") + (flag ? "1" : "0"));
    return true;
  }
  meetingtest::CallRecord starts;

protected:
  // The controller itself, not the handlers' recording one.
  boost::shared_ptr<tvrq::VideoController>
  makeVideoController(const boost::shared_ptr<tvrq::MeetingClient>& self) override {
    return boost::make_shared<tvrq::VideoController>(self);
  }
};

class Renderer : public tvrq::VideoRenderer {
public:
  explicit Renderer(unsigned source) : tvrq::VideoRenderer(source) {}
  void onFrameAvailable(boost::shared_ptr<kvx::ViE::Frame> f) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    frames.push_back(f);
  }
  std::vector<boost::shared_ptr<kvx::ViE::Frame>> taken() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return frames;
  }

private:
  std::mutex m_mutex;
  std::vector<boost::shared_ptr<kvx::ViE::Frame>> frames;
};

boost::shared_ptr<kvx::ViE::Frame> frame(SessionId owner, bool black = false) {
  auto f = boost::make_shared<kvx::ViE::Frame>();
  f->setOwnerID(owner);
  f->setBSFrame(black);
  return f;
}

class VideoController : public ::testing::Test {
protected:
  void SetUp() override {
    client = boost::make_shared<VideoClient>(
        &io.io(), [this](tvrq::VoIPClientDelegate* d) -> boost::shared_ptr<kvx::VoIPClient> {
          auto l = boost::make_shared<mctest::IdProxy>(d);
          line = l.get();
          return l;
        });
    client->ssRecord = &delegates.record;
    io.run([this] {
      client->createMeetingObjects();
      delegates.installOn(*client);
      client->setStarted(true);
      client->setClientId(kOwn);
    });
    join(kOwn, 1);
  }
  void TearDown() override {
    io.run([this] {
      client->destroyMeetingObjects();
      client->destroyDelegates();
    });
    io.drain();
    client.reset();
  }
  void join(SessionId id, unsigned flags, int room = -1) {
    io.run([&] {
      tvrq::MeetingAttendee r(id, "'p" + std::to_string(id) + "'", tvrq::types::CallRole::Speaker,
                              0, tvrq::types::CallOrigin::Private, flags, "", "", 0, false,
                              tvrq::types::MutePolicy::Off, tvrq::types::MutePolicy::Off,
                              tvrq::types::MutePolicy::Off, 0);
      r.setMeetingClient(client);
      r.setLocalAttendee(id == kOwn);
      client->getAttendeesController()->onAttendeeJoined(r);
      if (room != -1) client->getAttendeesManager()->getAttendee(id)->setConferenceRoom(room);
    });
  }
  void setFlags(SessionId id, unsigned flags) {
    io.run([&] { client->getAttendeesManager()->getAttendee(id)->setMediaFlags(flags); });
  }
  void setRoom(SessionId id, int room) {
    io.run([&] { client->getAttendeesManager()->getAttendee(id)->setConferenceRoom(room); });
  }
  tvrq::VideoController& vc() { return *client->getVideoController(); }
  void frames(const FrameMap& batch, unsigned mask) {
    io.run([&] { vc().onVideoFramesAvailable(batch, mask); });
  }
  // The video delegate's lines since the last clear.
  std::vector<std::string> video() {
    std::vector<std::string> out;
    for (const std::string& l : delegates.record.lines())
      if (l.rfind("video", 0) == 0) out.push_back(l);
    return out;
  }
  void clear() {
    delegates.record.clear();
    client->starts.clear();
  }

  IoThread io;
  mctest::DelegateSet delegates;
  boost::shared_ptr<VideoClient> client;
  mctest::IdProxy* line = nullptr;
};

TEST_F(VideoController, IsTheVideoControllerOfTheObjectsAndStartsWithItsDefaults) {
  ASSERT_TRUE(client->getVideoController());
  EXPECT_TRUE(vc().isVideoEnabled());
  EXPECT_TRUE(vc().blackFramesEnabled());
  EXPECT_FALSE(vc().isVideoReceiveAutomated());
  EXPECT_EQ(0u, vc().presentingMask());
  EXPECT_EQ(tvrq::VideoController::kNoVideoSource, vc().getVideoSource(5));
  EXPECT_EQ(0u, vc().videoPresenter(0));
  EXPECT_FALSE(vc().hasVideoFrames(0));
  std::ostringstream address;
  address << static_cast<void*>(client->getVideoController().get());
  LogTest::ScopedCapture capture(Log::EVT);
  io.run([&] { client->destroyMeetingObjects(); });
  EXPECT_FALSE(client->getVideoController());
  bool logged = false;
  for (const std::string& t : capture->texts())
    logged |= t == "VideoController::~VideoController - " + address.str();
  EXPECT_TRUE(logged);
  io.run([&] { client->createMeetingObjects(); });
}

TEST_F(VideoController, MaskCleanUpKeepsRenderedTargetsAndDropsTheOthers) {
  Renderer r1(1);
  io.run([&] { vc().setVideoRenderer(&r1); });
  frames({{1, frame(5)}, {2, frame(6)}}, 0x6);
  EXPECT_EQ((std::vector<std::string>{"videoPresentingChanged 6", "videoPresenterChanged 1 5 0",
                                      "videoPresenterChanged 2 6 0"}),
            video());
  clear();
  // The same mask: no clean-up and no report.
  frames({}, 0x6);
  EXPECT_TRUE(video().empty());
  // Both bits cleared: the rendered source keeps its target, renderer and
  // last owner, the other goes; neither shows its owner any more.
  frames({}, 0x0);
  EXPECT_EQ(std::vector<std::string>{"videoPresentingChanged 0"}, video());
  EXPECT_EQ(&r1, vc().getVideoRenderer(1));
  EXPECT_TRUE(vc().hasVideoFrames(1));
  EXPECT_FALSE(vc().hasVideoFrames(2));
  EXPECT_EQ(tvrq::VideoController::kNoVideoSource, vc().getVideoSource(5));
  EXPECT_EQ(tvrq::VideoController::kNoVideoSource, vc().getVideoSource(6));
  // The kept target shows its owner again with the next frame (no report:
  // same owner, same flag) and is named by its owner again.
  clear();
  frames({{1, frame(5)}}, 0x2);
  EXPECT_EQ(std::vector<std::string>{"videoPresentingChanged 2"}, video());
  EXPECT_EQ(1u, vc().getVideoSource(5));
  EXPECT_EQ(2u, r1.taken().size()); // a frame before, this one now
  io.run([&] { vc().removeVideoRenderer(1); });
}

TEST_F(VideoController, AFrameFromANewOwnerMovesTheSource) {
  frames({{3, frame(5)}, {4, frame(5)}}, 0x18);
  EXPECT_EQ(3u, vc().getVideoSource(5));
  EXPECT_EQ((std::set<unsigned>{3, 4}), vc().sourcesOf(5));
  clear();
  frames({{3, frame(6)}}, 0x18);
  EXPECT_EQ(std::vector<std::string>{"videoPresenterChanged 3 6 0"}, video());
  EXPECT_EQ(4u, vc().getVideoSource(5));
  EXPECT_EQ(3u, vc().getVideoSource(6));
  EXPECT_EQ(6u, vc().videoPresenter(3));
  frames({{4, frame(6)}}, 0x18);
  // The old owner has no source left: gone from the sources by session.
  EXPECT_EQ(tvrq::VideoController::kNoVideoSource, vc().getVideoSource(5));
  EXPECT_TRUE(vc().sourcesOf(5).empty());
  EXPECT_EQ((std::set<unsigned>{3, 4}), vc().sourcesOf(6));
}

TEST_F(VideoController, IdenticalFramesReportOnceAndAFlagChangeReportsAgain) {
  frames({{0, frame(5)}}, 0x1);
  frames({{0, frame(5)}}, 0x1);
  frames({{0, frame(5, true)}}, 0x1);
  frames({{0, frame(5, true)}}, 0x1);
  EXPECT_EQ((std::vector<std::string>{"videoPresentingChanged 1", "videoPresenterChanged 0 5 0",
                                      "videoPresenterChanged 0 5 1"}),
            video());
  EXPECT_FALSE(vc().hasVideoFrames(0)); // its last frame was black
}

TEST_F(VideoController, BlackFramesReachTheRendererOnlyWithTheSwitchOn) {
  Renderer r(0);
  io.run([&] { vc().setVideoRenderer(&r); });
  io.run([&] { vc().enableBlackFrames(false); });
  EXPECT_FALSE(vc().blackFramesEnabled());
  const auto black = frame(5, true), picture = frame(5);
  frames({{0, black}}, 0x1);
  // Not delivered, but the target and the report follow it.
  EXPECT_TRUE(r.taken().empty());
  EXPECT_FALSE(vc().hasVideoFrames(0));
  EXPECT_EQ(1u, delegates.record.count("videoPresenterChanged 0 5 1"));
  frames({{0, picture}}, 0x1);
  ASSERT_EQ(1u, r.taken().size());
  EXPECT_EQ(picture, r.taken()[0]); // the same record, not a copy
  io.run([&] { vc().enableBlackFrames(true); });
  frames({{0, black}}, 0x1);
  ASSERT_EQ(2u, r.taken().size());
  EXPECT_EQ(black, r.taken()[1]);
  io.run([&] { vc().removeVideoRenderer(0); });
}

TEST_F(VideoController, RenderersComeAndGoAndTheLastRemovalClearsTheMask) {
  Renderer a(2), b(7);
  io.run([&] {
    vc().setVideoRenderer(&a);
    vc().setVideoRenderer(&b);
  });
  EXPECT_EQ(&a, vc().getVideoRenderer(2));
  EXPECT_EQ(&b, vc().getVideoRenderer(7));
  EXPECT_EQ(nullptr, vc().getVideoRenderer(3));
  frames({{2, frame(5)}, {7, frame(6)}, {9, frame(8)}}, 0x284);
  ASSERT_EQ(1u, a.taken().size());
  ASSERT_EQ(1u, b.taken().size());
  // A renderer set on a target that has shown a frame keeps its owner.
  Renderer c(9);
  io.run([&] { vc().setVideoRenderer(&c); });
  EXPECT_EQ(9u, vc().getVideoSource(8));
  clear();
  io.run([&] { vc().removeVideoRenderer(2); });
  io.run([&] { vc().removeVideoRenderer(9); });
  // Removed sources no longer name their owners.
  EXPECT_EQ(tvrq::VideoController::kNoVideoSource, vc().getVideoSource(5));
  EXPECT_EQ(tvrq::VideoController::kNoVideoSource, vc().getVideoSource(8));
  EXPECT_TRUE(video().empty());
  EXPECT_EQ(0x284u, vc().presentingMask());
  io.run([&] { vc().removeVideoRenderer(7); });
  EXPECT_EQ(std::vector<std::string>{"videoPresentingChanged 0"}, video());
  EXPECT_EQ(0u, vc().presentingMask());
  EXPECT_FALSE(vc().hasVideoFrames(7));
  // Frames of removed sources reach nobody.
  frames({{2, frame(5)}, {7, frame(6)}}, 0x84);
  EXPECT_EQ(1u, a.taken().size());
  EXPECT_EQ(1u, b.taken().size());
}

// The known fault: a removed renderer's source stayed in its owner's set,
// so the owner's source was named while it showed another session.
TEST_F(VideoController, ARemovedSourceThatShowsSomeoneElseIsNeverNamedForItsOldOwner) {
  Renderer r(4);
  io.run([&] { vc().setVideoRenderer(&r); });
  frames({{4, frame(5)}}, 0x10);
  io.run([&] { vc().removeVideoRenderer(4); });
  frames({{4, frame(6)}}, 0x10);
  EXPECT_EQ(tvrq::VideoController::kNoVideoSource, vc().getVideoSource(5));
  EXPECT_EQ(4u, vc().getVideoSource(6));
}

TEST_F(VideoController, ChainChangesAreReportedByPosition) {
  using L = kvx::ViE::ViewLayout;
  io.run([&] { vc().onVideoPresentersChainUpdated(L(0), {5, 6, 7, 8, 9}, 42); });
  EXPECT_EQ((std::vector<std::string>{"videoPresentersChainUpdated [5,6,7,8,9] 42",
                                      "videoPresentersChainUpdated2 0 [5,6,7,8,9] 42",
                                      "videoPresenterChanging 0 5", "videoPresenterChanging 1 6",
                                      "videoPresenterChanging 2 7", "videoPresenterChanging 3 8",
                                      "videoPresenterChanging 4 9"}),
            video());
  clear();
  // Three entries: only positions 0 to 2 compare; a 0 at position 0 is not
  // reported, one at position 2 is.
  io.run([&] { vc().onVideoPresentersChainUpdated(L(1), {0, 6, 0}, 7); });
  EXPECT_EQ((std::vector<std::string>{"videoPresentersChainUpdated [0,6,0] 7",
                                      "videoPresentersChainUpdated2 1 [0,6,0] 7",
                                      "videoPresenterChanging 2 0"}),
            video());
  EXPECT_EQ((std::vector<unsigned>{0, 6, 0}), vc().presenterChain());
  clear();
  // New positions start at 0.
  io.run([&] { vc().onVideoPresentersChainUpdated(L(1), {0, 6, 0, 0, 3}, 7); });
  EXPECT_EQ((std::vector<std::string>{"videoPresentersChainUpdated [0,6,0,0,3] 7",
                                      "videoPresentersChainUpdated2 1 [0,6,0,0,3] 7",
                                      "videoPresenterChanging 4 3"}),
            video());
}

TEST_F(VideoController, EngineEventsReachTheDelegate) {
  using L = kvx::ViE::ViewLayout;
  io.run([&] {
    vc().onVideoStreamingStatusChanged(true);
    vc().onVideoPresentersStackUpdated(L(1), 4);
    vc().onVideoRewindingEnded();
    vc().onVideoOveruseDetected(-2);
    vc().onStartCaptureDeviceFailure(kvx::ViE::Device("id", "Cam"), kvx::ViE::DevCapability(),
                                     true);
  });
  EXPECT_EQ(
      (std::vector<std::string>{"videoStreamingStatusChanged 1", "videoPresentersStackUpdated 4",
                                "videoPresentersStackUpdated2 1 4", "videoRewindingEnded",
                                "videoOveruseDetected -2", "videoStartCaptureDeviceFailure 1"}),
      video());
}

TEST_F(VideoController, TheVideoSwitch) {
  bool r = true;
  io.run([&] { r = vc().setVideoEnabled(true); });
  EXPECT_FALSE(r);
  EXPECT_TRUE(video().empty());
  // Off while the own video runs: stopped, with the flag passed on.
  setFlags(kOwn, 1 | kVideo);
  io.run([&] { vc().disableVideo(true); });
  EXPECT_EQ(std::vector<std::string>{"videoDisabled"}, video());
  EXPECT_EQ(std::vector<std::string>{"stopVideo 1"}, client->starts.lines());
  EXPECT_FALSE(vc().isVideoEnabled());
  clear();
  // Off again changes nothing and stops nothing.
  io.run([&] { vc().disableVideo(false); });
  EXPECT_TRUE(video().empty());
  EXPECT_TRUE(client->starts.lines().empty());
  // On: the own video runs already, so only the switch moves.
  io.run([&] { vc().enableVideo(); });
  EXPECT_EQ(std::vector<std::string>{"videoEnabled"}, video());
  EXPECT_TRUE(client->starts.lines().empty());
  // Without own video it starts (as last started: not as presenter).
  setFlags(kOwn, 1);
  clear();
  io.run([&] { vc().enableVideo(); });
  EXPECT_EQ(std::vector<std::string>{"startVideo 0 0"}, client->starts.lines());
  EXPECT_TRUE(video().empty()); // already enabled
}

TEST_F(VideoController, StartVideoTable) {
  struct Case {
    bool automatic;
    unsigned ownFlags;
    bool presenter, force;
    bool result;
    std::vector<std::string> starts;
  };
  const std::vector<Case> cases = {
      {false, 1, false, false, true, {"startVideo 0 0"}},
      {false, 1, true, true, true, {"startVideo 1 1"}},
      // Receiving on its own: nothing without the own presenter flag.
      {true, 1, false, false, false, {}},
      {true, 1 | kVideoPresenter, false, true, true, {"startVideo 0 1"}},
      {true, 1, true, false, true, {"startVideo 1 0"}},
  };
  for (const Case& c : cases) {
    io.run([&] { vc().enableAutoVideoReceive(c.automatic); });
    setFlags(kOwn, c.ownFlags);
    clear();
    bool r = !c.result;
    io.run([&] { r = vc().startVideo(c.presenter, c.force); });
    EXPECT_EQ(c.result, r);
    EXPECT_EQ(c.starts, client->starts.lines());
  }
}

TEST_F(VideoController, AutomaticReceiveFollowsThePresenters) {
  // Switched on: a presenter somewhere and no own video starts it.
  join(30, 1 | kVideo | kVideoPresenter, 3);
  LogTest::ScopedCapture capture(Log::INF);
  io.run([&] { vc().enableAutoVideoReceive(true); });
  EXPECT_EQ(std::vector<std::string>{"startVideo 0 1"}, client->starts.lines());
  bool logged = false;
  for (const std::string& t : capture->texts())
    logged |= t == "[video_receive] enableAutoVideoReceive=1";
  EXPECT_TRUE(logged);
  // Own video and no presenter left: stopped.
  setFlags(30, 1);
  setFlags(kOwn, 1 | kVideo);
  clear();
  io.run([&] { vc().enableAutoVideoReceive(true); });
  EXPECT_EQ(std::vector<std::string>{"stopVideo 0"}, client->starts.lines());
  // Equal states change nothing; the switch off keeps it all.
  setFlags(30, 1 | kVideoPresenter);
  clear();
  io.run([&] { vc().enableAutoVideoReceive(true); });
  EXPECT_TRUE(client->starts.lines().empty());
  io.run([&] { vc().setVideoEnabled(false); });
  setFlags(kOwn, 1);
  io.run([&] { vc().enableAutoVideoReceive(true); });
  EXPECT_TRUE(client->starts.lines().empty());
  io.run([&] { vc().enableAutoVideoReceive(false); });
  EXPECT_FALSE(vc().isVideoReceiveAutomated());
}

TEST_F(VideoController, JoinsAndDropsOfPresenters) {
  join(40, 1 | kVideo | kVideoPresenter);
  join(41, 1 | kVideo);
  clear();
  io.run([&] {
    vc().handleAttendeeJoined(41); // no presenter: nothing
    vc().handleAttendeeJoined(40);
    vc().handleAttendeeJoined(999); // unknown: nothing
  });
  EXPECT_EQ(std::vector<std::string>{"videoPresenterStarted 40"}, video());
  EXPECT_TRUE(client->starts.lines().empty()); // receive is not automated
  io.run([&] { vc().enableAutoVideoReceive(true); });
  clear();
  io.run([&] { vc().handleAttendeeJoined(40); });
  EXPECT_EQ(std::vector<std::string>{"startVideo 0 0"}, client->starts.lines());
  clear();
  io.run([&] {
    vc().handleAttendeeDropped(41);
    vc().handleAttendeeDropped(40);
    vc().handleAttendeeDropped(999);
  });
  EXPECT_EQ(std::vector<std::string>{"videoPresenterStopped 40"}, video());
}

TEST_F(VideoController, PresenterSearchByRoom) {
  join(50, 1 | kVideo | kVideoPresenter, 3);
  join(51, 1 | kVideo, 4);
  join(52, 1 | kVideo | kVideoPresenter, -1);
  struct Case {
    std::vector<SessionId> excluded;
    int room;
    bool found;
  };
  const std::vector<Case> cases = {
      {{}, -2, true},   {{}, -1, true},        {{}, 3, true},     {{}, 4, false},   {{}, 5, false},
      {{50}, 3, false}, {{50, 52}, -2, false}, {{52}, -1, false}, {{51}, -2, true},
  };
  for (const Case& c : cases) {
    bool r = !c.found;
    io.run([&] { r = vc().hasVideoPresenter(c.excluded, c.room); });
    EXPECT_EQ(c.found, r) << "room " << c.room << " excluding " << c.excluded.size();
  }
}

TEST_F(VideoController, MediaChangesInTheOwnRoom) {
  join(60, 1 | kVideo, -1);
  join(61, 1 | kVideo, 3); // another room
  io.run([&] { vc().enableAutoVideoReceive(true); });
  clear();
  struct Step {
    SessionId id;
    unsigned flags, before;
    std::vector<std::string> video, starts;
  };
  const std::vector<Step> steps = {
      // 60 starts presenting in the own room: reported, own video started.
      {60,
       1 | kVideo | kVideoPresenter,
       1 | kVideo,
       {"videoPresenterStarted 60"},
       {"startVideo 0 0"}},
      // 61 is in another room: nothing at all.
      {61, 1 | kVideo | kVideoPresenter, 1 | kVideo, {}, {}},
      // Unknown sessions end the handling.
      {999, kVideoPresenter, 0, {}, {}},
  };
  for (const Step& s : steps) {
    if (s.id != 999) setFlags(s.id, s.flags);
    clear();
    io.run([&] { vc().handleAttendeeMediaChanged(s.id, s.flags, s.before); });
    EXPECT_EQ(s.video, video()) << s.id;
    EXPECT_EQ(s.starts, client->starts.lines()) << s.id;
  }
  // The own video runs; 60 stops presenting and no one in the room
  // presents: the own video stops.
  setFlags(kOwn, 1 | kVideo);
  setFlags(60, 1 | kVideo);
  clear();
  io.run([&] { vc().handleAttendeeMediaChanged(60, 1 | kVideo, 1 | kVideo | kVideoPresenter); });
  EXPECT_EQ(std::vector<std::string>{"videoPresenterStopped 60"}, video());
  EXPECT_EQ(std::vector<std::string>{"stopVideo 0"}, client->starts.lines());
  // The own session's change is handled in its own room; presenting
  // itself, its video is not stopped.
  setFlags(kOwn, 1 | kVideo | kVideoPresenter);
  clear();
  io.run([&] { vc().handleAttendeeMediaChanged(kOwn, 1 | kVideo | kVideoPresenter, 1 | kVideo); });
  EXPECT_EQ(std::vector<std::string>{"videoPresenterStarted 77"}, video());
  EXPECT_TRUE(client->starts.lines().empty());
  // Without automatic receive only the reports remain.
  io.run([&] { vc().enableAutoVideoReceive(false); });
  setFlags(kOwn, 1);
  clear();
  io.run([&] { vc().handleAttendeeMediaChanged(60, 1 | kVideo | kVideoPresenter, 1 | kVideo); });
  EXPECT_EQ(std::vector<std::string>{"videoPresenterStarted 60"}, video());
  EXPECT_TRUE(client->starts.lines().empty());
}

TEST_F(VideoController, RoomChangesStartOrStopTheOwnVideo) {
  join(70, 1 | kVideo | kVideoPresenter, 3);
  // Without automatic receive nothing happens.
  io.run([&] { vc().handleAttendeeSubConferenceEnter(kOwn, 3); });
  EXPECT_TRUE(client->starts.lines().empty());
  io.run([&] { vc().enableAutoVideoReceive(true); });
  clear();
  // Into the presenter's room without own video: started.
  setRoom(kOwn, 3);
  io.run([&] { vc().handleAttendeeSubConferenceEnter(kOwn, 3); });
  EXPECT_EQ(std::vector<std::string>{"startVideo 0 0"}, client->starts.lines());
  // Back in the main room (no presenter) with own video: stopped.
  setRoom(kOwn, -1);
  setFlags(kOwn, 1 | kVideo);
  clear();
  io.run([&] { vc().handleAttendeeSubConferenceLeave(kOwn); });
  EXPECT_EQ(std::vector<std::string>{"stopVideo 0"}, client->starts.lines());
  // Presenting itself: kept.
  setFlags(kOwn, 1 | kVideo | kVideoPresenter);
  clear();
  io.run([&] { vc().handleAttendeeSubConferenceLeave(kOwn); });
  EXPECT_TRUE(client->starts.lines().empty());
}

TEST_F(VideoController, ProposalsToTheBridgeAndTheirAnswers) {
  join(80, 1);
  line->log.clear();
  io.run([&] {
    vc().promoteVideo(80, true);
    vc().promoteVideoGroup(tvrq::types::CallRole::Moderator, false);
    vc().promoteVideoGroup(tvrq::types::CallRole::Team, true);
    vc().promoteVideoGroup(tvrq::types::CallRole::Listener, true);
    vc().rejectVideo();
  });
  EXPECT_EQ((std::vector<std::string>{"sendMessage VIDEO-PROPOSAL 1 80 True",
                                      "sendMessage VIDEO-PROPOSAL-GROUP 2 False Moderator",
                                      "sendMessage VIDEO-PROPOSAL-GROUP 3 True Speaker",
                                      "sendMessage VIDEO-PROPOSAL-GROUP 4 True Speaker",
                                      "sendMessage VIDEO-REJECT 5"}),
            line->log.lines());
  // Answers change nothing and reach no delegate.
  clear();
  io.run([&] {
    client->onTransportMessage("RESPONSE 1 0 OK");
    client->onTransportMessage("RESPONSE 2 3 Refused");
  });
  EXPECT_TRUE(video().empty());
  // The bridge's proposal: the own session hears it, the other's right
  // changes silently, an unknown session changes nothing.
  io.run([&] {
    vc().handleVideoProposal(80, false);
    vc().handleVideoProposal(kOwn, true);
    vc().handleVideoProposal(999, true);
    vc().handleVideoReject();
  });
  EXPECT_EQ((std::vector<std::string>{"videoProposal 77 1", "videoRejected"}), video());
  EXPECT_FALSE(client->getAttendeesManager()->getAttendee(80)->isVideoAllowed());
  EXPECT_TRUE(client->getAttendeesManager()->getAttendee(kOwn)->isVideoAllowed());
}

// The renderer and presenter queries of other threads while batches flow
// on the I/O thread (the three locks; checked under ThreadSanitizer).
TEST_F(VideoController, QueriesFromAnotherThreadWhileFramesFlow) {
  Renderer r(0);
  io.run([&] { vc().setVideoRenderer(&r); });
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  const auto controller = client->getVideoController();
  std::thread reader([&] {
    while (!done.load() || reads.load() < 200) {
      (void)controller->getVideoSource(5 + reads.load() % 3);
      (void)controller->videoPresenter(0);
      (void)controller->hasVideoFrames(1);
      (void)controller->getVideoRenderer(0);
      (void)controller->blackFramesEnabled();
      ++reads;
    }
  });
  for (int i = 0; i < 300; ++i)
    frames({{0, frame(5 + i % 3, i % 5 == 0)}, {1, frame(9)}}, i % 2 ? 0x3 : 0x1);
  done = true;
  reader.join();
  EXPECT_EQ(300u, r.taken().size());
  EXPECT_GE(reads.load(), 200);
  io.run([&] { vc().removeVideoRenderer(0); });
}

} // namespace videocontroller_test
