// Every row of the screen-sharing family: what the delegate asks of the
// application core on the SDK thread (synchronously), and what reaches the
// subscribers on the GTK side.

#include "Support/FamilyRows.h"
#include "Support/RecordingSubscribers.h"

#include "TR3/Delegates/ChatNotificationsDelegate.h"
#include "TR3/Delegates/ScreenSharingNotificationsDelegate.h"
#include "WhiteBoard/LocalPainter.h"

#include <atomic>

namespace {

// Runs a table of SDK events through the screen-sharing delegate and checks both ends of each. A
// row may first change the fake core's answers, then raises its event inside onSdkThread; the
// recorded core calls are compared at once, and the subscribers' notes after pump(). Separate
// cases cover what a row cannot express: the order between core and subscribers, the lifetime of a
// painter, and broadcaster states arriving as pause events. The fake core's answers and its call
// list are shared state, so the order of setup, clearing, raising and pumping matters.
typedef tvrq::IScreenSharingNotificationsDelegate ScreenSharingSdk;
typedef tvrq::types::Rect Rect;

// One event and its full expected effect. Both lists are compared whole, so an empty list states
// that nothing at all may happen on that side.
struct ScreenRow {
  const char* name;
  // Optional. It runs after SetUp, so it can override the answers given there.
  std::function<void()> setup;
  // Raises the event through the SDK's interface. Rows with output arguments also check them in
  // here, before anything is pumped.
  std::function<void(ScreenSharingSdk&)> raise;
  Notes_t core; // calls of the application core, made before raise returns
  // What each subscriber has noted after pump(), in order.
  Notes_t ui;
};

// Gives GoogleTest the suffix of each test's name. It accepts only letters, digits and underscores
// there, and every row needs a name of its own.
std::string name(const ::testing::TestParamInfo<ScreenRow>& info) {
  return info.param.name;
}

class ScreenSharingEventsTest : public EventsTest, public ::testing::WithParamInterface<ScreenRow> {
protected:
  void SetUp() override {
    EventsTest::SetUp();
    // The default is the case in which nothing is held back: an active session with a known
    // presenter. Rows for the other cases take one of these answers away.
    recordedcore::Answers& a = recordedcore::answers();
    a.activeSession = true;
    a.presenterKnown = true;
    // The same 7 appears as "getAttendee 7" in presenterCheck, so the two have to change together.
    a.presenterId = 7;
  }
  ScreenSharingSdk* sdk() { return wiring->screenSharingDelegate.get(); }
};

TEST_P(ScreenSharingEventsTest, RowAsksTheCoreAndReachesTheSubscribers) {
  const ScreenRow& row = GetParam();
  // A row with nullptr here has an empty std::function, and calling one would throw
  // std::bad_function_call.
  if (row.setup) row.setup();
  // Two subscribers, so that each event is seen to reach more than one listener with the same
  // content.
  RecordingScreenSharing first, second;
  // Cleared after the setup and the subscriptions, which leaves only the calls that the event
  // itself causes.
  recordedcore::clearCalls();
  onSdkThread([&] { row.raise(*sdk()); });
  // Read before pump(), so a core call that was merely posted would be missing here and fail the
  // row.
  EXPECT_EQ(row.core, recordedcore::calls());
  // The subscribers must still be untouched: their part is queued until the loop is turned.
  EXPECT_TRUE(first.notes().empty());
  pump();
  EXPECT_EQ(row.ui, first.notes());
  EXPECT_EQ(row.ui, second.notes());
}

// The questions asked before a start event is passed on, in this order. With an unknown presenter
// all three are still asked, yet the subscribers hear nothing.
const Notes_t presenterCheck{"session.isActive", "getPresenterId", "getAttendee 7"};

// The check ends at the first question, so rows using this expect "session.isActive" alone and no
// notes.
void noSession() {
  recordedcore::answers().activeSession = false;
}
// The session stays active. Start events are held back by this, whereas a stopped stream is still
// reported, since that event asks only about the session.
void unknownPresenter() {
  recordedcore::answers().presenterKnown = false;
}

// The rows fall into four kinds: events passed on to the subscribers, events for the core alone,
// events that reach both, and events with no effect. Where several numbers are passed they mostly
// differ, so swapped arguments would show in the text. When adding an event, fill in both lists
// even if one is empty, because the empty one is checked too.
INSTANTIATE_TEST_SUITE_P(
    Rows, ScreenSharingEventsTest,
    ::testing::Values(
        ScreenRow{"WillStartResetsProcessorUsageFirst", nullptr,
                  [](ScreenSharingSdk& s) { s.screenSharingWillStart(); }, {"resetCPUUsage"},
                  {"OnscreenSharingWillStart"}},
        ScreenRow{"Started", nullptr, [](ScreenSharingSdk& s) { s.screenSharingStarted(); }, presenterCheck,
                  {"OnscreenSharingStarted"}},
        ScreenRow{"StartedWithoutActiveSession", noSession,
                  [](ScreenSharingSdk& s) { s.screenSharingStarted(); }, {"session.isActive"}, {}},
        ScreenRow{"StartedWithUnknownPresenter", unknownPresenter,
                  [](ScreenSharingSdk& s) { s.screenSharingStarted(); }, presenterCheck, {}},
        ScreenRow{"StartFailed", nullptr, [](ScreenSharingSdk& s) { s.screenSharingStartFailed(5); }, {},
                  {"OnscreenSharingStartFailed 5"}},
        ScreenRow{"StreamStartedCarriesTheStreamId", nullptr,
                  [](ScreenSharingSdk& s) { s.screenSharingStreamStarted(21); }, presenterCheck,
                  {"OnscreenSharingStreamStarted 21"}},
        ScreenRow{"StreamStartedWithoutActiveSession", noSession,
                  [](ScreenSharingSdk& s) { s.screenSharingStreamStarted(21); }, {"session.isActive"}, {}},
        ScreenRow{"StreamStartedWithUnknownPresenter", unknownPresenter,
                  [](ScreenSharingSdk& s) { s.screenSharingStreamStarted(21); }, presenterCheck, {}},
        ScreenRow{"StreamStoppedNeedsOnlyASession", unknownPresenter,
                  [](ScreenSharingSdk& s) { s.screenSharingStreamStopped(22); }, {"session.isActive"},
                  {"OnscreenSharingStreamStopped 22"}},
        ScreenRow{"StreamStoppedWithoutActiveSession", noSession,
                  [](ScreenSharingSdk& s) { s.screenSharingStreamStopped(22); }, {"session.isActive"}, {}},
        ScreenRow{"MediaOnHold", nullptr,
                  [](ScreenSharingSdk& s) {
                    // The note's "1 1" is the flag true followed by the hold type 1.
                    s.screenSharingMediaOnHold(true, static_cast<tvrq::types::MediaHoldType>(1));
                  },
                  {}, {"OnscreenSharingMediaOnHold 1 1"}},
        ScreenRow{"WillStop", nullptr, [](ScreenSharingSdk& s) { s.screenSharingWillStop(); }, {},
                  {"OnscreenSharingWillStop"}},
        ScreenRow{"Stopped", nullptr, [](ScreenSharingSdk& s) { s.screenSharingStopped(); }, {},
                  {"OnscreenSharingStopped"}},
        ScreenRow{"StopFailed", nullptr, [](ScreenSharingSdk& s) { s.screenSharingStopFailed(); }, {},
                  {"OnscreenSharingStopFailed"}},
        ScreenRow{"Paused", nullptr, [](ScreenSharingSdk& s) { s.screenSharingPaused(); }, {},
                  {"OnscreenSharingPaused"}},
        ScreenRow{"Unpaused", nullptr, [](ScreenSharingSdk& s) { s.screenSharingUnpaused(); }, {},
                  {"OnscreenSharingUnpaused"}},
        ScreenRow{"Suspended", nullptr, [](ScreenSharingSdk& s) { s.screenSharingSuspended(); }, {},
                  {"OnscreenSharingSuspended"}},
        ScreenRow{"Resumed", nullptr, [](ScreenSharingSdk& s) { s.screenSharingResumed(); }, {},
                  {"OnscreenSharingResumed"}},
        ScreenRow{"EnabledHasNoEffect", nullptr, [](ScreenSharingSdk& s) { s.screenSharingEnabled(); }, {}, {}},
        ScreenRow{"DisabledHasNoEffect", nullptr, [](ScreenSharingSdk& s) { s.screenSharingDisabled(); }, {},
                  {}},
        ScreenRow{"PromotionSuccess", nullptr, [](ScreenSharingSdk& s) { s.screenSharingPromotionSuccess(); },
                  {}, {"OnscreenSharingPromotionSuccess"}},
        ScreenRow{"PromotionFailed", nullptr, [](ScreenSharingSdk& s) { s.screenSharingPromotionFailed(3); },
                  {}, {"OnscreenSharingPromotionFailed 3"}},
        ScreenRow{"PromotionTimeout", nullptr,
                  [](ScreenSharingSdk& s) { s.screenSharingPromotionTimeout(23); }, {},
                  {"OnscreenSharingPromotionTimeout 23"}},
        ScreenRow{"PromotionAcceptanceTimeout", nullptr,
                  [](ScreenSharingSdk& s) { s.screenSharingPromotionAcceptanceTimeout(); }, {},
                  {"OnscreenSharingPromotionAcceptanceTimeout"}},
        ScreenRow{"PromotionCanceled", nullptr,
                  [](ScreenSharingSdk& s) { s.screenSharingPromotionCanceled(24); }, {},
                  {"OnscreenSharingPromotionCanceled 24"}},
        ScreenRow{"PromotionStopped", nullptr,
                  [](ScreenSharingSdk& s) { s.screenSharingPromotionStopped(25); }, {},
                  {"OnscreenSharingPromotionStopped 25"}},
        ScreenRow{"PromotionUserDropped", nullptr,
                  [](ScreenSharingSdk& s) { s.screenSharingPromotionUserDropped(26); }, {},
                  {"OnscreenSharingPromotionUserDropped 26"}},
        ScreenRow{"PromotedAsPresenter", nullptr,
                  [](ScreenSharingSdk& s) {
                    // Both values come back in the note as "proposal(2,27)", so the parameters
                    // have to survive until delivery, after this temporary has gone.
                    s.screenSharingPromotedAsPresenter(tvrq::types::ProposalParams(2, 27));
                  },
                  {}, {"OnscreenSharingPromotedAsPresenter proposal(2,27)"}},
        ScreenRow{"PresenterProposed", nullptr,
                  [](ScreenSharingSdk& s) { s.screenSharingPresenterProposed(28); }, {},
                  {"OnscreenSharingPresenterProposed 28"}},
        ScreenRow{"PresentingWillStartResetsProcessorUsageFirst", nullptr,
                  [](ScreenSharingSdk& s) { s.screenSharingPresentingWillStart(); }, {"resetCPUUsage"},
                  {"OnscreenSharingPresentingWillStart"}},
        ScreenRow{"PresentingStarted", nullptr,
                  [](ScreenSharingSdk& s) { s.screenSharingPresentingStarted(); }, {},
                  {"OnscreenSharingPresentingStarted"}},
        ScreenRow{"PresentingStartFailed", nullptr,
                  [](ScreenSharingSdk& s) { s.screenSharingPresentingStartFailed(4); }, {},
                  {"OnscreenSharingPresentingStartFailed 4"}},
        ScreenRow{"PresentingWillStop", nullptr,
                  [](ScreenSharingSdk& s) { s.screenSharingPresentingWillStop(); }, {},
                  {"OnscreenSharingPresentingWillStop"}},
        ScreenRow{"PresentingStopped", nullptr,
                  [](ScreenSharingSdk& s) { s.screenSharingPresentingStopped(); }, {},
                  {"OnscreenSharingPresentingStopped"}},
        ScreenRow{"PresentingStopFailed", nullptr,
                  [](ScreenSharingSdk& s) { s.screenSharingPresentingStopFailed(5); }, {},
                  {"OnscreenSharingPresentingStopFailed 5"}},
        ScreenRow{"StatisticsUpdate", nullptr,
                  [](ScreenSharingSdk& s) { s.screenSharingStatisticsUpdate(900); }, {},
                  {"OnscreenSharingStatisticsUpdate 900"}},
        ScreenRow{"DisplaySnapshotGoesToTheCoreOnly", nullptr,
                  [](ScreenSharingSdk& s) {
                    // In the expected text the null image shows as 0, followed by 4 and 2, the
                    // rectangle 1,2,3,4 and the 9; the last 2 is the number of rectangles in the
                    // list.
                    s.screenSharingDisplaySnapshotReady(nullptr, 4, 2, Rect{1, 2, 3, 4}, 9,
                                                        {Rect{}, Rect{}});
                  },
                  {"updateSnapshot 0 4 2 1,2,3,4 9 2"}, {}},
        ScreenRow{"RemotePainterReady", nullptr,
                  [](ScreenSharingSdk& s) { s.screenSharingRemotePainterReady(6); }, {},
                  {"OnscreenSharingRemotePainterReady 6"}},
        ScreenRow{"WhiteboardDrawInfoReceived", nullptr,
                  [](ScreenSharingSdk& s) {
                    // Four different values, one of them negative, so that a mixed-up field or a
                    // lost sign would change the text draw(3,-4,5,6).
                    WhiteBoard::Painter::DrawInfo info;
                    info.x = 3;
                    info.y = -4;
                    info.owner = 5;
                    info.distance = 6;
                    s.screenSharingWhiteboardDrawInfoReceived(info);
                  },
                  {}, {"OnscreenSharingWhiteboardDrawInfoReceived draw(3,-4,5,6)"}},
        ScreenRow{"WhiteboardAllowed", nullptr,
                  [](ScreenSharingSdk& s) { s.screenSharingWhiteboardAllowed(true); }, {},
                  {"OnscreenSharingWhiteboardAllowed 1"}},
        ScreenRow{"WhiteboardModeChanged", nullptr,
                  [](ScreenSharingSdk& s) { s.screenSharingWhiteboardModeChanged(); }, {},
                  {"OnscreenSharingWhiteboardModeChanged"}},
        ScreenRow{"WhiteboardAction", nullptr,
                  [](ScreenSharingSdk& s) {
                    // The number is cast because the note prints the action as a plain number,
                    // here 2.
                    s.screenSharingWhiteboardAction(static_cast<tvrq::types::WhiteboardAction>(2));
                  },
                  {}, {"OnscreenSharingWhiteboardAction 2"}},
        ScreenRow{"WhiteboardSnapshotLosesItsImage", nullptr,
                  [](ScreenSharingSdk& s) {
                    // One pixel of four bytes. The expected note has neither the bytes nor the
                    // size, so a subscriber learns only that a snapshot is ready.
                    static const uint8_t pixels[4] = {1, 2, 3, 4};
                    s.screenSharingWhiteboardSnapshotReady(pixels, 1, 1);
                  },
                  {}, {"OnscreenSharingWhiteboardSnapshotReady"}},
        ScreenRow{"CursorPositionsGoToTheCore", nullptr,
                  [](ScreenSharingSdk& s) { s.screenSharingCursorPositionUpdated({{1, 2}, {-3, 4}}); },
                  {"updateCursorPosition 1:2 -3:4"}, {}},
        ScreenRow{"NoCursorPositions", nullptr,
                  [](ScreenSharingSdk& s) { s.screenSharingCursorPositionUpdated({}); }, {}, {}},
        ScreenRow{"CursorImageGoesToTheCore", nullptr,
                  [](ScreenSharingSdk& s) { s.screenSharingCursorImageUpdated({137, 80}, 3, 4); },
                  {"updateCursorImage [137,80] 3 4"}, {}},
        ScreenRow{"NoCursorImage", nullptr,
                  [](ScreenSharingSdk& s) { s.screenSharingCursorImageUpdated({}, 3, 4); }, {}, {}},
        ScreenRow{"CpuUsageAnsweredOnTheCallingThread",
                  [] { recordedcore::answers().cpuUsage = 42; },
                  [](ScreenSharingSdk& s) {
                    // Starts at a value other than the expected 42, so a request that left it
                    // alone would fail. The answer is checked straight after the call, which rules
                    // out a posted reply.
                    unsigned long usage = 7;
                    s.screenSharingCpuUsageRequest(usage);
                    EXPECT_EQ(42ul, usage);
                  },
                  {"cpuUsage"}, {}},
        ScreenRow{"CursorCaptureAnsweredOnTheCallingThread",
                  [] {
                    // Each answer differs from the starting value of the variable it is to fill,
                    // and the negative one shows that the sign is kept.
                    recordedcore::answers().cursorX = 10;
                    recordedcore::answers().cursorY = -20;
                    recordedcore::answers().shapeChanged = true;
                  },
                  [](ScreenSharingSdk& s) {
                    // All three are passed as outputs and must be filled when the call returns: 0
                    // becomes 10, 0 becomes -20 and false becomes true.
                    int x = 0, y = 0;
                    bool changed = false;
                    s.screenSharingCursorCaptureRequest(x, y, changed);
                    EXPECT_EQ(10, x);
                    EXPECT_EQ(-20, y);
                    EXPECT_TRUE(changed);
                  },
                  {"captureCursor"}, {}},
        ScreenRow{"CursorImageCaptureAnsweredOnTheCallingThread",
                  [] {
                    // The two hot-spot values differ, so an exchange of x and y would be noticed.
                    recordedcore::answers().cursorImage = {1, 2, 3};
                    recordedcore::answers().hotX = 4;
                    recordedcore::answers().hotY = 5;
                  },
                  [](ScreenSharingSdk& s) {
                    std::vector<uint8_t> image;
                    int hx = 0, hy = 0;
                    s.screenSharingCursorImageCaptureRequest(image, hx, hy);
                    // The extra parentheses keep the commas inside the braces from being taken as
                    // separators of the macro's arguments.
                    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), image);
                    EXPECT_EQ(4, hx);
                    EXPECT_EQ(5, hy);
                  },
                  {"captureCursorImage"}, {}},
        ScreenRow{"ClipboardAnsweredOnTheCallingThread",
                  [] {
                    // Only the type and the data are set. The content type has no answer here,
                    // which the end of this row relies on.
                    recordedcore::answers().clipboardType = 1;
                    recordedcore::answers().clipboard = {104, 105};
                  },
                  [](ScreenSharingSdk& s) {
                    // The type starts at -1 and the content type holds a 9 as a marker, to tell
                    // outputs that were written from one that was not.
                    int type = -1;
                    std::vector<uint8_t> data, contentType{9};
                    s.screenSharingClipboardContentRequest(type, data, contentType);
                    EXPECT_EQ(1, type);
                    EXPECT_EQ((std::vector<uint8_t>{104, 105}), data);
                    // The marker must still be there: the request fills the type and the data but
                    // leaves the content type as the caller passed it.
                    EXPECT_EQ(std::vector<uint8_t>{9}, contentType);
                  },
                  {"getClipboard"}, {}},
        ScreenRow{"DirectorRequestKeepsTheIdsInOrder", nullptr,
                  [](ScreenSharingSdk& s) { s.screenSharingDirectorRequest(1, 2); }, {},
                  {"OnscreenSharingDirectorRequest 1 2"}},
        ScreenRow{"DirectorPromote", nullptr, [](ScreenSharingSdk& s) { s.screenSharingDirectorPromote(3, 4); },
                  {}, {"OnscreenSharingDirectorPromote 3 4"}},
        ScreenRow{"DirectorPromoteStatusCoreThenUi", nullptr,
                  [](ScreenSharingSdk& s) { s.screenSharingDirectorPromoteStatus(5, 6, 4); },
                  {"directorPromoteStatus 4 5 6"}, {"OnscreenSharingDirectorPromoteStatus 5 6 4"}},
        ScreenRow{"DirectorKeyboardEvent", nullptr,
                  [](ScreenSharingSdk& s) { s.screenSharingDirectorKeyboardEvent("a", 65, true, false, 2); },
                  {"keyboardEvent 'a' 65 1 0 2"}, {}},
        ScreenRow{"DirectorMouseEvent", nullptr,
                  [](ScreenSharingSdk& s) { s.screenSharingDirectorMouseEvent(1, 2, 3, 4, 5, 6); },
                  {"mouseEvent 1 2 3 4 5 6"}, {}},
        ScreenRow{"DirectorScrollWheelEvent", nullptr,
                  [](ScreenSharingSdk& s) { s.screenSharingDirectorScrollWheelEvent(0, -3, 1); },
                  {"wheelEvent 0 -3 1"}, {}},
        ScreenRow{"DirectorClipboardContent", nullptr,
                  [](ScreenSharingSdk& s) { s.screenSharingDirectorClipboardContent(1, {104, 105}, {116}); },
                  {"setClipboard 1 [104,105] [116]"}, {}},
        ScreenRow{"PresenterTakeControl", nullptr,
                  [](ScreenSharingSdk& s) { s.screenSharingPresenterTakeControl(); }, {},
                  {"OnscreenSharingPresenterTakeControl"}},
        ScreenRow{"PresenterReleaseControl", nullptr,
                  [](ScreenSharingSdk& s) { s.screenSharingPresenterReleaseControl(); }, {},
                  {"OnscreenSharingPresenterReleaseControl"}},
        ScreenRow{"BroadcastStateChangedHasNoEffect", nullptr,
                  [](ScreenSharingSdk& s) { s.screenSharingBroadcastStateChanged(true, true); }, {}, {}},
        ScreenRow{"Revoked", nullptr, [](ScreenSharingSdk& s) { s.screenSharingRevoked(29); }, {},
                  {"OnscreenSharingRevoked 29"}},
        ScreenRow{"Ended", nullptr, [](ScreenSharingSdk& s) { s.screenSharingEnded(); }, {},
                  {"OnscreenSharingEnded"}}),
    name);

// For cases that need their own subscribers or objects. Unlike the rows, they start from the
// answers of the common fixture, without the session and presenter set above.
class ScreenSharingEventsCase : public EventsTest {};

// The core hears of a promote status on the SDK thread before the UI does.
TEST_F(ScreenSharingEventsCase, PromoteStatusReachesTheCoreBeforeTheUi) {
  RecordingScreenSharing ui;
  // Writes each delivered note into the core's own call list, so that a single list shows which
  // side came first.
  ui.after = [](const std::string& note) { recordedcore::record("ui " + note); };
  onSdkThread([&] { wiring->screenSharingDelegate->screenSharingDirectorPromoteStatus(8, 9, 2); });
  pump();
  // The raised arguments 8, 9, 2 reach the core as 2 8 9, with the status in front, while the
  // subscribers get them in the order raised. The whole list is compared, so any further core call
  // would fail this test too.
  EXPECT_EQ(
      (Notes_t{"directorPromoteStatus 2 8 9", "ui OnscreenSharingDirectorPromoteStatus 8 9 2"}),
      recordedcore::calls());
}

// A real painter that reports its own destruction, which makes visible when the last reference to
// it is dropped.
class CountedPainter : public WhiteBoard::LocalPainter {
public:
  // The 61 is what the delivered note shows as "painter#61". The counter is kept by reference, so
  // it has to outlive the painter.
  explicit CountedPainter(std::atomic<int>& destroyed)
      : WhiteBoard::LocalPainter(61, 1, 8, 8, 0xFFFFFFFFu), _destroyed(destroyed) {}
  ~CountedPainter() override { ++_destroyed; }

private:
  // Atomic because the last reference may go on the SDK thread or on the thread that pumps,
  // depending on whether a call was posted.
  std::atomic<int>& _destroyed;
};

TEST_F(ScreenSharingEventsCase, PainterLivesUntilDeliveredAfterTheSdkDroppedIt) {
  RecordingScreenSharing ui;
  std::atomic<int> destroyed{0};
  onSdkThread([&] {
    // Adopt lets the pointer take over the reference that the new object starts with. If one were
    // left over, the painter would never be destroyed and the final count of 1 not reached.
    RefObj::Ptr<WhiteBoard::Painter> painter(new CountedPainter(destroyed), RefCounting::Adopt);
    wiring->screenSharingDelegate->screenSharingRequestedPainterReady(painter);
  });
  // The local pointer ended with the lambda, so a count of 0 here means that another reference
  // exists, and only the queue can be holding it.
  EXPECT_EQ(0, destroyed.load()) << "the posted call holds the painter";
  pump();
  EXPECT_EQ(Notes_t{"OnscreenSharingRequestedPainterReady painter#61"}, ui.notes());
  EXPECT_EQ(1, destroyed.load()) << "and lets it go once delivered";
}

TEST_F(ScreenSharingEventsCase, PainterWithoutSubscriberIsReleasedAtOnce) {
  std::atomic<int> destroyed{0};
  onSdkThread([&] {
    RefObj::Ptr<WhiteBoard::Painter> painter(new CountedPainter(destroyed), RefCounting::Adopt);
    wiring->screenSharingDelegate->screenSharingRequestedPainterReady(painter);
  });
  // Checked before pump(): with no subscriber nothing is posted, so the painter goes when the
  // lambda's own pointer does. The pump() below then finds 0 calls to run.
  EXPECT_EQ(1, destroyed.load());
  EXPECT_EQ(0, pump());
}

// The broadcasters' states enter this family: 3 pauses, 2 unpauses, from
// either broadcaster; any other state does nothing.
TEST_F(ScreenSharingEventsCase, BroadcasterStatesBecomePauseEvents) {
  RecordingScreenSharing ui;
  // One object stands behind both interfaces. It is called through a pointer to each, because both
  // have an onStateChanged and the two paths are to be tested separately.
  kvx::BroadcasterNotificationsDelegate& b = *wiring->broadcasterDelegate;
  tvrq::IBroadcasterRecordingNotificationsDelegate* recording = &b;
  tvrq::IBroadcasterPresentationNotificationsDelegate* presentation = &b;
  onSdkThread([&] {
    // Eight states through two interfaces make 16 calls but only 4 notes. State 2 comes before 3
    // and each is raised twice, hence two unpauses followed by two pauses. The values -1 and 99
    // stand for states outside the usual run.
    for (int state : {0, 1, 2, 3, 4, 5, -1, 99}) {
      recording->onStateChanged(static_cast<tvrq::types::BroadcasterState>(state));
      presentation->onStateChanged(static_cast<tvrq::types::BroadcasterState>(state));
    }
    // The remaining broadcaster callbacks are raised as well; the exact list below shows that they
    // add nothing to this family.
    recording->onPlaybackResourceChanged("r", "n");
    recording->onPlaybackParamsChanged(1, 2);
    presentation->onPresentationChanged("p");
    presentation->onPresentationPageChanged("2");
    presentation->onPresentationError("e");
  });
  pump();
  EXPECT_EQ((Notes_t{"OnbroadcastingUnpaused", "OnbroadcastingUnpaused", "OnbroadcastingPaused",
                     "OnbroadcastingPaused"}),
            ui.notes());
}

} // namespace
