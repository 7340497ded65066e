// Every row of the VoIP family.

#include "Support/FamilyRows.h"
#include "Support/RecordingSubscribers.h"

#include "TR3/Delegates/VoIPNotificationsDelegate.h"

namespace {

typedef tvrq::IVoIPNotificationsDelegate VoIPSdk;
typedef FamilyRow<VoIPSdk> VoIPRow;

// One fixture is built for each row, so the subscribers of one row never see the events of
// another.
class VoIPEventsTest : public EventsTest, public ::testing::WithParamInterface<VoIPRow> {};

// Raises the row's event on the SDK thread and delivers it with pump, then expects the same notes
// from two subscribers.
TEST_P(VoIPEventsTest, RowReachesEverySubscriberOnce) {
  const VoIPRow& row = GetParam();
  RecordingVoIP first, second;
  VoIPSdk* sdk = wiring->voipDelegate.get();
  onSdkThread([&] { row.raise(*sdk); });
  // Nothing may arrive during the SDK call itself; the handlers run from pump.
  EXPECT_TRUE(first.notes().empty());
  pump();
  // An empty expected list is a real check too: voipPutOnHold, for one, must leave no note with
  // either subscriber.
  EXPECT_EQ(row.ui, first.notes());
  EXPECT_EQ(row.ui, second.notes());
}

// Kept at namespace scope so that the row's lambda can use it without a capture.
const tvrq::types::MediaHoldType hold3 = static_cast<tvrq::types::MediaHoldType>(3);

// Arguments are chosen so that a wrong conversion shows in the note: 4000000000 does not fit a
// signed 32-bit int and would come out negative, and -2 would come out as a large number if it
// were taken as unsigned.
INSTANTIATE_TEST_SUITE_P(
    Rows, VoIPEventsTest,
    ::testing::Values(
        VoIPRow{"voipStarted", [](VoIPSdk& s) { s.voipStarted(); }, {"OnvoipStarted"}},
        VoIPRow{"voipStartFailed", [](VoIPSdk& s) { s.voipStartFailed(); }, {"OnvoipStartFailed"}},
        VoIPRow{"voipStopped", [](VoIPSdk& s) { s.voipStopped(); }, {"OnvoipStopped"}},
        VoIPRow{"voipStopFailed", [](VoIPSdk& s) { s.voipStopFailed(); }, {"OnvoipStopFailed"}},
        VoIPRow{"voipMuted", [](VoIPSdk& s) { s.voipMuted(); }, {"OnvoipMuted"}},
        VoIPRow{"voipUnmuted", [](VoIPSdk& s) { s.voipUnmuted(); }, {"OnvoipUnmuted"}},
        VoIPRow{"voipMuteChangeFailed",
                [](VoIPSdk& s) { s.voipMuteChangeFailed(-2); },
                {"OnvoipMuteChangeFailed -2"}},
        VoIPRow{"voipPutOnHold", [](VoIPSdk& s) { s.voipPutOnHold(); }, {}},
        VoIPRow{"voipPutOffHold", [](VoIPSdk& s) { s.voipPutOffHold(); }, {}},
        VoIPRow{"voipHoldChangeFailed", [](VoIPSdk& s) { s.voipHoldChangeFailed(1); }, {}},
        VoIPRow{"voipSpeechLevelsUpdated",
                [](VoIPSdk& s) { s.voipSpeechLevelsUpdated(3, 4000000000u); },
                {"OnvoipSpeechLevelsUpdated 3 4000000000"}},
        VoIPRow{"voipDTMFSent", [](VoIPSdk& s) { s.voipDTMFSent(); }, {"OnvoipDTMFSent"}},
        VoIPRow{"voipDTMFSendFailed",
                [](VoIPSdk& s) { s.voipDTMFSendFailed(5); },
                {"OnvoipDTMFSendFailed 5"}},
        VoIPRow{"voipVolumeLevelsUpdatedNeverReachesTheGtkThread",
                [](VoIPSdk& s) { s.voipVolumeLevelsUpdated(1, 2); },
                {}},
        VoIPRow{"voipMediaOnHold",
                [](VoIPSdk& s) { s.voipMediaOnHold(true, hold3); },
                {"OnvoipMediaOnHold 1 3"}},
        VoIPRow{"voipPlayoutDeviceChecked",
                [](VoIPSdk& s) { s.voipPlayoutDeviceChecked(2, 70, true); },
                {"OnvoipPlayoutDeviceChecked 2 70 1"}},
        VoIPRow{"voipRecordDeviceChecked",
                [](VoIPSdk& s) { s.voipRecordDeviceChecked(-1, 9); },
                {"OnvoipRecordDeviceChecked -1 9"}},
        VoIPRow{"voipPlayoutDeviceChanged",
                [](VoIPSdk& s) { s.voipPlayoutDeviceChanged(3); },
                {"OnvoipPlayoutDeviceChanged 3"}},
        VoIPRow{"voipRecordDeviceChanged",
                [](VoIPSdk& s) { s.voipRecordDeviceChanged(4); },
                {"OnvoipRecordDeviceChanged 4"}},
        VoIPRow{"voipWelcomePlayed",
                [](VoIPSdk& s) { s.voipWelcomePlayed(); },
                {"OnvoipWelcomePlayed"}},
        VoIPRow{"voipAudioRingingTerminated",
                [](VoIPSdk& s) { s.voipAudioRingingTerminated(false); },
                {"OnvoipAudioRingingTerminated 0"}},
        VoIPRow{
            "voipRecordDeviceInitError", [](VoIPSdk& s) { s.voipRecordDeviceInitError(2); }, {}},
        VoIPRow{"voipBundleSaved", [](VoIPSdk& s) { s.voipBundleSaved("b"); }, {}},
        VoIPRow{"voipBundleRestored", [](VoIPSdk& s) { s.voipBundleRestored("b"); }, {}},
        VoIPRow{"voipBundleSaveFailed", [](VoIPSdk& s) { s.voipBundleSaveFailed(1); }, {}},
        VoIPRow{"voipBundleRestoreFailed", [](VoIPSdk& s) { s.voipBundleRestoreFailed(1); }, {}}),
    rowName<VoIPSdk>);

// The volume levels reach the observer (the manager's record) but stop at the
// adaptor: another observer of the same manager sees them.
class VolumeWatcher : public CVoIPNotificationsObserver {
public:
  // Attaches once the base is built; the manager given must outlive the watcher, whose destructor
  // detaches from it.
  explicit VolumeWatcher(DelegateManagerBase* m) : CVoIPNotificationsObserver(m) { attach(); }
  // Detaches while the override and the vector still exist, so no event can reach a half-destroyed
  // watcher.
  ~VolumeWatcher() override { detach(); }
  // Called during the SDK call itself, without the pump, so it notes the values at once.
  void OnvoipVolumeLevelsUpdated(int a, int b) override { seen.push_back({a, b}); }
  std::vector<std::pair<int, int>> seen;
};

class VoIPEventsCase : public EventsTest {};

// Puts a UI subscriber and a direct observer on the same event, which shows where it stops: the
// manager passes it on, the adaptor does not.
TEST_F(VoIPEventsCase, VolumeLevelsReachTheObserverButNotTheGtkThread) {
  RecordingVoIP subscriber;
  VolumeWatcher watcher(&wiring->voipManager);
  onSdkThread([&] { wiring->voipDelegate->voipVolumeLevelsUpdated(-5, 6); });
  // Checked before pump, as the observer needs none. The values differ in size and sign, so
  // swapped or unsigned arguments would show.
  EXPECT_EQ((std::vector<std::pair<int, int>>{{-5, 6}}), watcher.seen);
  // An empty queue shows that the event was stopped before it was queued, not thrown away on
  // delivery.
  EXPECT_EQ(0u, queued());
  pump();
  EXPECT_TRUE(subscriber.notes().empty());
}

// With no subscriber at the time of the event, nothing may be queued, and one that arrives later
// must not be given the old levels.
TEST_F(VoIPEventsCase, SpeechLevelsWithoutAHandlerAreDropped) {
  onSdkThread([&] { wiring->voipDelegate->voipSpeechLevelsUpdated(1, 2); });
  EXPECT_EQ(0u, queued());
  // Built after the event but before pump, so an event that had been kept would reach it here.
  RecordingVoIP late;
  pump();
  EXPECT_TRUE(late.notes().empty());
}

} // namespace
