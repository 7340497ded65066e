// The whole road: SDK delegate, manager, adaptor, posting, subscribers on the
// thread that pumps the GLib default context. Cases around the moment of
// posting, and the stress of several notifying threads.

#include "Support/EventsFixture.h"
#include "Support/RecordingSubscribers.h"

#include "TR3/Delegates/AttendeeNotificationsDelegate.h"
#include "TR3/Delegates/SessionNotificationsDelegate.h"
#include "TR3/Delegates/VoIPNotificationsDelegate.h"

#include <atomic>
#include <memory>
#include <thread>

namespace {

// A case: what happens before the SDK thread raises, between raising and
// pumping, and what each subscriber then noted.
struct PathCase {
  const char* name;
  std::function<void(struct PathWorld&)> before;
  std::function<void(tvrq::ISessionNotificationsDelegate&)> raise;
  std::function<void(struct PathWorld&)> between;
  Notes_t first, second; // null subscriber: no expectation
};

struct PathWorld {
  std::unique_ptr<RecordingSession> first, second;
};

class EventPathTest : public EventsTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(EventPathTest, Case) {
  const PathCase& c = GetParam();
  PathWorld world;
  if (c.before) c.before(world);
  tvrq::ISessionNotificationsDelegate* sdk = wiring->sessionDelegate.get();
  onSdkThread([&] { c.raise(*sdk); });
  if (world.first) EXPECT_TRUE(world.first->notes().empty()) << "nothing before the pump";
  if (c.between) c.between(world);
  pump();
  if (world.first) EXPECT_EQ(c.first, world.first->notes());
  if (world.second) EXPECT_EQ(c.second, world.second->notes());
}

void both(PathWorld& w) {
  w.first.reset(new RecordingSession);
  w.second.reset(new RecordingSession);
}
void one(PathWorld& w) {
  w.first.reset(new RecordingSession);
}

// The caller's text is freed right after the call: the posted call owns its
// copy (AddressSanitizer would see a read of freed memory otherwise).
void freedText(tvrq::ISessionNotificationsDelegate& s) {
  std::unique_ptr<std::string> reason(new std::string(100, 'r'));
  s.sessionTerminatedWithReason(*reason);
  reason.reset();
  std::unique_ptr<std::vector<std::string>> rooms(new std::vector<std::string>{"a long room name"});
  s.sessionSetTimer(1, 2, std::string(40, 'x'), *rooms);
  rooms.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EventPathTest,
    ::testing::Values(PathCase{"TwoSubscribersEachOnceInOrderRaised",
                               both,
                               [](tvrq::ISessionNotificationsDelegate& s) {
                                 s.sessionStarting();
                                 s.sessionStarted();
                                 s.sessionEnded();
                               },
                               nullptr,
                               {"OnSessionStarting", "OnSessionStarted", "OnSessionEnded"},
                               {"OnSessionStarting", "OnSessionStarted", "OnSessionEnded"}},
                      PathCase{"NoSubscriberThenOneSubscribesBeforeThePump",
                               nullptr,
                               [](tvrq::ISessionNotificationsDelegate& s) { s.sessionStarted(); },
                               one,
                               {},
                               {}},
                      PathCase{"UnsubscribedBetweenPostAndPumpIsNotCalled",
                               both,
                               [](tvrq::ISessionNotificationsDelegate& s) { s.sessionStarted(); },
                               [](PathWorld& w) { w.second.reset(); },
                               {"OnSessionStarted"},
                               {}},
                      PathCase{"SubscribedBetweenPostAndPumpIsCalled",
                               one,
                               [](tvrq::ISessionNotificationsDelegate& s) { s.sessionStarted(); },
                               [](PathWorld& w) { w.second.reset(new RecordingSession); },
                               {"OnSessionStarted"},
                               {"OnSessionStarted"}},
                      PathCase{"LastUnsubscribedBetweenPostAndPumpRunsNothing",
                               one,
                               [](tvrq::ISessionNotificationsDelegate& s) { s.sessionStarted(); },
                               [](PathWorld& w) { w.first.reset(); },
                               {},
                               {}},
                      PathCase{"CallerTextFreedRightAfterTheCall",
                               one,
                               freedText,
                               nullptr,
                               {"OnSessionTerminateNotificationReceived \"" +
                                    std::string(100, 'r') + "\"",
                                "OnSessionSubconferenceSetTimer 1 2 \"" + std::string(40, 'x') +
                                    "\" [\"a long room name\"]"},
                               {}}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

class EventPathCase : public EventsTest {};

// A subscriber destroyed by an earlier subscriber's call of the same event
// is skipped, not called.
TEST_F(EventPathCase, SubscriberDestroyedByAnotherOnesCallIsSkipped) {
  std::unique_ptr<RecordingSession> a(new RecordingSession), b(new RecordingSession);
  std::unique_ptr<RecordingSession>& low = a.get() < b.get() ? a : b;
  std::unique_ptr<RecordingSession>& high = a.get() < b.get() ? b : a;
  low->after = [&high](const std::string&) { high.reset(); };
  onSdkThread([&] { wiring->sessionDelegate->sessionStarted(); });
  pump();
  EXPECT_EQ(Notes_t{"OnSessionStarted"}, low->notes());
  EXPECT_FALSE(high);
}

// Flag true hears bundled attendees only, false single sessions only.
TEST_F(EventPathCase, FlagTrueAgainstFalse) {
  RecordingAttendee<true> bundled;
  RecordingAttendee<false> plain;
  onSdkThread([&] {
    wiring->attendeeDelegate->onAttendeeLeft(3);
    wiring->bundledAttendeeDelegate->onAttendeeLeft(4);
  });
  pump();
  EXPECT_EQ(Notes_t{"onAttendeeLeft 3"}, plain.notes());
  EXPECT_EQ(Notes_t{"onAttendeeLeft 4"}, bundled.notes());
}

// Several SDK threads notify at once; each thread's events arrive in the
// order it raised them, all of them, on the pumping thread.
class Sequencer : public CAutoSubscriber<CVoIPNotifications, false> {
public:
  explicit Sequencer(unsigned threads) : next(threads, 0) {}
  void OnvoipSpeechLevelsUpdated(unsigned thread, unsigned seq) override {
    if (std::this_thread::get_id() != pumping || thread >= next.size() || seq != next[thread])
      ++outOfOrder;
    else
      ++next[thread];
    ++total;
  }
  std::thread::id pumping = std::this_thread::get_id();
  std::vector<unsigned> next;
  unsigned total = 0;
  unsigned outOfOrder = 0;
};

TEST_F(EventPathCase, StressFourThreadsPerThreadOrderAndTotalExact) {
  constexpr unsigned kThreads = 4, kEvents = 10000;
  Sequencer a(kThreads), b(kThreads);
  tvrq::IVoIPNotificationsDelegate* sdk = wiring->voipDelegate.get();
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t)
    threads.emplace_back([sdk, t] {
      for (unsigned i = 0; i < kEvents; ++i)
        sdk->voipSpeechLevelsUpdated(t, i);
    });
  while (a.total < kThreads * kEvents)
    g_main_context_iteration(nullptr, TRUE);
  for (std::thread& t : threads)
    t.join();
  pump();
  for (Sequencer* s : {&a, &b}) {
    EXPECT_EQ(kThreads * kEvents, s->total);
    EXPECT_EQ(0u, s->outOfOrder);
    EXPECT_EQ(std::vector<unsigned>(kThreads, kEvents), s->next);
  }
}

// Once the posting queue is cleared, nothing posted before runs.
TEST_F(EventPathCase, NothingPostedRunsAfterTheQueueIsCleared) {
  RecordingSession s;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this] {
      for (int i = 0; i < 500; ++i)
        wiring->sessionDelegate->sessionRestarted();
    });
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(2000u, queued());
  postCallbackProcessor.clear();
  EXPECT_EQ(0, pump());
  EXPECT_TRUE(s.notes().empty());
  onSdkThread([&] { wiring->sessionDelegate->sessionJoined(); });
  pump();
  EXPECT_EQ(Notes_t{"OnSessionJoined"}, s.notes()) << "posting works again after a clear";
}

// The wiring goes while its calls are still queued: they find no one and run
// nothing (AddressSanitizer watches for the freed adaptors).
TEST_F(EventPathCase, WiringDestroyedWhileEventsAreInFlight) {
  std::unique_ptr<RecordingSession> s(new RecordingSession);
  std::unique_ptr<RecordingVoIP> v(new RecordingVoIP);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this] {
      for (int i = 0; i < 250; ++i) {
        wiring->sessionDelegate->sessionTerminatedWithReason(std::string(64, 'q'));
        wiring->voipDelegate->voipSpeechLevelsUpdated(1, 2);
      }
    });
  for (std::thread& t : threads)
    t.join();
  EXPECT_EQ(2000u, queued());
  recordedcore::resetCore();
  pump();
  EXPECT_TRUE(s->notes().empty());
  EXPECT_TRUE(v->notes().empty());
  // The handlers outlive that wiring; they leave whatever wiring is current.
  s.reset();
  v.reset();
}

} // namespace
