// Scroll containers and the scrolling document on the private display: the
// wheel (as GDK smooth deltas), the scrollbar's thumb and track, keys, the
// content kept at its newest line, the scripts' scrollTop, scrollHeight,
// clientHeight and scrollIntoView, the scroll event, clicks after a scroll,
// and that none of it lays the document out again.

#include "GtkFixture.h"

#include "UIEngine/EngineWindow.h"
#include "UIEngine/Window.h"
#include "UIValue/Archive.h"
#include "UIValue/ArchiveBuilder.h"
#include "UIValue/TextConvert.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <cstring>
#include <string>

namespace scrolltest {

using sciter::value;
using namespace uitest;

// Twenty 20 px lines in a 100 px box, each of its own red (12 a line), and
// a document taller than its 300x200 window.
const char* kScrollDoc = R"(<html><head><style>
html, body { margin: 0; padding: 0; }
#box { height: 100px; width: 200px; overflow: auto; background-color: #ffffff; }
.line { height: 20px; width: 150px; }
#tall { height: 400px; background-color: #0000ff; }
#inner { height: 40px; overflow: auto; }
</style><script>
var clicks = [], scrolls = [];
var box = document.getElementById('box');
for (var i = 0; i < 20; ++i) {
  var l = document.createElement('div');
  l.setAttribute('class', 'line');
  l.setAttribute('id', 'l' + i);
  l.setAttribute('style', 'background-color: rgb(' + (i * 12) + ', 128, 0)');
  box.appendChild(l);
}
box.addEventListener('click', function (e) { clicks.push(e.target.id); });
box.addEventListener('scroll', function (e) { scrolls.push(e.data.scrollTop); });
function add(n) {
  for (var i = 0; i < n; ++i) {
    var l = document.createElement('div');
    l.setAttribute('class', 'line');
    box.appendChild(l);
  }
}
view.show();
</script></head><body>
<div id="box"></div>
<div id="tall"><input id="field"><div id="knob" tabindex="0">k</div></div>
</body></html>)";

std::vector<uint8_t>& scrollBlob() {
  static std::vector<uint8_t> b;
  if (b.empty()) {
    sciter::ArchiveBuilder builder;
    builder.add("scroll.html", reinterpret_cast<const uint8_t*>(kScrollDoc),
                std::strlen(kScrollDoc));
    builder.finish(b);
  }
  return b;
}

struct ScrollView : sciter::window {
  ScrollView() : window(WindowAlpha | WindowDebug) { add_ref(); }
  void close() {
    destroy();
    EXPECT_TRUE(waitFor([this] { return get_hwnd() == nullptr; }));
    release();
  }
};

class EngineScroll : public GtkTest {
protected:
  void SetUp() override {
    GtkTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(sciter::archive::instance().open(scrollBlob().data(), scrollBlob().size()));
    view = new ScrollView;
    SciterSetOption(view->get_hwnd(), OptionScriptFeatures, FeatureEval);
    gtk_window_resize(GTK_WINDOW(view->get_hwnd()), 300, 200);
    ASSERT_TRUE(view->load_file(u"this://app/scroll.html"));
    ASSERT_TRUE(waitFor([this] { return line(5) == 0; })) << std::hex << pixel(50, 5);
    w = sciter::engine::EngineWindow::of(view->get_hwnd());
    ASSERT_NE(nullptr, w);
  }
  void TearDown() override {
    if (view) view->close();
  }
  std::string eval(const std::string& script) {
    value out;
    std::u16string s = aux::utf2w(script.c_str(), script.size());
    SciterEval(view->get_hwnd(), s.c_str(), static_cast<unsigned>(s.size()), &out);
    return json::to_string(out);
  }
  int num(const std::string& script) { return std::stoi(eval(script)); }
  uint32_t pixel(int x, int y) { return pixelAt(view->get_hwnd(), x, y); }
  // Which line shows at that height of the box (-1: none).
  int line(int y) {
    const uint32_t p = pixel(50, y);
    if ((p & 0xFFFF) != 0x8000) return -1;
    return static_cast<int>((p >> 16) / 12);
  }
  // The line that should show there for the box's offset.
  int expected(int y) { return (num("box.scrollTop") + y) / 20; }
  bool shows(int y) {
    return waitFor([&] { return line(y) == expected(y); });
  }
  // The wheel as GDK delivers it to the window's drawing area.
  void wheel(double dy, int x = 50, int y = 50) {
    GtkWidget* area = gtk_bin_get_child(GTK_BIN(view->get_hwnd()));
    GdkEvent* e = gdk_event_new(GDK_SCROLL);
    e->scroll.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(area)));
    e->scroll.direction = GDK_SCROLL_SMOOTH;
    e->scroll.delta_y = dy;
    e->scroll.x = x;
    e->scroll.y = y;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    gdk_event_set_device(e, gdk_seat_get_pointer(seat));
    gtk_widget_event(area, e);
    gdk_event_free(e);
  }
  bool key(unsigned keyval) {
    const bool taken = w->onKey(keyval, true, 0);
    w->onKey(keyval, false, 0);
    return taken;
  }
  ScrollView* view = nullptr;
  sciter::engine::EngineWindow* w = nullptr;
};

TEST_F(EngineScroll, TheWheelMovesTheBoxUnderThePointerThenTheDocument) {
  EXPECT_EQ(400, num("box.scrollHeight"));
  EXPECT_EQ(100, num("box.clientHeight"));
  const unsigned layouts = w->layouts();
  wheel(1);
  // A notch is GTK's step for a 100 px page: 100^(2/3), 22 px.
  EXPECT_EQ(22, num("box.scrollTop"));
  EXPECT_TRUE(shows(5)) << line(5);
  EXPECT_TRUE(shows(95)) << line(95);
  wheel(0.5); // a smooth delta: half a notch
  EXPECT_EQ(33, num("box.scrollTop"));
  wheel(-2);
  EXPECT_EQ(0, num("box.scrollTop"));
  EXPECT_TRUE(shows(5));
  // At its end the box passes the wheel to the document.
  wheel(100);
  EXPECT_EQ(300, num("box.scrollTop"));
  EXPECT_EQ(0, num("document.documentElement.scrollTop"));
  wheel(1);
  EXPECT_EQ(300, num("box.scrollTop"));
  EXPECT_EQ(35, num("document.documentElement.scrollTop")); // 200^(2/3)
  EXPECT_TRUE(waitFor([&] { return line(5) == (300 + 35 + 5) / 20; })) << line(5);
  // Outside the box it is the document's at once.
  wheel(-1, 250, 150);
  EXPECT_EQ(0, num("document.documentElement.scrollTop"));
  EXPECT_EQ(300, num("box.scrollTop"));
  drain();
  EXPECT_EQ(layouts, w->layouts()); // drawn moved, never laid out again
}

TEST_F(EngineScroll, TheThumbDragsAndTheTrackPagesAndTheScrollEventTells) {
  // The thumb: a quarter of the 100 px track, at its top.
  EXPECT_TRUE(waitFor([&] { return pixel(195, 5) == 0x8a96a3; })) << std::hex << pixel(195, 5);
  EXPECT_EQ(0xe4e8edu, pixel(195, 60));
  const unsigned layouts = w->layouts();
  // A click on the track below the thumb: nine tenths of a page.
  w->onButton(195, 80, 1);
  w->onPointer("mouseup", 195, 80, 0, 0, 1);
  EXPECT_EQ(90, num("box.scrollTop"));
  EXPECT_TRUE(shows(5));
  // Dragging the thumb (now at 22..47) down to 36: 36 of its 75 px of room.
  w->onButton(195, 30, 1);
  w->onPointer("mousemove", 195, 44, 0, 0, 1);
  EXPECT_EQ(144, num("box.scrollTop"));
  w->onPointer("mousemove", 195, 500, 0, 0, 1);
  EXPECT_EQ(300, num("box.scrollTop"));
  w->onPointer("mousemove", 195, 8, 0, 0, 1);
  EXPECT_EQ(0, num("box.scrollTop"));
  w->onPointer("mouseup", 195, 8, 0, 0, 1);
  EXPECT_EQ("[]", eval("JSON.stringify(clicks)")); // the scrollbar's presses
  // Released, the pointer moves nothing.
  w->onPointer("mousemove", 195, 60, 0, 0, 0);
  EXPECT_EQ(0, num("box.scrollTop"));
  EXPECT_TRUE(waitFor([&] { return eval("scrolls[scrolls.length - 1]") == "0"; }))
      << eval("JSON.stringify(scrolls)");
  EXPECT_EQ(layouts, w->layouts());
}

TEST_F(EngineScroll, KeysScrollTheFocusedContentButATextInputKeepsItsOwn) {
  // Clicked into, the box takes the keys; nothing has the focus.
  w->onButton(50, 50, 1);
  w->onRelease(50, 50, 1); // a click is press and release
  EXPECT_EQ("[\"l2\"]", eval("JSON.stringify(clicks)"));
  EXPECT_TRUE(key(GDK_KEY_Page_Down));
  EXPECT_EQ(90, num("box.scrollTop"));
  EXPECT_TRUE(key(GDK_KEY_Down));
  EXPECT_EQ(130, num("box.scrollTop"));
  EXPECT_TRUE(key(GDK_KEY_End));
  EXPECT_EQ(300, num("box.scrollTop"));
  EXPECT_TRUE(key(GDK_KEY_Up));
  EXPECT_EQ(260, num("box.scrollTop"));
  EXPECT_TRUE(key(GDK_KEY_Home));
  EXPECT_EQ(0, num("box.scrollTop"));
  EXPECT_TRUE(shows(5));
  // A document listener that takes the key comes first.
  eval("document.documentElement.addEventListener('keydown', function (e) {"
       " return e.data.keyCode === 0xff56; })"); // Page Down
  EXPECT_TRUE(key(GDK_KEY_Page_Down));
  EXPECT_EQ(0, num("box.scrollTop"));
  // A focused element outside the box scrolls the document.
  EXPECT_EQ("true", eval("document.getElementById('knob').focus()"));
  EXPECT_TRUE(key(GDK_KEY_End));
  EXPECT_EQ(300, num("document.documentElement.scrollTop"));
  EXPECT_EQ(0, num("box.scrollTop"));
  // The field given the focus comes into sight (its top at the top: it
  // lay above); focused, it keeps Home and End and takes no page keys.
  EXPECT_EQ("true", eval("document.getElementById('field').focus()"));
  EXPECT_EQ(100, num("document.documentElement.scrollTop"));
  key(GDK_KEY_Home);
  EXPECT_FALSE(key(GDK_KEY_Up));
  EXPECT_EQ(100, num("document.documentElement.scrollTop"));
  // Given the focus while in sight, nothing moves.
  EXPECT_EQ("true", eval("document.getElementById('knob').focus()"));
  EXPECT_EQ(100, num("document.documentElement.scrollTop"));
}

TEST_F(EngineScroll, ABoxAtItsEndKeepsTheNewestLineAndOneScrolledUpStays) {
  eval("box.scrollTop = 1000");
  EXPECT_EQ(300, num("box.scrollTop"));
  eval("add(3)");
  EXPECT_EQ(360, num("box.scrollTop"));
  EXPECT_EQ(460, num("box.scrollHeight"));
  EXPECT_TRUE(waitFor([&] { return pixel(50, 95) == 0xffffff; })); // the new (white) lines
  // Scrolled up by the user, it stays where it was.
  wheel(-1);
  EXPECT_EQ(338, num("box.scrollTop"));
  eval("add(2)");
  EXPECT_EQ(338, num("box.scrollTop"));
  // Content taken away clamps the offset.
  eval("for (var i = 0; i < 10; ++i) document.getElementById('l' + i).remove()");
  EXPECT_EQ(200, num("box.scrollTop"));
  EXPECT_TRUE(waitFor([&] { return eval("scrolls[scrolls.length - 1]") == "200"; }))
      << eval("JSON.stringify(scrolls)");
}

// A box whose content fits is at its top, not at its end: filled from
// empty past its height it shows its first lines. Scrolled to its end, it
// follows its end from then on.
TEST_F(EngineScroll, ABoxFilledFromEmptyStaysAtItsTop) {
  eval("fit = document.createElement('div'); fit.setAttribute('id', 'inner');"
       "document.getElementById('tall').insertChild(fit, 0);"
       "lines = function (n) { for (var i = 0; i < n; ++i)"
       "  fit.appendChild(document.createElement('div')).setAttribute('class', 'line'); }; 0");
  eval("lines(1)");
  EXPECT_EQ(40, num("fit.scrollHeight")); // (its own height: the line fits)
  EXPECT_EQ(0, num("fit.scrollTop"));
  eval("lines(5)");
  EXPECT_EQ(120, num("fit.scrollHeight"));
  EXPECT_EQ(0, num("fit.scrollTop"));
  // Emptied and filled again, still at its top.
  eval("while (fit.children.length) fit.children[0].remove(); 0");
  EXPECT_EQ(40, num("fit.scrollHeight"));
  eval("lines(4)");
  EXPECT_EQ(0, num("fit.scrollTop"));
  eval("fit.scrollTop = 1000");
  EXPECT_EQ(40, num("fit.scrollTop"));
  eval("lines(1)");
  EXPECT_EQ(60, num("fit.scrollTop"));
}

TEST_F(EngineScroll, ScriptsScrollAndAClickAfterwardsHitsWhatShows) {
  eval("box.scrollTop = 45");
  EXPECT_EQ(45, num("box.scrollTop"));
  EXPECT_TRUE(shows(10));
  // y 10 shows content 55: line 2; below the box lies the document.
  w->onButton(50, 10, 1);
  w->onRelease(50, 10, 1); // a click is press and release
  w->onButton(50, 99, 1);
  w->onRelease(50, 99, 1); // a click is press and release
  w->onButton(50, 101, 1);
  w->onRelease(50, 101, 1); // a click is press and release
  EXPECT_EQ("[\"l2\",\"l7\"]", eval("JSON.stringify(clicks)"));
  EXPECT_EQ("[0,35,150,20]", eval("JSON.stringify(document.getElementById('l4').box())"));
  eval("box.scrollTop = -5");
  EXPECT_EQ(0, num("box.scrollTop"));
  eval("document.getElementById('l12').scrollIntoView()");
  EXPECT_EQ(240, num("box.scrollTop"));
  eval("document.getElementById('l12').scrollIntoView(false)");
  EXPECT_EQ(160, num("box.scrollTop"));
  EXPECT_TRUE(shows(50));
  // Inside the document's own scroll too: the field comes to the top.
  eval("document.getElementById('field').scrollIntoView()");
  EXPECT_EQ(100, num("document.documentElement.scrollTop"));
  EXPECT_EQ(200, num("document.documentElement.clientHeight"));
  EXPECT_EQ(500, num("document.documentElement.scrollHeight"));
  EXPECT_EQ(20, num("document.getElementById('l3').clientHeight"));
  EXPECT_EQ(0, num("document.getElementById('l3').scrollTop"));
  EXPECT_EQ(4, num("document.getElementById('field').box()[1]"));
}

} // namespace scrolltest
