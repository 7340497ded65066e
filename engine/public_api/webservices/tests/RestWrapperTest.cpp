/*
 * Drives the web services facade end to end against a local HTTP peer and compares what the peer
 * received with what the caller's callbacks heard. A typical test configures the peer, registers
 * and expires tokens there, puts the same tokens in the facade's cache, starts a call with the
 * callbacks of a ResultBox and waits for a number of answers. It then settles the loop, so that a
 * surplus request or answer has time to show, before it compares counts. The peer must know its
 * knobs and tokens before the call starts, because they decide the first answer. Parameterised
 * fixtures run the same path over tables of expiry, renewal and clock cases; the later tests cover
 * init and release, threads, the process-wide facade and the log.
 */
#include "RestSupport.h"

#include "WebAPIv3Wrapper.h"
#include "WebAPIv4Wrapper.h"
#include "WebServiceProxy.h"

#include "GateSupport.h"
#include "Log/LogCapture.h"
#include "support/LoopWait.h"

#include <pthread.h>

#include <algorithm>
#include <thread>

namespace RestTest {
namespace {

// The facade on the test loop, initialised for version 4 against the peer.
class Facade : public RestTestBase {
protected:
  // The base comes first because the facade is built on its io(). A failed ASSERT here makes gtest
  // skip the test body, so the tests can use proxy without a check.
  void SetUp() override {
    RestTestBase::SetUp();
    proxy.reset(new ServicesProxy(io()));
    ASSERT_TRUE(proxy->init(configuration(1)));
  }
  // Reverse order of SetUp: the facade goes while the loop it was built on still exists.
  void TearDown() override {
    proxy.reset();
    RestTestBase::TearDown();
  }

  // Asks the facade on each use instead of keeping a reference, because init() puts another cache
  // in place and tokens written to the earlier one are not seen there.
  Cache& cache() { return proxy->getCache(); }
  // Both keys are written in one call. An empty refresh string stands for "no refresh token",
  // which sends version 4 to the upgrade grant and leaves version 3 without a renewal.
  void cacheTokens(const std::string& access, const std::string& refresh) {
    cache().set({{"access_token", access}, {"refresh_token", refresh}});
  }
  // What reached the peer: method and path (without the query).
  std::vector<std::string> requestLines() {
    // One line per recorded request, in the peer's order: "/api/v3/user?access_token=old-A"
    // answered with 401 becomes "GET /api/v3/user 401". Without a '?' find() gives npos and
    // substr() keeps the whole target.
    std::vector<std::string> out;
    for (const Recorded& r : peer.records())
      out.push_back(r.method + " " + r.target.substr(0, r.target.find('?')) + " " +
                    std::to_string(r.status));
    return out;
  }
  // Lets anything still queued on the loop run and reach the peer: a request
  // it sent is in the peer's sockets after the loop's turns, and recorded
  // once the peer has answered three commands (accept, read, then ours).
  void settle() {
    testsupport::loopTurns(loop);
    for (int i = 0; i < 3; ++i)
      peer.counter("requests");
  }

  std::unique_ptr<ServicesProxy> proxy;
};

// Keeps the lines that start with one of two prefixes, hence the comparison with position 0. Other
// modules log at the same levels, and their lines would break the exact list comparisons in the
// tests.
std::vector<std::string> webapiLines(LogTest::ScopedCapture& logs) {
  std::vector<std::string> out;
  for (const std::string& t : logs->texts())
    if (t.find("[tvrq][webapi]") == 0 || t.find("[webapi] Updated") == 0) out.push_back(t);
  return out;
}

// ---- token renewal ----

struct RenewCase {
  const char* name;
  const char* unauthorized; // how the peer says the token expired
  bool withRefresh;         // a refresh token in the cache (else: upgrade)
};

// gtest builds a new fixture for each table entry, so each case starts with its own facade.
class Renewal : public Facade, public ::testing::WithParamInterface<RenewCase> {};

// A single call must lead to exactly three requests: the refused one, the grant, and the original
// again with the new token. The caller sees only the tokens and the final answer; the first
// refusal stays hidden.
TEST_P(Renewal, RenewsOnceTellsTokensRestartsOnceAnswersOnce) {
  const RenewCase& c = GetParam();
  // The raw string ends with the opening quote of the value and the last literal closes it, so the
  // first case sends "unauthorized":"401".
  ASSERT_TRUE(peer.configure(std::string(R"("unauthorized":")") + c.unauthorized + "\""));
  ASSERT_TRUE(peer.token("old-A", c.withRefresh ? "ref-A" : ""));
  // The peer has to know the token before it can expire it, so the order of these two commands
  // matters.
  ASSERT_TRUE(peer.expire("old-A"));
  cacheTokens("old-A", c.withRefresh ? "ref-A" : "");
  LogTest::ScopedCapture logs(Log::INF | Log::WRN);
  ResultBox box(&loop);
  ASSERT_TRUE(proxy->getSubscription(SubscriptionParameters(), box.callbacks()));
  ASSERT_TRUE(box.wait(1));
  settle();

  const std::vector<Recorded> recs = peer.records();
  // Fatal on purpose: the checks below index recs[0] to recs[2].
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].target, "/api/v4/subscription");
  EXPECT_EQ(recs[0].header("Authorization"),
            std::vector<std::string>{"Authorization: Bearer old-A"});
  EXPECT_EQ(recs[1].target, "/api/v4/token");
  // With a refresh token the grant spends that token; without one the expired access token itself
  // is handed in to be upgraded.
  EXPECT_NE(recs[1].body.find(c.withRefresh ? "grant_type=refresh_token&refresh_token=ref-A"
                                            : "grant_type=upgrade_token&ws_access_token=old-A"),
            std::string::npos)
      << recs[1].body;
  // The peer picks the new token, so the test can't know it beforehand. The cached value becomes
  // the reference that the repeated request and onTokenChanged must both match.
  const std::string fresh = cache().get("access_token");
  EXPECT_NE(fresh, "old-A");
  EXPECT_FALSE(cache().get("refresh_token").empty());
  EXPECT_EQ(recs[2].target, "/api/v4/subscription");
  EXPECT_EQ(recs[2].header("Authorization"),
            std::vector<std::string>{"Authorization: Bearer " + fresh});

  ASSERT_EQ(box.answers().size(), 1u);
  EXPECT_EQ(box.answers()[0].code, 200);
  EXPECT_NE(box.answers()[0].body.find("\"route\":\"getSubscription\""), std::string::npos);
  EXPECT_TRUE(box.answers()[0].onIOThread);
  ASSERT_EQ(box.tokens().size(), 1u);
  EXPECT_EQ(box.tokens()[0].access, fresh);
  EXPECT_EQ(box.tokens()[0].refresh, cache().get("refresh_token"));
  // The order is part of the contract: the caller hears of the new pair before the result, so it
  // can already hold the new tokens when it handles the answer.
  EXPECT_EQ(box.events(), (std::vector<std::string>{"tokens", "result"}));
  EXPECT_EQ(webapiLines(logs),
            (std::vector<std::string>{"[tvrq][webapi] Start request",
                                      "[tvrq][webapi] Unauthorized: try to update the access_token",
                                      "[tvrq][webapi] Success: received new access_token",
                                      "[tvrq][webapi] Restart an original request"}));
}

// Two ways to report expiry times two kinds of grant. The last argument turns the case name into
// the test's suffix, as in "/Status401WithRefresh"; gtest needs these suffixes to be unique and
// free of spaces.
INSTANTIATE_TEST_SUITE_P(Table, Renewal,
                         ::testing::Values(RenewCase{"Status401WithRefresh", "401", true},
                                           RenewCase{"Retcode3WithRefresh", "retcode3", true},
                                           RenewCase{"Status401Upgrade", "401", false},
                                           RenewCase{"Retcode3Upgrade", "retcode3", false}),
                         [](const ::testing::TestParamInfo<RenewCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(Facade, SecondUnauthorizedAnswerIsDelivered) {
  // With this knob the renewed token is refused as well. The repeated call then gets a second 401,
  // which must go to the caller instead of starting another renewal; otherwise the two sides could
  // go round without end.
  ASSERT_TRUE(peer.configure(R"("issueExpired":true)"));
  ASSERT_TRUE(peer.token("old-A", "ref-A"));
  ASSERT_TRUE(peer.expire("old-A"));
  cacheTokens("old-A", "ref-A");
  ResultBox box(&loop);
  ContactsParameters p;
  p.subscription_id = "s1";
  ASSERT_TRUE(proxy->getContacts(p, box.callbacks()));
  ASSERT_TRUE(box.wait(1));
  settle();
  EXPECT_EQ(requestLines(),
            (std::vector<std::string>{"GET /api/v4/contacts 401", "POST /api/v4/token 200",
                                      "GET /api/v4/contacts 401"}));
  ASSERT_EQ(box.answers().size(), 1u);
  EXPECT_EQ(box.answers()[0].code, 401);
  // The renewal itself succeeded, so the new pair is still announced although the call ended in
  // 401.
  EXPECT_EQ(box.tokens().size(), 1u);
}

struct FailedRenewalCase {
  const char* name;
  const char* knob;
  int code;           // what the caller receives: the renewal answer
  const char* logged; // the wrapper's error line
};

class FailedRenewal : public Facade, public ::testing::WithParamInterface<FailedRenewalCase> {};

// When the renewal fails, the original call is not repeated and the caller receives the renewal's
// answer in place of the first 401. That code can be 200: in the two cases with an unusable
// refresh token the status is fine but the body is rejected, so a caller may see 200 here without
// its data.
TEST_P(FailedRenewal, DeliversTheRenewalAnswer) {
  const FailedRenewalCase& c = GetParam();
  ASSERT_TRUE(peer.configure(c.knob));
  ASSERT_TRUE(peer.token("old-A", "ref-A"));
  ASSERT_TRUE(peer.expire("old-A"));
  cacheTokens("old-A", "ref-A");
  LogTest::ScopedCapture logs(Log::INF);
  ResultBox box(&loop);
  ASSERT_TRUE(proxy->getUser(UserParameters(), box.callbacks()));
  ASSERT_TRUE(box.wait(1));
  settle();
  EXPECT_EQ(requestLines(),
            (std::vector<std::string>{"GET /api/v4/user 401",
                                      "POST /api/v4/token " + std::to_string(c.code)}));
  ASSERT_EQ(box.answers().size(), 1u);
  EXPECT_EQ(box.answers()[0].code, c.code);
  // No announcement and no cache write go together: a rejected answer must not replace half of the
  // pair.
  EXPECT_TRUE(box.tokens().empty());
  // The cache keeps the old pair.
  EXPECT_EQ(cache().get("access_token"), "old-A");
  EXPECT_EQ(cache().get("refresh_token"), "ref-A");
  const std::vector<std::string> lines = webapiLines(logs);
  ASSERT_EQ(lines.size(), 3u);
  // The third line stands where a successful renewal logs "Success: received new access_token".
  // Having exactly three also shows that no restart was logged.
  EXPECT_EQ(lines[2], c.logged);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailedRenewal,
    ::testing::Values(FailedRenewalCase{"Status400", R"("renewal":"status400")", 400,
                                        "[tvrq][webapi] Error: can't renew the access_token"},
                      FailedRenewalCase{"NoRefreshToken", R"("renewal":"noRefresh")", 200,
                                        "[tvrq][webapi] Error: invalid response format"},
                      FailedRenewalCase{"NumericRefreshToken", R"("renewal":"numericRefresh")", 200,
                                        "[tvrq][webapi] Error: invalid response format"}),
    [](const ::testing::TestParamInfo<FailedRenewalCase>& i) { return std::string(i.param.name); });

TEST_F(Facade, UnauthorizedWithoutAnyRenewalPossibleAnswersWithTheFirstAnswer) {
  // Version 3 has no upgrade: the renewal is never sent, and the caller
  // still hears the first answer.
  proxy->release();
  // configuration(0) selects version 3. The release before it is required, since init() returns
  // false on a facade that is already initialised.
  ASSERT_TRUE(proxy->init(configuration(0)));
  ASSERT_TRUE(peer.token("old-A"));
  ASSERT_TRUE(peer.expire("old-A"));
  cacheTokens("old-A", "");
  ResultBox box(&loop);
  UserParameters p;
  ASSERT_TRUE(proxy->getUser(p, box.callbacks()));
  ASSERT_TRUE(box.wait(1));
  settle();
  EXPECT_EQ(requestLines(), std::vector<std::string>{"GET /api/v3/user 401"});
  ASSERT_EQ(box.answers().size(), 1u);
  EXPECT_EQ(box.answers()[0].code, 401);
}

// Unlike the upgrade, the refresh grant works in version 3 too, so the cached refresh token makes
// the difference from the preceding test.
TEST_F(Facade, VersionThreeRenewsWithTheCachedRefreshToken) {
  proxy->release();
  ASSERT_TRUE(proxy->init(configuration(0)));
  ASSERT_TRUE(peer.token("old-A", "ref-A"));
  ASSERT_TRUE(peer.expire("old-A"));
  cacheTokens("old-A", "ref-A");
  ResultBox box(&loop);
  ASSERT_TRUE(proxy->getUser(UserParameters(), box.callbacks()));
  ASSERT_TRUE(box.wait(1));
  settle();
  const std::vector<Recorded> recs = peer.records();
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[1].target, "/api/v3/token");
  EXPECT_NE(recs[1].body.find("grant_type=refresh_token&refresh_token=ref-A"), std::string::npos);
  // Version 3 carries the token in the query and not in a header, so the repeat can't reuse the
  // first URL: it has to be built again with the renewed token.
  EXPECT_EQ(recs[2].target, "/api/v3/user?access_token=" + cache().get("access_token"));
  ASSERT_EQ(box.answers().size(), 1u);
  EXPECT_EQ(box.answers()[0].code, 200);
}

// Two calls, two requests, two answers: nothing was renewed or repeated, even though a refresh
// token was at hand. The status codes are left unchecked.
TEST_F(Facade, AnswersThatAreNotUnauthorizedPassUnchanged) {
  ASSERT_TRUE(peer.token("tok-A"));
  cacheTokens("tok-A", "ref-A");
  ResultBox box(&loop);
  RecordingParameters p;
  p.reference_id = "r1";
  ASSERT_TRUE(proxy->getRecording(p, box.callbacks()));
  SharedConfigParameters missing;
  missing.token = "cfg";
  ASSERT_TRUE(proxy->getSharedConfig(missing, box.callbacks()));
  ASSERT_TRUE(box.wait(2));
  settle();
  EXPECT_EQ(peer.records().size(), 2u);
  EXPECT_EQ(box.answers().size(), 2u);
  EXPECT_TRUE(box.tokens().empty());
}

// ---- clock correction ----

struct ClockCase {
  const char* name;
  int offset; // the peer's clock minus ours
};

class ClockCorrection : public Facade, public ::testing::WithParamInterface<ClockCase> {};

// The peer tolerates 10 seconds, so the first signed call is refused as too old. That refusal
// arrives with HTTP status 200, which means it has to be recognised from the body. The facade
// stores the correction, signs again and delivers only the second answer.
TEST_P(ClockCorrection, StoresTheCorrectionAndTheResignedCallIsAccepted) {
  ASSERT_TRUE(peer.configure(R"("maxSkew":10,"clockOffset":)" + std::to_string(GetParam().offset)));
  LogTest::ScopedCapture logs(Log::WRN);
  ResultBox box(&loop);
  LookupPhoneNumberParameters p;
  p.phone_number = "5551234";
  ASSERT_TRUE(proxy->lookupPhoneNumber(p, box.callbacks()));
  ASSERT_TRUE(box.wait(1));
  settle();
  const std::vector<Recorded> recs = peer.records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].status, 200);
  ASSERT_EQ(box.answers().size(), 1u);
  EXPECT_EQ(box.answers()[0].code, 200);
  EXPECT_NE(box.answers()[0].body.find("\"route\":\"lookupPhoneNumber\""), std::string::npos);
  const int64_t correction = proxy->currentStrategy()->getTimeFactory().get();
  // One second of tolerance, because both clocks count whole seconds and can tick between the two
  // readings: for an offset of 100, a correction from 99 to 101 passes.
  EXPECT_NEAR(static_cast<double>(correction), GetParam().offset, 1.0);
  // Compares the timestamps actually sent. If the first call carried _t=1000, the second must
  // carry about 1100 for the offset 100 and about 970 for -30.
  const int64_t shift =
      std::stoll(queryValue(recs[1].target, "_t")) - std::stoll(queryValue(recs[0].target, "_t"));
  EXPECT_NEAR(static_cast<double>(shift), GetParam().offset, 1.0);
  const std::vector<std::string> lines = webapiLines(logs);
  // Built from the stored correction and not from the offset, since the two may differ by a
  // second.
  EXPECT_EQ(lines, std::vector<std::string>{"[webapi] Updated time correction to " +
                                            std::to_string(correction) + " sec"});
}

// One clock ahead and one behind, to cover both signs. Both offsets exceed the allowed 10 seconds;
// a smaller one would be accepted at once and correct nothing.
INSTANTIATE_TEST_SUITE_P(Table, ClockCorrection,
                         ::testing::Values(ClockCase{"Ahead100", 100}, ClockCase{"Behind30", -30}),
                         [](const ::testing::TestParamInfo<ClockCase>& i) {
                           return std::string(i.param.name);
                         });

struct TooOldCase {
  const char* name;
  const char* knobs;
};

class TooOldDelivered : public Facade, public ::testing::WithParamInterface<TooOldCase> {};

// A correction needs both the expected error and a server time to compute from. If either is
// absent, the refusal with retcode 12 goes to the caller after a single request and the stored
// correction stays 0.
TEST_P(TooOldDelivered, WithoutServerTimeOrWithAnotherErrorTheAnswerPasses) {
  // The fixed part ends in a comma, so each case's knobs must add at least one member.
  ASSERT_TRUE(peer.configure(std::string(R"("maxSkew":10,"clockOffset":100,)") + GetParam().knobs));
  ResultBox box(&loop);
  PhoneNumberBindingParameters p;
  p.ttl = 60;
  p.guid = "g";
  ASSERT_TRUE(proxy->bindPhoneNumber(p, box.callbacks()));
  ASSERT_TRUE(box.wait(1));
  settle();
  EXPECT_EQ(peer.records().size(), 1u);
  ASSERT_EQ(box.answers().size(), 1u);
  EXPECT_NE(box.answers()[0].body.find("\"retcode\":12"), std::string::npos);
  EXPECT_EQ(proxy->currentStrategy()->getTimeFactory().get(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TooOldDelivered,
    ::testing::Values(TooOldCase{"NoServerTime", R"("tooOldWithTime":false)"},
                      TooOldCase{"OtherError", R"("tooOldError":"request_is_stale")"}),
    [](const ::testing::TestParamInfo<TooOldCase>& i) { return std::string(i.param.name); });

// A refresh token is cached and would work, yet the 401 goes straight to the caller: phone number
// calls are signed and take no part in the token renewal.
TEST_F(Facade, PhoneNumberCallsGetNoRenewal) {
  ASSERT_TRUE(peer.token("old-A", "ref-A"));
  ASSERT_TRUE(peer.expire("old-A"));
  cacheTokens("old-A", "ref-A");
  ResultBox box(&loop);
  SearchPhoneNumberParameters p;
  p.phone_number = "1";
  ASSERT_TRUE(proxy->searchPhoneNumber(p, box.callbacks()));
  ASSERT_TRUE(box.wait(1));
  settle();
  EXPECT_EQ(requestLines(), std::vector<std::string>{"GET /api/v4/phone_numbers/search 401"});
  EXPECT_EQ(box.answers()[0].code, 401);
}

// ---- authorize keeps the answer's tokens ----

TEST_F(Facade, AuthorizeCachesTheAnswersTokens) {
  ResultBox box(&loop);
  AuthorizationParameters p;
  p.login = "alice";
  p.password = "alice-password";
  ASSERT_TRUE(proxy->authorize(p, box.callbacks()));
  ASSERT_TRUE(box.wait(1));
  EXPECT_EQ(box.answers()[0].code, 200);
  // The peer makes up the tokens, so only their prefixes can be checked. The cache is read
  // directly after the wait, which requires the pair to be stored by the time the answer is
  // counted.
  EXPECT_EQ(cache().get("access_token").compare(0, 3, "at-"), 0);
  EXPECT_EQ(cache().get("refresh_token").compare(0, 3, "rt-"), 0);
  // onTokenChanged reports renewals only. Here the caller asked for the tokens and finds them in
  // the answer's body.
  EXPECT_TRUE(box.tokens().empty());

  // A failed grant has no body here: the cache stays.
  const std::string kept = cache().get("access_token");
  p.password = "wrong";
  ASSERT_TRUE(proxy->authorize(p, box.callbacks()));
  // The box keeps counting across calls, so the second answer is awaited as wait(2) and found at
  // index 1.
  ASSERT_TRUE(box.wait(2));
  EXPECT_EQ(box.answers()[1].code, 400);
  EXPECT_EQ(cache().get("access_token"), kept);
}

TEST_F(Facade, AuthorizeAnswerWithoutTokensEmptiesTheCache) {
  // A 200 JSON object without tokens (the version 3 password form answers
  // so for bad credentials).
  proxy->release();
  ASSERT_TRUE(proxy->init(configuration(0)));
  cacheTokens("a", "r");
  ResultBox box(&loop);
  AuthorizationParameters p;
  p.login = "alice";
  p.password = "wrong";
  ASSERT_TRUE(proxy->authorize(p, box.callbacks()));
  ASSERT_TRUE(box.wait(1));
  EXPECT_EQ(box.answers()[0].code, 200);
  // The status decides, not the content: a 200 answer overwrites "a" and "r" even when it brings
  // no tokens, while the 400 in the preceding test left the cache alone.
  EXPECT_EQ(cache().get("access_token"), "");
  EXPECT_EQ(cache().get("refresh_token"), "");
}

// ---- two renewals at once against a rotating server ----

TEST_F(Facade, TwoCallsRenewingAtOnceEachRenew) {
  // The delay keeps the first renewal's answer back for 300 ms, so the second call meets its own
  // 401 and sends a grant before a new pair is cached. Without it the second call might simply
  // pick up the renewed token.
  ASSERT_TRUE(peer.configure(R"("rotate":true,"renewalDelayMs":300)"));
  ASSERT_TRUE(peer.token("old-A", "ref-A"));
  ASSERT_TRUE(peer.expire("old-A"));
  cacheTokens("old-A", "ref-A");
  ResultBox first(&loop), second(&loop);
  ASSERT_TRUE(proxy->getAvailableRates(RatesParameters(), first.callbacks()));
  ASSERT_TRUE(proxy->getEnabledRates(RatesParameters(), second.callbacks()));
  ASSERT_TRUE(first.wait(1));
  ASSERT_TRUE(second.wait(1));
  settle();
  // Both renewed with the one cached refresh token; the server took it once
  // and refused the second use, so one caller gets its answer and the other
  // the refused renewal.
  std::vector<int> codes = {first.answers()[0].code, second.answers()[0].code};
  // Either call may win the race, so the codes are sorted before the comparison.
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<int>{200, 400}));
  EXPECT_EQ(first.tokens().size() + second.tokens().size(), 1u);
  // The peer counts the refused grant too. Two grants prove that the calls did not share one
  // renewal.
  EXPECT_EQ(peer.counter("grants"), 2);
  // The cache holds the pair of the renewal that succeeded.
  const std::vector<ResultBox::Tokens> t =
      first.tokens().empty() ? second.tokens() : first.tokens();
  EXPECT_EQ(cache().get("access_token"), t[0].access);
  EXPECT_EQ(cache().get("refresh_token"), t[0].refresh);
}

// ---- the facade's own rules ----

TEST_F(RestTestBase, FacadeBeforeInitAndAfterRelease) {
  // Built on the plain base fixture, because Facade would already have initialised its proxy.
  ServicesProxy proxy(io());
  LogTest::ScopedCapture logs(Log::WRN);
  ResultBox box(&loop);
  EXPECT_FALSE(proxy.getSubscription(SubscriptionParameters(), box.callbacks()));
  EXPECT_FALSE(proxy.getCountryCode(box.callbacks()));
  EXPECT_FALSE(proxy.createPoll(PollParameters(), box.callbacks()));
  // Before init() there is still a usable cache. The reference is kept so that its address can be
  // compared with the one after init().
  Cache& fallback = proxy.getCache();
  fallback.set({{"access_token", "fallback"}});
  // (The logger folds the repeats into one line.)
  ASSERT_FALSE(logs->texts().empty());
  EXPECT_EQ(logs->texts()[0], "Services is not initialized, use 'init' method");
  EXPECT_TRUE(box.answers().empty());

  Configuration bad = configuration(1);
  // The field is a selector, not the API version: 0 gives version 3, 1 gives version 4, and 2
  // matches neither. init() then fails without logging and leaves the facade ready for a valid
  // attempt.
  bad.version = 2;
  logs->clear();
  EXPECT_FALSE(proxy.init(bad));
  EXPECT_TRUE(logs->texts().empty());
  EXPECT_TRUE(proxy.init(configuration(1)));
  EXPECT_EQ(proxy.currentStrategy()->version().majorNumber(), 4u);
  EXPECT_NE(&proxy.getCache(), &fallback);
  // Tokens written before init() are not carried over into the new cache.
  EXPECT_EQ(proxy.getCache().get("access_token"), "");
  EXPECT_FALSE(proxy.init(configuration(0)));
  EXPECT_EQ(logs->texts().back(), "Services is initialized already");
  // The refused second init() must leave the running strategy untouched, so this is still 4 and
  // not 3.
  EXPECT_EQ(proxy.currentStrategy()->version().majorNumber(), 4u);

  // This value must be gone after release() and the next init(): a cache does not outlive its
  // strategy.
  proxy.getCache().set({{"access_token", "kept?"}});
  proxy.release();
  proxy.release(); // silent
  EXPECT_TRUE(proxy.init(configuration(0)));
  EXPECT_EQ(proxy.currentStrategy()->version().majorNumber(), 3u);
  EXPECT_EQ(proxy.getCache().get("access_token"), "");
  EXPECT_EQ(proxy.moduleName(), std::string("webservices"));
  EXPECT_TRUE(box.answers().empty());
}

TEST_F(RestTestBase, CreateChoosesTheStrategy) {
  for (int v : {0, 1, 2, -1}) {
    // The caller owns what create() returns, so the pointer goes into a unique_ptr. An unknown
    // selector yields null and not some default strategy.
    std::unique_ptr<ServicesAPI_Private> s(ServicesAPI_Private::create(configuration(v), io()));
    if (v == 0)
      EXPECT_TRUE(dynamic_cast<Servicesv3Adapter*>(s.get()) != nullptr);
    else if (v == 1)
      EXPECT_TRUE(dynamic_cast<Servicesv4Adapter*>(s.get()) != nullptr);
    else
      EXPECT_EQ(s.get(), nullptr);
  }
}

TEST_F(Facade, DirectCallsAndFailureKinds) {
  ResultBox box(&loop);
  // A route the peer does not know: 404 reaches onResult as kind 1.
  SendCredentialsParameters p;
  p.email = "a@b.c";
  ASSERT_TRUE(proxy->sendCredentials(p, box.callbacks()));
  ASSERT_TRUE(box.wait(1));
  EXPECT_EQ(box.answers()[0].code, 200);
  proxy->release();
  Configuration unknown = configuration(1);
  // The base URL ends in a slash, so the suffix shifts every route under a path that the peer
  // doesn't serve.
  unknown.baseUrl += "nowhere/";
  ASSERT_TRUE(proxy->init(unknown));
  ASSERT_TRUE(proxy->getCountryCode(box.callbacks()));
  ASSERT_TRUE(box.wait(2));
  EXPECT_EQ(box.answers()[1].kind, 1);
  EXPECT_EQ(box.answers()[1].code, 404);
  EXPECT_EQ(box.answers()[1].body, "");
  // Nothing listening: a failure below HTTP, kind 2.
  proxy->release();
  Configuration closed = configuration(1);
  closed.baseUrl = "http://127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort()) + "/";
  ASSERT_TRUE(proxy->init(closed));
  ASSERT_TRUE(proxy->getTimeZones(TimeZoneParameters(), box.callbacks()));
  ASSERT_TRUE(box.wait(3));
  EXPECT_EQ(box.answers()[2].kind, 2);
  // Codes from 600 up lie beyond the HTTP status range, so a transport failure can't be mistaken
  // for a server's answer.
  EXPECT_GE(box.answers()[2].code, 600);
  // An empty onResult: the request completes, nothing is called.
  Callbacks none;
  proxy->release();
  ASSERT_TRUE(proxy->init(configuration(1)));
  ASSERT_TRUE(proxy->getCountryCode(none));
  // Without callbacks there is nothing for a ResultBox to count, so completion is read from the
  // client's number of registered requests. The static_cast holds because configuration(1) creates
  // a Servicesv4Adapter.
  ASSERT_TRUE(testsupport::waitFor(
      [&] {
        return static_cast<Servicesv4Adapter*>(proxy->currentStrategy())
                   ->client()
                   .registeredRequests() == 0;
      },
      10s));
}

TEST_F(Facade, ReleaseWithRequestsInFlightCallsNothingAfterwards) {
  // The token endpoint stays silent, which keeps both calls below open for as long as the test
  // needs.
  ASSERT_TRUE(peer.configure(R"("renewal":"noAnswer")"));
  ASSERT_TRUE(peer.token("old-A", "ref-A"));
  ASSERT_TRUE(peer.expire("old-A"));
  cacheTokens("old-A", "ref-A");
  ResultBox box(&loop);
  // One call waits for its renewal, one for a grant that never answers.
  ASSERT_TRUE(proxy->getUser(UserParameters(), box.callbacks()));
  AuthorizationParameters p;
  p.refresh_token = "ref-A";
  ASSERT_TRUE(proxy->authorize(p, box.callbacks()));
  // One grant comes from getUser's renewal, the other from authorize itself. Releasing before both
  // have reached the peer would not test requests in flight.
  ASSERT_TRUE(testsupport::waitFor([&] { return peer.counter("grants") == 2; }, 10s));
  proxy->release();
  // Gives a callback that was still queued when release() returned the chance to run and be
  // noticed.
  settle();
  EXPECT_TRUE(box.answers().empty());
  EXPECT_TRUE(box.tokens().empty());
}

// Calls from a second thread while renewals run on the I/O thread, and a
// release while answers arrive: nothing is called after release returns.
TEST_F(Facade, CallsFromAnotherThreadWhileRenewingThenRelease) {
  ASSERT_TRUE(peer.token("old-A", "ref-A"));
  ASSERT_TRUE(peer.expire("old-A"));
  cacheTokens("old-A", "ref-A");
  ResultBox box(&loop);
  std::atomic<bool> released{false};
  std::atomic<int> afterRelease{0};
  Callbacks cb = box.callbacks();
  Callbacks watched;
  // The box's callbacks are captured by value and wrapped, so that each call first checks the flag
  // and then is recorded as usual.
  watched.onResult = [&, cb](boost::shared_ptr<string_entity> e) {
    if (released.load()) ++afterRelease;
    cb.onResult(e);
  };
  watched.onTokenChanged = [&, cb](const std::string& a, const std::string& r) {
    if (released.load()) ++afterRelease;
    cb.onTokenChanged(a, r);
  };
  // 20 rounds of two calls give at most 40 answers, the bound checked at the end. The return
  // values are ignored, because only the callbacks matter here.
  std::thread caller([&] {
    for (int i = 0; i < 20; ++i) {
      proxy->getSubscription(SubscriptionParameters(), watched);
      LookupPhoneNumberParameters l;
      l.phone_number = "1";
      proxy->lookupPhoneNumber(l, watched);
    }
  });
  caller.join();
  // Waits for 10 of up to 40 answers, so that the release can fall among those still under way.
  ASSERT_TRUE(box.wait(10));
  proxy->release();
  // Set only after release() has returned: a callback that runs during the release is allowed, a
  // later one is counted.
  released = true;
  settle();
  // Requests already on their way when the facade let go still reach the
  // peer after this; the next case's reset must come after them, or the peer
  // records them as that case's. Their count at the peer stops growing once
  // they are all in.
  int64_t seen = peer.counter("requests");
  // Stops after three equal counts in a row, or after 200 turns if the count doesn't come to rest.
  // Counts of 33, 36, 40, 40, 40, 40 take same through 0, 0, 0, 1, 2, 3, given that seen started
  // lower.
  for (int same = 0, turns = 0; same < 3 && turns < 200; ++turns) {
    settle();
    const int64_t now = peer.counter("requests");
    same = now == seen ? same + 1 : 0;
    seen = now;
  }
  EXPECT_EQ(afterRelease.load(), 0);
  EXPECT_LE(box.answers().size(), 40u);
}

// ---- the process's facade ----

// The SDK's state lives as long as the process: this runs in a child.
TEST(Services, GetServicesIsOneModuleOnTheSdkThreadReleasedWithTheSdk) {
  GATE_IN_OWN_PROCESS([] {
    GateTest::Checks c;
    RestPeer& peer = RestPeer::shared();
    c.that(tvrq::InitAPI(tvrq::InitParameters()), "InitAPI");
    boost::shared_ptr<ServicesAPI> first = getServices();
    c.that(first != nullptr, "a facade");
    // The checks only collect failures and don't stop, so a null facade needs this early return
    // before it is dereferenced.
    if (!first) return c.failures();
    c.that(getServices() == first, "the same facade");
    c.that(dynamic_cast<ServicesProxy*>(first.get()) != nullptr, "a ServicesProxy");
    const tvrq::ModuleVersion v = tvrq::getSDKVersion();
    const Utils::Version* lib = v.findModule("Lib WebServices");
    c.that(lib && lib->majorNumber() == 0 && lib->minorNumber() == 0 && lib->buildNumber() == 1,
           "Lib WebServices 0.0.1 declared");
    Configuration cfg;
    cfg.version = 1;
    cfg.baseUrl = peer.baseUrl();
    cfg.clientId = ClientId;
    cfg.clientSecret = ClientSecret;
    c.that(first->init(cfg), "init");
    // The callback runs on the SDK's thread while this one polls, so thread and code are touched
    // only under this mutex.
    std::mutex m;
    std::string thread;
    int code = 0;
    Callbacks cb;
    cb.onResult = [&](boost::shared_ptr<string_entity> e) {
      char name[32] = {0};
      pthread_getname_np(pthread_self(), name, sizeof name);
      std::lock_guard<std::mutex> lock(m);
      thread = name;
      // Both values are written under one lock, so a waiter that sees a non-zero code also finds
      // the matching thread name.
      code = e->code;
    };
    c.that(first->getCountryCode(cb), "a call starts");
    c.that(testsupport::waitFor(
               [&] {
                 std::lock_guard<std::mutex> lock(m);
                 return code != 0;
               },
               10s),
           "an answer");
    {
      std::lock_guard<std::mutex> lock(m);
      c.eq(code, 200, "status");
      c.eq(thread, std::string("TVRQIO"), "answer thread");
    }
    c.that(tvrq::ReleaseAPI(), "ReleaseAPI");
    // Released with the SDK: calls refuse from now on.
    c.that(!first->getCountryCode(Callbacks()), "no strategy after ReleaseAPI");
    return c.failures();
  });
}

// ---- no secrets in the log ----

TEST_F(Facade, LogHoldsNoTokenPasswordSecretOrSignature) {
  // All level bits are set, so debug output is searched as well.
  LogTest::ScopedCapture logs(0xFFFFFFFFu);
  ASSERT_TRUE(peer.token("old-A", "ref-A"));
  ASSERT_TRUE(peer.expire("old-A"));
  cacheTokens("old-A", "ref-A");
  ResultBox box(&loop);
  // Counts the calls started, and therefore the answers to wait for: 5 with version 4 and 8 once
  // the version 3 calls are added.
  size_t n = 0;
  ASSERT_TRUE(proxy->getSubscription(SubscriptionParameters(), box.callbacks()));
  ++n;
  AuthorizationParameters a;
  a.login = "alice";
  a.password = "alice-password";
  ASSERT_TRUE(proxy->authorize(a, box.callbacks()));
  ++n;
  VerifyMeetingPassword v;
  v.meeting_url = "acme/room";
  v.password = "meet-pass";
  ASSERT_TRUE(proxy->checkMeetingPassword(v, box.callbacks()));
  ++n;
  SubscriptionParameters d;
  d.dialin_number = "555";
  d.access_code = "code-4711";
  ASSERT_TRUE(proxy->getSubscription(d, box.callbacks()));
  ++n;
  SearchPhoneNumberParameters s;
  s.phone_number = "1";
  ASSERT_TRUE(proxy->searchPhoneNumber(s, box.callbacks()));
  ++n;
  // All answers must be in before the release below, because release() drops calls that are still
  // open and the final count would not be reached.
  ASSERT_TRUE(box.wait(n));
  // Version 3: signed calls with a wall password and the password form.
  proxy->release();
  ASSERT_TRUE(proxy->init(configuration(0)));
  WallParameters w;
  w.access_token = "old-A";
  w.subscription_id = "s1";
  w.restriction = "wall-pass";
  ASSERT_TRUE(proxy->getWall(w, box.callbacks()));
  ++n;
  InvitationParameters i;
  i.meeting_url = "acme/room";
  i.password = "meet-pass";
  ASSERT_TRUE(proxy->getInvitationText(i, box.callbacks()));
  ++n;
  ASSERT_TRUE(proxy->authorize(a, box.callbacks()));
  ++n;
  ASSERT_TRUE(box.wait(n));
  settle();

  std::vector<std::string> secrets = {"old-A",     "ref-A",     "alice-password", "meet-pass",
                                      "wall-pass", "code-4711", ClientSecret};
  // Every token the peer granted, and every signature it received.
  for (const ResultBox::Tokens& t : box.tokens()) {
    secrets.push_back(t.access);
    secrets.push_back(t.refresh);
  }
  // authorize announces no tokens through the callback, so its pairs are cut out of the answer
  // bodies: from "access_token":"at-1" the text up to the next quote, at-1, is taken.
  for (const ResultBox::Answer& ans : box.answers())
    for (const char* key : {"\"access_token\":\"", "\"refresh_token\":\""}) {
      const size_t at = ans.body.find(key);
      if (at == std::string::npos) continue;
      const size_t from = at + strlen(key);
      secrets.push_back(ans.body.substr(from, ans.body.find('"', from) - from));
    }
  for (const Recorded& r : peer.records())
    for (const char* key : {"sig", "restriction_sig", "resource_signature"}) {
      const std::string v = queryValue(r.target, key);
      // Empty values are left out, since an empty string is found in every text and would fail
      // each log line.
      if (!v.empty()) secrets.push_back(v);
    }
  // Guards against a hollow pass: with hardly anything captured, the search below would find no
  // secret either.
  ASSERT_GT(logs->entries().size(), 20u);
  for (const LogTest::Entry& e : logs->entries())
    for (const std::string& secret : secrets)
      EXPECT_EQ(e.formatted.find(secret), std::string::npos) << secret << " in: " << e.formatted;
}

} // namespace
} // namespace RestTest
