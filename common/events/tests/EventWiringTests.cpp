// The wiring object: its 28 members built in declaration order and destroyed
// in reverse, what a failure half-way releases, the adaptor each subscriber
// interface selects, and the delegates handed to the SDK.

#include "Support/EventsFixture.h"
#include "Support/RecordingSubscribers.h"

#include "Log/LogCapture.h"
#include "TR3/Delegates/AttendeeNotificationsDelegate.h"
#include "TR3/Delegates/ChatNotificationsDelegate.h"
#include "TR3/Delegates/ScreenSharingNotificationsDelegate.h"
#include "TR3/Delegates/SessionNotificationsDelegate.h"
#include "TR3/Delegates/VideoNotificationsDelegate.h"
#include "TR3/Delegates/VoIPNotificationsDelegate.h"
#include "UI/adaptors/AttendeeNotificationsAdaptor.h"
#include "UI/adaptors/ChatNotificationsAdaptor.h"
#include "UI/adaptors/FileStorageNotificationsAdaptor.h"
#include "UI/adaptors/HIDNotificationsAdaptor.h"
#include "UI/adaptors/ScreenSharingNotificationsAdaptor.h"
#include "UI/adaptors/SessionNotificationsAdaptor.h"
#include "UI/adaptors/VideoNotificationsAdaptor.h"
#include "UI/adaptors/VoIPNotificationsAdaptor.h"
#include "proxies/DelegatesProvider.h"

#include <cstdio>
#include <map>
#include <memory>

namespace {

// Checks the event wiring from the outside: how long its parts live, which adaptor a subscriber
// gets and what the SDK is given. The lifetime tests capture the debug log, parse the lines
// written as members come and go, and match the printed addresses or class names against the
// expected order. The other tests mostly read the fixture's shared wiring. Delivery takes two
// steps: a delegate is called inside onSdkThread, then pump() runs the posted calls, so
// subscribers' notes mean something only after pump().
class EventWiringTest : public EventsTest {};

// "<Class> created|destroyed <address>" lines of the members' own lives.
struct Life {
  std::string what; // created or destroyed
  // The address as it was printed, used only as a lookup key. The object may be gone by the time
  // it is compared, so it must not be dereferenced.
  const void* at;
};

// Keeps the log's own order, which is what the order tests compare. The second word is not checked
// here; named() filters on it.
std::vector<Life> lives(LogTest::CaptureHandler& log) {
  std::vector<Life> out;
  for (const std::string& line : log.texts()) {
    // The widths 127 and 15 in the format leave one byte for the terminator in these arrays of 128
    // and 16, so sizes and format have to change together.
    char cls[128], what[16];
    void* at = nullptr;
    // sscanf returns 3 only when class, word and address were all converted. A line without a
    // readable address yields 2 or less and is skipped.
    if (std::sscanf(line.c_str(), "%127s %15s %p", cls, what, &at) == 3)
      out.push_back(Life{what, at});
  }
  return out;
}

// The members' addresses in declaration order, named.
std::vector<std::pair<std::string, const void*>> members(const KVXApplicationEvents& e) {
  // Managers are held by value, so their own address is taken; adaptors and delegates sit behind
  // pointers, so the address of the object pointed to is taken. The order of this list is the
  // expected build order: 9 managers, 10 adaptors, then 9 delegates. A new member has to be added
  // at its declared position.
  return {{"attendeeManager", &e.attendeeManager},
          {"bundledAttendeeManager", &e.bundledAttendeeManager},
          {"chatManager", &e.chatManager},
          {"sessionManager", &e.sessionManager},
          {"screenSharingManager", &e.screenSharingManager},
          {"voipManager", &e.voipManager},
          {"networkInspectorManager", &e.networkInspectorManager},
          {"videoManager", &e.videoManager},
          {"speakerManager", &e.speakerManager},
          {"chatAdaptor", e.chatAdaptor.get()},
          {"attendeeAdaptor", e.attendeeAdaptor.get()},
          {"sessionAdaptor", e.sessionAdaptor.get()},
          {"screenSharingAdaptor", e.screenSharingAdaptor.get()},
          {"voipAdaptor", e.voipAdaptor.get()},
          {"videoAdaptor", e.videoAdaptor.get()},
          {"speakerAdaptor", e.speakerAdaptor.get()},
          {"bundledAttendeeAdaptor", e.bundledAttendeeAdaptor.get()},
          {"hidAdaptor", e.hidAdaptor.get()},
          {"fileStorageAdaptor", e.fileStorageAdaptor.get()},
          {"attendeeDelegate", e.attendeeDelegate.get()},
          {"bundledAttendeeDelegate", e.bundledAttendeeDelegate.get()},
          {"chatDelegate", e.chatDelegate.get()},
          {"sessionDelegate", e.sessionDelegate.get()},
          {"voipDelegate", e.voipDelegate.get()},
          {"videoDelegate", e.videoDelegate.get()},
          {"screenSharingDelegate", e.screenSharingDelegate.get()},
          {"rawRTMessageDelegate", e.rawRTMessageDelegate.get()},
          {"broadcasterDelegate", e.broadcasterDelegate.get()}};
}

// Picks the entries with the given word and turns each address into its member's name, keeping the
// order, so that a failed comparison shows names instead of addresses.
std::vector<std::string> named(const std::vector<Life>& log, const std::string& what,
                               const std::map<const void*, std::string>& names) {
  std::vector<std::string> out;
  for (const Life& l : log) {
    if (l.what != what) continue;
    auto it = names.find(l.at);
    // An address that belongs to no member becomes "?" rather than being dropped, so an unexpected
    // object also makes the comparison fail.
    out.push_back(it == names.end() ? "?" : it->second);
  }
  return out;
}

TEST_F(EventWiringTest, MembersBuiltInOrderAndDestroyedInReverse) {
  LogTest::ScopedCapture log(Log::DBG);
  std::unique_ptr<KVXApplicationEvents> events(new KVXApplicationEvents);
  // Taken while the object is alive, because after the reset below the members can no longer be
  // asked for their addresses.
  const auto order = members(*events);
  std::map<const void*, std::string> names;
  std::vector<std::string> expected;
  for (const auto& m : order) {
    names[m.second] = m.first;
    expected.push_back(m.first);
  }
  // The map is keyed by address, so two members sharing one, or two null pointers, would collapse
  // into a single entry and give fewer than 28.
  ASSERT_EQ(28u, names.size()) << "every member at an address of its own";
  EXPECT_EQ(expected, named(lives(log.handler()), "created", names));

  // From here on the log holds only what the destruction writes.
  log->clear();
  events.reset();
  std::vector<std::string> reversed(expected.rbegin(), expected.rend());
  EXPECT_EQ(reversed, named(lives(log.handler()), "destroyed", names));
}

// The headset controller refuses the 18th member: the 17 built before are
// released in reverse order, each adaptor leaving its manager first.
TEST_F(EventWiringTest, FailureHalfWayReleasesWhatWasBuiltInReverse) {
  LogTest::ScopedCapture log(Log::DBG);
  // Set before the construction, since the refusal has to happen inside the constructor.
  recordedcore::answers().failHeadsetAdd = true;
  // When a constructor throws, C++ destroys the members already completed, last one first, and
  // does not run the destructor of the object itself. That is the release checked below.
  EXPECT_THROW(KVXApplicationEvents events, std::runtime_error);
  // Class names are compared here instead of addresses, because no finished object exists whose
  // members could be listed.
  std::vector<std::string> created, destroyed;
  for (const std::string& line : log->texts()) {
    char cls[128], what[16];
    void* at = nullptr;
    if (std::sscanf(line.c_str(), "%127s %15s %p", cls, what, &at) != 3) continue;
    (std::string(what) == "created" ? created : destroyed).push_back(cls);
  }
  // 9 managers and 8 adaptors come before the headset adaptor, which makes it number 18. ASSERT
  // stops the test here, as back() and pop_back() below need a filled list.
  ASSERT_EQ(18u, created.size()) << "the headset adaptor's own line comes before its add()";
  EXPECT_EQ("CHIDNotificationsAdaptor", created.back());
  created.pop_back(); // it never completed, so it is never destroyed
  // The 17 names left, read backwards, must equal the destruction lines exactly, so a leaked
  // member and one released out of turn both fail.
  EXPECT_EQ(std::vector<std::string>(created.rbegin(), created.rend()), destroyed);
}

TEST_F(EventWiringTest, EachAdaptorLeavesItsManagerWhileTheManagerExists) {
  std::unique_ptr<KVXApplicationEvents> events(new KVXApplicationEvents);
  // The element type is spelled out so that each manager's address converts to the common base,
  // through which the observers are counted.
  for (DelegateManagerBase* m : std::initializer_list<DelegateManagerBase*>{
           &events->attendeeManager, &events->bundledAttendeeManager, &events->chatManager,
           &events->sessionManager, &events->screenSharingManager, &events->voipManager,
           &events->videoManager, &events->speakerManager})
    EXPECT_EQ(1u, m->observerCount());
  EXPECT_EQ(0u, events->networkInspectorManager.observerCount()) << "it has no adaptor";
  // Drops the adaptor while its manager is still alive; the count going from 1 to 0 shows that the
  // adaptor's destruction takes it out of the manager.
  events->sessionAdaptor.reset();
  EXPECT_EQ(0u, events->sessionManager.observerCount());
}

// The interface and the flag are named by the caller, while the adaptor's type is deduced from the
// argument. Casting to the base that selectAdaptor() returns compares like with like, even if that
// base does not start at the object's own address.
template <class T, bool F, class A> void expectSelects(const boost::shared_ptr<A>& adaptor) {
  EXPECT_EQ(static_cast<CNotificationsAdaptor<T>*>(adaptor.get()),
            (CSubscriber<T, F>::selectAdaptor()))
      << typeid(T).name() << " " << F;
}

TEST_F(EventWiringTest, SelectAdaptorTable) {
  expectSelects<CChatNotifications, false>(wiring->chatAdaptor);
  expectSelects<CAttendeeNotifications, false>(wiring->attendeeAdaptor);
  expectSelects<CAttendeeNotifications, true>(wiring->bundledAttendeeAdaptor);
  expectSelects<CSessionNotifications, false>(wiring->sessionAdaptor);
  expectSelects<CScreenSharingNotifications, false>(wiring->screenSharingAdaptor);
  expectSelects<CVoIPNotifications, false>(wiring->voipAdaptor);
  expectSelects<CVideoNotifications, false>(wiring->videoAdaptor);
  expectSelects<CSpeakerNotifications, false>(wiring->speakerAdaptor);
  expectSelects<VideoLib::HIDNotifications, false>(wiring->hidAdaptor);
  // Without this, the two attendee rows above would also pass if both flags led to one and the
  // same object.
  EXPECT_NE(wiring->attendeeAdaptor, wiring->bundledAttendeeAdaptor);

  // The selection follows the wiring's present state: once the member is empty the answer is null,
  // not the adaptor returned earlier.
  wiring->videoAdaptor.reset();
  EXPECT_EQ(nullptr, (CSubscriber<CVideoNotifications, false>::selectAdaptor()));
}

// The SDK start-up's hand-over: nine settings, the broadcaster twice; the
// speaker and raw RT families keep the SDK's null delegates.
TEST_F(EventWiringTest, HandsOverTheDelegatesButNotRawMessagesOrSpeakers) {
  boost::shared_ptr<tvrq::IDelegatesConfiguration> provider =
      tvrq::factory::createDelegateProvider();
  // The provider's initial delegates are remembered before the hand-over, so that the end of the
  // test can show these two were left alone.
  tvrq::IActiveSpeakerNotificationsDelegate* nullSpeakers = provider->getSpeakersDelegate();
  tvrq::IRawRTMessageNotificationsDelegate* nullRaw = provider->getRawRTMessageDelegate();
  wiring->handOverDelegates(*provider);
  EXPECT_EQ(wiring->attendeeDelegate.get(), provider->getAttendeeDelegate());
  EXPECT_EQ(wiring->bundledAttendeeDelegate.get(), provider->getBundledAttendeeDelegate());
  EXPECT_EQ(wiring->chatDelegate.get(), provider->getChatDelegate());
  EXPECT_EQ(wiring->sessionDelegate.get(), provider->getSessionDelegate());
  // One object serves both broadcaster interfaces. The cast picks the matching base, whose address
  // may differ from that of the object.
  EXPECT_EQ(static_cast<tvrq::IBroadcasterPresentationNotificationsDelegate*>(
                wiring->broadcasterDelegate.get()),
            provider->getPresentationBroadcasterDelegate());
  EXPECT_EQ(static_cast<tvrq::IBroadcasterRecordingNotificationsDelegate*>(
                wiring->broadcasterDelegate.get()),
            provider->getRecordingBroadcasterDelegate());
  EXPECT_EQ(wiring->screenSharingDelegate.get(), provider->getScreenDelegate());
  EXPECT_EQ(wiring->voipDelegate.get(), provider->getVoIPDelegate());
  EXPECT_EQ(wiring->videoDelegate.get(), provider->getVideoDelegate());
  EXPECT_EQ(nullSpeakers, provider->getSpeakersDelegate());
  EXPECT_EQ(nullRaw, provider->getRawRTMessageDelegate());
  // The wiring does own a raw message delegate; this shows that it exists apart from the one the
  // provider still holds.
  EXPECT_NE(
      static_cast<tvrq::IRawRTMessageNotificationsDelegate*>(wiring->rawRTMessageDelegate.get()),
      provider->getRawRTMessageDelegate());
}

// A flag-true subscriber hears only bundled attendees, a flag-false one only
// single sessions.
TEST_F(EventWiringTest, AttendeeFlagSelectsTheChain) {
  RecordingAttendee<true> bundled;
  RecordingAttendee<false> plain;
  // The ids differ so that a crossed chain would show: if attendee 2 also reached the plain
  // subscriber, its notes would have a second entry.
  onSdkThread([&] {
    wiring->attendeeDelegate->onAttendeeJoined(1);
    wiring->bundledAttendeeDelegate->onAttendeeJoined(2);
  });
  pump();
  EXPECT_EQ(Notes_t{"onAttendeeJoined 1"}, plain.notes());
  EXPECT_EQ(Notes_t{"onAttendeeJoined 2"}, bundled.notes());
}

TEST_F(EventWiringTest, InstanceAfterTheCoreWentBuildsANewOne) {
  // The count is compared as a difference, so controllers built before this point do not matter.
  const int built = recordedcore::headsetControllersBuilt();
  recordedcore::resetCore();
  EXPECT_FALSE(recordedcore::headsetControllerExists());
  KVXApplicationEvents* again = KVXApplicationEvents::instance();
  // ASSERT rather than EXPECT, because the pointer is dereferenced below.
  ASSERT_NE(nullptr, again);
  EXPECT_EQ(built + 1, recordedcore::headsetControllersBuilt());
  EXPECT_TRUE(again->sessionAdaptor != nullptr);
}

} // namespace
