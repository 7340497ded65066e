#pragma once

// What the tray programs' screenshot suites share: the window's pixels as
// the X server shows them, written as PNG for people to look at; the
// visible top-level windows; the boxes of a document's elements (through a
// probe script the suite adds to each document it looks at) and clicks of
// the X server's test pointer into them.

#include "CoreDoubles.h"
#include "CoreIOThread.h"
#include "HandlerDoubles.h"
#include "KVXApplication.h"
#include "UIFixture.h"

#include "CommandLine/CommandLine.h"
#include "UI/dom_behaviors/behavior_topmost.h"
#include "UI/windows/OtherWindows.h"
#include "UI/windows/TrayWindow.h"
#include "UIEngine/Window.h"
#include "UIValue/TextConvert.h"
#include "Util/Singleton.h"
#include "preferences.h"

#include "support/TempDir.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <png.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace trayscreens {

using sciter::value;

inline std::string screenSource(const std::string& path) {
  std::ifstream in(std::string(VX_UI_DIR) + "/" + path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The window's pixels as the X server shows them (0xRRGGBB), row by row.
struct Shot {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

inline Shot grab(GtkWidget* window) {
  Shot s;
  GdkWindow* gw = gtk_widget_get_window(window);
  if (!gw) return s;
  Display* d = GDK_WINDOW_XDISPLAY(gw);
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(d, GDK_WINDOW_XID(gw), &attrs)) return s;
  GdkDisplay* display = gdk_window_get_display(gw);
  gdk_x11_display_error_trap_push(display);
  XImage* img =
      XGetImage(d, GDK_WINDOW_XID(gw), 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
  gdk_x11_display_error_trap_pop_ignored(display);
  if (!img) return s;
  s.width = attrs.width, s.height = attrs.height;
  s.pixels.resize(static_cast<size_t>(s.width) * s.height);
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x)
      s.pixels[static_cast<size_t>(y) * s.width + x] =
          static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xFFFFFF;
  XDestroyImage(img);
  return s;
}

inline bool writePng(const Shot& s, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png && info && !setjmp(png_jmpbuf(png));
  if (ok) {
    png_init_io(png, f);
    png_set_IHDR(png, info, s.width, s.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<size_t>(s.width) * 3);
    for (int y = 0; y < s.height; ++y) {
      for (int x = 0; x < s.width; ++x) {
        uint32_t p = s.at(x, y);
        row[x * 3] = p >> 16, row[x * 3 + 1] = (p >> 8) & 0xFF, row[x * 3 + 2] = p & 0xFF;
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  return ok;
}

// The visible top-level window other than the ones given.
inline GtkWidget* visibleWindowBut(const std::vector<GtkWidget*>& not_) {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (!gtk_widget_get_visible(w)) continue;
    if (std::find(not_.begin(), not_.end(), w) != not_.end()) continue;
    found = w;
  }
  g_list_free(all);
  return found;
}

// The box [x, y, width, height] of the element the selector names in
// the window's document.
inline std::vector<int> box(GtkWidget* window, const std::string& selector) {
  value arg(selector), result;
  SciterCall(window, "boxOf", 1, &arg, &result);
  std::vector<int> b;
  for (size_t i = 0; i < result.length(); ++i)
    b.push_back(result.get_item(static_cast<int>(i)).get(0));
  return b;
}

// A probe the suite adds to each document it looks at: the box of an
// element.
inline const char kProbe[] = "<script>function boxOf(s) { var e = document.querySelector(s);"
                             " return e ? e.box() : []; }</script></head>";

inline std::string withProbe(std::string doc) {
  doc.replace(doc.find("</head>"), 7, kProbe);
  return doc;
}

// The top-level (a child of the root: the window manager's frame) that
// holds the window.
inline Window topLevelOf(Display* d, Window w) {
  for (;;) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    if (parent == root || parent == 0) return w;
    w = parent;
  }
}

// Clicks the middle of the element with the X server's test pointer, once
// the server reports the pointer inside it and the window on top there (a
// window still closing above it, or one not yet put up, would take the
// click); `where` tells what it reported.
inline bool click(GtkWidget* window, const std::vector<int>& b, std::string& where) {
  GdkWindow* gw = gtk_widget_get_window(window);
  if (!gw || b.size() != 4) return false;
  Display* d = GDK_WINDOW_XDISPLAY(gw);
  const Window xid = GDK_WINDOW_XID(gw);
  auto onTop = [&] {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask))
      return false;
    return child != 0 && child == topLevelOf(d, xid);
  };
  auto inside = [&] {
    // Where the X server has the window (GDK's record may lag behind).
    int ox = 0, oy = 0;
    Window child = 0;
    if (!XTranslateCoordinates(d, xid, DefaultRootWindow(d), 0, 0, &ox, &oy, &child)) return false;
    XTestFakeMotionEvent(d, -1, ox + b[0] + b[2] / 2, oy + b[1] + b[3] / 2, 0);
    XSync(d, False);
    Window root = 0, in = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(d, xid, &root, &in, &rx, &ry, &wx, &wy, &mask)) return false;
    where = "window at " + std::to_string(ox) + "," + std::to_string(oy) + ", pointer at " +
            std::to_string(wx) + "," + std::to_string(wy);
    if (!(wx > b[0] && wx < b[0] + b[2] && wy > b[1] && wy < b[1] + b[3])) return false;
    if (onTop()) return true;
    where += ", another window on top there";
    return false;
  };
  if (!uitest::waitFor(inside)) return false;
  XTestFakeButtonEvent(d, 1, True, 0);
  XTestFakeButtonEvent(d, 1, False, 0);
  XFlush(d);
  return true;
}

// Clicks the element's middle until `taken` holds. The home window's
// content moves when a line comes in above it (the service's "cannot be
// reached" bar, once a call of the start is answered): a click whose press
// and release straddle that lands on what came under the pointer, or on the
// row between. Clicked again only when the element has moved since and is
// still there.
inline bool clickTaken(GtkWidget* window, const std::string& selector,
                       const std::function<bool()>& taken, std::string& where) {
  for (int i = 0; i < 3; ++i) {
    const std::vector<int> at = box(window, selector);
    if (!click(window, at, where)) return false;
    if (!uitest::waitFor([&] { return taken() || box(window, selector) != at; })) return false;
    if (taken()) return true;
    // Gone (its click's own doing, on the way to being taken): no second.
    const std::vector<int> now = box(window, selector);
    if (now.size() != 4 || now[2] == 0 || now[3] == 0) return uitest::waitFor(taken);
    where += "; " + selector + " moved, clicked again";
  }
  return uitest::waitFor(taken);
}

// The real tray document with the home, meeting and preferences windows
// (each with the box probe) and what they load, as the program's archive
// holds them.
inline void addTrayDocuments() {
  uifix::addDocument("TrayWindow.html", screenSource("TrayWindow.html"));
  uifix::addDocument("home.html", withProbe(screenSource("home.html")));
  uifix::addDocument("meeting.html", withProbe(screenSource("meeting.html")));
  uifix::addDocument("preferences.html", withProbe(screenSource("preferences.html")));
  for (const char* path :
       {"css/app.css", "tis/app/Localization.js", "tis/app/TrayApp.js",
        "tis/app/PreferencesServices.js", "tis/app/TeamChatRelay.js", "js/UQ.js", "js/Promise.js",
        "tis/app/TrayShell.js", "tis/updatesui/updatesuicontroller.js", "images/app-icon-16.png",
        "images/app-icon-32.png", "images/app-icon-48.png", "images/ss_blur_pattern/background.jpg",
        "images/ss_blur_pattern/text.png"})
    uifix::addDocument(path, screenSource(path));
}

// A case of the home window's: signed out, no welcome over the entries (a
// new Home's first start shows it; its own case asks for it), and the
// documents run as the program runs them (the cases evaluate in them).
inline void startSignedOutLikeTheProgram() {
  AppPreferences& prefs = Util::Singleton<AppPreferences>::instance();
  prefs.setProperty(u"general.new_ui_first_run", value(false));
  prefs.setProperty(u"identity",
                    sciter::parse_json_literal(aux::utf2w(
                        R"({"access_token":"","refresh_token":"","subscription_id":""})")));
  SciterSetOption(nullptr, OptionScriptFeatures, 15);
}

// The application's tray window over the handlers' stand-ins, with the
// windows its document opens, on the private X server with openbox; each
// screen written into VX_SCREENSHOT_DIR when set, else the test's folder.
class ScreensTest : public uifix::UITest {
protected:
  void SetUp() override {
    uifix::UITest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(uifix::openArchive());
    kvx::KVXApplicationManager::release();
    coredoubles::resetAnswers();
    handlerdoubles::reset();
    windows::linkWindowBehaviours();
    windows::linkDomBehaviours();
    CommandLine::inst()->ui.clear();
    const char* dir = std::getenv("VX_SCREENSHOT_DIR");
    m_dir = dir && *dir ? dir : m_temp.path();
  }
  void TearDown() override {
    if (m_tray) {
      for (const char* name : {"teamchat", "meeting", "preferences", "home"}) {
        value arg(name), result;
        SciterCall(m_tray->get_hwnd(), "view.app.closeWindow", 1, &arg, &result);
      }
      m_tray->add_ref();
      m_tray->destroy();
      EXPECT_TRUE(uitest::waitFor([&] { return m_tray->get_hwnd() == nullptr; }));
      m_tray->release();
      m_tray->release();
      m_tray = nullptr;
    }
    m_coreIO.reset();
    // Every window of the test gone before the next opens at the same place
    // (a window still closing would take the next test's clicks).
    EXPECT_TRUE(uitest::waitFor([] { return visibleWindowBut({}) == nullptr; }));
    afterWindowsClosed();
    m_host.reset();
    uifix::UITest::TearDown();
    kvx::KVXApplicationManager::release();
  }
  // What a suite stops once its windows are gone.
  virtual void afterWindowsClosed() {}

  // The tray window, and the core's io_context run as the program runs it
  // (the tray's configuration request before a join completes there).
  tray_window* startTray() {
    tray_window* tray = m_host->create_tray_window(value());
    m_coreIO.reset(new coretest::CoreIOThread);
    return tray;
  }

  std::unique_ptr<tray_window_host> m_host{new tray_window_host};
  tray_window* m_tray = nullptr;
  std::unique_ptr<coretest::CoreIOThread> m_coreIO;
  testsupport::TempDir m_temp;
  std::string m_dir;
};

} // namespace trayscreens

// X11's macros would rename what later headers declare (rapidjson's Bool).
#undef Bool
#undef None
#undef Status
#undef Success
#undef True
#undef False
