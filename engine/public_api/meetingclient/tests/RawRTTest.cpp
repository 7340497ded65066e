// The application's raw RT traffic: its lines leave unchanged, and every
// message of the bridge reaches its delegate whole, before the SDK parses it.

#include "BridgeDetails.h"
#include "Support/RTClientFixture.h"
#include "proxies/NotificationDelegates.h"

#include "Log/Levels.h"
#include "Log/LogCapture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Records each message with the bridge version known when it arrived, so the
// order against the parsing shows.
class RawDelegate : public tvrq::IRawRTMessageNotificationsDelegate {
public:
  explicit RawDelegate(mctest::RTClient& c) : m_c(c) {}
  void onRawRTMessageReceived(const std::string& text) override {
    got.push_back(text + "|" + m_c.rt()->bridgeDetails()->version());
    if (fail) throw std::runtime_error("application failed");
  }
  std::vector<std::string> got;
  bool fail = false;

private:
  mctest::RTClient& m_c;
};

class RawRTMessages : public ::testing::Test {
protected:
  mctest::IoThread io;
  mctest::RTClient c{io};
  RawDelegate raw{c};
  void SetUp() override {
    io.run([&] { c.client->setRawRTMessageNotificationsDelegate(&raw); });
  }
  std::string version() {
    std::string v;
    io.run([&] { v = c.rt()->bridgeDetails()->version(); });
    return v;
  }
};

TEST_F(RawRTMessages, SendsUnchangedAndNothingEmpty) {
  io.run([&] {
    c.client->getRawRTMessagesController()->sendRawRTMessage("");
    c.client->getRawRTMessagesController()->sendRawRTMessage("CUSTOM 77 \"a b\"\r\nX 78");
  });
  EXPECT_EQ((std::vector<std::string>{"CUSTOM 77 \"a b\"\r\nX 78"}), c.sent());
  // No pending entry: its answer is dropped without a word.
  LogTest::ScopedCapture capture(Log::WRN | Log::FLT);
  c.receive("RESPONSE 77 0");
  EXPECT_TRUE(capture->entries().empty());
  std::vector<unsigned> ids;
  io.run([&] { ids = c.rt()->pendingIds(); });
  EXPECT_TRUE(ids.empty());
}

TEST_F(RawRTMessages, DelegateFirstAndWhole) {
  LogTest::ScopedCapture capture(Log::EVT);
  c.receive("NOTIFY-VERSION 4.0.188\r\nNOTIFY-X 1");
  ASSERT_EQ(1u, raw.got.size());
  // Whole, and before the version line was parsed.
  EXPECT_EQ("NOTIFY-VERSION 4.0.188\r\nNOTIFY-X 1|", raw.got[0]);
  EXPECT_EQ("4.0.188", version());
  size_t messages = 0;
  for (const auto& e : capture->entries())
    messages += e.text.rfind("RT_MESSAGE: ", 0) == 0;
  EXPECT_EQ(2u, messages);
  // Empty texts too reach the delegate as they came.
  c.receive("");
  EXPECT_EQ("|4.0.188", raw.got.back());
}

TEST_F(RawRTMessages, WithoutDelegateOnlyParsed) {
  io.run([&] { c.client->setRawRTMessageNotificationsDelegate(nullptr); });
  c.receive("NOTIFY-VERSION 10.0.1");
  EXPECT_TRUE(raw.got.empty());
  EXPECT_EQ("10.0.1", version());
}

TEST_F(RawRTMessages, FailingDelegateLeavesParsing) {
  LogTest::ScopedCapture capture(Log::FLT);
  raw.fail = true;
  c.receive("NOTIFY-VERSION 4.0.19");
  EXPECT_EQ(1u, raw.got.size());
  EXPECT_EQ("4.0.19", version());
  ASSERT_EQ(1u, capture->entries().size());
  EXPECT_NE(std::string::npos, capture->entries()[0].text.find("application failed"));
}

} // namespace
