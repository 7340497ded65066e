// A controller that accepts each connection and then redirects it: the
// redirects of one call attempt are bounded (the count starts again once the
// call is established), each new connection waits out the reconnect spacing,
// and a redirect that comes after the call was stopped goes nowhere.

#include "Log/LogCapture.h"
#include "SignallingFixture.h"
#include "Utils/HRClock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace sigtest {
namespace {

const unsigned Spacing = 300;

class RedirectBound : public SignallingTest {
protected:
  void SetUp() override {
    SignallingTest::SetUp();
    if (IsSkipped()) return;
    kvx::SignallingSettings s = kvx::SignallingSettings::current();
    s.reconnectSpacingMs = Spacing;
    applySettings(s);
    ASSERT_EQ("", sbc.start());
  }
  std::string url(const Controller& c, const std::string& path) {
    return "ws://127.0.0.1:" + std::to_string(c.port()) + path;
  }
  std::string redirect(const Controller& c, const std::string& path) {
    return "<redirect url=\"" + url(c, path) + "\"/>";
  }
};

struct BoundCase {
  const char* label;
  bool established; // the call is connected before the redirects start
};

class RedirectBoundTable : public RedirectBound, public ::testing::WithParamInterface<BoundCase> {};

// Every connection is accepted and at once redirected (to /a/, then /b/, in
// turn). Five redirects are followed, the sixth ends the channel; the
// connection attempts start at least the spacing apart.
TEST_P(RedirectBoundTable, AcceptedThenRedirectedEndsAtTheBound) {
  const BoundCase& c = GetParam();
  std::mutex attemptMutex;
  std::vector<uint64_t> attempts;
  LogTest::ScopedCapture cap(Log::INF | Log::FLT);
  cap->setHook([&](const LogTest::Entry& e) {
    if (e.text.compare(0, 12, "Try call to ") != 0) return;
    std::lock_guard<std::mutex> lock(attemptMutex);
    attempts.push_back(Utils::HRClock::msec64());
  });
  size_t before = 0;
  if (c.established) {
    // Redirects before the call is connected count against the attempt
    // only: three here, then the count starts again.
    sbc.command("answer 302 " + url(sbc, "/x/"));
    sbc.command("answer 302 " + url(sbc, "/y/"));
    sbc.command("answer 302 " + url(sbc, "/x/"));
    connectCall(url(sbc, "/s/"));
    before = sbc.count("upgrade /");
    ASSERT_EQ(4u, before) << sbc.output();
  }
  sbc.command("greet " + redirect(sbc, "/a/"));
  sbc.command("greet " + redirect(sbc, "/b/"));
  if (c.established)
    sbc.command("drop");
  else
    notify(startNotice(url(sbc, "/s/")));
  ASSERT_TRUE(sessionSaid(c.established ? "state 7 55" : "state 7 0")) << sbc.output();
  EXPECT_TRUE(logged(cap, "Too many redirects in a row"));
  // The first connection of this phase and the five it was redirected to.
  EXPECT_TRUE(sbc.waitCount("upgrade /", before + 6));
  settle();
  EXPECT_EQ(before + 6, sbc.count("upgrade /")) << sbc.output();
  EXPECT_EQ(0u, channelCount());
  std::lock_guard<std::mutex> lock(attemptMutex);
  ASSERT_EQ(before + 6, attempts.size());
  for (size_t i = 1; i < attempts.size(); ++i)
    EXPECT_GE(attempts[i] - attempts[i - 1], Spacing) << "attempt " << i;
}

INSTANTIATE_TEST_SUITE_P(Table, RedirectBoundTable,
                         ::testing::Values(BoundCase{"Connecting", false},
                                           BoundCase{"Established", true}),
                         [](const ::testing::TestParamInfo<BoundCase>& info) {
                           return std::string(info.param.label);
                         });

// A redirect right after the controller ended the call (stop or replaced)
// is not followed: the other controller never hears of the session.
class RedirectBoundAfterStop : public RedirectBound,
                               public ::testing::WithParamInterface<const char*> {};

TEST_P(RedirectBoundAfterStop, RedirectIsIgnored) {
  Controller other;
  ASSERT_EQ("", other.start());
  connectCall(base());
  // Both leave together: the redirect is read after the end of the call.
  sbc.command(std::string(GetParam()) + " && top " + redirect(other, "/r/"));
  ASSERT_TRUE(sessionSaid("state 7 55")) << sbc.output();
  settle();
  EXPECT_EQ(0u, other.count("upgrade ")) << other.output();
  EXPECT_EQ(1u, sbc.count("upgrade ")) << sbc.output();
  EXPECT_EQ(0u, channelCount());
}

INSTANTIATE_TEST_SUITE_P(Table, RedirectBoundAfterStop,
                         ::testing::Values("send <stoped reason=\"kicked\"/>", "top <replaced/>"));

} // namespace
} // namespace sigtest
