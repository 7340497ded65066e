#include "RequestSupport.h"

#include "ResultBuilder.h"
#include "ServicesAPI.h"
#include "support/Transcript.h"

#include <boost/thread/barrier.hpp>

#include <atomic>
#include <chrono>
#include <thread>

namespace RequestTest {
namespace {

using tvrq::web::Callbacks;
using tvrq::web::string_entity;

// ---- the container ----

TEST_F(PeerTest, CancelAllSilencesAndEmptiesTheList) {
  RecordingContainer box(loop);
  for (int i = 0; i < 10; ++i) {
    Params p;
    p.url = peer.url("/stall");
    ASSERT_TRUE(box.request(p));
  }
  EXPECT_EQ(box.runningRequests(), 10u);
  box.cancelAll();
  EXPECT_EQ(box.runningRequests(), 0u);
  testsupport::onLoop(loop, [] { return 0; });
  EXPECT_TRUE(box.notes().empty());
}

class Container : public PeerTest {};

TEST_F(Container, CancelAllFromAnotherThreadWhileAnswersArrive) {
  RecordingContainer box(loop, HTTPRequest::Response::Text);
  const std::string url = nginxUrl("/hello.txt");
  std::atomic<bool> stop(false);
  // Starts requests with instant answers until told to stop, a few in flight
  // at a time: an unbounded flood only queues work on a slow machine and
  // delays the answers this test is about.
  std::thread starter([&] {
    while (!stop.load()) {
      if (box.runningRequests() >= 8) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      Params p;
      p.url = url;
      box.request(p);
    }
  });
  ASSERT_TRUE(box.waitFinals(20));
  stop = true;
  starter.join();
  box.cancelAll();
  const size_t atCancel = box.notes().size();
  // Anything the loop still had queued for those requests has run now.
  testsupport::onLoop(loop, [] { return 0; });
  for (int i = 0; i < 20; ++i)
    testsupport::onLoop(loop, [] { return 0; });
  EXPECT_EQ(box.notes().size(), atCancel);
  EXPECT_EQ(box.runningRequests(), 0u);
  for (const Note& n : box.notes())
    EXPECT_TRUE(n.onIOThread);
}

// ---- the result builder ----

// The results as they came, and a line with each one's request id, added
// after the result is kept: a test waits for the lines.
struct Seen {
  std::mutex mutex;
  std::vector<boost::shared_ptr<string_entity>> results;
  std::map<int, int> perId;
  bool offIOThread = false;
  testsupport::Transcript ids;
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return results.size();
  }
  // Waits until `n` results came (the limit of the polls they replaced).
  bool came(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return ids.waitForCount(n, limit);
  }
};

typedef tvrq::web::ResultBuilderGeneric<Callbacks> Builder;

Callbacks recordInto(Seen& seen, ASIO::Processor& loop, int id = 0) {
  Callbacks cb;
  cb.onResult = [&seen, &loop, id](boost::shared_ptr<string_entity> e) {
    {
      std::lock_guard<std::mutex> lock(seen.mutex);
      seen.results.push_back(e);
      ++seen.perId[id];
      if (!loop.isASIOThread()) seen.offIOThread = true;
    }
    seen.ids.add(std::to_string(id));
  };
  return cb;
}

struct KindCase {
  const char* name;
  std::string where; // "nginx:" path, "peer:" path or "closed"
  int32_t kind;
  int32_t code;
  std::string body;
};

class ResultKinds : public PeerTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(ResultKinds, EntityKindCodeAndBody) {
  const KindCase& c = GetParam();
  Seen seen;
  Builder b(io());
  Params p;
  if (c.where.rfind("nginx:", 0) == 0)
    p.url = nginxUrl(c.where.substr(6));
  else if (c.where.rfind("peer:", 0) == 0)
    p.url = peer.url(c.where.substr(5));
  else
    p.url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/";
  RefObj::Ptr<HTTPRequest> r = b.request(p);
  ASSERT_TRUE(r);
  ASSERT_TRUE(b.addToQuery(r.get(), recordInto(seen, loop)));
  ASSERT_TRUE(seen.came(1));
  ASSERT_EQ(1u, seen.count());
  const boost::shared_ptr<string_entity> e = seen.results[0];
  EXPECT_EQ(e->kind, c.kind);
  EXPECT_EQ(e->code, c.code);
  EXPECT_EQ(e->body, c.body);
  EXPECT_FALSE(seen.offIOThread);
  // The entity is a data_entity: the JSON fields can be read from a copy.
  tvrq::web::data_entity d;
  d.copy_from(*e);
  d.update();
  EXPECT_EQ(d.retcode, 0);
  EXPECT_EQ(b.registeredRequests(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResultKinds,
    ::testing::Values(KindCase{"Text200", "nginx:/hello.txt", 0, 200, "hello world\n"},
                      KindCase{"Png200", "peer:/typed?type=image/png&body=PNG", 1, 200, ""},
                      KindCase{"NotFound404", "peer:/status/404", 1, 404, ""},
                      KindCase{"Refused", "closed", 2, 601, ""}),
    [](const ::testing::TestParamInfo<KindCase>& i) { return std::string(i.param.name); });

class ResultBuilder : public PeerTest {};

TEST_F(ResultBuilder, ThousandInstantRequestsFromOtherThreadsEachReachOnResultOnce) {
  Seen seen;
  Builder b(io());
  const std::string url = nginxUrl("/hello.txt");
  const int threads = 4, each = 250;
  boost::barrier go(threads);
  std::vector<std::thread> starters;
  std::atomic<int> registered(0);
  // The test nginx serves 64 connections at a time: each thread keeps a
  // few requests in flight.
  const int window = 10;
  for (int t = 0; t < threads; ++t)
    starters.emplace_back([&, t] {
      go.wait();
      for (int i = 0; i < each; ++i) {
        // The request `window` places back has its result (or the limit
        // of the whole run passed: the count below tells).
        if (i >= window) seen.ids.waitFor(std::to_string(t * each + i - window), 60s);
        Params p;
        p.url = url;
        RefObj::Ptr<HTTPRequest> r = b.request(p);
        if (r && b.addToQuery(r.get(), recordInto(seen, loop, t * each + i))) ++registered;
      }
    });
  for (auto& s : starters)
    s.join();
  EXPECT_EQ(registered.load(), threads * each);
  ASSERT_TRUE(seen.came(size_t(threads * each), 60s)) << seen.count();
  testsupport::onLoop(loop, [] { return 0; });
  std::lock_guard<std::mutex> lock(seen.mutex);
  EXPECT_EQ(seen.results.size(), size_t(threads * each));
  EXPECT_EQ(seen.perId.size(), size_t(threads * each));
  for (const auto& id : seen.perId)
    EXPECT_EQ(id.second, 1) << id.first;
  for (const auto& e : seen.results)
    EXPECT_EQ(e->body, "hello world\n") << "kind " << e->kind << " code " << e->code;
  EXPECT_FALSE(seen.offIOThread);
}

TEST_F(ResultBuilder, RegistrationAfterTheAnswerStillDeliversOnTheIOThread) {
  Seen seen;
  Builder b(io());
  Params p;
  p.url = nginxUrl("/hello.txt");
  RefObj::Ptr<HTTPRequest> r = b.request(p);
  ASSERT_TRUE(r);
  ASSERT_TRUE(testsupport::waitFor([&] { return b.runningRequests() == 0; }));
  EXPECT_EQ(seen.count(), 0u);
  ASSERT_TRUE(b.addToQuery(r.get(), recordInto(seen, loop)));
  EXPECT_FALSE(b.addToQuery(r.get(), recordInto(seen, loop)));
  ASSERT_TRUE(seen.came(1));
  testsupport::onLoop(loop, [] { return 0; });
  EXPECT_EQ(seen.count(), 1u);
  EXPECT_FALSE(seen.offIOThread);
  EXPECT_EQ(seen.results[0]->body, "hello world\n");
}

TEST_F(ResultBuilder, AddToQueryRules) {
  Seen first, second;
  Builder b(io());
  EXPECT_FALSE(b.addToQuery(nullptr, recordInto(first, loop)));
  Params p;
  p.url = peer.url("/stall");
  RefObj::Ptr<HTTPRequest> r = b.request(p);
  ASSERT_TRUE(r);
  EXPECT_TRUE(b.addToQuery(r.get(), recordInto(first, loop)));
  EXPECT_FALSE(b.addToQuery(r.get(), recordInto(second, loop)));
  EXPECT_EQ(b.registeredRequests(), 1u);
  // A cancelled request never completes here: no registration for it.
  b.cancelAll();
  EXPECT_EQ(b.registeredRequests(), 0u);
  EXPECT_FALSE(b.addToQuery(r.get(), recordInto(second, loop)));
  testsupport::onLoop(loop, [] { return 0; });
  EXPECT_EQ(first.count() + second.count(), 0u);
}

TEST_F(ResultBuilder, EmptyOnResultCompletesQuietly) {
  Builder b(io());
  Params p;
  p.url = nginxUrl("/hello.txt");
  RefObj::Ptr<HTTPRequest> r = b.request(p);
  ASSERT_TRUE(r);
  ASSERT_TRUE(b.addToQuery(r.get(), Callbacks()));
  EXPECT_TRUE(testsupport::waitFor([&] { return b.runningRequests() == 0; }));
  testsupport::onLoop(loop, [] { return 0; });
  EXPECT_EQ(b.registeredRequests(), 0u);
}

TEST_F(ResultBuilder, ThrowingOnResultIsLoggedAndTheLoopGoesOn) {
  LogTest::ScopedCapture logs(Log::WRN);
  Builder b(io());
  Callbacks cb;
  cb.onResult = [](boost::shared_ptr<string_entity>) { throw std::runtime_error("handler bug"); };
  Params p;
  p.url = nginxUrl("/hello.txt");
  RefObj::Ptr<HTTPRequest> r = b.request(p);
  ASSERT_TRUE(b.addToQuery(r.get(), cb));
  EXPECT_TRUE(logs->waitForText("Web call result handler failed: handler bug", 20s));
  EXPECT_EQ(testsupport::onLoop(loop, [] { return 7; }), 7);
}

TEST_F(ResultBuilder, DestroyedFromAnotherThreadMidFlightCallsNothingAfterwards) {
  for (int round = 0; round < 5; ++round) {
    std::atomic<bool> destroyed(false);
    std::atomic<int> late(0);
    testsupport::Transcript calls;
    std::unique_ptr<Builder> b(new Builder(io()));
    Callbacks cb;
    cb.onResult = [&](boost::shared_ptr<string_entity>) {
      calls.add("result");
      if (destroyed.load()) ++late;
    };
    for (int i = 0; i < 60; ++i) {
      Params p;
      p.url = i % 3 == 0 ? peer.url("/stall") : nginxUrl("/hello.txt");
      RefObj::Ptr<HTTPRequest> r = b->request(p);
      ASSERT_TRUE(r);
      b->addToQuery(r.get(), cb);
    }
    // Some answers are in, others are arriving.
    calls.waitForCount(5, 5s);
    std::thread killer([&] {
      b.reset();
      destroyed = true;
    });
    killer.join();
    for (int i = 0; i < 10; ++i)
      testsupport::onLoop(loop, [] { return 0; });
    EXPECT_EQ(late.load(), 0);
  }
}

TEST(ServicesTypes, ResultBuilderKeepsTheConfigurationAndTime) {
  boost::asio::io_context io;
  tvrq::web::Configuration c;
  c.version = 1;
  c.baseUrl = "https://api.example/";
  c.clientId = "id";
  c.clientSecret = "secret";
  tvrq::web::CurrentTime t;
  EXPECT_EQ(t.get(), 0);
  tvrq::web::ResultBuilder rb(c, io, t);
  t.set(-42);
  EXPECT_EQ(rb.version, 1);
  EXPECT_EQ(rb.baseUrl, "https://api.example/");
  EXPECT_EQ(rb.clientId, "id");
  EXPECT_EQ(rb.clientSecret, "secret");
  EXPECT_EQ(rb.time.get(), -42);
}

} // namespace
} // namespace RequestTest
