// The engine end to end on a private X server: documents from the UI
// archive through the load callback, pixels on screen, script calls both
// ways, behaviours and events from other threads.

#include "GtkFixture.h"

#include "Mootline/Posting.h"
#include "UIEngine/Behavior.h"
#include "UIEngine/EngineWindow.h"
#include "UIEngine/Window.h"
#include "UIValue/Archive.h"
#include "UIValue/ArchiveBuilder.h"
#include "UIValue/TextConvert.h"

#include <gtk/gtk.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

using sciter::value;
using namespace uitest;

namespace {

// --- the test archive -----------------------------------------------------

const char* kIndex = R"(<html><head>
<link rel="stylesheet" href="css/style.css">
<link rel="stylesheet" href="Missing.css">
<link rel="stylesheet" href="res:skin.css">
<script src="js/app.js"></script>
</head><body><div id="a"></div><div id="b"></div></body></html>)";

// The boxes lie one below the other, #a on rows 0 to 39 and #b on rows 40 to 79, which is why the
// tests sample (10, 10) and (10, 50).
const char* kStyle = "html, body { margin: 0; padding: 0; }\n"
                     "#a { width: 60px; height: 40px; background-color: #ff0000; }\n"
                     "#b { width: 60px; height: 40px; background-color: #0000ff; }\n";

// The listener takes the new colour from the event's data and counts its runs, so a test can tell
// one delivery from two. The last line is what brings the window on screen.
const char* kApp = "var app = { count: 0 };\n"
                   "document.querySelector('#a').addEventListener('recolour', function (e) {\n"
                   "  this.setStyle('background-color', e.data); app.count++; return true; });\n"
                   "view.show();\n";

// Built on first use and kept until the process ends, so that each openArchive() hands over the
// same bytes at the same address.
std::vector<uint8_t>& blob() {
  static std::vector<uint8_t> b;
  if (b.empty()) {
    sciter::ArchiveBuilder builder;
    auto add = [&](const char* path, const char* text) {
      // strlen leaves out the terminating zero, so an item holds just its text.
      builder.add(path, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
    };
    add("index.html", kIndex);
    add("css/style.css", kStyle);
    add("js/app.js", kApp);
    add("late.html", R"(<html><head><style>html, body { margin: 0 } #a { width: 30px; height: 30px;
      background-color: #ff0000; }</style><link rel="stylesheet" href="late.css">
      <script>view.show();</script></head><body><div id="a"></div></body></html>)");
    builder.finish(b);
  }
  return b;
}

void openArchive() {
  // A failed ASSERT leaves only this helper, but called from SetUp it still counts as a fatal
  // failure there, and gtest then does not run the test's body.
  ASSERT_TRUE(sciter::archive::instance().open(blob().data(), blob().size()));
}

// A window of the engine kit, with a record of the script calls it got.
struct TestWindow : sciter::window {
  explicit TestWindow(unsigned flags = WindowAlpha | WindowDebug) : window(flags) {
    add_ref(); // the test's own reference
    SciterSetupDebugOutput(get_hwnd(), &log, OutputLog::proc);
  }
  // Each name is recorded before it is decided on, so calls shows refused calls too. The answer
  // packs the argument count and the first argument into one number: view.fromWindow(5) gives 1 *
  // 100 + 5 = 105. Returning false leaves the call to be offered elsewhere, for example to a
  // behaviour of the root element.
  bool on_script_call(HELEMENT, const char* name, unsigned argc, const value* argv,
                      value& result) override {
    calls.push_back(name);
    if (std::strcmp(name, "fromWindow") == 0) {
      result = value(static_cast<int>(argc) * 100 + (argc ? argv[0].get(0) : 0));
      return true;
    }
    return false;
  }
  // Destroys the window and waits for the engine to give up its reference.
  void close() {
    destroy();
    // EXPECT rather than ASSERT, so that the reference is given up even when the wait runs out.
    EXPECT_TRUE(waitFor([this] { return get_hwnd() == nullptr; }));
    release();
  }
  OutputLog log;
  std::vector<std::string> calls;
};

class Engine : public GtkTest {
protected:
  void SetUp() override {
    GtkTest::SetUp();
    // GTEST_SKIP in the base SetUp returns only from that function, so the skip has to be checked
    // again before going on.
    if (IsSkipped()) return;
    openArchive();
  }
};

uint32_t pixel(TestWindow* w, int x, int y) {
  return pixelAt(w->get_hwnd(), x, y);
}

// Follows a colour change the whole way: a thread posts an event, the main loop hands it to the
// script's listener, the listener sets a style and the new colour reaches the screen.
TEST_F(Engine, ArchiveDocumentShowsItsBoxesAndRepaintsAfterAPostedEvent) {
  auto* w = new TestWindow;
  // Made hidden: only the document shows it.
  EXPECT_FALSE(gtk_widget_get_visible(w->get_hwnd()));
  ASSERT_TRUE(w->load_file(u"this://app/index.html"));
  EXPECT_TRUE(waitFor([&] { return pixel(w, 10, 10) == 0xFF0000 && pixel(w, 10, 50) == 0x0000FF; }))
      << std::hex << pixel(w, 10, 10) << " " << pixel(w, 10, 50);
  // The missing sheet is reported, the res: one discarded without a look-up.
  EXPECT_TRUE(w->log.has("css: cannot load style sheet this://app/Missing.css"));
  EXPECT_TRUE(w->log.has("css: cannot load style sheet res:skin.css"));

  HELEMENT a = nullptr;
  ASSERT_EQ(SciterSelectElement(w->get_hwnd(), "#a", &a), ElementOk);
  ASSERT_NE(a, nullptr);
  // Keeps the element's handle valid while the other thread and the later checks use it;
  // Sciter_UnuseElement below is its counterpart.
  Sciter_UseElement(a);
  std::thread poster([a] {
    value colour(u"#00ff00");
    UIEvent ev;
    ev.code = EventCustom;
    ev.name = "recolour";
    ev.data = &colour;
    SciterPostEvent(a, ev);
  });
  // Joined before the main loop turns again, so the event is delivered when colour and ev no
  // longer exist. The test thereby relies on SciterPostEvent having taken over what it needs by
  // the time it returns.
  poster.join();
  EXPECT_TRUE(waitFor([&] { return pixel(w, 10, 10) == 0x00FF00; }))
      << std::hex << pixel(w, 10, 10);
  EXPECT_EQ(pixel(w, 10, 50), 0x0000FFu);
  value count;
  // The 9 is the length of the expression in UTF-16 units. A count of 1 shows that the posted
  // event reached the listener once.
  ASSERT_TRUE(SciterEval(w->get_hwnd(), u"app.count", 9, &count));
  EXPECT_EQ(count, value(1));
  Sciter_UnuseElement(a);
  w->close();
}

// A host that delays one sheet and makes its text on another thread.
struct DelayingWindow : TestWindow {
  // Answers LoadDelayed for the one sheet, which promises the data for later, and leaves the other
  // addresses to the base class. The promise is kept by SciterDataReady, called with the same
  // window and address on the GTK thread.
  unsigned on_load_data(SCN_LOAD_DATA* rq) override {
    std::u16string uri(rq->uri);
    requested.push_back(uri);
    if (uri != u"this://app/late.css") return sciter::window::on_load_data(rq);
    GtkWidget* hwnd = rq->hwnd;
    // Assigning to a std::thread that is still joinable ends the process, so this serves one
    // request for late.css per window.
    worker = std::thread([hwnd] {
      // Shared with the posted call, so the text outlives the worker thread and lasts until
      // SciterDataReady has read it.
      auto css = std::make_shared<std::string>("#a { background-color: #00ff00; }");
      os::post_to_main_thread([hwnd, css] {
        SciterDataReady(hwnd, u"this://app/late.css", reinterpret_cast<const uint8_t*>(css->data()),
                        static_cast<uint32_t>(css->size()));
      });
    });
    return LoadDelayed;
  }
  std::vector<std::u16string> requested;
  std::thread worker;
};

TEST_F(Engine, DelayedResourceCompletedFromAnotherThread) {
  auto* w = new DelayingWindow;
  ASSERT_TRUE(w->load_file(u"this://app/late.html"));
  // The document's own style paints the box red and the delayed sheet is linked after it, so green
  // can only come from the sheet that arrived late.
  EXPECT_TRUE(waitFor([&] { return pixel(w, 10, 10) == 0x00FF00; }))
      << std::hex << pixel(w, 10, 10);
  // A joinable thread must be joined before the window object goes. The check covers the case
  // where the sheet was not requested and no thread was started.
  if (w->worker.joinable()) w->worker.join();
  // Nothing else is pending for that URI, and a missing item is discarded.
  EXPECT_FALSE(SciterDataReady(w->get_hwnd(), u"this://app/late.css", nullptr, 0));
  // A failed load returns false and is also named in the debug output, as the next line checks.
  EXPECT_FALSE(SciterLoadFile(w->get_hwnd(), u"this://app/nothing.html"));
  EXPECT_TRUE(w->log.has("DOM: cannot load document this://app/nothing.html"));
  EXPECT_FALSE(SciterLoadFile(w->get_hwnd(), u"res:anything.html"));
  w->close();
}

const char* kCalls = R"(<html><head><script>
var app = {
  util: { add: function (a, b) { return a + b; } },
  zero: function () { return 'zero'; },
  one: function (x) { return [typeof x, x]; },
  two: function (x, y) { return x + '/' + y; },
  fail: function () { throw new Error('boom'); },
  self: function () { return this === app; },
  kind: function (k) {
    return [undefined, null, true, 7, 1.5, 's', new Date(Date.UTC(2001, 0, 2, 3, 4, 5, 6)),
            new Uint8Array([1, 2]), [1, 'x'], {a: 1}, function () { return 'fn'; }][k];
  },
  fromWindow: function () { return view.fromWindow(5); },
  tryWindow: function () { try { return view.fromWindow(5); } catch (e) { return 'refused'; } },
  nobody: function () { try { view.nobody(); return 'called'; } catch (e) { return 'refused'; } },
  evalInside: function () { try { return eval('6 * 7'); } catch (e) { return 'no eval'; } }
};
</script></head><body></body></html>)";

GtkWidget* loadCalls(TestWindow* w, const char16_t* url) {
  EXPECT_TRUE(SciterLoadHtml(w->get_hwnd(), reinterpret_cast<const uint8_t*>(kCalls),
                             static_cast<uint32_t>(std::strlen(kCalls)), url));
  return w->get_hwnd();
}

TEST_F(Engine, CallsEvaluationAndInvocation) {
  auto* w = new TestWindow;
  GtkWidget* h = loadCalls(w, u"this://app/calls.html");
  value r;
  EXPECT_TRUE(SciterCall(h, "app.zero", 0, nullptr, &r));
  // A script string arrives as a UTF-16 string value, without JSON quotes around it.
  EXPECT_EQ(r, value(u"zero"));
  value one(u"x");
  EXPECT_TRUE(SciterCall(h, "app.one", 1, &one, &r));
  // app.one returns the pair of typeof x and x, so item 0 tells which script type the native value
  // became.
  EXPECT_EQ(r.get_item(0), value(u"string"));
  value two[] = {value(1), value(true)};
  EXPECT_TRUE(SciterCall(h, "app.two", 2, two, &r));
  EXPECT_EQ(r, value(u"1/true"));
  EXPECT_TRUE(SciterCall(h, "app.self", 0, nullptr, &r));
  // A dotted name is called as a method: this inside app.self is the object before the last dot.
  EXPECT_EQ(r, value(true));
  // In the order of the array in app.kind, so that index k picks a script value there and its
  // expected native kind here. A new entry has to go into both lists at the same place and into
  // the loop's bound of 11.
  uint32_t kinds[] = {sciter::KindUndefined, sciter::KindNull,    sciter::KindBool,
                      sciter::KindInt,       sciter::KindFloat,   sciter::KindString,
                      sciter::KindDate,      sciter::KindBytes,   sciter::KindArray,
                      sciter::KindObject,    sciter::KindFunction};
  for (int k = 0; k < 11; ++k) {
    value kv(k);
    ASSERT_TRUE(SciterCall(h, "app.kind", 1, &kv, &r));
    EXPECT_EQ(r.kind(), kinds[k]) << k;
  }
  // r still holds the last value of the loop, the function at index 10, and it can be called after
  // the script call that returned it has ended.
  EXPECT_EQ(r.call(), value(u"fn"));
  // Missing functions are no errors; script errors are.
  EXPECT_FALSE(SciterCall(h, "app.missing", 0, nullptr, &r));
  EXPECT_FALSE(SciterCall(h, "nothing.at.all", 0, nullptr, &r));
  // What a script throws comes out of SciterCall as a C++ exception and is written to the debug
  // output as well.
  EXPECT_THROW(SciterCall(h, "app.fail", 0, nullptr, &r), std::runtime_error);
  EXPECT_TRUE(w->log.has("script: Error: boom"));
  // Evaluation: names without errors, code only with the eval feature.
  EXPECT_TRUE(SciterEval(h, u"app.util.add", 12, &r));
  ASSERT_TRUE(r.is_function());
  value args[] = {value(2), value(3)};
  value sum;
  // The function value is called without going through a name, here with 2 and 3.
  EXPECT_EQ(ValueInvoke(&r, nullptr, 2, args, &sum, nullptr), sciter::ResultOk);
  EXPECT_EQ(sum, value(5));
  const std::u16string unknown = u"app.nothing.deeper";
  // app.nothing is undefined, so the path breaks off halfway. That counts as a successful
  // evaluation with an undefined result, unlike SciterCall, which returns false for a missing
  // function.
  EXPECT_TRUE(SciterEval(h, unknown.c_str(), static_cast<unsigned>(unknown.size()), &r));
  EXPECT_TRUE(r.is_undefined());
  // An expression with operators is code and not a dotted name, so it is refused until the next
  // option switches eval on for this window.
  EXPECT_FALSE(SciterEval(h, u"6 * 7", 5, &r));
  EXPECT_TRUE(w->log.has("script: eval is not allowed"));
  ASSERT_TRUE(SciterSetOption(h, OptionScriptFeatures, FeatureEval));
  EXPECT_TRUE(SciterEval(h, u"6 * 7", 5, &r));
  EXPECT_EQ(r, value(42));
  // Script to native: the window's handler answers the view's calls.
  EXPECT_TRUE(SciterCall(h, "app.fromWindow", 0, nullptr, &r));
  // One argument with the value 5: 1 * 100 + 5.
  EXPECT_EQ(r, value(105));
  EXPECT_TRUE(SciterCall(h, "app.nobody", 0, nullptr, &r));
  // The window declines the name and nothing else takes it, so the script sees an exception, which
  // app.nobody turns into this string.
  EXPECT_EQ(r, value(u"refused"));
  w->close();
}

TEST_F(Engine, DocumentsFromElsewhereGetNoNativeCallsNorEval) {
  // Set without a window and before the window is made, so eval is switched on and the refusals
  // below are down to the document's address. It is set back to 0 at the end because other tests
  // expect eval to be off.
  SciterSetOption(nullptr, OptionScriptFeatures, FeatureEval);
  auto* w = new TestWindow;
  GtkWidget* h = loadCalls(w, u"file:///tmp/calls.html");
  value r;
  EXPECT_TRUE(SciterCall(h, "app.tryWindow", 0, nullptr, &r));
  EXPECT_EQ(r, value(u"refused"));
  EXPECT_TRUE(w->calls.empty()); // never offered to the window
  EXPECT_TRUE(w->log.has("native call fromWindow refused"));
  EXPECT_TRUE(SciterCall(h, "app.evalInside", 0, nullptr, &r));
  // Script inside the page is refused eval as well, not just native callers of SciterEval.
  EXPECT_EQ(r, value(u"no eval"));
  EXPECT_FALSE(SciterEval(h, u"6 * 7", 5, &r));
  // Dotted names still evaluate.
  EXPECT_TRUE(SciterEval(h, u"app.zero", 8, &r));
  EXPECT_TRUE(r.is_function());
  // The same document from the application's archive gets both.
  const std::u16string ours = u"this://app/calls.html";
  // Loaded into the same window: the rights follow the document's address and change with the next
  // load.
  loadCalls(w, ours.c_str());
  EXPECT_TRUE(SciterCall(h, "app.evalInside", 0, nullptr, &r));
  EXPECT_EQ(r, value(42));
  SciterSetOption(nullptr, OptionScriptFeatures, 0);
  w->close();
}

// --- behaviours -----------------------------------------------------------

std::vector<std::string> g_log;

// The callback gets the characters and their count, so the name is copied with its length. The
// lambda captures nothing, which lets it pass as a plain function pointer, and reaches the string
// through the last argument.
std::string tagOf(HELEMENT he) {
  std::string tag;
  SciterGetElementTypeCB(
      he, [](const char* t, unsigned n, void* p) { static_cast<std::string*>(p)->assign(t, n); },
      &tag);
  return tag;
}

struct Named : sciter::event_handler {
  // Writes attaching, detaching and the calls it sees to g_log under its name, so tests can
  // compare the exact order across several handlers. With owned set, the handler deletes itself
  // when it is detached.
  Named(std::string n, bool owned) : name(std::move(n)), owned(owned) {}
  void attached(HELEMENT he) override { g_log.push_back("attach " + name + " " + tagOf(he)); }
  void detached(HELEMENT he) override {
    g_log.push_back("detach " + name + " " + tagOf(he));
    // Factory keeps no pointer to what it creates, so the handler ends itself here. This has to
    // stay the last statement, since name and owned are gone afterwards.
    if (owned) delete this;
  }
  bool on_script_call(HELEMENT, const char* fn, unsigned argc, const value*,
                      value& result) override {
    g_log.push_back(name + " saw " + fn);
    // Only the handler called beta answers betaCall, with the number of arguments. Returning false
    // passes the call on to the next handler of the element.
    if (name == "beta" && std::strcmp(fn, "betaCall") == 0) {
      result = value(static_cast<int>(argc));
      return true;
    }
    if (name == "root" && std::strcmp(fn, "fromRoot") == 0) {
      result = value(u"root");
      return true;
    }
    return false;
  }
  std::string name;
  bool owned;
};

struct Factory : sciter::behavior_factory {
  // The base constructor takes the behaviour's name that style sheets use; handler is the name
  // that appears in g_log. With gives false the behaviour is known, yet create returns null and no
  // handler is attached.
  Factory(const char* behaviour, std::string handler, bool gives = true)
      : behavior_factory(behaviour), handler(std::move(handler)), gives(gives) {}
  sciter::event_handler* create(HELEMENT) override {
    return gives ? new Named(handler, true) : nullptr;
  }
  std::string handler;
  bool gives;
};

// Registered before main, as the program's are; the newer "t-alpha" wins.
Factory g_alphaOld("t-alpha", "alpha-old");
// Globals of one source file are constructed from top to bottom, so this one is registered after
// g_alphaOld. Swapping the two would turn alpha into alpha-old in the expected logs.
Factory g_alpha("t-alpha", "alpha");
Factory g_beta("t-beta", "beta");
Factory g_none("t-none", "none", false);
Factory g_root("t-root", "root");

// #x asks for four behaviours but gets two handlers: t-unknown has no factory and the factory of
// t-none gives none. #y carries a second handler of t-beta, separate from the one on #x.
const char* kBehaviours = R"(<html><head><style>
html { behavior: t-root; }
#x { behavior: t-alpha t-beta t-unknown t-none; }
#y { behavior: t-beta; }
</style><script>
function callBeta() { return document.querySelector('#x').betaCall(1, 2, 3); }
function callRoot() { return view.fromRoot(); }
function callNobody() { try { document.querySelector('#y').nothing(); return 'called'; }
                        catch (e) { return 'missing'; } }
function removeY() { document.querySelector('#y').remove(); }
</script></head><body><p id="x"></p><span id="y"></span></body></html>)";

TEST_F(Engine, BehavioursAttachDispatchAndDetachOnce) {
  g_log.clear();
  auto* w = new TestWindow;
  GtkWidget* h = w->get_hwnd();
  ASSERT_TRUE(SciterLoadHtml(h, reinterpret_cast<const uint8_t*>(kBehaviours),
                             static_cast<uint32_t>(std::strlen(kBehaviours)),
                             u"this://app/b.html"));
  // Elements come in document order with the root first, and the handlers of one element in the
  // order of its behavior list.
  EXPECT_EQ(g_log, (std::vector<std::string>{"attach root html", "attach alpha p", "attach beta p",
                                             "attach beta span"}));
  g_log.clear();
  value r;
  ASSERT_TRUE(SciterCall(h, "callBeta", 0, nullptr, &r));
  EXPECT_EQ(r, value(3));
  // Handlers are asked in the order they were attached until one answers: alpha declines, beta
  // returns 3 for the three arguments.
  EXPECT_EQ(g_log, (std::vector<std::string>{"alpha saw betaCall", "beta saw betaCall"}));
  g_log.clear();
  ASSERT_TRUE(SciterCall(h, "callRoot", 0, nullptr, &r));
  EXPECT_EQ(r, value(u"root"));
  EXPECT_EQ(w->calls, std::vector<std::string>{"fromRoot"}); // the window was asked first
  ASSERT_TRUE(SciterCall(h, "callNobody", 0, nullptr, &r));
  // The one handler on #y declines the name, and the script gets an exception.
  EXPECT_EQ(r, value(u"missing"));
  g_log.clear();
  ASSERT_TRUE(SciterCall(h, "removeY", 0, nullptr, &r));
  // The handler is detached within the call that removes the element, without a turn of the main
  // loop.
  EXPECT_EQ(g_log, std::vector<std::string>{"detach beta span"});
  g_log.clear();
  w->close();
  // The reverse of the attach order. The span is absent because its handler already went with
  // removeY, so no handler is detached twice.
  EXPECT_EQ(g_log,
            (std::vector<std::string>{"detach beta p", "detach alpha p", "detach root html"}));
}

// --- events from other threads ----------------------------------------------

struct Counter : sciter::event_handler {
  // Sequence numbers by sending thread, with the event's reason as key. No lock is needed while
  // events are handled on the GTK thread, which wrongThread checks.
  std::map<int, std::vector<int>> seen;
  std::atomic<int> total{0};
  std::thread::id thread;
  bool wrongThread = false;
  bool syncSeen = false;
  bool on_event(HELEMENT, HELEMENT, unsigned code, uintptr_t reason) override {
    // Noted rather than asserted here; the test checks the flag once the events are through.
    if (std::this_thread::get_id() != thread) wrongThread = true;
    const UIEvent* ev = sciter::current_event();
    // Other events of the element are left unhandled. The name is checked for null before strcmp
    // reads it.
    if (code != EventCustom || !ev || !ev->name) return false;
    if (std::strcmp(ev->name, "sync") == 0) {
      syncSeen = true;
      return true;
    }
    // The fallback of -1 matches no expected number, so data that is not an integer makes the
    // order check fail.
    seen[static_cast<int>(reason)].push_back(ev->data->get(-1));
    ++total;
    return true;
  }
};
// Points to a Counter on the test's stack, which the factory hands out without owning it. It must
// be set before the document loads, and the window must be closed before the Counter goes out of
// scope.
Counter* g_counter = nullptr;
struct CounterFactory : sciter::behavior_factory {
  CounterFactory() : behavior_factory("t-counter") {}
  sciter::event_handler* create(HELEMENT) override { return g_counter; }
} g_counterFactory;

TEST_F(Engine, EventsFromFourThreadsArriveInOrderAndSendWaits) {
  Counter counter;
  counter.thread = std::this_thread::get_id();
  g_counter = &counter;
  auto* w = new TestWindow;
  const char* html = "<html><head><style>#c { behavior: t-counter; }</style></head>"
                     "<body><div id=c></div></body></html>";
  ASSERT_TRUE(SciterLoadHtml(w->get_hwnd(), reinterpret_cast<const uint8_t*>(html),
                             static_cast<uint32_t>(std::strlen(html)), u"this://app/e.html"));
  HELEMENT c = nullptr;
  ASSERT_EQ(SciterSelectElement(w->get_hwnd(), "#c", &c), ElementOk);
  ASSERT_NE(c, nullptr);
  constexpr int Threads = 4, Each = 500;
  std::vector<std::thread> posters;
  for (int t = 0; t < Threads; ++t)
    posters.emplace_back([c, t] {
      for (int i = 0; i < Each; ++i) {
        // The value and the event live for one round only, so each post must have taken its data
        // before the next round begins.
        value seq(i);
        UIEvent ev;
        ev.code = EventCustom;
        ev.reason = static_cast<uintptr_t>(t);
        ev.name = "seq";
        ev.data = &seq;
        SciterPostEvent(c, ev);
      }
    });
  // The loop runs while the threads are still posting, so posting and delivery overlap. The sum to
  // reach is 4 * 500 = 2000.
  EXPECT_TRUE(waitFor([&] { return counter.total.load() == Threads * Each; }))
      << counter.total.load();
  for (auto& p : posters)
    p.join();
  // Gives surplus events a chance to arrive: one delivered twice would push the total beyond 2000
  // in the check that follows.
  drain();
  EXPECT_EQ(counter.total.load(), Threads * Each);
  for (int t = 0; t < Threads; ++t) {
    const auto& s = counter.seen[t];
    ASSERT_EQ(s.size(), static_cast<size_t>(Each)) << t;
    // Order is promised per sending thread only. How the four sequences interleave is left open
    // and not checked.
    for (int i = 0; i < Each; ++i)
      ASSERT_EQ(s[i], i) << "thread " << t;
  }
  EXPECT_FALSE(counter.wrongThread);
  // A send from another thread returns after the handler ran.
  std::atomic<bool> done{false}, sawIt{false}, handled{false};
  std::thread sender([&] {
    UIEvent ev;
    ev.code = EventCustom;
    ev.name = "sync";
    bool h = false;
    SciterSendEvent(c, ev, &h);
    sawIt = counter.syncSeen; // written on the GTK thread before the send returned
    handled = h;
    done = true;
  });
  // The send waits until the GTK thread has run the handler, so the loop must turn here first.
  // Joining straight away would leave the two threads waiting for each other.
  EXPECT_TRUE(waitFor([&] { return done.load(); }));
  sender.join();
  EXPECT_TRUE(sawIt.load());
  EXPECT_TRUE(handled.load());
  w->close();
  g_counter = nullptr;
}

TEST_F(Engine, DestroyingTheMainWindowEndsTheMainLoop) {
  // WindowMain is the flag that ties the main loop to this window; gtk_main() below returns only
  // if destroying it ends the loop.
  auto* w = new TestWindow(WindowMain);
  const char* html = "<html><body>main</body></html>";
  SciterLoadHtml(w->get_hwnd(), reinterpret_cast<const uint8_t*>(html),
                 static_cast<uint32_t>(std::strlen(html)), u"this://app/m.html");
  bool timedOut = false;
  // An idle callback runs once gtk_main() is turning, so the window is destroyed inside the loop
  // it is meant to end.
  g_idle_add(
      [](gpointer p) -> gboolean {
        static_cast<TestWindow*>(p)->destroy();
        return G_SOURCE_REMOVE;
      },
      w);
  // Ends the loop after ten seconds if the window does not, so that a failure shows as a failed
  // check and not as a hanging test.
  guint guard = g_timeout_add_seconds(
      10,
      [](gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      &timedOut);
  gtk_main();
  EXPECT_FALSE(timedOut);
  // The guard points to a local variable, so it must not outlive the test. If it has fired, it
  // removed itself by its return value and must not be removed a second time.
  if (!timedOut) g_source_remove(guard);
  EXPECT_TRUE(waitFor([&] { return w->get_hwnd() == nullptr; }));
  // The window is destroyed already, so what close() would still do is done by hand: wait for it
  // to go, then give up the test's reference.
  w->release();
}

TEST_F(Engine, MediaVariablesDecideConditions) {
  auto* w = new TestWindow;
  GtkWidget* h = w->get_hwnd();
  // The variables are set before the document loads, so its first layout already sees them. One is
  // tested by its truth, the other by comparing its text.
  value vars = value::make_map();
  vars.set_item("tray-mode", value(true));
  vars.set_item("theme", value(u"dark"));
  ASSERT_TRUE(SciterSetMediaVars(h, &vars));
  const char* html = R"(<html><head><style>
    html, body { margin: 0 } #a, #b { width: 30px; height: 30px; background-color: #ff0000; }
    @media (tray-mode) { #a { background-color: #00ff00; } }
    @media screen and (theme: dark) { #b { background-color: #0000ff; } }
    </style><script>view.show();</script></head><body><div id=a></div><div id=b></div></body></html>)";
  ASSERT_TRUE(SciterLoadHtml(h, reinterpret_cast<const uint8_t*>(html),
                             static_cast<uint32_t>(std::strlen(html)), u"this://app/mv.html"));
  // The boxes are 30 pixels high, so row 5 lies in #a and row 35 in #b. Both are red unless their
  // media condition holds.
  EXPECT_TRUE(waitFor([&] { return pixel(w, 5, 5) == 0x00FF00 && pixel(w, 5, 35) == 0x0000FF; }))
      << std::hex << pixel(w, 5, 5) << " " << pixel(w, 5, 35);
  // Changed while the document shows: false no longer meets (tray-mode) and light is not dark, so
  // both boxes fall back to red without a new load.
  vars.set_item("tray-mode", value(false));
  vars.set_item("theme", value(u"light"));
  ASSERT_TRUE(SciterSetMediaVars(h, &vars));
  EXPECT_TRUE(waitFor([&] { return pixel(w, 5, 5) == 0xFF0000 && pixel(w, 5, 35) == 0xFF0000; }))
      << std::hex << pixel(w, 5, 5) << " " << pixel(w, 5, 35);
  w->close();
}

// One document with four mistakes. It loads all the same, and a bad selector or element name does
// not stop the script, since the later undefinedCall() is still reached and reported. The style
// rule lacks its closing brace.
TEST_F(Engine, ErrorsReachTheDebugOutputByKind) {
  auto* w = new TestWindow;
  GtkWidget* h = w->get_hwnd();
  const char* html = R"(<html><head><style>#a { color: red; </style><script>
    document.querySelector('##bad');
    document.createElement('bad name');
    undefinedCall();
    </script></head><body><div id=a></div></body></html>)";
  ASSERT_TRUE(SciterLoadHtml(h, reinterpret_cast<const uint8_t*>(html),
                             static_cast<uint32_t>(std::strlen(html)), u"this://app/err.html"));
  EXPECT_TRUE(w->log.has("DOM: bad selector ##bad"));
  EXPECT_TRUE(w->log.has("DOM: bad element name bad name"));
  EXPECT_TRUE(w->log.has("script: ReferenceError"));
  EXPECT_TRUE(w->log.has("css: unbalanced braces"));
  w->close();
}

TEST_F(Engine, ScriptDomChangesAreLaidOutAgain) {
  auto* w = new TestWindow;
  GtkWidget* h = w->get_hwnd();
  const char* html =
      R"(<html><head><style>html, body { margin: 0 } .box { width: 20px; height: 20px; }
    .red { background-color: #ff0000; } .green { background-color: #00ff00; }</style><script>
    function build() {
      var d = document.createElement('div');
      d.setAttribute('class', 'box red');
      d.setAttribute('id', 'made');
      document.body.appendChild(d);
      return d.getAttribute('class') + '|' + d.tagName + '|' + document.body.children.length;
    }
    function toGreen() { var m = document.getElementById('made'); m.setAttribute('class', 'box green');
                         m.setAttribute('data-uid-', '1'); }
    function text() { var p = document.createElement('p'); p.textContent = 'h\u00e9llo'; document.body.appendChild(p);
                      return p.textContent + '|' + p.getStyle('display'); }
    view.show();
    </script></head><body></body></html>)";
  ASSERT_TRUE(SciterLoadHtml(h, reinterpret_cast<const uint8_t*>(html),
                             static_cast<uint32_t>(std::strlen(html)), u"this://app/dom.html"));
  value r;
  ASSERT_TRUE(SciterCall(h, "build", 0, nullptr, &r));
  // Class, tag name in lower case, and the number of the body's children after the append.
  EXPECT_EQ(r, value(u"box red|div|1"));
  EXPECT_TRUE(waitFor([&] { return pixel(w, 5, 5) == 0xFF0000; })) << std::hex << pixel(w, 5, 5);
  // The element is in the document by now, so this checks that changing an attribute there
  // restyles it and draws it again.
  ASSERT_TRUE(SciterCall(h, "toGreen", 0, nullptr, &r));
  EXPECT_TRUE(waitFor([&] { return pixel(w, 5, 5) == 0x00FF00; })) << std::hex << pixel(w, 5, 5);
  EXPECT_TRUE(w->log.has("DOM: bad attribute name data-uid-")); // the layer's own
  ASSERT_TRUE(SciterCall(h, "text", 0, nullptr, &r));
  // Nothing sets display on the paragraph, so getStyle answers with the value the element ends up
  // with, block. The escape in the raw string is decoded by the script, the one here by the C++
  // compiler.
  EXPECT_EQ(r, value(u"h\u00e9llo|block"));
  w->close();
}

// A row built before it goes into the document (its children appended to
// it while it is detached) arrives whole, and is drawn.
TEST_F(Engine, AnElementBuiltDetachedKeepsItsChildren) {
  auto* w = new TestWindow;
  GtkWidget* h = w->get_hwnd();
  const char* html =
      R"(<html><head><style>html, body { margin: 0 } .box { width: 20px; height: 20px; }
    .green { background-color: #00ff00; }</style><script>
    function build() {
      var row = document.createElement('div'), cell = document.createElement('div');
      cell.setAttribute('class', 'box green');
      var inner = document.createElement('span');
      inner.textContent = 'x';
      cell.appendChild(inner);
      row.appendChild(cell);
      var before = row.children.length + '/' + cell.children.length;
      document.body.appendChild(row);
      return before + '|' + document.body.children[0].children[0].children.length;
    }
    view.show();
    </script></head><body></body></html>)";
  ASSERT_TRUE(SciterLoadHtml(h, reinterpret_cast<const uint8_t*>(html),
                             static_cast<uint32_t>(std::strlen(html)),
                             u"this://app/detached.html"));
  value r;
  ASSERT_TRUE(SciterCall(h, "build", 0, nullptr, &r));
  // Before the slash and the bar are the child counts of row and cell while detached, 1 and 1; the
  // last 1 is the cell's count looked up again through the body.
  EXPECT_EQ(r, value(u"1/1|1"));
  EXPECT_TRUE(waitFor([&] { return pixel(w, 5, 5) == 0x00FF00; })) << std::hex << pixel(w, 5, 5);
  w->close();
}

// A script that sets what is there already (a view re-rendered from its
// model) leaves the document as it is: the layout engine's document is
// rebuilt only for a change.
TEST_F(Engine, SettingWhatIsThereAlreadyRebuildsNothing) {
  auto* w = new TestWindow;
  GtkWidget* h = w->get_hwnd();
  const char* html =
      R"(<html><head><style>html, body { margin: 0 } #box { width: 20px; height: 20px; }
    .red { background-color: #ff0000; } .green { background-color: #00ff00; }</style><script>
    function same() { var b = document.getElementById('box'); b.setAttribute('class', 'red');
                      b.removeAttribute('hidden'); document.getElementById('label').textContent = 'one'; }
    function attr() { document.getElementById('box').setAttribute('class', 'green'); }
    function gone() { document.getElementById('box').removeAttribute('class'); }
    function text() { document.getElementById('label').textContent = 'two'; }
    view.show();
    </script></head><body><div id="box" class="red"></div><p id="label">one</p></body></html>)";
  ASSERT_TRUE(SciterLoadHtml(h, reinterpret_cast<const uint8_t*>(html),
                             static_cast<uint32_t>(std::strlen(html)), u"this://app/same.html"));
  EXPECT_TRUE(waitFor([&] { return pixel(w, 5, 5) == 0xFF0000; })) << std::hex << pixel(w, 5, 5);
  sciter::engine::EngineWindow* ew = sciter::engine::EngineWindow::of(h);
  ASSERT_NE(nullptr, ew);
  // Work left over from loading must be done first, or the check after the call to same could not
  // tell whose change is pending.
  ASSERT_TRUE(waitFor([&] { return !ew->changePending(); }));
  value r;
  ASSERT_TRUE(SciterCall(h, "same", 0, nullptr, &r));
  // Read right after the call without turning the main loop, because a turn could carry out a
  // pending change and clear the sign of it.
  EXPECT_FALSE(ew->changePending());
  // Each function differs from what the one before left behind: the class goes from red to green,
  // then away, and the label from one to two. Repeating a function would change nothing.
  for (const char* change : {"attr", "gone", "text"}) {
    SCOPED_TRACE(change);
    ASSERT_TRUE(waitFor([&] { return !ew->changePending(); }));
    ASSERT_TRUE(SciterCall(h, change, 0, nullptr, &r));
    EXPECT_TRUE(ew->changePending());
  }
  w->close();
}

// Peer text shown in a window: what follows it in the document (here a box
// under the text, recoloured by the same call) is still laid out and drawn,
// whatever control bytes the text holds, in an element's text or in an
// attribute.
class PeerTextControlBytes : public Engine {};

TEST_F(PeerTextControlBytes, TheRestOfTheDocumentStillShows) {
  auto* w = new TestWindow;
  GtkWidget* h = w->get_hwnd();
  const char* html =
      R"(<html><head><style>html, body { margin: 0 } p { margin: 0; height: 20px; overflow: hidden; }
    #after { width: 20px; height: 20px; } .green { background-color: #00ff00; }
    .blue { background-color: #0000ff; }</style><script>
    function show(text, inAttr, colour) {
      var p = document.getElementById('name');
      if (inAttr) p.setAttribute('title', text); else p.textContent = text;
      document.getElementById('after').setAttribute('class', colour);
    }
    view.show();
    </script></head><body><p id="name">x</p><div id="after" class="green"></div></body></html>)";
  ASSERT_TRUE(SciterLoadHtml(h, reinterpret_cast<const uint8_t*>(html),
                             static_cast<uint32_t>(std::strlen(html)), u"this://app/peer.html"));
  // The paragraph is fixed at 20 pixels with its overflow hidden, so the box stays on rows 20 to
  // 39 whatever text is shown, and row 25 lies inside it.
  EXPECT_TRUE(waitFor([&] { return pixel(w, 5, 25) == 0x00FF00; })) << std::hex << pixel(w, 5, 25);
  // Strings with a zero in them need their length spelled out, as the constructor from a pointer
  // stops at the first zero: Ann, zero, Bob is 7 units, and the last entry is 10.
  const std::u16string texts[] = {std::u16string(u"Ann\0Bob", 7), std::u16string(u"\0", 1),
                                  u"Ann\x1b[31m", u"a\x01\x07\x1f",
                                  std::u16string(u"file\0.txt\x0b", 10)};
  // The box starts out green, so the first step asks for blue. The colour then alternates over the
  // ten steps (five texts, each as text and as attribute), and a step that draws nothing cannot
  // pass on the colour of the one before.
  bool blue = true;
  for (const std::u16string& t : texts)
    for (bool inAttr : {false, true}) {
      SCOPED_TRACE(std::to_string(t.size()) + (inAttr ? " attribute" : " text"));
      const value args[] = {value(t), value(inAttr), value(blue ? u"blue" : u"green")};
      value r;
      ASSERT_TRUE(SciterCall(h, "show", 3, args, &r));
      const uint32_t want = blue ? 0x0000FFu : 0x00FF00u;
      EXPECT_TRUE(waitFor([&] { return pixel(w, 5, 25) == want; })) << std::hex << pixel(w, 5, 25);
      blue = !blue;
    }
  w->close();
}

// --- the image cache ------------------------------------------------------

// A 20x20 PNG of one colour as a data: address.
std::string pngAddress(uint32_t rgb) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 20, 20);
  // The fill colour is 0xRRGGBBAA, so the colour moves up by one byte and opaque alpha goes below
  // it: 0x00FF00 becomes 0x00FF00FF.
  gdk_pixbuf_fill(pb, (rgb << 8) | 0xFF);
  gchar* buf = nullptr;
  gsize len = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pb, &buf, &len, "png", nullptr, nullptr));
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(buf), len);
  std::string out = std::string("data:image/png;base64,") + b64;
  // The encoded text, the PNG bytes and the pixbuf are all owned here; out has its own copy of the
  // text.
  g_free(b64);
  g_free(buf);
  g_object_unref(pb);
  return out;
}

// Counts the image requests the window makes, by address.
struct CountingWindow : TestWindow {
  unsigned on_load_data(SCN_LOAD_DATA* rq) override {
    // An image served from the cache makes no request, so a count above 1 means that the image was
    // let go and loaded again.
    if (rq->dataType == ResourceImage) ++requests[aux::w2utf(rq->uri)];
    return sciter::window::on_load_data(rq);
  }
  std::map<std::string, int> requests;
};

// One image whose address a script changes, as the meeting window shows each
// new cursor image of the presenter; four images side by side.
const char* kImages =
    R"(<html><head><style>html, body { margin: 0 } img { display: block; width: 20px; height: 20px; }
    .row img { float: left; }</style><script>
    function show(url) { document.getElementById('cursor').setAttribute('src', url); }
    function row(a, b, c, d) { var r = document.getElementById('row'), u = [a, b, c, d];
      for (var i = 0; i < 4; ++i) { var m = document.createElement('img'); m.setAttribute('src', u[i]);
                                    r.appendChild(m); } }
    view.show();
    </script></head><body><img id="cursor"><div id="row" class="row"></div></body></html>)";

// Loads the image page into a counting window before each test. SciterSetOption on h sets that
// window's bound; without it the default applies.
class ImageCacheBound : public Engine {
protected:
  void SetUp() override {
    Engine::SetUp();
    if (IsSkipped()) return;
    w = new CountingWindow;
    h = w->get_hwnd();
    ASSERT_TRUE(SciterLoadHtml(h, reinterpret_cast<const uint8_t*>(kImages),
                               static_cast<uint32_t>(std::strlen(kImages)),
                               u"this://app/images.html"));
    ew = sciter::engine::EngineWindow::of(h);
    ASSERT_NE(nullptr, ew);
  }
  void TearDown() override {
    // gtest calls TearDown even after a skip in SetUp, when no window was made.
    if (w) w->close();
  }
  // Shows the image and waits until it is on screen.
  void show(uint32_t rgb, const std::string& url) {
    const value arg(url);
    value r;
    ASSERT_TRUE(SciterCall(h, "show", 1, &arg, &r));
    // Waiting for the colour makes sure that the image was really loaded and drawn, and so used,
    // before a test goes on to the next one.
    EXPECT_TRUE(waitFor([&] { return pixel(w, 5, 5) == rgb; }))
        << std::hex << rgb << ": " << pixel(w, 5, 5);
  }
  CountingWindow* w = nullptr;
  GtkWidget* h = nullptr;
  sciter::engine::EngineWindow* ew = nullptr;
};

// 100 cursor images one after the other: at most 64 are kept, and the one
// shown is the last.
TEST_F(ImageCacheBound, ANewAddressEachTimeKeepsAtMostTheBound) {
  for (uint32_t i = 0; i < 100; ++i) {
    // i goes into the green byte, from 0x0000FF for 0 to 0x0063FF for 99, so each picture has its
    // own address and colour. The macro is needed because an ASSERT inside show leaves only show.
    ASSERT_NO_FATAL_FAILURE(show(0x0000FF + (i << 8), pngAddress(0x0000FF + (i << 8))));
    ASSERT_LE(ew->cachedImages(), 64u) << i;
  }
  // Exactly the bound: old images go one by one as new ones come, and the cache is not emptied as
  // a whole.
  EXPECT_EQ(64u, ew->cachedImages());
}

// Bound 2: the image used least recently goes first; one kept is not asked
// for again, one let go is.
TEST_F(ImageCacheBound, TheLeastRecentlyUsedGoesFirst) {
  ASSERT_TRUE(SciterSetOption(h, OptionImageCacheSize, 2));
  const std::string a = pngAddress(0xFF0000), b = pngAddress(0x00FF00), c = pngAddress(0x0000FF);
  // Traced with room for two: a and b are loaded, a is used again, so c pushes out b. Then a is
  // still there, and b has to be loaded anew, which pushes out c. That makes one request for a,
  // two for b and one for c.
  const std::pair<uint32_t, const std::string*> steps[] = {{0xFF0000, &a}, {0x00FF00, &b},
                                                           {0xFF0000, &a}, {0x0000FF, &c},
                                                           {0xFF0000, &a}, {0x00FF00, &b}};
  for (const auto& s : steps)
    ASSERT_NO_FATAL_FAILURE(show(s.first, *s.second));
  EXPECT_EQ(1, w->requests[a]);
  EXPECT_EQ(2, w->requests[b]);
  EXPECT_EQ(1, w->requests[c]);
  EXPECT_EQ(2u, ew->cachedImages());
}

// A document showing more images than the bound: each is loaded once, all
// show, and the window settles (none is let go while the document uses it).
TEST_F(ImageCacheBound, ADocumentMayUseMoreThanTheBound) {
  ASSERT_TRUE(SciterSetOption(h, OptionImageCacheSize, 2));
  const uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};
  std::string urls[4];
  value args[4];
  for (int i = 0; i < 4; ++i) {
    urls[i] = pngAddress(colours[i]);
    args[i] = value(urls[i]);
  }
  value r;
  // One call adds the four images, so they are in use together while the bound is 2.
  ASSERT_TRUE(SciterCall(h, "row", 4, args, &r));
  EXPECT_TRUE(waitFor([&] {
    // The cursor image is a block of 20 pixels, which puts the row on rows 20 to 39. The four
    // images are 20 wide, so the samples lie at x = 5, 25, 45 and 65.
    for (int i = 0; i < 4; ++i)
      if (pixel(w, 20 * i + 5, 25) != colours[i]) return false;
    return !ew->changePending();
  })) << std::hex
      << pixel(w, 5, 25) << " " << pixel(w, 65, 25);
  // If images pushed one another out and were loaded again in turn, the window would not come to
  // rest: a change would be pending again, or a request count below would exceed 1.
  drain();
  EXPECT_FALSE(ew->changePending());
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(1, w->requests[urls[i]]) << i;
  // All four stay because the document uses them, though that is twice the bound.
  EXPECT_GE(ew->cachedImages(), 4u);
}

} // namespace

namespace {

TEST_F(Engine, TimersRunOnTheMainLoop) {
  auto* w = new TestWindow;
  GtkWidget* h = w->get_hwnd();
  const char* html = R"(<html><head><script>
    var fired = [], iv = 0, done = false;
    function start() {
      setTimeout(function (a) { fired.push('once' + a); }, 0, 1);
      var cancelled = setTimeout(function () { fired.push('cancelled'); }, 0);
      clearTimeout(cancelled);
      setTimeout(function () { throw new Error('in a timer'); }, 0);
      iv = setInterval(function () { fired.push('tick'); if (fired.length >= 4) {
        clearInterval(iv); setTimeout(function () { done = true; }, 3); } }, 1);
    }
    function result() { return done ? fired.join(',') : ''; }
    </script></head><body></body></html>)";
  ASSERT_TRUE(SciterLoadHtml(h, reinterpret_cast<const uint8_t*>(html),
                             static_cast<uint32_t>(std::strlen(html)), u"this://app/t.html"));
  value r;
  ASSERT_TRUE(SciterCall(h, "start", 0, nullptr, &r));
  EXPECT_TRUE(waitFor([&] {
    // result() returns an empty string until done is set, so the wait goes on until the last timer
    // has run.
    SciterCall(h, "result", 0, nullptr, &r);
    return !r.get_chars().empty();
  }));
  // The extra argument 1 reaches the callback, which gives once1. The cleared timer adds nothing,
  // and the one that throws does not stop the others. The interval clears itself when the list has
  // four entries; done is set 3 ms later, which leaves time for a stray tick to show up.
  EXPECT_EQ(r, value(u"once1,tick,tick,tick"));
  EXPECT_TRUE(w->log.has("script: Error: in a timer"));
  w->close();
}

struct Keys : sciter::event_handler {
  // One flag plays both parts: with wants the handler subscribes to keys and claims them, without
  // it the handler asks for behaviour events instead and should see no key.
  explicit Keys(bool wants) : wants(wants) {}
  bool subscription(HELEMENT, unsigned& groups) override {
    groups = wants ? sciter::HANDLE_KEY : sciter::HANDLE_BEHAVIOR_EVENT;
    return true;
  }
  bool on_key(HELEMENT, unsigned code, bool down) override {
    // A plus or minus for press or release and then the code, so that one list shows kind and
    // order.
    keys.push_back((down ? "+" : "-") + std::to_string(code));
    return wants;
  }
  bool wants;
  std::vector<std::string> keys;
};
// Globals, because the factories below hold their addresses and hand out the same object each
// time. The factories do not create or delete handlers.
Keys g_keysDeaf(false), g_keysWanted(true);
struct KeysFactory : sciter::behavior_factory {
  KeysFactory(const char* name, Keys* k) : behavior_factory(name), k(k) {}
  sciter::event_handler* create(HELEMENT) override { return k; }
  Keys* k;
};
KeysFactory g_deafFactory("t-keys-deaf", &g_keysDeaf), g_keysFactory("t-keys", &g_keysWanted);

TEST_F(Engine, KeysReachTheRootBehavioursThatSubscribe) {
  // The handlers last for the whole process, so keys from an earlier run of the test have to go
  // first.
  g_keysDeaf.keys.clear();
  g_keysWanted.keys.clear();
  auto* w = new TestWindow;
  GtkWidget* h = w->get_hwnd();
  const char* html = "<html><head><style>html { behavior: t-keys-deaf t-keys; }</style>"
                     "<script>view.show();</script></head><body></body></html>";
  ASSERT_TRUE(SciterLoadHtml(h, reinterpret_cast<const uint8_t*>(html),
                             static_cast<uint32_t>(std::strlen(html)), u"this://app/k.html"));
  // The events below name the widget's GDK window, which does not exist before the widget is
  // realized.
  ASSERT_TRUE(waitFor([&] { return gtk_widget_get_window(h) != nullptr; }));
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* e = gdk_event_new(type);
    // The event takes a reference of its own, which gdk_event_free gives back.
    e->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(h)));
    e->key.keyval = GDK_KEY_a;
    gtk_widget_event(h, e);
    gdk_event_free(e);
  }
  // Both handlers sit on the root element and the deaf one comes first in the list, so its empty
  // record is due to its subscription and not to its place.
  EXPECT_TRUE(g_keysDeaf.keys.empty());
  EXPECT_EQ(g_keysWanted.keys, (std::vector<std::string>{"+" + std::to_string(GDK_KEY_a),
                                                         "-" + std::to_string(GDK_KEY_a)}));
  w->close();
}

} // namespace
