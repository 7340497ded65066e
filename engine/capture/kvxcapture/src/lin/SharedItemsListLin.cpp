#include "lin/SharedItemsListLin.h"

#include "KVXDesktopCapture.h"
#include "Log/Log.h"
#include "SILConfig.h"
#include "Utils/HRClock.h"
#include "lin/LinDesktopCaptureThread.h"
#include "lin/X11Tools.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <limits.h>
#include <unistd.h>

#include <cstdio>

struct SharedItemsListLin::Atoms {
  Atom clientList = 0; // stacking list, or the plain one
  Atom netWmName = 0;
  Atom wmName = 0;
  Atom netWmPid = 0;
  Atom windowType = 0;
  Atom typeDesktop = 0;
  Atom typeDock = 0;
  Atom wmDesktop = 0;
  Atom currentDesktop = 0;
  Atom wmState = 0;
  Atom stateHidden = 0;
};

namespace {

uint64_t defaultClock() {
  return Utils::HRClock::msec64();
}

const char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD

// Length of the valid UTF-8 sequence at p (0 when invalid).
size_t utf8SequenceLength(const unsigned char* p, size_t left) {
  const unsigned char c = p[0];
  size_t n;
  uint32_t cp;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (left < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (p[i] & 0x3F);
  }
  // Overlong forms, surrogates and values beyond U+10FFFF are invalid.
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) ||
      (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
    return 0;
  return n;
}

} // namespace

uint64_t (*SharedItemsListLin::s_msecClock)() = defaultClock;

std::string sanitizeWindowTitle(const char* data, size_t size, size_t maxBytes) {
  std::string out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  size_t i = 0;
  while (i < size) {
    size_t n = utf8SequenceLength(p + i, size - i);
    const char* piece = n ? data + i : kReplacement;
    const size_t len = n ? n : 3;
    if (n == 1 && p[i] == 0) break; // C strings end here
    if (out.size() + len > maxBytes) break;
    out.append(piece, len);
    i += n ? n : 1;
  }
  return out;
}

SharedItemsList* SharedItemsList::createNewInstance(KVXDesktopCapture* owner) {
  return new SharedItemsListLin(owner);
}

SharedItemsListLin::SharedItemsListLin(KVXDesktopCapture* owner)
    : SharedItemsList(owner), m_atoms(new Atoms()) {
  s_ourPID = static_cast<uint32_t>(getpid());
}

SharedItemsListLin::~SharedItemsListLin() {
  delete m_atoms;
}

void SharedItemsListLin::initAtoms(Display* d) {
  if (m_atomsReady) return;
  m_atomsReady = true;
  m_atoms->clientList = XInternAtom(d, "_NET_CLIENT_LIST_STACKING", True);
  if (!m_atoms->clientList) {
    VXLOG(Log::PNC, "_NET_CLIENT_LIST_STACKING not found, try use _NET_CLIENT_LIST");
    m_atoms->clientList = XInternAtom(d, "_NET_CLIENT_LIST", True);
  }
  m_atoms->netWmName = XInternAtom(d, "_NET_WM_NAME", True);
  m_atoms->wmName = XInternAtom(d, "WM_NAME", True);
  m_atoms->netWmPid = XInternAtom(d, "_NET_WM_PID", True);
  m_atoms->windowType = XInternAtom(d, "_NET_WM_WINDOW_TYPE", True);
  m_atoms->typeDesktop = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DESKTOP", True);
  m_atoms->typeDock = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", True);
  m_atoms->wmDesktop = XInternAtom(d, "_NET_WM_DESKTOP", True);
  m_atoms->currentDesktop = XInternAtom(d, "_NET_CURRENT_DESKTOP", True);
  m_atoms->wmState = XInternAtom(d, "_NET_WM_STATE", True);
  m_atoms->stateHidden = XInternAtom(d, "_NET_WM_STATE_HIDDEN", True);
}

bool SharedItemsListLin::loadClientList(Display* d, unsigned long*& list, unsigned long& count) {
  list = nullptr;
  count = 0;
  if (!m_atoms->clientList) return false;
  X11Cardinals c;
  if (!c.load(d, DefaultRootWindow(d), m_atoms->clientList)) return false;
  list = c.items;
  count = c.count;
  c.items = nullptr; // the caller frees it
  return true;
}

void SharedItemsListLin::doEnumWindows() {
  LinDesktopCaptureThread* t = LinDesktopCaptureThread::global();
  if (!t || !t->wait4Start()) return;
  windowItems.clear();
  Utils::LockGuard<Utils::Mutex> lock(t->displayLock);
  Display* d = t->display;
  if (!d) return;
  initAtoms(d);
  unsigned long* list = nullptr;
  unsigned long count = 0;
  loadClientList(d, list, count);
  VXLOG(Log::DBG, "Found %u X11 windows", static_cast<unsigned>(count));
  for (unsigned long i = 0; i < count; ++i)
    addWindow(d, list[i]);
  if (list) XFree(list);
}

bool SharedItemsListLin::getWindowTextProperty(Display* d, unsigned long window, unsigned long atom,
                                               std::string& out) {
  if (!atom) return false;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // A little more than the kept length, so a cut lands on a whole character.
  const long units = static_cast<long>(MAX_TITLE / 4 + 2);
  if (XGetWindowProperty(d, window, atom, 0, units, False, AnyPropertyType, &type, &format, &count,
                         &after, &data) != Success ||
      !data) {
    return false;
  }
  const bool ok = type != 0 && format == 8 && count > 0;
  if (ok) out = sanitizeWindowTitle(reinterpret_cast<char*>(data), count, MAX_TITLE);
  XFree(data);
  return ok;
}

void SharedItemsListLin::addWindow(Display* d, unsigned long window) {
  VXLOG(Log::INF, "Found X11 window: 0x%08X ", static_cast<unsigned>(window));
  uint64_t type = 0;
  if (X11_getAtom(d, window, m_atoms->windowType, type) &&
      (type == m_atoms->typeDesktop || type == m_atoms->typeDock))
    return;
  std::string title;
  if (!getWindowTextProperty(d, window, m_atoms->netWmName, title) &&
      !getWindowTextProperty(d, window, m_atoms->wmName, title)) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "Window 0x%08X", static_cast<unsigned>(window));
    title = buf;
  }
  uint64_t pid = 0;
  if (!X11_getCardinal(d, window, m_atoms->netWmPid, pid)) pid = 0;
  std::string path, name;
  if (pid) {
    char link[64], target[1024];
    std::snprintf(link, sizeof(link), "/proc/%u/exe", static_cast<unsigned>(pid));
    ssize_t n = readlink(link, target, sizeof(target) - 1);
    if (n > 0) {
      path.assign(target, static_cast<size_t>(n));
      size_t slash = path.rfind('/');
      name = slash == std::string::npos ? path : path.substr(slash + 1);
    } else {
      char buf[32];
      std::snprintf(buf, sizeof(buf), "Proc #%u", static_cast<unsigned>(pid));
      path = name = buf;
    }
  } else {
    path = name = "<UNKNOWN>";
  }
  SharedItemInfo* item = SharedItemsList::addWindow(
      static_cast<long>(window), static_cast<uint32_t>(pid), 0, title, name, path);
  windowItems[window] = item;
}

bool SharedItemsListLin::getWMWindow(Display* d, unsigned long top, unsigned long& client) {
  unsigned long* list = nullptr;
  unsigned long count = 0;
  if (!loadClientList(d, list, count)) {
    VXLOG(Log::FLT, "Can't load windows list");
  }
  for (unsigned long i = 0; i < count; ++i) {
    if (X11_topWnd4(d, list[i]) == top) {
      client = list[i];
      XFree(list);
      return true;
    }
  }
  if (list) XFree(list);
  uint64_t value;
  unsigned long fallback = 0;
  auto has = [&](unsigned long w, unsigned long atom) {
    return atom && X11_getCardinal(d, w, atom, value);
  };
  bool pid = has(top, m_atoms->netWmPid), desk = has(top, m_atoms->wmDesktop);
  if (pid && desk) {
    client = top;
    return true;
  }
  if (pid || desk) fallback = top;
  Window w = top;
  for (int level = 0; level < 3; ++level) {
    Window rootRet = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &rootRet, &parent, &children, &n)) break;
    Window only = n == 1 ? children[0] : 0;
    if (children) XFree(children);
    if (n != 1) break;
    w = only;
    pid = has(w, m_atoms->netWmPid);
    desk = has(w, m_atoms->wmDesktop);
    if (pid && desk) {
      client = w;
      return true;
    }
    if ((pid || desk) && !fallback) fallback = w;
  }
  if (fallback) {
    client = fallback;
    return true;
  }
  return false;
}

WindowMapEntry& SharedItemsListLin::nextEntry() {
  if (m_count == m_map.size()) m_map.resize(m_map.size() + 32);
  m_map[m_count] = WindowMapEntry();
  return m_map[m_count++];
}

void SharedItemsListLin::buildWindowsMap(SILConfig* config) {
  m_count = 0;
  LinDesktopCaptureThread* t = LinDesktopCaptureThread::global();
  X11Client* client = t ? static_cast<X11Client*>(t) : X11Client::currentThreadClient();
  if (!client) return;
  {
    Utils::LockGuard<Utils::Mutex> lock(client->displayLock);
    Display* d = client->display;
    if (!d) return;
    const Window rootWin = DefaultRootWindow(d);
    initAtoms(d);
    const uint32_t now = static_cast<uint32_t>(s_msecClock());
    if (!rebuiltOnce || now - lastRebuild > 5000) {
      rebuiltOnce = true;
      lastRebuild = now;
      topToClient.clear();
      unsigned long* list = nullptr;
      unsigned long count = 0;
      if (!loadClientList(d, list, count)) VXLOG(Log::FLT, "Can't load windows list");
      for (unsigned long i = 0; i < count; ++i)
        topToClient[X11_topWnd4(d, list[i])] = list[i];
      if (list) XFree(list);
    }
    uint64_t currentDesktop = 0;
    if (!m_atoms->currentDesktop ||
        !X11_getCardinal(d, rootWin, m_atoms->currentDesktop, currentDesktop)) {
      VXLOG(Log::FLT, "Can't get current desktop");
      currentDesktop = 0;
    }
    Window rootRet = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, rootWin, &rootRet, &parent, &children, &n)) {
      VXLOG(Log::FLT, "Can't get root windows list");
      return;
    }
    for (unsigned int i = 0; i < n; ++i) {
      const Window g = children[i];
      XWindowAttributes attr;
      if (!XGetWindowAttributes(d, g, &attr)) {
        VXLOG(Log::FLT, "Can't get attributes for window %i", static_cast<int>(g));
        continue;
      }
      if (attr.map_state != IsViewable || attr.width <= 4 || attr.height <= 4) continue;
      unsigned long clientWin = 0;
      auto cached = topToClient.find(g);
      if (cached != topToClient.end()) {
        clientWin = cached->second;
      } else {
        if (!getWMWindow(d, g, clientWin)) clientWin = 0;
        topToClient[g] = clientWin;
      }
      bool desktopLike = false;
      uint64_t pid = 0;
      if (!clientWin) {
        if (attr.width == 32 || attr.height <= 32 || i + 1 == n) continue;
        desktopLike = true;
      } else {
        if (m_atoms->wmState && m_atoms->stateHidden &&
            X11_testAtom(d, clientWin, m_atoms->wmState, m_atoms->stateHidden))
          continue;
        uint64_t desk = 0;
        if (m_atoms->wmDesktop && X11_getCardinal(d, clientWin, m_atoms->wmDesktop, desk) &&
            desk != currentDesktop && desk <= 0xFFFE)
          continue;
        uint64_t type = 0;
        if (X11_getAtom(d, clientWin, m_atoms->windowType, type) &&
            (type == m_atoms->typeDesktop || type == m_atoms->typeDock)) {
          desktopLike = true;
        } else {
          if (!m_atoms->netWmPid || !X11_getCardinal(d, clientWin, m_atoms->netWmPid, pid)) pid = 0;
        }
      }
      WindowMapEntry& e = nextEntry();
      e.window = clientWin;
      e.pid = pid;
      e.desktopLike = desktopLike;
      e.left = attr.x;
      e.top = attr.y;
      e.right = attr.x + attr.width;
      e.bottom = attr.y + attr.height;
    }
    if (children) XFree(children);
  }
  for (size_t i = 0; i < m_count; ++i) {
    WindowMapEntry& e = m_map[i];
    if (e.window && drawToolWindows.count(static_cast<long>(e.window))) {
      e.forceCapture = true;
      e.shared = true;
      continue;
    }
    e.forceCapture = false;
    auto item = windowItems.find(static_cast<unsigned long>(e.window));
    if (e.desktopLike)
      e.shared = config->shareDesktop;
    else if (e.window && item != windowItems.end())
      e.shared = config->locked_getItemState(item->second->id) == SharedItemCfg::SHARED;
    else
      e.shared = config->isNewWindowSelected4PID(static_cast<uint32_t>(e.pid));
  }
}

bool SharedItemsList::isWindowOnMonitor(SharedItemInfo* item, const MonitorInfo* monitor) {
  LinDesktopCaptureThread* t = LinDesktopCaptureThread::global();
  if (!t || !t->wait4Start()) return false;
  Utils::LockGuard<Utils::Mutex> lock(t->displayLock);
  Display* d = t->display;
  if (!d) return false;
  XWindowAttributes attr;
  if (!XGetWindowAttributes(d, static_cast<Window>(item->window), &attr)) {
    VXLOG(Log::WRN, "Can't get attributes for window %i", static_cast<int>(item->window));
    return false;
  }
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(d, static_cast<Window>(item->window), DefaultRootWindow(d), 0, 0, &x, &y,
                        &child);
  return monitor->left < x + attr.width && x < monitor->right && monitor->top < y + attr.height &&
         y < monitor->bottom;
}
