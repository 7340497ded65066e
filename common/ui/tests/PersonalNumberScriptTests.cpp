// The personal number controller in the engine's script VM on fake timers:
// the identifier made once (never stored empty), the start-up, renewal and
// failure schedule, the subscription's products and customizations, a
// changed identity, and the events it posts.

#include "UIFixture.h"

#include "UIValue/TextConvert.h"

#include <gtest/gtest.h>

using sciter::value;

namespace {

// Runs the personal number controller in a script page whose timers, promises, clock, storage and
// network are doubles, so a whole schedule plays out in one synchronous call. Each scenario
// function sets the answers, calls fresh() for a new controller and empty records, fires timers by
// hand and returns its findings as a JSON string that the tests compare. Promise callbacks wait in
// jobs until runJobs() drains them. fire() accepts exactly one live timer and otherwise returns a
// text, so a lost or doubled timer shows up among the expected delays.
const char* kDocument = R"(<html><head>
<script src="js/Promise.js"></script>
<script src="tis/app/personalnumbercontroller.js"></script>
<script>
var jobs = [], timers = [], store = {}, saves = 0, events = [], logs = [], binds = [], uuids = [];
var listeners = {}, subscription = null, bindAnswer = null, pnc = null, uuidNext = [];
UIPromise.setScheduler(function (fn) { jobs.push(fn); });
function runJobs() { while (jobs.length) jobs.shift()(); }
function fresh(stored, identity, brand) {
  jobs = []; timers = []; store = { personal_number: stored, identity: identity }; saves = 0;
  events = []; logs = []; binds = []; listeners = {};
  pnc = new PersonalNumberController({ subscribe: function (n, f) { listeners[n] = f; } }, {
    prefs: { get: function (k) { return store[k]; }, set: function (k, v) { store[k] = v; },
             save: function () { ++saves; } },
    webApi: { CreateBinding: function (r) {
      binds.push(JSON.stringify(r));
      return bindAnswer === null ? UIPromise.reject('network') : UIPromise.resolve(bindAnswer);
    } },
    loadSubscription: function () {
      if (subscription === 'none') return UIPromise.reject('no_identity');
      if (subscription === 'fail') return UIPromise.reject('network');
      return UIPromise.resolve(subscription);
    },
    uuid: function () { var u = uuidNext.length ? uuidNext.shift() : 'uuid-1'; uuids.push(u); return u; },
    isValidIdentity: function (i) { return !!(i && i.access_token); },
    mainBrand: brand === 'main', furtherBrand: false,
    postEvent: function (n, d) { events.push(n + ' ' + JSON.stringify(d)); },
    setTimeout: function (fn, ms) { timers.push({ fn: fn, ms: ms, live: true }); return timers.length - 1; },
    clearTimeout: function (t) { timers[t].live = false; },
    now: function () { return new Date(Date.UTC(2026, 11, 18, 12, 0, 0)); },
    log: function (t) { logs.push(t); }
  });
  runJobs();
  return true;
}
// Fires the one live timer; its delay.
function fire() {
  var live = timers.filter(function (t) { return t.live; });
  if (live.length !== 1) return 'live timers: ' + live.length;
  live[0].live = false;
  live[0].fn();
  runJobs();
  return live[0].ms;
}
function setSubscription(s) { subscription = s; return true; }
function setBind(a) { bindAnswer = a; return true; }
function setUuids(list) { uuidNext = list; return true; }
function state() {
  return JSON.stringify({ stored: store.personal_number, saves: saves, events: events, logs: logs,
                          binds: binds, number: pnc.getNumber(), ui: pnc.isPhoneUIEnabled(),
                          processing: pnc.processing() });
}

function freshInstall() {
  setUuids([]);
  setSubscription({ products: ['softphone'] });
  setBind('+15550100');
  fresh(undefined, undefined, 'main');
  var out = [state()];
  out.push(fire());
  out.push(state());
  out.push(timers[timers.length - 1].ms);
  return JSON.stringify(out);
}

function schedule() {
  setUuids([]);
  setSubscription({ products: ['softphone'] });
  setBind(null);
  fresh({ guid: 'g-1' }, { access_token: 'at', subscription_id: 's-1' });
  var delays = [fire()];
  for (var i = 0; i < 6; ++i) delays.push(fire());
  setBind('+1555');
  delays.push(fire());
  delays.push(timers[timers.length - 1].ms);
  setBind(null);
  delays.push(fire());
  delays.push(timers[timers.length - 1].ms);
  return JSON.stringify([delays, binds[0], uuids.length]);
}

function products(sub) {
  setUuids([]);
  setSubscription(sub);
  setBind('+1666');
  fresh({ guid: 'g-2', number: 'old' }, { access_token: 'at', subscription_id: 's-2' });
  fire();
  return JSON.stringify([pnc.getNumber(), pnc.isPhoneUIEnabled(), binds.length,
                         timers[timers.length - 1].ms, events.length]);
}

function identityChange() {
  setUuids([]);
  setSubscription({ products: ['softphone'] });
  setBind('+1777');
  fresh({ guid: 'g-3' }, { access_token: 'at-1', subscription_id: 's-1' });
  store.identity = { access_token: 'at-2', subscription_id: 's-2' };
  listeners['preferences.property_changed']({ name: 'identity' });
  runJobs();
  var out = [binds.slice(), timers.filter(function (t) { return t.live; }).map(function (t) { return t.ms; })];
  listeners['phone.subscription_changed']();
  listeners['phone.subscription_changed']();
  runJobs();
  out.push(binds.length);
  listeners['phone.subscription_changed']();
  runJobs();
  out.push(binds.length);
  return JSON.stringify(out);
}

function emptyUuid() {
  setUuids(['', '', '']);
  setSubscription({ products: ['softphone'] });
  setBind('+1888');
  fresh(undefined, undefined, 'main');
  var first = [store.personal_number === undefined, saves];
  fire();
  first.push(binds.length, pnc.getNumber().ready, fire());
  setUuids(['uuid-9']);
  fresh(store.personal_number, undefined, 'main');
  first.push(store.personal_number.guid, logs.join('|'));
  return JSON.stringify(first);
}
var ready = true;
</script></head><body></body></html>)";

// The document is registered once for the suite, while the page is opened before each test. A test
// runs one scenario on its page.
class PersonalNumberScript : public uifix::UITest {
protected:
  static void SetUpTestSuite() { uifix::addDocument("pnc.html", kDocument); }
  void SetUp() override {
    uifix::UITest::SetUp();
    // A skip raised in the base SetUp() only returns from that function, so it has to be asked for
    // here; otherwise open() would still run for a skipped test.
    if (IsSkipped()) return;
    m_window = open("pnc.html");
  }
  std::string run(const char* fn, const value& arg = value()) {
    const value v = m_window->call(fn, arg);
    // Scenarios return strings. Any other result is wrapped in angle brackets, so that a failed
    // call reads as its value in the comparison and can't equal an expected record.
    return v.is_string() ? aux::w2utf(v.get_chars()) : "<" + uifix::json(v) + ">";
  }
  uifix::Window* m_window = nullptr;
};

// The record is [state, 1000, state, 13800000]. state() is already a JSON string, so its quotes
// appear once escaped in the outer array, and those of the recorded binds and events, strings
// inside that string, three backslashes deep.
TEST_F(PersonalNumberScript, FreshInstallMakesTheGuidOnceAndBindsOneSecondAfterStart) {
  const std::string out = run("freshInstall");
  // Before the first timer: the guid stored and saved, not bound yet.
  EXPECT_NE(
      out.find(
          R"(\"stored\":{\"guid\":\"uuid-1\",\"number\":\"\",\"updated_at\":\"\"},\"saves\":1)"),
      std::string::npos)
      << out;
  EXPECT_NE(out.find(R"(\"logs\":[\"guid is not set !\"])"), std::string::npos) << out;
  // The bare quotes close the first state and open the second, which places the 1000 between them
  // as the delay that fire() returned.
  EXPECT_NE(out.find("\",1000,\""), std::string::npos) << out;
  // With no identity stored, the request carries the guid and ttl alone; compare the four fields
  // expected in the schedule test.
  EXPECT_NE(out.find(R"(\"binds\":[\"{\\\"guid\\\":\\\"uuid-1\\\",\\\"ttl\\\":14400}\"])"),
            std::string::npos)
      << out;
  EXPECT_NE(
      out.find(R"(personal_number.changed {\\\"number\\\":\\\"+15550100\\\",\\\"ready\\\":true,)"
               R"(\\\"guid\\\":\\\"uuid-1\\\",\\\"enabled\\\":true})"),
      std::string::npos)
      << out;
  // The fake clock counts months from zero, so its 11 is written as month 12.
  EXPECT_NE(out.find(R"(\"updated_at\":\"2026-12-18T12:00:00.000Z\")"), std::string::npos) << out;
  // The ten last characters are the comma, eight digits and the bracket. 13800000 ms is 13800 s,
  // which is 600 s short of a ttl of 14400 seconds.
  EXPECT_EQ(out.substr(out.size() - 10), ",13800000]") << out;
}

// The delay doubles from 2000 and stops at 30000. The eighth fire still waits 30000 because that
// timer was set by the failure before it; its success then sets 13800000. The next failure starts
// again from 2000, so a success resets the backoff. The closing 0 says that a stored guid asks for
// no new one; fresh() doesn't clear uuids, so this holds only with no earlier scenario on the
// page.
TEST_F(PersonalNumberScript, FailuresBackOffThenASuccessRenewsBeforeTheBindingRunsOut) {
  EXPECT_EQ(
      run("schedule"),
      R"([[1000,2000,4000,8000,16000,30000,30000,30000,13800000,13800000,2000],)"
      R"("{\"guid\":\"g-1\",\"ttl\":14400,\"subscription_id\":\"s-1\",\"access_token\":\"at\"}",0])");
}

TEST_F(PersonalNumberScript, ProductsAndCustomizationsDecide) {
  // The subscription is JSON text, so "fail" with its own quotes parses to the string that makes
  // the load reject. The result lists the number, the UI flags, the binds, the newest delay and
  // the count of events.
  struct Case {
    const char* subscription;
    std::string out;
  };
  // A subscription without the soft phone counts as a success: nothing is bound, the old number is
  // cleared, one event goes out and the long delay follows. Customization "off" hides the phone
  // but still binds. A failed load keeps "old" as not ready, posts nothing and retries after 2000.
  const std::vector<Case> cases = {
      {R"({"products":["softphone"]})",
       R"([{"number":"+1666","ready":true,"guid":"g-2","enabled":true},{"phone":true,"preferences":true},1,13800000,1])"},
      {R"({"products":["meetings"]})",
       R"([{"number":"","ready":false,"guid":"g-2","enabled":false},{"phone":false,"preferences":false},0,13800000,1])"},
      {R"({"products":["softphone"],"customizations":{"softphone_enabled":"off"}})",
       R"([{"number":"+1666","ready":true,"guid":"g-2","enabled":true},{"phone":false,"preferences":true},1,13800000,1])"},
      {R"("fail")",
       R"([{"number":"old","ready":false,"guid":"g-2","enabled":false},{"phone":false,"preferences":false},0,2000,0])"},
  };
  for (const Case& c : cases) {
    const std::u16string text = aux::utf2w(c.subscription);
    EXPECT_EQ(run("products", sciter::parse_json_literal(text)), c.out) << c.subscription;
  }
}

// The single live delay of 13800000 shows that the start-up timer of 1000 was cancelled by the
// immediate bind. Two subscription changes raised before the jobs run add one bind, giving 2; a
// third, raised after that result, adds another.
TEST_F(PersonalNumberScript, ChangedIdentityBindsAtOnceAndSubscriptionChangesWaitForTheResult) {
  EXPECT_EQ(
      run("identityChange"),
      R"([["{\"guid\":\"g-3\",\"ttl\":14400,\"subscription_id\":\"s-2\",\"access_token\":\"at-2\"}"],)"
      R"([13800000],2,3])");
}

// Three empty identifiers are queued because the double falls back to "uuid-1" once its list is
// used up. The arguments of push() are evaluated in order, so the bind count and ready flag are
// read before the second fire() returns its 2000. The last two values belong to a second
// controller.
TEST_F(PersonalNumberScript, EmptyGuidIsNeverStoredAndTheNextStartTriesAgain) {
  EXPECT_EQ(run("emptyUuid"), R"([true,0,0,false,2000,"uuid-9","guid is not set !"])");
}

} // namespace
