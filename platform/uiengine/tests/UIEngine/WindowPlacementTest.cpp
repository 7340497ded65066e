// Window-manager hints and placement of the windows the scripts open, per
// desktop: the hints and geometry read back with Xlib on the private X
// server (openbox), popup hints on map, moving only windows that show on a
// monitor, the views' media variables and the monitors seen by scripts.

#include "GtkFixture.h"

#include "Mootline/DesktopEnvironment.h"
#include "Mootline/ScreenInfo.h"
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
#include <X11/extensions/Xrandr.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using sciter::value;
using testsupport::ScopedEnv;
using namespace uitest;

namespace {

// A desktop as the probe classifies the given session variables.
std::unique_ptr<DesktopEnvironment> desktopOf(const char* current, const char* session,
                                              const char* kdeVersion = nullptr) {
  // The six guards stay in force until the return expression has run, so the constructor reads
  // exactly this session. They are gone when the caller gets the object, so later calls to type()
  // and windowManager() must rest on what was read here.
  ScopedEnv a("XDG_SESSION_TYPE", "x11"), b("XDG_CURRENT_DESKTOP", current),
      c("DESKTOP_SESSION", session), d("KDE_SESSION_VERSION", kdeVersion),
      e("GNOME_DESKTOP_SESSION_ID", nullptr), f("KDE_FULL_SESSION", nullptr);
  return std::make_unique<DesktopEnvironment>();
}

// One simulated session: the variables given to desktopOf and the type and window manager the
// probe must derive from them.
struct DesktopCase {
  // Other tests look rows up by this text with strcmp, so renaming a row means changing their case
  // tables too.
  const char* name;
  const char* current;
  const char* session;
  const char* kde;
  int type;
  int wm;
};
// The order counts, since the hint table of the first test is matched to these rows by index. Some
// rows set the two variables against each other: "X-Cinnamon" with session "gnome" must come out
// as Gnome with Mutter, while "X-Cinnamon" with "cinnamon" is Cinnamon with Muffin.
const DesktopCase kDesktops[] = {
    {"Unity", "Unity", "ubuntu", nullptr, DesktopEnvironment::Unity,
     DesktopEnvironment::WindowManager::Compiz},
    {"Gnome/Metacity", "Unity", "gnome-flashback-metacity", nullptr, DesktopEnvironment::Gnome,
     DesktopEnvironment::WindowManager::Metacity},
    {"Gnome/Unknown", "ubuntu:GNOME", "ubuntu", nullptr, DesktopEnvironment::Gnome,
     DesktopEnvironment::WindowManager::Unknown},
    {"Gnome/Mutter", "X-Cinnamon", "gnome", nullptr, DesktopEnvironment::Gnome,
     DesktopEnvironment::WindowManager::Mutter},
    {"Cinnamon", "X-Cinnamon", "cinnamon", nullptr, DesktopEnvironment::Cinnamon,
     DesktopEnvironment::WindowManager::Muffin},
    {"XFCE", "XFCE", "xfce", nullptr, DesktopEnvironment::XFCE,
     DesktopEnvironment::WindowManager::Xfwm},
    {"Pantheon", "Pantheon", "pantheon", nullptr, DesktopEnvironment::Pantheon,
     DesktopEnvironment::WindowManager::Gala},
    {"KDE3", nullptr, "kde", nullptr, DesktopEnvironment::KDE3,
     DesktopEnvironment::WindowManager::KWin},
    {"KDE4", "KDE", "plasma", "4", DesktopEnvironment::KDE4,
     DesktopEnvironment::WindowManager::KWin},
    {"KDE5", "KDE", "plasma", "5", DesktopEnvironment::KDE5,
     DesktopEnvironment::WindowManager::KWin},
    {"Mate", nullptr, "mate", nullptr, DesktopEnvironment::Mate,
     DesktopEnvironment::WindowManager::Marco},
    {"Unknown", nullptr, nullptr, nullptr, DesktopEnvironment::Unknown,
     DesktopEnvironment::WindowManager::Unknown},
};

// Checks the classification of each desktop first and stops there if it is wrong, so that a
// failing hint points at frame_type_hint and not at the probe.
TEST(WindowPlacementHints, FrameTypeHintPerDesktopAndType) {
  using namespace gtk;
  // Per desktop: popup, tool, child, frame, dialog, a further type.
  struct Row {
    const char* desktop;
    int hints[6];
  };
  const int U = HINT_UTILITY, N = HINT_NORMAL, D = HINT_DIALOG;
  const Row rows[] = {
      {"Unity", {U, U, N, N, D, N}},         {"Gnome/Metacity", {U, U, N, N, D, N}},
      {"Gnome/Unknown", {N, N, N, N, D, N}}, {"Gnome/Mutter", {N, N, N, N, D, N}},
      {"Cinnamon", {U, U, N, N, D, N}},      {"XFCE", {U, U, N, N, D, N}},
      {"Pantheon", {N, N, N, N, D, N}},      {"KDE3", {N, N, N, N, D, N}},
      {"KDE4", {N, N, N, N, D, N}},          {"KDE5", {N, N, N, N, D, N}},
      {"Mate", {U, U, N, N, D, N}},          {"Unknown", {U, U, N, N, D, N}},
  };
  // A desktop added to kDesktops needs its row at the same position in this table. The assertion
  // notices a different length, not a different order.
  ASSERT_EQ(sizeof rows / sizeof rows[0], sizeof kDesktops / sizeof kDesktops[0]);
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    const DesktopCase& c = kDesktops[i];
    SCOPED_TRACE(c.name);
    auto d = desktopOf(c.current, c.session, c.kde);
    ASSERT_EQ(c.type, d->type());
    ASSERT_EQ(c.wm, d->windowManager());
    // Column t of a row belongs to type t + 2: for instance, the dialog hint stands in column 4
    // and is asked for with type 6.
    const int types[] = {2, 3, 4, 5, 6, 7};
    for (int t = 0; t < 6; ++t)
      EXPECT_EQ(rows[i].hints[t], frame_type_hint(types[t], *d)) << "type " << types[t];
  }
}

TEST(WindowPlacementHints, PopupHintsPerDesktop) {
  using namespace gtk;
  // The desktops fall into three groups: tooltip hint deferred, normal hint deferred and without
  // focus on map, and tooltip hint at once. The last branch takes every name not listed before it,
  // so a new desktop in kDesktops is expected to behave like Unity unless it is named here.
  for (const DesktopCase& c : kDesktops) {
    SCOPED_TRACE(c.name);
    auto d = desktopOf(c.current, c.session, c.kde);
    const popup_hints h = popup_hints_for(*d);
    const std::string n = c.name;
    if (n == "Gnome/Metacity" || n == "Cinnamon") {
      EXPECT_EQ(HINT_TOOLTIP, h.typeHint);
      EXPECT_TRUE(h.deferred);
      EXPECT_FALSE(h.noFocusOnMap);
    } else if (n == "Gnome/Unknown" || n == "Gnome/Mutter" || n == "Pantheon") {
      EXPECT_EQ(HINT_NORMAL, h.typeHint);
      EXPECT_TRUE(h.deferred);
      // In this table the normal type hint and the suppressed focus go together: the desktops that
      // expect one expect the other.
      EXPECT_TRUE(h.noFocusOnMap);
    } else {
      EXPECT_EQ(HINT_TOOLTIP, h.typeHint);
      EXPECT_FALSE(h.deferred);
      EXPECT_FALSE(h.noFocusOnMap);
    }
  }
}

// Runs place_frame on plain numbers, with no window involved, so every input that decides a
// position is spelled out in the case.
TEST(WindowPlacementGeometry, SizeAlignmentAndReferenceArea) {
  using html::window_params;
  const int none[4] = {0, 0, 0, 0};
  // Frame widths in the order left, top, right, bottom. In the client case they turn a 400 x 300
  // request into 404 x 322: 400 + 2 + 2 and 300 + 20 + 2.
  const int frame[4] = {2, 20, 2, 2};
  // The right and bottom edges belong to the rectangle, so 0 to 1919 is 1920 pixels wide. The
  // expected rectangles count the same way: 400 wide from x 50 ends at 449.
  const UIRect wide{0, 0, 1919, 1079}, narrow{0, 0, 999, 799};
  const UIRect second{1920, 0, 3199, 1023};
  const UIRect parent{100, 100, 499, 399};
  struct Case {
    const char* name;
    // Any of these may be kUndefined. The alignment digits lie as on a numeric keypad: 5 is the
    // centre, 3 the bottom right, 8 the top centre. The negative value, -5, centres on the parent
    // instead of the area.
    int x, y, width, height, alignment;
    bool client;
    // The document's own minimum, used where the call gives no size. In its case the width is
    // undefined and the height is 0, and both are filled in, so a zero height counts as not given.
    int minW, minH;
    const int* extents;
    // The alignment is worked out in area, then the result is pushed back into reference. Top
    // centre on the second screen gives left 1920 + (1280 - 400) / 2 = 2360, which lies outside
    // the 1920 wide reference and is moved to 1520.
    UIRect reference, area;
    // Needed for the negative alignment only, null elsewhere. The parent covers 400 x 300 from
    // 100,100, so a 200 x 100 window starts at 100 + (400 - 200) / 2 = 200 and 100 + (300 - 100) /
    // 2 = 200.
    const UIRect* parent;
    UIRect expected;
  };
  const int U = window_params::kUndefined;
  // With neither a size nor a document minimum the result depends on the reference: 640 x 480 on
  // 1920 x 1080, but 500 x 400, half of each side, on 1000 x 800. An undefined position without
  // alignment becomes the reference's origin. In the last case a window 400 wide at x 1800 would
  // end at 2199, so it is shifted to 1520 with its size unchanged.
  const Case cases[] = {
      {"no size, reference 1920 wide",
       U,
       U,
       U,
       U,
       U,
       false,
       0,
       0,
       none,
       wide,
       wide,
       nullptr,
       {0, 0, 639, 479}},
      {"no size, reference 1000 wide",
       U,
       U,
       U,
       U,
       U,
       false,
       0,
       0,
       none,
       narrow,
       narrow,
       nullptr,
       {0, 0, 499, 399}},
      {"the lowest value but one is undefined too",
       -2147483647,
       10,
       -2147483647,
       U,
       U,
       false,
       0,
       0,
       none,
       wide,
       wide,
       nullptr,
       {0, 10, 639, 489}},
      {"document minimum size",
       5,
       6,
       U,
       0,
       U,
       false,
       300,
       200,
       none,
       wide,
       wide,
       nullptr,
       {5, 6, 304, 205}},
      {"given size at x, y",
       50,
       60,
       400,
       300,
       U,
       false,
       0,
       0,
       none,
       wide,
       wide,
       nullptr,
       {50, 60, 449, 359}},
      {"client adds the frame",
       50,
       60,
       400,
       300,
       U,
       true,
       0,
       0,
       frame,
       wide,
       wide,
       nullptr,
       {50, 60, 453, 381}},
      {"centred on the screen",
       U,
       U,
       400,
       300,
       5,
       false,
       0,
       0,
       none,
       wide,
       wide,
       nullptr,
       {760, 390, 1159, 689}},
      {"bottom right of the screen",
       U,
       U,
       400,
       300,
       3,
       false,
       0,
       0,
       none,
       wide,
       wide,
       nullptr,
       {1520, 780, 1919, 1079}},
      {"top centre of the selected screen, kept inside the reference",
       U,
       U,
       400,
       300,
       8,
       false,
       0,
       0,
       none,
       wide,
       second,
       nullptr,
       {1520, 0, 1919, 299}},
      {"centred on the parent",
       U,
       U,
       200,
       100,
       -5,
       false,
       0,
       0,
       none,
       wide,
       wide,
       &parent,
       {200, 200, 399, 299}},
      {"kept inside the reference",
       1800,
       1000,
       400,
       300,
       U,
       false,
       0,
       0,
       none,
       wide,
       wide,
       nullptr,
       {1520, 780, 1919, 1079}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window_params p;
    // Only the members under test are set; the rest of the parameters keep their defaults.
    p.x = c.x, p.y = c.y, p.width = c.width, p.height = c.height, p.alignment = c.alignment;
    p.client = c.client;
    const UIRect r = gtk::place_frame(p, c.minW, c.minH, c.extents, c.reference, c.area, c.parent);
    EXPECT_EQ(c.expected.left, r.left);
    EXPECT_EQ(c.expected.top, r.top);
    EXPECT_EQ(c.expected.right, r.right);
    EXPECT_EQ(c.expected.bottom, r.bottom);
  }
}

// --- on the X server --------------------------------------------------------

std::vector<uint8_t>& placementBlob() {
  // Built on first use and kept for the whole run. SetUp passes its address to the archive for
  // every test, and static storage keeps that pointer valid however long the archive holds on to
  // it.
  static std::vector<uint8_t> b;
  if (b.empty()) {
    sciter::ArchiveBuilder builder;
    // Measures with strlen, so it suits text without zero bytes. The picture further down is
    // binary and goes to the builder with an explicit size.
    auto add = [&](const char* path, const char* text) {
      builder.add(path, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
    };
    // Has no title on purpose of the lookups: toplevelTitled must find the windows under test and
    // not the opener.
    add("opener.html", "<html><head><script>var ready = true;</script></head><body></body></html>");
    add("plain.html", "<html><head><title>Plain window</title></head><body></body></html>");
    // Gives its size only as minimum width and height attributes, so a window opened without a
    // size has to take 300 x 200 from the document.
    add("fixed.html", R"(<html window-frame="solid" window-resizable="false"
      window-min-width="300" window-min-height="200"><head><title>Fixed window</title></head>
      <body></body></html>)");
    // Documents that show or hide their own window while it loads.
    add("shows.html", "<html><head><title>Plain window</title>"
                      "<script>view.show();</script></head><body></body></html>");
    add("hides.html", "<html><head><title>Hidden window</title>"
                      "<script>view.show(); view.hide();</script></head><body></body></html>");
    // The box is red unless both media conditions hold, so one green pixel shows that the
    // variables reached the style engine. The zero margin puts the box at the view's origin, where
    // the test samples it.
    add("vars.html", R"(<html><head><style>html, body { margin: 0 }
      #a { width: 30px; height: 30px; background-color: #ff0000; }
      @media (desktop-environment: XFCE) and (os-vendor: GNU) { #a { background-color: #00ff00; } }
      </style><title>Vars window</title></head><body><div id="a"></div></body></html>)");
    // A 2 x 1 picture: opaque red, half-transparent green.
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 2, 1);
    // Two pixels of four channels make the eight bytes. Copying them in one go is right because
    // there is a single row; with more rows the row stride would have to be respected.
    guchar* px = gdk_pixbuf_get_pixels(pb);
    const guchar pixels[8] = {255, 0, 0, 255, 0, 255, 0, 128};
    std::memcpy(px, pixels, sizeof pixels);
    gchar* png = nullptr;
    gsize pngSize = 0;
    gdk_pixbuf_save_to_buffer(pb, &png, &pngSize, "png", nullptr, nullptr);
    // The PNG buffer is freed before finish runs, so this relies on the builder having taken the
    // bytes during add.
    builder.add("images/two.png", reinterpret_cast<const uint8_t*>(png), pngSize);
    g_free(png);
    g_object_unref(pb);
    builder.finish(b);
  }
  return b;
}

Display* xdisplay() {
  return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}
// Needs a realised widget, since GTK has no GdkWindow to ask before that.
Window xid(GtkWidget* w) {
  return GDK_WINDOW_XID(gtk_widget_get_window(w));
}

// Returns the names held by an atom-list property, at most 64 of them. A property that is absent
// or of another type or format gives an empty list, so callers can poll it before the window
// manager has written it.
std::vector<std::string> atomList(Window w, const char* property) {
  std::vector<std::string> out;
  Atom type;
  int format;
  unsigned long items, rest;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(xdisplay(), w, XInternAtom(xdisplay(), property, False), 0, 64, False,
                         XA_ATOM, &type, &format, &items, &rest, &data) == Success &&
      data && format == 32) {
    for (unsigned long i = 0; i < items; ++i) {
      // Xlib hands out 32-bit properties as an array of C longs, which is the size of Atom, so the
      // cast holds on 64-bit systems too. The name belongs to Xlib and is copied into the vector
      // before it is freed.
      char* name = XGetAtomName(xdisplay(), reinterpret_cast<Atom*>(data)[i]);
      out.push_back(name);
      XFree(name);
    }
  }
  // Done outside the condition, so data of an unexpected format is released as well.
  if (data) XFree(data);
  return out;
}

bool has(const std::vector<std::string>& list, const char* item) {
  for (const auto& s : list)
    if (s == item) return true;
  return false;
}

// Gives 0 for a window without the hint, a value no real window id has, so comparing with an
// expected parent simply fails.
Window transientFor(Window w) {
  Window parent = 0;
  return XGetTransientForHint(xdisplay(), w, &parent) ? parent : 0;
}

// The window on the root window: its frame's top-left corner (as the window
// manager placed it) and its client size.
UIRect rootGeometry(GtkWidget* w) {
  // The round trip makes the server handle outstanding requests before the pending events are
  // drained; otherwise the sizes read below could be older than the last move or resize.
  gdk_display_sync(gdk_display_get_default());
  drain();
  GdkRectangle frame;
  gdk_window_get_frame_extents(gtk_widget_get_window(w), &frame);
  Window root;
  int x, y;
  unsigned width, height, border, depth;
  // The x and y returned here are relative to the parent window, which is the window manager's
  // frame once it has reparented the client. That is why the position comes from the frame extents
  // and only the size from this call.
  XGetGeometry(xdisplay(), xid(w), &root, &x, &y, &width, &height, &border, &depth);
  // A deliberate mix: the right and bottom edges follow from the client size, so they are not the
  // frame's outer edges when there are decorations.
  return UIRect{frame.x, frame.y, frame.x + static_cast<int>(width) - 1,
                frame.y + static_cast<int>(height) - 1};
}

// Waits until the window manager has applied the size (and, where given,
// the frame's position): it configures the window after mapping it.
::testing::AssertionResult geometryBecomes(GtkWidget* w, int width, int height, int left = -1,
                                           int top = -1) {
  // Kept outside the lambda so that the last geometry polled can go into the failure message.
  UIRect g;
  const bool ok = waitFor([&] {
    g = rootGeometry(w);
    // A left or top of -1 means the caller does not care about that coordinate.
    return g.right - g.left + 1 == width && g.bottom - g.top + 1 == height &&
           (left < 0 || g.left == left) && (top < 0 || g.top == top);
  });
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "at " << g.left << "," << g.top << " size "
                                       << g.right - g.left + 1 << "x" << g.bottom - g.top + 1;
}

// Untitled windows are passed over, and null is returned when nothing matches. If several windows
// share the title, the last in GTK's list wins, so tests destroy a window before opening another
// with the same title.
GtkWidget* toplevelTitled(const char* title) {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
    if (t && std::strcmp(t, title) == 0) found = GTK_WIDGET(l->data);
  }
  // Frees the list cells only; the windows in it are borrowed from GTK.
  g_list_free(all);
  return found;
}

// A reference-counted window that owns itself: the constructor takes the reference and close()
// gives it back. Create it with new, and do not touch the pointer after close().
struct Opener : sciter::window {
  Opener() : window(WindowAlpha | WindowDebug) {
    add_ref();
    // The engine keeps the address of a member, so the object has to outlive its window.
    SciterSetupDebugOutput(get_hwnd(), &log, OutputLog::proc);
  }
  void close() {
    destroy();
    // Waits for the window to be really gone before the reference is dropped, since the log
    // registered for it lives in this object.
    EXPECT_TRUE(waitFor([this] { return get_hwnd() == nullptr; }));
    release();
  }
  value eval(const std::string& script) {
    value out;
    // The converted text is held in a local so that the pointer passed on stays valid during the
    // call. Its length is counted in UTF-16 units, not in the bytes of the UTF-8 input.
    std::u16string s = aux::utf2w(script.c_str(), script.size());
    SciterEval(get_hwnd(), s.c_str(), static_cast<unsigned>(s.size()), &out);
    return out;
  }
  OutputLog log;
};

class WindowPlacement : public GtkTest {
protected:
  void SetUp() override {
    GtkTest::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be checked here.
    // TearDown still runs afterwards, which is why it tests opener for null.
    if (IsSkipped()) return;
    ASSERT_TRUE(sciter::archive::instance().open(placementBlob().data(), placementBlob().size()));
    opener = new Opener;
    // The tests drive the opener through eval(), so the script option is set before its document
    // is loaded.
    SciterSetOption(opener->get_hwnd(), OptionScriptFeatures, FeatureEval);
    ASSERT_TRUE(opener->load_file(u"this://app/opener.html"));
    // Realised (not shown), so that windows can be transient for it.
    gtk_widget_realize(opener->get_hwnd());
  }
  void TearDown() override {
    // Tests install a raw pointer to a desktop owned by a local. After an early return from a
    // failed assertion that local is gone, so the pointer is cleared before any window work here.
    gtk::set_desktop_for_tests(nullptr);
    // A window a test leaves open would be found by title in a later one. A new document title or
    // caption used in a test has to be added to this list; the loop repeats because several
    // windows can share a title.
    for (const char* t :
         {"Plain window", "Fixed window", "Vars window", "Dialog window", "Hidden window"})
      while (GtkWidget* w = toplevelTitled(t)) {
        gtk_widget_destroy(w);
        drain();
      }
    // Comes last, after the windows that were opened from its script or are transient for it.
    if (opener) opener->close();
  }
  // Opens a window from the opener's script and waits until it is mapped.
  GtkWidget* open(const std::string& call, const char* title) {
    // Comparing with null turns the result into a plain true, so the returned window object need
    // not be serialised. An exception in the call yields something else and fails the check.
    value r = opener->eval("(" + call + ") !== null");
    EXPECT_EQ("true", json::to_string(r)) << call;
    // Looked up at once, without waiting: the title must be in place when the script call returns.
    GtkWidget* w = toplevelTitled(title);
    if (!w) {
      // The last line of the opener's output log is added because a script error would show up
      // there.
      ADD_FAILURE() << "no window titled " << title << " after " << call << ": "
                    << json::to_string(r) << " "
                    << (opener->log.lines.empty() ? "" : opener->log.lines.back());
      return nullptr;
    }
    EXPECT_TRUE(waitFor([w] { return gtk_widget_get_mapped(w); }));
    gdk_display_sync(gdk_display_get_default());
    return w;
  }
  Opener* opener = nullptr;
};

TEST_F(WindowPlacement, ScriptWindowsGetTheirDesktopsTypeHintTitleAndSize) {
  struct Case {
    const char* desktop;
    const char* call;
    const char* title;
    const char* type;
  };
  const Case cases[] = {
      {"Unity", "view.window({url: 'this://app/plain.html', type: View.TOOL_WINDOW})",
       "Plain window", "_NET_WM_WINDOW_TYPE_UTILITY"},
      {"KDE5", "view.window({url: 'this://app/plain.html', type: View.TOOL_WINDOW})",
       "Plain window", "_NET_WM_WINDOW_TYPE_NORMAL"},
      {"KDE5", "view.dialog({url: 'this://app/plain.html', caption: 'ignored'})", "Plain window",
       "_NET_WM_WINDOW_TYPE_DIALOG"},
      {"Unity", "view.dialog({url: 'this://app/plain.html'})", "Plain window",
       "_NET_WM_WINDOW_TYPE_DIALOG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.desktop) + " " + c.call);
    const DesktopCase* dc = nullptr;
    for (const DesktopCase& d : kDesktops)
      if (std::strcmp(d.name, c.desktop) == 0) dc = &d;
    // Has to outlive the window, since the override holds only its address. The loop therefore
    // destroys the window, drains and resets the override before d goes out of scope.
    auto d = desktopOf(dc->current, dc->session, dc->kde);
    gtk::set_desktop_for_tests(d.get());
    GtkWidget* w = open(c.call, c.title);
    ASSERT_NE(nullptr, w);
    // Compares the whole list, so an additional type atom would fail as well.
    EXPECT_EQ(std::vector<std::string>{c.type}, atomList(xid(w), "_NET_WM_WINDOW_TYPE"));
    // Neither width nor height and no document minimum: 640 x 480 on the
    // 1920 x 1080 primary monitor.
    EXPECT_TRUE(geometryBecomes(w, 640, 480));
    // Only frame windows are resizable when the document does not say.
    EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(w)));
    EXPECT_TRUE(gtk_window_get_decorated(GTK_WINDOW(w)));
    gtk_widget_destroy(w);
    drain();
    gtk::set_desktop_for_tests(nullptr);
  }
}

// The window is found by its document title although a caption was passed, so the title takes
// precedence. Without decorations the frame's corner is the window's own, and the position can be
// checked exactly.
TEST_F(WindowPlacement, DocumentFrameResizableMinimumSizeAndPosition) {
  GtkWidget* w = open("view.window({url: 'this://app/fixed.html', x: 100, y: 150, "
                      "caption: 'no'})",
                      "Fixed window");
  ASSERT_NE(nullptr, w);
  EXPECT_FALSE(gtk_window_get_decorated(GTK_WINDOW(w)));
  EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(w)));
  EXPECT_TRUE(geometryBecomes(w, 300, 200, 100, 150));
}

TEST_F(WindowPlacement, ADocumentShowingItsWindowWhileLoadingIsShownOncePlaced) {
  // Mapped before its final position, a window could keep the window
  // manager's own placement: the document's show waits for the placing.
  GtkWidget* w = open("view.window({url: 'this://app/shows.html', width: 300, height: 200, "
                      "alignment: 5})",
                      "Plain window");
  ASSERT_NE(nullptr, w);
  // The expected left edge is (1920 - 300) / 2 = 810; the top is left unchecked.
  EXPECT_TRUE(geometryBecomes(w, 300, 200, (1920 - 300) / 2));
  // A document that last asked to be hidden stays hidden.
  value r = opener->eval("view.window({url: 'this://app/hides.html'}) !== null");
  EXPECT_EQ("true", json::to_string(r));
  GtkWidget* hidden = toplevelTitled("Hidden window");
  ASSERT_NE(nullptr, hidden);
  EXPECT_FALSE(gtk_widget_get_visible(hidden));
}

TEST_F(WindowPlacement, CaptionWithoutTitleAndTransientForTheOpener) {
  // The data document has no title, so the caption must become the window title, which is also how
  // open() finds it.
  GtkWidget* w = open(
      "view.dialog({url: 'data:text/html,<html><body></body></html>', caption: 'Dialog window',"
      " width: 320, height: 240, alignment: 5})",
      "Dialog window");
  ASSERT_NE(nullptr, w);
  EXPECT_EQ(xid(opener->get_hwnd()), transientFor(xid(w)));
  // Centred on the 1920 x 1080 monitor: left 800, top 420.
  EXPECT_TRUE(geometryBecomes(w, 320, 240, (1920 - 320) / 2, (1080 - 240) / 2));
}

TEST_F(WindowPlacement, ReplaceMovesOnlyWindowsOnAMonitor) {
  GtkWidget* w = open("view.window({url: 'this://app/plain.html', x: 10, y: 20, width: 200, "
                      "height: 100})",
                      "Plain window");
  ASSERT_NE(nullptr, w);
  EXPECT_TRUE(gtk::is_window_visible_on_compiz(w));
  EXPECT_TRUE(gtk_window_get_resizable(GTK_WINDOW(w)));
  gtk::replace_window(w, UIRect{300, 310, 549, 459});
  // With inclusive edges the rectangle 300,310 to 549,459 is 250 x 150.
  EXPECT_TRUE(geometryBecomes(w, 250, 150, 300, 310));
  // Pinned: the size hints are the rectangle's.
  XSizeHints hints;
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(xdisplay(), xid(w), &hints, &supplied));
  // Equal minimum and maximum hints are how X fixes a window's size, although the window was
  // resizable before the move.
  EXPECT_EQ(250, hints.min_width);
  EXPECT_EQ(250, hints.max_width);
  EXPECT_EQ(150, hints.min_height);

  // Parked beyond every monitor, as on another viewport of a desktop that
  // allows it (openbox keeps the windows it manages on the screen: this one
  // it never manages).
  auto* parked = new Opener;
  GtkWidget* p = parked->get_hwnd();
  gtk_widget_realize(p);
  // Must come after realize, which creates the GdkWindow, and before show, because the window
  // manager decides at map time whether to manage the window.
  gdk_window_set_override_redirect(gtk_widget_get_window(p), TRUE);
  gtk_window_move(GTK_WINDOW(p), 5000, 5000);
  gtk_widget_show(p);
  ASSERT_TRUE(waitFor([p] { return gtk_widget_get_mapped(p); }));
  ASSERT_TRUE(waitFor([p] { return !gtk::is_window_visible_on_compiz(p); }));
  const UIRect before = rootGeometry(p);
  gtk::replace_window(p, UIRect{0, 0, 99, 99});
  drain();
  const UIRect after = rootGeometry(p);
  // Comparing before with after alone would also pass if the window had not been parked where it
  // was meant to be, so the position itself is checked too.
  EXPECT_EQ(5000, after.left);
  EXPECT_EQ(before.left, after.left);
  EXPECT_EQ(before.top, after.top);
  EXPECT_EQ(before.right - before.left, after.right - after.left);
  // TearDown closes only the fixture's opener, so this second one is closed here.
  parked->close();
  // A hidden window, and a widget that is no engine window: nothing.
  gtk_widget_hide(w);
  gtk::replace_window(w, UIRect{0, 0, 99, 99});
  GtkWidget* plain = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk::replace_window(plain, UIRect{0, 0, 99, 99});
  int px = -1, py = -1;
  gtk_window_get_position(GTK_WINDOW(plain), &px, &py);
  EXPECT_EQ(0, px);
  gtk_widget_destroy(plain);
}

TEST_F(WindowPlacement, PopupHintsOnMap) {
  struct Case {
    const char* desktop;
    const char* type;
    // Measured by whether the transient parent is already set before the window is shown: true
    // where the hints are applied at once, false where they are deferred.
    bool aboveBeforeMap;
    bool userTimeZero; // no focus on map
  };
  const Case cases[] = {
      {"Cinnamon", "_NET_WM_WINDOW_TYPE_TOOLTIP", false, false},
      {"Gnome/Mutter", "_NET_WM_WINDOW_TYPE_NORMAL", false, true},
      {"Unity", "_NET_WM_WINDOW_TYPE_TOOLTIP", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desktop);
    const DesktopCase* dc = nullptr;
    for (const DesktopCase& d : kDesktops)
      if (std::strcmp(d.name, c.desktop) == 0) dc = &d;
    auto d = desktopOf(dc->current, dc->session, dc->kde);
    GtkWidget* popup = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The desktop is passed in directly, so this test needs no global override. Mode 0 is the kind
    // of popup that refuses focus.
    gtk::setup_popup_window(GTK_WINDOW(popup), GTK_WINDOW(opener->get_hwnd()), 0, *d);
    EXPECT_FALSE(gtk_window_get_accept_focus(GTK_WINDOW(popup)));
    // Deferred hints wait for the map.
    EXPECT_EQ(c.aboveBeforeMap,
              gtk_window_get_transient_for(GTK_WINDOW(popup)) == GTK_WINDOW(opener->get_hwnd()));
    gtk_window_move(GTK_WINDOW(popup), 40, 40);
    gtk_window_resize(GTK_WINDOW(popup), 80, 60);
    gtk_widget_show(popup);
    ASSERT_TRUE(waitFor([popup] { return gtk_widget_get_mapped(popup); }));
    // The state can arrive after the map, so this one is polled; the checks below then read the
    // properties once.
    ASSERT_TRUE(waitFor(
        [popup] { return has(atomList(xid(popup), "_NET_WM_STATE"), "_NET_WM_STATE_ABOVE"); }));
    EXPECT_EQ(std::vector<std::string>{c.type}, atomList(xid(popup), "_NET_WM_WINDOW_TYPE"));
    EXPECT_EQ(xid(opener->get_hwnd()), transientFor(xid(popup)));
    EXPECT_TRUE(has(atomList(xid(popup), "_NET_WM_STATE"), "_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_TRUE(has(atomList(xid(popup), "_NET_WM_STATE"), "_NET_WM_STATE_SKIP_PAGER"));
    EXPECT_EQ(c.userTimeZero, !gtk_window_get_focus_on_map(GTK_WINDOW(popup)));
    gtk_widget_destroy(popup);
    drain();
  }
  // Element window modes 3 and 4 keep focus acceptance.
  GtkWidget* focusing = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Also covers a popup without a parent window.
  gtk::setup_popup_window(GTK_WINDOW(focusing), nullptr, 3, gtk::desktop());
  EXPECT_TRUE(gtk_window_get_accept_focus(GTK_WINDOW(focusing)));
  gtk_widget_destroy(focusing);
}

TEST_F(WindowPlacement, MediaVariablesOfAViewAndTheMonitorsScriptsSee) {
  auto d = desktopOf("XFCE", "xfce");
  // Installed before the window is opened, so that the new view computes its media variables for
  // XFCE.
  gtk::set_desktop_for_tests(d.get());
  GtkWidget* w =
      open("view.window({url: 'this://app/vars.html', width: 100, height: 100})", "Vars window");
  ASSERT_NE(nullptr, w);
  EXPECT_TRUE(waitFor([w] { return pixelAt(w, 5, 5) == 0x00FF00; }))
      << std::hex << pixelAt(w, 5, 5);
  value vars;
  ASSERT_TRUE(SciterCall(w, "view.mediaVars", 0, nullptr, &vars));
  struct Row {
    const char* key;
    std::string expected;
  };
  // Values are compared as text, which lets strings, numbers and booleans share one table; a bare
  // string is expected without quotes.
  for (const Row& r : {Row{"desktop-environment", "XFCE"}, Row{"window-manager", "Xfwm"},
                       Row{"display-server", "X11"}, Row{"os-vendor", "GNU"},
                       Row{"platform", "Linux"}, Row{"engine", "sciter"}, Row{"sciter", "4"},
                       Row{"monitors", "1"}, Row{"device-width", "1920"}, Row{"min-width", "0"},
                       Row{"color", "0"}, Row{"has-mouse", "true"}, Row{"slow-machine", "false"},
                       Row{"old-themes", "true"}, Row{"new-themes", "false"},
                       Row{"ui-ambience", "light"}, Row{"orientation-landscape", "true"},
                       Row{"orientation-portrait", "false"}, Row{"graphics-layer", "1"}})
    EXPECT_EQ(r.expected, json::to_string(vars.get_item(r.key))) << r.key;
  EXPECT_GE(vars.get_item("color-index").get(0), 24);
  EXPECT_TRUE(vars.get_item("resolution").is_int() || vars.get_item("min-resolution").is_int());

  // The monitors: the frame, the work area, the RandR output id.
  Display* x = xdisplay();
  const Window root = DefaultRootWindow(x);
  XRRScreenResources* res = XRRGetScreenResources(x, root);
  ASSERT_NE(nullptr, res);
  // Read before the resources are freed, and narrowed to int to match the number the script
  // returns.
  const int output = static_cast<int>(res->outputs[0]);
  XRRFreeScreenResources(res);
  EXPECT_EQ("[0,0,1920,1080]", json::to_string(opener->eval("view.screenBox(0, 'frame')")));
  // Without 'rect' the box is x, y, width, height; with it, the four edges with right and bottom
  // inclusive, hence 1919 and 1079 for the same monitor.
  EXPECT_EQ("[0,0,1919,1079]", json::to_string(opener->eval("view.screenBox(0, 'frame', 'rect')")));
  EXPECT_EQ("true", json::to_string(opener->eval("view.screenBox(0, 'isPrimary')")));
  EXPECT_EQ(output, opener->eval("view.screenInfo(0)").get(0));
  // There is one monitor, so index 3 is out of range and must give undefined, not an error or
  // another monitor's data.
  EXPECT_TRUE(opener->eval("view.screenInfo(3)").is_undefined());
  EXPECT_TRUE(opener->eval("view.screenBox(3, 'frame')").is_undefined());
  EXPECT_EQ(1, opener->eval("view.screens").get(0));
}

TEST_F(WindowPlacement, ArchiveImageAsArgbWords) {
  const value img = opener->eval("view.imageData('images/two.png')");
  ASSERT_TRUE(img.get_item("data").is_bytes()) << json::to_string(img);
  EXPECT_EQ(2, img.get_item("width").get(0));
  EXPECT_EQ(1, img.get_item("height").get(0));
  const auto bytes = img.get_item("data").get_bytes();
  ASSERT_EQ(8u, bytes.second);
  uint32_t words[2];
  // Copied into words instead of cast, which avoids any demand on the alignment of the byte
  // buffer.
  std::memcpy(words, bytes.first, 8);
  EXPECT_EQ(0xFFFF0000u, words[0]);
  // Alpha 128 is 0x80 in the top byte, and green stays at 0xFF: the colour is not multiplied by
  // alpha, which would have given 0x80008000.
  EXPECT_EQ(0x8000FF00u, words[1]);
  EXPECT_TRUE(opener->eval("view.imageData('images/missing.png')").is_undefined());
  // The entry exists in the archive but is no picture, and is answered like a missing one.
  EXPECT_TRUE(opener->eval("view.imageData('plain.html')").is_undefined());
}

// A window closed by its opener from inside the window's own script (a
// click handler that asks the application to leave, which closes that
// window): the window goes from the loop, after its script has returned,
// never under the script that is still running in it.
TEST_F(WindowPlacement, AWindowClosedFromInsideItsOwnScriptGoesOnceTheScriptReturned) {
  // The new window receives a function of the opener that closes over its own handle h. Calling it
  // from inside the window makes the opener close the window whose script is on the stack.
  GtkWidget* w = open("(function () { var h = view.window({url: 'this://app/plain.html', "
                      "parameters: {closeMe: function () { h.close(); return h.isAlive; }}}); "
                      "return h; })()",
                      "Plain window");
  ASSERT_NE(nullptr, w);
  // This test evaluates in the opened window itself, so that window needs the option as well as
  // the opener.
  SciterSetOption(w, OptionScriptFeatures, FeatureEval);
  value out;
  // Building a 100-element array after the close shows that the script engine still works at that
  // point, and isAlive read right after close() must still be true.
  const std::u16string script = u"var alive = view.parameters.closeMe(); "
                                u"var after = []; for (var i = 0; i < 100; ++i) after.push(i); "
                                u"(alive ? 'open' : 'closed') + ' ' + after.length";
  ASSERT_TRUE(SciterEval(w, script.c_str(), static_cast<unsigned>(script.size()), &out));
  // Still there while its script ran; gone once the loop ran.
  EXPECT_EQ("open 100", json::to_string(out));
  // Polled by title and not through w, which may point to a destroyed widget by now.
  EXPECT_TRUE(waitFor([] { return toplevelTitled("Plain window") == nullptr; }));
}

TEST_F(WindowPlacement, WorkAreaFollowsADockStrut) {
  // A dock along the top edge: openbox takes its strut out of the work area.
  Display* x = xdisplay();
  const Window root = DefaultRootWindow(x);
  XSetWindowAttributes attrs{};
  const Window dock = XCreateWindow(x, root, 0, 0, 1920, 40, 0, CopyFromParent, InputOutput,
                                    CopyFromParent, 0, &attrs);
  const Atom dockType = XInternAtom(x, "_NET_WM_WINDOW_TYPE_DOCK", False);
  XChangeProperty(x, dock, XInternAtom(x, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&dockType), 1);
  // The first four values are left, right, top and bottom, followed by a start and end for each
  // side. So 40 pixels are reserved at the top, from x 0 to 1919. Xlib expects longs for format
  // 32, whatever their size.
  const long strut[12] = {0, 0, 40, 0, 0, 0, 0, 0, 0, 1919, 0, 0};
  XChangeProperty(x, dock, XInternAtom(x, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 12);
  // Mapped only after both properties are set, so the window manager finds the type and the strut
  // when it takes the window on.
  XMapWindow(x, dock);
  XSync(x, False);
  // The window manager recomputes the work area in its own time, hence the polling. The result is
  // x, y, width, height: the area starts at 40 and is 1080 - 40 = 1040 high.
  EXPECT_TRUE(waitFor([this] {
    return json::to_string(opener->eval("view.screenBox(0, 'workarea')")) == "[0,40,1920,1040]";
  })) << json::to_string(opener->eval("view.screenBox(0, 'workarea')"));
  // A new view's device size is the work area's.
  GtkWidget* w = open("view.window({url: 'this://app/plain.html'})", "Plain window");
  ASSERT_NE(nullptr, w);
  value vars;
  ASSERT_TRUE(SciterCall(w, "view.mediaVars", 0, nullptr, &vars));
  EXPECT_EQ(1040, vars.get_item("device-height").get(0)) << json::to_string(vars);
  // Removing the dock must give the full monitor back, which is checked here and also leaves the
  // shared server as the other tests expect it.
  XDestroyWindow(x, dock);
  XSync(x, False);
  EXPECT_TRUE(waitFor([this] {
    return json::to_string(opener->eval("view.screenBox(0, 'workarea')")) == "[0,0,1920,1080]";
  }));
}

} // namespace
