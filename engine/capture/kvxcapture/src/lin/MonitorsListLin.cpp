#include "lin/MonitorsListLin.h"

#include "KVXDesktopCaptureThread.h"
#include "Log/Log.h"
#include "lin/LinDesktopCaptureThread.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdio>

MonitorsList* MonitorsList::createNewInstance() {
  return new MonitorsListLin();
}

void MonitorsListLin::refresh() {
  std::vector<Output> outputs;
  switch (queryOutputs(outputs)) {
  case NOT_CONNECTED:
    return;
  case NO_RESOURCES:
    monitors.clear();
    return;
  case OK:
    apply(outputs);
    return;
  }
}

void MonitorsListLin::apply(const std::vector<Output>& outputs) {
  size_t n = 0;
  for (const Output& o : outputs) {
    if (o.modes < 1 || !o.hasCrtc || !o.crtcReadable) continue;
    MonitorInfo m;
    m.id = 0;
    m.name = o.name;
    m.left = o.x;
    m.top = o.y;
    m.right = o.x + static_cast<int>(o.width);
    m.bottom = o.y + static_cast<int>(o.height);
    m.dpi = 0;
    char title[512];
    std::snprintf(title, sizeof(title), "%i. %s [%ix%i] at [%ix%i]", static_cast<int>(n + 1),
                  o.name.c_str(), static_cast<int>(o.width), static_cast<int>(o.height), o.x, o.y);
    m.title = title;
    if (n < monitors.size())
      monitors[n] = m;
    else
      monitors.push_back(m);
    ++n;
  }
  monitors.resize(n);
}

MonitorsListLin::Query MonitorsListLin::queryOutputs(std::vector<Output>& outputs) {
  LinDesktopCaptureThread* t = LinDesktopCaptureThread::global();
  if (!t || !t->wait4Start()) return NOT_CONNECTED;
  Utils::LockGuard<Utils::Mutex> lock(t->displayLock);
  Display* d = t->display;
  if (!d) {
    VXLOG(Log::FLT, "Can't get monitors list, DCT not connected to X11 display");
    return NOT_CONNECTED;
  }
  XRRScreenResources* res = XRRGetScreenResources(d, t->root);
  if (!res) {
    VXLOG(Log::FLT, "Can't get XRR Screen Resources");
    return NO_RESOURCES;
  }
  for (int i = 0; i < res->noutput; ++i) {
    XRROutputInfo* info = XRRGetOutputInfo(d, res, res->outputs[i]);
    if (!info) continue;
    Output o;
    o.name.assign(info->name, info->nameLen);
    o.modes = info->nmode;
    o.hasCrtc = info->crtc != 0;
    if (o.modes > 0 && o.hasCrtc) {
      XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, res, info->crtc);
      if (crtc) {
        o.x = crtc->x;
        o.y = crtc->y;
        o.width = crtc->width;
        o.height = crtc->height;
        XRRFreeCrtcInfo(crtc);
      } else {
        o.crtcReadable = false;
      }
    }
    XRRFreeOutputInfo(info);
    outputs.push_back(o);
  }
  XRRFreeScreenResources(res);
  return OK;
}
