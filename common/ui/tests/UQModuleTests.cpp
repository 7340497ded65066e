// The windows' event module in a real document: native events through a
// window behaviour into UQ.sendEvent, batching into one posted delivery,
// the session's end delivered at once, the pile-up line, all on an injected
// script clock and an injected task queue.

#include "UIFixture.h"

#include "UIValue/TextConvert.h"

#include "Log/LogCapture.h"
#include "UI/windows/behavior_window_factory.h"

#include "Log/Levels.h"

#include <gtest/gtest.h>

using sciter::value;

namespace {

// Drives the page's event queue from native code and reads the outcome back as JSON. An event goes
// from SendEvent on the behaviour into the page's UQ object, which queues it and hands a delivery
// function to the page's post hook. That hook only stores the function, so nothing queued is
// delivered until a test calls runPosted, except where the module flushes by itself. Time stands
// still until setClock is called. The behaviour instance is reached through s_current, which must
// be read again after each page load.
struct UQBehaviour : window_behavior_base<HostWindowTraits> {
  UQBehaviour() { s_current = this; }
  ~UQBehaviour() override {
    // On a reload a new instance may be constructed before the old one is destroyed; clearing
    // without this check would then wipe the new pointer.
    if (s_current == this) s_current = nullptr;
  }
  // The engine creates the instance through the factory, so the tests are never handed it
  // directly. With several instances the latest one wins.
  static UQBehaviour* s_current;
};
UQBehaviour* UQBehaviour::s_current = nullptr;

// The name must match the one in the page's style rule, and the factory must exist before the page
// is loaded.
behavior_window_factory<UQBehaviour> g_uqFactory("test-uq-window");

// The deliver hook flattens what it gets into name[event:v,...], for example
// compound[a.one:0,b.two:1]. runPosted swaps the list out before running it, so a function posted
// meanwhile waits for the next run. ready is set by the last statement, so seeing it true means
// the whole script has run.
const char* kUqDocument = R"(<html><head><style>html { behavior: test-uq-window; }</style>
<script src="js/UQ.js"></script>
<script>
var clock = 0, posted = [], got = [], logs = [], alive = true, started = null;
var UQ = UQEvents.create({
  now: function () { return clock; },
  post: function (fn) { posted.push(fn); },
  log: function (text) { logs.push(text); },
  hasView: function () { return alive; },
  initialize: function (p) { started = p; },
  deliver: function (name, data) {
    var parts = [];
    UQEvents.each(name, data, function (n, d) { parts.push(n + ':' + d.v); });
    got.push(name + '[' + parts.join(',') + ']');
  }
});
function setClock(t) { clock = t; return true; }
function setAlive(a) { alive = a; return true; }
function runPosted() {
  var list = posted; posted = [];
  for (var i = 0; i < list.length; ++i) list[i]();
  return list.length;
}
function state() {
  return JSON.stringify({ got: got, logs: logs, posted: posted.length, pending: UQ.pending() });
}
function sync(name) { return UQ.sendEventSync(name, { v: 's' }); }
function init(p) { return UQ.Initialize(p); }
function initialized() { return started; }
var ready = true;
</script></head><body></body></html>)";

class UQModule : public uifix::UITest {
protected:
  static void SetUpTestSuite() { uifix::addDocument("uq.html", kUqDocument); }
  void SetUp() override {
    uifix::UITest::SetUp();
    // A skip in the base SetUp only returns from that function, so without this check the page
    // would be opened anyway.
    if (IsSkipped()) return;
    m_window = open("uq.html");
    m_host = UQBehaviour::s_current;
    ASSERT_NE(m_host, nullptr);
  }
  // The number travels as field v, which the page prints after the event name, so each delivered
  // event can be traced to its send.
  void send(const char16_t* name, int v) {
    value data = value::make_map();
    data.set_item("v", value(v));
    m_host->SendEvent(name, data);
  }
  // The tests search this text for fragments that span several fields, so they depend on the key
  // order got, logs, posted, pending in the page's state function.
  std::string state() { return aux::w2utf(m_window->call("state").get_chars()); }

  uifix::Window* m_window = nullptr;
  // Not owned here. Loading the page again replaces the behaviour, after which this pointer must
  // be refreshed from s_current.
  UQBehaviour* m_host = nullptr;
};

// A handler's own compound queued beside another event rides in the
// module's compound and is unpacked with it, entry by entry.
TEST_F(UQModule, AHandlersCompoundInsideTheQueuesCompoundIsUnpackedToo) {
  // Clears whatever was posted during loading. How many there were does not matter, so only the
  // type of the answer is checked.
  ASSERT_TRUE(m_window->call("runPosted").is_int());
  send(u"a.one", 1);
  value events = value::make_array();
  for (int v : {2, 3}) {
    value e = value::make_map();
    e.set_item("eventId", value(v == 2 ? u"b.two" : u"b.three"));
    e.set_item("v", value(v));
    events.append(e);
  }
  value backlog = value::make_map();
  // A compound carries its events as an array in which each entry names itself in eventId, next to
  // its own data.
  backlog.set_item("events", events);
  m_host->SendEvent(u"compound", backlog);
  EXPECT_EQ(1, m_window->call("runPosted").get(0));
  // The inner compound leaves no trace of its own: its two entries follow a.one in order, as if
  // they had been sent singly.
  EXPECT_NE(state().find(R"("got":["compound[a.one:1,b.two:2,b.three:3]"])"), std::string::npos)
      << state();
}

TEST_F(UQModule, EventsQueueIntoOnePostedDelivery) {
  struct Row {
    std::vector<const char16_t*> names;
    std::string delivered;
  };
  // One queued event is delivered under its own name; several are wrapped in a compound. The
  // values count up from 0 and so show the order.
  const std::vector<Row> rows = {
      {{u"a.one"}, R"(["a.one[a.one:0]"])"},
      {{u"a.one", u"b.two", u"c.three"}, R"(["compound[a.one:0,b.two:1,c.three:2]"])"},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(m_window->call("runPosted").is_int());
    int v = 0;
    for (const char16_t* name : row.names)
      send(name, v++);
    // Nothing is delivered before the posted task runs, and one task serves
    // every queued event.
    EXPECT_NE(state().find("\"posted\":1,\"pending\":" + std::to_string(row.names.size())),
              std::string::npos)
        << state();
    EXPECT_EQ(m_window->call("runPosted"), value(1));
    const std::string s = state();
    EXPECT_NE(s.find(row.delivered), std::string::npos) << s;
    EXPECT_NE(s.find("\"pending\":0"), std::string::npos) << s;
    // A fresh page starts with an empty got list, so the next row cannot match an earlier
    // delivery.
    ASSERT_TRUE(m_window->load_file(u"this://app/uq.html"));
    sciter::value ready;
    ASSERT_TRUE(uitest::waitFor([&] {
      return UQBehaviour::s_current && SciterEval(m_window->get_hwnd(), u"ready", 5, &ready) &&
             ready.get(false);
    }));
    m_host = UQBehaviour::s_current;
  }
}

TEST_F(UQModule, SessionEndIsDeliveredAtOnceWithWhatWasQueued) {
  for (const char16_t* end :
       {u"session.ended", u"session.terminated", u"session.termination_notification"}) {
    send(u"a.one", 1);
    send(end, 2);
    const std::string s = state();
    const std::string endName = aux::w2utf(end);
    EXPECT_NE(s.find("\"compound[a.one:1," + endName + ":2]\""), std::string::npos) << s;
    EXPECT_NE(s.find("\"pending\":0"), std::string::npos) << s;
    // The earlier posted task finds nothing left.
    const size_t before = s.find("\"logs\"");
    EXPECT_EQ(m_window->call("runPosted"), value(1));
    EXPECT_EQ(state().substr(0, before), s.substr(0, before));
  }
  // Alone, the end goes as itself.
  send(u"session.ended", 3);
  EXPECT_NE(state().find("\"session.ended[session.ended:3]\""), std::string::npos) << state();
}

TEST_F(UQModule, ADeliveryPendingOver2000msIsLoggedAndPostedAgain) {
  ASSERT_TRUE(m_window->call("setClock", value(1000)).get(false));
  send(u"e.one", 1);
  // The first post was made at 1000, so 3000 is exactly 2000 ms later and 3001 is the first value
  // over the limit.
  ASSERT_TRUE(m_window->call("setClock", value(3000)).get(false));
  send(u"e.two", 2); // exactly 2000 ms: not yet a pile-up
  EXPECT_NE(state().find("\"logs\":[],\"posted\":1,\"pending\":2"), std::string::npos) << state();
  ASSERT_TRUE(m_window->call("setClock", value(3001)).get(false));
  send(u"e.three", 3);
  EXPECT_NE(state().find("\"logs\":[\"Events handling pileup. Events in queue: 3\"],\"posted\":2"),
            std::string::npos)
      << state();
  // The pile-up clock restarts with the new post.
  ASSERT_TRUE(m_window->call("setClock", value(5001)).get(false));
  send(u"e.four", 4);
  EXPECT_NE(state().find("\"posted\":2,\"pending\":4"), std::string::npos) << state();
  // Both tasks run, but the first takes all four events and the second finds the queue empty,
  // hence a single compound.
  EXPECT_EQ(m_window->call("runPosted"), value(2));
  EXPECT_NE(state().find(R"("got":["compound[e.one:1,e.two:2,e.three:3,e.four:4]"])"),
            std::string::npos)
      << state();
}

TEST_F(UQModule, SyncEventsGoAtOnceAndAGoneViewAnswersNothing) {
  // No runPosted is needed here: the synchronous call has already delivered when it returns.
  EXPECT_EQ(m_window->call("sync", value(u"s.now")), value(true));
  EXPECT_NE(state().find(R"("got":["s.now[s.now:s]"])"), std::string::npos) << state();
  value params = value::make_map();
  params.set_item("id", value(5));
  EXPECT_EQ(m_window->call("init", params), value(true));
  EXPECT_EQ(uifix::json(m_window->call("initialized")), R"({"id":5})");

  ASSERT_TRUE(m_window->call("setAlive", value(false)).get(false));
  LogTest::ScopedCapture capture(Log::WRN);
  send(u"late.event", 1);
  std::vector<std::string> warnings;
  for (const LogTest::Entry& e : capture->entries())
    warnings.push_back(e.text);
  // The whole list of warnings is compared, so the refused event must be reported exactly once,
  // with its name.
  EXPECT_EQ(warnings, std::vector<std::string>{"SendEventBase failed: [late.event]"});
  EXPECT_NE(state().find("\"pending\":0"), std::string::npos) << state();
}

} // namespace
