// The screen-sharing controller's roles and sequences as the bridge's
// notifications and the call's media events drive them, over the
// in-process engine.

#include "Support/SharingWorld.h"

#include "Log/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace sscontroller_test {

using sstest::Bytes;
using sstest::Member;
using sstest::Participant;
using sstest::SessionId;
using sstest::SharingWorld;
using tvrq::types::CallRole;
using tvrq::types::MediaScreenSharingPresenter;

// Zero is left out on purpose: the controller's id getters return 0 for nobody. The recorded lines
// print these ids in decimal, so "screenSharingPromotionStopped 11" is about P and
// "screenSharingDirectorPromoteStatus 11 22 4" names P, then V.
constexpr SessionId P = 11, V = 22, X = 33;

// Compares whole lines, arguments included: "client media start" does not match "client media
// start 1 0", and "screenSharingWillStop" does not match "screenSharingPresentingWillStop".
bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}
// For checks where has() would let a duplicate pass. The cast turns std::count's signed result
// into the unsigned type of literals such as 1u.
size_t countOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// gtest builds a new fixture for each test, so ids, timers and records start fresh. Most calls
// that change a controller go through onIo, while getters and timer periods are used straight from
// the test's thread.
class ScreenSharingControllerTest : public ::testing::Test {
protected:
  // Has to stay declared before p and v: members are initialized in declaration order, and both
  // references are taken from the world.
  SharingWorld world{{{P}, {V}, {X}}};
  Participant& p = world.at(P);
  Participant& v = world.at(V);
};

// Presenting takes three steps: the application's start asks for the media, the bridge's start
// makes P the presenter with the start pending, and the media turns pending into running. The
// checks after each step pin what has changed so far.
TEST_F(ScreenSharingControllerTest, PresentingStartsWithTheBridgesStartAndTheMedia) {
  bool started = false;
  p.onIo([&] { started = p.ss()->startScreenSharing(); });
  EXPECT_TRUE(started);
  // The whole record is compared, so order counts and an extra line fails: the engine's source
  // comes before the media request. A presenter's request reads "1 0", a viewer's "0 0".
  EXPECT_EQ((std::vector<std::string>{"engine source 1 800x600", "client media start 1 0"}),
            p.lines());
  EXPECT_TRUE(p.ss()->getBroadcastEnabled());
  EXPECT_TRUE(p.ss()->getBroadcastAsPresenter());
  p.record.clear();

  world.hub.host = P;
  p.onIo([&] { p.ss()->onAttendeeBroadcastStarted(P); });
  // The broadcast is already asked for as presenter: no second request.
  EXPECT_EQ((std::vector<std::string>{"screenSharingPresentingWillStart", "client agent"}),
            p.lines());
  EXPECT_EQ(P, p.ss()->getPresenterId());
  EXPECT_EQ(P, p.ss()->getBroadcastSessionId());
  // Between the bridge's start and the media the controller is pending and not yet running; the
  // media below swaps the two.
  EXPECT_TRUE(p.ss()->isStartPending());
  EXPECT_FALSE(p.ss()->isRunning());

  // 3600 * 1000 ms is one hour, so a timer of this period does not fire within the test. It is set
  // before the media, with which the capturing begins.
  p.ss()->setCursorTimerPeriodMs(3600 * 1000);
  p.setMedia(true);
  EXPECT_TRUE(has(p.lines(), "screenSharingPresentingStarted"));
  EXPECT_FALSE(p.ss()->isStartPending());
  EXPECT_TRUE(p.ss()->isRunning());
  EXPECT_TRUE(p.ss()->isCapturing());
  EXPECT_TRUE(p.ss()->isDataSharingAllowed());
  EXPECT_TRUE(p.ss()->isCapturingAllowed());
  // This one belongs to the viewing side: the viewer's test below expects it true, together with
  // isCapturing false.
  EXPECT_FALSE(p.ss()->isSharingProcessingAllowed());
  EXPECT_EQ(p.ss().get(), p.engine.currentAgent());

  // A second start while presenting.
  p.onIo([&] { started = p.ss()->startScreenSharing(); });
  // The variable still held true from the first start, so the false can only come from this call.
  EXPECT_FALSE(started);
}

// No application call is needed to view: the bridge's notification alone sets the presenter and
// asks for the media, and the media completes the start.
TEST_F(ScreenSharingControllerTest, ViewingStartsWithAnotherAttendeesBroadcastAndTheMedia) {
  v.onIo([&] { v.ss()->onAttendeeBroadcastStarted(P); });
  EXPECT_EQ((std::vector<std::string>{"screenSharingWillStart", "client agent",
                                      "client media start 0 0"}),
            v.lines());
  EXPECT_EQ(P, v.ss()->getPresenterId());
  // Set together with the presenter at the start, not at the stop. A viewing that ran keeps it
  // after its end, whereas a start that failed clears it.
  EXPECT_EQ(P, v.ss()->getPreviousPresenter());
  v.setMedia(true);
  EXPECT_TRUE(has(v.lines(), "screenSharingStarted"));
  EXPECT_TRUE(v.ss()->isSharingProcessingAllowed());
  EXPECT_FALSE(v.ss()->isPresenter());
  EXPECT_FALSE(v.ss()->isCapturing());
}

TEST_F(ScreenSharingControllerTest, StartWhileViewingReturnsFalseAndSendsNothing) {
  world.present(P);
  v.record.clear();
  // Preset to the opposite of the expected result, so a call that never ran would fail the check.
  bool started = true;
  v.onIo([&] { started = v.ss()->startScreenSharing(); });
  EXPECT_FALSE(started);
  EXPECT_TRUE(v.lines().empty());
  EXPECT_EQ(P, v.ss()->getPresenterId());
}

// Made presenter while the proposer still shares: the start accepts the
// promotion, stops viewing that share and asks for the own broadcast.
TEST_F(ScreenSharingControllerTest, StartOfAPromotedViewerStopsViewingAndPresents) {
  world.present(P);
  // Stopping a viewing can leave the stream timer running; with an hour's period it cannot add its
  // expiry to the record.
  v.ss()->setStreamTimerPeriodMs(3600 * 1000);
  // The own id as the promoted one is what lets a viewer's start through. The second half of the
  // test sets X instead and gets a refusal.
  v.onIo([&] { v.ss()->setPromotedAttendeeId(V); });
  v.record.clear();
  bool started = false;
  v.onIo([&] { started = v.ss()->startScreenSharing(); });
  EXPECT_TRUE(started);
  // The filter drops the engine's lines and keeps the order that matters: the old viewing is fully
  // stopped before the own media is asked for.
  EXPECT_EQ((std::vector<std::string>{"screenSharingWillStop", "screenSharingStopped",
                                      "client media start 1 0"}),
            v.lines({"screenSharing", "client media"}));
  // Nobody is presenter yet: the old id went with the viewing, and V gets its own only when the
  // bridge reports V's broadcast.
  EXPECT_EQ(0u, v.ss()->getPresenterId());
  EXPECT_TRUE(v.ss()->getBroadcastAsPresenter());

  // Another's promotion is no reason: a viewer's start is still refused.
  world.present(P);
  v.onIo([&] { v.ss()->setPromotedAttendeeId(X); });
  v.record.clear();
  v.onIo([&] { started = v.ss()->startScreenSharing(); });
  EXPECT_FALSE(started);
  EXPECT_TRUE(v.lines({"screenSharing", "client media"}).empty());
}

// A media stop while a start is pending counts as a failed start. Viewer and presenter get
// different reports with the same code, and the ids are reset so that a later stop finds nothing
// pending.
TEST_F(ScreenSharingControllerTest, MediaStoppedBeforeItStartedReportsCode100) {
  v.onIo([&] { v.ss()->onAttendeeBroadcastStarted(P); });
  v.record.clear();
  v.onIo([&] { v.ss()->handleScreenSharingMediaStopped(); });
  // The full list shows that a failed start is not followed by the will-stop and stopped reports
  // of a running share.
  EXPECT_EQ((std::vector<std::string>{"screenSharingStartFailed 100"}), v.lines());
  EXPECT_EQ(0u, v.ss()->getPresenterId());
  EXPECT_EQ(0u, v.ss()->getPreviousPresenter());

  p.onIo([&] { p.ss()->onAttendeeBroadcastStarted(P); });
  p.record.clear();
  p.onIo([&] { p.ss()->handleScreenSharingMediaStopped(); });
  EXPECT_EQ((std::vector<std::string>{"screenSharingPresentingStartFailed 100"}), p.lines());
  EXPECT_EQ(0u, p.ss()->getPresenterId());

  // Nothing pending: no report.
  p.record.clear();
  // The presenter id is already 0 from the failure above, so the same call now has nothing to
  // report.
  p.onIo([&] { p.ss()->handleScreenSharingMediaStopped(); });
  EXPECT_TRUE(p.lines().empty());
}

TEST_F(ScreenSharingControllerTest, StopPresentingEndsTheDirectorAndTheMedia) {
  world.present(P);
  p.onIo([&] {
    // Offers the role to V and then sets V as director, so that the stop has both an offered and a
    // current director to clear.
    p.ss()->directorPromote(V);
    p.ss()->setDirectorId(V);
  });
  p.record.clear();
  bool stopped = false;
  p.onIo([&] { stopped = p.ss()->stopScreenSharing(false); });
  EXPECT_TRUE(stopped);
  // The director's status goes out first, still carrying presenter 11 and director 22. The media
  // stop is asked for last, after both presenting reports.
  EXPECT_EQ((std::vector<std::string>{"screenSharingDirectorPromoteStatus 11 22 4",
                                      "screenSharingPresentingWillStop",
                                      "screenSharingPresentingStopped", "client media stop"}),
            p.lines({"screen", "client"}));
  EXPECT_EQ(0u, p.ss()->getPresenterId());
  EXPECT_EQ(0u, p.ss()->getDirectorId());
  EXPECT_EQ(0u, p.ss()->getOfferedDirectorId());
  EXPECT_FALSE(p.ss()->isCapturing());
  // The stopping flag covers only the call itself and is down again on return. The media's
  // teardown, checked next, outlasts the call.
  EXPECT_FALSE(p.ss()->isStopping());
  EXPECT_TRUE(p.client->isScreenSharingMediaTerminating());
  // Nothing to stop any more.
  p.onIo([&] { stopped = p.ss()->stopScreenSharing(false); });
  EXPECT_FALSE(stopped);
}

TEST_F(ScreenSharingControllerTest, ASecondStopWhileTheFirstIsStoppingReturnsFalse) {
  world.present(P);
  // The application asks again from inside the first stop's report.
  struct Again : meetingtest::RecordingScreenSharingDelegate {
    using RecordingScreenSharingDelegate::RecordingScreenSharingDelegate;
    // Records through the base class first, then re-enters the controller while the outer stop is
    // still on the stack, which is the moment the stopping state has to refuse.
    void screenSharingWillStop() override {
      RecordingScreenSharingDelegate::screenSharingWillStop();
      second = ss->stopScreenSharing(true) ? 1 : 0;
    }
    tvrq::ScreenSharingController* ss = nullptr;
    // Three states: -1 means the report never came, 0 that the inner stop was refused, 1 that it
    // was accepted.
    int second = -1;
  } again(v.record);
  again.ss = v.ss().get();
  v.ss()->setStreamTimerPeriodMs(3600 * 1000);
  bool first = false;
  v.onIo([&] {
    // Swapped in and back within one onIo call, so the local delegate is no longer registered when
    // it goes out of scope.
    v.client->setScreenSharingNotificationsDelegate(&again);
    first = v.ss()->stopScreenSharing(true);
    v.client->setScreenSharingNotificationsDelegate(&v.delegate);
  });
  EXPECT_TRUE(first);
  EXPECT_EQ(0, again.second);
  // Two stops were asked for, but only the outer one may reach the media.
  EXPECT_EQ(1u, countOf(v.lines(), "client media stop"));
}

// A stop with true leaves the viewer waiting for another stream instead of ending at once. When
// the period passes without one, the timer reports the end, and it must do so once.
TEST_F(ScreenSharingControllerTest, StopViewingWithRestartEndsOnceWhenNoStreamComes) {
  world.present(P);
  // Short enough to run out during the test, unlike the one-hour period used where an expiry would
  // disturb the record.
  v.ss()->setStreamTimerPeriodMs(20);
  v.record.clear();
  v.onIo([&] { v.ss()->stopScreenSharing(true); });
  ASSERT_TRUE(v.record.waitFor("screenSharingEnded"));
  // Lets work still queued run before the counting; otherwise a second end arriving late would go
  // unnoticed.
  world.settle();
  const auto lines = v.lines({"screen", "stream", "client"});
  EXPECT_EQ(1u, countOf(lines, "screenSharingEnded"));
  EXPECT_EQ(1u, countOf(lines, "stream timer expired"));
  EXPECT_TRUE(has(lines, "screenSharingWillStop"));
  EXPECT_TRUE(has(lines, "screenSharingStopped"));
  EXPECT_EQ(0u, v.ss()->getPresenterId());
  // The presenter is gone, but the previous one is kept even after the timer has ended the
  // viewing.
  EXPECT_EQ(P, v.ss()->getPreviousPresenter());
}

TEST_F(ScreenSharingControllerTest, AMediaStartWithinThePeriodCancelsTheEnd) {
  world.present(P);
  v.ss()->setStreamTimerPeriodMs(3600 * 1000);
  v.record.clear();
  v.onIo([&] { v.ss()->stopScreenSharing(true); });
  // The call's media starts again, as the meeting client reports it.
  v.onIo([&] { v.ss()->handleScreenSharingMediaStarted(); });
  // The cancellation is waited for first. The checks for missing lines below would mean little
  // while the timer might still be pending.
  ASSERT_TRUE(v.record.waitFor("stream timer cancelled"));
  world.settle();
  const auto lines = v.lines();
  EXPECT_FALSE(has(lines, "screenSharingEnded"));
  EXPECT_FALSE(has(lines, "stream timer expired"));
  EXPECT_TRUE(has(lines, "screenSharingStarted"));
}

TEST_F(ScreenSharingControllerTest, ViewingIsNotStartedWhileTheMediaIsTornDown) {
  world.present(P);
  // The stop leaves the media terminating, and stopping the timer keeps its expiry out of the way,
  // so the teardown is the one thing holding back the next viewing.
  v.onIo([&] {
    v.ss()->stopScreenSharing(false);
    v.ss()->stopStreamTimer();
  });
  ASSERT_TRUE(v.client->isScreenSharingMediaTerminating());
  v.record.clear();
  LogTest::ScopedCapture log(Log::WRN);
  v.onIo([&] { v.ss()->performStartSharingSequence(X); });
  EXPECT_TRUE(v.lines({"screen", "client"}).empty());
  // Only the viewing is held back: the new presenter's id is stored all the same, although nothing
  // was reported or requested.
  EXPECT_EQ(X, v.ss()->getPresenterId());
  const auto texts = log->texts();
  EXPECT_TRUE(has(texts, "paused performStartSharingSequence, because "
                         "ScreenSharingMediaTerminating is in progress"));
}

// One participant holds one role at a time, so each start first ends the other role. Both
// directions are run in one world, viewing to presenting and back.
TEST_F(ScreenSharingControllerTest, PresentingStartStopsViewingAndViewingStopsPresenting) {
  world.present(P);
  v.ss()->setStreamTimerPeriodMs(3600 * 1000);
  v.ss()->setCursorTimerPeriodMs(3600 * 1000);
  v.record.clear();
  v.onIo([&] { v.ss()->onAttendeeBroadcastStarted(V); });
  auto lines = v.lines({"screen"});
  // An assertion rather than an expectation, because the next lines index up to lines[2] and a
  // shorter list would be read past its end.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ("screenSharingWillStop", lines[0]);
  EXPECT_EQ("screenSharingStopped", lines[1]);
  EXPECT_EQ("screenSharingPresentingWillStart", lines[2]);
  // Looked up anywhere in the list, as only the first three positions are fixed. The test makes no
  // setMedia call before either started report.
  EXPECT_TRUE(has(lines, "screenSharingPresentingStarted"));
  EXPECT_TRUE(v.ss()->isPresenter());

  v.record.clear();
  v.onIo([&] { v.ss()->performStartSharingSequence(P); });
  lines = v.lines({"screen"});
  EXPECT_EQ(
      (std::vector<std::string>{"screenSharingPresentingWillStop", "screenSharingPresentingStopped",
                                "screenSharingWillStart", "screenSharingStarted"}),
      lines);
  EXPECT_EQ(P, v.ss()->getPresenterId());
}

TEST_F(ScreenSharingControllerTest, BroadcastNotificationsFollowTheRooms) {
  // The bridge's start in another room changes nothing but the promotion.
  v.attendee(P)->setConferenceRoom(4);
  // Both promotion ids are filled first so that their clearing shows: the start is ignored for
  // viewing, yet it ends the promotion.
  v.onIo([&] {
    v.ss()->setPromoterId(V);
    v.ss()->setPromotedAttendeeId(X);
    v.ss()->onAttendeeBroadcastStarted(P);
  });
  EXPECT_TRUE(v.lines().empty());
  EXPECT_EQ(0u, v.ss()->getPresenterId());
  EXPECT_EQ(0u, v.ss()->getBroadcastSessionId());
  EXPECT_EQ(0u, v.ss()->getPromoterId());
  EXPECT_EQ(0u, v.ss()->getPromotedAttendeeId());
  // An unknown attendee counts as another room, with a warning.
  LogTest::ScopedCapture log(Log::WRN);
  // 99 belongs to none of the three participants, so no room can be looked up for it.
  v.onIo([&] { v.ss()->onAttendeeBroadcastStarted(99); });
  EXPECT_TRUE(has(log->texts(), "Missing attendee: 99"));
  EXPECT_EQ(0u, v.ss()->getPresenterId());
  // Disabled: the broadcaster is noted, nothing is viewed.
  v.attendee(P)->setConferenceRoom(-1);
  // With sharing disabled the broadcaster's id is kept but no presenter is set. That kept id is
  // what enabling uses below to start the viewing without a new notification.
  v.onIo([&] {
    v.ss()->setScreenSharingEnabled(false);
    v.ss()->onAttendeeBroadcastStarted(P);
  });
  EXPECT_EQ(0u, v.ss()->getPresenterId());
  EXPECT_EQ(P, v.ss()->getBroadcastSessionId());
  // Enabled again: the noted broadcaster is viewed.
  v.record.clear();
  v.onIo([&] { v.ss()->enableScreenSharing(); });
  EXPECT_EQ((std::vector<std::string>{"screenSharingEnabled", "screenSharingWillStart"}),
            v.lines({"screen"}));
  EXPECT_EQ(P, v.ss()->getPresenterId());
  // Disabling stops the viewing.
  v.ss()->setStreamTimerPeriodMs(3600 * 1000);
  v.record.clear();
  v.onIo([&] { v.ss()->disableScreenSharing(); });
  EXPECT_EQ((std::vector<std::string>{"screenSharingDisabled", "screenSharingWillStop",
                                      "screenSharingStopped"}),
            v.lines({"screen"}));
  EXPECT_EQ(0u, v.ss()->getPresenterId());
  // No change, no report.
  v.record.clear();
  // Starts as true so that the false below proves that setting the same value reports no change.
  bool changed = true;
  v.onIo([&] { changed = v.ss()->setScreenSharingEnabled(false); });
  EXPECT_FALSE(changed);
  EXPECT_TRUE(v.lines().empty());
}

// The presenter stops sharing (a normal rejection of its broadcast), in the
// viewer's room or another: the viewing ends at once, the presenter id with
// it, and the viewer may share next.
TEST_F(ScreenSharingControllerTest, ANormalRejectionOfThePresenterEndsTheViewingInAnyRoom) {
  // Room -1 is where V is too, room 3 is elsewhere. A broadcast start from another room is
  // ignored, but a rejection must work from both, or the viewer would keep a presenter who has
  // stopped.
  for (const int room : {-1, 3}) {
    SCOPED_TRACE(room);
    world.present(P);
    v.ss()->setStreamTimerPeriodMs(3600 * 1000);
    v.attendee(P)->setConferenceRoom(room);
    v.onIo([&] {
      // P is both promoted and presenting here, so the rejection has to end the promotion as well;
      // it is reported first, with id 11.
      v.ss()->setPromotedAttendeeId(P);
      v.ss()->setPromoterId(V);
    });
    v.record.clear();
    v.onIo([&] { v.ss()->onAttendeeBroadcastStopped(P); });
    EXPECT_EQ((std::vector<std::string>{"screenSharingPromotionStopped 11", "screenSharingWillStop",
                                        "screenSharingStopped"}),
              v.lines({"screen"}));
    EXPECT_EQ(0u, v.ss()->getPresenterId());
    EXPECT_EQ(0u, v.ss()->getBroadcastSessionId());
    EXPECT_EQ(0u, v.ss()->getPromotedAttendeeId());
    EXPECT_EQ(0u, v.ss()->getPromoterId());
    // Puts P back with V for the next pass, since V ignores a broadcast start from another room.
    v.attendee(P)->setConferenceRoom(-1);
  }
  // Nobody presents: the viewer's own start goes out.
  v.record.clear();
  bool started = false;
  v.onIo([&] { started = v.ss()->startScreenSharing(); });
  EXPECT_TRUE(started);
  EXPECT_TRUE(has(v.lines(), "client media start 1 0"));
  // The own broadcast's rejection leaves the own presenting to its stop.
  world.hub.host = V;
  v.onIo([&] { v.ss()->onAttendeeBroadcastStarted(V); });
  v.record.clear();
  v.onIo([&] { v.ss()->onAttendeeBroadcastStopped(V); });
  // has() matches the viewer's report only. That the presenting goes on is shown by the presenter
  // id, which is still V.
  EXPECT_FALSE(has(v.lines({"screen"}), "screenSharingWillStop"));
  EXPECT_EQ(V, v.ss()->getPresenterId());
}

TEST_F(ScreenSharingControllerTest, EnteringARoomViewsItsPresenterButNeverTheOwnId) {
  // The own attendee, flagged presenter, comes first in the snapshot.
  v.setFlags(V, MediaScreenSharingPresenter);
  // Two flagged presenters share room 7. Taking the first match would pick V itself, so the search
  // has to pass over the own id to reach X.
  v.setFlags(X, MediaScreenSharingPresenter);
  v.attendee(V)->setConferenceRoom(7);
  v.attendee(X)->setConferenceRoom(7);
  v.onIo([&] {
    v.ss()->setPromotedAttendeeId(P);
    v.ss()->onAttendeeSubConferenceEnter(V, 7);
  });
  EXPECT_EQ(X, v.ss()->getPresenterId());
  EXPECT_EQ(X, v.ss()->getBroadcastSessionId());
  // Changing rooms drops a promotion even when it concerned somebody else, here P.
  EXPECT_EQ(0u, v.ss()->getPromotedAttendeeId());
  EXPECT_TRUE(has(v.lines(), "screenSharingWillStart"));

  // Back to the main conference, where nobody presents: the viewing stops.
  v.ss()->setStreamTimerPeriodMs(3600 * 1000);
  // The notification carries no room, so the registry is changed first, as it was before the entry
  // above.
  v.attendee(V)->setConferenceRoom(-1);
  v.record.clear();
  v.onIo([&] { v.ss()->onAttendeeSubConferenceLeave(V); });
  EXPECT_EQ(0u, v.ss()->getPresenterId());
  EXPECT_TRUE(has(v.lines(), "screenSharingStopped"));
  EXPECT_FALSE(has(v.lines(), "screenSharingWillStart"));

  // Another attendee's room change is not this client's.
  v.record.clear();
  v.onIo([&] { v.ss()->onAttendeeSubConferenceEnter(X, 7); });
  EXPECT_TRUE(v.lines().empty());
}

TEST_F(ScreenSharingControllerTest, DropsAndMediaChangesOfThePresenterStopTheViewing) {
  world.present(P);
  v.ss()->setStreamTimerPeriodMs(3600 * 1000);
  v.onIo([&] {
    // X is director and promoted at once, so a single drop has to undo both and gives two reports.
    v.ss()->setDirectorId(X);
    v.ss()->setPromotedAttendeeId(X);
  });
  v.record.clear();
  // The director leaves.
  v.onIo([&] { v.ss()->handleAttendeeDropped(X); });
  // The promotion's line names the dropped 33. The director's line names presenter 11, then 33,
  // with the same 4 as when a presenter's own stop ends the director.
  EXPECT_EQ((std::vector<std::string>{"screenSharingPromotionUserDropped 33",
                                      "screenSharingDirectorPromoteStatus 11 33 4"}),
            v.lines());
  EXPECT_EQ(0u, v.ss()->getDirectorId());
  EXPECT_EQ(P, v.ss()->getPresenterId());
  // The presenter's media loses screen sharing.
  v.record.clear();
  // The new flags come first, then the old: going from 3 to 1 loses the bit of value 2. The call
  // with 3, 1 further down goes the other way and must leave the viewing alone.
  v.onIo([&] { v.ss()->handleAttendeeMediaChanged(P, 1, 3); });
  EXPECT_EQ((std::vector<std::string>{"screenSharingWillStop", "screenSharingStopped",
                                      "client media stop"}),
            v.lines({"screen", "client"}));
  EXPECT_EQ(0u, v.ss()->getPresenterId());

  // The presenter leaves while viewed.
  v.onIo([&] { v.ss()->performStartSharingSequence(P); });
  v.record.clear();
  v.onIo([&] { v.ss()->handleAttendeeDropped(P); });
  EXPECT_EQ((std::vector<std::string>{"screenSharingWillStop", "screenSharingStopped",
                                      "client media stop"}),
            v.lines({"screen", "client"}));
  // A drop forgets the broadcaster too. A media change that ends the viewing keeps it, as the rows
  // at the end of the file show.
  EXPECT_EQ(0u, v.ss()->getBroadcastSessionId());

  // Media changes that keep screen sharing, or of others, change nothing.
  v.onIo([&] { v.ss()->performStartSharingSequence(P); });
  v.record.clear();
  v.onIo([&] {
    v.ss()->handleAttendeeMediaChanged(P, 3, 1);
    // The same loss of the bit as above, but X is not the presenter being viewed.
    v.ss()->handleAttendeeMediaChanged(X, 1, 3);
  });
  EXPECT_TRUE(v.lines({"screen", "client"}).empty());
  EXPECT_EQ(P, v.ss()->getPresenterId());
}

TEST_F(ScreenSharingControllerTest, BroadcastStateIsStoredAndReported) {
  p.onIo([&] { p.ss()->onBroadcastStateChanged(true, false); });
  EXPECT_EQ((std::vector<std::string>{"screenSharingBroadcastStateChanged 1 0"}), p.lines());
  EXPECT_TRUE(p.ss()->getBroadcastEnabled());
  EXPECT_FALSE(p.ss()->getBroadcastAsPresenter());
}

TEST_F(ScreenSharingControllerTest, StreamStartFromAnEngineThreadContinuesOnTheClientThread) {
  world.present(P);
  v.record.clear();
  std::thread engineThread([&] {
    // Called without onIo, from a thread the client does not own, as the engine would. The
    // controller has to carry the reports over itself and keep their order.
    v.ss()->onKVXStreamStarted(P);
    v.ss()->onKVXStreamStarted(X);
  });
  engineThread.join();
  // Waiting for the second report is enough: if the order holds, the first is already recorded,
  // and the exact list below checks that it does.
  ASSERT_TRUE(v.record.waitFor("screenSharingStreamStarted 33"));
  const auto lines = v.lines({"screenSharingStream"});
  EXPECT_EQ(
      (std::vector<std::string>{"screenSharingStreamStarted 11", "screenSharingStreamStarted 33"}),
      lines);
  v.record.clear();
  // Checked at once without a wait, so the stop's report has to be made within the call.
  v.ss()->onKVXStreamStopped(P);
  EXPECT_EQ((std::vector<std::string>{"screenSharingStreamStopped 11"}), v.lines());
}

TEST_F(ScreenSharingControllerTest, StreamStartAnnouncesThePresentersStateAgain) {
  world.present(P);
  // Puts three things in place that a new stream has to announce or undo: the whiteboard's
  // permission, its mode and the pause.
  p.onIo([&] {
    p.ss()->setRemoteWhiteboardAllowed(true);
    p.ss()->setWhiteboardMode(tvrq::ScreenSharingController::Whiteboard);
    p.ss()->togglePaused();
  });
  ASSERT_TRUE(p.ss()->isPaused());
  p.record.clear();
  p.ss()->onKVXStreamStarted(P);
  world.settle();
  // The order is fixed: the whiteboard's state, then the resume with its report, and the stream's
  // own report last.
  EXPECT_EQ((std::vector<std::string>{
                "engine property 1006 1006", "engine property 1005 1005 status=1", "engine resume",
                "screenSharingUnpaused", "engine property 1200 1200", "engine property 1201 1201",
                "screenSharingStreamStarted 11"}),
            p.lines({"engine", "screen"}));
  EXPECT_FALSE(p.ss()->isPaused());
  // The viewers took the announcements.
  EXPECT_TRUE(v.ss()->isWhiteboardAllowed());
  // Set only on P above, so the value can have reached V's controller only through the world's
  // engine.
  EXPECT_EQ(1, v.ss()->getWhiteboardMode());
}

TEST_F(ScreenSharingControllerTest, DecodedScreensGoToTheApplicationWithTheirRectangles) {
  world.present(P);
  v.onIo([&] { v.ss()->setScreenStateFlags(5); });
  // Four bytes for each pixel, 16 * 8 * 4 = 512. The image holds a bare pointer into this vector,
  // which therefore has to outlive both calls.
  std::vector<uint8_t> pixels(16 * 8 * 4);
  Vistrel::Decoder::Image image;
  image.pixels = pixels.data();
  image.width = 16;
  image.height = 8;
  image.visible = {kvx::Rect(2, 1, 10, 6)};
  image.dirty = {kvx::Rect(0, 0, 4, 4), kvx::Rect(8, 4, 4, 4)};
  v.record.clear();
  v.ss()->onNewScreenDecoded(image);
  // With no region named, the whole picture is on display.
  image.visible.clear();
  image.dirty.clear();
  v.ss()->onNewScreenDecoded(image);
  // Each line gives the size, the visible rectangle, the state flags and the dirty list. Rect(2,
  // 1, 10, 6) prints as 2,1,10x6; with the visible list empty, the 16 by 8 picture becomes
  // 0,0,16x8, while an empty dirty list stays empty.
  EXPECT_EQ((std::vector<std::string>{
                "screenSharingDisplaySnapshotReady pixels 16 8 2,1,10x6 5 [0,0,4x4,8,4,4x4]",
                "screenSharingDisplaySnapshotReady pixels 16 8 0,0,16x8 5 []"}),
            v.lines());
}

TEST_F(ScreenSharingControllerTest, ControlMessagesOfIgnoredTypesAndDamagedOnesChangeNothing) {
  world.present(P);
  LogTest::ScopedCapture log(Log::FLT);
  v.record.clear();
  tvrq::KVXParticipantClickPkt click;
  v.receive(sstest::encode(click), P);
  Bytes truncated = sstest::encode(tvrq::KVXDirectorPromoteStatusPkt());
  // Cutting six bytes off the end leaves a packet that begins properly but runs out of data while
  // being read.
  truncated.resize(truncated.size() - 6);
  v.receive(truncated, P);
  EXPECT_TRUE(v.lines().empty());
  // One line for two messages: the click packet is whole and is passed over silently, only the
  // truncated one is logged.
  EXPECT_EQ((std::vector<std::string>{
                "Failed to deserialize KVXPacket: Failed to fetch data from buffer"}),
            log->texts());
}

TEST_F(ScreenSharingControllerTest, QueriesFollowTheIds) {
  EXPECT_FALSE(v.ss()->isActive());
  EXPECT_FALSE(v.ss()->isPresenter());
  EXPECT_EQ(tvrq::ScreenSharingController::TransferNone, v.ss()->getPresenterTransferState());
  // The transfer state is worked out from the ids: the own id as promoter alone gives Promoting.
  // Once a promoted attendee is set as well, that one decides and the state is Accepting, although
  // the promoter is still V.
  v.onIo([&] { v.ss()->setPromoterId(V); });
  EXPECT_EQ(tvrq::ScreenSharingController::TransferPromoting, v.ss()->getPresenterTransferState());
  v.onIo([&] { v.ss()->setPromotedAttendeeId(X); });
  EXPECT_EQ(tvrq::ScreenSharingController::TransferAccepting, v.ss()->getPresenterTransferState());
  EXPECT_EQ("Revoke",
            v.ss()->getBroadcastRejectReason(tvrq::types::BroadcastRejectReasons::Revoke));
  // A value without a name gives an empty text rather than a failure.
  EXPECT_EQ("", v.ss()->getBroadcastRejectReason(tvrq::types::BroadcastRejectReasons(7)));
  world.present(P);
  EXPECT_TRUE(v.ss()->isActive());
  // Active holds for a viewer too, whereas running is true here for P, who presents, and not for
  // V.
  EXPECT_FALSE(v.ss()->isRunning());
  EXPECT_TRUE(p.ss()->isRunning());
  EXPECT_EQ(1u, v.ss()->getScreenStateFlags());
  EXPECT_TRUE(v.ss()->getCaptureAllowed());
  EXPECT_TRUE(v.ss()->isDesktopSharingEnabled());
  EXPECT_FALSE(v.ss()->isDirector());
  v.onIo([&] { v.ss()->setDirectorId(V); });
  EXPECT_TRUE(v.ss()->isDirector());
}

} // namespace sscontroller_test

namespace sscontroller_rows_test {

using sstest::Member;
using sstest::Participant;
using sstest::SessionId;
using sstest::SharingWorld;
using tvrq::types::MediaScreenSharing;
using tvrq::types::MediaScreenSharingPresenter;

constexpr SessionId P = 11, V = 22, X = 33;

// The bridge's notification lines through the meeting client's handler into
// the real controller of a viewer V (P presents and is viewed unless the row
// says otherwise).
struct Row {
  const char* name;
  const char* line;
  // Before the line, on V's registry and controller.
  std::function<void(SharingWorld&, Participant&)> setup;
  // V's delegate and media requests after the line.
  std::vector<std::string> effects;
  // Kept apart because the two ids can differ after a line: once the presenter's media loses
  // screen sharing, nobody is viewed, yet the broadcaster is still P.
  SessionId presenterAfter;
  SessionId broadcasterAfter;
};

// The setup shared by the rows that need nothing but P presenting and V viewing. The unused
// participant is there to fit the signature of Row::setup.
void viewing(SharingWorld& w, Participant&) {
  w.present(P);
}

TEST(ScreenSharingControllerRows, BridgeNotificationsDriveTheController) {
  const std::vector<Row> rows = {
      {"another's broadcast start is viewed",
       "NOTIFY-BROADCAST-START 11 screensharing",
       [](SharingWorld&, Participant&) {},
       {"screenSharingWillStart", "client agent", "client media start 0 0"},
       P,
       P},
      {"the own broadcast start presents",
       "NOTIFY-BROADCAST-START 22 screensharing",
       [](SharingWorld&, Participant&) {},
       {"screenSharingPresentingWillStart", "client agent", "client media start 1 0"},
       V,
       V},
      {"a start in another room is only noted as the promotion's end",
       "NOTIFY-BROADCAST-START 11 screensharing",
       [](SharingWorld&, Participant& v) { v.attendee(P)->setConferenceRoom(3); },
       {},
       0,
       0},
      {"a normal rejection in the own room ends the viewing",
       "NOTIFY-BROADCAST-REJECT 11 screensharing Normal",
       viewing,
       {"screenSharingWillStop", "screenSharingStopped"},
       0,
       0},
      {"a rejection for other media changes nothing",
       "NOTIFY-BROADCAST-REJECT 11 audio Normal",
       viewing,
       {},
       P,
       P},
      {"the presenter's drop stops the viewing and the media",
       "NOTIFY-DROP 11 Moderator Normal",
       viewing,
       {"screenSharingWillStop", "screenSharingStopped", "client media stop"},
       0,
       0},
      {"the presenter's media without screen sharing stops the viewing",
       "NOTIFY-SET_MEDIA 11 audio",
       [](SharingWorld& w, Participant& v) {
         w.present(P);
         // Gives P screen sharing in V's registry first, so that the line, which leaves audio
         // only, is a loss of it.
         v.setFlags(P, 1 | MediaScreenSharing | MediaScreenSharingPresenter);
       },
       {"screenSharingWillStop", "screenSharingStopped", "client media stop"},
       0,
       P},
      {"another's media change keeps the viewing",
       "NOTIFY-SET_MEDIA 33 audio",
       [](SharingWorld& w, Participant& v) {
         w.present(P);
         // X gets screen sharing so that it loses it just as the presenter does in the row before;
         // the only difference is whose media changed.
         v.setFlags(X, 1 | MediaScreenSharing);
       },
       {},
       P,
       P},
      // The room's presenter is taken; its viewing starts once the old
      // media is torn down (the own media flags' change).
      {"entering a room takes its presenter",
       "NOTIFY-SUBCONFERENCE-ENTER 22 5",
       [](SharingWorld& w, Participant& v) {
         // V views P first, so the entry has an old viewing to stop. X is flagged and placed in
         // room 5 before the line arrives, as the line itself moves only V.
         w.present(P);
         v.setFlags(X, MediaScreenSharing | MediaScreenSharingPresenter);
         v.attendee(X)->setConferenceRoom(5);
       },
       {"screenSharingWillStop", "screenSharingStopped", "client media stop"},
       X,
       X},
      {"another's room move is not the viewer's",
       "NOTIFY-SUBCONFERENCE-ENTER 33 5",
       viewing,
       {},
       P,
       P},
      {"leaving a room for one without a presenter stops the viewing",
       "NOTIFY-SUBCONFERENCE-LEAVE 22",
       [](SharingWorld& w, Participant& v) {
         // Viewing starts in the common room before both are moved to room 5. The line then takes
         // V out alone, and P, still in room 5, can no longer be viewed.
         w.present(P);
         v.attendee(V)->setConferenceRoom(5);
         v.attendee(P)->setConferenceRoom(5);
       },
       {"screenSharingWillStop", "screenSharingStopped", "client media stop"},
       0,
       P},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A world for each row, so neither ids nor a media teardown carry over and the rows can be
    // reordered or extended freely.
    SharingWorld world({{P}, {V}, {X}});
    Participant& v = world.at(V);
    row.setup(world, v);
    // Everything the setup set off has to finish before the record is cleared, or its late lines
    // would count as effects of the row's line.
    world.settle();
    v.record.clear();
    v.rt(row.line);
    world.settle();
    // An exact, ordered comparison: a row with empty effects also proves that the line caused no
    // report and no media request.
    EXPECT_EQ(row.effects, v.lines({"screenSharing", "client media", "client agent"}));
    EXPECT_EQ(row.presenterAfter, v.ss()->getPresenterId());
    EXPECT_EQ(row.broadcasterAfter, v.ss()->getBroadcastSessionId());
    // No row proposes a director, so this must stay 0 whatever the line does.
    EXPECT_EQ(0u, v.ss()->getProposedDirectorId());
  }
}

} // namespace sscontroller_rows_test
