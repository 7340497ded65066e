/*
 * Runs a capture from start to finish: grabs the monitor's rectangle, has the window map built,
 * then lets the clip tool edit the pixels in place. The connection belongs to the X11Client of the
 * thread that constructs the engine, and its display is used under displayLock. Without such a
 * client the engine still exists, but its captures return null. The returned picture points into
 * the engine's own buffer, so it holds until the next capture or the engine's destruction.
 */
#include "lin/X11KVXCapture.h"

#include "Log/Log.h"
#include "SILConfig.h"
#include "Utils/HRClock.h"
#include "lin/SharedItemsListLin.h"
#include "lin/X11Client.h"

#include <X11/Xlib.h>

IKVXCapture* IKVXCapture::createEngine(const MonitorInfo&, uint32_t, bool) {
  return new X11KVXCapture();
}

void IKVXCapture::getSupportedEngines(std::vector<EngineInfo>& out) {
  EngineInfo e;
  e.id = ENGINE_X11;
  e.mark = 0;
  out.push_back(e);
}

X11KVXCapture::X11KVXCapture() : IKVXCapture(ENGINE_X11, false) {
  keepOnFailure = true;
  screenImage.phases = &phases;
  VXLOG(Log::MA1, "X11KVXCapture::X11KVXCapture()");
  client = X11Client::currentThreadClient();
  if (!client) {
    VXLOG(Log::PNC, "X11KVXCapture - X11 client not found for current thread");
    return;
  }
  // Balanced by release() in the destructor, so the client and its displayLock outlive this
  // engine.
  client->addRef();
  Utils::LockGuard<Utils::Mutex> lock(client->displayLock);
  if (client->display)
    root = DefaultRootWindow(client->display);
  else
    VXLOG(Log::PNC, "DCT not connected to X11 display");
}

X11KVXCapture::~X11KVXCapture() {
  VXLOG(Log::MA1, "X11KVXCapture::~X11KVXCapture()");
  if (client) {
    {
      Utils::LockGuard<Utils::Mutex> lock(client->displayLock);
      if (client->display)
        image.destroy(client->display);
      else
        image.release(); // the server is gone: nothing to tell it
    }
    client->release();
  }
}

KVXScreenImage* X11KVXCapture::captureScreen(SharedItemsList* list, SILConfig* config) {
  if (!client) return nullptr;
  // The monitor's corners, read once under the configuration's lock (a
  // reference to the monitor would hide the lock from the analysis).
  struct {
    int32_t left, top, right, bottom;
  } const a = {config->activeMonitor.left, config->activeMonitor.top, config->activeMonitor.right,
               config->activeMonitor.bottom};
  const int w = a.right - a.left, h = a.bottom - a.top;
  uint64_t t0, t1;
  {
    Utils::LockGuard<Utils::Mutex> lock(client->displayLock);
    t0 = Utils::HRClock::nsec64();
    if (!client->display) {
      VXLOG(Log::PNC, "X11 client not connected to display");
      return nullptr;
    }
    // The requested size is compared, not the image's, which is zero after a failed create(). A
    // monitor that moves but keeps its size reuses the image.
    if (w != areaWidth || h != areaHeight) {
      // A failed creation is not retried until the area changes size.
      areaWidth = w;
      areaHeight = h;
      image.destroy(client->display);
      image.create(client->display, client->screen, w, h);
      screenImage.width = image.width;
      screenImage.height = image.height;
      screenImage.stride = image.stride;
    }
    if (!image.exists()) {
      VXLOG(Log::PNC, "X11KVXCapture::captureScreen() - transfer image not exists");
      return nullptr;
    }
    if (!image.grab(client->display, root, a.left, a.top)) {
      VXLOG(Log::FLT, "Can't capture screen image");
      return nullptr;
    }
  }
  t1 = Utils::HRClock::nsec64();
  // Nanoseconds become whole microseconds: 2500700 adds 2500. Timing starts once the lock is held,
  // so waiting for it is left out, while creating a new image is included.
  phases.grabUs += (t1 - t0) / 1000;
  SharedItemsListLin* lin = static_cast<SharedItemsListLin*>(list);
  lin->buildWindowsMap(config);
  screenImage.pixels = image.data;
  screenImage.originLeft = a.left;
  screenImage.originTop = a.top;
  const uint64_t t2 = Utils::HRClock::nsec64();
  phases.mapUs += (t2 - t1) / 1000;
  // The clip tool adds to the regions of the last capture; without this, windows from then would
  // still count as covering.
  clipTool.reset();
  clipTool.processImage(&screenImage, lin, config);
  const uint64_t t3 = Utils::HRClock::nsec64();
  ++phases.captures;
  phases.clipUs += (t3 - t2) / 1000;
  return &screenImage;
}
