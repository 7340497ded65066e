// The engine's tab strip on a real document: the current tab and panel at
// attach, clicks and script calls that change them, disabled tabs, a nested
// strip that keeps its own, and the panels' pixels on the private display.

#include "GtkFixture.h"

#include "UIEngine/Tabs.h"
#include "UIEngine/Window.h"
#include "UIValue/Archive.h"
#include "UIValue/ArchiveBuilder.h"
#include "UIValue/TextConvert.h"

#include <gtk/gtk.h>

#include <cstring>
#include <string>

namespace tabstest {

using sciter::value;
using namespace uitest;

// The outer strip marks t2 as selected and t3 as disabled, while the nested strip in p3 marks
// none, so both ways of finding a first tab are covered. Heads are 20 px high and the first two
// panels 30 px, so y 35 falls in p1 or p2. With p3 shown, y 35 is p3's own blue beside the inner
// head, and y 50 lies in q1 or q2, which start at 40. The field's name p9 matches no tab's panel
// attribute.
const char* kTabsDoc = R"(<html><head><style>
html, body { margin: 0; padding: 0; }
#strip, #inner { behavior: tabs; }
.head span { display: inline-block; width: 40px; height: 20px; }
[panel][selected] { background-color: #000000; }
.panel { height: 30px; }
#p1 { background-color: #ff0000; }
#p2 { background-color: #00ff00; }
#p3 { background-color: #0000ff; }
#q1 { background-color: #ffff00; }
#q2 { background-color: #00ffff; }
</style><script>
var changes = [];
document.getElementById('strip').addEventListener('tabchange', function (e) {
  changes.push(this.id + ':' + e.data); });
document.getElementById('inner').addEventListener('tabchange', function (e) {
  changes.push(this.id + ':' + e.data); return true; });
view.show();
</script></head><body>
<div id="strip">
  <div class="head"><span id="t1" panel="p1">1</span><span id="t2" panel="p2" selected>2</span><span id="t3" panel="p3" disabled>3</span></div>
  <div class="panel" id="p1" name="p1"></div>
  <div class="panel" id="p2" name="p2"></div>
  <div id="p3" name="p3">
    <div id="inner">
      <div class="head"><span id="u1" panel="q1">a</span><span id="u2" panel="q2">b</span></div>
      <div class="panel" id="q1" name="q1"></div>
      <div class="panel" id="q2" name="q2"></div>
    </div>
  </div>
  <input id="field" name="p9">
</div>
</body></html>)";

// Builds the archive on the first call and returns the same bytes afterwards. The static vector
// keeps them in place after open() has returned, for as long as the tests run.
std::vector<uint8_t>& tabsBlob() {
  static std::vector<uint8_t> b;
  if (b.empty()) {
    sciter::ArchiveBuilder builder;
    builder.add("tabs.html", reinterpret_cast<const uint8_t*>(kTabsDoc), std::strlen(kTabsDoc));
    builder.finish(b);
  }
  return b;
}

// A window that holds a reference to itself from construction, so it must be ended with close()
// and not deleted. Script results and clicks go through it, and its debug output is collected in
// log.
struct TabsView : sciter::window {
  TabsView() : window(WindowAlpha | WindowDebug) {
    add_ref();
    SciterSetupDebugOutput(get_hwnd(), &log, OutputLog::proc);
  }
  void close() {
    // The order matters: the wait reads get_hwnd() on this object, so the reference is given up
    // only after the native window has gone.
    destroy();
    EXPECT_TRUE(waitFor([this] { return get_hwnd() == nullptr; }));
    release();
  }
  std::string eval(const std::string& script) {
    value out;
    std::u16string s = aux::utf2w(script.c_str(), script.size());
    SciterEval(get_hwnd(), s.c_str(), static_cast<unsigned>(s.size()), &out);
    // Results are compared as text, so a boolean arrives as "true" or "false", and the tests
    // expect strings without quotes around them.
    return json::to_string(out);
  }
  // Which of the elements carry the attribute.
  std::string marked(const char* attribute, const char* ids) {
    // The result keeps the order of the ids passed in, joined by blanks, and is empty when none
    // has the attribute. Each id must exist in the document, because hasAttribute is called on the
    // lookup's result unchecked. Neither argument may contain a single quote, since both are
    // pasted into script literals.
    return eval(std::string("(function () { var out = []; var ids = '") + ids +
                "'.split(' '); for (var i = 0; i < ids.length; ++i)"
                " if (document.getElementById(ids[i]).hasAttribute('" +
                attribute + "')) out.push(ids[i]); return out.join(' '); })()");
  }
  // A click as the engine delivers one from the pointer.
  void click(const char* id) {
    HELEMENT he = nullptr;
    SciterSelectElement(get_hwnd(), (std::string("#") + id).c_str(), &he);
    // A failed assertion here returns from click() only; the calling test goes on with its next
    // line.
    ASSERT_NE(nullptr, he);
    value data = value::make_map();
    UIEvent ev;
    ev.code = EventCustom;
    ev.name = "click";
    ev.data = &data;
    SciterSendEvent(he, ev, nullptr);
    // Lets work queued by the click run before the caller looks at the attributes.
    drain();
  }
  OutputLog log;
};

// Loads the document into a fresh 300x200 window for each test, so a tab chosen or enabled in one
// test does not carry over to the next.
class Tabs : public GtkTest {
protected:
  void SetUp() override {
    GtkTest::SetUp();
    // The base fixture may skip the test. The view then stays null, which is why TearDown checks
    // it.
    if (IsSkipped()) return;
    ASSERT_TRUE(sciter::archive::instance().open(tabsBlob().data(), tabsBlob().size()));
    view = new TabsView;
    SciterSetOption(view->get_hwnd(), OptionScriptFeatures, FeatureEval);
    gtk_window_resize(GTK_WINDOW(view->get_hwnd()), 300, 200);
    ASSERT_TRUE(view->load_file(u"this://app/tabs.html"));
  }
  void TearDown() override {
    if (view) view->close();
  }
  // The colour below the 20 px head (at 50: below the nested strip's head).
  uint32_t panelPixel(int y = 35) { return pixelAt(view->get_hwnd(), 100, y); }
  TabsView* view = nullptr;
};

TEST_F(Tabs, TheTabMarkedSelectedIsCurrentAndItsPanelTheOnlyOneShown) {
  EXPECT_EQ(&sciter::tabs_instance, sciter::behavior_factory::find("tabs"));
  EXPECT_EQ("t2", view->marked("selected", "t1 t2 t3"));
  EXPECT_EQ("p2", view->marked("current", "p1 p2 p3"));
  EXPECT_EQ("p1 p3", view->marked("hidden", "p1 p2 p3"));
  // The nested strip chose its own first tab; an input's name is no panel.
  EXPECT_EQ("u1", view->marked("selected", "u1 u2"));
  EXPECT_EQ("q2", view->marked("hidden", "q1 q2"));
  EXPECT_EQ("", view->marked("hidden", "field"));
  EXPECT_EQ("p2", view->eval("$('#strip').currentTab()"));
  EXPECT_TRUE(waitFor([this] { return panelPixel() == 0x00FF00; })) << std::hex << panelPixel();
  // Tabs are 40 px wide, so x 60 is in the middle of t2, which spans 40 to 80. Black comes from
  // the [panel][selected] rule and shows that the attribute also restyles the tab.
  EXPECT_EQ(0x000000u, pixelAt(view->get_hwnd(), 60, 10)); // the selected tab's own style
  // Choosing the first tab at attach is not a change: no tabchange has reached the listeners.
  EXPECT_EQ("", view->eval("changes.join(',')"));
}

TEST_F(Tabs, ClicksAndScriptCallsChangeTheCurrentTabButNotToADisabledOne) {
  view->click("t1");
  EXPECT_EQ("t1", view->marked("selected", "t1 t2 t3"));
  EXPECT_EQ("p1", view->marked("current", "p1 p2 p3"));
  EXPECT_EQ("p2 p3", view->marked("hidden", "p1 p2 p3"));
  EXPECT_TRUE(waitFor([this] { return panelPixel() == 0xFF0000; })) << std::hex << panelPixel();
  EXPECT_TRUE(waitFor([this] { return view->eval("changes.join(',')") == "strip:p1"; }));

  // Again on the current one, and on the disabled one: nothing changes.
  view->click("t1");
  // Both clicks must leave no trace in changes either; the exact list compared at the end of the
  // test would show an extra entry.
  view->click("t3");
  EXPECT_EQ("t1", view->marked("selected", "t1 t2 t3"));
  EXPECT_EQ("false", view->eval("$('#strip').selectTab('p3')"));
  EXPECT_EQ("false", view->eval("$('#strip').selectTab('nothing')"));
  // selectTab takes a panel's name, so an index is refused just like an unknown name.
  EXPECT_EQ("false", view->eval("$('#strip').selectTab(2)"));
  EXPECT_EQ("p1", view->eval("$('#strip').currentTab()"));

  // Enabled, it can be chosen by the scripts.
  view->eval("$('#t3').removeAttribute('disabled')");
  EXPECT_EQ("true", view->eval("$('#strip').selectTab('p3')"));
  EXPECT_EQ("p3", view->marked("current", "p1 p2 p3"));
  EXPECT_TRUE(waitFor([this] { return panelPixel() == 0x0000FF; })) << std::hex << panelPixel();
  // The nested strip's first panel appears along with p3, although nobody has clicked in that
  // strip.
  EXPECT_TRUE(waitFor([this] { return panelPixel(50) == 0xFFFF00; })) << std::hex << panelPixel(50);
  EXPECT_TRUE(waitFor([this] { return view->eval("changes.join(',')") == "strip:p1,strip:p3"; }));
}

TEST_F(Tabs, ANestedStripKeepsItsOwnTabsAndClicks) {
  EXPECT_EQ("true",
            view->eval("$('#t3').removeAttribute('disabled'); $('#strip').selectTab('p3')"));
  // Without this the outer strip's own strip:p3 could arrive after the list is emptied and spoil
  // the comparison below.
  drain(); // the change posted
  view->eval("changes = []");
  view->click("u2");
  EXPECT_EQ("u2", view->marked("selected", "u1 u2"));
  EXPECT_EQ("q1", view->marked("hidden", "q1 q2"));
  // The outer strip's tab stays, and only the inner strip reports.
  EXPECT_EQ("t3", view->marked("selected", "t1 t2 t3"));
  EXPECT_EQ("p3", view->marked("current", "p1 p2 p3"));
  EXPECT_TRUE(waitFor([this] { return panelPixel(50) == 0x00FFFF; })) << std::hex << panelPixel(50);
  EXPECT_TRUE(waitFor([this] { return view->eval("changes.join(',')") == "inner:q2"; }));
  EXPECT_EQ("q2", view->eval("$('#inner').currentTab()"));
  // p1 is a panel of the outer strip, so the inner one does not know the name.
  EXPECT_EQ("false", view->eval("$('#inner').selectTab('p1')"));
}

} // namespace tabstest
