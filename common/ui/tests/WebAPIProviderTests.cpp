// The scripts' web-API client in the engine's script VM, over a scripted
// native proxy and injected job queues (the promise's jobs and the client's
// posted re-runs): the classification table, the queue of three, the
// authorisation gate and its reset, token follow-up and substitution,
// answers turned into values or [code, retcode], a native call that starts
// nothing, and no argument in the log. Also the promise module itself.

#include "UIFixture.h"

#include "UIValue/TextConvert.h"

#include <gtest/gtest.h>

using sciter::value;

namespace {

// Nothing here runs by itself. Promise jobs collect in `jobs` and the client's re-runs in
// `posted`; runAll drains both, promise jobs first, and stops after 10000 steps so that an endless
// chain ends. Each native stub records its call before it answers, and answers false if its name
// is set in `refuse`. answer(i, ...) completes the i-th recorded call and then drains the queues.
// fresh() replaces the recorded state and the client, so a scenario that does not call it works on
// what the previous one left. track() turns each outcome into one line of text in `results`.
const char* kWebApiDocument = R"(<html><head>
<script src="js/Promise.js"></script>
<script src="tis/app/WebAPI.js"></script>
<script>
var jobs = [], posted = [], calls = [], refuse = {}, identity = null, saved = [], logs = [];
var listeners = {}, results = [], api = null;
UIPromise.setScheduler(function (fn) { jobs.push(fn); });
var native = {};
['Authorize', 'GetSubscription', 'GetCountryCode', 'GetAvailableRates', 'GetUser', 'BindPhoneNumber',
 'GetIdentity', 'SetIdentity'].forEach(function (n) {
  native[n] = function (data) { calls.push({ name: n, data: data }); return refuse[n] !== true; };
});
function runAll() {
  var n = 0;
  while ((jobs.length || posted.length) && n < 10000) {
    var j = jobs.length ? jobs.shift() : posted.shift();
    j();
    ++n;
  }
  return n;
}
function fresh(id) {
  identity = id; jobs = []; posted = []; calls = []; refuse = {}; saved = []; logs = [];
  listeners = {}; results = [];
  api = new WebAPIProvider({ subscribe: function (n, f) { listeners[n] = f; } }, {
    native: native,
    identity: function () { return identity; },
    saveIdentity: function (i) { identity = i; saved.push(JSON.stringify(i)); },
    param: function (n) { return n === 'WEB_API_VERSION' ? 4 : undefined; },
    localCountryCode: function () { return 'DE'; },
    post: function (fn) { posted.push(fn); },
    log: function (t) { logs.push(t); }
  });
  return true;
}
function track(p, label) {
  p.then(function (v) { results.push(label + ' ok ' + JSON.stringify(v)); },
         function (c, r) { results.push(label + ' fail ' + c + ' ' + r); });
}
function answer(i, data, status) { calls[i].data.response(data, status); runAll(); }
function names() { return calls.map(function (c) { return c.name; }).join(','); }

function classification() {
  fresh(null);
  var rows = [[501], [599], [600], [700], [400, 3], [200], [401, 0], [404, 1], [429, 1],
              [200, 1], [200, 4], [200, 3], [200, 2], [200, 5], [200, 9], [200, 0], [302, 1], [500, 1]];
  return JSON.stringify(rows.map(function (r) {
    var o = { status: r[0] };
    if (r.length > 1) o.retcode = r[1];
    return api.e(o);
  }));
}

function answers() {
  var rows = [
    [{ retcode: 0, country_code: 'DE' }, 200],
    [{ retcode: 0, error: 'server_error', country_code: 'DE' }, 200],
    [{ retcode: 0 }, 200],
    [{ retcode: 7 }, 200],
    [{ retcode: 1 }, 200],
    [{ error: 'invalid_token' }, 401],
    [undefined, 601],
    [[1, 2], 200],
    ['text', 200]
  ];
  var out = [];
  rows.forEach(function (r, i) {
    fresh(null);
    track(api.GetCountryCode(), 'r' + i);
    runAll();
    answer(0, r[0], r[1]);
    out.push(results.join('|'));
  });
  fresh(null);
  track(api.CreateBinding({ guid: 'g', ttl: 14400 }), 'bind');
  runAll();
  out.push(names());
  answer(0, { retcode: 0, redirect_did: '' }, 200);
  track(api.CreateBinding({ guid: 'g', ttl: 14400 }), 'bind2');
  runAll();
  answer(1, { retcode: 0, redirect_did: '+15550100' }, 200);
  out.push(results.join('|'));
  return JSON.stringify(out);
}

function queueOfThree() {
  fresh(null);
  for (var i = 0; i < 5; ++i) track(api.GetCountryCode(), 'q' + i);
  runAll();
  var out = [calls.length, api.active_pool.length, api.requests_queue.length];
  answer(1, { retcode: 0, country_code: 'A' }, 200);
  out.push(calls.length, results.join('|'));
  answer(0, { retcode: 0, country_code: 'B' }, 200);
  answer(2, undefined, 602);
  out.push(calls.length, api.active_pool.length);
  answer(3, { retcode: 0, country_code: 'C' }, 200);
  answer(4, { retcode: 0, country_code: 'D' }, 200);
  out.push(api.active_pool.length, results.join('|'));
  return JSON.stringify(out);
}

function gate(outcome) {
  fresh({ version: 4, access_token: 'a', refresh_token: 'r', subscription_id: 's' });
  track(api.GetCountryCode(), 'c');
  runAll();
  var out = [names()];
  // The gate's own request carries the identity.
  out.push(calls[0].data.params.access_token);
  if (outcome === 'ok') answer(0, { retcode: 0 }, 200);
  else answer(0, undefined, 601);
  out.push(names());
  answer(1, { retcode: 0, country_code: 'X' }, 200);
  out.push(results.join('|'));
  // A new session asks again before the next request.
  listeners['session.id.changed']();
  track(api.GetCountryCode(), 'd');
  runAll();
  out.push(names());
  return JSON.stringify(out);
}

function invalidIdentities() {
  var rows = [{ version: 4, access_token: 'a' }, { version: 4, access_token: 'a', refresh_token: '' },
              { version: 3, access_token: 'a' }, { version: 3, access_token: 'a', subscription_id: 's' },
              { version: 4, refresh_token: 'r' }, null];
  return JSON.stringify(rows.map(function (r) { return api.isValidIdentity(r); }));
}

function tokens() {
  fresh({ version: 3, access_token: 'a', refresh_token: 'r', subscription_id: 's' });
  api.auth_request_send = api.auth_request_handled = true;
  track(api.GetUserByAccessToken({ access_token: 'a', refresh_token: 'r' }), 'u');
  runAll();
  calls[0].data.token_changed({ access_token: 'a2', refresh_token: 'r2' });
  calls[0].data.token_changed({ access_token: 'a3', refresh_token: 'r3' });
  answer(0, { retcode: 0, user: { name: 'Z' } }, 200);
  track(api.GetUserByAccessToken({ access_token: 'a', refresh_token: 'r' }), 'v');
  runAll();
  var p = calls[1].data.params;
  return JSON.stringify([saved, results, p.access_token, p.refresh_token]);
}

function refused() {
  fresh(null);
  refuse.GetCountryCode = true;
  track(api.GetCountryCode(), 'x');
  track(api.GetCountryCode(), 'y');
  runAll();
  return JSON.stringify([results, api.active_pool.length, api.requests_queue.length, calls.length]);
}

function login() {
  fresh(null);
  track(api.GetSubscriptionByEmailPassword('bob@example.org', 'PW-SECRET'), 'login');
  runAll();
  answer(0, { retcode: 0, access_token: 'AT-SECRET', refresh_token: 'RT-SECRET' }, 200);
  var second = calls[1].name + ' ' + calls[1].data.params.access_token;
  answer(1, { retcode: 0, subscription: { id: 1 } }, 200);
  track(api.GetSubscriptionByEmailPassword('bob@example.org', 'PW-SECRET'), 'bad');
  runAll();
  answer(2, { retcode: 5, error: 'invalid_credentials' }, 200);
  return JSON.stringify([second, results, logs.join('\n')]);
}

function promises() {
  var order = [];
  jobs = [];
  var p = new UIPromise(function (resolve) { resolve(1); });
  p.then(function (v) { order.push('a' + v); return v + 1; })
   .then(function (v) { order.push('b' + v); throw 'boom'; })
   .then(null, function (e) { order.push('c' + e); return UIPromise.reject('x', 5); })
   ['catch'](function (c, r) { order.push('d' + c + r); });
  order.push('sync');
  var settledBefore = order.length;
  runAll();
  var q = UIPromise.resolve(UIPromise.resolve(7));
  q.always(function () { order.push('always'); }).then(function (v) { order.push('e' + v); });
  runAll();
  return JSON.stringify([settledBefore, order, typeof Promise]);
}
var ready = true;
</script></head><body></body></html>)";

// Each test opens the page anew and calls one scenario function by name. The scenario does its
// work in script and returns one JSON text, which the test compares as a whole or searches.
class WebApiProvider : public uifix::UITest {
protected:
  static void SetUpTestSuite() { uifix::addDocument("webapi.html", kWebApiDocument); }
  void SetUp() override {
    uifix::UITest::SetUp();
    if (IsSkipped()) return;
    m_window = open("webapi.html");
  }
  // A scenario's text comes back as UTF-8. Any other result, such as undefined from a call that
  // failed, is wrapped in angle brackets, so it cannot pass for a scenario's text and still shows
  // in the failure message.
  std::string run(const char* fn, const value& arg = value()) {
    const value v = m_window->call(fn, arg);
    return v.is_string() ? aux::w2utf(v.get_chars()) : "<" + uifix::json(v) + ">";
  }
  uifix::Window* m_window = nullptr;
};

// Rows are [status, retcode], and a row of one number has no retcode, which JSON shows as null.
// Retcode 1 means notfound only with status 200; with 302, 404, 429 or 500 it gives server.
// Retcode 3 gives invalid_token with 200 and with 400 alike. Codes without a class of their own,
// such as 5 and 9, come out as "ok" with the number kept.
TEST_F(WebApiProvider, ClassificationTable) {
  EXPECT_EQ(run("classification"),
            R"([["server",null],["server",null],["network",null],["network",null],)"
            R"(["invalid_token",3],["server",null],["application",0],["server",1],["server",1],)"
            R"(["notfound",1],["expired_token",4],["invalid_token",3],["server",2],["ok",5],)"
            R"(["ok",9],["ok",0],["server",1],["server",1]])");
}

// Only r0 resolves, and with the bare country code. In r1 the error text wins over retcode 0 and
// is reported as 2; r2 lacks the expected field and fails as server 0; r3 shows that class "ok"
// can still be a rejection, since its retcode 7 is not 0. An array or plain text as the answer
// counts as a server failure without a retcode. The bind rows show that CreateBinding goes through
// the native BindPhoneNumber and resolves with redirect_did.
TEST_F(WebApiProvider, AnswersResolveOrRejectWithCodeAndRetcode) {
  EXPECT_EQ(run("answers"),
            R"(["r0 ok \"DE\"","r1 fail server 2","r2 fail server 0","r3 fail ok 7",)"
            R"("r4 fail notfound 1","r5 fail server undefined","r6 fail network undefined",)"
            R"("r7 fail server undefined","r8 fail server undefined","BindPhoneNumber",)"
            R"("bind fail server 0|bind2 ok \"+15550100\""])");
}

// Five requests give 3 native calls, 3 active and 2 queued. Answering the second call first starts
// q3, which makes 4 calls. Answering the first, and failing the third with 602, brings the calls
// to 5 and leaves 2 active, so a failed request frees its place just as a successful one does. The
// last two answers bring the pool to 0. Waiting requests start in the order they were made.
TEST_F(WebApiProvider, AtMostThreeRequestsRun) {
  EXPECT_EQ(run("queueOfThree"),
            R"([3,3,2,4,"q1 ok \"A\"",5,2,0,)"
            R"("q1 ok \"A\"|q0 ok \"B\"|q2 fail network undefined|q3 ok \"C\"|q4 ok \"D\""])");
}

// With a valid stored identity, GetAvailableRates goes out first with the token "a", and
// GetCountryCode waits for its answer. Both outcomes expect the same text because the waiting
// request is released whether that answer is a success or a 601. The session change makes the gate
// close again, hence the second GetAvailableRates before request "d".
TEST_F(WebApiProvider, StoredIdentityIsTriedOnceBeforeOtherRequests) {
  for (const char* outcome : {"ok", "failed"}) {
    EXPECT_EQ(run("gate", value(outcome)),
              R"(["GetAvailableRates","a","GetAvailableRates,GetCountryCode","c ok \"X\"",)"
              R"("GetAvailableRates,GetCountryCode,GetAvailableRates"])")
        << outcome;
  }
  // This scenario makes no client of its own and uses the one the last gate run left, so it has to
  // come after the loop. Version 4 needs no subscription_id, while version 3 is valid only with
  // one; a missing access_token or a null identity is invalid.
  EXPECT_EQ(run("invalidIdentities"), "[true,false,false,true,false,false]");
}

// The scenario sets both auth flags by hand so that the gate adds no request and calls[0] is the
// one under test. Two token changes arrive for it, but only a2 and r2 are saved, with the
// subscription_id kept and the version now 4. The second request is given the old pair a and r and
// goes out with a2 and r2. It is never answered, so `results` holds one line.
TEST_F(WebApiProvider, RenewedTokensAreStoredOnceAndReplaceTheOldOnes) {
  EXPECT_EQ(run("tokens"),
            R"([["{\"version\":4,\"access_token\":\"a2\",\"refresh_token\":\"r2\",)"
            R"(\"subscription_id\":\"s\"}"],["u ok {\"user\":{\"name\":\"Z\"}}"],"a2","r2"])");
}

// The stub records a call before refusing it, so the final 2 shows that both requests were tried.
// No answer ever comes for them: the rejection has to follow from the false return alone, and the
// pool and the queue both end at 0.
TEST_F(WebApiProvider, NativeCallThatStartsNothingRejectsAtOnceAndFreesItsPlace) {
  EXPECT_EQ(run("refused"), R"([["x fail network undefined","y fail network undefined"],0,0,2])");
}

// One login makes two native calls: Authorize, then GetSubscription with the access token just
// received. The promise resolves with the subscription and both tokens merged. The second attempt
// stops at Authorize with retcode 5, which is classed as "ok" yet rejects.
TEST_F(WebApiProvider, LoginChainsAndLogsNoSecret) {
  const std::string out = run("login");
  EXPECT_NE(out.find(R"("GetSubscription AT-SECRET")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"(login ok {\"subscription\":{\"id\":1},\"access_token\":\"AT-SECRET\",)"
                     R"(\"refresh_token\":\"RT-SECRET\"})"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("bad fail ok undefined"), std::string::npos) << out;
  // Cuts out the last element, the log text. Quotes inside JSON strings are escaped, so the last
  // comma followed directly by a quote is the separator before it. The cut is needed because the
  // results in front of it rightly contain the tokens.
  const std::string logs = out.substr(out.rfind(",\""));
  for (const char* secret : {"PW-SECRET", "AT-SECRET", "RT-SECRET", "bob@example.org"})
    EXPECT_EQ(logs.find(secret), std::string::npos) << secret << " in " << logs;
  // Shows that something was logged at all; with an empty log the loop above would pass without
  // proving anything.
  EXPECT_NE(logs.find("WebAPI request: Authorize"), std::string::npos) << logs;
}

// The leading 1 counts only "sync": handlers wait for runAll even when the promise is already
// resolved. The chain then passes 1, returns 2, throws "boom", and rejects with the pair x and 5,
// which reaches the handler as two arguments; code and retcode travel the same way. A promise
// resolved with another promise takes its value, and always() lets that 7 through.
TEST_F(WebApiProvider, PromiseJobsRunOnLaterTurnsInOrder) {
  EXPECT_EQ(run("promises"), R"([1,["sync","a1","b2","cboom","dx5","always","e7"],"function"])");
}

} // namespace
