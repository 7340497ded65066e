// The meeting client's delegates as one value: each setter and getter pair
// reaches its own slot, a reader on another thread sees a set the setters
// left (never half of two), and a setter on another thread goes through
// while a delegate call is running.

#include "MeetingClient.h"
#include "Support/CoreClientFixture.h"
#include "proxies/NullDelegates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace mcdelegatestest {

using Delegates = tvrq::MeetingClient::Delegates;
using mctest::CoreClient;
using mctest::DelegateSet;
using mctest::IoThread;
using tvrq::MeetingClient;

// The initialiser is positional, so these twelve pointers must stay in the record's field order.
// The result only points into `s`, which has to outlive every client the value is installed on.
Delegates of(DelegateSet& s) {
  return Delegates{&s.session, &s.voip,    &s.attendee,  &s.bundled,      &s.chat, &s.screenSharing,
                   &s.raw,     &s.speaker, &s.recording, &s.presentation, &s.spc,  &s.video};
}

// Each slot's pointer as a plain address, in the order of the record.
std::vector<const void*> slots(const Delegates& d) {
  // The position here is what `Slot::index` counts, from 0 for session to 11 for video. A field
  // added to the record needs an entry here too, or the comparisons below never look at it.
  return {d.session,
          d.voip,
          d.attendee,
          d.bundledAttendee,
          d.chat,
          d.screenSharing,
          d.rawRTMessage,
          d.speaker,
          d.recordingBroadcaster,
          d.presentationBroadcaster,
          d.spcRecording,
          d.video};
}

// `io` is declared before `c` because `c` is built on it; members are destroyed in reverse, so the
// thread also outlives the client. `other` supplies a second set of addresses, distinct from those
// in `c.delegates`.
class MeetingClientDelegates : public ::testing::Test {
protected:
  IoThread io;
  CoreClient c{io};
  DelegateSet other;
};

// One row per slot: its setter with a delegate of the other set, its getter,
// and where it sits in the value.
struct Slot {
  // Printed when a check fails, to tell which row of the loop it was.
  const char* name;
  std::function<void(MeetingClient&, DelegateSet&)> set;
  std::function<const void*(const MeetingClient&)> get;
  // Must match the entry's position in `slots()`, since it picks the one element expected to
  // change.
  size_t index;
};

// Each row starts from the full first set, swaps one delegate and compares all twelve slots, so a
// setter that writes to a neighbour's slot fails as surely as one that writes nothing. For "chat",
// index 4, the expected vector is `mine` with only element 4 taken from `theirs`.
TEST_F(MeetingClientDelegates, EachSetterAndGetterReachOnlyTheirOwnSlot) {
  // clang-format off
  const Slot table[] = {
      {"session", [](MeetingClient& m, DelegateSet& s) { m.setSessionNotificationsDelegate(&s.session); }, [](const MeetingClient& m) -> const void* { return m.getSessionNotificationsDelegate(); }, 0},
      {"voip", [](MeetingClient& m, DelegateSet& s) { m.setVoIPNotificationsDelegate(&s.voip); }, [](const MeetingClient& m) -> const void* { return m.getVoIPNotificationsDelegate(); }, 1},
      {"attendee", [](MeetingClient& m, DelegateSet& s) { m.setAttendeeNotificationsDelegate(&s.attendee); }, [](const MeetingClient& m) -> const void* { return m.getAttendeeNotificationsDelegate(); }, 2},
      {"bundled", [](MeetingClient& m, DelegateSet& s) { m.setBundledAttendeeNotificationsDelegate(&s.bundled); }, [](const MeetingClient& m) -> const void* { return m.getBundledAttendeeNotificationsDelegate(); }, 3},
      {"chat", [](MeetingClient& m, DelegateSet& s) { m.setChatNotificationsDelegate(&s.chat); }, [](const MeetingClient& m) -> const void* { return m.getChatNotificationsDelegate(); }, 4},
      {"screenSharing", [](MeetingClient& m, DelegateSet& s) { m.setScreenSharingNotificationsDelegate(&s.screenSharing); }, [](const MeetingClient& m) -> const void* { return m.getScreenSharingNotificationsDelegate(); }, 5},
      {"raw", [](MeetingClient& m, DelegateSet& s) { m.setRawRTMessageNotificationsDelegate(&s.raw); }, [](const MeetingClient& m) -> const void* { return m.getRawRTMessageNotificationsDelegate(); }, 6},
      {"speaker", [](MeetingClient& m, DelegateSet& s) { m.setSpeakerNotificationsDelegate(&s.speaker); }, [](const MeetingClient& m) -> const void* { return m.getSpeakerNotificationsDelegate(); }, 7},
      {"recording", [](MeetingClient& m, DelegateSet& s) { m.setBroadcasterRecordingNotificationsDelegate(&s.recording); }, [](const MeetingClient& m) -> const void* { return m.getRecordingBroadcasterNotificationsDelegate(); }, 8},
      {"presentation", [](MeetingClient& m, DelegateSet& s) { m.setBroadcasterPresentationNotificationsDelegate(&s.presentation); }, [](const MeetingClient& m) -> const void* { return m.getPresentationBroadcasterNotificationsDelegate(); }, 9},
      {"spc", [](MeetingClient& m, DelegateSet& s) { m.setSPCRecordingNotificationsDelegate(&s.spc); }, [](const MeetingClient& m) -> const void* { return m.getSPCRecordingNotificationsDelegate(); }, 10},
      {"video", [](MeetingClient& m, DelegateSet& s) { m.setVideoNotificationsDelegate(&s.video); }, [](const MeetingClient& m) -> const void* { return m.getVideoNotificationsDelegate(); }, 11},
  };
  // clang-format on
  const std::vector<const void*> mine = slots(of(c.delegates));
  const std::vector<const void*> theirs = slots(of(other));
  for (const Slot& row : table) {
    c.onIo([&] {
      // Reinstalling the whole set undoes the previous row's change; otherwise the swaps would
      // pile up and `mine` would no longer be the baseline.
      c.delegates.installOn(*c.client);
      row.set(*c.client, other);
    });
    std::vector<const void*> expected = mine;
    expected[row.index] = theirs[row.index];
    EXPECT_EQ(slots(c.client->delegates()), expected) << row.name;
    EXPECT_EQ(row.get(*c.client), theirs[row.index]) << row.name;
  }
  // Afterwards all twelve slots must read null, not just the one the last row changed.
  c.onIo([&] { c.client->destroyDelegates(); });
  EXPECT_EQ(slots(c.client->delegates()), std::vector<const void*>(12, nullptr));
}

TEST_F(MeetingClientDelegates, AReaderOnAnotherThreadSeesOneWholeSet) {
  const Delegates a = of(c.delegates);
  const Delegates b = of(other);
  const std::vector<const void*> aSlots = slots(a), bSlots = slots(b);
  std::atomic<bool> stop{false};
  // The writer flips between the two sets while this thread reads. Any read that equals neither
  // set counts as mixed, including one made before the first write, so the test relies on the
  // client already holding the first set.
  std::thread writer([&] {
    for (int i = 0; !stop.load(); ++i) {
      // Even rounds, starting with 0, store the second set through the twelve-argument overload
      // and odd rounds store the first as a record, so both forms are raced against the reader.
      if (i % 2)
        c.client->setDelegates(a);
      else
        c.client->setDelegates(b.session, b.voip, b.attendee, b.bundledAttendee, b.chat,
                               b.screenSharing, b.rawRTMessage, b.speaker, b.recordingBroadcaster,
                               b.presentationBroadcaster, b.spcRecording, b.video);
    }
  });
  int mixed = 0, seenA = 0, seenB = 0;
  // Makes at least 2000 reads, then goes on only until both sets have been seen, with a cap of
  // 20000. If both turn up by read 50 it still runs to 2000.
  for (int i = 0; i < 20000 && (seenA == 0 || seenB == 0 || i < 2000); ++i) {
    const std::vector<const void*> now = slots(c.client->delegates());
    if (now == aSlots)
      ++seenA;
    else if (now == bSlots)
      ++seenB;
    else
      ++mixed;
  }
  // Has to come before the join, as the writer loops until it sees the flag.
  stop.store(true);
  writer.join();
  EXPECT_EQ(mixed, 0);
  EXPECT_GT(seenA + seenB, 0);
}

namespace {

// A session delegate whose restart report waits, on the I/O thread, for
// the test's thread to change the delegates.
class WaitingSessionDelegate : public tvrq::SessionNotificationsNullDelegate {
public:
  // Signals that the call has begun, then blocks its thread until the setters have returned. The
  // 60 second limit turns a setter stuck behind this call into a failed check instead of a hang:
  // the wait times out and `changed` stays false. It can run only once per object, because a
  // promise accepts one value.
  void sessionRestarted() override {
    entered.set_value();
    changed = setterDone.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  }
  std::promise<void> entered;
  std::promise<void> setterReturned;
  // Declared after `setterReturned`, whose future it takes while being initialised.
  std::shared_future<void> setterDone{setterReturned.get_future().share()};
  bool changed = false;
};

} // namespace

TEST_F(MeetingClientDelegates, ASetterGoesThroughWhileADelegateCallRunsOnTheIOThread) {
  WaitingSessionDelegate waiting;
  c.onIo([&] { c.client->setSessionNotificationsDelegate(&waiting); });
  std::future<void> entered = waiting.entered.get_future();
  // Posting returns at once, which leaves this thread free to call the setters while the delegate
  // blocks the other one.
  boost::asio::post(io.io(), [&] { c.client->onSessionRestarted(); });
  entered.wait();
  // The I/O thread is inside the delegate: no lock of the client may be
  // held there, or these would wait for it.
  c.client->setVideoNotificationsDelegate(&other.video);
  // Replaces the very delegate whose method is still running; `waiting` itself must stay alive
  // until that call ends.
  c.client->setSessionNotificationsDelegate(&c.delegates.session);
  // Read before the delegate is released, so the getter too is shown to work during the call.
  const Delegates now = c.client->delegates();
  waiting.setterReturned.set_value();
  // Lets the delegate call finish before `changed` is read and before `waiting` goes out of scope.
  io.drain();
  EXPECT_TRUE(waiting.changed);
  EXPECT_EQ(now.video, &other.video);
  EXPECT_EQ(now.session, &c.delegates.session);
}

} // namespace mcdelegatestest
