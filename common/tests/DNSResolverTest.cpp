// SRV look-ups against a loopback DNS responder that builds its replies by
// hand (message layout and name compression of RFC 1035, SRV data of
// RFC 2782), reached through the resolver state's server list.

#include "dnsres/DNSResolver.h"

#include "Exception/Exception.h"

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

using Bytes = std::vector<unsigned char>;

void put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<unsigned char>(v >> 8));
  b.push_back(static_cast<unsigned char>(v & 0xFF));
}

void putLabels(Bytes& b, const std::string& dotted) {
  size_t pos = 0;
  while (pos < dotted.size()) {
    size_t dot = dotted.find('.', pos);
    if (dot == std::string::npos) dot = dotted.size();
    b.push_back(static_cast<unsigned char>(dot - pos));
    b.insert(b.end(), dotted.begin() + pos, dotted.begin() + dot);
    pos = dot + 1;
  }
}

// One answer record: owner is always the question name (pointer 0xC00C);
// rdata is raw so that tests can compress the SRV target as they like.
struct Answer {
  unsigned type;
  Bytes rdata;
};

// SRV rdata: priority, weight, port, then the target's bytes as given.
Answer srv(unsigned priority, unsigned weight, unsigned port, const Bytes& target) {
  Bytes r;
  put16(r, priority);
  put16(r, weight);
  put16(r, port);
  r.insert(r.end(), target.begin(), target.end());
  return Answer{33, r};
}

Bytes name(const std::string& dotted) {
  Bytes b;
  putLabels(b, dotted);
  b.push_back(0);
  return b;
}

// Labels followed by a compression pointer to offset.
Bytes nameThen(const std::string& labels, unsigned offset) {
  Bytes b;
  putLabels(b, labels);
  put16(b, 0xC000 | offset);
  return b;
}

struct Reply {
  unsigned rcode = 0;
  std::vector<Answer> answers;
  bool hold = false; // answer only once released
};

class Responder {
public:
  Responder() {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
    socklen_t len = sizeof(m_addr);
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&m_addr), &len);
    timeval tv{0, 50 * 1000};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    m_thread = std::thread([this] { loop(); });
  }
  ~Responder() {
    release();
    m_stop = true;
    m_thread.join();
    ::close(m_fd);
  }

  const sockaddr_in& address() const { return m_addr; }
  void set(const std::string& qname, Reply reply) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replies[qname] = std::move(reply);
  }
  void release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_cv.notify_all();
  }
  int queries() const { return m_queries; }
  int replies() const { return m_replies_sent; }

private:
  void loop() {
    while (!m_stop) {
      unsigned char buf[512];
      sockaddr_in from{};
      socklen_t flen = sizeof(from);
      ssize_t n = ::recvfrom(m_fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &flen);
      if (n < 12) continue;
      ++m_queries;
      // Question: labels from offset 12 up to the root, then type and class.
      size_t pos = 12;
      std::string qname;
      while (pos < static_cast<size_t>(n) && buf[pos] != 0) {
        unsigned l = buf[pos];
        if (!qname.empty()) qname += '.';
        qname.append(reinterpret_cast<char*>(buf) + pos + 1, l);
        pos += l + 1;
      }
      const size_t qend = pos + 5;
      if (qend > static_cast<size_t>(n)) continue;
      Reply reply;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        auto it = m_replies.find(qname);
        if (it == m_replies.end())
          reply.rcode = 3; // NXDOMAIN
        else
          reply = it->second;
        if (reply.hold) m_cv.wait(lock, [this] { return m_released.load(); });
      }
      Bytes out(buf, buf + 2);          // ID
      put16(out, 0x8180 | reply.rcode); // QR RD RA
      put16(out, 1);                    // QDCOUNT
      put16(out, reply.answers.size()); // ANCOUNT
      put16(out, 0);
      put16(out, 0);
      out.insert(out.end(), buf + 12, buf + qend);
      for (const Answer& a : reply.answers) {
        put16(out, 0xC00C);
        put16(out, a.type);
        put16(out, 1);
        put16(out, 0);
        put16(out, 60);
        put16(out, a.rdata.size());
        out.insert(out.end(), a.rdata.begin(), a.rdata.end());
      }
      ::sendto(m_fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), flen);
      ++m_replies_sent;
    }
  }

  int m_fd = -1;
  sockaddr_in m_addr{};
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_released{false};
  std::atomic<int> m_queries{0};
  std::atomic<int> m_replies_sent{0};
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::map<std::string, Reply> m_replies;
};

// Records the callbacks and points the resolver at the responder only.
class TestResolver : public DNSResolver {
public:
  explicit TestResolver(const Responder* responder) : m_responder(responder) {}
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
  const Responder* m_responder;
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
  Responder responder;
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
  Responder responder;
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
  Responder responder;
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
  Responder responder;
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
  Responder responder;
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
