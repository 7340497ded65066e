/*
 * Drives an X server through Xlib: it makes windows with chosen properties, asks for changes to
 * them, and reads back window state and pixels. All calls share one display connection, opened in
 * the constructor and closed in the destructor. A window manager acts on its own time, so the
 * calls that depend on it send a request and then poll through waitUntil until the wanted state
 * shows or the time limit passes. Property readers free the buffer Xlib hands them and give an
 * empty or fallback value when the property can't be read.
 */
#include "XWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>

namespace xtest {

namespace {

// The last argument, False, creates the atom when the server doesn't know the name yet, so a
// lookup here doesn't depend on another client having used it before.
Atom atom(Display* d, const char* name) {
  return XInternAtom(d, name, False);
}

// The event goes to the root window while e.xclient.window names the window it is about. The two
// Substructure masks deliver it to the client that selected them on the root, which is the window
// manager.
void sendClientMessage(Display* d, Window w, const char* type, long a0, long a1 = 0, long a2 = 0) {
  XEvent e = {};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = atom(d, type);
  e.xclient.format = 32;
  e.xclient.data.l[0] = a0;
  e.xclient.data.l[1] = a1;
  e.xclient.data.l[2] = a2;
  e.xclient.data.l[3] = 1;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  // XSendEvent just puts the request in Xlib's output buffer; the flush makes it leave now.
  XFlush(d);
}

// Returns fallback when the property is missing, has another type or is empty, since n is then 0.
// Xlib hands format-32 items back as an array of long, whatever the size of long, hence the cast
// to unsigned long.
long cardinal(Display* d, Window w, const char* name, long fallback) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  long v = fallback;
  if (XGetWindowProperty(d, w, atom(d, name), 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                         &data) == Success &&
      data && n == 1)
    v = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  // Freed outside the success test because Xlib can return a buffer that holds no items.
  if (data) XFree(data);
  return v;
}

} // namespace

// A throw here leaves the object unconstructed, so the destructor doesn't run and XCloseDisplay
// never sees a null display.
Connection::Connection(const std::string& display) : m_dpy(XOpenDisplay(display.c_str())) {
  if (!m_dpy) throw std::runtime_error("cannot open " + display);
}

Connection::~Connection() {
  XCloseDisplay(m_dpy);
}

unsigned long Connection::root() const {
  return DefaultRootWindow(m_dpy);
}

void Connection::sync() {
  // Waits until the server has processed all requests sent so far. False keeps events that have
  // already arrived in the queue.
  XSync(m_dpy, False);
}

// Tries pred at least once and looks at the clock only after a failed try, so a condition that
// already holds returns without sleeping. The sync before each try lets pred see the effect of
// earlier requests.
bool Connection::waitUntil(const std::function<bool()>& pred) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    sync();
    if (pred()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Windows come in stacking order, bottom first. The length 4096 is in 32-bit units, so at most
// 4096 windows are read; a missing property gives an empty list.
std::vector<unsigned long> Connection::clientList() {
  std::vector<unsigned long> out;
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(m_dpy, root(), atom(m_dpy, "_NET_CLIENT_LIST_STACKING"), 0, 4096, False,
                         XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
      data) {
    auto* w = reinterpret_cast<unsigned long*>(data);
    out.assign(w, w + n);
  }
  if (data) XFree(data);
  return out;
}

// The order matters: properties and size hints are set before XMapWindow, so the window manager
// finds them when it handles the map request.
unsigned long Connection::createWindow(const WindowOptions& o) {
  XSetWindowAttributes a = {};
  a.background_pixel = o.color;
  a.override_redirect = o.overrideRedirect;
  Window w = XCreateWindow(m_dpy, root(), o.x, o.y, o.width, o.height, 0, CopyFromParent,
                           InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &a);
  if (!o.title.empty())
    XChangeProperty(m_dpy, w, atom(m_dpy, "_NET_WM_NAME"), atom(m_dpy, "UTF8_STRING"), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(o.title.data()),
                    static_cast<int>(o.title.size()));
  if (!o.wmName.empty())
    XChangeProperty(m_dpy, w, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(o.wmName.data()),
                    static_cast<int>(o.wmName.size()));
  if (o.pid >= 0) {
    // Format 32 makes Xlib read a long from the pointer, so the value must sit in a long-sized
    // variable.
    unsigned long pid = static_cast<unsigned long>(o.pid);
    XChangeProperty(m_dpy, w, atom(m_dpy, "_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
  }
  // Keep the asked place: openbox would otherwise place windows itself.
  XSizeHints hints = {};
  hints.flags = USPosition | USSize | PPosition | PSize;
  hints.x = o.x;
  hints.y = o.y;
  hints.width = o.width;
  hints.height = o.height;
  XSetWMNormalHints(m_dpy, w, &hints);
  XMapWindow(m_dpy, w);
  sync();
  // With a window manager the window is managed once it is listed.
  if (!o.overrideRedirect && XInternAtom(m_dpy, "_NET_SUPPORTING_WM_CHECK", True) != 0) {
    // The True in the lookup above means the atom isn't created; where no client has ever named
    // it, the result is 0 and this wait is skipped.
    waitUntil([&] {
      for (unsigned long c : clientList())
        if (c == w) return true;
      return false;
    });
  }
  // IsViewable needs all ancestors mapped too, so for a window inside a frame this also waits for
  // the frame.
  waitUntil([&] {
    XWindowAttributes attr;
    return XGetWindowAttributes(m_dpy, w, &attr) && attr.map_state == IsViewable;
  });
  fill(w, o.color);
  return w;
}

// Setting the background changes no pixels already on screen; the clear repaints the window with
// it. An unmapped window isn't painted.
void Connection::fill(unsigned long w, unsigned long color) {
  XSetWindowBackground(m_dpy, w, color);
  XClearWindow(m_dpy, w);
  sync();
}

void Connection::destroyWindow(unsigned long w) {
  XDestroyWindow(m_dpy, w);
  sync();
}

void Connection::iconify(unsigned long w) {
  XIconifyWindow(m_dpy, w, DefaultScreen(m_dpy));
  sync();
  waitUntil([&] { return hasState(w, "_NET_WM_STATE_HIDDEN"); });
}

void Connection::moveToDesktop(unsigned long w, long desktop) {
  // The 1 is the source indication of this message, an ordinary application.
  sendClientMessage(m_dpy, w, "_NET_WM_DESKTOP", desktop, 1);
  // Format-32 properties come back sign-extended: compare 32 bits.
  waitUntil([&] { return static_cast<uint32_t>(desktopOf(w)) == static_cast<uint32_t>(desktop); });
}

void Connection::setCurrentDesktop(long desktop) {
  sendClientMessage(m_dpy, root(), "_NET_CURRENT_DESKTOP", desktop, CurrentTime);
  waitUntil([&] { return currentDesktop() == desktop; });
}

void Connection::raise(unsigned long w) {
  XRaiseWindow(m_dpy, w);
  sync();
}

void Connection::moveResize(unsigned long w, int x, int y, int width, int height) {
  XMoveResizeWindow(m_dpy, w, x, y, width, height);
  sync();
}

// Walks up parent by parent until the parent is the root. Without a frame that is w itself. w must
// lie below the root, whose own parent is None.
unsigned long Connection::topLevel(unsigned long w) {
  Window cur = w;
  for (;;) {
    Window r, parent, *children = nullptr;
    unsigned int n;
    if (!XQueryTree(m_dpy, cur, &r, &parent, &children, &n)) return 0;
    // Just the parent is wanted, but XQueryTree also allocates the child list, which the caller
    // has to free.
    if (children) XFree(children);
    if (parent == r) return cur;
    cur = parent;
  }
}

bool Connection::hasState(unsigned long w, const char* state) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(m_dpy, w, atom(m_dpy, "_NET_WM_STATE"), 0, 64, False, XA_ATOM, &type,
                         &format, &n, &after, &data) == Success &&
      data) {
    Atom want = atom(m_dpy, state);
    for (unsigned long i = 0; i < n; ++i)
      found = found || reinterpret_cast<unsigned long*>(data)[i] == want;
  }
  if (data) XFree(data);
  return found;
}

// The fallback -2 stays distinct from -1, which is how the "all desktops" value 0xFFFFFFFF reads
// when it comes back sign-extended.
long Connection::desktopOf(unsigned long w) {
  return cardinal(m_dpy, w, "_NET_WM_DESKTOP", -2);
}

long Connection::currentDesktop() {
  return cardinal(m_dpy, root(), "_NET_CURRENT_DESKTOP", -2);
}

// Pixels are stored row by row: with width 100, pixel (3, 2) is at index 2 * 100 + 3 = 203. The
// result is empty when no image could be taken.
std::vector<unsigned int> Connection::rootPixels(int x, int y, int width, int height) {
  XImage* img = XGetImage(m_dpy, root(), x, y, width, height, AllPlanes, ZPixmap);
  std::vector<unsigned int> out;
  if (!img) return out;
  out.reserve(static_cast<size_t>(width) * height);
  for (int j = 0; j < height; ++j)
    for (int i = 0; i < width; ++i) {
      // Rows are found through bytes_per_line because they may be padded. 32-bit pixels are read
      // directly, which avoids a call per pixel; other depths go through XGetPixel.
      unsigned long p =
          img->bits_per_pixel == 32
              ? reinterpret_cast<const uint32_t*>(img->data + j * img->bytes_per_line)[i]
              : XGetPixel(img, i, j);
      out.push_back(static_cast<unsigned int>(p & 0xFFFFFF));
    }
  XDestroyImage(img);
  return out;
}

} // namespace xtest
