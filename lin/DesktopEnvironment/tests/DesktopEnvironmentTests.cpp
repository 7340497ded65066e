/*
 * These tests check how the desktop probe reads the session from environment variables, and how
 * the screen functions read work areas and monitors from a live X server. The probe tests put the
 * environment in a known state first, then build a fresh DesktopEnvironment and compare its
 * results. The screen tests share one X server and one GTK initialisation through their fixture,
 * write window-manager properties to the root window themselves, and read them back through the
 * functions under test.
 */
#include "Mootline/DesktopEnvironment.h"
#include "Mootline/ScreenInfo.h"

#include "support/ProcessXvfb.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

// GTK and fontconfig keep process-wide state for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer calls this hook and ignores leaks whose stack passes through one of the listed
  // libraries.
  return "leak:libfontconfig.so\nleak:libgtk-3.so\nleak:libgdk-3.so\nleak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n";
}

namespace {

using testsupport::ScopedEnv;
using DE = DesktopEnvironment;
using WM = DesktopEnvironment::WindowManager;
using DS = DesktopEnvironment::DisplayServer;

// One row: six environment values, then the three expected results. A null value goes to ScopedEnv
// as null, as NamesAndHelpers does for a variable that must be unset.
struct ProbeCase {
  const char* sessionType;
  const char* currentDesktop;
  const char* desktopSession;
  const char* kdeVersion;
  const char* gnomeId;
  const char* kdeFull;
  int type;
  int wm;
  int server;
};

TEST(DesktopEnvironmentProbe, Table) {
  const char* N = nullptr;
  // Several rows pin precedence. "X-Cinnamon" with the session "gnome" must give Gnome and Mutter,
  // "pantheon:unity" must give Unity although pantheon comes first, and "tty" alone leaves the
  // display server Unknown while "tty" with GNOME gives X11.
  const ProbeCase cases[] = {
      {"Wayland", N, N, N, N, N, DE::Unknown, WM::Unknown, DS::Wayland},
      {"x11", N, N, N, N, N, DE::Unknown, WM::Unknown, DS::X11},
      {"tty", N, N, N, N, N, DE::Unknown, WM::Unknown, DS::Unknown},
      {"tty", "GNOME", N, N, N, N, DE::Gnome, WM::Unknown, DS::X11},
      {"WAYLAND", "ubuntu:GNOME", N, N, N, N, DE::Gnome, WM::Unknown, DS::Wayland},
      {N, "ubuntu:GNOME", N, N, N, N, DE::Gnome, WM::Unknown, DS::X11},
      {N, "Unity", "gnome-flashback-metacity", N, N, N, DE::Gnome, WM::Metacity, DS::X11},
      {N, "Unity", "gnome-flashback-compiz", N, N, N, DE::Gnome, WM::Compiz, DS::X11},
      {N, "Unity", "ubuntu", N, N, N, DE::Unity, WM::Compiz, DS::X11},
      {N, "KDE", N, "5", N, N, DE::KDE5, WM::KWin, DS::X11},
      {N, "KDE", N, "4", N, N, DE::KDE4, WM::KWin, DS::X11},
      {N, "KDE", N, N, N, N, DE::KDE4, WM::KWin, DS::X11},
      {N, "X-Cinnamon", "cinnamon", N, N, N, DE::Cinnamon, WM::Muffin, DS::X11},
      {N, "X-Cinnamon", "gnome", N, N, N, DE::Gnome, WM::Mutter, DS::X11},
      {N, "pantheon:unity", N, N, N, N, DE::Unity, WM::Compiz, DS::X11},
      {N, "XFCE", N, N, N, N, DE::XFCE, WM::Xfwm, DS::X11},
      {N, "::Pantheon::", N, N, N, N, DE::Pantheon, WM::Gala, DS::X11},
      {N, "Other", "mate", N, N, N, DE::Mate, WM::Marco, DS::X11},
      {N, N, "kde", N, N, N, DE::KDE3, WM::KWin, DS::X11},
      {N, N, "kde", "4", N, N, DE::KDE4, WM::KWin, DS::X11},
      {N, N, "kde4", N, N, N, DE::KDE4, WM::KWin, DS::X11},
      {N, N, "kde-plasma", N, N, N, DE::KDE5, WM::KWin, DS::X11},
      {N, N, "Xubuntu", N, N, N, DE::XFCE, WM::Xfwm, DS::X11},
      {N, N, "my-xfce-session", N, N, N, DE::XFCE, WM::Xfwm, DS::X11},
      {N, N, "gnome", N, N, N, DE::Gnome, WM::Mutter, DS::X11},
      {N, N, "other", N, "1", N, DE::Unknown, WM::Unknown, DS::Unknown},
      {N, N, N, N, "this-is-deprecated", N, DE::Gnome, WM::Unknown, DS::X11},
      {N, N, N, N, N, "true", DE::KDE3, WM::KWin, DS::X11},
      {N, N, N, "5", N, "true", DE::KDE4, WM::KWin, DS::X11},
      {N, N, N, N, N, N, DE::Unknown, WM::Unknown, DS::Unknown},
  };
  for (const ProbeCase& c : cases) {
    // A null is shown as "-", because building a std::string from a null pointer is undefined.
    SCOPED_TRACE(std::string(c.sessionType ? c.sessionType : "-") + " " +
                 (c.currentDesktop ? c.currentDesktop : "-") + " " +
                 (c.desktopSession ? c.desktopSession : "-"));
    // All six variables are handled for every row, the null ones too, so that the session running
    // the tests can't influence a result. They come before the probe and stay in scope until its
    // checks are done.
    ScopedEnv a("XDG_SESSION_TYPE", c.sessionType), b("XDG_CURRENT_DESKTOP", c.currentDesktop),
        d("DESKTOP_SESSION", c.desktopSession), e("KDE_SESSION_VERSION", c.kdeVersion),
        f("GNOME_DESKTOP_SESSION_ID", c.gnomeId), g("KDE_FULL_SESSION", c.kdeFull);
    DesktopEnvironment probe;
    // Comparing names instead of numbers makes a failure readable, but every value outside the
    // range compares equal to Unknown.
    EXPECT_STREQ(DE::name(c.type), DE::name(probe.type()));
    EXPECT_STREQ(WM::name(c.wm), WM::name(probe.windowManager()));
    EXPECT_STREQ(DS::name(c.server), DS::name(probe.displayServer()));
  }
}

TEST(DesktopEnvironmentProbe, NamesAndHelpers) {
  // Ten valid names at 0 to 9, then index 10, the first one past the end, which must fall back to
  // "Unknown".
  const char* types[] = {"Unknown",  "Unity", "Gnome", "Cinnamon", "XFCE",   "Mate",
                         "Pantheon", "KDE3",  "KDE4",  "KDE5",     "Unknown"};
  for (int i = 0; i < 11; ++i)
    EXPECT_STREQ(types[i], DE::name(i));
  EXPECT_STREQ("Unknown", DE::name(-1));
  // 8 is the last window manager with a name and 9 is already out of range; for display servers
  // the same border lies between 2 and 3.
  EXPECT_STREQ("KWin", WM::name(8));
  EXPECT_STREQ("Unknown", WM::name(9));
  EXPECT_STREQ("Wayland", DS::name(2));
  EXPECT_STREQ("Unknown", DS::name(3));
  // Empty pieces are dropped: leading, doubled and trailing separators add nothing to the list.
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), DE::split("::a::b:", ':'));
  EXPECT_TRUE(DE::split("", ':').empty());
  ScopedEnv unset("VX_TEST_UNSET", nullptr);
  EXPECT_EQ("", DE::getEnv("VX_TEST_UNSET"));
  const std::string huge(100000, 'x');
  ScopedEnv big("VX_TEST_HUGE", huge.c_str());
  // A value of 100000 characters comes back cut to 4096.
  EXPECT_EQ(4096u, DE::getEnv("VX_TEST_HUGE").size());
  ScopedEnv none("XDG_SESSION_TYPE", nullptr), none2("XDG_CURRENT_DESKTOP", nullptr),
      none3("DESKTOP_SESSION", nullptr), none4("GNOME_DESKTOP_SESSION_ID", nullptr),
      none5("KDE_FULL_SESSION", nullptr);
  DesktopEnvironment probe;
  // The order of these calls matters. Each one returns the value held before it, and only an
  // Unknown server is replaced: the first returns Unknown and stores Wayland, the second returns
  // Wayland and leaves it in place.
  EXPECT_EQ(DS::Unknown, probe.tryDisplayServer(DS::Wayland));
  EXPECT_EQ(DS::Wayland, probe.tryDisplayServer(DS::X11));
  EXPECT_EQ(DS::Wayland, probe.displayServer());
  EXPECT_EQ(&DE::instance(), &DE::instance());
}

// GTK binds to one display for the life of the process: one server with a
// window manager for the process.
class ScreenInfoTest : public ::testing::Test {
protected:
  // The server has to exist before gtk_init_check, which opens the display. The static flag keeps
  // GTK from being initialised again if the suite is set up twice in one process.
  static void SetUpTestSuite() {
    server = testsupport::processXvfb();
    if (server && !gtkReady) gtkReady = gtk_init_check(nullptr, nullptr);
  }
  // A machine without the X tools skips these tests instead of failing them. The screen, display
  // and root window belong to GDK, so the fixture frees none of them.
  void SetUp() override {
    if (!server) GTEST_SKIP() << "no X server: " << testsupport::Xvfb::missingTools(true);
    if (!gtkReady) GTEST_SKIP() << "GTK cannot open the display";
    screen = gdk_screen_get_default();
    x = GDK_SCREEN_XDISPLAY(screen);
    root = GDK_WINDOW_XID(gdk_screen_get_root_window(screen));
  }

  // Xlib expects format 32 data as an array of C longs, even where a long has 64 bits, hence the
  // vector of long. XSync returns once the server has handled the change.
  void setCardinals(const char* name, const std::vector<long>& values, Atom type = XA_CARDINAL) {
    XChangeProperty(x, root, XInternAtom(x, name, False), type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()),
                    static_cast<int>(values.size()));
    XSync(x, False);
  }

  static testsupport::Xvfb* server;
  static bool gtkReady;
  GdkScreen* screen = nullptr;
  Display* x = nullptr;
  Window root = 0;
};

testsupport::Xvfb* ScreenInfoTest::server = nullptr;
bool ScreenInfoTest::gtkReady = false;

TEST_F(ScreenInfoTest, WorkAreaOfTheCurrentDesktop) {
  struct Case {
    const char* name;
    std::vector<long> workarea;
    std::vector<long> current;
    Atom currentType;
    GdkRectangle expected;
  };
  const GdkRectangle whole = {0, 0, 1920, 1080};
  // Two desktops with four values each: x, y, width, height.
  const std::vector<long> two = {0, 0, 1920, 1050, 10, 20, 1800, 1000};
  // Desktop 2 would start at value 8, past the end of the eight values, so the whole screen is
  // expected. Five values don't divide into entries of four and are refused even for desktop 0. A
  // current desktop stored as XA_INTEGER is ignored and counts as 0, so the first entry is
  // expected although the property says 1.
  const Case cases[] = {
      {"second desktop", two, {1}, XA_CARDINAL, {10, 20, 1800, 1000}},
      {"first desktop", two, {0}, XA_CARDINAL, {0, 0, 1920, 1050}},
      {"desktop beyond the list", two, {2}, XA_CARDINAL, whole},
      {"not whole entries", {0, 0, 1920, 1050, 10}, {0}, XA_CARDINAL, whole},
      {"current desktop of another type", two, {1}, XA_INTEGER, {0, 0, 1920, 1050}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setCardinals("_NET_WORKAREA", c.workarea);
    setCardinals("_NET_CURRENT_DESKTOP", c.current, c.currentType);
    // Left uninitialised: get_work_area has to fill in all four fields itself.
    GdkRectangle area;
    qzv::get_work_area(screen, &area);
    EXPECT_EQ(c.expected.x, area.x);
    EXPECT_EQ(c.expected.y, area.y);
    EXPECT_EQ(c.expected.width, area.width);
    EXPECT_EQ(c.expected.height, area.height);
  }
  // With the property gone, the size must again be that of the whole screen.
  XDeleteProperty(x, root, XInternAtom(x, "_NET_WORKAREA", False));
  XSync(x, False);
  GdkRectangle area;
  qzv::get_work_area(screen, &area);
  EXPECT_EQ(1920, area.width);
  EXPECT_EQ(1080, area.height);
}

TEST_F(ScreenInfoTest, MonitorIdIsTheRandROutputAndTheRecordIsInclusive) {
  XRRScreenResources* resources = XRRGetScreenResources(x, root);
  ASSERT_NE(nullptr, resources);
  ASSERT_GE(resources->noutput, 1);
  // The id is copied out before the resources that hold it are freed.
  const uint32_t output = static_cast<uint32_t>(resources->outputs[0]);
  XRRFreeScreenResources(resources);
  EXPECT_EQ(output, qzv::qzv_screen_get_monitor_id(screen, 0));

  // The area starts at y = 30 and is 1020 high, so its inclusive bottom is 30 + 1020 - 1 = 1049;
  // the right edge is 0 + 1920 - 1 = 1919.
  setCardinals("_NET_WORKAREA", {0, 30, 1920, 1020});
  setCardinals("_NET_CURRENT_DESKTOP", {0});
  html::screen_info info;
  ASSERT_TRUE(html::get_screen_info(0, info));
  EXPECT_EQ(0, info.monitorLeft);
  EXPECT_EQ(0, info.monitorTop);
  EXPECT_EQ(1919, info.monitorRight);
  EXPECT_EQ(1079, info.monitorBottom);
  // The primary monitor's work area is its geometry cut to the desktop's.
  EXPECT_EQ(0, info.workLeft);
  EXPECT_EQ(30, info.workTop);
  EXPECT_EQ(1919, info.workRight);
  EXPECT_EQ(1049, info.workBottom);
  EXPECT_TRUE(info.isPrimary);
  EXPECT_EQ("", info.device);
  EXPECT_EQ(static_cast<int32_t>(output), info.id);
  // The test expects a single monitor, so 1 is the first index past the end.
  EXPECT_FALSE(html::get_screen_info(1, info));
  EXPECT_FALSE(html::get_screen_info(-1, info));
}

} // namespace
