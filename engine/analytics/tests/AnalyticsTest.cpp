/*
 * Tests first the text of the providers' requests, built on an io_context that never runs, and
 * then the dispatcher end to end. The dispatcher tests talk to a peer whose collectors can be told
 * to refuse, answer 503 or stall. Each posts or sends events and then checks some mix of the
 * outcomes gathered in a ResultBox, the requests the peer recorded, the captured log lines and the
 * queue length.
 */
#include "Analytics.h"
#include "GaProvider.h"
#include "QzvProvider.h"

#include "Log/LogCapture.h"
#include "RestSupport.h"
#include "support/LoopWait.h"

#include <boost/asio/io_context.hpp>

namespace AnalyticsTest {
namespace {

using namespace std::chrono_literals;
using namespace tvrq::Analytics;
using RestTest::Recorded;
using RestTest::ResultBox;

Event event(std::map<std::string, std::string> attributes) {
  Event e;
  e.attributes = std::move(attributes);
  return e;
}

// ---- what the providers write ----

struct QzvCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold no spaces
  // or punctuation.
  const char* name;
  EventContext context;
  std::map<std::string, std::string> event;
  std::string body;
};

class QzvBody : public ::testing::TestWithParam<QzvCase> {};

TEST_P(QzvBody, Golden) {
  boost::asio::io_context io;
  QzvProvider p(io);
  ASSERT_TRUE(p.configure({"http://collector", "", ""}));
  p.setContext(GetParam().context);
  // Only builds the request. Nothing is sent, so the collector's host name never has to resolve.
  const tvrq::HTTPRequest::RequestParams r = p.generate_request_params(event(GetParam().event));
  EXPECT_EQ(r.url, "http://collector/gelf");
  EXPECT_EQ(r.method, "post");
  EXPECT_EQ(r.headers.at("Content-Type"), "application/json");
  EXPECT_TRUE(r.parameters.empty());
  EXPECT_EQ(r.body, GetParam().body);
}

// One member of each sort: "appName" is renamed to "service", which is session-only like
// "session_id", while "os_platform" goes out with any event.
const EventContext SessionContext = {
    {"appName", "X"}, {"os_platform", "linux"}, {"session_id", "7"}};

// Expected bodies follow the key order before renaming, context first. In RenamesAndEscapes the
// event keys sort as appVersion, gfx, name, so "action" comes last although it would sort first
// under its new name. "session_gen" only switches the session members on; it is not on the allowed
// list and so never shows up in a body.
INSTANTIATE_TEST_SUITE_P(
    Table, QzvBody,
    ::testing::Values(
        QzvCase{"SessionMembersLeftOut",
                SessionContext,
                {{"category", "c"}, {"description", "d"}},
                R"({"os_platform": "linux","category": "c","short_message": "d"})"},
        QzvCase{"SessionGenWritesTheWholeContext",
                SessionContext,
                {{"category", "c"}, {"description", "d"}, {"session_gen", "1"}},
                R"({"service": "X","os_platform": "linux","session_id": "7","category": "c",)"
                R"("short_message": "d"})"},
        QzvCase{"EmptyAndUnlistedLeftOut", {}, {{"category", ""}, {"userAgent", "u"}}, "{}"},
        QzvCase{"NothingAtAll", {}, {}, "{}"},
        QzvCase{"RenamesAndEscapes",
                {{"cpu", "x86"}},
                {{"name", "say \"hi\"\n"}, {"appVersion", "1.2"}, {"gfx", "a\\b"}},
                R"({"cpu": "x86","app_version": "1.2","gfx": "a\\b","action": "say \"hi\"\n"})"},
        QzvCase{"NameInContextAndEventTwice",
                {{"category", "k"}},
                {{"category", "e"}},
                R"({"category": "k","category": "e"})"}),
    [](const ::testing::TestParamInfo<QzvCase>& i) { return std::string(i.param.name); });

TEST(GaRequest, SingleEventFormWithFixedValuesAndContextLast) {
  boost::asio::io_context io;
  GaProvider p(io);
  ASSERT_TRUE(p.configure({"http://ga", "T", ""}));
  // The event's "type" of "x" leaves no trace in the result: "t" stays "event".
  tvrq::HTTPRequest::RequestParams r =
      p.generate_request_params(event({{"category", "c"}, {"name", "n"}, {"type", "x"}}));
  EXPECT_EQ(r.url, "http://ga/collect");
  EXPECT_EQ(r.method, "post");
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(r.parameters, (std::map<std::string, std::string>{
                              {"ea", "n"}, {"ec", "c"}, {"t", "event"}, {"tid", "T"}, {"v", "1"}}));
  // A context value beats the event's; unlisted names go nowhere.
  p.setContext({{"category", "ctx"}, {"userAgent", "ua1"}, {"bogus", "b"}});
  // The context's "ctx" replaces the event's "c" under "ec", while "bogus" from the context and
  // "other" from the event are both dropped.
  r = p.generate_request_params(event({{"category", "c"}, {"other", "o"}}));
  EXPECT_EQ(r.parameters,
            (std::map<std::string, std::string>{
                {"ec", "ctx"}, {"t", "event"}, {"tid", "T"}, {"ua", "ua1"}, {"v", "1"}}));
}

TEST(GaRequest, BatchLinesEscapedOneHitEach) {
  // Captures from warnings up, because the last check expects the ignored attribute to be the sole
  // message of the whole test.
  LogTest::ScopedCapture logs(Log::WRN);
  boost::asio::io_context io;
  GaProvider p(io);
  ASSERT_TRUE(p.configure({"http://ga", "T", ""}));
  EventList list;
  list.emplace_back(event({{"category", "a"}}), Callbacks());
  list.emplace_back(event({{"category", "b"}}), Callbacks());
  tvrq::HTTPRequest::RequestParams r = p.generate_batch_request_params(list);
  EXPECT_EQ(r.url, "http://ga/batch");
  EXPECT_EQ(r.headers.at("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_TRUE(r.parameters.empty());
  // Each hit is one line with its parameters in name order, and each parameter ends in "&", the
  // last one too. The fixed values and the tracking id are repeated on every line.
  EXPECT_EQ(r.body, "ec=a&t=event&tid=T&v=1&\nec=b&t=event&tid=T&v=1&\n");

  // A value with "&", "=" or a line break adds no parameter and no hit.
  list.clear();
  list.emplace_back(event({{"category", "x&ea=y\nec=z"}, {"foo", "1"}}), Callbacks());
  r = p.generate_batch_request_params(list);
  // The "&", "=" and line break of the value become %26, %3D and %0A. The body keeps its single
  // real line break and so still counts as one hit.
  EXPECT_EQ(r.body, "ec=x%26ea%3Dy%0Aec%3Dz&t=event&tid=T&v=1&\n");
  EXPECT_EQ(logs->texts(),
            std::vector<std::string>{"[analytics][ga] ignored event attribute 'foo'"});
}

TEST(Providers, ConfigurationAndAttributeNames) {
  LogTest::ScopedCapture logs(Log::FLT);
  boost::asio::io_context io;
  GaProvider ga(io);
  QzvProvider qzv(io);
  // An endpoint alone is not enough here: the tracking id is empty, and this provider refuses that
  // with a log line.
  EXPECT_FALSE(ga.configure({"http://ga", "", ""}));
  EXPECT_EQ(logs->texts(), std::vector<std::string>{
                               "[analytics][ga] incorrect configuration parameters were provided"});
  // Cleared so that the next check proves the other provider refuses an empty endpoint without
  // logging.
  logs->clear();
  EXPECT_FALSE(qzv.configure({"", "", ""}));
  EXPECT_TRUE(logs->texts().empty());
  // The base rule asks for an endpoint only, so an empty tracking id passes.
  EXPECT_TRUE(qzv.configure({"http://q", "", ""}));
  EXPECT_TRUE(ga.supportBatch());
  EXPECT_FALSE(qzv.supportBatch());
  const std::vector<std::string> q = {
      "category",    "action",       "label",           "value",
      "service",     "client",       "subscription_id", "session_id",
      "os_platform", "os_version",   "app_version",     "cpu",
      "gfx",         "short_message"};
  // An empty string marks a type for which this collector has no parameter, such as Label at index
  // 2. The position in both lists is the EventType value.
  const std::vector<std::string> g = {"ec",  "ea", "", "el", "an", "", "",
                                      "cid", "",   "", "av", "",   "", ""};
  for (int t = 0; t < 14; ++t) {
    EXPECT_EQ(qzv.getAttribute(static_cast<EventType>(t)), q[t]) << t;
    EXPECT_EQ(ga.getAttribute(static_cast<EventType>(t)), g[t]) << t;
  }
  // 14 is one past ShortMessage and -1 one below Category. Both must give an empty name instead of
  // reading outside the table.
  EXPECT_EQ(qzv.getAttribute(static_cast<EventType>(14)), "");
  EXPECT_EQ(ga.getAttribute(static_cast<EventType>(-1)), "");
}

// ---- the dispatcher against scripted collectors ----

class Dispatch : public RestTest::RestTestBase {
protected:
  Dispatcher::ConfigParameters config() {
    Dispatcher::ConfigParameters c;
    c[Qzv] = {collector("qzv"), "", ""};
    c[Ga] = {collector("ga"), "UA-T", ""};
    return c;
  }
  // The peer outlives the test: requests an earlier test's dispatcher had on
  // the wire when it closed may be recorded after this test's reset. Each
  // test's collectors carry a path segment of their own to tell them apart.
  std::string collector(const std::string& name) {
    // The segment after "/collector/" is the name that peer.configure uses to script a collector's
    // behaviour, so it must match the keys in those JSON texts.
    return "http://127.0.0.1:" + std::to_string(peer.port()) + "/collector/" + name + "/" + run;
  }
  // The request target of one kind of request to one of this test's collectors.
  std::string target(const std::string& name, const std::string& kind) const {
    return "/collector/" + name + "/" + run + "/" + kind;
  }
  // This test's recorded requests to one collector, in arrival order.
  std::vector<Recorded> of(const std::vector<Recorded>& all, const std::string& name) const {
    std::vector<Recorded> out;
    // The prefix ends in a slash because the kind is empty. Without it "/collector/ga/run1" would
    // also match the requests of run10.
    for (const Recorded& r : all)
      if (r.target.rfind(target(name, ""), 0) == 0) out.push_back(r);
    return out;
  }
  // Every hit of a batch ends in a line break, so this is the number of events in the body.
  static size_t lines(const std::string& body) {
    return static_cast<size_t>(std::count(body.begin(), body.end(), '\n'));
  }

  // The framework builds a new fixture object for each test, so each test gets the next number.
  const std::string run = "run" + std::to_string(++runs);
  static inline unsigned runs = 0;
};

TEST_F(Dispatch, TwentyFiveEventsLeaveAsTenTenFiveOneBatchPerRun) {
  LogTest::ScopedCapture logs(Log::DBG);
  Dispatcher d;
  // Long enough for the loop below to queue all 25 events before the first timer run; a run in
  // between would break the check of queued() and the 10, 10, 5 split.
  d.setTimerPeriod(150ms);
  ASSERT_TRUE(d.initialize(io(), config()));
  ResultBox box(&loop);
  for (int i = 0; i < 25; ++i)
    d.post(Ga, event({{"category", "c" + std::to_string(i)}}), box.callbacks());
  EXPECT_EQ(d.queued(), 25u);
  // Each event has its own outcome, so three batches still give 25 answers.
  ASSERT_TRUE(box.wait(25));
  const std::vector<Recorded> ga = of(peer.records(), "ga");
  ASSERT_EQ(ga.size(), 3u);
  std::vector<size_t> sizes;
  for (const Recorded& r : ga) {
    EXPECT_EQ(r.target, target("ga", "batch"));
    sizes.push_back(lines(r.body));
  }
  // The batches may reach the peer in another order than they were started, so only the set of
  // sizes is compared. The order of the runs is checked through the log.
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<size_t>{5, 10, 10}));
  EXPECT_EQ(d.queued(), 0u);
  for (const ResultBox::Answer& a : box.answers()) {
    EXPECT_EQ(a.code, 200);
    EXPECT_TRUE(a.onIOThread);
  }
  std::vector<std::string> runs;
  for (const std::string& t : logs->texts())
    if (t.rfind("[analytics][dispatch] processed", 0) == 0) runs.push_back(t);
  // Guards the three index reads below.
  ASSERT_GE(runs.size(), 3u);
  EXPECT_EQ(runs[0], "[analytics][dispatch] processed events = 10 (remain = 15)");
  EXPECT_EQ(runs[1], "[analytics][dispatch] processed events = 10 (remain = 5)");
  EXPECT_EQ(runs[2], "[analytics][dispatch] processed events = 5 (remain = 0)");
  d.close();
}

TEST_F(Dispatch, LoneEventGoesSinglyAndTargetsReachCollectorsInOrder) {
  LogTest::ScopedCapture logs(Log::INF);
  Dispatcher d;
  d.setTimerPeriod(100ms);
  ASSERT_TRUE(d.initialize(io(), config()));
  ResultBox box(&loop);
  d.post(Ga, event({{"category", "one"}}), box.callbacks());
  d.post(Qzv, event({{"category", "zero"}}), box.callbacks());
  // This event goes to both providers and its callback is called once for each, which makes four
  // outcomes from three posts.
  d.post(AllProviders, event({{"category", "two"}}), box.callbacks());
  ASSERT_TRUE(box.wait(4));
  const std::vector<Recorded> all = peer.records();
  const std::vector<Recorded> ga = of(all, "ga");
  const std::vector<Recorded> qzv = of(all, "qzv");
  // Target 1 had one event of its own in that run, target 2 one: both
  // single hits, no batch of one.
  ASSERT_EQ(ga.size(), 2u);
  for (const Recorded& r : ga)
    EXPECT_EQ(r.target, target("ga", "collect"));
  ASSERT_EQ(qzv.size(), 2u);
  // Issued in ascending target order: 0 (qzv), 1 (ga), then 2 (qzv, ga).
  std::vector<std::string> issued;
  // The provider logs an event before it starts the request, so these lines give the order of
  // issue whatever the order of arrival. The prefix is 24 characters long, and substr keeps the
  // text in braces.
  for (const std::string& t : logs->texts())
    if (t.rfind("[analytics] post event: ", 0) == 0) issued.push_back(t.substr(24));
  EXPECT_EQ(issued, (std::vector<std::string>{"{category:'zero', }", "{category:'one', }",
                                              "{category:'two', }", "{category:'two', }"}));
  std::vector<std::string> qzvOrder;
  // The prefix is 35 characters long; what follows is the JSON body.
  for (const std::string& t : logs->texts())
    if (t.rfind("[analytics][qzv] serialized event: ", 0) == 0) qzvOrder.push_back(t.substr(35));
  EXPECT_EQ(qzvOrder,
            (std::vector<std::string>{R"({"category": "zero"})", R"({"category": "two"})"}));
  d.close();
}

TEST_F(Dispatch, SendToAllReachesBothAtOnceAndLeavesTheQueue) {
  Dispatcher d;
  ASSERT_TRUE(d.initialize(io(), config()));
  ResultBox box(&loop);
  // Stays in the queue: the test ends before a timer run takes it. The peer must therefore see one
  // request for this collector, the one from send.
  d.post(Ga, event({{"category", "queued"}}), Callbacks());
  d.send(AllProviders, event({{"category", "now"}}), box.callbacks());
  ASSERT_TRUE(box.wait(2));
  const std::vector<Recorded> all = peer.records();
  EXPECT_EQ(of(all, "ga").size(), 1u);
  EXPECT_EQ(of(all, "qzv").size(), 1u);
  EXPECT_EQ(d.queued(), 1u);
  EXPECT_EQ(d.getAttribute(Ga, Category), "ec");
  // The all-providers target names no single provider, so there is no attribute name to give.
  EXPECT_EQ(d.getAttribute(AllProviders, Category), "");
  d.close();
}

TEST_F(Dispatch, SendAllThenCloseDeliversTheShutdownEvents) {
  Dispatcher d;
  ASSERT_TRUE(d.initialize(io(), config()));
  ResultBox box(&loop);
  // Odd numbers go to one collector and even ones to the other: 12 events from 1 to 23, and 13
  // from 0 to 24.
  for (int i = 0; i < 25; ++i)
    d.post(i % 2 ? Ga : Qzv, event({{"category", std::to_string(i)}}), box.callbacks());
  d.sendAll();
  // sendAll empties the queue before it returns, although the requests are still on their way.
  EXPECT_EQ(d.queued(), 0u);
  EXPECT_TRUE(d.close());
  // close waited for what sendAll started.
  EXPECT_EQ(box.answers().size(), 25u);
  const std::vector<Recorded> all = peer.records();
  // All 12 leave together, more than the ten a timer run takes. The other provider has no batch
  // support, so its 13 events need 13 requests.
  EXPECT_EQ(of(all, "ga").size(), 1u); // one batch of 12
  EXPECT_EQ(of(all, "qzv").size(), 13u);
}

struct FailingCase {
  const char* name;
  // The behaviour given to the peer's collector script.
  const char* mode;
  // The HTTP status expected; 0 when no answer comes, which skips the check.
  int code;
  // The expected kind of outcome: 1 where the collector answered with an error status, 2 where the
  // request ended without an answer.
  int32_t kind;
};

class FailingCollector : public Dispatch, public ::testing::WithParamInterface<FailingCase> {};

TEST_P(FailingCollector, EveryEventHearsTheOutcomeOnceAndTheOtherIsNotDelayed) {
  // Only one collector is scripted to fail; the other keeps answering 200.
  ASSERT_TRUE(peer.configure(std::string(R"("collectors":{"ga":")") + GetParam().mode + "\"}"));
  Dispatcher d;
  // A stalled request ends at this time-out; it only has to outlast the
  // other collector's round trip, whatever the machine's load.
  d.setRequestTimeout(3);
  d.setTimerPeriod(100ms);
  ASSERT_TRUE(d.initialize(io(), config()));
  ResultBox ga(&loop), qzv(&loop);
  // This provider takes batches, so the events can share a request and its single failure has to
  // be handed to each of them.
  for (int i = 0; i < 4; ++i)
    d.post(Ga, event({{"category", std::to_string(i)}}), ga.callbacks());
  // How many outcomes this collector's events had when the other answered.
  std::atomic<size_t> gaAtQzv{0};
  tvrq::web::Callbacks qzvCallbacks = qzv.callbacks();
  // The count is taken before the inner callback runs. Once qzv.wait returns, gaAtQzv therefore
  // already holds its final value.
  qzvCallbacks.onResult = [&ga, &gaAtQzv, inner = qzvCallbacks.onResult](
                              boost::shared_ptr<tvrq::web::string_entity> e) {
    gaAtQzv = ga.answers().size();
    inner(e);
  };
  d.post(Qzv, event({{"category", "q"}}), qzvCallbacks);
  ASSERT_TRUE(qzv.wait(1));
  EXPECT_EQ(qzv.answers()[0].code, 200);
  // The other collector's answer does not wait for this one's outcome: it
  // comes while a stalled request is still waiting for its time-out.
  if (GetParam().kind == 2) EXPECT_EQ(0u, gaAtQzv.load());
  ASSERT_TRUE(ga.wait(4));
  testsupport::loopTurns(loop); // a second outcome already queued has come
  // Exactly four: a fifth answer would mean that one event was told twice.
  ASSERT_EQ(ga.answers().size(), 4u);
  for (const ResultBox::Answer& a : ga.answers()) {
    EXPECT_EQ(a.kind, GetParam().kind);
    if (GetParam().code) EXPECT_EQ(a.code, GetParam().code);
  }
  EXPECT_EQ(d.queued(), 0u);
  d.close();
}

INSTANTIATE_TEST_SUITE_P(Table, FailingCollector,
                         ::testing::Values(FailingCase{"Refuses", "refuse", 400, 1},
                                           FailingCase{"Unavailable", "503", 503, 1},
                                           FailingCase{"Stalls", "stall", 0, 2}),
                         [](const ::testing::TestParamInfo<FailingCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(Dispatch, CloseWaitIsBoundedAndCancelsTheRest) {
  ASSERT_TRUE(peer.configure(R"("collectors":{"ga":"stall"})"));
  Dispatcher d;
  d.setCloseWait(300ms);
  ASSERT_TRUE(d.initialize(io(), config()));
  ResultBox box(&loop);
  d.post(Ga, event({{"category", "x"}}), box.callbacks());
  d.sendAll();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(d.close());
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound sits a little under the 300 ms wait to allow for timer rounding. It proves
  // that close did wait for the stalled request.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 5s);
  // An empty task run on the loop: outcomes queued before it have been delivered by the time it
  // returns. The box must still be empty, since a request cancelled by close does not call back.
  testsupport::onLoop(loop, [] { return 0; });
  EXPECT_TRUE(box.answers().empty());
}

TEST_F(Dispatch, CloseOnTheIOThreadNeverWaits) {
  ASSERT_TRUE(peer.configure(R"("collectors":{"ga":"stall"})"));
  Dispatcher d;
  d.setCloseWait(10s);
  ASSERT_TRUE(d.initialize(io(), config()));
  d.post(Ga, event({{"category", "x"}}), Callbacks());
  d.sendAll();
  // close must find a request in progress, so the test first waits until the peer has recorded it.
  ASSERT_TRUE(testsupport::waitFor([&] { return of(peer.records(), "ga").size() == 1; }, 10s));
  const auto start = std::chrono::steady_clock::now();
  // Runs close on the I/O thread. That thread also delivers outcomes, so waiting there would hold
  // up the very thing waited for.
  EXPECT_TRUE(testsupport::onLoop(loop, [&] { return d.close(); }));
  // Well under the 10 s close wait, so a close that waited would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(Dispatch, PostNeverWaitsOnTheNetwork) {
  ASSERT_TRUE(peer.configure(R"("collectors":{"ga":"stall","qzv":"stall"})"));
  Dispatcher d;
  // Short, so that timer runs and stalled requests overlap the posting loop.
  d.setTimerPeriod(10ms);
  ASSERT_TRUE(d.initialize(io(), config()));
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i)
    d.post(i % 2 ? Ga : Qzv, event({{"category", std::to_string(i)}}), Callbacks());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // No collector will answer, so close is told not to wait for them.
  d.setCloseWait(0ms);
  d.close();
}

TEST_F(Dispatch, FullQueueDropsTheOldestAndSaysSo) {
  LogTest::ScopedCapture logs(Log::WRN);
  Dispatcher d;
  d.setQueueLimit(3);
  ASSERT_TRUE(d.initialize(io(), config()));
  ResultBox dropped(&loop), kept(&loop);
  d.post(Ga, event({{"category", "0"}}), dropped.callbacks());
  d.post(Ga, event({{"category", "1"}}), dropped.callbacks());
  // The queue holds 0, 1 and 2 when 3 arrives and pushes out 0; then 4 pushes out 1. Events 2, 3
  // and 4 remain.
  for (int i = 2; i < 5; ++i)
    d.post(Ga, event({{"category", std::to_string(i)}}), kept.callbacks());
  EXPECT_EQ(d.queued(), 3u);
  ASSERT_TRUE(dropped.wait(2));
  for (const ResultBox::Answer& a : dropped.answers())
    EXPECT_EQ(a.kind, 2);
  // The count is a running total, so the last warning reports both drops.
  EXPECT_EQ(logs->texts().back(),
            "[analytics][dispatch] queue full: oldest event dropped (2 dropped so far)");
  d.sendAll();
  d.close();
  // The dropped events were already answered, so the final flush adds answers only for the three
  // that stayed.
  EXPECT_EQ(kept.answers().size(), 3u);
  EXPECT_EQ(dropped.answers().size(), 2u);
}

TEST_F(Dispatch, EmptyConfigurationDropsEveryPostAndTellsIt) {
  Dispatcher d;
  // No collectors at all is a valid configuration, unlike one with a provider that cannot be
  // configured.
  ASSERT_TRUE(d.initialize(io(), Dispatcher::ConfigParameters()));
  ResultBox box(&loop);
  d.post(Ga, event({{"category", "x"}}), box.callbacks());
  d.post(Qzv, event({{"category", "y"}}), Callbacks()); // nothing to call
  d.sendAll();
  ASSERT_TRUE(box.wait(1));
  // The same kind as for an event dropped from a full queue.
  EXPECT_EQ(box.answers()[0].kind, 2);
  // Dropped, not kept for a later run.
  EXPECT_EQ(d.queued(), 0u);
  d.close();
}

TEST_F(Dispatch, InvalidProviderFailsInitialize) {
  Dispatcher d;
  Dispatcher::ConfigParameters c = config();
  // The tracking id is required by this provider, so its configuration fails after the other one
  // has succeeded.
  c[Ga].trackingId.clear();
  EXPECT_FALSE(d.initialize(io(), c));
  // The provider configured before it stays; post does not fail.
  EXPECT_TRUE(d.provider(Qzv) != nullptr);
  EXPECT_TRUE(d.provider(Ga) == nullptr);
  d.post(Qzv, event({{"category", "x"}}), Callbacks());
  // The post is accepted and queued even though initialize returned false.
  EXPECT_EQ(d.queued(), 1u);
}

} // namespace
} // namespace AnalyticsTest
