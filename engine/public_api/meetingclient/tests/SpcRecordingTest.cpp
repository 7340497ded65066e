// Soft-phone call recording: the start's argument, the per-session states
// (read on another thread), the bridge's quota notices and failed commands,
// and a round trip through the scripted bridge with both quota answers.

#include "MeetingClient.h"
#include "RTNotificationsController.h"
#include "SPCRecordingController.h"
#include "Support/NotifFixture.h"
#include "Support/RtBridgeRun.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace mcspcrecordingtest {

using Lines = std::vector<std::string>;
using tvrq::SPCRecordingController;

Lines spcCalls(const mctest::NotifWorld& w) {
  return w.calls({"spcRecording"});
}

boost::shared_ptr<SPCRecordingController> spcOf(const mctest::NotifWorld& w) {
  return w.c.client->getSPCRecordingController();
}

TEST(SpcRecording, StartArguments) {
  struct Case {
    const char* callId;
    const char* number;
    const char* name;
    const char* argument;
  } cases[] = {
      {"42", "+15551234", "Ann \"Nan\" Lee", R"(True 42 "+15551234" "Ann \"Nan\" Lee")"},
      {"42", "+1555\"1", "A\\B", R"(True 42 "+1555\"1" "A\\B")"},
      {"42", "+15551234", "", R"(True 42 "+15551234")"},
      {"42", "", "Ann", "True 42"},
      {"", "+15551234", "Ann", "True"},
  };
  for (const Case& c : cases) {
    mctest::NotifWorld w;
    const size_t before = w.sent().size();
    w.c.onIo([&] { spcOf(w)->startRecording(c.callId, c.number, c.name); });
    const Lines sent = w.sentSince(before);
    ASSERT_EQ(1u, sent.size()) << c.argument;
    const size_t id = sent[0].find(' ', 14); // past "SPC-RECORDING n"
    EXPECT_EQ(0u, sent[0].find("SPC-RECORDING ")) << sent[0];
    EXPECT_EQ(c.argument, sent[0].substr(id + 1)) << sent[0];
  }
}

// A call id that would split or quote the line is refused; the start's
// failure comes from the loop.
TEST(SpcRecording, CallIdThatIsNotOneTokenIsRefused) {
  mctest::NotifWorld w;
  const size_t before = w.sent().size();
  for (const char* id : {"4 2", "4\"2", "4\t2", "4'2"})
    w.c.onIo([&] { spcOf(w)->startRecording(id, "+1", "x"); });
  w.c.onIo([] {});
  EXPECT_TRUE(w.sentSince(before).empty());
  EXPECT_EQ(Lines(4, "spcRecordingStartFailed 255 "), spcCalls(w));
}

TEST(SpcRecording, StatesPerSessionAndNotices) {
  mctest::NotifWorld w; // own session 77
  const auto spc = spcOf(w);
  const size_t before = w.sent().size();
  w.c.onIo([&] { spc->toggleRecording(); });
  w.rt("NOTIFY-SPC-RECORDING 77 True\r\nNOTIFY-SPC-RECORDING 90 True");
  EXPECT_TRUE(spc->isRecordingActive());
  EXPECT_TRUE(spc->isRecordingActive(90));
  w.c.onIo([&] { spc->toggleRecording(); });
  w.rt("NOTIFY-SPC-RECORDING 90 true\r\nNOTIFY-SPC-RECORDING 77 True");
  EXPECT_FALSE(spc->isRecordingActive(90)); // "true" is not "True"
  EXPECT_TRUE(spc->isRecordingActive());
  w.rt("NOTIFY-SPC-RECORDING x True\r\nNOTIFY-SPC-RECORDING -1 True\r\nNOTIFY-SPC-RECORDING 5");
  w.rt("NOTIFY-SPC-RECORDING-QUOTA WARNING\r\nNOTIFY-SPC-RECORDING-QUOTA REJECT\r\n"
       "NOTIFY-SPC-RECORDING-QUOTA OTHER\r\nNOTIFY-SPC-RECORDING-QUOTA");
  const Lines sent = w.sentSince(before);
  ASSERT_EQ(2u, sent.size());
  EXPECT_NE(std::string::npos, sent[0].rfind(" True"));
  EXPECT_NE(std::string::npos, sent[1].rfind(" False"));
  EXPECT_EQ((Lines{"spcRecordingStarted 77", "spcRecordingStarted 90", "spcRecordingStopped 90",
                   "spcRecordingStarted 77", "spcRecordingWarning ",
                   "spcRecordingStartFailed 17 Recording rejected"}),
            spcCalls(w));
}

// A refused command reports a failed start while the own call is not
// recorded and a failed stop while it is; one never answered fails at the
// tear-down.
TEST(SpcRecording, FailedCommands) {
  mctest::NotifWorld w;
  const auto spc = spcOf(w);
  auto idOfLast = [&] {
    const Lines s = w.sent();
    const std::string& l = s.back();
    return l.substr(14, l.find(' ', 14) - 14);
  };
  w.c.onIo([&] { spc->startRecording("42", "+1", "x"); });
  w.rt("RESPONSE " + idOfLast() + " 3 \"No recorder\"");
  w.rt("NOTIFY-SPC-RECORDING 77 True");
  w.c.onIo([&] { spc->stopRecording(); });
  w.rt("RESPONSE " + idOfLast() + " 1 Busy");
  w.c.onIo([&] { spc->stopRecording(); });
  w.c.onIo([&] { w.c.client->getRTNotificationsController()->cleanup(); });
  const Lines calls = spcCalls(w);
  ASSERT_EQ(4u, calls.size());
  EXPECT_EQ("spcRecordingStartFailed 3 No recorder", calls[0]);
  EXPECT_EQ("spcRecordingStarted 77", calls[1]);
  EXPECT_EQ("spcRecordingStopFailed 1 Busy", calls[2]);
  EXPECT_EQ(0u, calls[3].find("spcRecordingStopFailed 255 SPC-RECORDING ")) << calls[3];
}

// isRecordingActive is read on another thread while notices change the
// sessions' states.
TEST(SpcRecording, StatesReadOnAnotherThread) {
  mctest::NotifWorld w;
  const auto spc = spcOf(w);
  std::atomic<bool> done{false};
  std::atomic<unsigned> reads{0};
  std::thread reader([&] {
    while (!done.load() || reads.load() < 100) {
      (void)spc->isRecordingActive();
      (void)spc->isRecordingActive(static_cast<tvrq::types::SessionId>(reads.load() % 50));
      reads.fetch_add(1);
    }
  });
  for (int i = 0; i < 300; ++i)
    w.rt("NOTIFY-SPC-RECORDING " + std::to_string(i % 50) + (i % 3 ? " True" : " False"));
  done = true;
  reader.join();
  EXPECT_TRUE(spc->isRecordingActive(49 % 50)); // i = 299: 299 % 3 != 0
  EXPECT_GE(reads.load(), 100u);
}

// Through the scripted bridge: the start's argument as the bridge read it,
// the own state from its notice, and both quota answers.
TEST(SpcRecordingBridge, QuotaAnswers) {
  struct Case {
    const char* quota;
    Lines calls;
    bool active;
  } cases[] = {
      {"", {"spcRecordingStarted 2000"}, true},
      {"warning", {"spcRecordingStarted 2000", "spcRecordingWarning "}, true},
      {"reject", {"spcRecordingStartFailed 17 Recording rejected"}, false},
  };
  mctest::BridgeRun b;
  ASSERT_TRUE(b.cmd(R"({"cmd":"configure","ownId":2000})"));
  ASSERT_TRUE(b.cmd(R"({"cmd":"join"})"));
  b.pump();
  const auto spc = spcOf(b.w);
  for (const Case& c : cases) {
    ASSERT_TRUE(b.cmd(std::string(R"({"cmd":"configure","spcQuota":")") + c.quota + "\"}"));
    b.w.clear();
    const size_t in = b.inLines.size();
    b.w.c.onIo([&] { spc->startRecording("call-7", "+15551234", "Ann \"N\" \\ Lee"); });
    b.pump();
    ASSERT_EQ(in + 1, b.inLines.size());
    const std::string& line = b.inLines.back();
    EXPECT_NE(std::string::npos, line.find(R"( True call-7 "+15551234" "Ann \"N\" \\ Lee")"))
        << line;
    EXPECT_EQ(c.calls, spcCalls(b.w)) << c.quota;
    EXPECT_EQ(c.active, spc->isRecordingActive()) << c.quota;
    b.w.c.onIo([&] { spc->stopRecording(); });
    b.pump();
    EXPECT_FALSE(spc->isRecordingActive()) << c.quota;
  }
}

} // namespace mcspcrecordingtest
