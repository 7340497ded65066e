// The screen-sharing handler on the fake session: its 48 script names, the
// sharing control, promotion and remote control, the whiteboard on a real
// painter (conversions, tools, gestures, actions), the stream callbacks'
// viewer events, and the fetched frame with its save as PNG and JPEG.

#include "HandlerFixture.h"

#include "KVXScreenImage.h"
#include "UI/handlers/ScreenSharingUI.h"
#include "VideoLib/ScreenSharingObserver.h"
#include "WhiteBoard/LocalPainter.h"
#include "WhiteBoard/RemotePainter.h"
#include "support/TempDir.h"
#include "video/screen_sharing_stream.h"
#include "video/whiteboard_stream.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <png.h>

#include <cmath>
#include <fstream>
#include <sys/stat.h>

namespace handlertest {
namespace {

class ScreenSharingUITest : public HandlerTest {
protected:
  void SetUp() override {
    HandlerTest::SetUp();
    ui.reset(new CScreenSharingUI(&host));
    session->active = true;
  }
  void TearDown() override {
    ui.reset();
    if (video::screen_sharing_stream* s = video::screen_sharing_stream::instance(300)) s->stop();
    tvrq::Singleton<ScreenSharingObserver>::instance()->stop();
    HandlerTest::TearDown();
  }
  std::vector<std::string> screenCalls() {
    std::vector<std::string> out;
    for (const std::string& c : session->calls)
      if (c.compare(0, 7, "screen ") == 0 || c.compare(0, 5, "voip.") == 0) out.push_back(c);
    session->calls.clear();
    return out;
  }
  value obj(std::initializer_list<std::pair<const char*, value>> items) {
    value o = value::make_map();
    for (const auto& i : items)
      o.set_item(i.first, i.second);
    return o;
  }
  RefObj::Ptr<WhiteBoard::Painter> localPainter(int w = 400, int h = 300) {
    RefObj::Ptr<WhiteBoard::Painter> p(new WhiteBoard::LocalPainter(9, 1, w, h, 0xFFFFFFFF));
    p->release();
    return p;
  }
  RefObj::Ptr<WhiteBoard::Painter> remotePainter(int w = 400, int h = 300) {
    RefObj::Ptr<WhiteBoard::Painter> p(new WhiteBoard::RemotePainter(9, 2, w, h, 0xFFFFFFFF));
    p->release();
    return p;
  }
  // Whether the painter's picture at (x, y) is no longer the background.
  static bool drawnAt(RefObj::Ptr<WhiteBoard::Painter>& p, int x, int y) {
    Utils::LockGuard<Utils::Mutex> l(p->mutex());
    const ARGB::Image& i = p->picture().pixels();
    if (x < 0 || y < 0 || x >= i.width || y >= i.height) return false;
    return i.at(x, y) != 0xFFFFFFFFu;
  }

  std::unique_ptr<CScreenSharingUI> ui;
};

TEST_F(ScreenSharingUITest, AnswersItsFortyEightNamesWithTheirCountsOnly) {
  struct Row {
    const char* name;
    unsigned argc;
  } rows[] = {{"startScreenSharing", 0},
              {"stopScreenSharing", 0},
              {"enableScreenSharingStream", 0},
              {"disableScreenSharingStream", 0},
              {"screenSharingStreamEnabled", 0},
              {"toggleScreenSharingPause", 0},
              {"toggleScreenSharingSuspended", 0},
              {"getPresenterId", 0},
              {"getPresenterIdInRoom", 1},
              {"setSharingMode", 1},
              {"getSharingMode", 0},
              {"setSoundSharingEnabled", 1},
              {"isSoundSharingEnabled", 0},
              {"setSoundSharingPaused", 1},
              {"isSoundSharingPaused", 0},
              {"bender", 0},
              {"getPresenterTransferState", 0},
              {"promoteAsPresenter", 2},
              {"cancelBroadcastPromotion", 0},
              {"stopBroadcastPromotion", 0},
              {"initiateTakeBackSequence", 0},
              {"stopPresenter", 0},
              {"directorRequest", 1},
              {"directorPromote", 1},
              {"directorPromoteStatus", 2},
              {"directorMouseData", 1},
              {"directorScrollWheelData", 1},
              {"directorKeyboardData", 1},
              {"setWhiteboardSize", 2},
              {"setWhiteboardTool", 1},
              {"setWhiteboardScreenRect", 1},
              {"setWhiteboardScale", 1},
              {"setWhiteboardOffset", 1},
              {"setWhiteboardScreenOffset", 1},
              {"setRemoteWhiteboardAllowed", 1},
              {"isWhiteboardAllowed", 0},
              {"whiteboardMouseData", 1},
              {"whiteboardClear", 1},
              {"whiteboardDeleteArrow", 1},
              {"whiteboardUndo", 0},
              {"whiteboardRequestDrawInfo", 1},
              {"whiteboardRequestUpdate", 0},
              {"whiteboardRequestAction", 1},
              {"startScreenSharingStream", 0},
              {"stopScreenSharingStream", 0},
              {"refreshViewer", 0},
              {"requestScreenSharingFrame", 0},
              {"saveScreenSharingFrame", 2}};
  ASSERT_EQ(48u, CScreenSharingUI::methodCount());
  for (size_t i = 0; i < 48; ++i) {
    unsigned argc = 99;
    EXPECT_STREQ(rows[i].name, CScreenSharingUI::methodName(i, &argc));
    EXPECT_EQ(rows[i].argc, argc) << rows[i].name;
  }
  noSession(); // nothing reaches a session while the names are tried
  for (const Row& r : rows) {
    bool handled = false;
    std::vector<value> args(r.argc + 1);
    callv(*ui, r.name, args, &handled);
    EXPECT_FALSE(handled) << r.name << " with one argument more";
    args.pop_back();
    callv(*ui, r.name, args, &handled);
    EXPECT_TRUE(handled) << r.name;
  }
  bool handled = true;
  call(*ui, "StartScreenSharing", {}, &handled);
  EXPECT_FALSE(handled) << "names are case-sensitive";
}

TEST_F(ScreenSharingUITest, StartAndStopAreRefusedInTheWrongStateWithTheirEvents) {
  session->screenActive = true;
  EXPECT_TRUE(call(*ui, "startScreenSharing", {}).is_undefined());
  EXPECT_EQ((std::vector<std::string>{"screenSharing.start_failed {}"}), host.events);
  EXPECT_TRUE(screenCalls().empty()) << "no startPresenting";
  call(*ui, "stopScreenSharing", {});
  call(*ui, "toggleScreenSharingPause", {});
  EXPECT_EQ((std::vector<std::string>{"screen stop", "screen togglePause"}), screenCalls());
  host.clear();
  session->screenActive = false;
  call(*ui, "startScreenSharing", {});
  call(*ui, "stopScreenSharing", {});
  call(*ui, "toggleScreenSharingPause", {});
  EXPECT_EQ((std::vector<std::string>{"screenSharing.stop_failed {}"}), host.events);
  EXPECT_EQ((std::vector<std::string>{"screen startPresenting"}), screenCalls());
}

TEST_F(ScreenSharingUITest, BeforeTheSessionIsActiveOnlyTheSessionCallsReachIt) {
  session->active = false;
  session->screenActive = true;
  for (const char* name :
       {"startScreenSharing", "stopScreenSharing", "enableScreenSharingStream",
        "screenSharingStreamEnabled", "toggleScreenSharingPause", "toggleScreenSharingSuspended",
        "getPresenterId", "getPresenterTransferState", "cancelBroadcastPromotion"})
    EXPECT_TRUE(call(*ui, name, {}).is_undefined()) << name;
  EXPECT_TRUE(call(*ui, "getPresenterIdInRoom", {value(1)}).is_undefined());
  EXPECT_TRUE(screenCalls().empty());
  EXPECT_TRUE(host.events.empty());
  session->screenMode = true;
  call(*ui, "disableScreenSharingStream", {});
  EXPECT_EQ("\"screen\"", json(call(*ui, "getSharingMode", {})));
  call(*ui, "setSharingMode", {text("whiteboard")});
  EXPECT_EQ("true", json(call(*ui, "setSoundSharingEnabled", {value(true)})));
  EXPECT_EQ("true", json(call(*ui, "isSoundSharingEnabled", {})));
  EXPECT_EQ("true", json(call(*ui, "setSoundSharingPaused", {value(1)})));
  EXPECT_EQ("true", json(call(*ui, "isSoundSharingPaused", {})));
  EXPECT_EQ(
      (std::vector<std::string>{"screen stop", "screen setWhiteboardMode",
                                "voip.setSoundSharingEnabled 1", "voip.setSoundSharingPaused 1"}),
      screenCalls());
  noSession();
  EXPECT_EQ("false", json(call(*ui, "setSoundSharingEnabled", {value(true)})));
  EXPECT_EQ("false", json(call(*ui, "isSoundSharingPaused", {})));
  EXPECT_TRUE(call(*ui, "getSharingMode", {}).is_undefined()) << "no session: no mode";
}

TEST_F(ScreenSharingUITest, ModesPresentersAndRoomsAreReadAsTheScriptsSendThem) {
  struct Row {
    value mode;
    const char* call;
  } rows[] = {{text("screen"), "screen setScreenMode"},
              {text("whiteboard"), "screen setWhiteboardMode"},
              {text("Whiteboard"), nullptr},
              {text("SCREEN"), nullptr},
              {value(1), nullptr}};
  for (const Row& r : rows) {
    call(*ui, "setSharingMode", {r.mode});
    EXPECT_EQ(r.call ? std::vector<std::string>{r.call} : std::vector<std::string>{},
              screenCalls());
  }
  EXPECT_EQ("\"whiteboard\"", json(call(*ui, "getSharingMode", {})));
  session->presenterId = 77;
  EXPECT_EQ("77", json(call(*ui, "getPresenterId", {})));
  EXPECT_EQ("77", json(call(*ui, "getPresenterIdInRoom", {text("3")})));
  call(*ui, "getPresenterIdInRoom", {value(4)});
  EXPECT_EQ((std::vector<std::string>{"screen getPresenterId 0 0", "screen getPresenterId 4 0"}),
            screenCalls());
  session->screenWatching = true;
  EXPECT_EQ("true", json(call(*ui, "screenSharingStreamEnabled", {})));
  bool handled = true;
  call(*ui, "startScreenSharing", {value(1)}, &handled);
  EXPECT_FALSE(handled);
}

TEST_F(ScreenSharingUITest, SharingEventsAndTheStreamRestartAtStart) {
  video::screen_sharing_stream* s = video::screen_sharing_stream::instance(300);
  s->stop();
  ui->OnscreenSharingStarted();
  EXPECT_TRUE(s->is_alive()) << "started when it was not running";
  ui->OnscreenSharingStarted();
  EXPECT_TRUE(s->is_alive());
  ui->OnscreenSharingWillStart();
  ui->OnscreenSharingStartFailed(5);
  ui->OnscreenSharingWillStop();
  ui->OnscreenSharingStopped();
  ui->OnscreenSharingPaused();
  ui->OnscreenSharingUnpaused();
  ui->OnbroadcastingPaused();
  ui->OnbroadcastingUnpaused();
  ui->OnscreenSharingSuspended();
  ui->OnscreenSharingResumed();
  ui->OnscreenSharingPresentingStopFailed(3);
  ui->OnscreenSharingEnded();
  ui->OnscreenSharingStatisticsUpdate(120);
  ui->OnscreenSharingMediaOnHold(true, static_cast<tvrq::types::MediaHoldType>(2));
  EXPECT_EQ(
      (std::vector<std::string>{
          "screenSharing.started {}", "screenSharing.started {}", "screenSharing.will_start {}",
          "screenSharing.start_failed {}", "screenSharing.will_stop {}", "screenSharing.stopped {}",
          "screenSharing.paused {}", "screenSharing.unpaused {}", "broadcasting.paused {}",
          "broadcasting.unpaused {}", "screenSharing.suspended {}", "screenSharing.resumed {}",
          "screenSharing.presenting.stop_failed {\"reason\":3}", "screenSharing.ended {}",
          "screenSharing.statistic_update {\"delay\":120}",
          "screenSharing.media_on_hold {\"onHold\":true,\"holdType\":2}"}),
      host.events);
}

TEST_F(ScreenSharingUITest, PresentingRunsTheObserverUntilItStopsOrTheSessionEnds) {
  ScreenSharingObserver* o = tvrq::Singleton<ScreenSharingObserver>::instance();
  ui->OnscreenSharingPresentingWillStart();
  EXPECT_TRUE(o->isStarted());
  ui->OnscreenSharingPresentingStarted();
  ui->OnscreenSharingPresentingStopped();
  EXPECT_FALSE(o->isStarted());
  for (int i = 0; i < 4; ++i) {
    ui->OnscreenSharingPresentingWillStart();
    if (i == 0) ui->OnSessionEnded();
    if (i == 1) ui->OnSessionTerminated();
    if (i == 2) ui->OnSessionTerminateNotificationReceived("bye");
    if (i == 3) ui->OnSessionDropped();
    EXPECT_FALSE(o->isStarted()) << i;
  }
  EXPECT_EQ("screenSharing.presenting.will_start", host.names()[0]);
  EXPECT_EQ(7u, host.events.size()) << "the session notifications raise nothing";
}

TEST_F(ScreenSharingUITest, PromotionCallsAndEvents) {
  struct Row {
    value takeControl;
    const char* call;
  } rows[] = {{value(true), "screen promoteAsPresenterAndTakeControl 12"},
              {value(1), "screen promoteAsPresenterAndTakeControl 12"},
              {value(false), "screen promoteAsPresenter 12"},
              {value(0), "screen promoteAsPresenter 12"},
              {text("yes"), "screen promoteAsPresenter 12"},
              {value(), "screen promoteAsPresenter 12"}};
  for (const Row& r : rows) {
    call(*ui, "promoteAsPresenter", {value(12), r.takeControl});
    EXPECT_EQ(std::vector<std::string>{r.call}, screenCalls());
  }
  session->promotionState = 2;
  EXPECT_EQ("2", json(call(*ui, "getPresenterTransferState", {})));
  call(*ui, "cancelBroadcastPromotion", {});
  call(*ui, "stopBroadcastPromotion", {});
  call(*ui, "initiateTakeBackSequence", {});
  call(*ui, "stopPresenter", {});
  call(*ui, "directorRequest", {value(5)});
  call(*ui, "directorPromote", {text("x")});
  call(*ui, "directorPromoteStatus", {value(0), value(2)});
  EXPECT_EQ((std::vector<std::string>{
                "screen cancelPresenterPromotion", "screen stopPresenterPromotion",
                "screen takeBackPresenting", "screen stopPresenter", "screen directorRequest 5",
                "screen directorPromote 0", "screen directorPromoteStatus 0 2"}),
            screenCalls());
  tvrq::types::ProposalParams director(2, 31), back(1, 32), plain(0, 33);
  ui->OnscreenSharingPromotedAsPresenter(director);
  ui->OnscreenSharingPromotedAsPresenter(back);
  ui->OnscreenSharingPromotedAsPresenter(plain);
  ui->OnscreenSharingPromotionSuccess();
  ui->OnscreenSharingPromotionFailed(4);
  ui->OnscreenSharingPromotionTimeout(6);
  ui->OnscreenSharingPromotionAcceptanceTimeout();
  ui->OnscreenSharingPromotionCanceled(7);
  ui->OnscreenSharingPromotionStopped(8);
  ui->OnscreenSharingPromotionUserDropped(9);
  ui->OnscreenSharingPresenterProposed(10);
  ui->OnscreenSharingDirectorPromote(1, 2);
  ui->OnscreenSharingDirectorPromoteStatus(1, 2, 3);
  ui->OnscreenSharingDirectorRequest(4, 5);
  ui->OnscreenSharingPresenterTakeControl();
  ui->OnscreenSharingPresenterReleaseControl();
  ui->OnscreenSharingRevoked(11);
  EXPECT_EQ(
      (std::vector<std::string>{
          "screenSharing.promoted_allow_control {\"toWhom\":31}",
          "screenSharing.return_presenter {\"from\":32}", "screenSharing.promoted_as_presenter {}",
          "screenSharing.promotion_success {}", "screenSharing.promotion_failed {\"reason\":4}",
          "screenSharing.promotion_timeout {\"sessionId\":6}",
          "screenSharing.promotion_acceptance_timeout {}",
          "screenSharing.promotion_canceled {\"sessionId\":7}",
          "screenSharing.promotion_stopped {\"sessionId\":8}",
          "screenSharing.promotion_user_dropped {\"sessionId\":9}",
          "screenSharing.presenter_proposed {\"sessionId\":10}",
          "screenSharing.director_promote {\"who\":1,\"toWhom\":2}",
          "screenSharing.director_promote_status {\"who\":1,\"toWhom\":2,\"status\":3}",
          "screenSharing.director_request {\"who\":4,\"toWhom\":5}",
          "screenSharing.presenter_take_control {}", "screenSharing.presenter_release_control {}",
          "screenSharing.revoked {\"sessionId\":11}"}),
      host.events);
}

TEST_F(ScreenSharingUITest, RemoteControlDataGoesToThePresenterOfTheMoment) {
  session->presenterId = 40;
  call(*ui, "directorMouseData",
       {obj({{"type", value(1)},
             {"button", value(2)},
             {"clicks", value(1)},
             {"x", value(300)},
             {"y", value(-4)},
             {"modifiers", value(3)}})});
  session->presenterId = 41;
  call(*ui, "directorMouseData", {obj({{"x", text("7")}})});
  struct Wheel {
    value dx, dy;
    const char* sent;
  } wheels[] = {{value(0), value(1), "0 1"},
                {value(0), value(-0.5), "0 0"},
                {value(0.9), value(-1.5), "0 -1"},
                {text("1"), value(), "0 0"}};
  for (const Wheel& w : wheels)
    call(*ui, "directorScrollWheelData",
         {obj({{"deltaX", w.dx}, {"deltaY", w.dy}, {"modifiers", value(8)}})});
  std::vector<std::string> got = screenCalls();
  ASSERT_EQ(6u, got.size());
  EXPECT_EQ("screen directorMouseData 40 1 2 1 300 -4 3", got[0]);
  EXPECT_EQ("screen directorMouseData 41 0 0 0 0 0 0", got[1]);
  for (size_t i = 0; i < 4; ++i)
    EXPECT_EQ(std::string("screen directorScrollWheelData 41 ") + wheels[i].sent + " 8",
              got[2 + i]);
}

TEST_F(ScreenSharingUITest, KeyboardDataKeepsOneCodeUnitAndMapsTheKey) {
  session->presenterId = 3;
  struct Row {
    value characters;
    const char* text;
  } rows[] = {{text(""), ""}, {value(97), "a"}, {value(0x10061), "a"}, {value(0x00E9), "\xC3\xA9"}};
  for (const Row& r : rows) {
    call(*ui, "directorKeyboardData",
         {obj({{"characters", r.characters},
               {"keydown", value(true)},
               {"modifiers", value(0)},
               {"keycode", value(0x61)}})});
    const std::vector<std::string> got = screenCalls();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(0u, got[0].find(std::string("screen directorKeyboardData 3 [") + r.text + "] "))
        << got[0];
    EXPECT_NE(std::string::npos, got[0].find(" 1 0 0")) << "keydown, no autorepeat: " << got[0];
  }
}

// ---- the whiteboard ----

TEST_F(ScreenSharingUITest, ThePainterArrivesAndGoesWithItsEvents) {
  RefObj::Ptr<WhiteBoard::Painter> remote = remotePainter(640, 360);
  ui->OnscreenSharingRequestedPainterReady(remote);
  EXPECT_EQ(remote.get(), ui->painter().get());
  RefObj::Ptr<WhiteBoard::Painter> none;
  ui->OnscreenSharingRequestedPainterReady(none);
  session->screenPresenter = true;
  ui->OnscreenSharingStreamStarted(0);
  ui->OnscreenSharingRemotePainterReady(0);
  ui->OnscreenSharingRequestedPainterReady(remote);
  ui->OnscreenSharingStreamStopped(0);
  EXPECT_EQ(nullptr, ui->painter().get());
  EXPECT_EQ((std::vector<std::string>{
                "whiteboard.painter-ready "
                "{\"ready\":true,\"local\":false,\"pid\":9,\"width\":640,\"height\":360}",
                "whiteboard.painter-ready "
                "{\"ready\":false,\"local\":false,\"pid\":0,\"width\":0,\"height\":0}",
                "screenSharing.stream_started {}",
                "whiteboard.painter-ready "
                "{\"ready\":true,\"local\":false,\"pid\":9,\"width\":640,\"height\":360}",
                "whiteboard.painter-ready "
                "{\"ready\":false,\"local\":false,\"pid\":0,\"width\":0,\"height\":0}",
                "screenSharing.stream_stopped {}"}),
            host.events);
  EXPECT_EQ((std::vector<std::string>{"screen requestPainter 4294967294",
                                      "screen requestPainter 4294967294"}),
            screenCalls());
}

TEST_F(ScreenSharingUITest, PressesAreConvertedWithScaleAndScreenOffset) {
  RefObj::Ptr<WhiteBoard::Painter> p = localPainter();
  ui->OnscreenSharingRequestedPainterReady(p);
  call(*ui, "setWhiteboardScale", {value(2.0)});
  call(*ui, "setWhiteboardScreenOffset", {obj({{"x", value(10)}, {"y", value(0)}})});
  call(*ui, "setWhiteboardTool", {obj({{"tool", text("pen")}, {"color", value(0xFF0000)}})});
  call(*ui, "whiteboardMouseData",
       {obj({{"action", value(1)}, {"x", value(101)}, {"y", value(50)}})});
  EXPECT_TRUE(ui->pointerPressed());
  EXPECT_TRUE(drawnAt(p, 60, 25)) << "the press reaches the painter at (60, 25)";
  EXPECT_FALSE(drawnAt(p, 101, 50));
  call(*ui, "whiteboardMouseData",
       {obj({{"action", value(2)}, {"x", value(101)}, {"y", value(50)}})});
  EXPECT_FALSE(ui->pointerPressed());
  // Scales that divide badly are ignored.
  for (value bad : {value(0.0), value(-1.0), value(std::nan("")), value(HUGE_VAL), text("2")})
    call(*ui, "setWhiteboardScale", {bad});
  EXPECT_EQ(2.0, ui->scale());
  EXPECT_EQ("{\"x\":50,\"y\":25}", json(call(*ui, "whiteboardRequestDrawInfo",
                                             {obj({{"x", value(101)}, {"y", value(50)}})})));
  EXPECT_EQ(std::numeric_limits<int32_t>::max(), CScreenSharingUI::toPainter(1e12));
  EXPECT_EQ(std::numeric_limits<int32_t>::min(), CScreenSharingUI::toPainter(-1e12));
  EXPECT_EQ(-1, CScreenSharingUI::toPainter(-1.5));
}

TEST_F(ScreenSharingUITest, MovesCountInsideTheScreenRectWhilePressedWithADrawingTool) {
  RefObj::Ptr<WhiteBoard::Painter> p = localPainter();
  ui->OnscreenSharingRequestedPainterReady(p);
  call(*ui, "setWhiteboardScreenRect",
       {obj({{"x1", value(100)}, {"y1", value(100)}, {"x2", value(500)}, {"y2", value(400)}})});
  int x = 0, y = 0;
  ui->onAsyncMouseMove(150, 150);
  ui->lastPointer(x, y);
  EXPECT_EQ(-1, x) << "no press yet, no tool that tracks";
  call(*ui, "setWhiteboardTool", {obj({{"tool", text("arrow")}})});
  call(*ui, "whiteboardMouseData", {obj({{"action", value(1)}, {"x", value(5)}, {"y", value(5)}})});
  ui->onAsyncMouseMove(150, 150);
  ui->lastPointer(x, y);
  EXPECT_EQ(-1, x) << "the arrow does not draw on moves";
  call(*ui, "whiteboardMouseData", {obj({{"action", value(2)}})});
  call(*ui, "setWhiteboardTool", {obj({{"tool", text("eraser")}})});
  call(*ui, "setWhiteboardTool", {obj({{"tool", text("none")}})});
  EXPECT_TRUE(ui->moveTracking()) << "none keeps tracking as it was";
  EXPECT_EQ(1u, p->tool());
  call(*ui, "whiteboardMouseData", {obj({{"action", value(1)}, {"x", value(5)}, {"y", value(5)}})});
  ui->onAsyncMouseMove(100, 100);
  ui->lastPointer(x, y);
  EXPECT_EQ(0, x);
  EXPECT_EQ(0, y);
  ui->onAsyncMouseMove(501, 100);
  ui->lastPointer(x, y);
  EXPECT_EQ(0, x) << "outside the rectangle";
  ui->onAsyncMouseMove(500, 400);
  ui->lastPointer(x, y);
  EXPECT_EQ(400, x);
  EXPECT_EQ(300, y);
  // The cancel releases at the last move's point.
  call(*ui, "whiteboardMouseData", {obj({{"action", value(3)}})});
  EXPECT_FALSE(ui->pointerPressed());
  call(*ui, "whiteboardMouseData", {obj({{"action", value(3)}})});
  drain(); // the moves' redraws run on the GLib loop
}

TEST_F(ScreenSharingUITest, ClearsUndoSizesAndActions) {
  RefObj::Ptr<WhiteBoard::Painter> remote = remotePainter();
  ui->OnscreenSharingRequestedPainterReady(remote);
  call(*ui, "whiteboardClear", {value(true)}); // a remote painter's clearAll still goes
  ui->OnscreenSharingWhiteboardAction(static_cast<tvrq::types::WhiteboardAction>(3));
  ui->OnscreenSharingWhiteboardAction(static_cast<tvrq::types::WhiteboardAction>(1));
  const std::vector<std::string> names = host.names();
  EXPECT_TRUE(names.end() == std::find(names.begin(), names.end(), "whiteboard.action"))
      << "a remote painter drops actions";
  RefObj::Ptr<WhiteBoard::Painter> p = localPainter();
  ui->OnscreenSharingRequestedPainterReady(p);
  host.clear();
  ui->OnscreenSharingWhiteboardAction(static_cast<tvrq::types::WhiteboardAction>(1));
  EXPECT_EQ((std::vector<std::string>{"whiteboard.action {\"action\":1}"}), host.events);
  call(*ui, "whiteboardMouseData",
       {obj({{"action", value(1)}, {"x", value(30)}, {"y", value(30)}})});
  call(*ui, "whiteboardMouseData",
       {obj({{"action", value(2)}, {"x", value(30)}, {"y", value(30)}})});
  EXPECT_TRUE(drawnAt(p, 30, 30));
  call(*ui, "whiteboardUndo", {});
  EXPECT_FALSE(drawnAt(p, 30, 30)) << "undone";
  call(*ui, "whiteboardMouseData",
       {obj({{"action", value(1)}, {"x", value(40)}, {"y", value(40)}})});
  call(*ui, "whiteboardMouseData",
       {obj({{"action", value(2)}, {"x", value(40)}, {"y", value(40)}})});
  ui->OnscreenSharingWhiteboardAction(static_cast<tvrq::types::WhiteboardAction>(3));
  EXPECT_FALSE(drawnAt(p, 40, 40)) << "cleared by the presenter's action";
  call(*ui, "setWhiteboardSize", {value(0), value(600)});
  call(*ui, "setWhiteboardSize", {value(800), value(1.5)});
  call(*ui, "setWhiteboardSize", {value(800), value(600)});
  call(*ui, "setRemoteWhiteboardAllowed", {value(true)});
  session->whiteboardAllowed = true;
  EXPECT_EQ("true", json(call(*ui, "isWhiteboardAllowed", {})));
  session->presenterId = 21;
  call(*ui, "whiteboardRequestAction", {value(2)});
  EXPECT_EQ((std::vector<std::string>{"screen setWhiteboardSize 800 600",
                                      "screen setRemoteWhiteboardAllowed 1",
                                      "screen requestWhiteboardAction 21 2"}),
            screenCalls());
  ui->OnscreenSharingWhiteboardAllowed(false);
  ui->OnscreenSharingWhiteboardModeChanged();
  WhiteBoard::Painter::DrawInfo info;
  info.x = 1, info.y = 2, info.owner = 3, info.distance = 4;
  ui->OnscreenSharingWhiteboardDrawInfoReceived(info);
  EXPECT_EQ("whiteboard.draw-info {\"x\":1,\"y\":2,\"sessionId\":3,\"distance\":4}",
            host.events.back());
}

// ---- frames and the viewer ----

TEST_F(ScreenSharingUITest, StreamCallbacksBecomeViewerEventsOnTheUIThread) {
  fromSdk([&] {
    ui->streamFirstFrame(300, 800, 600);
    ui->streamFirstFrame(400, 800, 600);
    ui->streamFirstFrame(500, 800, 600);
    ui->streamRestarted(500, 10, 20);
    ui->streamRestarted(400, 30, 40);
    ui->streamArea(400, 1920, 1080, tvrq::types::Rect{1, 2, 3, 4});
    ui->streamArea(300, 1920, 1080, tvrq::types::Rect{1, 2, 0, 4});
    ui->streamStopped(400);
    ui->streamStopped(300);
  });
  EXPECT_EQ((std::vector<std::string>{
                "screenSharing.viewer.started {\"width\":800,\"height\":600}",
                "whiteboard.stream.restarted {\"width\":10,\"height\":20}",
                "screenSharing.viewer.restarted {\"width\":30,\"height\":40}",
                "screenSharing.viewer.area {\"width\":1920,\"height\":1080,\"area\":{\"x\":1,"
                "\"y\":2,\"width\":3,\"height\":4}}",
                "screenSharing.viewer.stopped {}"}),
            host.events);
  EXPECT_EQ("true", json(call(*ui, "startScreenSharingStream", {})));
  EXPECT_EQ("true", json(call(*ui, "startScreenSharingStream", {})));
  EXPECT_EQ("true", json(call(*ui, "stopScreenSharingStream", {})));
  EXPECT_EQ("true", json(call(*ui, "stopScreenSharingStream", {})));
  EXPECT_TRUE(call(*ui, "refreshViewer", {}).is_undefined());
}

struct Pattern {
  uint32_t w, h, stride;
  std::vector<uint32_t> px;
  KVXScreenImage image;
  // Opaque pixels (y * 7, x * 3, x + y) with rows `pad` pixels longer.
  Pattern(uint32_t w, uint32_t h, uint32_t pad = 0) : w(w), h(h), stride((w + pad) * 4) {
    px.assign(size_t(w + pad) * h, 0x12345678);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x)
        px[size_t(y) * (w + pad) + x] =
            0xFF000000u | ((y * 7) & 0xFF) << 16 | ((x * 3) & 0xFF) << 8 | ((x + y) & 0xFF);
    image.pixels = px.data();
    image.width = w, image.height = h, image.stride = stride;
    image.cropRight = int32_t(w), image.cropBottom = int32_t(h);
  }
  uint32_t at(uint32_t x, uint32_t y) const { return px[size_t(y) * (stride / 4) + x]; }
};

// The RGB of every pixel of a PNG file, read with libpng.
bool readPng(const std::string& path, uint32_t& w, uint32_t& h, std::vector<uint8_t>& rgba) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  img.format = PNG_FORMAT_RGBA;
  rgba.resize(PNG_IMAGE_SIZE(img));
  const bool ok = png_image_finish_read(&img, nullptr, rgba.data(), 0, nullptr) != 0;
  w = img.width, h = img.height;
  return ok;
}

TEST_F(ScreenSharingUITest, AFetchedFrameIsStoredPackedAndSavedAsPngAndJpeg) {
  testsupport::TempDir dir;
  const std::string png = dir.path() + "/a.png";
  EXPECT_EQ("false", json(call(*ui, "saveScreenSharingFrame", {text(png.c_str()), text("png")})));
  struct stat st;
  EXPECT_NE(0, ::stat(png.c_str(), &st)) << "nothing fetched: no file";

  ScreenSharingObserver* o = tvrq::Singleton<ScreenSharingObserver>::instance();
  o->start();
  call(*ui, "requestScreenSharingFrame", {});
  call(*ui, "requestScreenSharingFrame", {});
  Pattern p(61, 33, 5); // a stride larger than the row
  o->onKVXDCTImageCaptured(&p.image, 0);
  drain();
  EXPECT_EQ((std::vector<std::string>{"screenSharing.requested_frame_ready {}"}), host.events);
  EXPECT_EQ(61u, ui->frameWidth());
  EXPECT_EQ(33u, ui->frameHeight());

  EXPECT_EQ("true", json(call(*ui, "saveScreenSharingFrame",
                              {text(("file://" + png).c_str()), text("png")})));
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> rgba;
  ASSERT_TRUE(readPng(png, w, h, rgba));
  ASSERT_EQ(61u, w);
  ASSERT_EQ(33u, h);
  bool same = true;
  for (uint32_t y = 0; y < h && same; ++y)
    for (uint32_t x = 0; x < w && same; ++x) {
      const uint8_t* q = &rgba[(size_t(y) * w + x) * 4];
      const uint32_t want = p.at(x, y);
      same = q[0] == ((want >> 16) & 0xFF) && q[1] == ((want >> 8) & 0xFF) &&
             q[2] == (want & 0xFF) && q[3] == 0xFF;
    }
  EXPECT_TRUE(same) << "the pattern, packed";

  const std::string jpg = dir.path() + "/b.jpg";
  EXPECT_EQ("true", json(call(*ui, "saveScreenSharingFrame", {text(jpg.c_str()), text("jpeg")})));
  GError* error = nullptr;
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(jpg.c_str(), &error);
  ASSERT_NE(nullptr, pb) << (error ? error->message : "");
  EXPECT_EQ(61, gdk_pixbuf_get_width(pb));
  int worst = 0;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const guchar* q = gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) +
                        x * gdk_pixbuf_get_n_channels(pb);
      const uint32_t want = p.at(x, y);
      for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(int(q[c]) - int((want >> (16 - 8 * c)) & 0xFF)));
    }
  g_object_unref(pb);
  EXPECT_LE(worst, 24) << "quality 100";

  // Formats are exact; a name that cannot be written leaves nothing behind.
  EXPECT_EQ("false", json(call(*ui, "saveScreenSharingFrame", {text(png.c_str()), text("PNG")})));
  EXPECT_EQ("false", json(call(*ui, "saveScreenSharingFrame", {text(""), text("png")})));
  const std::string missing = dir.path() + "/no/such/c.png";
  EXPECT_EQ("false",
            json(call(*ui, "saveScreenSharingFrame", {text(missing.c_str()), text("png")})));
  // Only a leading scheme is a URI: elsewhere it is part of the name (and
  // here names a folder that does not exist).
  const std::string middle = dir.path() + "/x" + "file://" + "d.png";
  EXPECT_EQ("false",
            json(call(*ui, "saveScreenSharingFrame", {text(middle.c_str()), text("png")})));
  const std::string escaped = "file://" + dir.path() + "/e%20f.png";
  EXPECT_EQ("true",
            json(call(*ui, "saveScreenSharingFrame", {text(escaped.c_str()), text("png")})));
  EXPECT_EQ(0, ::stat((dir.path() + "/e f.png").c_str(), &st));
  // Only the pictures saved are in the folder (no temporary files).
  std::string names;
  int count = 0;
  if (GDir* d = g_dir_open(dir.path().c_str(), 0, nullptr)) {
    while (const gchar* n = g_dir_read_name(d))
      names += std::string(n) + "|", ++count;
    g_dir_close(d);
  }
  EXPECT_EQ(3, count) << names;
}

TEST_F(ScreenSharingUITest, AFetchPendingWhenTheWindowGoesIsDroppedAndTouchesNothing) {
  ScreenSharingObserver* o = tvrq::Singleton<ScreenSharingObserver>::instance();
  o->start();
  call(*ui, "requestScreenSharingFrame", {});
  EXPECT_TRUE(o->hasPendingRequest());
  ui->detached();
  EXPECT_FALSE(o->hasPendingRequest());
  // A request made before another handler asked keeps that one's.
  call(*ui, "requestScreenSharingFrame", {});
  ui.reset();
  Pattern p(8, 8);
  o->onKVXDCTImageCaptured(&p.image, 0); // the handler is gone: nothing happens
  drain();
  EXPECT_TRUE(host.events.empty());
}

} // namespace
} // namespace handlertest
