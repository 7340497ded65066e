#include "GtkFixture.h"
#include "MainLoopWait.h"

#include "UIValue/TextConvert.h"
#include "support/DPServer.h"
#include "support/ProcessXvfb.h"
#include "support/TempDir.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

// Fontconfig keeps its caches until exit; glibc keeps the LOCPATH search
// list of a locale look-up (suites that test named locales).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:argz_add_sep\n";
}
// Pango starts fontconfig on a thread of its own; neither library is built
// for ThreadSanitizer, which therefore cannot see their locks. Nor is GLib,
// whose main context other threads post to while the loop runs.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libfontconfig.so\nrace:libpango\ncalled_from_lib:libfontconfig.so.1\n"
         "called_from_lib:libglib-2.0.so.0\n";
}

namespace uitest {

bool gtkReady(std::string& why) {
  static int state = 0; // 0 untried, 1 ready, 2 failed
  static std::string reason;
  if (state == 0) {
    state = 2;
    if (!testsupport::processXvfb()) {
      reason = "needs " + testsupport::Xvfb::missingTools(true) + " on PATH";
    } else {
      // No session bus started on our behalf.
      setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
      setenv("GDK_BACKEND", "x11", 1);
      // GTK's own settings (the file dialog's) stay in memory and what it
      // records (recent files) in a folder of the run, not the user's.
      setenv("GSETTINGS_BACKEND", "memory", 1);
      static testsupport::TempDir data;
      setenv("XDG_DATA_HOME", data.path().c_str(), 1);
      if (gtk_init_check(nullptr, nullptr)) {
        // GIO reads its content-type tables anew, without freeing the
        // first ones, when its mime folders are set after a first look-up
        // (which happens when a file list asks for a description or an
        // icon after a type): LeakSanitizer then reports those tables.
        // Setting the folders before any look-up leaves nothing to drop.
        g_content_type_get_mime_dirs();
        state = 1;
      } else
        reason = "GTK cannot open the private display";
    }
  }
  why = reason;
  return state == 1;
}

void drain() {
  // FALSE keeps an iteration from blocking: the loop ends when no source is ready, and a timeout
  // not yet due is left alone.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

bool waitFor(const std::function<bool()>& pred) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) {
      // With nothing to dispatch, the round trip lets the server catch up with what was sent to
      // it, and the short sleep keeps the wait from spinning.
      gdk_display_sync(gdk_display_get_default());
      g_usleep(1000);
    }
  }
  return true;
}

std::string waitForEvent(const testsupport::DPServer& server,
                         const std::vector<std::string>& needles, size_t from,
                         const std::function<bool(const std::string&)>& also) {
  // The server's lines are waited for on a thread of their own (each line
  // wakes it); this thread's loop blocks between its own events until that
  // thread, done, wakes it too.
  std::string found;
  testsupport::runMainLoopWhile([&] {
    found = server.waitEvent(
        [&](const std::string& e) {
          for (const std::string& n : needles)
            if (e.find(n) == std::string::npos) return false;
          return !also || also(e);
        },
        std::chrono::seconds(10), from);
    return !found.empty();
  });
  return found;
}

uint32_t pixelAt(GtkWidget* window, int x, int y) {
  GdkWindow* gw = gtk_widget_get_window(window);
  // No real pixel can equal this value, because colours are masked to 24 bits below.
  if (!gw) return 0xFFFFFFFFu;
  Display* d = GDK_WINDOW_XDISPLAY(gw);
  // A window not (yet) viewable answers BadMatch: that is "no colour yet".
  GdkDisplay* display = gdk_window_get_display(gw);
  gdk_x11_display_error_trap_push(display);
  XImage* img = XGetImage(d, GDK_WINDOW_XID(gw), x, y, 1, 1, AllPlanes, ZPixmap);
  gdk_x11_display_error_trap_pop_ignored(display);
  if (!img) return 0xFFFFFFFFu;
  uint32_t p = static_cast<uint32_t>(XGetPixel(img, 0, 0)) & 0xFFFFFF;
  XDestroyImage(img);
  return p;
}

namespace {
Display* xdisplay() {
  return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}
} // namespace

void strike(unsigned long sym, bool shift) {
  Display* d = xdisplay();
  const KeyCode code = XKeysymToKeycode(d, sym);
  ASSERT_NE(0, code) << "no key for symbol " << sym;
  // The key's unshifted symbol is another one, so Shift is needed. On a US layout 'A' is found on
  // the key whose first symbol is 'a', and Shift is added though the caller did not ask.
  if (XkbKeycodeToKeysym(d, code, 0, 0) != sym) shift = true;
  const KeyCode shiftCode = XKeysymToKeycode(d, XK_Shift_L);
  if (shift) XTestFakeKeyEvent(d, shiftCode, True, CurrentTime);
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(d, shiftCode, False, CurrentTime);
  // Sends the buffered fake events and waits until the server has processed them.
  XSync(d, False);
}

std::vector<uint32_t> region(GtkWidget* window, int x, int y, int w, int h) {
  std::vector<uint32_t> out;
  GdkWindow* gw = gtk_widget_get_window(window);
  if (!gw) return out;
  XImage* img =
      XGetImage(GDK_WINDOW_XDISPLAY(gw), GDK_WINDOW_XID(gw), x, y, w, h, AllPlanes, ZPixmap);
  if (!img) return out;
  // Row by row: the pixel at column i of row j ends up at index j * w + i.
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i)
      out.push_back(static_cast<uint32_t>(XGetPixel(img, i, j)) & 0xFFFFFF);
  XDestroyImage(img);
  return out;
}

int darkPixels(GtkWidget* window, int x, int y, int w, int h) {
  GdkWindow* gw = gtk_widget_get_window(window);
  if (!gw) return 0;
  // The far edges are taken before x and y are raised to 0, so a negative start shortens the
  // rectangle instead of shifting it: x = -5 with w = 20 gives columns 0 to 14.
  const int right = std::min(x + w, gdk_window_get_width(gw));
  const int bottom = std::min(y + h, gdk_window_get_height(gw));
  x = std::max(x, 0), y = std::max(y, 0);
  if (right <= x || bottom <= y) return 0;
  GdkDisplay* display = gdk_window_get_display(gw);
  gdk_x11_display_error_trap_push(display);
  XImage* img = XGetImage(GDK_WINDOW_XDISPLAY(gw), GDK_WINDOW_XID(gw), x, y, right - x, bottom - y,
                          AllPlanes, ZPixmap);
  gdk_x11_display_error_trap_pop_ignored(display);
  if (!img) return 0;
  int dark = 0;
  for (int j = 0; j < bottom - y; j += 2)
    for (int i = 0; i < right - x; i += 2) {
      const unsigned long p = XGetPixel(img, i, j);
      if (((p >> 16) & 0xff) < 0x80 && ((p >> 8) & 0xff) < 0x80 && (p & 0xff) < 0x80) ++dark;
    }
  XDestroyImage(img);
  return dark;
}

bool clickAt(GtkWidget* window, int x, int y) {
  Display* d = xdisplay();
  int ox = 0, oy = 0;
  Window child = 0;
  const Window xid = GDK_WINDOW_XID(gtk_widget_get_window(window));
  // The fake motion takes root coordinates, so the window's origin is translated to the root
  // first.
  XTranslateCoordinates(d, xid, DefaultRootWindow(d), 0, 0, &ox, &oy, &child);
  XTestFakeMotionEvent(d, -1, ox + x, oy + y, CurrentTime);
  XSync(d, False);
  // Clicking waits until the pointer is seen at the point, or the button could go down somewhere
  // else.
  const bool there = waitFor([&] {
    Window root, in;
    int rx, ry, wx = -1, wy = -1;
    unsigned mask;
    XQueryPointer(d, xid, &root, &in, &rx, &ry, &wx, &wy, &mask);
    return wx == x && wy == y;
  });
  if (!there) return false;
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
  return true;
}

void sendKey(GtkWidget* w, unsigned keyval, unsigned modifiers, bool release) {
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    if (type == GDK_KEY_RELEASE && !release) break;
    GdkEvent* e = gdk_event_new(type);
    // gdk_event_free drops a reference to the event's window, so the event must own one.
    e->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(w)));
    e->key.keyval = keyval;
    e->key.state = modifiers;
    e->key.send_event = TRUE;
    gtk_widget_event(w, e);
    gdk_event_free(e);
  }
}

void multiClick(GtkWidget* area, int x, int y, int times) {
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  auto send = [&](GdkEventType type) {
    GdkEvent* e = gdk_event_new(type);
    e->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(area)));
    e->button.x = x, e->button.y = y;
    e->button.button = 1;
    e->button.time = GDK_CURRENT_TIME;
    gdk_event_set_device(e, pointer);
    gtk_widget_event(area, e);
    gdk_event_free(e);
  };
  // For times = 2 the widget gets press, release, press, double press, release, which is the order
  // GDK uses for a real double click.
  for (int i = 1; i <= times; ++i) {
    send(GDK_BUTTON_PRESS);
    if (i == 2) send(GDK_2BUTTON_PRESS);
    if (i == 3) send(GDK_3BUTTON_PRESS);
    send(GDK_BUTTON_RELEASE);
  }
}

bool activateWindow(GtkWidget* w) {
  return waitFor([w] {
    gdk_display_sync(gdk_display_get_default());
    if (gtk_window_is_active(GTK_WINDOW(w))) return true;
    // Setting the focus on a window that is not viewable yet is an X error; it is swallowed and
    // the next round tries again.
    gdk_x11_display_error_trap_push(gdk_display_get_default());
    XSetInputFocus(xdisplay(), GDK_WINDOW_XID(gtk_widget_get_window(w)), RevertToParent,
                   CurrentTime);
    gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
    return false;
  });
}

void OutputLog::proc(void* param, unsigned, unsigned, const char16_t* text, unsigned length) {
  static_cast<OutputLog*>(param)->lines.push_back(aux::w2utf(std::u16string_view(text, length)));
}

bool OutputLog::has(const std::string& part) const {
  for (auto& l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

DocView::DocView() : window(WindowDebug) {
  // The test's own reference, given up at the end of close(); the object must not be used after
  // that.
  add_ref();
  SciterSetupDebugOutput(get_hwnd(), &log, OutputLog::proc);
}

void DocView::close() {
  destroy();
  EXPECT_TRUE(waitFor([this] { return get_hwnd() == nullptr; }));
  release();
}

std::string DocView::eval(const std::string& script) {
  sciter::value out;
  // SciterEval takes the length in UTF-16 units, so it is counted after the conversion.
  std::u16string s = aux::utf2w(script.c_str(), script.size());
  SciterEval(get_hwnd(), s.c_str(), static_cast<unsigned>(s.size()), &out);
  return json::to_string(out);
}

} // namespace uitest
