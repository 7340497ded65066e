// Single sign-on by window title: the query's "_t", the text checks of the
// scan, and the controller over real titled windows on a private X server
// with a window manager (each such case in a process of its own: it starts
// the SDK).

#include "TestCore.h"

#include "SSO.h"
#include "XWindows.h"
#include "fuzz/SsoTitleFuzzEntry.h"
#include "support/OwnProcess.h"
#include "support/Xvfb.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace coretest;

namespace {

// Checks sign-on detection from its text helpers up to the whole controller. The table tests cover
// how a time stamp is cut from a URL, how it becomes a number and which titles may be scanned. The
// fixture then opens titled windows, and each token() call makes the controller look at them once.
// The controller must first see an authorization page with a time; only a later call can return a
// result page's title, and a result stamped before that time is refused. Calling login() starts
// this sequence again.
TEST(SSOTimeFromUrl, TheFirstTParameterBetweenTheFirstTwoQuestionMarks) {
  const struct {
    const char* url;
    const char* expected;
  } cases[] = {
      {"https://id.test/api/v1/authorize?client=x&_t=1700000000123", "1700000000123"},
      {"https://id.test/api?_t=5&_t=6", "5"},
      {"https://id.test/api?a=1&_t", ""},
      {"https://id.test/api?a=1&_t=", ""},
      {"https://id.test/api/no/query", ""},
      {"https://id.test/api?a=1?_t=7", ""},
      {"?_t=8", "8"},
      {"https://id.test/api?x_t=9&_t=10=11", "10"},
      {"", ""},
      {"?", ""},
  };
  // In "a=1?_t=7" the query ends at the second question mark, so nothing is found. In
  // "x_t=9&_t=10=11" the name x_t is not taken for _t, and the value stops at the next equals
  // sign, giving "10".
  for (const auto& c : cases)
    EXPECT_EQ(c.expected, SSO::get_time_from_url(c.url)) << c.url;
}

TEST(SSOTimeFromUrl, TimeStampsAreLeadingDecimalIntegersOf64Bits) {
  const struct {
    const char* text;
    bool ok;
    int64_t value;
  } cases[] = {
      {"100", true, 100},
      {"  42abc", true, 42},
      {"-3", true, -3},
      {"9223372036854775807", true, INT64_MAX},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"99999999999999999999999", false, 0},
      {"abc", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {" ", false, 0},
  };
  // "  42abc" gives 42: leading blanks are skipped and reading stops at the first other character.
  // One past either end of the 64-bit range is a failure, not a clamped value.
  for (const auto& c : cases) {
    int64_t v = 0;
    EXPECT_EQ(c.ok, SSO::parse_time(c.text, v)) << c.text;
    // The number is compared only on success; what a failed parse leaves in v is not fixed here.
    if (c.ok) EXPECT_EQ(c.value, v) << c.text;
  }
}

TEST(SSOTimeFromUrl, OnlyShortValidUtf8TitlesAreScanned) {
  // 4096 characters pass and 4097 do not. The last row encodes 0x110000, one past the highest
  // Unicode code point, so well-formed lead and continuation bits are not enough.
  const struct {
    std::string title;
    bool scanned;
  } cases[] = {
      {"wall/x?code=1", true},
      {"Anmeldung \xC3\xBC\xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {std::string(4096, 'a'), true},
      {std::string(4097, 'a'), false},
      {std::string(1 << 20, 'a'), false},
      {"bad \xC3", false},
      {"bad \xFF\xFE", false},
      {"overlong \xC0\xAF", false},
      {"surrogate \xED\xA0\x80", false},
      {"beyond \xF4\x90\x80\x80", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.scanned, SSO::scannable_title(c.title)) << c.title.substr(0, 40);
}

TEST(SSOTimeFromUrl, TheFuzzTargetsSeedsReplay) {
  const std::filesystem::path dir =
      std::filesystem::path(VX_SOURCE_DIR) / "fuzz/corpus/sso_title_fuzz";
  // Counts the seeds replayed, because an empty folder would otherwise pass without running
  // anything.
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(vxfuzz::ssoTitleFuzzOne(reinterpret_cast<const uint8_t*>(data.data()), data.size()))
        << e.path().filename();
    ++n;
  }
  EXPECT_GE(n, 10u);
}

// The scripts' patterns.
const char* const AuthPattern = "wall/.*?code=|wall/.*error=|auth/.*?error=";
// Finds the authorization page, which has to be seen first; the pattern above it finds result
// pages, by a code or an error.
const char* const LoginPattern = "api/.*/authorize";

class SSOTest : public CoreTest {
protected:
  void SetUp() override {
    CoreTest::SetUp();
    // The parent process only launches the case, so it needs neither the X server nor the SDK.
    if (!testsupport::isOwnProcessChild()) return;
    testsupport::Xvfb::Options o;
    o.windowManager = true;
    const std::string missing = testsupport::Xvfb::missingTools(true);
    if (!missing.empty()) GTEST_SKIP() << "needs " << missing << " on PATH";
    xvfb.start(o);
    setenv("VX_CAPTURE_DISPLAY", xvfb.display().c_str(), 1);
    ASSERT_TRUE(coredoubles::startCaptureThread());
    // The monitors lie side by side: A spans x from 0 to 999 and B from 1000 to 1919. A window at
    // left 10 is thus on A and one at 1200 on B.
    coredoubles::setMonitors({{"A", 0, 0, 1000, 1080}, {"B", 1000, 0, 920, 1080}});
    core()->start(kvx::ApplicationConfigParams());
    x.reset(new xtest::Connection(xvfb.display()));
  }
  void TearDown() override {
    x.reset();
    CoreTest::TearDown();
    if (testsupport::isOwnProcessChild()) {
      coredoubles::stopCaptureThread();
      unsetenv("VX_CAPTURE_DISPLAY");
    }
  }
  // Returns the X window id, which a case needs in order to destroy the window later. The default
  // position is on monitor A.
  unsigned long window(const std::string& title, int left = 10) {
    xtest::Connection::WindowOptions o;
    o.x = left;
    o.y = 10;
    o.title = title;
    o.pid = static_cast<long>(getpid());
    return x->createWindow(o);
  }
  std::string token() { return sso.get_access_token(); }

  testsupport::Xvfb xvfb;
  std::unique_ptr<xtest::Connection> x;
  SSO::Controller sso;
};

// A macro because the return has to leave the test body itself, which a helper function could not
// do.
#define VX_OWN_PROCESS()                                                                           \
  if (!testsupport::runsInOwnProcess()) return

TEST_F(SSOTest, TheResultPageCountsOnlyAfterTheAuthorizationPage) {
  VX_OWN_PROCESS();
  LogTest::ScopedCapture log(Log::EVT | Log::WRN);
  sso.login(AuthPattern, LoginPattern);
  const std::string result = "id.test/wall/done?code=abc&_t=150 - Browser";
  const unsigned long r = window(result);
  EXPECT_EQ("", token());
  // This call only records the login time 100 and still returns nothing; the result page, open all
  // along, is returned by the next one.
  window("id.test/api/v4/authorize?client=x&_t=100 - Browser", 1200);
  EXPECT_EQ("", token());
  EXPECT_EQ(result, token());
  x->destroyWindow(r);
  // 99 lies before the recorded login time 100, so this page belongs to an earlier sign-on.
  window("id.test/wall/done?code=old&_t=99 - Browser");
  EXPECT_EQ("", token());
  EXPECT_EQ((std::vector<std::string>{
                "[SSO] login auth_token = wall/.*?code=|wall/.*error=|auth/.*?error= "
                "login_token = api/.*/authorize",
                "[SSO] try get_access_token", "[SSO] get_access_token no token",
                "[SSO] try get_access_token", "[SSO] get_access_token logged in 100",
                "[SSO] try get_access_token", "[SSO] get_access_token succeeded",
                "[SSO] try get_access_token",
                "[SSO] get_access_token invalid auth_time 99 login_time is 100"}),
            linesStartingWith(log.handler(), "[SSO]"));
}

TEST_F(SSOTest, AnAuthorizationPageWithoutTimeLeavesTheStateAndResultsWithoutTimeCount) {
  VX_OWN_PROCESS();
  sso.login(AuthPattern, LoginPattern);
  const unsigned long a = window("id.test/api/v4/authorize?client=x - Browser");
  const std::string result = "id.test/auth/callback?error=denied - Browser";
  window(result, 1200);
  // No "_t": still looking for the authorization page.
  EXPECT_EQ("", token());
  EXPECT_EQ("", token());
  x->destroyWindow(a);
  window("id.test/api/v4/authorize?_t=100 - Browser");
  EXPECT_EQ("", token());
  // The result carries no time at all, so there is nothing to compare with 100 and it is accepted.
  EXPECT_EQ(result, token());
  // A new login starts over.
  sso.login(AuthPattern, LoginPattern);
  EXPECT_EQ("", token());
}

TEST_F(SSOTest, TheScanStopsAtTheFirstMatchingTitle) {
  VX_OWN_PROCESS();
  sso.login(AuthPattern, LoginPattern);
  window("id.test/api/v4/authorize?_t=100");
  EXPECT_EQ("", token());
  // Monitor A's windows come before monitor B's.
  window("wall/x?code=first&_t=101", 10);
  window("wall/x?code=second&_t=200", 1500);
  // Both results are later than 100, so the time alone would allow either. The position in the
  // scan decides, not the newer stamp.
  EXPECT_EQ("wall/x?code=first&_t=101", token());
}

TEST_F(SSOTest, HostileTitlesAndPatternsGiveNothing) {
  VX_OWN_PROCESS();
  LogTest::ScopedCapture log(Log::WRN);
  // A pattern that does not compile.
  sso.login(AuthPattern, "api/(unclosed");
  // The valid pattern would match this title, so the empty answer comes from the pattern that
  // fails to compile.
  const unsigned long page = window("id.test/api/v4/authorize?_t=100");
  EXPECT_EQ("", token());
  EXPECT_EQ(1u, linesStartingWith(log.handler(), "[SSO] get_access_token bad pattern").size());
  x->destroyWindow(page);
  // A time stamp beyond 64 bits.
  sso.login(AuthPattern, LoginPattern);
  const unsigned long big = window("id.test/api/v4/authorize?_t=99999999999999999999999");
  EXPECT_EQ("", token());
  EXPECT_EQ(1u, linesStartingWith(log.handler(), "[SSO] get_access_token invalid time").size());
  x->destroyWindow(big);
  // A huge title (the capture keeps its first kilobyte) is passed over; the
  // scan goes on to the real page. (Titles of invalid UTF-8 reach the scan
  // only as the capture cleaned them; the check itself is tested above.)
  xtest::Connection::WindowOptions o;
  o.x = 20;
  o.y = 20;
  // The login pattern would match this title if it were scanned whole, and the login time would
  // become 400.
  o.title = "api/" + std::string(1 << 20, 'x') + "/authorize?_t=400";
  x->createWindow(o);
  window("id.test/api/v4/authorize?_t=300", 1300);
  EXPECT_EQ("", token());
  // A result stamped exactly at the login time, 300, counts. Had 400 been taken from the huge
  // title, this one would be refused.
  window("wall/x?code=late&_t=300", 1400);
  EXPECT_EQ("wall/x?code=late&_t=300", token());
}

} // namespace
