// Every row of the video family, plain and extended records.

#include "Support/FamilyRows.h"
#include "Support/RecordingSubscribers.h"

#include "TR3/Delegates/VideoNotificationsDelegate.h"

namespace {

typedef tvrq::IVideoNotificationsDelegate Sdk;
typedef FamilyRow<Sdk> Row;

class VideoEventsTest : public EventsTest, public ::testing::WithParamInterface<Row> {};

TEST_P(VideoEventsTest, RowReachesEverySubscriberOnce) {
  const Row& row = GetParam();
  RecordingVideo first, second;
  Sdk* sdk = wiring->videoDelegate.get();
  onSdkThread([&] { row.raise(*sdk); });
  EXPECT_TRUE(first.notes().empty());
  pump();
  EXPECT_EQ(row.ui, first.notes());
  EXPECT_EQ(row.ui, second.notes());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, VideoEventsTest,
    ::testing::Values(
        Row{"videoStarting", [](Sdk& s) { s.videoStarting(); }, {"OnvideoStarting"}},
        Row{"videoStarted", [](Sdk& s) { s.videoStarted(); }, {"OnvideoStarted"}},
        Row{"videoStartFailed", [](Sdk& s) { s.videoStartFailed(); }, {"OnvideoStartFailed"}},
        Row{"videoStopping", [](Sdk& s) { s.videoStopping(); }, {"OnvideoStopping"}},
        Row{"videoStopped", [](Sdk& s) { s.videoStopped(); }, {"OnvideoStopped"}},
        Row{"videoStopFailed", [](Sdk& s) { s.videoStopFailed(); }, {"OnvideoStopFailed"}},
        Row{"videoPresenterStarted",
            [](Sdk& s) { s.videoPresenterStarted(8); },
            {"OnvideoPresenterStarted 8"}},
        Row{"videoPresenterStopped",
            [](Sdk& s) { s.videoPresenterStopped(9); },
            {"OnvideoPresenterStopped 9"}},
        Row{"videoEnabled", [](Sdk& s) { s.videoEnabled(); }, {"OnvideoEnabled"}},
        Row{"videoDisabled", [](Sdk& s) { s.videoDisabled(); }, {"OnvideoDisabled"}},
        Row{"videoRejected", [](Sdk& s) { s.videoRejected(); }, {"OnvideoRejected"}},
        Row{"videoStartCaptureDeviceFailure",
            [](Sdk& s) { s.videoStartCaptureDeviceFailure(true); },
            {"OnvideoStartCaptureDeviceFailure 1"}},
        Row{"videoPresentersStackUpdated",
            [](Sdk& s) { s.videoPresentersStackUpdated(3); },
            {"OnvideoPresentersStackUpdated 3"}},
        Row{"videoPresentersChainUpdated",
            [](Sdk& s) {
              s.videoPresentersChainUpdated({5, 4294967295u, 0}, 2);
            },
            {"OnvideoPresentersChainUpdated [5,4294967295,0] 2"}},
        Row{"videoPresentersChainUpdatedEmpty",
            [](Sdk& s) { s.videoPresentersChainUpdated({}, 7); },
            {"OnvideoPresentersChainUpdated [] 7"}},
        Row{"videoPresentersChainUpdatedKeepsLow32BitsOfTheSize",
            [](Sdk& s) { s.videoPresentersChainUpdated({1}, 0x100000002ul); },
            {"OnvideoPresentersChainUpdated [1] 2"}},
        Row{"videoPresentersStackUpdated2",
            [](Sdk& s) { s.videoPresentersStackUpdated2({}, 3); },
            {}},
        Row{"videoPresentersChainUpdated2",
            [](Sdk& s) { s.videoPresentersChainUpdated2({}, {1}, 3); },
            {}},
        Row{"videoPresenterChanged",
            [](Sdk& s) { s.videoPresenterChanged(2, 10, true); },
            {"OnvideoPresenterChanged 2 10 1"}},
        Row{"videoPresenterChanging",
            [](Sdk& s) { s.videoPresenterChanging(3, 11); },
            {"OnvideoPresenterChanging 3 11"}},
        Row{"videoPresentingChanged",
            [](Sdk& s) { s.videoPresentingChanged(0xF0); },
            {"OnvideoPresentingChanged 240"}},
        Row{"videoStreamingStatusChanged",
            [](Sdk& s) { s.videoStreamingStatusChanged(true); },
            {"OnvideoStreamingStatusChanged 1"}},
        Row{"videoProposal", [](Sdk& s) { s.videoProposal(12, true); }, {"OnvideoProposal 12 1"}},
        Row{"videoSelectPresenterModeChangedAllOnesIsMinusOne",
            [](Sdk& s) { s.videoSelectPresenterModeChanged(4294967295u, 13, true); },
            {"OnvideoSelectPresenterModeChanged -1 13 1"}},
        Row{"videoMediaOnHold",
            [](Sdk& s) { s.videoMediaOnHold(true, static_cast<tvrq::types::MediaHoldType>(2)); },
            {"OnvideoMediaOnHold 1 2"}},
        Row{"videoOveruseDetected",
            [](Sdk& s) { s.videoOveruseDetected(-4); },
            {"OnvideoOveruseDetected -4"}},
        Row{"videoRewindingEnded",
            [](Sdk& s) { s.videoRewindingEnded(); },
            {"OnvideoRewindingEnded"}},
        Row{"videoEffectsStarted",
            [](Sdk& s) { s.videoEffectsStarted(); },
            {"OnvideoEffectsStarted"}},
        Row{"videoEffectsStopped",
            [](Sdk& s) { s.videoEffectsStopped(); },
            {"OnvideoEffectsStopped"}},
        Row{"videoEffectsStartFailed",
            [](Sdk& s) { s.videoEffectsStartFailed(-17); },
            {"OnvideoEffectsStartFailed -17"}},
        Row{"videoEffectsChanged",
            [](Sdk& s) { s.videoEffectsChanged(); },
            {"OnvideoEffectsChanged"}},
        Row{"videoDumpStarted", [](Sdk& s) { s.videoDumpStarted(); }, {"OnvideoDumpStarted"}},
        Row{"videoDumpStartedFailed", [](Sdk& s) { s.videoDumpStartedFailed(1); }, {}},
        Row{"videoDumpStopped", [](Sdk& s) { s.videoDumpStopped(); }, {"OnvideoDumpStopped"}},
        Row{"videoDumpStoppedFailed", [](Sdk& s) { s.videoDumpStoppedFailed(1); }, {}}),
    rowName<Sdk>);

// The chain is taken by value: each subscriber's own copy.
class ChainEater : public CAutoSubscriber<CVideoNotifications, false> {
public:
  void OnvideoPresentersChainUpdated(std::vector<uint32_t> chain, unsigned long size) override {
    seen.push_back(chain);
    sizes.push_back(size);
    chain.assign(3, 0);
  }
  std::vector<std::vector<uint32_t>> seen;
  std::vector<unsigned long> sizes;
};

class VideoEventsCase : public EventsTest {};

TEST_F(VideoEventsCase, EachSubscriberGetsItsOwnChain) {
  ChainEater a, b;
  onSdkThread([&] {
    std::vector<unsigned> chain{7, 8};
    wiring->videoDelegate->videoPresentersChainUpdated(chain, 2);
    chain.clear();
  });
  pump();
  for (ChainEater* e : {&a, &b}) {
    EXPECT_EQ((std::vector<std::vector<uint32_t>>{{7, 8}}), e->seen);
    EXPECT_EQ((std::vector<unsigned long>{2}), e->sizes);
  }
}

// A plain record that claims an extended event's number is ignored rather
// than read past its end.
TEST_F(VideoEventsCase, PlainRecordWithAnExtendedNumberIsIgnored) {
  RecordingVideo subscriber;
  CVideoNotificationsObserverData plain;
  plain.type = 13;
  onSdkThread([&] { wiring->videoManager.NotifyObservers(&plain); });
  EXPECT_EQ(0, pump());
  EXPECT_TRUE(subscriber.notes().empty());
}

} // namespace
