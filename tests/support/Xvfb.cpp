/*
 * Runs a private X server for a test, with openbox on it when asked. Xvfb::start launches the
 * server, takes the display number from a line of its output and, if a window manager is wanted,
 * goes on to startWindowManager. That starts openbox on the new display and polls properties of
 * the root window until a probe window has been managed. The order is fixed, as openbox and the
 * polling connection both need m_display. A stage that fails throws std::runtime_error, and stop
 * clears up what was started.
 */
#include "support/Xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

// Tries each PATH entry in turn. With "/a:/b" (size 5) start goes 0, 3, 6, and 6 ends the loop.
bool onPath(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + tool;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Whether a window manager has announced itself on the root window.
bool hasSupportingWmCheck(Display* dpy) {
  Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  int rc = XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW, &type,
                              &format, &count, &after, &data);
  // A property that is not set comes back with type None and fails here. Format 32 data arrives as
  // an array of longs, whatever their size, hence the cast; count == 1 is tested before the
  // pointer is read.
  bool found = rc == 0 && type == XA_WINDOW && format == 32 && count == 1 &&
               *reinterpret_cast<unsigned long*>(data) != 0;
  if (data) XFree(data);
  return found;
}

// Looks for w among the first 4096 ids of the list the window manager publishes. Without the
// property the format is 0 and the answer is false.
bool listed(Display* dpy, Window w) {
  Atom list = XInternAtom(dpy, "_NET_CLIENT_LIST", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), list, 0, 4096, False, XA_WINDOW, &type,
                         &format, &count, &after, &data) == 0 &&
      data && format == 32) {
    const unsigned long* ids = reinterpret_cast<unsigned long*>(data);
    for (unsigned long i = 0; i < count && !found; ++i)
      found = ids[i] == w;
  }
  if (data) XFree(data);
  return found;
}

// openbox announces itself before it manages windows: a window mapped in
// between is never managed. Ready means a probe window gets managed (and
// goes again).
bool probeManaged(Display* dpy, std::chrono::steady_clock::time_point deadline) {
  while (std::chrono::steady_clock::now() < deadline) {
    // A new window each round, because one mapped too early stays unmanaged however long it is
    // watched. A round polls 100 times at 5 ms, about half a second, before giving its window up.
    Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(dpy, w);
    XSync(dpy, False);
    bool managed = false;
    for (int i = 0; i < 100 && !(managed = listed(dpy, w)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      XSync(dpy, False);
    }
    XDestroyWindow(dpy, w);
    XSync(dpy, False);
    if (!managed) continue;
    // Waits for the probe to leave the list, so that a test does not find it there. Running out of
    // time here still counts as ready.
    while (listed(dpy, w) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      XSync(dpy, False);
    }
    return true;
  }
  return false;
}

} // namespace

Xvfb::~Xvfb() {
  stop();
}

std::string Xvfb::missingTools(bool windowManager) {
  std::string missing;
  if (!onPath("Xvfb")) missing += "Xvfb ";
  if (windowManager && !onPath("openbox")) missing += "openbox ";
  if (!missing.empty()) missing.pop_back();
  return missing;
}

void Xvfb::start(const Options& options) {
  stop();
  std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) + "x" +
                       std::to_string(options.depth);
  // The server writes its display number to our stdout pipe once it listens.
  std::vector<std::string> argv = {"Xvfb", "-displayfd", "1",   "-screen", "0",
                                   screen, "-nolisten",  "tcp", "-noreset"};
  if (options.disableShm) {
    argv.push_back("-extension");
    argv.push_back("MIT-SHM");
  }
  argv.insert(argv.end(), options.extraArgs.begin(), options.extraArgs.end());
  m_server = std::make_unique<Process>();
  m_server->start(argv);
  std::string line = m_server->waitForLine("", kPeerStartLimit);
  // A display number starts with a digit: "99" becomes ":99" below. Anything else, or no line, is
  // a failed start.
  if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) {
    std::string err = m_server->output(Process::Stderr);
    m_server->stop();
    throw std::runtime_error("Xvfb did not come up: " + err);
  }
  m_display = ":" + line;
  m_running = true;
  if (options.windowManager) {
    // The server already runs here, so a failed window manager must take it down too before the
    // exception goes on.
    try {
      startWindowManager();
    } catch (...) {
      stop();
      throw;
    }
  }
}

void Xvfb::startWindowManager() {
  Display* dpy = XOpenDisplay(m_display.c_str());
  if (!dpy) throw std::runtime_error("cannot open " + m_display + " to watch openbox");
  // openbox reads and writes under HOME and the XDG folders: all private.
  Process::Options opts;
  opts.env = {"DISPLAY=" + m_display,
              "HOME=" + m_home.path(),
              "XDG_CONFIG_HOME=" + m_home.file("config"),
              "XDG_CACHE_HOME=" + m_home.file("cache"),
              "XDG_DATA_HOME=" + m_home.file("data"),
              "XDG_CONFIG_DIRS=/etc/xdg"};
  m_wm = std::make_unique<Process>();
  m_wm->start({"openbox", "--sm-disable"}, opts);
  // One deadline covers both waits, for the announcement and for the probe.
  auto deadline = std::chrono::steady_clock::now() + kPeerStartLimit;
  bool ready = false;
  while (!(ready = hasSupportingWmCheck(dpy))) {
    // An openbox that has already exited ends the wait early instead of using up the limit.
    if (m_wm->wait(std::chrono::milliseconds(0)) != -1 ||
        std::chrono::steady_clock::now() > deadline)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (ready) ready = probeManaged(dpy, deadline);
  // Closed before the throw, so that a failed wait releases the connection as well.
  XCloseDisplay(dpy);
  if (!ready) throw std::runtime_error("openbox did not come up: " + m_wm->output(Process::Stderr));
}

void Xvfb::stop() {
  if (m_wm) m_wm->stop();
  if (m_server) m_server->stop();
  m_wm.reset();
  m_server.reset();
  m_running = false;
}

// Both Process objects are kept, so a later stop() or start() still ends the window manager.
void Xvfb::killServer() {
  if (m_server) m_server->stop(9, std::chrono::seconds(5));
  m_running = false;
}

} // namespace testsupport
