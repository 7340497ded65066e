// The pointer over a document as a user moves and presses it, through the
// X server's test extension on a private display: :hover and :active
// styles, mouseenter/mouseleave, click on the release, dblclick,
// contextmenu, the pointer's shape and tooltips from titles.

#include "GtkFixture.h"

#include "UIEngine/EngineWindow.h"
#include "UIEngine/Window.h"
#include "UIValue/Archive.h"
#include "UIValue/ArchiveBuilder.h"
#include "UIValue/TextConvert.h"

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstring>
#include <string>
#include <vector>

namespace pointertest {

using namespace uitest;
using sciter::value;

const char* kDoc = R"(<html><head><style>
html, body { margin: 0; padding: 0; background: #ffffff; }
#a { height: 40px; background: #ff0000; cursor: pointer; }
#a:hover { background: #00ff00; }
#a:active { background: #0000ff; }
#b { height: 40px; background: #ffff00; cursor: text; }
#c { height: 40px; background: #808080; }
</style><script>
var seen = [];
function note(what) { return function (e) { seen.push(what); }; }
['a', 'b', 'in'].forEach(function (id) {
  var el = document.querySelector('#' + id);
  ['mouseenter', 'mouseleave', 'click', 'dblclick', 'contextmenu'].forEach(function (n) {
    el.on(n, note(n + ' ' + id));
  });
});
document.querySelector('body').on('click', function (e) {
  if (e.target === document.querySelector('body')) seen.push('click body');
});
function events() { var s = seen.join(','); seen = []; return s; }
view.show();
</script></head><body>
<div id="a" title="Mute the microphone"><div id="in" style="height: 20px"></div></div>
<div id="b">B</div>
<div id="c">C</div>
</body></html>)";

struct View : sciter::window {
  View() : window(WindowDebug) {
    add_ref();
    SciterSetupDebugOutput(get_hwnd(), &log, OutputLog::proc);
  }
  void close() {
    destroy();
    EXPECT_TRUE(waitFor([this] { return get_hwnd() == nullptr; }));
    release();
  }
  std::string events() {
    value out;
    SciterCall(get_hwnd(), "events", 0, nullptr, &out);
    return json::to_string(out);
  }
  // The events since the last look, once `want` has come (the X server and
  // GTK hand them on in their own time) or the wait is over.
  std::string eventsOnce(const std::string& want) {
    std::string got;
    waitFor([&] {
      const std::string more = events();
      if (!more.empty()) got += (got.empty() ? "" : ",") + more;
      return got.size() >= want.size();
    });
    return got;
  }
  OutputLog log;
};

class EnginePointer : public GtkTest {
protected:
  void SetUp() override {
    GtkTest::SetUp();
    if (IsSkipped()) return;
    sciter::ArchiveBuilder b;
    b.add("pointer.html", reinterpret_cast<const uint8_t*>(kDoc), std::strlen(kDoc));
    b.finish(m_blob);
    ASSERT_TRUE(sciter::archive::instance().open(m_blob.data(), m_blob.size()));
    view = new View;
    gtk_window_move(GTK_WINDOW(view->get_hwnd()), 40, 40);
    ASSERT_TRUE(view->load_file(u"this://app/pointer.html"));
    ASSERT_TRUE(waitFor([&] { return pixelAt(view->get_hwnd(), 10, 100) == 0x808080; }));
    // The pointer starts outside the window.
    moveTo(-30, -30);
    view->events();
  }
  void TearDown() override {
    if (view) view->close();
    drain();
  }
  GdkWindow* area() { return gtk_widget_get_window(gtk_bin_get_child(GTK_BIN(view->get_hwnd()))); }
  // Moves the X server's test pointer to a point of the view, and waits
  // until the view has seen it there.
  void moveTo(int x, int y) {
    int ox = 0, oy = 0;
    gdk_window_get_origin(area(), &ox, &oy);
    XTestFakeMotionEvent(xdpy(), -1, ox + x, oy + y, CurrentTime);
    XSync(xdpy(), False);
    const bool inside = x >= 0 && y >= 0;
    EXPECT_TRUE(waitFor([&] {
      int px = 0, py = 0;
      engine()->lastPointer(px, py);
      return inside ? px == x && py == y : px == -1;
    })) << x
        << "," << y;
  }
  // Presses or releases a button where the pointer is, and lets the view
  // take it.
  void button(int x, int y, unsigned b, bool down) {
    moveTo(x, y);
    XTestFakeButtonEvent(xdpy(), b, down ? True : False, CurrentTime);
    XSync(xdpy(), False);
    gdk_display_sync(gdk_window_get_display(area()));
    waitFor([&] {
      drain();
      return true;
    });
  }
  Display* xdpy() { return GDK_WINDOW_XDISPLAY(area()); }
  uint32_t at(int x, int y) { return pixelAt(view->get_hwnd(), x, y); }
  sciter::engine::EngineWindow* engine() {
    return sciter::engine::EngineWindow::of(view->get_hwnd());
  }

  std::vector<uint8_t> m_blob;
  View* view = nullptr;
};

TEST_F(EnginePointer, HoverStylesEnterAndLeaveAndThePointersShapeFollowThePointer) {
  EXPECT_EQ(0xff0000u, at(10, 30));
  moveTo(10, 30);
  EXPECT_TRUE(waitFor([&] { return at(10, 30) == 0x00ff00; })) << std::hex << at(10, 30);
  EXPECT_EQ("pointer", engine()->pointerShape());
  EXPECT_NE(nullptr, gdk_window_get_cursor(area()));
  // Into the inner element: entered without leaving its parent.
  moveTo(10, 10);
  // Onto the next: both left (innermost first), the other entered.
  moveTo(10, 60);
  EXPECT_TRUE(waitFor([&] { return at(10, 30) == 0xff0000; })) << std::hex << at(10, 30);
  EXPECT_EQ("text", engine()->pointerShape());
  moveTo(10, 100);
  EXPECT_EQ("", engine()->pointerShape());
  EXPECT_EQ(nullptr, gdk_window_get_cursor(area()));
  const std::string order =
      "mouseenter a,mouseenter in,mouseleave in,mouseleave a,mouseenter b,mouseleave b";
  EXPECT_EQ(order, view->eventsOnce(order));
}

TEST_F(EnginePointer, AClickIsTheReleaseOverThePressedElement) {
  moveTo(10, 30);
  view->events();
  // Held: :active shows, no click yet.
  button(10, 30, 1, true);
  EXPECT_TRUE(waitFor([&] { return at(10, 30) == 0x0000ff; })) << std::hex << at(10, 30);
  EXPECT_EQ("", view->events());
  button(10, 30, 1, false);
  EXPECT_TRUE(waitFor([&] { return at(10, 30) == 0x00ff00; })) << std::hex << at(10, 30);
  EXPECT_EQ("click a", view->eventsOnce("click a"));
  // Released over the inner element: still the pressed one's click. (Each
  // press is farther from the last than a double click may be.)
  button(40, 30, 1, true);
  button(40, 10, 1, false);
  EXPECT_EQ("mouseenter in,click a", view->eventsOnce("mouseenter in,click a"));
  // Dragged off onto another: the click is the body's they share.
  button(70, 30, 1, true);
  button(70, 60, 1, false);
  EXPECT_EQ("mouseleave in,mouseleave a,mouseenter b,click body",
            view->eventsOnce("mouseleave in,mouseleave a,mouseenter b,click body"));
}

TEST_F(EnginePointer, DoubleClicksAndTheContextMenuButton) {
  moveTo(10, 60);
  view->events();
  multiClick(gtk_bin_get_child(GTK_BIN(view->get_hwnd())), 10, 60, 2);
  EXPECT_EQ("click b,click b,dblclick b", view->eventsOnce("click b,click b,dblclick b"));
  button(10, 60, 3, true);
  button(10, 60, 3, false);
  EXPECT_EQ("contextmenu b", view->eventsOnce("contextmenu b"));
}

// The text of the tooltip window GTK shows, or "".
void labelsOf(GtkWidget* w, std::string& out) {
  if (GTK_IS_LABEL(w)) out += gtk_label_get_text(GTK_LABEL(w));
  if (GTK_IS_CONTAINER(w))
    gtk_container_foreach(
        GTK_CONTAINER(w),
        [](GtkWidget* c, gpointer o) { labelsOf(c, *static_cast<std::string*>(o)); }, &out);
}
std::string shownTooltip() {
  std::string text;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (gtk_widget_get_mapped(w) && std::strcmp(G_OBJECT_TYPE_NAME(w), "GtkTooltipWindow") == 0)
      labelsOf(w, text);
  }
  g_list_free(all);
  return text;
}

TEST_F(EnginePointer, ATitleShowsAsATooltipAfterTheUsualDelay) {
  // GTK starts a tip's delay on a motion inside the widget; the test
  // pointer's single jump is not always taken as one after a window of an
  // earlier case went, so the pointer rests a little, then moves on by a
  // pixel, as a hand does.
  bool shown = false;
  for (int i = 0; i < 5 && !shown; ++i) {
    moveTo(10 + i, 12);
    const gint64 until = g_get_monotonic_time() + 1500 * 1000;
    shown = waitFor([&] {
              return shownTooltip() == "Mute the microphone" || g_get_monotonic_time() > until;
            }) &&
            shownTooltip() == "Mute the microphone";
  }
  EXPECT_TRUE(shown) << shownTooltip();
  // Off the element: the tip goes, and an element without a title has none.
  moveTo(10, 100);
  EXPECT_TRUE(waitFor([] { return shownTooltip().empty(); })) << shownTooltip();
}

} // namespace pointertest
