// Element popups: an element of a view shown in a window of its own,
// placed against its anchor, its pixels and window-manager hints read back
// from the private X server (openbox), POPUP_READY bubbling to the
// behaviours of its ancestors, clicks through the X server's test pointer,
// dismissal, and the popup following its anchor and its content.

#include "GtkFixture.h"

#include "Mootline/DesktopEnvironment.h"
#include "UIEngine/Behavior.h"
#include "UIEngine/Popup.h"
#include "UIEngine/Window.h"
#include "UIEngine/WindowPlacement.h"
#include "UIValue/Archive.h"
#include "UIValue/ArchiveBuilder.h"
#include "UIValue/TextConvert.h"
#include "support/ScopedEnv.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace popuptest {

using sciter::value;
using sciter::engine::place_popup;
using namespace uitest;

// --- placement against an anchor ------------------------------------------------

TEST(PopupPlacement, SidesCornersFlipsAndTheWorkArea) {
  // Edges are inclusive here and in every rectangle below: this area is 1000 by 800, and a width
  // is right - left + 1.
  const UIRect area{0, 0, 999, 799};
  const UIRect anchor{100, 100, 179, 129}; // 80 x 30
  // One row of the table. The placement digit follows a numeric keypad with the anchor in the
  // middle: 2 below, 8 above, 4 left, 6 right, 1, 3, 7 and 9 the corners, 5 centred on it. With
  // inclusive edges a popup 120 wide that starts at 100 ends at 219.
  struct Case {
    const char* name;
    UIRect anchor;
    int width, height, placement;
    UIRect expected;
  };
  // Some rows worked out: below puts the top at 129 + 1 = 130 and the bottom at 130 + 50 - 1 =
  // 179. Centring 40 x 10 gives left 100 + (80 - 40) / 2 = 120 and top 100 + (30 - 10) / 2 = 110.
  // Under an anchor ending at 789, a height of 50 would reach 839, past 799, so it flips to
  // 710..759. A height of 700 fits on neither side of 300..329 and is moved up until it ends at
  // 799, which makes its top 100.
  const Case cases[] = {
      {"below, left edges aligned", anchor, 120, 50, 2, {100, 130, 219, 179}},
      {"above", anchor, 120, 50, 8, {100, 50, 219, 99}},
      {"left, top edges aligned", anchor, 60, 50, 4, {40, 100, 99, 149}},
      {"right", anchor, 60, 50, 6, {180, 100, 239, 149}},
      {"below left corner", anchor, 60, 50, 1, {40, 130, 99, 179}},
      {"below right corner", anchor, 60, 50, 3, {180, 130, 239, 179}},
      {"above left corner", anchor, 60, 50, 7, {40, 50, 99, 99}},
      {"above right corner", anchor, 60, 50, 9, {180, 50, 239, 99}},
      {"centred", anchor, 40, 10, 5, {120, 110, 159, 119}},
      {"another digit is below", anchor, 120, 50, 0, {100, 130, 219, 179}},
      {"no room below: above", {100, 760, 179, 789}, 120, 50, 2, {100, 710, 219, 759}},
      {"no room above: below", {100, 20, 179, 49}, 120, 50, 8, {100, 50, 219, 99}},
      {"no room left: right", {10, 100, 89, 129}, 60, 50, 4, {90, 100, 149, 149}},
      {"no room right: left", {900, 100, 979, 129}, 60, 50, 6, {840, 100, 899, 149}},
      {"no room on either side: kept inside",
       {100, 300, 179, 329},
       120,
       700,
       2,
       {100, 100, 219, 799}},
      {"past the right edge: pulled in", {950, 100, 979, 129}, 120, 50, 2, {880, 130, 999, 179}},
      {"bigger than the work area: its top-left corner", anchor, 2000, 900, 2, {0, 0, 1999, 899}},
      {"a work area not at the origin", {1990, 100, 2069, 129}, 120, 50, 2, {1990, 130, 2109, 179}},
  };
  for (const Case& c : cases) {
    // The checks below don't stop at the first failure, so the trace is what tells the failing
    // row.
    SCOPED_TRACE(c.name);
    const UIRect wide{1920, 0, 3199, 1023};
    // The row's name selects the work area: only the last one contains "origin". Renaming it, or
    // using that word in another row, changes the area a row is checked against.
    const UIRect& work = std::strstr(c.name, "origin") ? wide : area;
    const UIRect r = place_popup(c.anchor, c.width, c.height, c.placement, work);
    EXPECT_EQ(c.expected.left, r.left);
    EXPECT_EQ(c.expected.top, r.top);
    EXPECT_EQ(c.expected.right, r.right);
    EXPECT_EQ(c.expected.bottom, r.bottom);
  }
}

// --- on the X server ----------------------------------------------------------

const char* kPopupDoc = R"(<html><head><style>
html, body { margin: 0; padding: 0; }
html { background-color: #ffffff; }
body { behavior: popup-recorder; }
#bar { height: 40px; background-color: #0000ff; }
#anchor { margin-left: 100px; width: 80px; height: 30px; background-color: #ff0000; }
#menu { display: none; width: 120px; height: 50px; background-color: #00ff00; }
#item { height: 20px; background-color: #00ffff; }
#sub { display: none; width: 30px; height: 30px; background-color: #ff00ff; }
#list { display: none; width: 70px; background-color: #808080; }
#list div { height: 20px; }
#inline { width: 60px; height: 20px; background-color: #ffff00; }
#glass { display: none; width: 20px; height: 20px; background-color: transparent; }
</style><script>
var log = [];
function note(e) { if (e.currentTarget === e.target) log.push(e.type + ' ' + e.target.id); }
var ids = ['menu', 'sub', 'list', 'inline'];
for (var i = 0; i < ids.length; ++i) {
  var el = document.getElementById(ids[i]);
  el.addEventListener('popupready', note);
  el.addEventListener('popupdismissed', note);
}
document.getElementById('item').addEventListener('click', function () { log.push('item'); });
document.getElementById('bar').addEventListener('click', function () { log.push('bar'); });
view.show();
</script></head>
<body><div id="bar"><div id="anchor"></div></div>
<div id="menu"><div id="item"></div><div id="sub"></div></div>
<div id="list"><div>a</div></div>
<div id="inline"></div>
<div id="glass"></div>
</body></html>)";

// The archive is built on the first call and the same bytes serve the later ones. The vector is
// static, so it outlives each test's view, and pointers taken from it in SetUp hold as long as it
// is not changed.
std::vector<uint8_t>& popupBlob() {
  static std::vector<uint8_t> b;
  if (b.empty()) {
    sciter::ArchiveBuilder builder;
    builder.add("popup.html", reinterpret_cast<const uint8_t*>(kPopupDoc), std::strlen(kPopupDoc));
    builder.finish(b);
  }
  return b;
}

// Records the engine's events that reach the element carrying it (the body
// of the test document), with the windows of the element and the target.
struct Seen {
  unsigned code;
  // The target's id, empty when it has none.
  std::string target;
  GtkWidget* ownWindow;    // the behaviour's element, root false
  GtkWidget* targetWindow; // the target, root false
  GtkWidget* targetRoot;   // the target, root true
};
// Filled by Recorder in the order of delivery and emptied in SetUp, so an index counts the events
// of the current test alone.
std::vector<Seen> g_seen;
// What Recorder returns for a popup event; true marks the event as taken. SetUp resets it because
// a failed ASSERT can leave a test before its own reset.
bool g_take = false;

// A null element gives an empty string, the same as an element without an id.
std::string idOf(HELEMENT he) {
  return he && he->attr("id") ? *he->attr("id") : std::string();
}

// Writes down popup events and lets other codes pass untouched. The windows are asked for during
// delivery because the answers change with time: at POPUP_READY the target already shows in its
// popup, at POPUP_DISMISSED it is back in the view's window.
struct Recorder : sciter::event_handler {
  bool on_event(HELEMENT he, HELEMENT target, unsigned code, uintptr_t) override {
    if (code != sciter::POPUP_READY && code != sciter::POPUP_DISMISSED) return false;
    Seen s{code, idOf(target), nullptr, nullptr, nullptr};
    SciterGetElementHwnd(he, &s.ownWindow, false);
    SciterGetElementHwnd(target, &s.targetWindow, false);
    SciterGetElementHwnd(target, &s.targetRoot, true);
    g_seen.push_back(s);
    return g_take;
  }
} g_recorder;
// The name has to match the "behavior: popup-recorder" rule on the body in kPopupDoc. create()
// hands out the one static recorder, so nothing is allocated per element and no caller may delete
// it.
struct RecorderFactory : sciter::behavior_factory {
  RecorderFactory() : behavior_factory("popup-recorder") {}
  sciter::event_handler* create(HELEMENT) override { return &g_recorder; }
} g_recorderFactory;

Display* xdpy() {
  return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}
// The widget must be realized; before that it has no GdkWindow to take an XID from.
Window xidOf(GtkWidget* w) {
  return GDK_WINDOW_XID(gtk_widget_get_window(w));
}

// Reads a property of type ATOM, at most its first 64 entries, and returns their names. A property
// that isn't set gives an empty list, so a caller can poll until the window manager has written
// it.
std::vector<std::string> atoms(Window w, const char* property) {
  std::vector<std::string> out;
  Atom type;
  int format;
  unsigned long items, rest;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(xdpy(), w, XInternAtom(xdpy(), property, False), 0, 64, False, XA_ATOM,
                         &type, &format, &items, &rest, &data) == Success &&
      data && format == 32) {
    // Xlib returns format 32 data as an array of C longs, even where a long has 64 bits. Atom is
    // an unsigned long, so indexing the data as Atom steps correctly.
    for (unsigned long i = 0; i < items; ++i) {
      char* name = XGetAtomName(xdpy(), reinterpret_cast<Atom*>(data)[i]);
      out.push_back(name);
      // The name has been copied into the vector's string by now; Xlib's own buffer has to go back
      // through XFree.
      XFree(name);
    }
  }
  if (data) XFree(data);
  return out;
}

bool holds(const std::vector<std::string>& list, const char* item) {
  for (const auto& s : list)
    if (s == item) return true;
  return false;
}

// The X window's client area on the root window, as the X server has it.
UIRect onRoot(Window w) {
  Window root, child;
  int x, y, rx = 0, ry = 0;
  unsigned width = 0, height = 0, border, depth;
  XGetGeometry(xdpy(), w, &root, &x, &y, &width, &height, &border, &depth);
  // The x and y from XGetGeometry are relative to the parent, which under a reparenting window
  // manager is the frame. Translating the window's own 0,0 to the root gives the position of the
  // client area itself.
  XTranslateCoordinates(xdpy(), w, root, 0, 0, &rx, &ry, &child);
  // The size becomes inclusive corners: 120 wide at 300 covers 300 to 419.
  return UIRect{rx, ry, rx + static_cast<int>(width) - 1, ry + static_cast<int>(height) - 1};
}

// Missing hints, and hints without the InputHint flag, count as accepting input. Only an explicit
// input of False makes this return false.
bool acceptsInput(Window w) {
  XWMHints* h = XGetWMHints(xdpy(), w);
  const bool input = !h || !(h->flags & InputHint) || h->input;
  if (h) XFree(h);
  return input;
}

// A click of the X server's test pointer at a point of the root window.
void clickAt(int x, int y) {
  // Screen -1 is the screen the pointer is on. The last argument is a delay, for which CurrentTime
  // is simply 0.
  XTestFakeMotionEvent(xdpy(), -1, x, y, CurrentTime);
  XSync(xdpy(), False);
  // A button press lands wherever the pointer is, so its position is confirmed first. A failed
  // ASSERT leaves only this function: no button is pressed, but the calling test goes on.
  ASSERT_TRUE(waitFor([x, y] {
    Window root, child;
    int rx = -1, ry = -1, wx, wy;
    unsigned mask;
    XQueryPointer(xdpy(), DefaultRootWindow(xdpy()), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return rx == x && ry == y;
  }));
  XTestFakeButtonEvent(xdpy(), 1, True, CurrentTime);
  XTestFakeButtonEvent(xdpy(), 1, False, CurrentTime);
  XSync(xdpy(), False);
}

// Lives by its reference count: the constructor takes a reference and close() gives it back. Call
// close() once and don't use the pointer afterwards.
struct View : sciter::window {
  View() : window(WindowAlpha | WindowDebug) {
    add_ref();
    SciterSetupDebugOutput(get_hwnd(), &log, OutputLog::proc);
  }
  void close() {
    destroy();
    // Waits for the handle to go before giving up the reference, so the object is still there
    // while the main loop finishes with the window.
    EXPECT_TRUE(waitFor([this] { return get_hwnd() == nullptr; }));
    release();
  }
  // Converts the script to UTF-16, runs it in the page and returns the result as text: "true" or
  // "false" for booleans, digits for numbers, and strings without quotes, which is the form the
  // tests compare with.
  std::string eval(const std::string& script) {
    value out;
    std::u16string s = aux::utf2w(script.c_str(), script.size());
    SciterEval(get_hwnd(), s.c_str(), static_cast<unsigned>(s.size()), &out);
    return json::to_string(out);
  }
  HELEMENT element(const char* selector) {
    HELEMENT he = nullptr;
    SciterSelectElement(get_hwnd(), selector, &he);
    return he;
  }
  OutputLog log;
};

class Popup : public GtkTest {
protected:
  void SetUp() override {
    GtkTest::SetUp();
    // The base class can skip the test. Returning here leaves view null, which TearDown checks
    // for.
    if (IsSkipped()) return;
    ASSERT_TRUE(sciter::archive::instance().open(popupBlob().data(), popupBlob().size()));
    g_seen.clear();
    g_take = false;
    // A desktop whose popups get their hints at once.
    {
      testsupport::ScopedEnv a("XDG_SESSION_TYPE", "x11"), b("XDG_CURRENT_DESKTOP", "Unity"),
          c("DESKTOP_SESSION", "ubuntu");
      // Constructed inside the block, while the three variables are set for it.
      m_desktop = std::make_unique<DesktopEnvironment>();
    }
    // Only a bare pointer is handed over; m_desktop keeps the ownership. It has to live until
    // TearDown resets the pointer, which happens after the view has closed.
    gtk::set_desktop_for_tests(m_desktop.get());
    view = new View;
    SciterSetOption(view->get_hwnd(), OptionScriptFeatures, FeatureEval);
    gtk_window_move(GTK_WINDOW(view->get_hwnd()), 200, 150);
    gtk_window_resize(GTK_WINDOW(view->get_hwnd()), 400, 300);
    ASSERT_TRUE(view->load_file(u"this://app/popup.html"));
    // The point lies in #anchor, which covers columns 100..179 and rows 0..29 of the view, so red
    // there shows that the page is laid out and painted.
    ASSERT_TRUE(waitFor([this] { return pixelAt(view->get_hwnd(), 120, 10) == 0xFF0000; }));
    gdk_display_sync(gdk_display_get_default());
  }
  void TearDown() override {
    // Null when SetUp skipped the test and when a test has closed the view itself.
    if (view) view->close();
    gtk::set_desktop_for_tests(nullptr);
    drain();
  }
  // The window that shows the element, once it is mapped.
  GtkWidget* shownIn(const char* selector) {
    GtkWidget* w = nullptr;
    SciterGetElementHwnd(view->element(selector), &w, false);
    // An element without a popup shows in the view's own window. That is reported as null, so
    // callers can tell "no popup" from a popup window.
    if (!w || w == view->get_hwnd()) return nullptr;
    EXPECT_TRUE(waitFor([w] { return gtk_widget_get_mapped(w); }));
    gdk_display_sync(gdk_display_get_default());
    return w;
  }
  // The element's border box on the root window, read from the X server.
  UIRect rootBox(const char* selector) {
    // The box comes as text such as [100,0,80,30], relative to the view. With the client area at
    // 200,150 that gives 300,150 to 379,179. The view's origin is what gets added, so this is for
    // elements that show in the view, like #anchor.
    const std::string box = view->eval("$('" + std::string(selector) + "').box()");
    int x = 0, y = 0, w = 0, h = 0;
    EXPECT_EQ(4, std::sscanf(box.c_str(), "[%d,%d,%d,%d]", &x, &y, &w, &h)) << box;
    const UIRect client = onRoot(xidOf(view->get_hwnd()));
    return UIRect{client.left + x, client.top + y, client.left + x + w - 1, client.top + y + h - 1};
  }
  // The page's listeners fill this array in order of arrival: event type and id for popup events,
  // "item" or "bar" for clicks.
  std::string log() { return view->eval("log.join(',')"); }

  std::unique_ptr<DesktopEnvironment> m_desktop;
  View* view = nullptr;
};

::testing::AssertionResult placedAt(GtkWidget* w, const UIRect& expected) {
  UIRect r;
  // A move goes through the window manager and takes effect later, so the rectangle is polled. The
  // last reading stays in r for the failure message.
  const bool ok = waitFor([&] {
    gdk_display_sync(gdk_display_get_default());
    r = onRoot(xidOf(w));
    return r.left == expected.left && r.top == expected.top && r.right == expected.right &&
           r.bottom == expected.bottom;
  });
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "at " << r.left << "," << r.top << " to " << r.right << "," << r.bottom << ", expected "
         << expected.left << "," << expected.top << " to " << expected.right << ","
         << expected.bottom;
}

TEST_F(Popup, AnElementShowsInAWindowOfItsOwnBelowItsAnchor) {
  EXPECT_EQ("true", view->eval("$('#menu').popup($('#anchor'), 2)"));
  GtkWidget* p = shownIn("#menu");
  ASSERT_NE(nullptr, p);
  // Its descendants show there too; as root windows they name the view's.
  GtkWidget* item = nullptr;
  SciterGetElementHwnd(view->element("#item"), &item, false);
  EXPECT_EQ(p, item);
  GtkWidget* top = nullptr;
  SciterGetElementHwnd(view->element("#item"), &top, true);
  EXPECT_EQ(view->get_hwnd(), top);

  const UIRect anchor = rootBox("#anchor");
  // #menu is styled 120 by 50, hence left + 119 and the rows from bottom + 1 to bottom + 50.
  EXPECT_TRUE(
      placedAt(p, UIRect{anchor.left, anchor.bottom + 1, anchor.left + 119, anchor.bottom + 50}));
  // #item covers the top 20 rows of the menu, so 60,40 shows the menu's own green and 60,10 the
  // item's colour.
  EXPECT_TRUE(waitFor([p] { return pixelAt(p, 60, 40) == 0x00FF00; }))
      << std::hex << pixelAt(p, 60, 40);
  EXPECT_EQ(0x00FFFFu, pixelAt(p, 60, 10));

  // The desktop's popup hints, read with Xlib.
  const Window x = xidOf(p);
  EXPECT_EQ(std::vector<std::string>{"_NET_WM_WINDOW_TYPE_TOOLTIP"},
            atoms(x, "_NET_WM_WINDOW_TYPE"));
  // The window manager takes part in keeping this property once the window is mapped, so the first
  // state is waited for and the next two are read straight after it.
  EXPECT_TRUE(waitFor([x] { return holds(atoms(x, "_NET_WM_STATE"), "_NET_WM_STATE_ABOVE"); }));
  EXPECT_TRUE(holds(atoms(x, "_NET_WM_STATE"), "_NET_WM_STATE_SKIP_TASKBAR"));
  EXPECT_TRUE(holds(atoms(x, "_NET_WM_STATE"), "_NET_WM_STATE_SKIP_PAGER"));
  Window parent = 0;
  EXPECT_TRUE(XGetTransientForHint(xdpy(), x, &parent));
  EXPECT_EQ(xidOf(view->get_hwnd()), parent);
  EXPECT_FALSE(acceptsInput(x));
  EXPECT_FALSE(gtk_window_get_decorated(GTK_WINDOW(p)));

  EXPECT_EQ("true", view->eval("$('#menu').isPopupShown"));
  EXPECT_EQ("popupready menu", log());
  // #menu has an opaque background and gets a visual without alpha, in contrast to #glass below.
  EXPECT_NE(gdk_screen_get_rgba_visual(gtk_widget_get_screen(p)), gtk_widget_get_visual(p));

  // A transparent element gets a window with an alpha channel.
  EXPECT_EQ("true", view->eval("$('#glass').popup($('#anchor'), 8)"));
  GtkWidget* glass = shownIn("#glass");
  ASSERT_NE(nullptr, glass);
  GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(glass));
  // A screen without an alpha visual gives null, and then there is nothing to compare.
  if (rgba) EXPECT_EQ(rgba, gtk_widget_get_visual(glass));
  EXPECT_TRUE(
      placedAt(glass, UIRect{anchor.left, anchor.top - 20, anchor.left + 19, anchor.top - 1}));
}

TEST_F(Popup, ReadyBubblesToTheBehavioursOfItsAncestorsAndThenToTheScripts) {
  EXPECT_EQ("true", view->eval("$('#menu').popup($('#anchor'), 2)"));
  GtkWidget* p = shownIn("#menu");
  ASSERT_NE(nullptr, p);
  ASSERT_EQ(1u, g_seen.size());
  EXPECT_EQ(unsigned(sciter::POPUP_READY), g_seen[0].code);
  EXPECT_EQ("menu", g_seen[0].target);
  EXPECT_EQ(view->get_hwnd(), g_seen[0].ownWindow); // the body shows in the view
  EXPECT_EQ(p, g_seen[0].targetWindow);
  EXPECT_EQ(view->get_hwnd(), g_seen[0].targetRoot);
  EXPECT_EQ("popupready menu", log());

  // A behaviour that takes the event keeps it from the scripts.
  g_take = true;
  EXPECT_EQ("true", view->eval("$('#list').popup($('#anchor'), 6)"));
  // Counted with no wait after popup(): the event is delivered before that call returns.
  ASSERT_EQ(2u, g_seen.size());
  EXPECT_EQ("list", g_seen[1].target);
  EXPECT_EQ("popupready menu", log());
  g_take = false;

  // Closed: POPUP_DISMISSED the same way, and the window goes.
  GtkWidget* gone = p;
  // GObject sets the variable to null when the window is finalized, so its end can be polled
  // without touching freed memory.
  g_object_add_weak_pointer(G_OBJECT(gone), reinterpret_cast<gpointer*>(&gone));
  EXPECT_EQ("true", view->eval("$('#menu').closePopup()"));
  EXPECT_TRUE(waitFor([&gone] { return gone == nullptr; }));
  ASSERT_EQ(3u, g_seen.size());
  EXPECT_EQ(unsigned(sciter::POPUP_DISMISSED), g_seen[2].code);
  EXPECT_EQ("menu", g_seen[2].target);
  EXPECT_EQ(view->get_hwnd(), g_seen[2].targetWindow);
  // #list is open too but missing here, since its popupready was the one taken by the recorder.
  EXPECT_EQ("popupready menu,popupdismissed menu", log());
  EXPECT_EQ("false", view->eval("$('#menu').isPopupShown"));
  EXPECT_EQ("false", view->eval("$('#menu').closePopup()"));
}

TEST_F(Popup, AnElementInTheFlowLeavesItsViewWhileItShowsInItsPopup) {
  GtkWidget* v = view->get_hwnd();
  // #bar fills rows 0..39 and #menu and #list are not displayed, so #inline takes rows 40..59 and
  // 30,50 falls inside it.
  EXPECT_EQ(0xFFFF00u, pixelAt(v, 30, 50));
  EXPECT_EQ("true", view->eval("$('#inline').popup($('#anchor'), 6)"));
  GtkWidget* p = shownIn("#inline");
  ASSERT_NE(nullptr, p);
  const UIRect anchor = rootBox("#anchor");
  EXPECT_TRUE(
      placedAt(p, UIRect{anchor.right + 1, anchor.top, anchor.right + 60, anchor.top + 19}));
  EXPECT_TRUE(waitFor([p] { return pixelAt(p, 30, 10) == 0xFFFF00; }))
      << std::hex << pixelAt(p, 30, 10);
  // The page's white background shows where the element was.
  EXPECT_TRUE(waitFor([v] { return pixelAt(v, 30, 50) == 0xFFFFFF; }))
      << std::hex << pixelAt(v, 30, 50);
  EXPECT_EQ("true", view->eval("$('#inline').closePopup()"));
  EXPECT_TRUE(waitFor([v] { return pixelAt(v, 30, 50) == 0xFFFF00; }));
}

TEST_F(Popup, ClicksInsideReachItsElementsAndClicksOutsideDismissIt) {
  EXPECT_EQ("true", view->eval("$('#menu').popup($('#anchor'), 2)"));
  GtkWidget* p = shownIn("#menu");
  ASSERT_NE(nullptr, p);
  const UIRect anchor = rootBox("#anchor");
  ASSERT_TRUE(
      placedAt(p, UIRect{anchor.left, anchor.bottom + 1, anchor.left + 119, anchor.bottom + 50}));
  ASSERT_TRUE(waitFor([p] { return pixelAt(p, 60, 10) == 0x00FFFF; }));
  // On its item: the item's listener, and the popup stays.
  clickAt(anchor.left + 60, anchor.bottom + 1 + 10);
  // The popup starts at anchor.left, anchor.bottom + 1, so the click lands at 60,10 within it, on
  // #item.
  EXPECT_TRUE(waitFor([this] { return log() == "popupready menu,item"; })) << log();
  EXPECT_EQ("true", view->eval("$('#menu').isPopupShown"));
  // On its anchor: the anchor's to handle.
  clickAt(anchor.left + 10, anchor.top + 10);
  // #anchor is a child of #bar, so its click bubbles to the bar's listener.
  EXPECT_TRUE(waitFor([this] { return log() == "popupready menu,item,bar"; })) << log();
  EXPECT_EQ("true", view->eval("$('#menu').isPopupShown"));
  // Elsewhere in the view: dismissed before the click goes on.
  clickAt(anchor.left - 50, anchor.top + 10);
  // The point is 50 left of the anchor, still on #bar. The order of the last two entries is what
  // matters: popupdismissed comes before bar.
  EXPECT_TRUE(waitFor([this] {
    return log() == "popupready menu,item,bar,popupdismissed menu,bar";
  })) << log();

  // A pinned popup and a detached one stay; the detached one takes focus.
  EXPECT_EQ("true", view->eval("$('#menu').popup($('#anchor'), 2, ElementWindow.PINNED)"));
  EXPECT_EQ("true", view->eval("$('#list').popup($('#anchor'), 6, ElementWindow.DETACHED)"));
  GtkWidget* list = shownIn("#list");
  ASSERT_NE(nullptr, list);
  EXPECT_TRUE(acceptsInput(xidOf(list)));
  EXPECT_FALSE(acceptsInput(xidOf(shownIn("#menu"))));
  // Drops the entries so far, including the two new popupready ones, so that a dismissal by the
  // next click would stand out.
  view->eval("log = []");
  clickAt(anchor.left - 50, anchor.top + 10);
  EXPECT_TRUE(waitFor([this] { return log() == "bar"; })) << log();
  EXPECT_EQ("true", view->eval("$('#menu').isPopupShown"));
  EXPECT_EQ("true", view->eval("$('#list').isPopupShown"));
}

TEST_F(Popup, EscapeClosesTheNewestPopupThatIsDismissedAndOpenedFromItWith) {
  // #sub opens from #item inside the menu: closing the menu closes it.
  EXPECT_EQ("true", view->eval("$('#menu').popup($('#anchor'), 2, ElementWindow.POPUP_FOCUS)"));
  EXPECT_EQ("true", view->eval("$('#sub').popup($('#item'), 6)"));
  GtkWidget* menu = shownIn("#menu");
  GtkWidget* sub = shownIn("#sub");
  ASSERT_TRUE(menu && sub);
  EXPECT_TRUE(acceptsInput(xidOf(menu)));
  // The submenu's anchor shows in the menu's window: placed against it there.
  const UIRect m = onRoot(xidOf(menu));
  // #item lies at the top of the menu and spans its full width, so its right edge is the window's.
  // The 30 x 30 popup then covers m.right + 1 to m.right + 30 and m.top to m.top + 29.
  EXPECT_TRUE(placedAt(sub, UIRect{m.right + 1, m.top, m.right + 30, m.top + 29}));
  EXPECT_TRUE(waitFor([sub] { return pixelAt(sub, 15, 15) == 0xFF00FF; }));

  sendKey(sub, GDK_KEY_Escape);
  EXPECT_EQ("false", view->eval("$('#sub').isPopupShown"));
  EXPECT_EQ("true", view->eval("$('#menu').isPopupShown"));
  EXPECT_EQ("true", view->eval("$('#sub').popup($('#item'), 6)"));
  view->eval("log = []");
  // Sent to the view's window this time instead of the popup's; the newest popup is still the one
  // that closes.
  sendKey(view->get_hwnd(), GDK_KEY_Escape);
  EXPECT_EQ("false", view->eval("$('#sub').isPopupShown"));
  EXPECT_EQ("true", view->eval("$('#menu').isPopupShown"));
  // The menu's close takes the submenu with it.
  EXPECT_EQ("true", view->eval("$('#sub').popup($('#item'), 6)"));
  EXPECT_EQ("true", view->eval("$('#menu').closePopup()"));
  EXPECT_EQ("false", view->eval("$('#sub').isPopupShown"));
  // Since the log was cleared: Escape closed #sub, it was shown again, then closing the menu
  // dismissed #sub before #menu. note() logs only at the target itself, so an event bubbling from
  // #sub through #menu is not logged twice.
  EXPECT_EQ("popupdismissed sub,popupready sub,popupdismissed sub,popupdismissed menu", log());
}

TEST_F(Popup, FollowsItsAnchorWhenTheViewMovesAndItsContentWhenItGrows) {
  EXPECT_EQ("true", view->eval("$('#list').popup($('#anchor'), 2)"));
  GtkWidget* p = shownIn("#list");
  ASSERT_NE(nullptr, p);
  UIRect a = rootBox("#anchor");
  // #list has no height in its style; the 20 rows come from its single child.
  EXPECT_TRUE(placedAt(p, UIRect{a.left, a.bottom + 1, a.left + 69, a.bottom + 20}));
  // Moved by the window manager's rules too: the popup follows the view.
  const UIRect before = onRoot(xidOf(view->get_hwnd()));
  gtk_window_move(GTK_WINDOW(view->get_hwnd()), 260, 190);
  // Any change of position will do, because the window manager has the last word on where the
  // client area lands.
  ASSERT_TRUE(waitFor([&] {
    gdk_display_sync(gdk_display_get_default());
    const UIRect now = onRoot(xidOf(view->get_hwnd()));
    return now.left != before.left || now.top != before.top;
  }));
  // The anchor is read again on each try, as the view may still be moving. Afterwards a holds the
  // position the next check builds on.
  ASSERT_TRUE(waitFor([&] {
    a = rootBox("#anchor");
    const UIRect r = onRoot(xidOf(p));
    return r.left == a.left && r.top == a.bottom + 1;
  }));
  // Content added by the scripts: the popup takes its new height.
  view->eval("var d = document.createElement('div'); d.textContent = 'b';"
             "$('#list').appendChild(d); true");
  // Two children of 20 rows make 40.
  EXPECT_TRUE(placedAt(p, UIRect{a.left, a.bottom + 1, a.left + 69, a.bottom + 40}));
  EXPECT_TRUE(waitFor([p] { return pixelAt(p, 35, 30) == 0x808080; }));
}

TEST_F(Popup, ListenersThatShowAndCloseItFromItsOwnEventsCannotNestWithoutEnd) {
  // Shown again whenever it is ready.
  view->eval("var again = 0; $('#list').addEventListener('popupready', function () {"
             " ++again; this.popup($('#anchor'), 2); }); true");
  EXPECT_EQ("true", view->eval("$('#list').popup($('#anchor'), 2)"));
  // Each delivery shows the popup again, which raises the next popupready inside the current one.
  // Eight nested deliveries reach the listener and the ninth is withheld with the message checked
  // below.
  EXPECT_EQ("8", view->eval("again"));
  EXPECT_TRUE(view->log.has("DOM: popupready not delivered: popup events nested too deep"));
  EXPECT_NE(nullptr, shownIn("#list"));
  // Closed when ready, shown again when dismissed.
  view->eval("var cycles = 0; $('#sub').addEventListener('popupready', function () {"
             " this.closePopup(); });"
             "$('#sub').addEventListener('popupdismissed', function () {"
             " ++cycles; this.popup($('#anchor'), 6); }); true");
  view->eval("$('#sub').popup($('#anchor'), 6)");
  // One cycle uses two nested events: ready at depths 1, 3, 5 and 7, dismissed at 2, 4, 6 and 8.
  // The same limit of eight therefore gives four cycles.
  EXPECT_EQ("4", view->eval("cycles"));
  EXPECT_TRUE(view->log.has("DOM: popupdismissed not delivered: popup events nested too deep") ||
              view->log.has("DOM: popupready not delivered: popup events nested too deep"));
  // The engine still works.
  EXPECT_EQ("true", view->eval("$('#menu').popup($('#anchor'), 2)"));
  EXPECT_NE(nullptr, shownIn("#menu"));
}

TEST_F(Popup, ClosesWithItsElementAndItsViewAndRefusesWhatCannotPopUp) {
  EXPECT_EQ("true", view->eval("$('#menu').popup($('#anchor'), 2)"));
  EXPECT_EQ("true", view->eval("$('#list').popup($('#anchor'), 6)"));
  GtkWidget* menu = shownIn("#menu");
  GtkWidget* list = shownIn("#list");
  ASSERT_TRUE(menu && list);
  // From here menu and list turn null by themselves when their windows are finalized.
  g_object_add_weak_pointer(G_OBJECT(menu), reinterpret_cast<gpointer*>(&menu));
  g_object_add_weak_pointer(G_OBJECT(list), reinterpret_cast<gpointer*>(&list));
  // An element that leaves the document closes its popup, untold.
  EXPECT_EQ("true", view->eval("$('#menu').remove(); true"));
  EXPECT_TRUE(waitFor([&menu] { return menu == nullptr; }));
  EXPECT_EQ("popupready menu,popupready list", log());

  // What cannot pop up.
  EXPECT_EQ("false", view->eval("document.documentElement.popup(null, 2)"));
  EXPECT_EQ("false", view->eval("document.body.popup(null, 2)"));
  // #anchor lies inside #bar, so the popup would contain its own anchor.
  EXPECT_EQ("false", view->eval("$('#bar').popup($('#anchor'), 2)"));
  EXPECT_TRUE(view->log.has("DOM: this element cannot be shown as a popup"));
  EXPECT_TRUE(view->log.has("DOM: a popup's anchor must be an element of its view outside it"));
  EXPECT_FALSE(SciterShowPopup(nullptr, nullptr, 2, 1));
  // #inline exists but isn't shown as a popup, so there is nothing to hide.
  EXPECT_FALSE(SciterHidePopup(view->element("#inline")));

  // A popup window destroyed from outside: its element is told.
  gtk_widget_destroy(list);
  // Unlike the removed #menu, #list is still in the document, so it gets its popupdismissed and
  // can be shown again below.
  EXPECT_TRUE(waitFor([this] { return view->eval("$('#list').isPopupShown") == "false"; }));
  EXPECT_TRUE(waitFor([this] {
    return log() == "popupready menu,popupready list,popupdismissed list";
  })) << log();
  EXPECT_EQ("true", view->eval("$('#list').popup($('#anchor'), 6)"));
  list = shownIn("#list");
  ASSERT_NE(nullptr, list);
  // The earlier registration belonged to the destroyed window; the new window needs its own.
  g_object_add_weak_pointer(G_OBJECT(list), reinterpret_cast<gpointer*>(&list));

  // The view goes: its popups with it.
  view->close();
  // close() has given up the view's reference. Without this, TearDown would close it a second
  // time.
  view = nullptr;
  EXPECT_TRUE(waitFor([&list] { return list == nullptr; }));
}

} // namespace popuptest
