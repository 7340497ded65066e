// Every row of the video family, plain and extended records.

#include "Support/FamilyRows.h"
#include "Support/RecordingSubscribers.h"

#include "TR3/Delegates/VideoNotificationsDelegate.h"

namespace {

// Each row's lambda takes this interface rather than the concrete delegate, so a row can raise an
// event only through the calls the SDK itself has.
typedef tvrq::IVideoNotificationsDelegate VideoSdk;
typedef FamilyRow<VideoSdk> VideoRow;

// The fixture half supplies the wiring, the SDK thread and the pump; the parameter half supplies
// one row. Google Test builds a new fixture for each row, so no notes or queued events carry over
// from one row to the next.
class VideoEventsTest : public EventsTest, public ::testing::WithParamInterface<VideoRow> {};

// Follows one event along its whole path: the row's lambda calls the delegate on the SDK thread,
// the event waits, and pump delivers it to both subscribers. Two are used so that a delivery that
// stops after the first is noticed.
TEST_P(VideoEventsTest, RowReachesEverySubscriberOnce) {
  const VideoRow& row = GetParam();
  RecordingVideo first, second;
  VideoSdk* sdk = wiring->videoDelegate.get();
  onSdkThread([&] { row.raise(*sdk); });
  // Read before pump on purpose: a handler run directly from the SDK call would already have left
  // its note here.
  EXPECT_TRUE(first.notes().empty());
  pump();
  // The whole list is compared, so a second delivery, a missing one or a note ending in "!thread"
  // fails the row. A row with an empty list demands that the event reaches no UI handler at all.
  EXPECT_EQ(row.ui, first.notes());
  EXPECT_EQ(row.ui, second.notes());
}

// Each row gives a test name, the SDK call and the exact notes expected. Google Test needs the
// names unique, which is why further rows for one event carry a suffix, as
// videoPresentersChainUpdatedEmpty does. Flags are noted as 1 or 0, so true appears as "1".
INSTANTIATE_TEST_SUITE_P(
    Rows, VideoEventsTest,
    ::testing::Values(
        VideoRow{"videoStarting", [](VideoSdk& s) { s.videoStarting(); }, {"OnvideoStarting"}},
        VideoRow{"videoStarted", [](VideoSdk& s) { s.videoStarted(); }, {"OnvideoStarted"}},
        VideoRow{
            "videoStartFailed", [](VideoSdk& s) { s.videoStartFailed(); }, {"OnvideoStartFailed"}},
        VideoRow{"videoStopping", [](VideoSdk& s) { s.videoStopping(); }, {"OnvideoStopping"}},
        VideoRow{"videoStopped", [](VideoSdk& s) { s.videoStopped(); }, {"OnvideoStopped"}},
        VideoRow{
            "videoStopFailed", [](VideoSdk& s) { s.videoStopFailed(); }, {"OnvideoStopFailed"}},
        VideoRow{"videoPresenterStarted",
                 [](VideoSdk& s) { s.videoPresenterStarted(8); },
                 {"OnvideoPresenterStarted 8"}},
        VideoRow{"videoPresenterStopped",
                 [](VideoSdk& s) { s.videoPresenterStopped(9); },
                 {"OnvideoPresenterStopped 9"}},
        VideoRow{"videoEnabled", [](VideoSdk& s) { s.videoEnabled(); }, {"OnvideoEnabled"}},
        VideoRow{"videoDisabled", [](VideoSdk& s) { s.videoDisabled(); }, {"OnvideoDisabled"}},
        VideoRow{"videoRejected", [](VideoSdk& s) { s.videoRejected(); }, {"OnvideoRejected"}},
        VideoRow{"videoStartCaptureDeviceFailure",
                 [](VideoSdk& s) { s.videoStartCaptureDeviceFailure(true); },
                 {"OnvideoStartCaptureDeviceFailure 1"}},
        VideoRow{"videoPresentersStackUpdated",
                 [](VideoSdk& s) { s.videoPresentersStackUpdated(3); },
                 {"OnvideoPresentersStackUpdated 3"}},
        VideoRow{"videoPresentersChainUpdated",
                 [](VideoSdk& s) {
                   // 4294967295 is the largest 32-bit unsigned value and would be noted as -1 if
                   // an element passed through a signed int. The size 2 differs from the three
                   // elements, which shows that it is handed on as given and not counted from the
                   // chain.
                   s.videoPresentersChainUpdated({5, 4294967295u, 0}, 2);
                 },
                 {"OnvideoPresentersChainUpdated [5,4294967295,0] 2"}},
        VideoRow{"videoPresentersChainUpdatedEmpty",
                 [](VideoSdk& s) { s.videoPresentersChainUpdated({}, 7); },
                 {"OnvideoPresentersChainUpdated [] 7"}},
        VideoRow{"videoPresentersChainUpdatedKeepsLow32BitsOfTheSize",
                 [](VideoSdk& s) { s.videoPresentersChainUpdated({1}, 0x100000002ul); },
                 {"OnvideoPresentersChainUpdated [1] 2"}},
        VideoRow{"videoPresentersStackUpdated2",
                 [](VideoSdk& s) { s.videoPresentersStackUpdated2({}, 3); },
                 {}},
        VideoRow{"videoPresentersChainUpdated2",
                 [](VideoSdk& s) { s.videoPresentersChainUpdated2({}, {1}, 3); },
                 {}},
        VideoRow{"videoPresenterChanged",
                 [](VideoSdk& s) { s.videoPresenterChanged(2, 10, true); },
                 {"OnvideoPresenterChanged 2 10 1"}},
        VideoRow{"videoPresenterChanging",
                 [](VideoSdk& s) { s.videoPresenterChanging(3, 11); },
                 {"OnvideoPresenterChanging 3 11"}},
        VideoRow{"videoPresentingChanged",
                 [](VideoSdk& s) { s.videoPresentingChanged(0xF0); },
                 {"OnvideoPresentingChanged 240"}},
        VideoRow{"videoStreamingStatusChanged",
                 [](VideoSdk& s) { s.videoStreamingStatusChanged(true); },
                 {"OnvideoStreamingStatusChanged 1"}},
        VideoRow{"videoProposal",
                 [](VideoSdk& s) { s.videoProposal(12, true); },
                 {"OnvideoProposal 12 1"}},
        VideoRow{"videoSelectPresenterModeChangedAllOnesIsMinusOne",
                 [](VideoSdk& s) { s.videoSelectPresenterModeChanged(4294967295u, 13, true); },
                 {"OnvideoSelectPresenterModeChanged -1 13 1"}},
        VideoRow{"videoMediaOnHold",
                 [](VideoSdk& s) {
                   // The cast picks the enumerator by number, so the 2 in the expected note can be
                   // compared directly.
                   s.videoMediaOnHold(true, static_cast<tvrq::types::MediaHoldType>(2));
                 },
                 {"OnvideoMediaOnHold 1 2"}},
        VideoRow{"videoOveruseDetected",
                 [](VideoSdk& s) { s.videoOveruseDetected(-4); },
                 {"OnvideoOveruseDetected -4"}},
        VideoRow{"videoRewindingEnded",
                 [](VideoSdk& s) { s.videoRewindingEnded(); },
                 {"OnvideoRewindingEnded"}},
        VideoRow{"videoEffectsStarted",
                 [](VideoSdk& s) { s.videoEffectsStarted(); },
                 {"OnvideoEffectsStarted"}},
        VideoRow{"videoEffectsStopped",
                 [](VideoSdk& s) { s.videoEffectsStopped(); },
                 {"OnvideoEffectsStopped"}},
        VideoRow{"videoEffectsStartFailed",
                 [](VideoSdk& s) { s.videoEffectsStartFailed(-17); },
                 {"OnvideoEffectsStartFailed -17"}},
        VideoRow{"videoEffectsChanged",
                 [](VideoSdk& s) { s.videoEffectsChanged(); },
                 {"OnvideoEffectsChanged"}},
        VideoRow{
            "videoDumpStarted", [](VideoSdk& s) { s.videoDumpStarted(); }, {"OnvideoDumpStarted"}},
        VideoRow{"videoDumpStartedFailed", [](VideoSdk& s) { s.videoDumpStartedFailed(1); }, {}},
        VideoRow{
            "videoDumpStopped", [](VideoSdk& s) { s.videoDumpStopped(); }, {"OnvideoDumpStopped"}},
        VideoRow{"videoDumpStoppedFailed", [](VideoSdk& s) { s.videoDumpStoppedFailed(1); }, {}}),
    rowName<VideoSdk>);

// The chain is taken by value: each subscriber's own copy.
class ChainEater : public CAutoSubscriber<CVideoNotifications, false> {
public:
  // Spoils its argument after noting it. If two subscribers shared one vector, the second would
  // record {0, 0, 0} in place of {7, 8}.
  void OnvideoPresentersChainUpdated(std::vector<uint32_t> chain, unsigned long size) override {
    seen.push_back(chain);
    sizes.push_back(size);
    // Must come after the push_back above, which stores the values as they arrived.
    chain.assign(3, 0);
  }
  std::vector<std::vector<uint32_t>> seen;
  std::vector<unsigned long> sizes;
};

// A fixture without a row, for the tests that set up their own subscribers and events.
class VideoEventsCase : public EventsTest {};

// Covers two copies: the one made when the event is raised and the one each handler receives.
TEST_F(VideoEventsCase, EachSubscriberGetsItsOwnChain) {
  ChainEater a, b;
  onSdkThread([&] {
    std::vector<unsigned> chain{7, 8};
    wiring->videoDelegate->videoPresentersChainUpdated(chain, 2);
    // The caller's vector is emptied before pump delivers anything, so the handlers can see {7, 8}
    // only if the ids were copied during the SDK call.
    chain.clear();
  });
  pump();
  // Both are checked because which of them is called first does not matter: neither may see what
  // the other did to its chain.
  for (ChainEater* e : {&a, &b}) {
    EXPECT_EQ((std::vector<std::vector<uint32_t>>{{7, 8}}), e->seen);
    EXPECT_EQ((std::vector<unsigned long>{2}), e->sizes);
  }
}

// A plain record that claims an extended event's number is ignored rather
// than read past its end.
TEST_F(VideoEventsCase, PlainRecordWithAnExtendedNumberIsIgnored) {
  // Must exist before the record is sent; without a subscriber the empty notes below would prove
  // nothing.
  RecordingVideo subscriber;
  // Handed straight to the manager, past the delegate, since the delegate's own calls would not
  // pair this record type with that number.
  CVideoNotificationsObserverData plain;
  plain.type = 13;
  onSdkThread([&] { wiring->videoManager.NotifyObservers(&plain); });
  // The zero is checked beside the notes: the record must leave nothing for the pump to run, not
  // merely be dropped by the subscriber.
  EXPECT_EQ(0, pump());
  EXPECT_TRUE(subscriber.notes().empty());
}

} // namespace
