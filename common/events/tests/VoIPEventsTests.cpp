// Every row of the VoIP family.

#include "Support/FamilyRows.h"
#include "Support/RecordingSubscribers.h"

#include "TR3/Delegates/VoIPNotificationsDelegate.h"

namespace {

typedef tvrq::IVoIPNotificationsDelegate Sdk;
typedef FamilyRow<Sdk> Row;

class VoIPEventsTest : public EventsTest, public ::testing::WithParamInterface<Row> {};

TEST_P(VoIPEventsTest, RowReachesEverySubscriberOnce) {
  const Row& row = GetParam();
  RecordingVoIP first, second;
  Sdk* sdk = wiring->voipDelegate.get();
  onSdkThread([&] { row.raise(*sdk); });
  EXPECT_TRUE(first.notes().empty());
  pump();
  EXPECT_EQ(row.ui, first.notes());
  EXPECT_EQ(row.ui, second.notes());
}

const tvrq::types::MediaHoldType hold3 = static_cast<tvrq::types::MediaHoldType>(3);

INSTANTIATE_TEST_SUITE_P(
    Rows, VoIPEventsTest,
    ::testing::Values(
        Row{"voipStarted", [](Sdk& s) { s.voipStarted(); }, {"OnvoipStarted"}},
        Row{"voipStartFailed", [](Sdk& s) { s.voipStartFailed(); }, {"OnvoipStartFailed"}},
        Row{"voipStopped", [](Sdk& s) { s.voipStopped(); }, {"OnvoipStopped"}},
        Row{"voipStopFailed", [](Sdk& s) { s.voipStopFailed(); }, {"OnvoipStopFailed"}},
        Row{"voipMuted", [](Sdk& s) { s.voipMuted(); }, {"OnvoipMuted"}},
        Row{"voipUnmuted", [](Sdk& s) { s.voipUnmuted(); }, {"OnvoipUnmuted"}},
        Row{"voipMuteChangeFailed",
            [](Sdk& s) { s.voipMuteChangeFailed(-2); },
            {"OnvoipMuteChangeFailed -2"}},
        Row{"voipPutOnHold", [](Sdk& s) { s.voipPutOnHold(); }, {}},
        Row{"voipPutOffHold", [](Sdk& s) { s.voipPutOffHold(); }, {}},
        Row{"voipHoldChangeFailed", [](Sdk& s) { s.voipHoldChangeFailed(1); }, {}},
        Row{"voipSpeechLevelsUpdated",
            [](Sdk& s) { s.voipSpeechLevelsUpdated(3, 4000000000u); },
            {"OnvoipSpeechLevelsUpdated 3 4000000000"}},
        Row{"voipDTMFSent", [](Sdk& s) { s.voipDTMFSent(); }, {"OnvoipDTMFSent"}},
        Row{"voipDTMFSendFailed",
            [](Sdk& s) { s.voipDTMFSendFailed(5); },
            {"OnvoipDTMFSendFailed 5"}},
        Row{"voipVolumeLevelsUpdatedNeverReachesTheGtkThread",
            [](Sdk& s) { s.voipVolumeLevelsUpdated(1, 2); },
            {}},
        Row{"voipMediaOnHold",
            [](Sdk& s) { s.voipMediaOnHold(true, hold3); },
            {"OnvoipMediaOnHold 1 3"}},
        Row{"voipPlayoutDeviceChecked",
            [](Sdk& s) { s.voipPlayoutDeviceChecked(2, 70, true); },
            {"OnvoipPlayoutDeviceChecked 2 70 1"}},
        Row{"voipRecordDeviceChecked",
            [](Sdk& s) { s.voipRecordDeviceChecked(-1, 9); },
            {"OnvoipRecordDeviceChecked -1 9"}},
        Row{"voipPlayoutDeviceChanged",
            [](Sdk& s) { s.voipPlayoutDeviceChanged(3); },
            {"OnvoipPlayoutDeviceChanged 3"}},
        Row{"voipRecordDeviceChanged",
            [](Sdk& s) { s.voipRecordDeviceChanged(4); },
            {"OnvoipRecordDeviceChanged 4"}},
        Row{"voipWelcomePlayed", [](Sdk& s) { s.voipWelcomePlayed(); }, {"OnvoipWelcomePlayed"}},
        Row{"voipAudioRingingTerminated",
            [](Sdk& s) { s.voipAudioRingingTerminated(false); },
            {"OnvoipAudioRingingTerminated 0"}},
        Row{"voipRecordDeviceInitError", [](Sdk& s) { s.voipRecordDeviceInitError(2); }, {}},
        Row{"voipBundleSaved", [](Sdk& s) { s.voipBundleSaved("b"); }, {}},
        Row{"voipBundleRestored", [](Sdk& s) { s.voipBundleRestored("b"); }, {}},
        Row{"voipBundleSaveFailed", [](Sdk& s) { s.voipBundleSaveFailed(1); }, {}},
        Row{"voipBundleRestoreFailed", [](Sdk& s) { s.voipBundleRestoreFailed(1); }, {}}),
    rowName<Sdk>);

// The volume levels reach the observer (the manager's record) but stop at the
// adaptor: another observer of the same manager sees them.
class VolumeWatcher : public CVoIPNotificationsObserver {
public:
  explicit VolumeWatcher(DelegateManagerBase* m) : CVoIPNotificationsObserver(m) { attach(); }
  ~VolumeWatcher() override { detach(); }
  void OnvoipVolumeLevelsUpdated(int a, int b) override { seen.push_back({a, b}); }
  std::vector<std::pair<int, int>> seen;
};

class VoIPEventsCase : public EventsTest {};

TEST_F(VoIPEventsCase, VolumeLevelsReachTheObserverButNotTheGtkThread) {
  RecordingVoIP subscriber;
  VolumeWatcher watcher(&wiring->voipManager);
  onSdkThread([&] { wiring->voipDelegate->voipVolumeLevelsUpdated(-5, 6); });
  EXPECT_EQ((std::vector<std::pair<int, int>>{{-5, 6}}), watcher.seen);
  EXPECT_EQ(0u, queued());
  pump();
  EXPECT_TRUE(subscriber.notes().empty());
}

TEST_F(VoIPEventsCase, SpeechLevelsWithoutAHandlerAreDropped) {
  onSdkThread([&] { wiring->voipDelegate->voipSpeechLevelsUpdated(1, 2); });
  EXPECT_EQ(0u, queued());
  RecordingVoIP late;
  pump();
  EXPECT_TRUE(late.notes().empty());
}

} // namespace
