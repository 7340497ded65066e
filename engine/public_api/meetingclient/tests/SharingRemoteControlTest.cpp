// Remote control, clipboard, cursor, pause, suspend and whiteboard exchange
// between the screen-sharing controllers of three meeting clients over the
// in-process engine; forged and oversized control messages, one row a rule.

#include "Support/SharingWorld.h"
#include "WhiteBoard/RemotePainter.h"

#include "Log/LogCapture.h"

#include <gtest/gtest.h>

#include <boost/system/error_code.hpp>

#include <algorithm>
#include <functional>

namespace remotecontrol_test {

using sstest::Bytes;
using sstest::encode;
using sstest::Participant;
using sstest::SessionId;
using sstest::SharingWorld;
using tvrq::types::CallRole;

// The ids show up as 11, 22 and 33 in the recorded lines. They are distinct and non-zero because 0
// has its own meanings below: no director, everybody as recipient, or a sender the engine cannot
// name.
constexpr SessionId P = 11, D = 22, O = 33;

// Compares whole lines, not substrings. It is for records or logs that may hold other lines too,
// where comparing the full list would not fit.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Three clients: P presents, D and O (a moderator) view.
struct Scene {
  // The members below are initialised before this body runs, so the world exists and the
  // references are bound. Every test therefore starts with P presenting.
  Scene() { world.present(P); }
  // P offers control to D.
  void offer() {
    // Leaves the two sides in different states: P holds D as offered with its own director id
    // still 0, while D already names itself director. Settling delivers the offer before the
    // caller goes on.
    p.onIo([&] { p.ss()->directorPromote(D); });
    world.settle();
  }
  // ... and D accepts.
  void handOver() {
    // The offer has to be made and delivered first, since the presenter refuses a status 2 from
    // anyone it has not offered control to.
    offer();
    // Status 2 is the yes. Once it has settled, P has relayed it and all three clients hold 22 as
    // the director id.
    d.onIo([&] { d.ss()->directorPromoteStatus(P, 2); });
    world.settle();
  }
  // Empties the records only. Director ids, pause state and scripted answers stay, so a test can
  // drop the lines of its setup and then compare complete lists.
  void clearAll() {
    for (Participant* x : {&p, &d, &o})
      x->record.clear();
  }
  // Picks out what the application was told; the lines that begin with "engine" are what the
  // client asked of the engine.
  std::vector<std::string> delegateLines(Participant& x) { return x.lines({"screenSharing"}); }

  // Must stay declared above the three references: members are initialised in declaration order,
  // and at() needs a finished world.
  SharingWorld world{{{P}, {D}, {O, CallRole::Moderator}}};
  Participant& p = world.at(P);
  Participant& d = world.at(D);
  Participant& o = world.at(O);
};

// The test framework builds a new fixture for each test, so no director or pause carries over.
// Protected inheritance still lets the test bodies use the scene's members directly.
class SharingRemoteControl : public ::testing::Test, protected Scene {};

// One control session from start to end. The steps build on each other: each needs the ids left by
// the one before, and only the records are cleared between them.
TEST_F(SharingRemoteControl, RequestOfferYesInputCancel) {
  clearAll();
  // D asks the presenter for control.
  d.onIo([&] { d.ss()->directorRequest(P); });
  // Other clients' records may be read only after settling, because a message has to pass through
  // the engine and the receiver's loop first.
  world.settle();
  // A request goes to the presenter alone, so O hears nothing of it.
  EXPECT_EQ((std::vector<std::string>{"engine data to 11 1109"}), d.lines({"engine"}));
  EXPECT_EQ((std::vector<std::string>{"screenSharingDirectorRequest 22 11"}), delegateLines(p));
  EXPECT_TRUE(delegateLines(o).empty());

  // The presenter offers it: only D becomes candidate.
  clearAll();
  p.onIo([&] { p.ss()->directorPromote(D); });
  world.settle();
  // The presenter keeps two ids. Here the offered one is 22 and the director is still 0; only the
  // candidate's acceptance fills the second.
  EXPECT_EQ(D, p.ss()->getOfferedDirectorId());
  EXPECT_EQ(0u, p.ss()->getDirectorId());
  EXPECT_EQ((std::vector<std::string>{"screenSharingDirectorPromote 11 22"}), delegateLines(d));
  // The viewer does not wait for its own answer: D takes itself as director when the offer
  // arrives. O learns of it only from the presenter's later relay.
  EXPECT_EQ(D, d.ss()->getDirectorId());
  EXPECT_TRUE(d.ss()->isDirector());
  EXPECT_EQ(0u, o.ss()->getDirectorId());

  // D says yes: the presenter takes it and tells everybody.
  clearAll();
  d.onIo([&] { d.ss()->directorPromoteStatus(P, 2); });
  world.settle();
  // The answer travels in two hops. D sends it to 11 only, then P sends it on with recipient 0,
  // which is how O comes to know the director.
  EXPECT_EQ((std::vector<std::string>{"engine data to 11 1101 rcpt=11 status=2 director=22"}),
            d.lines({"engine data"}));
  EXPECT_EQ((std::vector<std::string>{"engine data to 0 1101 rcpt=0 status=2 director=22"}),
            p.lines({"engine data"}));
  // The numbers are sender, director and status. P hears it from D, so it gets 22 22 2; O hears
  // the relay from P, so it gets 11 22 2.
  EXPECT_EQ((std::vector<std::string>{"screenSharingDirectorPromoteStatus 22 22 2"}),
            delegateLines(p));
  EXPECT_EQ((std::vector<std::string>{"screenSharingDirectorPromoteStatus 11 22 2"}),
            delegateLines(o));
  for (Participant* x : {&p, &d, &o})
    EXPECT_EQ(D, x->ss()->getDirectorId()) << x->id();

  // D's input reaches the presenter's application.
  clearAll();
  d.onIo([&] {
    d.ss()->directorMouseData(P, 1, 2, 1, 100, 200, 4);
    d.ss()->directorKeyboardData(P, "a", 38, true, false, 1);
    d.ss()->directorScrollWheelData(P, 0, -3, 0);
  });
  world.settle();
  // The events must arrive in the order they were sent. Booleans are recorded as 1 and 0, so the
  // key event's true and false become the "1 0" after key code 38.
  EXPECT_EQ((std::vector<std::string>{"screenSharingDirectorMouseEvent 1 2 1 100 200 4",
                                      "screenSharingDirectorKeyboardEvent a 38 1 0 1",
                                      "screenSharingDirectorScrollWheelEvent 0 -3 0"}),
            delegateLines(p));
  EXPECT_TRUE(delegateLines(o).empty());

  // D gives control back: everybody's director is cleared.
  clearAll();
  d.onIo([&] { d.ss()->directorCancelRemoteControl(P); });
  world.settle();
  // The director's own cancel is an ordinary status message with value 4, addressed to the
  // presenter, which then clears the id on every client.
  EXPECT_EQ((std::vector<std::string>{"engine data to 11 1101 rcpt=11 status=4 director=22"}),
            d.lines({"engine data"}));
  for (Participant* x : {&p, &d, &o})
    EXPECT_EQ(0u, x->ss()->getDirectorId()) << x->id();
  // The offered id has to go as well. If it stayed at 22, a late status 2 from D would still match
  // an offer that is over.
  EXPECT_EQ(0u, p.ss()->getOfferedDirectorId());
  // Input after the end goes nowhere.
  LogTest::ScopedCapture log(Log::FLT);
  d.onIo([&] { d.ss()->directorMouseData(P, 1, 1, 1, 5, 5, 0); });
  world.settle();
  // The record has not been cleared since the cancel and may hold its lines, so this looks for the
  // one mouse line instead of comparing the whole list. The log line shows that the presenter
  // refused the event.
  EXPECT_FALSE(contains(delegateLines(p), "screenSharingDirectorMouseEvent 1 1 1 5 5 0"));
  EXPECT_TRUE(contains(
      log->texts(), "Failed to deserialize KVXPacket: Director events from unauthorized source"));
}

TEST_F(SharingRemoteControl, ThePresenterEndsControlForEverybody) {
  handOver();
  clearAll();
  p.onIo([&] { p.ss()->directorCancelRemoteControl(D); });
  world.settle();
  // The presenter's cancel goes straight to everybody with recipient 0; no second hop is needed,
  // unlike the director's cancel, which is addressed to 11.
  EXPECT_EQ((std::vector<std::string>{"engine data to 0 1101 rcpt=0 status=4 director=22"}),
            p.lines({"engine data"}));
  // No message came in for this status, so the sender is reported as 0: sender 0, director 22,
  // status 4.
  EXPECT_EQ((std::vector<std::string>{"screenSharingDirectorPromoteStatus 0 22 4"}),
            delegateLines(p));
  for (Participant* x : {&p, &d, &o})
    EXPECT_EQ(0u, x->ss()->getDirectorId()) << x->id();
  // Not the director: nothing is sent.
  clearAll();
  // O is a valid participant but not the director. No settling is needed, as the check is only on
  // what P itself did during the call.
  p.onIo([&] { p.ss()->directorCancelRemoteControl(O); });
  EXPECT_TRUE(p.lines({"engine"}).empty());
}

TEST_F(SharingRemoteControl, StatusesOtherThanTheFourReachTheApplicationOnly) {
  handOver();
  // 0 and 5 lie just outside the range 1 to 4. Neither changes an id, so the second round starts
  // from the same state as the first without another hand-over.
  for (unsigned status : {0u, 5u}) {
    clearAll();
    d.onIo([&] { d.ss()->directorPromoteStatus(P, status); });
    world.settle();
    EXPECT_EQ((std::vector<std::string>{"screenSharingDirectorPromoteStatus 22 22 " +
                                        std::to_string(status)}),
              delegateLines(p));
    for (Participant* x : {&p, &d, &o})
      EXPECT_EQ(D, x->ss()->getDirectorId()) << x->id() << " status " << status;
  }
}

TEST_F(SharingRemoteControl, HandingControlOverAndTakingItBack) {
  handOver();
  clearAll();
  // Both calls are made in one step on P's loop, so the expected lists also fix their order:
  // release, then take, on P's side as well as on D's.
  p.onIo([&] {
    p.ss()->presenterReleaseControl(D);
    p.ss()->presenterTakeControl(D);
  });
  world.settle();
  EXPECT_EQ((std::vector<std::string>{"screenSharingPresenterReleaseControl",
                                      "screenSharingPresenterTakeControl"}),
            delegateLines(p));
  EXPECT_EQ((std::vector<std::string>{"screenSharingPresenterReleaseControl",
                                      "screenSharingPresenterTakeControl"}),
            delegateLines(d));
  // A paused director drops them silently.
  p.onIo([&] { p.ss()->togglePaused(); });
  world.settle();
  // Asserted because the rest means nothing unless the pause has reached D; otherwise an empty
  // record would not prove that a paused client drops the message.
  ASSERT_TRUE(d.ss()->isPaused());
  clearAll();
  LogTest::ScopedCapture log(Log::FLT);
  p.onIo([&] { p.ss()->presenterTakeControl(D); });
  world.settle();
  EXPECT_TRUE(delegateLines(d).empty());
  // Dropping silently means both things: no callback, and no refusal in the log as a forged
  // hand-over would leave.
  EXPECT_TRUE(log->texts().empty());
}

TEST_F(SharingRemoteControl, ClipboardGoesOnceAndIsNeverEchoed) {
  handOver();
  d.delegate.answers.set = true;
  d.delegate.answers.clipboardFormat = 1;
  d.delegate.answers.clipboardData = {'h', 'i'};
  d.delegate.answers.clipboardExtra = {'t', 'x', 't'};
  clearAll();
  // The content is the same both times, so the second call finds nothing new and one data message
  // is expected in all.
  d.onIo([&] {
    d.ss()->directorClipboardData(P);
    d.ss()->directorClipboardData(P);
  });
  world.settle();
  EXPECT_EQ(1u, d.lines({"engine data"}).size());
  // Bytes are recorded as decimal numbers: "hi" is 104,105 and the extra "txt" is 116,120,116.
  EXPECT_EQ((std::vector<std::string>{"screenSharingDirectorClipboardContent 1 [104,105] "
                                      "[116,120,116]"}),
            p.lines({"screenSharingDirectorClipboard"}));
  // The presenter's clipboard now holds what came: asked to share it, it
  // sends nothing back.
  p.delegate.answers.set = true;
  // Only the format and the bytes repeat what came from D; the extra "txt" is not set here, and
  // the content must still count as already received.
  p.delegate.answers.clipboardFormat = 1;
  p.delegate.answers.clipboardData = {'h', 'i'};
  clearAll();
  p.onIo([&] { p.ss()->directorClipboardData(D); });
  world.settle();
  EXPECT_TRUE(p.lines({"engine data"}).empty());
  // New content goes to the director, who takes it from the presenter.
  p.delegate.answers.clipboardData = {'y', 'o'};
  p.onIo([&] { p.ss()->directorClipboardData(D); });
  world.settle();
  // "yo" is 121,111, and the extra is empty because P's answers never set one.
  EXPECT_EQ((std::vector<std::string>{"screenSharingDirectorClipboardContent 1 [121,111] []"}),
            d.lines({"screenSharingDirectorClipboard"}));
  // A request answered with type 0 sends nothing.
  d.delegate.answers.clipboardFormat = 0;
  // The byte 'z' has not been sent before, so the repeat check cannot be what stops it; only the
  // type 0 can.
  d.delegate.answers.clipboardData = {'z'};
  clearAll();
  d.onIo([&] { d.ss()->directorClipboardData(P); });
  EXPECT_TRUE(d.lines({"engine"}).empty());
}

TEST_F(SharingRemoteControl, CursorBatchesOfFiveAndTheStillMarkOnAReset) {
  p.delegate.answers.set = true;
  p.delegate.answers.cursorX = 7;
  p.delegate.answers.cursorY = 9;
  p.delegate.answers.cursorImage = {1, 2, 3};
  p.delegate.answers.cursorWidth = 4;
  p.delegate.answers.cursorHeight = 5;
  // A default error code means success, which is what the handler gets when the timer's wait ends
  // normally. Calling the handler by hand keeps the number of samples exact.
  const boost::system::error_code ok;
  // A reset sends at once: five positions, the first marked as still.
  clearAll();
  // Both calls share one step on the loop, so no other handler can run between the reset and the
  // tick.
  p.onIo([&] {
    p.ss()->resetCursorImage();
    p.ss()->onCursorCapturingTimer(ok);
  });
  world.settle();
  // The still mark is 65535,65535, the largest 16-bit values, in the place of the first position.
  // The sample 7,9 fills the other four, so a full batch leaves after a single tick.
  EXPECT_EQ((std::vector<std::string>{"engine cursor 65535,65535 7,9 7,9 7,9 7,9",
                                      "engine property 1106 1106"}),
            p.lines({"engine"}));
  EXPECT_EQ(
      (std::vector<std::string>{"screenSharingCursorPositionUpdated [65535:65535,7:9,7:9,7:9,7:9]",
                                "screenSharingCursorImageUpdated [1,2,3] 4 5"}),
      delegateLines(d));
  // Normal ticks: nothing until the fifth sample, and no image unless it
  // changed.
  clearAll();
  // Four samples stay one short of a batch. The empty list also shows that the unchanged image is
  // not sent again.
  for (int i = 0; i < 4; ++i)
    p.onIo([&] { p.ss()->onCursorCapturingTimer(ok); });
  EXPECT_TRUE(p.lines({"engine"}).empty());
  // Moving before the fifth tick shows that each position is stored when it is sampled: the batch
  // is four times 7,9 and then 8,9.
  p.delegate.answers.cursorX = 8;
  p.onIo([&] { p.ss()->onCursorCapturingTimer(ok); });
  EXPECT_EQ((std::vector<std::string>{"engine cursor 7,9 7,9 7,9 7,9 8,9"}), p.lines({"engine"}));
  // The application is asked once per tick, not once per batch.
  EXPECT_EQ(5u, p.lines({"screenSharingCursorCaptureRequest"}).size());
  // A changed image goes with its tick.
  p.delegate.answers.cursorVisible = true;
  clearAll();
  // A change of visibility alone counts as a changed image. The last batch has just been sent, so
  // this tick holds one position only and no cursor line goes out.
  p.onIo([&] { p.ss()->onCursorCapturingTimer(ok); });
  EXPECT_EQ((std::vector<std::string>{"engine property 1106 1106"}), p.lines({"engine"}));
  // A cancelled wait does nothing; a paused step asks nobody.
  clearAll();
  // This is the code a timer's handler receives when its wait is cancelled. It must not be taken
  // for a tick.
  p.onIo([&] { p.ss()->onCursorCapturingTimer(boost::asio::error::operation_aborted); });
  p.onIo([&] { p.ss()->togglePaused(); });
  world.settle();
  // Pausing writes lines of its own, so they are dropped before the tick under test.
  p.record.clear();
  p.onIo([&] { p.ss()->onCursorCapturingTimer(ok); });
  EXPECT_TRUE(p.lines({"screenSharingCursor", "engine cursor"}).empty());
  // A viewer's step is no step.
  clearAll();
  d.onIo([&] { d.ss()->onCursorCapturingTimer(ok); });
  EXPECT_TRUE(d.lines().empty());
}

TEST_F(SharingRemoteControl, TheCursorTimerRunsWhilePresenting) {
  p.delegate.answers.set = true;
  p.delegate.answers.cursorX = 3;
  p.delegate.answers.cursorY = 4;
  // With a period of 1 ms the five samples of a batch take about 5 ms, which keeps the test short.
  // It is set before the encoder starts.
  p.ss()->setCursorTimerPeriodMs(1);
  clearAll();
  p.onIo([&] { p.ss()->startScreenEncoder(false); });
  // Waits for the line because the ticks come from a real timer here and not from the test. The
  // whole line is matched, so a batch with a still mark in it would not do.
  ASSERT_TRUE(d.record.waitFor("screenSharingCursorPositionUpdated [3:4,3:4,3:4,3:4,3:4]"));
  p.onIo([&] { p.ss()->stopCapturing(); });
  EXPECT_FALSE(p.ss()->isCapturing());
  // A viewer does not capture.
  bool started = true;
  // The variable starts as true, so the false checked next can only come from the call's own
  // answer.
  d.onIo([&] { started = d.ss()->startScreenEncoder(false); });
  EXPECT_FALSE(started);
  // Capture not allowed: no timer, the answer says so.
  p.onIo([&] {
    p.ss()->setCaptureAllowed(false);
    started = p.ss()->startScreenEncoder(false);
  });
  EXPECT_FALSE(started);
  EXPECT_FALSE(p.ss()->isCapturing());
}

TEST_F(SharingRemoteControl, PauseAndSuspend) {
  clearAll();
  p.onIo([&] { p.ss()->togglePaused(); });
  world.settle();
  // The order is fixed: tell the viewers with status=0, suspend the own stream, then inform the
  // application. Viewers do the last two steps on receipt and send nothing.
  EXPECT_EQ((std::vector<std::string>{"engine property 1005 1005 status=0", "engine suspend",
                                      "screenSharingPaused"}),
            p.lines({"engine", "screenSharing"}));
  EXPECT_TRUE(p.ss()->isPaused());
  EXPECT_FALSE(p.ss()->isDataSharingAllowed());
  EXPECT_EQ((std::vector<std::string>{"engine suspend", "screenSharingPaused"}),
            d.lines({"engine", "screenSharing"}));
  EXPECT_TRUE(d.ss()->isPaused());
  clearAll();
  p.onIo([&] { p.ss()->togglePaused(); });
  world.settle();
  EXPECT_EQ((std::vector<std::string>{"engine property 1005 1005 status=1", "engine resume",
                                      "screenSharingUnpaused"}),
            p.lines({"engine", "screenSharing"}));
  EXPECT_FALSE(d.ss()->isPaused());
  // The second toggle undoes the whole pause: D is no longer paused and P is capturing again.
  EXPECT_TRUE(p.ss()->isCapturing());
  // A viewer cannot pause.
  clearAll();
  d.onIo([&] { d.ss()->togglePaused(); });
  EXPECT_TRUE(d.lines().empty());
  EXPECT_FALSE(d.ss()->isPaused());

  clearAll();
  p.onIo([&] { p.ss()->toggleSuspended(); });
  EXPECT_EQ((std::vector<std::string>{"screenSharingSuspended"}), delegateLines(p));
  EXPECT_TRUE(p.ss()->isSuspended());
  EXPECT_FALSE(p.ss()->isCapturingAllowed());
  p.onIo([&] { p.ss()->toggleSuspended(); });
  // The record was not cleared after the first toggle, so both lines are expected here, in order.
  EXPECT_EQ((std::vector<std::string>{"screenSharingSuspended", "screenSharingResumed"}),
            delegateLines(p));
  EXPECT_TRUE(p.ss()->isCapturingAllowed());
}

TEST_F(SharingRemoteControl, DesktopSharingFlagsReachTheViewers) {
  clearAll();
  p.onIo([&] { p.ss()->enableDesktopSharing(false); });
  world.settle();
  EXPECT_FALSE(p.ss()->isDesktopSharingEnabled());
  // The viewer's flags follow the presenter's setting in both directions: 0 after switching it
  // off, 1 after switching it on.
  EXPECT_EQ(0u, d.ss()->getScreenStateFlags());
  p.onIo([&] { p.ss()->enableDesktopSharing(true); });
  world.settle();
  EXPECT_EQ(1u, d.ss()->getScreenStateFlags());
}

TEST_F(SharingRemoteControl, WhiteboardModePermissionActionsAndPainter) {
  clearAll();
  p.onIo([&] {
    p.ss()->setWhiteboardSize(1024, 768);
    p.ss()->setWhiteboardMode(tvrq::ScreenSharingController::Whiteboard);
    p.ss()->sendWhiteboardMode();
    p.ss()->setRemoteWhiteboardAllowed(true);
  });
  world.settle();
  // Both sources carry the size that was set before the mode. The two properties follow in call
  // order, the mode as 1201 and then the permission as 1200, and the viewer's callbacks keep that
  // order.
  EXPECT_EQ((std::vector<std::string>{"engine source 1 1024x768", "engine source 2 1024x768",
                                      "engine property 1201 1201", "engine property 1200 1200"}),
            p.lines({"engine"}));
  EXPECT_EQ((std::vector<std::string>{"screenSharingWhiteboardModeChanged",
                                      "screenSharingWhiteboardAllowed 1"}),
            delegateLines(d));
  EXPECT_EQ(1, d.ss()->getWhiteboardMode());
  EXPECT_TRUE(d.ss()->isWhiteboardAllowed());

  // Actions: anything outside 1..3 goes as 0.
  clearAll();
  d.onIo([&] {
    // The cast makes a value that is no valid action. It is sent as 0 rather than dropped. D is no
    // moderator, so the presenter accepts both actions only because drawing was allowed above.
    d.ss()->requestWhiteboardAction(P, tvrq::types::WhiteboardAction(7));
    d.ss()->requestWhiteboardAction(P, tvrq::types::WhiteboardAction::EraseDrawings);
  });
  world.settle();
  EXPECT_EQ((std::vector<std::string>{"engine data to 11 1202 action=0",
                                      "engine data to 11 1202 action=3"}),
            d.lines({"engine"}));
  EXPECT_EQ((std::vector<std::string>{"screenSharingWhiteboardAction 0",
                                      "screenSharingWhiteboardAction 3"}),
            delegateLines(p));

  // Painter requests and answers.
  clearAll();
  p.onIo([&] { p.ss()->requestPainter(4); });
  EXPECT_EQ((std::vector<std::string>{"engine painter 4"}), p.lines({"engine"}));
  // Asking for a painter does not provide one; the controller has none until onPainterReady is
  // called.
  EXPECT_FALSE(p.ss()->hasPainter());
  // Called before there is a painter, so it must leave no line. The count of four further down
  // would become five if it did.
  p.ss()->onWhiteBoardImageChanged();
  p.ss()->onRemotePainterID(4);
  RefObj::Ptr<WhiteBoard::Painter> painter(new WhiteBoard::RemotePainter(4, P, 8, 8, 0),
                                           RefCounting::Adopt);
  p.ss()->onPainterReady(painter);
  EXPECT_TRUE(p.ss()->hasPainter());
  EXPECT_EQ(painter.get(), p.ss()->currentPainter().get());
  p.ss()->onWhiteBoardImageChanged();
  WhiteBoard::Painter::DrawInfo info{};
  p.ss()->onDrawInfoReceived(info);
  const auto lines = delegateLines(p);
  // Asserted so that the indexing below stays in bounds. The four are the painter's id, the
  // painter itself, the second image change and the draw info.
  ASSERT_EQ(4u, lines.size());
  EXPECT_EQ("screenSharingRemotePainterReady 4", lines[0]);
  EXPECT_EQ("screenSharingRequestedPainterReady painter", lines[1]);
  // A result of 0 from rfind with start position 0 means that the line begins with this text; what
  // follows it is left open.
  EXPECT_EQ(0u, lines[2].rfind("screenSharingWhiteboardSnapshotReady", 0));
  EXPECT_EQ(0u, lines[3].rfind("screenSharingWhiteboardDrawInfoReceived", 0));
}

// Forged and oversized messages: each row is one acceptance rule. None may
// reach the application or move a director id.
struct Forged {
  const char* name;
  // Before the message: the state the rule is about.
  std::function<void(Scene&)> setup;
  // The client that receives the message, followed by the sender as the engine would name it. The
  // sender counts for data only; a property is delivered without one.
  SessionId target;
  SessionId sender;
  bool asProperty;
  Bytes message;
  // The refusal's text in the dispatch's FLT line; empty for a silent drop.
  const char* refusal;
};

using SharingRemoteControlForged = SharingRemoteControl;

// Takes a plain number and casts it, so a row can send any status. The director named inside the
// packet is independent of the sender that the row gives to the engine.
Bytes status(SessionId rcpt, unsigned s, SessionId director) {
  tvrq::KVXDirectorPromoteStatusPkt p;
  p.setRcptID(rcpt);
  p.setStatus(static_cast<tvrq::KVXDirectorPromoteStatusPkt::DirectorPromoteStatus>(s));
  p.setDirectorID(director);
  return encode(p);
}
Bytes mouse() {
  tvrq::KVXDirectorMouseEventPkt p;
  p.setType(1);
  p.setX(10);
  p.setY(20);
  return encode(p);
}
Bytes keys(const std::string& characters) {
  tvrq::KVXDirectorKeyboardEventPkt p;
  p.setCharacters(characters);
  return encode(p);
}
// Takes sizes instead of contents because the rows use it for the length limits; the type is fixed
// at 1, since type 0 means there is nothing to share.
Bytes clipboard(size_t dataBytes, size_t typeBytes) {
  tvrq::KVXDirectorClipboardContentPkt p;
  p.setType(static_cast<tvrq::KVXDirectorClipboardContentPkt::ContentType>(1));
  p.setData(Bytes(dataBytes, 'c'));
  p.setContentType(Bytes(typeBytes, 't'));
  return encode(p);
}
Bytes cursor(size_t imageBytes) {
  tvrq::KVXPresenterCursorPkt p;
  p.setImage(Bytes(imageBytes, 1));
  return encode(p);
}
// The sender written into the packet may differ from the one the engine reports. The identity test
// relies on this to show which of the two is believed.
Bytes promote(SessionId rcpt, SessionId sender) {
  tvrq::KVXDirectorPromotePkt p;
  p.setRcptID(rcpt);
  p.setSenderID(sender);
  return encode(p);
}
Bytes request(SessionId rcpt, SessionId sender) {
  tvrq::KVXDirectorRequestPkt p;
  p.setRcptID(rcpt);
  p.setSenderID(sender);
  return encode(p);
}
Bytes action(int a) {
  tvrq::KVXWhiteBoardActionPkt p;
  p.setAction(static_cast<tvrq::KVXWhiteBoardActionPkt::WhiteBoardAction>(a));
  return encode(p);
}

Bytes pause() {
  tvrq::KVXSessionStatusPkt p;
  p.setStatus(tvrq::KVXSessionStatusPkt::paused);
  return encode(p);
}

void nothing(Scene&) {}

// These texts are shared by several rows and are compared with the complete log line, so they must
// match the controller's wording exactly.
const char kStatus[] = "Director status from unauthorized source";
const char kInput[] = "Director events from unauthorized source";
const char kState[] = "Presenter state not from the viewed presenter";

TEST_F(SharingRemoteControlForged, EachRuleRefusesItsForgery) {
  auto offered = [](Scene& t) { t.offer(); };
  auto director = [](Scene& t) { t.handOver(); };
  // The offer is made first and the flags are cleared afterwards. D's status 2 is then right in
  // every other respect, and only the running rule can refuse it.
  auto notRunning = [](Scene& t) {
    t.offer();
    t.p.setFlags(P, 0);
  };
  // Pauses after a full hand-over, so the mouse event comes from the true director and the pause
  // alone stops it.
  auto paused = [](Scene& t) {
    t.handOver();
    t.p.onIo([&] { t.p.ss()->togglePaused(); });
    t.world.settle();
  };
  // A row breaks its rule with the rest kept as valid as possible, so the refusal points to that
  // rule. Size rows go one byte over the limit: 16 + 1 = 17, 1048576 + 1 = 1048577, 262144 + 1 =
  // 262145 and 2097152 + 1 = 2097153. The oversized cursor image comes as a property with sender
  // 0, which does no harm because properties carry no sender.
  const std::vector<Forged> rows = {
      // Presenter: status 1 or 2 only from the offered candidate, for itself,
      // to this presenter, while it runs.
      {"status 2 unoffered", nothing, P, D, false, status(P, 2, D), kStatus},
      {"status 2 from another than the offered", offered, P, O, false, status(P, 2, O), kStatus},
      {"status 1 naming another director", offered, P, D, false, status(P, 1, O), kStatus},
      {"status 2 addressed to all", offered, P, D, false, status(0, 2, D), kStatus},
      {"status 2 from sender 0", offered, P, 0, false, status(P, 2, 0), kStatus},
      {"status 2 as a property", offered, P, D, true, status(P, 2, D), kStatus},
      {"status 2 while not running", notRunning, P, D, false, status(P, 2, D), kStatus},
      // Presenter: 3 or 4 only from the offered or current director.
      {"status 4 from a stranger", director, P, O, false, status(P, 4, D), kStatus},
      {"status 3 unoffered", nothing, P, O, false, status(P, 3, O), kStatus},
      // Presenter: input only as data from the current director, running.
      {"mouse from a non-director", director, P, O, false, mouse(), kInput},
      {"mouse before any director", offered, P, D, false, mouse(), kInput},
      {"mouse from sender 0", director, P, 0, false, mouse(), kInput},
      {"mouse as a property", director, P, D, true, mouse(), kInput},
      {"keys from a non-director", director, P, O, false, keys("a"), kInput},
      {"clipboard from a non-director", director, P, O, false, clipboard(2, 1), kInput},
      {"mouse from the director while paused", paused, P, D, false, mouse(), ""},
      // Presenter: requests addressed to it, from a known sender.
      {"request addressed to another", nothing, P, D, false, request(O, D),
       "Director request not addressed to this presenter"},
      {"request from sender 0", nothing, P, 0, false, request(P, D),
       "Director request from unauthorized source"},
      {"request to a viewer", nothing, O, D, false, request(O, D),
       "Director request not addressed to this presenter"},
      // Presenter: drawing actions from a moderator or while allowed.
      {"action from a non-moderator", nothing, P, D, false, action(3),
       "Whiteboard action from unauthorized source"},
      {"action to a viewer", nothing, D, O, false, action(3),
       "Whiteboard action while not presenting"},
      // Viewer: offers only as the viewed presenter's property, to it.
      {"offer as data", nothing, D, P, false, promote(D, P),
       "Director offer not from the viewed presenter"},
      {"offer to another", nothing, O, P, true, promote(D, P),
       "Director offer not addressed to this client"},
      // Viewer: relayed statuses, clipboard and hand-overs only from the
      // presenter.
      {"relayed status from a non-presenter", director, O, D, false, status(0, 4, D), kStatus},
      // (The engine names the presenter for data on its stream; nobody's
      // data is a node the client cannot name.)
      {"relayed status from nobody", director, O, 0, false, status(0, 4, D), kStatus},
      {"clipboard to a viewer from a non-presenter", director, D, O, false, clipboard(2, 1),
       kInput},
      {"take control from a non-presenter", director, D, O, false,
       encode(tvrq::KVXPresenterTakeControlPkt()),
       "Control hand-over not from the viewed presenter"},
      // Presenter state only from the viewed presenter's stream: nobody
      // pauses the presenter, or a viewer, in its place.
      {"pause to the presenter", nothing, P, O, false, pause(), kState},
      {"pause to a viewer from a non-presenter", nothing, D, O, false, pause(), kState},
      {"screen flags from a non-presenter", nothing, D, O, false,
       encode(tvrq::KVXScreenBlocksPkt()), kState},
      {"cursor image from a non-presenter", nothing, D, O, false, cursor(4), kState},
      {"drawing permission from a non-presenter", nothing, D, O, false,
       encode(tvrq::KVXRemoteWhiteBoardAllowedPkt()), kState},
      {"whiteboard mode from a non-presenter", nothing, D, O, false,
       encode(tvrq::KVXWhiteBoardModePkt()), kState},
      // Sizes.
      {"key characters over 16 bytes", director, P, D, false, keys(std::string(17, 'k')),
       "key characters of 17 bytes refused"},
      {"clipboard data over 1 MiB", director, P, D, false, clipboard((1 << 20) + 1, 1),
       "clipboard data of 1048577 bytes refused"},
      {"content type over 256 bytes", director, P, D, false, clipboard(1, 257),
       "clipboard content type of 257 bytes refused"},
      {"cursor image over 256 KiB", nothing, D, 0, true, cursor((256 << 10) + 1),
       "cursor image of 262145 bytes refused"},
      {"message over 2 MiB", director, P, D, false, Bytes((2 << 20) + 1, 0xAA),
       "control message of 2097153 bytes refused"},
  };
  for (const Forged& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets three new clients instead of the fixture's own. An offer, a pause or a stopped
    // presenter from one row would otherwise decide the next.
    Scene fresh;
    row.setup(fresh);
    fresh.world.settle();
    // Filled in the order P, D, O, which the index in the final check relies on. The ids are noted
    // after the setup because many rows start with a director already in place.
    std::vector<SessionId> before;
    for (SessionId id : {P, D, O})
      before.push_back(fresh.world.at(id).ss()->getDirectorId());
    for (SessionId id : {P, D, O})
      fresh.world.at(id).record.clear();
    Participant& target = fresh.world.at(row.target);
    {
      // Opened after the setup has settled, so the log holds only what the forged message causes.
      LogTest::ScopedCapture log(Log::FLT);
      // Posted to the hub so that the message enters the way the engine delivers one. The row and
      // the target are captured by reference, so the world must settle before they go out of
      // scope.
      fresh.world.hub.post([&] {
        if (row.asProperty)
          target.receiveProperty(row.message);
        else
          target.receive(row.message, row.sender);
      });
      fresh.world.settle();
      const std::string expected = std::string("Failed to deserialize KVXPacket: ") + row.refusal;
      // The full list is compared: a refusal must be logged exactly once, and a silent drop must
      // log nothing.
      if (*row.refusal)
        EXPECT_EQ((std::vector<std::string>{expected}), log->texts());
      else
        EXPECT_TRUE(log->texts().empty());
    }
    for (SessionId id : {P, D, O}) {
      // Checked on all three clients, not just the target, and for outgoing data too: a refused
      // message must not be relayed to the others either.
      EXPECT_TRUE(fresh.world.at(id).lines({"screenSharing", "engine data"}).empty()) << id;
      // Maps the id back to its place in the list: 11 to 0, 22 to 1 and 33 to 2.
      EXPECT_EQ(before[id == P   ? 0
                       : id == D ? 1
                                 : 2],
                fresh.world.at(id).ss()->getDirectorId())
          << id;
    }
  }
}

TEST_F(SharingRemoteControlForged, IdentityIsTheEnginesNeverThePackets) {
  // A request whose sender field names D, sent by O: the presenter is told O.
  clearAll();
  // The packet says 22 but the engine says 33. The callback must read 33 11, or any viewer could
  // ask for control in another's name.
  world.hub.post([&] { p.receive(request(P, D), O); });
  world.settle();
  EXPECT_EQ((std::vector<std::string>{"screenSharingDirectorRequest 33 11"}), delegateLines(p));
  // An offer whose sender field names O, on P's stream: D is told P.
  clearAll();
  // A property has no sender argument; it counts as coming from the viewed presenter. D is
  // therefore told 11, although the packet names 33.
  world.hub.post([&] { d.receiveProperty(promote(D, O)); });
  world.settle();
  EXPECT_EQ((std::vector<std::string>{"screenSharingDirectorPromote 11 22"}), delegateLines(d));
  // A moderator's drawing action is taken, as is anybody's once allowed.
  clearAll();
  world.hub.post([&] { p.receive(action(2), O); });
  world.settle();
  EXPECT_EQ((std::vector<std::string>{"screenSharingWhiteboardAction 2"}), delegateLines(p));
  // The permission is what changes the outcome: the table above shows a drawing action from D
  // being refused while it is not set.
  p.onIo([&] { p.ss()->setRemoteWhiteboardAllowed(true); });
  clearAll();
  world.hub.post([&] { p.receive(action(1), D); });
  world.settle();
  EXPECT_EQ((std::vector<std::string>{"screenSharingWhiteboardAction 1"}), delegateLines(p));
}

TEST_F(SharingRemoteControlForged, StoppingThePresentingClearsBothIds) {
  handOver();
  // The offered id is still 22 after the acceptance, so stopping has two ids to clear. Without
  // this check, the later zero could pass for a value that was never set.
  ASSERT_EQ(D, p.ss()->getOfferedDirectorId());
  p.onIo([&] { p.ss()->stopScreenSharing(false); });
  EXPECT_EQ(0u, p.ss()->getDirectorId());
  EXPECT_EQ(0u, p.ss()->getOfferedDirectorId());
  // The old candidate's status now finds no offer.
  LogTest::ScopedCapture log(Log::FLT);
  // The same status that made D director in the hand-over, from the same sender. It is refused now
  // because stopping has set the offered id to 0.
  world.hub.post([&] { p.receive(status(P, 2, D), D); });
  world.settle();
  EXPECT_EQ(0u, p.ss()->getDirectorId());
  EXPECT_EQ((std::vector<std::string>{std::string("Failed to deserialize KVXPacket: ") + kStatus}),
            log->texts());
}

} // namespace remotecontrol_test
