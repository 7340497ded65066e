#pragma once

// Test windows made with Xlib on a private server: titles, _NET_WM_PID,
// window-manager requests (iconify, desktops, sticky), solid pixels, and
// waiting until the window manager has acted.

#include <functional>
#include <string>
#include <vector>

#include "lin/X11Forward.h"

namespace xtest {

class Connection {
public:
  explicit Connection(const std::string& display);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* dpy() const { return m_dpy; }
  unsigned long root() const;

  struct WindowOptions {
    int x = 0, y = 0, width = 100, height = 100;
    unsigned long color = 0x000000; // 0xRRGGBB background
    std::string title;              // _NET_WM_NAME (UTF-8) when not empty
    std::string wmName;             // WM_NAME bytes when not empty
    long pid = -1;                  // _NET_WM_PID when >= 0
    bool overrideRedirect = false;
  };
  // Creates and maps; with a window manager, waits until it manages the
  // window (it shows in _NET_CLIENT_LIST) unless override-redirect.
  unsigned long createWindow(const WindowOptions& o);
  void destroyWindow(unsigned long w);
  void fill(unsigned long w, unsigned long color);
  void iconify(unsigned long w);
  void moveToDesktop(unsigned long w, long desktop);
  void setCurrentDesktop(long desktop);
  void raise(unsigned long w);
  void moveResize(unsigned long w, int x, int y, int width, int height);
  // Frame (root child) of a managed window.
  unsigned long topLevel(unsigned long w);
  std::vector<unsigned long> clientList();
  bool hasState(unsigned long w, const char* state);
  long desktopOf(unsigned long w);
  long currentDesktop();
  void sync();
  // Waits (up to 10 s) until pred holds, syncing between tries.
  bool waitUntil(const std::function<bool()>& pred);
  // Root pixels of a rectangle as 0x00RRGGBB (XGetImage).
  std::vector<unsigned int> rootPixels(int x, int y, int width, int height);

private:
  Display* m_dpy;
};

} // namespace xtest
