#include "support/Xvfb.h"

// gtest before Xlib: Xlib's macros (None, Bool) break gtest's declarations.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using testsupport::Xvfb;

namespace {

struct DisplayCloser {
  void operator()(Display* d) const {
    if (d) XCloseDisplay(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// A raw connection to the server of display ":N" through its local socket
// (-1 when none answers). The server sends nothing before the client's setup,
// so a read on it finds an end only once the server has closed it.
int connectToDisplay(const std::string& display) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string path = "/tmp/.X11-unix/X" + display.substr(display.find(':') + 1);
  if (path.size() >= sizeof(a.sun_path)) return -1;
  std::memcpy(a.sun_path, path.data(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    fd = -1;
  }
  return fd;
}

bool processGone(pid_t pid) {
  return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
}

std::string windowManagerName(Display* dpy) {
  Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", True);
  Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  Atom name = XInternAtom(dpy, "_NET_WM_NAME", True);
  if (!check || !name) return "";
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW, &type, &format,
                         &count, &after, &data) != 0 ||
      !data || count != 1) {
    if (data) XFree(data);
    return "";
  }
  Window wm = *reinterpret_cast<unsigned long*>(data);
  XFree(data);
  data = nullptr;
  std::string result;
  if (XGetWindowProperty(dpy, wm, name, 0, 64, False, utf8, &type, &format, &count, &after,
                         &data) == 0 &&
      data)
    result.assign(reinterpret_cast<char*>(data), count);
  if (data) XFree(data);
  return result;
}

class XvfbTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string missing = Xvfb::missingTools(true);
    if (!missing.empty()) GTEST_SKIP() << "needs " << missing << " on PATH";
  }
};

TEST_F(XvfbTest, ServesTheAskedScreenWithSharedMemoryByDefault) {
  Xvfb x;
  x.start();
  DisplayPtr dpy(XOpenDisplay(x.display().c_str()));
  ASSERT_TRUE(dpy) << x.display();
  EXPECT_EQ(1920, DisplayWidth(dpy.get(), 0));
  EXPECT_EQ(1080, DisplayHeight(dpy.get(), 0));
  EXPECT_EQ(24, DefaultDepth(dpy.get(), 0));
  int op, ev, err;
  EXPECT_TRUE(XQueryExtension(dpy.get(), "MIT-SHM", &op, &ev, &err));
  EXPECT_FALSE(x.windowManagerPid() > 0);
}

TEST_F(XvfbTest, OptionsChangeDepthSizeAndDropSharedMemory) {
  Xvfb x;
  Xvfb::Options o;
  o.width = 640;
  o.height = 480;
  o.depth = 16;
  o.disableShm = true;
  x.start(o);
  DisplayPtr dpy(XOpenDisplay(x.display().c_str()));
  ASSERT_TRUE(dpy);
  EXPECT_EQ(640, DisplayWidth(dpy.get(), 0));
  EXPECT_EQ(480, DisplayHeight(dpy.get(), 0));
  EXPECT_EQ(16, DefaultDepth(dpy.get(), 0));
  int op, ev, err;
  EXPECT_FALSE(XQueryExtension(dpy.get(), "MIT-SHM", &op, &ev, &err));
}

TEST_F(XvfbTest, WindowManagerIsAnnouncedBeforeStartReturns) {
  Xvfb x;
  Xvfb::Options o;
  o.windowManager = true;
  x.start(o);
  DisplayPtr dpy(XOpenDisplay(x.display().c_str()));
  ASSERT_TRUE(dpy);
  EXPECT_EQ("Openbox", windowManagerName(dpy.get()));
}

TEST_F(XvfbTest, StopEndsBothProcessesAndTwoServersGetTwoDisplays) {
  Xvfb a, b;
  Xvfb::Options o;
  o.windowManager = true;
  a.start(o);
  b.start();
  EXPECT_NE(a.display(), b.display());
  pid_t server = a.serverPid(), wm = a.windowManagerPid();
  ASSERT_GT(server, 0);
  ASSERT_GT(wm, 0);
  a.stop();
  EXPECT_TRUE(processGone(server));
  EXPECT_TRUE(processGone(wm));
  EXPECT_FALSE(a.running());
  a.stop(); // twice is harmless
  // Restartable on the same object.
  a.start();
  DisplayPtr dpy(XOpenDisplay(a.display().c_str()));
  EXPECT_TRUE(dpy);
}

TEST_F(XvfbTest, KilledServerIsGone) {
  Xvfb x;
  x.start();
  pid_t server = x.serverPid();
  int link = connectToDisplay(x.display());
  ASSERT_GE(link, 0);
  x.killServer();
  EXPECT_TRUE(processGone(server));
  EXPECT_FALSE(x.running());
  // The server's end of the connection is closed. Not checked by opening the
  // display again: its number is free now and any Xvfb starting on the
  // machine (a test running at once) may already serve it. A process that
  // has gone has closed its sockets: the end (or a reset, when the server had
  // not accepted the connection yet) is there without waiting.
  char byte;
  const ssize_t got = recv(link, &byte, 1, MSG_DONTWAIT);
  const int error = got < 0 ? errno : 0;
  EXPECT_TRUE(got == 0 || (got < 0 && error == ECONNRESET)) << got << " " << std::strerror(error);
  close(link);
}

} // namespace
