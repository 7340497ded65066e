// SRV look-ups against a loopback DNS responder that builds its replies by
// hand (message layout and name compression of RFC 1035, SRV data of
// RFC 2782), reached through the resolver state's server list.

#include "dnsres/DNSResolver.h"

#include "Exception/Exception.h"
#include "support/DNSResponder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::DNSResponder;
using namespace testsupport::dns;

// Records the callbacks and points the resolver at the responder only.
class TestResolver : public DNSResolver {
public:
  explicit TestResolver(const DNSResponder* responder) : m_responder(responder) {}
  ~TestResolver() override { reset(); }

  void onError(const std::string& message) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_errors.push_back(message);
    m_cv.notify_all();
  }
  void onRecord(const Record& record) override {
    DNSResolver::onRecord(record);
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_recordCalls;
  }
  void onFinished(bool ok) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_finished.push_back(ok);
    m_cv.notify_all();
  }

  // Waits for onFinished or onError.
  bool waitDone() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::seconds(60),
                         [this] { return !m_finished.empty() || !m_errors.empty(); });
  }

  std::vector<std::string> errors() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_errors;
  }
  std::vector<bool> finished() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_finished;
  }
  int recordCalls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_recordCalls;
  }

protected:
  void prepareState(struct __res_state& state) override {
    if (!m_responder) return;
    state.nscount = 1;
    state.nsaddr_list[0] = m_responder->address();
    state.retry = 1;
    state.retrans = 5;
  }

private:
  const DNSResponder* m_responder;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<std::string> m_errors;
  std::vector<bool> m_finished;
  int m_recordCalls = 0;
};

using Key = std::vector<std::pair<uint32_t, uint32_t>>;

Key keys(const std::list<DNSResolver::Record>& records) {
  Key k;
  for (const auto& r : records)
    k.emplace_back(r.priority, r.weight);
  return k;
}

DNSResolver::Record rec(uint32_t p, uint32_t w, const std::string& v = "h") {
  DNSResolver::Record r;
  r.priority = p;
  r.weight = w;
  r.value = v;
  r.port = 443;
  return r;
}

} // namespace

TEST(DNSResolverTest, RecordsOrderedByPriorityThenWeightKeepingArrivalAmongEquals) {
  struct Case {
    std::vector<DNSResolver::Record> in;
    Key want;
    std::vector<std::string> values;
  } cases[] = {
      {{rec(20, 1), rec(10, 5)}, {{10, 5}, {20, 1}}, {}},
      {{rec(10, 5), rec(20, 1)}, {{10, 5}, {20, 1}}, {}},
      {{rec(10, 5), rec(10, 1)}, {{10, 1}, {10, 5}}, {}},
      {{rec(10, 5, "a"), rec(10, 5, "b"), rec(10, 5, "c")},
       {{10, 5}, {10, 5}, {10, 5}},
       {"a", "b", "c"}},
      {{rec(30, 0), rec(10, 9), rec(20, 0), rec(10, 0, "x"), rec(10, 0, "y")},
       {{10, 0}, {10, 0}, {10, 9}, {20, 0}, {30, 0}},
       {"x", "y"}},
      {{}, {}, {}},
  };
  for (const Case& c : cases) {
    DNSResolver r;
    for (const auto& in : c.in)
      r.onRecord(in);
    EXPECT_EQ(c.want, keys(r.records()));
    size_t i = 0;
    for (const auto& v : c.values) {
      auto it = r.records().begin();
      std::advance(it, i++);
      EXPECT_EQ(v, it->value);
    }
  }
}

TEST(DNSResolverTest, AnswersFromTheResponderWithCompressedTargets) {
  DNSResponder responder;
  const std::string q = "_sip._tls.example.test";
  // The question name starts at offset 12; "example.test" at 12 + 5 + 5 = 22.
  responder.set(q, Reply{0,
                         {srv(20, 1, 5061, nameThen("sip1", 22)),
                          Answer{1, {127, 0, 0, 1}}, // an A record in the answer is skipped
                          srv(10, 5, 443, name("secure.other.test")),
                          srv(10, 5, 8443, nameThen("alt.sip1", 22))},
                         false});
  TestResolver r(&responder);
  r.resolve(q, DNSResolver::SRV);
  ASSERT_TRUE(r.waitDone());
  EXPECT_TRUE(r.errors().empty());
  EXPECT_EQ(std::vector<bool>{true}, r.finished());
  EXPECT_EQ(3, r.recordCalls());
  std::vector<std::tuple<uint32_t, uint32_t, std::string, uint32_t>> got;
  for (const auto& rr : r.records())
    got.emplace_back(rr.priority, rr.weight, rr.value, rr.port);
  const decltype(got) want = {{10, 5, "secure.other.test", 443},
                              {10, 5, "alt.sip1.example.test", 8443},
                              {20, 1, "sip1.example.test", 5061}};
  EXPECT_EQ(want, got);
}

TEST(DNSResolverTest, OutcomesOfFailedAndEmptyLookUps) {
  DNSResponder responder;
  const std::string empty = "_sip._udp.empty.test";
  responder.set(empty, Reply{0, {Answer{1, {10, 0, 0, 1}}}, false});
  responder.set("_sip._udp.short.test", Reply{0, {Answer{33, {0, 1, 0}}}, false});
  responder.set("_sip._udp.refused.test", Reply{5, {}, false});
  struct Case {
    std::string name;
    std::vector<std::string> errors;
    std::vector<bool> finished;
  } cases[] = {
      {empty, {}, {true}},                  // no SRV record: still a completed query
      {"_sip._udp.short.test", {}, {true}}, // SRV data too short to hold its fields
      {"_sip._udp.missing.test", {"SRV looking up for [_sip._udp.missing.test] failed"}, {}},
      {"_sip._udp.refused.test", {"SRV looking up for [_sip._udp.refused.test] failed"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestResolver r(&responder);
    r.resolve(c.name);
    ASSERT_TRUE(r.waitDone());
    EXPECT_EQ(c.errors, r.errors());
    EXPECT_EQ(c.finished, r.finished());
    EXPECT_TRUE(r.records().empty());
  }
}

TEST(DNSResolverTest, SecondResolveWhileTaskAttachedThrows) {
  DNSResponder responder;
  responder.set("_a._tcp.hold.test", Reply{0, {srv(1, 1, 443, name("h.test"))}, true});
  TestResolver r(&responder);
  r.resolve("_a._tcp.hold.test");
  try {
    r.resolve("_a._tcp.hold.test");
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("] already have active task "))
        << e.what();
  }
  responder.release();
  ASSERT_TRUE(r.waitDone());
  EXPECT_EQ(std::vector<bool>{true}, r.finished());
}

TEST(DNSResolverTest, ResetDetachesRunningTaskWhichEndsWithoutReporting) {
  DNSResponder responder;
  responder.set("_a._tcp.hold.test", Reply{0, {srv(1, 1, 443, name("h.test"))}, true});
  responder.set("_a._tcp.now.test", Reply{0, {srv(2, 3, 443, name("now.test"))}, false});
  TestResolver r(&responder);
  r.resolve("_a._tcp.hold.test");
  // The query is at the responder before the task is detached.
  for (int i = 0; i < 2000 && responder.queries() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(1, responder.queries());
  r.reset();
  // A new look-up may start at once; the detached one must not report into it.
  r.resolve("_a._tcp.now.test");
  responder.release();
  ASSERT_TRUE(r.waitDone());
  EXPECT_EQ(std::vector<bool>{true}, r.finished());
  EXPECT_EQ(1, r.recordCalls());
  ASSERT_EQ(1u, r.records().size());
  EXPECT_EQ("now.test", r.records().front().value);
}

TEST(DNSResolverTest, ResolverDestroyedWhileItsQueryRuns) {
  DNSResponder responder;
  responder.set("_a._tcp.hold.test", Reply{0, {srv(1, 1, 443, name("h.test"))}, true});
  {
    TestResolver r(&responder);
    r.resolve("_a._tcp.hold.test");
    for (int i = 0; i < 2000 && responder.queries() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(1, responder.queries());
  }
  // The detached task gets its answer after the resolver is gone and ends
  // alone; it must not touch the destroyed resolver (ASan would say).
  responder.release();
  for (int i = 0; i < 2000 && responder.replies() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(1, responder.replies());
}

// What the machine resolves itself: a name under .invalid never exists.
TEST(DNSResolverTest, SystemResolverReportsAFailedName) {
  TestResolver r(nullptr);
  r.resolve("_sip._tcp.no-such-host.invalid");
  ASSERT_TRUE(r.waitDone());
  EXPECT_EQ(std::vector<std::string>{"SRV looking up for [_sip._tcp.no-such-host.invalid] failed"},
            r.errors());
  EXPECT_TRUE(r.finished().empty());
}

// Look-up threads are kept for later look-ups, but a look-up never queues
// behind another: with one held at a responder, later ones still finish.
TEST(DNSResolverTest, LookUpsDoNotWaitForAHeldOne) {
  // The responder holding its reply serves nothing else meanwhile: the
  // others ask a second one.
  DNSResponder holding;
  holding.set("_a._tcp.hold.test", Reply{0, {srv(1, 1, 443, name("h.test"))}, true});
  DNSResponder answering;
  answering.set("_a._tcp.now.test", Reply{0, {srv(2, 3, 443, name("now.test"))}, false});
  {
    // Leaves a thread that may take the next look-up.
    TestResolver warm(&answering);
    warm.resolve("_a._tcp.now.test");
    ASSERT_TRUE(warm.waitDone());
  }
  TestResolver held(&holding);
  held.resolve("_a._tcp.hold.test");
  for (int i = 0; i < 2000 && holding.queries() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(1, holding.queries());
  for (int round = 0; round < 3; ++round) {
    TestResolver r(&answering);
    r.resolve("_a._tcp.now.test");
    ASSERT_TRUE(r.waitDone()) << "round " << round;
    EXPECT_EQ(std::vector<bool>{true}, r.finished()) << "round " << round;
  }
  EXPECT_TRUE(held.finished().empty());
  holding.release();
  ASSERT_TRUE(held.waitDone());
  EXPECT_EQ(std::vector<bool>{true}, held.finished());
  ASSERT_EQ(1u, held.records().size());
  EXPECT_EQ("h.test", held.records().front().value);
}

// A look-up started from a report (the reporting thread still busy in it)
// runs at once on another thread: here the report waits for it.
TEST(DNSResolverTest, LookUpStartedFromAReportDoesNotWaitForIt) {
  DNSResponder responder;
  responder.set("_a._tcp.first.test", Reply{0, {srv(1, 1, 443, name("first.test"))}, false});
  responder.set("_a._tcp.second.test", Reply{0, {srv(2, 2, 443, name("second.test"))}, false});
  class Chaining : public TestResolver {
  public:
    Chaining(const DNSResponder* responder, TestResolver& next)
        : TestResolver(responder), m_next(next) {}
    void onFinished(bool ok) override {
      m_next.resolve("_a._tcp.second.test");
      nextDone = m_next.waitDone();
      TestResolver::onFinished(ok);
    }
    bool nextDone = false;

  private:
    TestResolver& m_next;
  };
  // Rounds one after another, so that idle threads wait for the next one.
  for (int round = 0; round < 5; ++round) {
    TestResolver second(&responder);
    Chaining first(&responder, second);
    first.resolve("_a._tcp.first.test");
    ASSERT_TRUE(first.waitDone()) << "round " << round;
    EXPECT_TRUE(first.nextDone) << "round " << round;
    EXPECT_EQ(std::vector<bool>{true}, second.finished()) << "round " << round;
    ASSERT_EQ(1u, second.records().size()) << "round " << round;
    EXPECT_EQ("second.test", second.records().front().value) << "round " << round;
  }
}

// Many look-ups from several threads, one after another on each: threads
// taken up again report to the right resolver, every time exactly once.
TEST(DNSResolverTest, RepeatedLookUpsFromSeveralThreadsEachReportOnce) {
  DNSResponder responder;
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  for (int t = 0; t < kThreads; ++t)
    responder.set("_a._tcp.t" + std::to_string(t) + ".test",
                  Reply{0, {srv(static_cast<uint16_t>(t), 1, 443, name("t.test"))}, false});
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        TestResolver r(&responder);
        r.resolve("_a._tcp.t" + std::to_string(t) + ".test");
        if (!r.waitDone() || r.finished() != std::vector<bool>{true} || r.recordCalls() != 1 ||
            r.records().size() != 1 || r.records().front().priority != static_cast<uint32_t>(t))
          ++bad;
      }
    });
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(0, bad.load());
}
