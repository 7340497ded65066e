// Window placement with a second monitor: Xorg with the dummy video driver
// showing 1920x1080 (primary) and 1280x1024 to its right, no window manager,
// started once for this program.

#include "GtkFixture.h"
#include "Mootline/ScreenInfo.h"
#include "UIEngine/Window.h"
#include "UIEngine/WindowPlacement.h"
#include "UIValue/Archive.h"
#include "UIValue/ArchiveBuilder.h"
#include "UIValue/TextConvert.h"
#include "support/Process.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Last: X11's macros clash with the names above.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

// Fontconfig's caches kept until exit: the window suites' fixture (linked in)
// names them to LeakSanitizer.

using sciter::value;

namespace {

// The window suites' wait, which keeps the GTK loop turning (this program
// has its own X server, not theirs: their gtkReady() is never called).
using uitest::waitFor;

// Why the server cannot run here ("" when it can).
std::string missing() {
  // Collects everything that is lacking instead of stopping at the first, so the skip message
  // gives the whole list.
  std::string why;
  if (::access("/usr/bin/Xorg", X_OK) != 0) why += "Xorg ";
  if (::access("/usr/lib/xorg/modules/drivers/dummy_drv.so", R_OK) != 0)
    why += "xserver-xorg-video-dummy ";
  if (::geteuid() != 0) why += "root ";
  return why;
}

// Two outputs of the dummy driver, each with one mode on its own CRTC.
bool twoMonitors(Display* dpy) {
  const Window root = DefaultRootWindow(dpy);
  XRRScreenResources* res = XRRGetScreenResources(dpy, root);
  if (!res || res->noutput < 2 || res->ncrtc < 2) return false;
  // 0 stands for "not found". Several modes may share a size, and the first match is kept.
  RRMode wide = 0, square = 0;
  for (int i = 0; i < res->nmode; ++i) {
    if (res->modes[i].width == 1920 && res->modes[i].height == 1080 && !wide)
      wide = res->modes[i].id;
    if (res->modes[i].width == 1280 && res->modes[i].height == 1024 && !square)
      square = res->modes[i].id;
  }
  bool ok = wide && square;
  if (ok) {
    // An output accepts only modes on its own list, so they are added before the CRTCs are set.
    XRRAddOutputMode(dpy, res->outputs[0], wide);
    XRRAddOutputMode(dpy, res->outputs[1], square);
    // The screen has to grow first, as a CRTC reaching outside it is refused. 1920 + 1280 = 3200
    // pixels side by side, and the taller monitor gives 1080. The last two numbers are millimetres
    // for about 96 dpi: 3200 / 96 * 25.4 is roughly 846.
    XRRSetScreenSize(dpy, root, 3200, 1080, 846, 286);
    ok = XRRSetCrtcConfig(dpy, res, res->crtcs[0], CurrentTime, 0, 0, wide, RR_Rotate_0,
                          &res->outputs[0], 1) == 0 &&
         XRRSetCrtcConfig(dpy, res, res->crtcs[1], CurrentTime, 1920, 0, square, RR_Rotate_0,
                          &res->outputs[1], 1) == 0;
    XRRSetOutputPrimary(dpy, root, res->outputs[0]);
    // Waits until the server has handled the requests, so that later connections find the new
    // layout.
    XSync(dpy, False);
  }
  XRRFreeScreenResources(res);
  return ok;
}

// Brings up Xorg, lays out the monitors and then opens GTK on that display. A stage that fails
// leaves its reason in why and ready false, and the tests skip with that text. The directory is
// declared before the process, so it is destroyed after it and the configuration and log outlast
// the process object.
struct Server {
  testsupport::TempDir home;
  std::unique_ptr<testsupport::Process> xorg;
  std::string why;
  bool ready = false;
  // Id of the output that shows the right-hand monitor, which the screen records are expected to
  // report.
  unsigned long secondOutput = 0;

  Server() {
    why = missing();
    if (!why.empty()) return;
    const std::string config = home.file("xorg.conf");
    std::ofstream(config)
        << "Section \"Device\"\n Identifier \"dummy\"\n Driver \"dummy\"\n VideoRam 256000\n"
           "EndSection\nSection \"Monitor\"\n Identifier \"monitor\"\n HorizSync 5.0-1000.0\n"
           " VertRefresh 5.0-200.0\nEndSection\nSection \"Screen\"\n Identifier \"screen\"\n"
           " Device \"dummy\"\n Monitor \"monitor\"\n DefaultDepth 24\n SubSection \"Display\"\n"
           "  Depth 24\n  Virtual 3200 1080\n EndSubSection\nEndSection\n";
    ::mkdir(home.file("conf.d").c_str(), 0700);
    xorg = std::make_unique<testsupport::Process>();
    // With -displayfd 1 the server picks a free display number and prints it on its standard
    // output once it is ready, so nothing is hard-wired. -noreset matters because the setup
    // connection closes before GTK connects: a server left without clients would otherwise reset
    // and could lose the layout.
    xorg->start({"Xorg", "-displayfd", "1", "-config", config, "-configdir", home.file("conf.d"),
                 "-logfile", home.file("Xorg.log"), "-nolisten", "tcp", "-noreset", "-novtswitch",
                 "-sharevts"});
    const std::string line = xorg->waitForLine("", testsupport::kPeerStartLimit);
    // The line should be a bare display number such as 3, which becomes ":3". Anything else, or no
    // line in time, counts as a failed start.
    if (line.empty() || line[0] < '0' || line[0] > '9') {
      why = "Xorg did not come up: " + xorg->output(testsupport::Process::Stderr);
      return;
    }
    const std::string display = ":" + line;
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy || !twoMonitors(dpy)) {
      why = "the dummy driver's two monitors could not be set up";
      if (dpy) XCloseDisplay(dpy);
      return;
    }
    XRRScreenResources* res = XRRGetScreenResources(dpy, DefaultRootWindow(dpy));
    secondOutput = res->outputs[1];
    XRRFreeScreenResources(res);
    XCloseDisplay(dpy);
    // All four variables must be set before gtk_init_check, which opens the display. They select
    // this server and the X11 backend, and keep the accessibility bridge and the session bus out
    // of the test.
    setenv("DISPLAY", display.c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    setenv("GDK_BACKEND", "x11", 1);
    ready = gtk_init_check(nullptr, nullptr);
    if (!ready) why = "GTK cannot open " + display;
  }
};

// Started by the first test that asks and shared by the rest. A failed start is kept as well and
// not tried again.
Server& server() {
  static Server s;
  return s;
}

// Built on first use and static, so the bytes handed to the archive stay valid until the program
// ends.
std::vector<uint8_t>& blob() {
  static std::vector<uint8_t> b;
  if (b.empty()) {
    sciter::ArchiveBuilder builder;
    auto add = [&](const char* path, const char* text) {
      builder.add(path, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
    };
    add("opener.html", "<html><head><script>var ready = true;</script></head><body></body></html>");
    add("child.html", "<html><head><title>Child window</title></head><body></body></html>");
    // The popup test's numbers come from this page: the anchor is 250 px in and 80x30, the popup
    // 100x200.
    add("popup.html", "<html><head><style>html, body { margin: 0; } #a { margin-left: 250px;"
                      " width: 80px; height: 30px; background-color: #ff0000; } #p { display: none;"
                      " width: 100px; height: 200px; background-color: #00ff00; }</style>"
                      "<script>var ready = true;</script></head>"
                      "<body><div id=a></div><div id=p></div></body></html>");
    builder.finish(b);
  }
  return b;
}

// Holds a reference of its own from construction until close(). Create it with new and do not
// touch it after close(), which gives that reference up.
struct Opener : sciter::window {
  Opener() : window(WindowAlpha) { add_ref(); }
  void close() {
    destroy();
    // The window goes away through the main loop, so the reference is kept until the handle is
    // cleared.
    EXPECT_TRUE(waitFor([this] { return get_hwnd() == nullptr; }));
    release();
  }
  // Works only after FeatureEval has been switched on for the window, which the tests do before
  // loading a page.
  value eval(const std::string& script) {
    value out;
    std::u16string s = aux::utf2w(script.c_str(), script.size());
    SciterEval(get_hwnd(), s.c_str(), static_cast<unsigned>(s.size()), &out);
    return out;
  }
};

GtkWidget* titled(const char* title) {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
    if (t && std::strcmp(t, title) == 0) found = GTK_WIDGET(l->data);
  }
  // Frees only the list; the widgets in it still belong to GTK.
  g_list_free(all);
  return found;
}

class TwoMonitors : public ::testing::Test {
protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test's body from running.
    if (!server().ready) GTEST_SKIP() << "needs " << server().why;
    ASSERT_TRUE(sciter::archive::instance().open(blob().data(), blob().size()));
  }
};

TEST_F(TwoMonitors, SecondMonitorRecordWorkAreaAndScripts) {
  ASSERT_EQ(2, gdk_display_get_n_monitors(gdk_display_get_default()));
  html::screen_info info;
  ASSERT_TRUE(html::get_screen_info(1, info));
  EXPECT_EQ(1920, info.monitorLeft);
  EXPECT_EQ(0, info.monitorTop);
  // Right and bottom are the last pixels inside: 1920 + 1280 - 1 = 3199 and 1024 - 1 = 1023. The
  // script's box further down gives width and height instead.
  EXPECT_EQ(3199, info.monitorRight);
  EXPECT_EQ(1023, info.monitorBottom);
  // A secondary monitor's work area is its whole geometry.
  EXPECT_EQ(1920, info.workLeft);
  EXPECT_EQ(3199, info.workRight);
  EXPECT_EQ(1023, info.workBottom);
  EXPECT_FALSE(info.isPrimary);
  EXPECT_EQ(static_cast<int32_t>(server().secondOutput), info.id);
  // Monitors count from 0, so 2 is the first index past the end.
  EXPECT_FALSE(html::get_screen_info(2, info));

  auto* opener = new Opener;
  SciterSetOption(opener->get_hwnd(), OptionScriptFeatures, FeatureEval);
  ASSERT_TRUE(opener->load_file(u"this://app/opener.html"));
  EXPECT_EQ(2, opener->eval("view.screens").get(0));
  EXPECT_EQ("[1920,0,1280,1024]", json::to_string(opener->eval("view.screenBox(1, 'workarea')")));
  EXPECT_EQ("false", json::to_string(opener->eval("view.screenBox(1, 'isPrimary')")));
  EXPECT_EQ(static_cast<int>(server().secondOutput), opener->eval("view.screenInfo(1)").get(0));
  EXPECT_EQ(2, opener->eval("view.mediaVars()").get_item("monitors").get(0));
  opener->close();
}

TEST_F(TwoMonitors, WindowsAlignOnTheSelectedScreenInsideTheOpenersMonitor) {
  auto* opener = new Opener;
  SciterSetOption(opener->get_hwnd(), OptionScriptFeatures, FeatureEval);
  ASSERT_TRUE(opener->load_file(u"this://app/opener.html"));
  GtkWidget* o = opener->get_hwnd();
  // The opener on the second monitor.
  gtk_window_move(GTK_WINDOW(o), 2000, 100);
  gtk_widget_show(o);
  // The move takes effect only as events are handled. The mapped test comes first because the GDK
  // window may not exist before that.
  ASSERT_TRUE(waitFor([o] {
    int x = 0, y = 0;
    if (!gtk_widget_get_mapped(o)) return false;
    gdk_window_get_origin(gtk_widget_get_window(o), &x, &y);
    return x == 2000;
  }));
  // Centred on screen 1's work area, which is the opener's monitor too.
  ASSERT_EQ("true", json::to_string(opener->eval(
                        "view.window({url: 'this://app/child.html', screen: 1, alignment: 5, "
                        "width: 400, height: 300}) !== null")));
  GtkWidget* w = titled("Child window");
  ASSERT_NE(nullptr, w);
  EXPECT_TRUE(waitFor([w] {
    int x = 0, y = 0;
    if (!gtk_widget_get_mapped(w)) return false;
    gdk_window_get_origin(gtk_widget_get_window(w), &x, &y);
    // 1920 + 440 = 2360 and 362.
    return x == 1920 + (1280 - 400) / 2 && y == (1024 - 300) / 2;
  }));
  // Moved within the second monitor: it shows there, so it moves.
  EXPECT_TRUE(gtk::is_window_visible_on_compiz(w));
  // The rectangle's edges are inclusive as well: 2500 to 2699 is 200 pixels wide.
  gtk::replace_window(w, UIRect{2500, 500, 2699, 649});
  EXPECT_TRUE(waitFor([w] {
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(w), &x, &y);
    return x == 2500 && y == 500 && gtk_widget_get_allocated_width(w) == 200;
  }));
  // Without a parent the primary monitor is the reference area: a window
  // aligned on screen 1 is kept inside monitor 0.
  gtk_widget_destroy(w);
  // (No opener, so no host to serve the archive: a data URL.)
  html::window_params p;
  p.url = "data:text/html,<html><body></body></html>";
  p.screen = 1;
  p.alignment = 5;
  p.width = 400;
  p.height = 300;
  GtkWidget* orphan = gtk_create_frame(p);
  ASSERT_NE(nullptr, orphan);
  EXPECT_TRUE(waitFor([orphan] {
    int x = 0, y = 0;
    if (!gtk_widget_get_mapped(orphan)) return false;
    gdk_window_get_origin(gtk_widget_get_window(orphan), &x, &y);
    // Centred on screen 1 it would stand at x = 2360. Kept inside the primary monitor it is pushed
    // left to 1920 - 400 = 1520, while y = 362 fits and stays.
    return x == 1920 - 400 && y == (1024 - 300) / 2;
  })) <<
      [orphan] {
        // Evaluated for the failure message only: whether the window is mapped, and where it ended
        // up.
        int x = 0, y = 0;
        if (gtk_widget_get_window(orphan))
          gdk_window_get_origin(gtk_widget_get_window(orphan), &x, &y);
        return std::to_string(gtk_widget_get_mapped(orphan)) + " " + std::to_string(x) + "," +
               std::to_string(y);
      }();
  gtk_widget_destroy(orphan);
  opener->close();
}

// The popup's window's client origin once it is mapped.
bool popupAt(GtkWidget* w, int x, int y) {
  return waitFor([w, x, y] {
    int px = 0, py = 0;
    if (!gtk_widget_get_mapped(w)) return false;
    gdk_window_get_origin(gtk_widget_get_window(w), &px, &py);
    return px == x && py == y;
  });
}

TEST_F(TwoMonitors, APopupStaysOnTheMonitorOfItsAnchor) {
  auto* view = new Opener;
  SciterSetOption(view->get_hwnd(), OptionScriptFeatures, FeatureEval);
  ASSERT_TRUE(view->load_file(u"this://app/popup.html"));
  GtkWidget* v = view->get_hwnd();
  // Across both monitors, its anchor (250 px in) on the second, near its
  // bottom: 1950,900 to 2029,929.
  gtk_window_move(GTK_WINDOW(v), 1700, 900);
  // The view covers x from 1700 to 2099, so the monitors' border at 1920 runs through it. Its own
  // left edge is on the first monitor, which makes it matter that the anchor's monitor is the one
  // used.
  gtk_window_resize(GTK_WINDOW(v), 400, 100);
  gtk_widget_show(v);
  ASSERT_TRUE(waitFor([v] {
    int x = 0, y = 0;
    if (!gtk_widget_get_mapped(v)) return false;
    gdk_window_get_origin(gtk_widget_get_window(v), &x, &y);
    return x == 1700 && y == 900;
  }));
  HELEMENT a = nullptr, p = nullptr;
  ASSERT_EQ(ElementOk, SciterSelectElement(v, "#a", &a));
  ASSERT_EQ(ElementOk, SciterSelectElement(v, "#p", &p));
  // Below has no room on that monitor: above.
  ASSERT_TRUE(SciterShowPopup(p, a, 2, 1));
  GtkWidget* w = nullptr;
  SciterGetElementHwnd(p, &w, false);
  // The popup must have a window of its own, or the positions below would be the view's.
  ASSERT_TRUE(w && w != v);
  // Below the anchor it would run from 930 to 1130, past the monitor's 1024 lines. Above, it
  // starts at 900 - 200 = 700.
  EXPECT_TRUE(popupAt(w, 1950, 700));
  // Left would reach the first monitor: right, and pulled up inside the
  // second one.
  ASSERT_TRUE(SciterShowPopup(p, a, 4, 1));
  // On the left it would start at 1950 - 100 = 1850, before the border at 1920. On the right it
  // starts at 1950 + 80 = 2030, and from y = 900 it would end at 1100, so it moves up to 824.
  EXPECT_TRUE(popupAt(w, 2030, 1024 - 200));
  EXPECT_TRUE(SciterHidePopup(p));
  view->close();
}

} // namespace
