// The delegate interfaces, their null delegates and the provider: the
// declared order of every interface's operations, the provider's twelve
// getters (null delegate, set, unset, chained), null delegates leaving
// out-arguments alone, and the recording delegates that later suites use,
// reached through the provider and their base interfaces.

#include "proxies/DelegatesProvider.h"
#include "CallEveryOperation.h"
#include "RecordingDelegates.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tvrq;
using namespace meetingtest;

// The operations of every interface in the order the application is compiled
// against.
const std::map<std::string, std::vector<std::string>> kSlotOrder = {
    {"IActiveSpeakerNotificationsDelegate",
     {"activeSpeakerStatusUpdated", "activeSpeakerOrderUpdated"}},
    {"IAttendeeNotificationsDelegate",
     {"onAttendeeJoined",
      "onAttendeeLeft",
      "onAttendeeAssociate",
      "onAttendeeMediaChanged",
      "onAttendeeCustomNameChanged",
      "onAttendeeSetCustomNameFailed",
      "onAttendeeSetCallingNumberFailed",
      "onAttendeeRoleChanged",
      "onAttendeeCallingNumberChanged",
      "onAttendeeDropFailed",
      "onAttendeeMuteStateChanged",
      "onAttendeeMuteFailed",
      "onAttendeeHoldStateChanged",
      "onAttendeeHoldFailed",
      "onAttendeeQARequestChanged",
      "onAttendeeQATalkChanged",
      "onAttendeeActiveSpeakerUpdated",
      "onAttendeeSubConferenceEnter",
      "onAttendeeSubConferenceLeave",
      "onAttendeeReactionChanged",
      "onAttendeeLobbyAdmit",
      "onAttendeeLobbyReject"}},
    {"IBundledAttendeeNotificationsDelegate",
     {"onAttendeeJoined",
      "onAttendeeLeft",
      "onAttendeeAssociate",
      "onAttendeeMediaChanged",
      "onAttendeeCustomNameChanged",
      "onAttendeeSetCustomNameFailed",
      "onAttendeeSetCallingNumberFailed",
      "onAttendeeRoleChanged",
      "onAttendeeCallingNumberChanged",
      "onAttendeeDropFailed",
      "onAttendeeMuteStateChanged",
      "onAttendeeMuteFailed",
      "onAttendeeHoldStateChanged",
      "onAttendeeHoldFailed",
      "onAttendeeQARequestChanged",
      "onAttendeeQATalkChanged",
      "onAttendeeActiveSpeakerUpdated",
      "onAttendeeSubConferenceEnter",
      "onAttendeeSubConferenceLeave",
      "onAttendeeReactionChanged",
      "onAttendeeLobbyAdmit",
      "onAttendeeLobbyReject",
      "onBundleUpdated"}},
    {"IBroadcasterRecordingNotificationsDelegate",
     {"onStateChanged", "onPlaybackResourceChanged", "onPlaybackParamsChanged"}},
    {"IBroadcasterPresentationNotificationsDelegate",
     {"onStateChanged", "onPresentationChanged", "onPresentationPageChanged",
      "onPresentationError"}},
    {"IChatNotificationsDelegate", {"onMessageReceived", "onMessageSent", "onMessageSendFailed"}},
    {"IRawRTMessageNotificationsDelegate", {"onRawRTMessageReceived"}},
    {"IScreenSharingNotificationsDelegate",
     {"screenSharingWillStart",
      "screenSharingStarted",
      "screenSharingStartFailed",
      "screenSharingStreamStarted",
      "screenSharingStreamStopped",
      "screenSharingMediaOnHold",
      "screenSharingWillStop",
      "screenSharingStopped",
      "screenSharingStopFailed",
      "screenSharingPaused",
      "screenSharingUnpaused",
      "screenSharingSuspended",
      "screenSharingResumed",
      "screenSharingEnabled",
      "screenSharingDisabled",
      "screenSharingPromotionSuccess",
      "screenSharingPromotionFailed",
      "screenSharingPromotionTimeout",
      "screenSharingPromotionAcceptanceTimeout",
      "screenSharingPromotionCanceled",
      "screenSharingPromotionStopped",
      "screenSharingPromotionUserDropped",
      "screenSharingPromotedAsPresenter",
      "screenSharingPresenterProposed",
      "screenSharingPresentingWillStart",
      "screenSharingPresentingStarted",
      "screenSharingPresentingStartFailed",
      "screenSharingPresentingWillStop",
      "screenSharingPresentingStopped",
      "screenSharingPresentingStopFailed",
      "screenSharingStatisticsUpdate",
      "screenSharingDisplaySnapshotReady",
      "screenSharingRemotePainterReady",
      "screenSharingRequestedPainterReady",
      "screenSharingWhiteboardDrawInfoReceived",
      "screenSharingWhiteboardAllowed",
      "screenSharingWhiteboardModeChanged",
      "screenSharingWhiteboardAction",
      "screenSharingWhiteboardSnapshotReady",
      "screenSharingCursorPositionUpdated",
      "screenSharingCursorImageUpdated",
      "screenSharingCpuUsageRequest",
      "screenSharingCursorCaptureRequest",
      "screenSharingCursorImageCaptureRequest",
      "screenSharingClipboardContentRequest",
      "screenSharingDirectorRequest",
      "screenSharingDirectorPromote",
      "screenSharingDirectorPromoteStatus",
      "screenSharingDirectorKeyboardEvent",
      "screenSharingDirectorMouseEvent",
      "screenSharingDirectorScrollWheelEvent",
      "screenSharingDirectorClipboardContent",
      "screenSharingPresenterTakeControl",
      "screenSharingPresenterReleaseControl",
      "screenSharingBroadcastStateChanged",
      "screenSharingRevoked",
      "screenSharingEnded",
      "screenSharingDataFlowChanged"}},
    {"ISessionNotificationsDelegate",
     {"spcRecordingStarted",
      "spcRecordingStartFailed",
      "spcRecordingStopped",
      "spcRecordingStopFailed",
      "spcRecordingWarning",
      "sessionAuthorizationSucceeded",
      "sessionAuthorizationFailed",
      "sessionStartInitiated",
      "sessionStarting",
      "sessionStartFailed",
      "sessionEstablished",
      "sessionCongested",
      "sessionStarted",
      "sessionRestarted",
      "sessionJoined",
      "sessionEnded",
      "sessionTerminatedWithReason",
      "sessionDropped",
      "sessionRetainedTerminated",
      "sessionRecordingWillStart",
      "sessionRecordingStarted",
      "sessionRecordingStartFailed",
      "sessionRecordingWillStop",
      "sessionRecordingStopped",
      "sessionRecordingWarning",
      "sessionRecordingFailure",
      "sessionRecordingStopFailed",
      "sessionWillLocked",
      "sessionLocked",
      "sessionLockFailed",
      "sessionWillUnlocked",
      "sessionUnlocked",
      "sessionUnlockFailed",
      "sessionConferenceStopFailed",
      "sessionCleanUpRequired",
      "sessionPin",
      "sessionQAModeChanged",
      "sessionGroupChanged",
      "sessionAttributeChanged",
      "sessionAttributeSetFailed",
      "setModeratorFailed",
      "sessionRoleChanged",
      "sessionAttendeeUpdated",
      "sessionLastAttendeeUpdated",
      "sessionSubconferenceEnter",
      "sessionSubconferenceLeave",
      "dialoutStarted",
      "dialoutFailed",
      "dialoutState",
      "dialoutDropFailed",
      "sessionRingingTerminated",
      "sessionPasswordRequired",
      "sessionSubConferenceRoomsChanged",
      "sessionSetTimer",
      "sessionExecTimer",
      "sessionDeleteTimer",
      "sessionLobbyMode",
      "sessionLobbyAdmit",
      "sessionLobbyReject",
      "sessionAppDataChanged",
      "sessionAppDataSetFailed",
      "sessionTimeLimit",
      "sessionConnectionChanged",
      "sessionAudioFlowChanged"}},
    {"IVideoNotificationsDelegate",
     {"videoStarting",
      "videoStarted",
      "videoStartFailed",
      "videoStopping",
      "videoStopped",
      "videoStopFailed",
      "videoPresenterStarted",
      "videoPresenterStopped",
      "videoEnabled",
      "videoDisabled",
      "videoRejected",
      "videoStartCaptureDeviceFailure",
      "videoPresentersStackUpdated",
      "videoPresentersChainUpdated",
      "videoPresentersStackUpdated2",
      "videoPresentersChainUpdated2",
      "videoPresenterChanged",
      "videoPresenterChanging",
      "videoPresentingChanged",
      "videoStreamingStatusChanged",
      "videoProposal",
      "videoSelectPresenterModeChanged",
      "videoMediaOnHold",
      "videoOveruseDetected",
      "videoRewindingEnded",
      "videoEffectsStarted",
      "videoEffectsStopped",
      "videoEffectsStartFailed",
      "videoEffectsChanged",
      "videoDumpStarted",
      "videoDumpStartedFailed",
      "videoDumpStopped",
      "videoDumpStoppedFailed"}},
    {"IVoIPNotificationsDelegate",
     {"voipStarted",
      "voipStartFailed",
      "voipStopped",
      "voipStopFailed",
      "voipMuted",
      "voipUnmuted",
      "voipMuteChangeFailed",
      "voipPutOnHold",
      "voipPutOffHold",
      "voipHoldChangeFailed",
      "voipSpeechLevelsUpdated",
      "voipDTMFSent",
      "voipDTMFSendFailed",
      "voipVolumeLevelsUpdated",
      "voipMediaOnHold",
      "voipPlayoutDeviceChecked",
      "voipRecordDeviceChecked",
      "voipPlayoutDeviceChanged",
      "voipRecordDeviceChanged",
      "voipWelcomePlayed",
      "voipAudioRingingTerminated",
      "voipRecordDeviceInitError",
      "voipBundleSaved",
      "voipBundleRestored",
      "voipBundleSaveFailed",
      "voipBundleRestoreFailed"}},
    {"ISPCRecordingNotificationsDelegate",
     {"spcRecordingStarted", "spcRecordingStartFailed", "spcRecordingStopped",
      "spcRecordingStopFailed", "spcRecordingWarning"}},
    {"INetworkInspectorNotificationsDelegate",
     {"tcpConnectionTestCompleted", "bandwidthTestCompleted", "voIPServicesTestCompleted"}},
};

// A file that can't be opened gives an empty string and no error here. The caller then finds no
// classes, and its comparison with the expected order fails.
std::string readSource(const char* relative) {
  std::ifstream in(std::string(VX_SOURCE_DIR) + "/engine/public_api/meetingclient/include/" +
                   relative);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Class name -> (base, operations in declaration order), read from the
// header's text: the order of declarations is what fixes the slots.
struct Declared {
  // Empty for a class without a base. There is room for one base only, in line with the single
  // "public" base the class pattern accepts.
  std::string base;
  std::vector<std::string> operations;
};

// Scans the text with two patterns and a brace counter instead of a real parser. It relies on the
// headers' plain layout: braces inside comments or strings are counted too, so they must balance.
// If a class name occurs twice, the later definition replaces the earlier one.
std::map<std::string, Declared> declaredClasses(const std::string& text) {
  std::map<std::string, Declared> out;
  // Needs single spaces and the opening brace on the same line. Forward declarations don't match
  // because they have no brace, and a class with several bases or a "final" would not be found
  // either.
  const std::regex classRe(R"(class (\w+)(?: : public (\w+))? \{)");
  // Captures the word right before the parenthesis. The return type may hold pointers, references
  // and templates with one argument, but no comma. Only declarations that spell out "virtual"
  // count, so an override without the keyword is not listed a second time.
  const std::regex opRe(R"(virtual\s+[\w:<>\*& ]+?\s*\*?\s*(\w+)\()");
  // The iterators refer to the pattern and the text without copying them, so both must be named
  // objects that outlive the loop.
  for (auto it = std::sregex_iterator(text.begin(), text.end(), classRe);
       it != std::sregex_iterator(); ++it) {
    // The pattern ends with the opening brace, so the end of the match is the first character of
    // the class body.
    const size_t bodyStart = it->position(0) + it->length(0);
    // Starts at one for the brace already matched. The loop ends just past the brace that brings
    // the depth back to zero, or at the end of the text if the class is never closed.
    size_t depth = 1, pos = bodyStart;
    while (pos < text.size() && depth) {
      if (text[pos] == '{') ++depth;
      if (text[pos] == '}') --depth;
      ++pos;
    }
    // Kept in a variable because the operation iterators point into it. It includes the closing
    // brace, which the operation pattern ignores.
    const std::string body = text.substr(bodyStart, pos - bodyStart);
    Declared d;
    // When the class has no base the optional group did not take part in the match and converts to
    // an empty string.
    d.base = (*it)[2];
    for (auto op = std::sregex_iterator(body.begin(), body.end(), opRe);
         op != std::sregex_iterator(); ++op) {
      const std::string name = (*op)[1];
      if (name.find('~') == std::string::npos) d.operations.push_back(name);
    }
    out[(*it)[1]] = d;
  }
  return out;
}

// Follows the base chain to its root and puts inherited operations ahead of the class's own, as a
// vtable does under single inheritance. That is why the session interface is expected to begin
// with the five spcRecording operations before sessionAuthorizationSucceeded.
std::vector<std::string> slotOrder(const std::map<std::string, Declared>& classes,
                                   const std::string& name) {
  const auto it = classes.find(name);
  // An unknown class gives an empty list. For a base that was not found the inherited operations
  // are simply missing, and the comparison with the expected order shows it.
  if (it == classes.end()) return {};
  std::vector<std::string> ops;
  if (!it->second.base.empty()) ops = slotOrder(classes, it->second.base);
  ops.insert(ops.end(), it->second.operations.begin(), it->second.operations.end());
  return ops;
}

TEST(DelegatesProviderInterfaces, EveryInterfaceDeclaresItsOperationsInSlotOrder) {
  const auto classes = declaredClasses(readSource("proxies/NotificationDelegates.h"));
  // Twelve interfaces have a setter and getter on the provider; the network inspector interface is
  // the thirteenth. The count guards against a row lost from the expected table.
  ASSERT_EQ(13u, kSlotOrder.size());
  for (const auto& e : kSlotOrder)
    EXPECT_EQ(e.second, slotOrder(classes, e.first)) << e.first;
  // Each destructor comes first: the families declare it before any operation.
  for (const char* family :
       {"ActiveSpeakerNotifications", "AttendeeNotifications", "BroadcasterNotifications",
        "ChatNotifications", "RawRTMessageNotifications", "ScreenSharingNotifications",
        "SPCRecordingNotifications", "VideoNotifications", "VoIPNotifications",
        "INetworkInspectorNotificationsDelegate"}) {
    const std::string text = readSource("proxies/NotificationDelegates.h");
    // Looks for the class head without a base, so the names in this list must be classes that
    // start a hierarchy. With a base the text after the name would be " :" and the search would
    // fail.
    const size_t start = text.find(std::string("class ") + family + " {");
    ASSERT_NE(std::string::npos, start) << family;
    const size_t dtor = text.find("virtual ~", start);
    const size_t firstOp = text.find("virtual void", start);
    // A virtual destructor takes up vtable space as well, so moving it behind an operation would
    // shift the operations. If no destructor is found, dtor is npos, the largest size_t, and the
    // check fails.
    EXPECT_LT(dtor, firstOp) << family;
  }
}

// Setters and getters are separate interfaces with the same family order, so one list of family
// names yields both expected sequences, for example setChatDelegate and getChatDelegate. A new
// family has to take the same position in both.
TEST(DelegatesProviderInterfaces, SetterAndGetterSlotOrder) {
  const auto classes = declaredClasses(readSource("proxies/DelegatesProvider.h"));
  const std::vector<std::string> families = {"Speakers",
                                             "Attendee",
                                             "BundledAttendee",
                                             "RecordingBroadcaster",
                                             "PresentationBroadcaster",
                                             "Chat",
                                             "RawRTMessage",
                                             "Screen",
                                             "Session",
                                             "Video",
                                             "VoIP",
                                             "SPCRecording"};
  std::vector<std::string> setters, getters;
  for (const std::string& f : families) {
    setters.push_back("set" + f + "Delegate");
    getters.push_back("get" + f + "Delegate");
  }
  // The setters return a pointer, which the operation pattern allows for between the return type
  // and the name.
  EXPECT_EQ(setters, slotOrder(classes, "IDelegatesSetter"));
  EXPECT_EQ(getters, slotOrder(classes, "IDelegatesGetter"));
}

// One row per family: its setter and getter through the provider's faces, and
// a recording delegate of the family.
struct Family {
  // Also used as the suffix of the test name, so it must be unique and limited to letters, digits
  // and underscores, as GoogleTest requires.
  const char* name;
  // The void pointer must come from the row's own interface type, since it is cast back to exactly
  // that type. Null is allowed and unsets the delegate. The setter's return value is passed on so
  // that tests can check chaining.
  std::function<IDelegatesSetter*(IDelegatesSetter&, void*)> set;
  std::function<void*(IDelegatesGetter&)> get;
  // Makes a recording delegate; returns it as the interface pointer the
  // setter takes (type-erased) and the recording base that holds its lines.
  std::function<std::pair<void*, RecordingBase*>()> make;
  // Takes the first pointer that make returned. The test calls it once, because nothing else frees
  // the delegate.
  std::function<void(void*)> destroy;
  // Calls every operation through the interface pointer the getter returned.
  std::function<void(void*, Samples&)> callAll;
  // Key of the interface in kSlotOrder, so it must be spelled exactly as it is there.
  const char* interface;
};

// Hides the interface and recording types behind void pointers so that all families fit in one
// parameter table. The rule that keeps the casts valid is that a void pointer is made from an
// Interface pointer and cast back to an Interface pointer, not directly to or from Recording,
// whose address may differ when it has several bases.
template <class Interface, class Recording>
Family family(const char* name, const char* interface,
              IDelegatesSetter* (IDelegatesSetter::*set)(Interface*),
              Interface* (IDelegatesGetter::*get)()) {
  Family f;
  f.name = name;
  f.interface = interface;
  // The member pointer is captured by value, because the parameter is gone by the time a test
  // calls the lambda. Casting a null void pointer gives a null Interface pointer, so unsetting
  // works through the same path.
  f.set = [set](IDelegatesSetter& s, void* d) { return (s.*set)(static_cast<Interface*>(d)); };
  // The result is an Interface pointer turned into void, just like the one make returns, so the
  // two can be compared for identity.
  f.get = [get](IDelegatesGetter& g) -> void* { return (g.*get)(); };
  f.make = [] {
    Recording* r = new Recording;
    // Both halves of the pair name the same object: the first is what the setter is given, the
    // second gives access to the recorded lines. They may hold different addresses, so one can't
    // stand in for the other.
    return std::make_pair(static_cast<void*>(static_cast<Interface*>(r)),
                          static_cast<RecordingBase*>(r));
  };
  // Undoes the casts of make in reverse order, so that the delete runs on the full Recording type.
  f.destroy = [](void* d) { delete static_cast<Recording*>(static_cast<Interface*>(d)); };
  // The overload is picked at compile time from Interface, while the calls themselves go through
  // virtual dispatch to whichever delegate is behind the pointer.
  f.callAll = [](void* d, Samples& s) { callEveryOperation(*static_cast<Interface*>(d), s); };
  return f;
}

// One row for each setter and getter pair. The template ties the two member pointers to the same
// interface type, so a row that mixes families with different interfaces doesn't compile.
std::vector<Family> families() {
  return {
      family<IActiveSpeakerNotificationsDelegate, RecordingActiveSpeakerDelegate>(
          "Speakers", "IActiveSpeakerNotificationsDelegate", &IDelegatesSetter::setSpeakersDelegate,
          &IDelegatesGetter::getSpeakersDelegate),
      family<IAttendeeNotificationsDelegate, RecordingAttendeeDelegate>(
          "Attendee", "IAttendeeNotificationsDelegate", &IDelegatesSetter::setAttendeeDelegate,
          &IDelegatesGetter::getAttendeeDelegate),
      family<IBundledAttendeeNotificationsDelegate, RecordingBundledAttendeeDelegate>(
          "BundledAttendee", "IBundledAttendeeNotificationsDelegate",
          &IDelegatesSetter::setBundledAttendeeDelegate,
          &IDelegatesGetter::getBundledAttendeeDelegate),
      family<IBroadcasterRecordingNotificationsDelegate, RecordingBroadcasterRecordingDelegate>(
          "RecordingBroadcaster", "IBroadcasterRecordingNotificationsDelegate",
          &IDelegatesSetter::setRecordingBroadcasterDelegate,
          &IDelegatesGetter::getRecordingBroadcasterDelegate),
      family<IBroadcasterPresentationNotificationsDelegate,
             RecordingBroadcasterPresentationDelegate>(
          "PresentationBroadcaster", "IBroadcasterPresentationNotificationsDelegate",
          &IDelegatesSetter::setPresentationBroadcasterDelegate,
          &IDelegatesGetter::getPresentationBroadcasterDelegate),
      family<IChatNotificationsDelegate, RecordingChatDelegate>(
          "Chat", "IChatNotificationsDelegate", &IDelegatesSetter::setChatDelegate,
          &IDelegatesGetter::getChatDelegate),
      family<IRawRTMessageNotificationsDelegate, RecordingRawRTMessageDelegate>(
          "RawRTMessage", "IRawRTMessageNotificationsDelegate",
          &IDelegatesSetter::setRawRTMessageDelegate, &IDelegatesGetter::getRawRTMessageDelegate),
      family<IScreenSharingNotificationsDelegate, RecordingScreenSharingDelegate>(
          "Screen", "IScreenSharingNotificationsDelegate", &IDelegatesSetter::setScreenDelegate,
          &IDelegatesGetter::getScreenDelegate),
      family<ISessionNotificationsDelegate, RecordingSessionDelegate>(
          "Session", "ISessionNotificationsDelegate", &IDelegatesSetter::setSessionDelegate,
          &IDelegatesGetter::getSessionDelegate),
      family<IVideoNotificationsDelegate, RecordingVideoDelegate>(
          "Video", "IVideoNotificationsDelegate", &IDelegatesSetter::setVideoDelegate,
          &IDelegatesGetter::getVideoDelegate),
      family<IVoIPNotificationsDelegate, RecordingVoIPDelegate>(
          "VoIP", "IVoIPNotificationsDelegate", &IDelegatesSetter::setVoIPDelegate,
          &IDelegatesGetter::getVoIPDelegate),
      family<ISPCRecordingNotificationsDelegate, RecordingSPCRecordingDelegate>(
          "SPCRecording", "ISPCRecordingNotificationsDelegate",
          &IDelegatesSetter::setSPCRecordingDelegate, &IDelegatesGetter::getSPCRecordingDelegate),
  };
}

class DelegatesProviderFamilies : public ::testing::TestWithParam<Family> {
protected:
  // GoogleTest builds a new fixture for each test, so each one starts with a provider on which no
  // delegate has been set.
  boost::shared_ptr<IDelegatesConfiguration> provider = factory::createDelegateProvider();
  // The most-derived object, whichever face or base a pointer names.
  const void* providerObject() const { return dynamic_cast<const void*>(provider.get()); }
};

// Gives the tests readable suffixes such as Chat instead of an index.
std::string familyName(const ::testing::TestParamInfo<Family>& i) {
  return i.param.name;
}

TEST_P(DelegatesProviderFamilies, FreshProviderAnswersItsOwnNullDelegate) {
  IDelegatesGetter& getter = *provider;
  void* d = GetParam().get(getter);
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(d, GetParam().get(getter)); // the same one every time
  // The null delegate is the provider's own wrapper: its object is the
  // provider.
  const auto* base = static_cast<const char*>(providerObject());
  const auto* p = static_cast<const char*>(d);
  // The null delegate must lie within the provider's own bytes, so it needs no separate allocation
  // and its address is good only as long as the provider lives.
  EXPECT_TRUE(p >= base && p < base + sizeof(DelegatesProvider));
  // Every operation can be called and does nothing.
  Samples s;
  // The checks that follow expect the output fields to be as they were before the calls; a null
  // delegate that cleared or assigned its reference arguments would change them.
  GetParam().callAll(d, s);
  EXPECT_EQ(55ul, s.outUsage);
  EXPECT_EQ(-9, s.outInt);
  EXPECT_TRUE(s.outBool);
  EXPECT_EQ(std::vector<uint8_t>({4, 5}), s.outBytes);
}

TEST_P(DelegatesProviderFamilies, SetReturnsTheApplicationsDelegateAndUnsetBringsTheNullBack) {
  const auto made = GetParam().make();
  // Taken before the setter runs, to show later that unsetting restores this same object and not a
  // new one.
  void* nullDelegate = GetParam().get(*provider);
  // The setter returns the provider's own setter face, which is what makes chained calls possible.
  EXPECT_EQ(static_cast<IDelegatesSetter*>(provider.get()), GetParam().set(*provider, made.first));
  EXPECT_EQ(made.first, GetParam().get(*provider));
  // Null is the way to unset. The getter then answers the null delegate again, so callers don't
  // have to check for a null pointer.
  EXPECT_EQ(static_cast<IDelegatesSetter*>(provider.get()), GetParam().set(*provider, nullptr));
  EXPECT_EQ(nullDelegate, GetParam().get(*provider));
  GetParam().destroy(made.first);
}

TEST_P(DelegatesProviderFamilies, OtherFamiliesKeepTheirNullDelegates) {
  const auto made = GetParam().make();
  std::map<std::string, void*> before;
  // All twelve getters are read first, so that a setter writing into a neighbour's slot shows up
  // as a changed pointer.
  for (const Family& f : families())
    before[f.name] = f.get(*provider);
  GetParam().set(*provider, made.first);
  for (const Family& f : families())
    if (std::string(f.name) != GetParam().name)
      EXPECT_EQ(before[f.name], f.get(*provider)) << f.name;
  // The delegate is still set when it is freed, and the provider is destroyed after it. That works
  // only because the provider neither owns its delegates nor calls them while it is being
  // destroyed.
  GetParam().destroy(made.first);
}

TEST_P(DelegatesProviderFamilies, RecordingDelegateGetsEveryOperationInSlotOrder) {
  const auto made = GetParam().make();
  GetParam().set(*provider, made.first);
  Samples s;
  // The calls go through the pointer the getter returns, so the path from setter to getter to
  // override is covered, not just the recording class.
  GetParam().callAll(GetParam().get(*provider), s);
  std::vector<std::string> names;
  // A line starts with the operation's name and a space before the arguments. Without a space,
  // find gives npos and substr keeps the whole line, which is right for operations without
  // arguments.
  for (const std::string& line : made.second->lines())
    names.push_back(line.substr(0, line.find(' ')));
  // Compares names and order together, so a missing, repeated or swapped call fails. An interface
  // that is absent from the table makes at throw instead of passing silently.
  EXPECT_EQ(kSlotOrder.at(GetParam().interface), names);
  GetParam().destroy(made.first);
}

INSTANTIATE_TEST_SUITE_P(Table, DelegatesProviderFamilies, ::testing::ValuesIn(families()),
                         familyName);

TEST(DelegatesProvider, SettersChain) {
  // Declared before the delegates and therefore destroyed after them, so the provider holds
  // pointers to dead objects for a moment and must not touch them in its destructor.
  auto provider = factory::createDelegateProvider();
  RecordingAttendeeDelegate attendee;
  RecordingSessionDelegate session;
  RecordingChatDelegate chat;
  // Works across families because each setter returns the setter interface, not something specific
  // to its family.
  provider->setAttendeeDelegate(&attendee)->setSessionDelegate(&session)->setChatDelegate(&chat);
  EXPECT_EQ(&attendee, provider->getAttendeeDelegate());
  EXPECT_EQ(&session, provider->getSessionDelegate());
  EXPECT_EQ(&chat, provider->getChatDelegate());
}

TEST(DelegatesProvider, NullDelegateLeavesOutArgumentsAlone) {
  auto provider = factory::createDelegateProvider();
  IScreenSharingNotificationsDelegate* d = provider->getScreenDelegate();
  // The start values differ from zero and from each other, so a delegate that reset or swapped
  // them would be noticed.
  int x = 17, y = -4;
  // Starts as false here, while the sample arguments used for the families start as true, so
  // between them a write of either boolean value would be caught.
  bool visible = false;
  d->screenSharingCursorCaptureRequest(x, y, visible);
  EXPECT_EQ(17, x);
  EXPECT_EQ(-4, y);
  EXPECT_FALSE(visible);
  unsigned long usage = 99;
  d->screenSharingCpuUsageRequest(usage);
  EXPECT_EQ(99ul, usage);
  // The vectors are not empty at the start, so clearing one of them would fail the checks as well.
  std::vector<uint8_t> image{1}, data{2}, extra{3};
  int w = 5, h = 6, format = 7;
  d->screenSharingCursorImageCaptureRequest(image, w, h);
  d->screenSharingClipboardContentRequest(format, data, extra);
  EXPECT_EQ(std::vector<uint8_t>{1}, image);
  EXPECT_EQ(5, w);
  EXPECT_EQ(6, h);
  EXPECT_EQ(7, format);
  EXPECT_EQ(std::vector<uint8_t>{2}, data);
  EXPECT_EQ(std::vector<uint8_t>{3}, extra);
}

TEST(DelegatesProvider, NullImplAndWrapperAreCompleteNullDelegates) {
  // Creating the object is itself a check: if one operation had no body the class would be
  // abstract and this would not compile.
  null_impl<IChatNotificationsDelegate> chat;
  IChatNotificationsDelegate& asInterface = chat;
  asInterface.onMessageSent(1);
  // The base is checked at compile time, so a break in the hierarchy stops the build before the
  // test can run.
  static_assert(
      std::is_base_of<ChatNotificationsNullDelegate, null_impl<IChatNotificationsDelegate>>::value,
      "null_impl derives from the null delegate");
  static_assert(std::is_base_of<null_impl<IVoIPNotificationsDelegate>,
                                Wrapper<IVoIPNotificationsDelegate>>::value,
                "a wrapper is a null delegate");
  // A wrapper can stand alone, outside a provider, and still accept calls through the interface.
  Wrapper<IVoIPNotificationsDelegate> wrapper;
  IVoIPNotificationsDelegate& voip = wrapper;
  voip.voipMuted();
  // There is no result to compare; reaching this point means the calls returned.
  SUCCEED();
}

TEST(DelegatesProvider, RecordingDelegatesThroughTheirBaseInterfaces) {
  auto provider = factory::createDelegateProvider();
  // All five delegates write to this one record, so the order of calls across different delegates
  // can be checked. It is declared before them and so outlives them.
  CallRecord shared;
  RecordingSessionDelegate session(shared);
  RecordingBundledAttendeeDelegate bundled(shared);
  RecordingBroadcasterRecordingDelegate recording(shared);
  RecordingBroadcasterPresentationDelegate presentation(shared);
  RecordingSPCRecordingDelegate spc(shared);
  provider->setSessionDelegate(&session)
      ->setBundledAttendeeDelegate(&bundled)
      ->setRecordingBroadcasterDelegate(&recording)
      ->setPresentationBroadcasterDelegate(&presentation)
      ->setSPCRecordingDelegate(&spc);

  // The conversions to base pointers here and below need no cast, and a call through such a base
  // must still arrive at the recording override.
  SPCRecordingNotifications* sessionHead = provider->getSessionDelegate();
  sessionHead->spcRecordingStarted(5);
  AttendeeNotifications* attendeeFace = provider->getBundledAttendeeDelegate();
  // The quotes in the name appear unescaped in the recorded line, and the boolean is written as 1.
  attendeeFace->onAttendeeCustomNameChanged(7, "Ann \"A\" B", true);
  BundleNotifications* bundleFace = provider->getBundledAttendeeDelegate();
  bundleFace->onBundleUpdated(false, 8, "n");
  // The recording and the presentation delegate share this base and its onStateChanged, yet each
  // is registered separately. The two different states, recorded as 4 and 5, show that the calls
  // are not mixed up.
  BroadcasterNotifications* rec = provider->getRecordingBroadcasterDelegate();
  rec->onStateChanged(types::BroadcasterState::Seeking);
  BroadcasterNotifications* pres = provider->getPresentationBroadcasterDelegate();
  pres->onStateChanged(types::BroadcasterState::Failed);
  provider->getSPCRecordingDelegate()->spcRecordingStopFailed(3, "quota");
  provider->getSessionDelegate()->sessionGroupChanged(types::CallRole::Team,
                                                      types::MutePolicy::Relaxed);
  // The first argument is 2 to the power of 32, one more than 32 bits can hold; cut to 32 bits it
  // would be recorded as 0.
  provider->getSessionDelegate()->sessionSetTimer(4294967296ul, 60, "DROP", {"1234"});

  // Lines appear in the order of the calls above, with enum values as numbers: Team is 5 and
  // Relaxed is 2.
  EXPECT_EQ(std::vector<std::string>(
                {"spcRecordingStarted 5", "onAttendeeCustomNameChanged 7 Ann \"A\" B 1",
                 "onBundleUpdated 0 8 n", "onStateChanged 4", "onStateChanged 5",
                 "spcRecordingStopFailed 3 quota", "sessionGroupChanged 5 2",
                 "sessionSetTimer 4294967296 60 DROP [1234]"}),
            shared.lines());
}

TEST(DelegatesProvider, RecordingScreenDelegateAnswersRequestsWhenAsked) {
  RecordingScreenSharingDelegate d;
  // Switches the delegate from only recording a request to filling in its output arguments from
  // answers.
  d.answers.set = true;
  d.answers.cursorX = 100;
  d.answers.cursorY = 200;
  d.answers.cursorVisible = true;
  int x = 1, y = 2;
  bool visible = false;
  IScreenSharingNotificationsDelegate& face = d;
  face.screenSharingCursorCaptureRequest(x, y, visible);
  EXPECT_EQ(100, x);
  EXPECT_EQ(200, y);
  EXPECT_TRUE(visible);
  // The recorded line holds the incoming values 1, 2 and 0, not the answers 100 and 200, so
  // recording has to happen before the arguments are overwritten.
  EXPECT_EQ(std::vector<std::string>{"screenSharingCursorCaptureRequest 1 2 0"}, d.lines());
}

TEST(DelegatesProvider, EveryFamilyRecordsWithSampleArguments) {
  Samples s;
  RecordingVideoDelegate video;
  callEveryOperation(video, s);
  const auto lines = video.lines();
  ASSERT_EQ(33u, lines.size());
  EXPECT_EQ("videoPresentersChainUpdated2 1 [3,1,2] 4294967296", lines[15]);
  RecordingScreenSharingDelegate screen;
  callEveryOperation(screen, s);
  const auto sl = screen.lines();
  ASSERT_EQ(58u, sl.size());
  EXPECT_EQ("screenSharingPromotedAsPresenter mode=2,from=77", sl[22]);
  EXPECT_EQ("screenSharingDisplaySnapshotReady pixels -2 -2 1,2,3x4 9 [0,0,8x8,8,8,2x2]", sl[31]);
  EXPECT_EQ("screenSharingCursorPositionUpdated [1:2,-3:4]", sl[39]);
  RecordingSessionDelegate session;
  callEveryOperation(session, s);
  const auto sessionLines = session.lines();
  ASSERT_EQ(64u, sessionLines.size());
  EXPECT_EQ("spcRecordingStarted 1234", sessionLines[0]);
  EXPECT_EQ("sessionAttributeChanged 3843=wait", sessionLines[38]);
  EXPECT_EQ("sessionSetTimer 4294967296 3 two words [a,b c]", sessionLines[53]);
  RecordingActiveSpeakerDelegate speakers;
  callEveryOperation(speakers, s);
  EXPECT_EQ(std::vector<std::string>({"activeSpeakerStatusUpdated [1,2,4294967295]",
                                      "activeSpeakerOrderUpdated {0:10,1:11}"}),
            speakers.lines());
}

} // namespace
