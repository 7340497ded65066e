// Conference timers: SET-TIMER with the action's text form, the bridge's
// 64-bit timer id kept per accepted action, refusals only logged,
// DELETE-TIMER removing the entry once confirmed, execution reported for
// any timer, and the timer ids an answer may carry.

#include "ConferenceTimersController.h"
#include "MeetingClient.h"
#include "Support/NotifFixture.h"
#include "TimerAction.h"

#include "Log/Levels.h"
#include "Log/LogCapture.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mctimertest {

using Lines = std::vector<std::string>;
using mctest::NotifWorld;

// Takes conference timers through their life: a command goes out through the client, its id is
// read from the sent line, and a RESPONSE with that id is fed back. setTimer() does the first half
// and returns the command id, the tests answer with w.rt(), and pending() looks up the action kept
// under a timer id. The order matters, since the table gains an entry only from an answer with
// result 0 and a usable timer id, and loses it when the timer runs or its deletion is confirmed.
class ConferenceTimer : public ::testing::Test {
protected:
  boost::shared_ptr<tvrq::ConferenceTimersController> timers() {
    return w.c.client->getTimersController();
  }
  // Sends through the client and returns the command id of the line sent.
  std::string setTimer(const boost::shared_ptr<tvrq::TimerAction>& a, std::string* line = nullptr) {
    // Remembers how many lines were out before, so that sentSince() returns only what this call
    // sent.
    const size_t before = w.sent().size();
    w.c.onIo([&] { w.c.client->setConferenceTimer(a); });
    const Lines l = w.sentSince(before);
    // An empty id stands for a call that sent no line or more than one.
    if (l.size() != 1) return "";
    if (line) *line = l[0];
    const size_t sp = l[0].find(' ');
    // The id is the second word, from after the first blank up to the next one.
    return l[0].substr(sp + 1, l[0].find(' ', sp + 1) - sp - 1);
  }
  // The pointer is empty when the table holds nothing under the id.
  boost::shared_ptr<tvrq::TimerAction> pending(uint64_t id) {
    boost::shared_ptr<tvrq::TimerAction> a;
    w.c.onIo([&] { a = timers()->getPendingTimer(id); });
    return a;
  }
  NotifWorld w;
};

TEST_F(ConferenceTimer, AnAcceptedTimerIsKeptUntilItRuns) {
  const auto action = boost::make_shared<tvrq::DropCallTimerAction>(60, 1234);
  std::string line;
  const std::string id = setTimer(action, &line);
  EXPECT_EQ("SET-TIMER " + id + " 60 DROP 1234", line);
  EXPECT_FALSE(pending(42));
  // The command id, result 0 for accepted, then the timer id 42 under which the action is stored.
  w.rt("RESPONSE " + id + " 0 42");
  // Compares pointers: the table holds the very object that was passed in.
  EXPECT_EQ(action, pending(42));
  w.c.onIo([&] { timers()->onTimerExecuted(42); });
  EXPECT_FALSE(pending(42));
  EXPECT_EQ(Lines{"sessionExecTimer 42"}, w.calls({"session"}));
}

TEST_F(ConferenceTimer, TheSecondActionUnderOneIdWins) {
  const auto first = boost::make_shared<tvrq::DropConferenceTimerAction>(0);
  const auto second = boost::make_shared<tvrq::SubconfStopTimerAction>(5, -1);
  const std::string a = setTimer(first);
  const std::string b = setTimer(second);
  // Both answers arrive in one piece, split by the line end, and both name timer 7.
  w.rt("RESPONSE " + a + " 0 7\r\nRESPONSE " + b + " 0 7");
  EXPECT_EQ(second, pending(7));
}

TEST_F(ConferenceTimer, ARefusalIsLoggedAndStoresNothing) {
  LogTest::ScopedCapture log(Log::FLT);
  const std::string id = setTimer(boost::make_shared<tvrq::DropCallTimerAction>(60, 1234));
  // Result 3 refuses the command, so the 42 behind it must not be taken as a timer id.
  w.rt("RESPONSE " + id + " 3 42");
  EXPECT_FALSE(pending(42));
  EXPECT_EQ(Lines{"Invalid setConferenceTimer response " + id + " result=3"}, log->texts());
  EXPECT_TRUE(w.calls({"session"}).empty());
}

// Leading digits are enough, so 45abc is stored as 45. 18446744073709551616 is 2^64, one more than
// fits, and like text without digits it stores nothing.
TEST_F(ConferenceTimer, OnlyAUsableTimerIdIsStored) {
  struct Case {
    const char* description;
    bool stored;
    uint64_t id;
  } cases[] = {{"42", true, 42},
               {"\" 43\"", true, 43}, // leading blanks
               {"+44", true, 44},
               {"45abc", true, 45},
               {"18446744073709551615", true, 18446744073709551615ull},
               {"18446744073709551616", false, 0},
               {"abc", false, 0},
               {"\"\"", false, 0},
               {"-", false, 0}};
  for (const Case& c : cases) {
    const auto action = boost::make_shared<tvrq::DropConferenceTimerAction>(1);
    const std::string id = setTimer(action);
    w.rt("RESPONSE " + id + " 0 " + c.description);
    size_t count = 0;
    w.c.onIo([&] { count = timers()->pendingTimerCount(); });
    if (c.stored) {
      EXPECT_EQ(action, pending(c.id)) << c.description;
      // Takes the entry out again, so that the table is empty when the refused cases count it.
      w.c.onIo([&] { timers()->onTimerExecuted(c.id); });
    } else {
      EXPECT_EQ(0u, count) << c.description;
    }
  }
  // No answer at all: nothing, the timer never started.
  const std::string id = setTimer(boost::make_shared<tvrq::DropConferenceTimerAction>(1));
  w.rt("RESPONSE " + id + " 0");
  // Starts at 1, so the 0 checked below has to come from the controller.
  size_t count = 1;
  w.c.onIo([&] { count = timers()->pendingTimerCount(); });
  EXPECT_EQ(0u, count);
}

TEST_F(ConferenceTimer, ADeletionRemovesTheEntryOnlyWhenConfirmed) {
  const std::string id = setTimer(boost::make_shared<tvrq::DropCallTimerAction>(60, 1234));
  w.rt("RESPONSE " + id + " 0 42");
  LogTest::ScopedCapture log(Log::FLT);
  size_t before = w.sent().size();
  w.c.onIo([&] { w.c.client->deleteConferenceTimer(42); });
  Lines l = w.sentSince(before);
  ASSERT_EQ(1u, l.size());
  // "DELETE-TIMER " has 13 characters, and the command id ends before the last blank.
  const std::string del = l[0].substr(13, l[0].rfind(' ') - 13);
  EXPECT_EQ("DELETE-TIMER " + del + " 42", l[0]);
  // Sending the command changes nothing yet. The entry waits for the answer, and a refusal such as
  // result 2 keeps it as well.
  EXPECT_TRUE(pending(42));
  w.rt("RESPONSE " + del + " 2");
  EXPECT_TRUE(pending(42));
  EXPECT_EQ(Lines{"Invalid setConferenceTimer response " + del + " result=2"}, log->texts());

  before = w.sent().size();
  w.c.onIo([&] { w.c.client->deleteConferenceTimer(42); });
  l = w.sentSince(before);
  ASSERT_EQ(1u, l.size());
  const std::string del2 = l[0].substr(13, l[0].rfind(' ') - 13);
  w.rt("RESPONSE " + del2 + " 0");
  EXPECT_FALSE(pending(42));
  // The bridge's own notices reach the session delegate and leave the table.
  EXPECT_TRUE(w.calls({"session"}).empty());
}

TEST_F(ConferenceTimer, AnUnknownTimerIsStillDeletedAndReportedWhenRun) {
  size_t before = w.sent().size();
  // The table is empty here, yet the command goes out, with the largest 64-bit id written
  // unsigned.
  w.c.onIo([&] { w.c.client->deleteConferenceTimer(18446744073709551615ull); });
  const Lines l = w.sentSince(before);
  ASSERT_EQ(1u, l.size());
  EXPECT_NE(std::string::npos, l[0].find(" 18446744073709551615"));
  w.c.onIo([&] { timers()->onTimerExecuted(99); });
  EXPECT_EQ(Lines{"sessionExecTimer 99"}, w.calls({"session"}));
}

TEST_F(ConferenceTimer, RoomTimeoutsTakeTheStopOrTheCloseForm) {
  // The flag picks only the action word; the timeout 300 and the room 2 are written alike in both
  // forms.
  for (bool close : {true, false}) {
    const size_t before = w.sent().size();
    w.c.onIo([&] { w.c.client->setSubConferenceRoomTimeout(2, 300, close); });
    const Lines l = w.sentSince(before);
    ASSERT_EQ(1u, l.size());
    EXPECT_NE(std::string::npos,
              l[0].find(close ? " 300 SUBCONF-ROOM-CLOSE 2" : " 300 SUBCONF-STOP 2"))
        << l[0];
  }
}

TEST_F(ConferenceTimer, PendingCommandsAtTearDownChangeNothing) {
  setTimer(boost::make_shared<tvrq::DropConferenceTimerAction>(1));
  w.c.onIo([&] { w.c.client->deleteConferenceTimer(3); });
  // The capture starts once both commands are out and unanswered, so it holds only what the
  // teardown logs.
  LogTest::ScopedCapture log(Log::FLT);
  w.c.onIo([&] { w.c.client->destroyMeetingObjects(); });
  EXPECT_TRUE(log->texts().empty());
  EXPECT_TRUE(w.calls({"session"}).empty());
}

} // namespace mctimertest
