// Each event family's table against the numbers the family's description
// gives (typed here from it, in its order), and against the observer built
// from it: every row's number reaches the row's operation and nothing else,
// and a number outside the table reaches nothing.

#include "Support/Notes.h"
#include "Support/RecordingSubscribers.h"
#include "TR3/DelegateManagers/AttendeeDelegateManager.h"
#include "TR3/DelegateManagers/ChatDelegateManager.h"
#include "TR3/DelegateManagers/ScreenSharingDelegateManager.h"
#include "TR3/DelegateManagers/SessionNotificationsDelegateManager.h"
#include "TR3/DelegateManagers/VideoNotificationsDelegateManager.h"
#include "TR3/DelegateManagers/VoIPNotificationsDelegateManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Named, not anonymous: the suites are built in batches.
namespace event_family_tables {

// The check that keeps a number from being used twice, on a table that does.
constexpr events::EventRow kTwice[] = {{"first", 3, "OnFirst"}, {"second", 3, "OnSecond"}};
static_assert(!events::numbersUnique(kTwice), "a repeated number must be caught");
static_assert(events::numbersUnique(kSessionEventRows), "");

struct Expected {
  const char* name;
  int32_t number;
};

// clang-format off
const Expected kSession[] = {{"OnSessionStartInitiated", 0}, {"OnSessionStarting", 1}, {"OnSessionStartFailed", 2}, {"OnSessionStarted", 3}, {"OnSessionRestarted", 4}, {"OnSessionJoined", 27}, {"OnSessionEnded", 5}, {"OnSessionTerminated", 6}, {"OnSessionTerminateNotificationReceived", 7}, {"OnSessionDropped", 8}, {"OnSessionRecordingWillStart", 9}, {"OnSessionRecordingStarted", 10}, {"OnSessionRecordingStartFailed", 11}, {"OnSessionRecordingWillStop", 12}, {"OnSessionRecordingStopped", 13}, {"OnSessionRecordingWarning", 14}, {"OnSessionRecordingFailure", 15}, {"OnSessionRecordingStopFailed", 16}, {"OnSessionWillLocked", 20}, {"OnSessionLocked", 21}, {"OnSessionLockFailed", 22}, {"OnSessionWillUnlocked", 23}, {"OnSessionUnlocked", 24}, {"OnSessionUnlockFailed", 25}, {"OnSessionPin", 17}, {"OnSessionQAModeChanged", 18}, {"OnSessionGroupChanged", 19}, {"OnSessionConferenceStopFailed", 26}, {"OnSetModeratorFailed", 28}, {"OnSessionRoleChanged", 29}, {"OnSessionAttendeeUpdated", 30}, {"OnSessionLastAttendeeUpdated", 31}, {"OnSessionConferenceAttributeChanged", 32}, {"OnSessionRingingTerminated", 33}, {"OnSessionSubconferenceEnter", 44}, {"OnSessionSubconferenceLeave", 45}, {"OnSessionSubconferenceRoomsChanged", 46}, {"OnSessionSubconferenceSetTimer", 47}, {"OnSessionSubconferenceExecTimer", 48}, {"OnSessionSubconferenceDeleteTimer", 49}, {"OnDialoutStarted", 34}, {"OnDialoutFailed", 35}, {"OnDialoutDropFailed", 36}, {"OnDialoutState", 37}, {"OnSpcRecordingStarted", 38}, {"OnSpcRecordingStartFailed", 39}, {"OnSpcRecordingStopped", 40}, {"OnSpcRecordingStopFailed", 41}, {"OnSpcRecordingWarning", 42}, {"OnSessionPasswordRequired", 43}, {"OnSessionLobbyMode", 52}, {"OnSessionLobbyAdmit", 50}, {"OnSessionLobbyReject", 51}, {"OnSessionTimeLimit", 53}, {"OnSessionConnectionChanged", 54}, {"OnSessionAudioFlowChanged", 55}};
const Expected kAttendee[] = {{"onAttendeeJoined", 0}, {"onAttendeeLeft", 1}, {"onAttendeeAssociate", 2}, {"onAttendeeMediaChanged", 3}, {"onAttendeeCustomNameChanged", 5}, {"onAttendeeCallingNumberChanged", 13}, {"onAttendeeDropFailed", 4}, {"onAttendeeMuteStateChanged", 6}, {"onAttendeeHoldStateChanged", 9}, {"onAttendeeMuteFailed", 7}, {"onAttendeeHoldFailed", 8}, {"onAttendeeSetCustomNameFailed", 10}, {"onAttendeeRoleChanged", 17}, {"onAttendeeQARequestChanged", 11}, {"onAttendeeQATalkChanged", 12}, {"onAttendeeActiveSpeakerUpdated", 14}, {"onAttendeeSubConferenceEnter", 15}, {"onAttendeeSubConferenceLeave", 16}, {"onBundleUpdated", 18}, {"onAttendeeReactionChanged", 19}, {"onAttendeeLobbyAdmit", 20}, {"onAttendeeLobbyReject", 21}};
const Expected kSpeaker[] = {{"onActiveSpeakerStatusUpdated", 0}, {"onActiveSpeakerOrderUpdated", 1}};
const Expected kVideo[] = {{"OnvideoStarting", 0}, {"OnvideoStarted", 1}, {"OnvideoStartFailed", 2}, {"OnvideoStopping", 3}, {"OnvideoStopped", 4}, {"OnvideoStopFailed", 5}, {"OnvideoPresenterStarted", 6}, {"OnvideoPresenterStopped", 7}, {"OnvideoEnabled", 8}, {"OnvideoDisabled", 9}, {"OnvideoRejected", 10}, {"OnvideoStartCaptureDeviceFailure", 11}, {"OnvideoPresentersStackUpdated", 12}, {"OnvideoPresentersChainUpdated", 13}, {"OnvideoPresenterChanged", 14}, {"OnvideoPresenterChanging", 15}, {"OnvideoPresentingChanged", 16}, {"OnvideoStreamingStatusChanged", 17}, {"OnvideoProposal", 18}, {"OnvideoSelectPresenterModeChanged", 19}, {"OnvideoMediaOnHold", 20}, {"OnvideoOveruseDetected", 21}, {"OnvideoRewindingEnded", 22}, {"OnvideoEffectsStarted", 23}, {"OnvideoEffectsStopped", 24}, {"OnvideoEffectsStartFailed", 25}, {"OnvideoEffectsChanged", 26}, {"OnvideoDumpStarted", 27}, {"OnvideoDumpStopped", 28}};
const Expected kScreenSharing[] = {{"attachListeners", 0}, {"detachListeners", 1}, {"screenSharingWillStart", 2}, {"screenSharingStarted", 3}, {"screenSharingStartFailed", 4}, {"screenSharingStreamStarted", 5}, {"screenSharingStreamStopped", 6}, {"screenSharingWillStop", 7}, {"screenSharingStopped", 8}, {"screenSharingStopFailed", 9}, {"screenSharingPaused", 10}, {"broadcastingPaused", 11}, {"screenSharingUnpaused", 12}, {"broadcastingUnpaused", 13}, {"screenSharingSuspended", 14}, {"screenSharingResumed", 15}, {"screenSharingPromotionSuccess", 16}, {"screenSharingPromotionFailed", 17}, {"screenSharingPromotionTimeout", 18}, {"screenSharingPromotionAcceptanceTimeout", 19}, {"screenSharingPromotionCanceled", 20}, {"screenSharingPromotionStopped", 21}, {"screenSharingPromotionUserDropped", 22}, {"screenSharingPromotedAsPresenter", 23}, {"screenSharingPresenterProposed", 24}, {"screenSharingPresentingWillStart", 25}, {"screenSharingPresentingStarted", 26}, {"screenSharingPresentingStartFailed", 27}, {"screenSharingPresentingWillStop", 28}, {"screenSharingPresentingStopped", 29}, {"screenSharingPresentingStopFailed", 30}, {"screenSharingStatisticsUpdate", 31}, {"screenSharingDisplaySnapshotReady", 32}, {"screenSharingRequestedPainterReady", 33}, {"screenSharingRemotePainterReady", 34}, {"screenSharingWhiteboardDrawInfoReceived", 35}, {"screenSharingWhiteboardAllowed", 36}, {"screenSharingWhiteboardModeChanged", 37}, {"screenSharingWhiteboardAction", 38}, {"screenSharingWhiteboardSnapshotReady", 39}, {"screenSharingCursorPositionUpdated", 40}, {"screenSharingCursorImageUpdated", 41}, {"screenSharingCpuUsageRequest", 42}, {"screenSharingCursorCaptureRequest", 43}, {"screenSharingDisplayConfigurationRequest", 44}, {"screenSharingMediaOnHold", 45}, {"screenSharingDirectorPromote", 46}, {"screenSharingDirectorPromoteStatus", 47}, {"screenSharingPresenterTakeControl", 48}, {"screenSharingPresenterReleaseControl", 49}, {"screenSharingDirectorRequest", 50}, {"screenSharingRevoked", 51}, {"screenSharingEnded", 52}, {"screenSharingDisplayConfigurationChanged", 53}, {"screenSharingDataFlowChanged", 54}};
const Expected kVoIP[] = {{"OnvoipStarted", 0}, {"OnvoipStartFailed", 1}, {"OnvoipStopped", 2}, {"OnvoipStopFailed", 3}, {"OnvoipMuted", 4}, {"OnvoipUnmuted", 5}, {"OnvoipMuteChangeFailed", 6}, {"OnvoipSpeechLevelsUpdated", 7}, {"OnvoipDTMFSent", 8}, {"OnvoipDTMFSendFailed", 9}, {"OnvoipVolumeLevelsUpdated", 10}, {"OnvoipMediaOnHold", 11}, {"OnvoipPlayoutDeviceChecked", 12}, {"OnvoipRecordDeviceChecked", 13}, {"OnvoipPlayoutDeviceChanged", 14}, {"OnvoipRecordDeviceChanged", 15}, {"OnvoipWelcomePlayed", 16}, {"OnvoipAudioRingingTerminated", 17}};
const Expected kChat[] = {{"onMessageReceivedFrom", 0}, {"onMessageSent", 1}, {"onMessageSendFailed", 2}};
const Expected kNetworkInspector[] = {{"OnNetworkInspectorTCPConnection", 0}, {"OnNetworkInspectorLatency", 1}, {"OnNetworkInspectorDownloadSpeed", 2}, {"OnNetworkInspectorUploadSpeed", 3}, {"OnNetworkInspectorServiceSIP", 4}, {"OnNetworkInspectorServiceRTP", 5}, {"OnNetworkInspectorServiceVistrel", 6}};
// clang-format on

template <size_t N>
std::vector<std::pair<std::string, int32_t>> rows(const events::EventRow (&table)[N],
                                                  bool byEvent) {
  std::vector<std::pair<std::string, int32_t>> out;
  for (const events::EventRow& row : table)
    out.emplace_back(byEvent ? row.event : row.operation, row.number);
  return out;
}
template <size_t N> std::vector<std::pair<std::string, int32_t>> rows(const Expected (&table)[N]) {
  std::vector<std::pair<std::string, int32_t>> out;
  for (const Expected& row : table)
    out.emplace_back(row.name, row.number);
  return out;
}

struct Family {
  const char* name;
  std::vector<std::pair<std::string, int32_t>> table;
  std::vector<std::pair<std::string, int32_t>> expected;
  // The rows' (number, operation), and what the family's observer noted for
  // a record carrying a number.
  std::vector<events::EventRow> rows;
  std::function<std::vector<std::string>(int32_t)> deliver;
};

template <class Observer, class Record>
std::function<std::vector<std::string>(int32_t)> deliverTo() {
  return [](int32_t number) {
    Observer observer;
    Record record;
    record.type = number;
    observer.Notification(&record);
    return observer.notes();
  };
}

template <size_t N> std::vector<events::EventRow> list(const events::EventRow (&table)[N]) {
  return std::vector<events::EventRow>(table, table + N);
}

// Observers of each family, unregistered, that note the operations their
// switch calls.
class SessionObserver : public CSessionNotificationsObserver, public Notes {
public:
  SessionObserver() : CSessionNotificationsObserver(nullptr) {}
  VX_RECORDED(VX_SESSION_EVENTS)
};
class AttendeeObserver : public CAttendeeObserver, public Notes {
public:
  AttendeeObserver() : CAttendeeObserver(nullptr) {}
  VX_RECORDED(VX_ATTENDEE_EVENTS)
};
class SpeakerObserver : public CSpeakerNotificationsObserver, public Notes {
public:
  SpeakerObserver() : CSpeakerNotificationsObserver(nullptr) {}
  VX_RECORDED(VX_SPEAKER_EVENTS)
};
class VideoObserver : public CVideoNotificationsObserver, public Notes {
public:
  VideoObserver() : CVideoNotificationsObserver(nullptr) {}
  VX_RECORDED(VX_VIDEO_EVENTS)
};
class ScreenSharingObserver : public CScreenSharingObserver, public Notes {
public:
  ScreenSharingObserver() : CScreenSharingObserver(nullptr) {}
  VX_RECORDED(VX_SCREEN_SHARING_EVENTS)
  void OnattachListeners() override { note("OnattachListeners"); }
  void OndetachListeners() override { note("OndetachListeners"); }
};
class VoIPObserver : public CVoIPNotificationsObserver, public Notes {
public:
  VoIPObserver() : CVoIPNotificationsObserver(nullptr) {}
  VX_RECORDED(VX_VOIP_EVENTS)
};
class ChatObserver : public CChatObserver, public Notes {
public:
  ChatObserver() : CChatObserver(nullptr) {}
  VX_RECORDED(VX_CHAT_EVENTS)
};
class NetworkInspectorObserver : public CNetworkInspectorNotificationsObserver, public Notes {
public:
  NetworkInspectorObserver() : CNetworkInspectorNotificationsObserver(nullptr) {}
  VX_RECORDED(VX_NETWORK_INSPECTOR_EVENTS)
};

std::vector<Family> families() {
  return {
      {"session", rows(kSessionEventRows, false), rows(kSession), list(kSessionEventRows),
       deliverTo<SessionObserver, CSessionNotificationsObserverData>()},
      {"attendee", rows(kAttendeeEventRows, false), rows(kAttendee), list(kAttendeeEventRows),
       deliverTo<AttendeeObserver, CAttendeeObserverData>()},
      {"speaker", rows(kSpeakerEventRows, false), rows(kSpeaker), list(kSpeakerEventRows),
       deliverTo<SpeakerObserver, CSpeakerNotificationsObserverData>()},
      // The extended record: the presenter-layout events read its fields.
      {"video", rows(kVideoEventRows, false), rows(kVideo), list(kVideoEventRows),
       deliverTo<VideoObserver, CMultiVideoNotificationsObserverData>()},
      // By event: two numbers reach no UI operation.
      {"screen sharing", rows(kScreenSharingEventRows, true), rows(kScreenSharing),
       list(kScreenSharingEventRows),
       deliverTo<ScreenSharingObserver, CScreenSharingObserverData>()},
      {"VoIP", rows(kVoIPEventRows, false), rows(kVoIP), list(kVoIPEventRows),
       deliverTo<VoIPObserver, CVoIPNotificationsObserverData>()},
      {"chat", rows(kChatEventRows, false), rows(kChat), list(kChatEventRows),
       deliverTo<ChatObserver, CChatObserverData>()},
      {"network inspector", rows(kNetworkInspectorEventRows, false), rows(kNetworkInspector),
       list(kNetworkInspectorEventRows),
       deliverTo<NetworkInspectorObserver, CNetworkInspectorNotificationsObserverData>()},
  };
}

std::string firstWord(const std::string& note) {
  return note.substr(0, note.find(' '));
}

TEST(EventFamilyTables, NumbersAreUniqueInEveryFamily) {
  for (const Family& f : families()) {
    std::set<int32_t> seen;
    for (const events::EventRow& row : f.rows)
      EXPECT_TRUE(seen.insert(row.number).second)
          << f.name << ": " << row.event << " reuses " << row.number;
  }
}

TEST(EventFamilyTables, NumbersAndOrderAreTheFamiliesOwn) {
  for (const Family& f : families())
    EXPECT_EQ(f.expected, f.table) << f.name;
  // The session event that travels out of order.
  EXPECT_EQ(27, events::number(SessionEvent::SessionJoined));
  EXPECT_EQ(5, events::number(SessionEvent::SessionEnded));
}

TEST(EventFamilyTables, TheObserverCallsEachRowsOperationOnly) {
  const std::map<std::string, std::string> ownCalls = {{"attachListeners", "OnattachListeners"},
                                                       {"detachListeners", "OndetachListeners"}};
  for (const Family& f : families()) {
    int32_t highest = -1;
    for (const events::EventRow& row : f.rows) {
      highest = std::max(highest, row.number);
      std::string operation = row.operation;
      if (operation.empty() && ownCalls.count(row.event)) operation = ownCalls.at(row.event);
      const std::vector<std::string> notes = f.deliver(row.number);
      if (operation.empty()) {
        EXPECT_TRUE(notes.empty()) << f.name << " " << row.number;
        continue;
      }
      ASSERT_EQ(1u, notes.size()) << f.name << " " << row.number;
      EXPECT_EQ(operation, firstWord(notes[0])) << f.name << " " << row.number;
    }
    EXPECT_TRUE(f.deliver(highest + 1).empty()) << f.name;
    EXPECT_TRUE(f.deliver(-1).empty()) << f.name;
  }
}

} // namespace event_family_tables
