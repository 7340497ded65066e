// The secure-host query end to end: look-ups against the loopback responder,
// results delivered on the default GLib main context.

#include "DNSQuery.h"

#include "support/DNSResponder.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <resolv.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace testsupport::dns;

struct Result {
  bool ok;
  std::u16string text;
};

class DNSQueryTest : public ::testing::Test {
protected:
  void SetUp() override {
    query.setResolverStateHook([this](struct __res_state& state) {
      state.nscount = 1;
      state.nsaddr_list[0] = responder.address();
    });
  }
  void TearDown() override { drain(); }

  sciter::value callback(std::vector<Result>& into) {
    return sciter::value::make_function([&into](unsigned argc, const sciter::value* argv) {
      EXPECT_EQ(2u, argc);
      into.push_back(Result{argv[0].get(false), argv[1].to_string()});
      return sciter::value();
    });
  }

  // Turns the main context until pred holds (wide bound: a loaded CI).
  bool turnUntil(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!pred() && std::chrono::steady_clock::now() < end)
      g_main_context_iteration(nullptr, FALSE);
    return pred();
  }
  static void drain() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  testsupport::DNSResponder responder;
  DNSQuery query;
};

TEST_F(DNSQueryTest, OutcomesReachTheCallbackOnTheMainThread) {
  responder.set("_ex._tcp.a.test",
                Reply{0,
                      {srv(10, 1, 5061, name("sip.a.test")),
                       srv(20, 1, 443, nameThen("mail", 21) /* "a.test" in the question */),
                       srv(30, 1, 443, name("late.a.test"))},
                      false});
  responder.set("_ex._tcp.none.test", Reply{0, {srv(10, 1, 5061, name("sip.a.test"))}, false});
  struct Case {
    std::string name;
    bool ok;
    std::u16string text;
  } cases[] = {
      {"_ex._tcp.a.test", true, u"mail.a.test"},
      {"_ex._tcp.none.test", false, u"No secure host found"},
      {"_ex._tcp.missing.test", false, u"SRV looking up for [_ex._tcp.missing.test] failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Result> got;
    query.query(c.name, callback(got));
    ASSERT_TRUE(turnUntil([&] { return !got.empty(); }));
    drain();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(c.ok, got[0].ok);
    EXPECT_EQ(c.text, got[0].text);
  }
}

TEST_F(DNSQueryTest, SecondQueryWhileBusyAnswersTheFirstWithInProgress) {
  responder.set("_ex._tcp.hold.test", Reply{0, {srv(1, 1, 443, name("h.test"))}, true});
  responder.set("_ex._tcp.next.test", Reply{0, {srv(1, 1, 443, name("next.test"))}, false});
  std::vector<Result> first, second, third;
  query.query("_ex._tcp.hold.test", callback(first));
  query.query("_ex._tcp.other.test", callback(second));
  ASSERT_TRUE(turnUntil([&] { return !first.empty(); }));
  responder.release();
  drain();
  ASSERT_EQ(1u, first.size());
  EXPECT_FALSE(first[0].ok);
  EXPECT_EQ(u"in-progress", first[0].text);
  // Idle again: a new query runs and only it reports.
  query.query("_ex._tcp.next.test", callback(third));
  ASSERT_TRUE(turnUntil([&] { return !third.empty(); }));
  drain();
  EXPECT_TRUE(second.empty());
  ASSERT_EQ(1u, third.size());
  EXPECT_TRUE(third[0].ok);
  EXPECT_EQ(u"next.test", third[0].text);
  EXPECT_EQ(1u, first.size());
}

} // namespace
