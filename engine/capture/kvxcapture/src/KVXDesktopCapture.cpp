/*
 * Runs screen captures through an ordered list of engines, creating one when needed, dropping it
 * on failure and moving on to the next. A capture settles the configuration's monitor, copies the
 * main one's area for the cursor's thread and then asks the engine for an image. Good runs and
 * failures move an engine's mark, which decides whether an earlier engine gets another chance. A
 * dropped engine is parked in retiredEngine for a while, because it owns the image last handed
 * out. Engines, lists and configurations share frontLock; the area copy has areaLock, taken
 * second.
 */
#include "KVXDesktopCapture.h"

#include "KVXScreenImage.h"
#include "Log/Log.h"
#include "SILConfig.h"
#include "SharedItemsList.h"

#include <cstdlib>
#include <cstring>

const Utils::Version LibKVXCaptureVersion(0, 97, 2);

IKVXCapture::Platform* IKVXCapture::s_platform = nullptr;

IKVXCapture::~IKVXCapture() = default;

MonitorsList::~MonitorsList() = default;

namespace {

void supportedEngines(std::vector<IKVXCapture::EngineInfo>& out) {
  if (IKVXCapture::s_platform && IKVXCapture::s_platform->getSupportedEngines)
    IKVXCapture::s_platform->getSupportedEngines(out);
  else
    IKVXCapture::getSupportedEngines(out);
}

IKVXCapture* newEngine(const MonitorInfo& m, uint32_t id, bool normalizeDPI) {
  if (IKVXCapture::s_platform && IKVXCapture::s_platform->createEngine)
    return IKVXCapture::s_platform->createEngine(m, id, normalizeDPI);
  return IKVXCapture::createEngine(m, id, normalizeDPI);
}

} // namespace

KVXDesktopCapture::KVXDesktopCapture() {
  VXLOG(Log::MA1, "KVXDesktopCapture::KVXDesktopCapture(%p)", static_cast<void*>(this));
  supportedEngines(engines);
  if (const char* method = std::getenv("VX_KVXCAPTURE_METHOD")) {
    VXLOG(Log::INF, "Found VX_KVXCAPTURE_METHOD: [%s]", method);
    uint32_t id = IKVXCapture::ENGINE_NONE;
    if (std::strcmp(method, "GDI") == 0)
      id = IKVXCapture::ENGINE_GDI;
    else if (std::strcmp(method, "MAG") == 0)
      id = IKVXCapture::ENGINE_MAG;
    else if (std::strcmp(method, "DUP") == 0)
      id = IKVXCapture::ENGINE_DUP;
    else
      VXLOG(Log::FLT, "Unknown VX_KVXCAPTURE_METHOD [%s]. (supported values MAG,GDI,DUP)", method);
    // An unknown name arrives here as ENGINE_NONE. Whatever the engine list does not hold leaves
    // forcedEngine at 0, which means free choice.
    if (!isSupportEngine(id))
      VXLOG(Log::FLT, "Screen capture engine %u not supported by this platform", id);
    else
      forcedEngine = id;
  }
  sharedItems = SharedItemsList::createNewInstance(this);
  monitors = MonitorsList::createNewInstance();
  mainConfig = new SILConfig(this, true);
  configs.push_back(mainConfig);
}

KVXDesktopCapture::~KVXDesktopCapture() {
  VXLOG(Log::MA1, "KVXDesktopCapture::~KVXDesktopCapture(%p)", static_cast<void*>(this));
  reset();
  IKVXCapture::destroyKVXCapture(retiredEngine);
  retiredEngine = nullptr;
  // The main configuration knows it is main and does not call back.
  mainConfig->release();
  mainConfig = nullptr;
  configs.clear();
  SharedItemsList::destroySharedItemsList(sharedItems);
  MonitorsList::destroyMonitorsList(monitors);
}

void KVXDesktopCapture::copyArea(const MonitorInfo& m) {
  Utils::LockGuard<Utils::Mutex> lock(areaLock);
  m_area.left = m.left;
  m_area.top = m.top;
  m_area.right = m.right;
  m_area.bottom = m.bottom;
  m_area.dpi = m.dpi;
  m_area.normalizeDPI = normalizeDPI;
  m_area.firstBottom = monitors->monitors.empty() ? 0 : monitors->monitors[0].bottom;
}

KVXScreenImage* KVXDesktopCapture::captureScreen(SILConfig* config) {
  if (!config) config = mainConfig;
  Utils::LockGuard<Utils::Mutex> lock(frontLock);
  config->assertLockHeld();
  // The image of the previous call may belong to this engine, so it lives until the next capture
  // begins.
  if (retiredEngine) {
    IKVXCapture::destroyKVXCapture(retiredEngine);
    retiredEngine = nullptr;
  }
  if (!config->il_fixSelectedMonitor()) {
    VXLOG(Log::WRN, "KVXC:: fail fix selected monitor");
    return nullptr;
  }
  // Another monitor starts the choice of engines afresh with zeroed marks; with a forced engine
  // the running one is kept across the change.
  if (static_cast<int32_t>(config->activeMonitor.id) != lastMonitorId) {
    if (forcedEngine == 0) reset();
    lastMonitorId = static_cast<int32_t>(config->activeMonitor.id);
  }
  if (config == mainConfig) copyArea(config->activeMonitor);

  for (int attempt = 1;;) {
    if (!engine) {
      // Step to the next engine; past the end or before the forced one, the cursor returns to the
      // start f. With three engines and the second forced, f is 1 and the cursor goes 1, 2, then 1
      // again, so later engines still stand in for a forced one that fails.
      ++engineCursor;
      const int32_t f = forcedEngine ? static_cast<int32_t>(engineIdx(forcedEngine)) : 0;
      if (engineCursor >= static_cast<int32_t>(engines.size()) || engineCursor < f)
        engineCursor = f;
      if (engines.empty()) return nullptr;
      currentEngineId = engines[engineCursor].id;
      VXLOG(Log::EVT, "Create KVX Capture engine %i (%i) ...", static_cast<int>(currentEngineId),
            engineCursor);
      engine = newEngine(config->activeMonitor, currentEngineId, normalizeDPI);
      goodCountdown = 50;
      monitors->refresh();
      if (!engine) return nullptr;
    }
    KVXScreenImage* image = engine->captureScreen(sharedItems, config);
    if (image) {
      // goodCountdown starts at 50 and drops by one per image, so with no failures the fiftieth
      // image finds 1 and earns the mark.
      if (goodCountdown == 1) {
        goodCountdown = 50;
        IKVXCapture::EngineInfo& info = engines[engineCursor];
        ++info.mark;
        VXLOG(Log::EVT, "Mark capture engine %u as good (%i)", info.id, info.mark);
        const int32_t f = forcedEngine ? static_cast<int32_t>(engineIdx(forcedEngine)) : 0;
        if (engineCursor > 0 && engineCursor > f) {
          for (int32_t i = 0; i < engineCursor; ++i) {
            // An earlier engine is worth another try when its mark is not negative: one good run
            // and one failure give 0 and qualify, a lone failure gives -1 and does not.
            if (engines[i].mark >= 0) {
              VXLOG(Log::INF, "Retry engine %u (%i) on next capture", engines[i].id,
                    engines[i].mark);
              // The image about to be returned belongs to this engine; parking the engine instead
              // of deleting it keeps the image valid for the caller.
              resetCurrentEngine();
              // One short of i, because the next capture increments the cursor before using it.
              engineCursor = i - 1;
              break;
            }
          }
        }
      } else {
        --goodCountdown;
      }
      return image;
    }
    if (!engine->keepOnFailure) {
      VXLOG(Log::WRN, "Capture engine %u failed, drop it ...", engine->engineId);
      resetCurrentEngine();
      // resetCurrentEngine() leaves the cursor alone, so this is still the entry of the engine
      // that failed.
      IKVXCapture::EngineInfo& info = engines[engineCursor];
      --info.mark;
      VXLOG(Log::EVT, "Mark capture engine %u as bad (%i)", info.id, info.mark);
      if (engineCursor < static_cast<int32_t>(engines.size())) attempt += 2;
      if (attempt < 13) continue;
      VXLOG(Log::FLT, "Can't capture screen in %i attempts!", 11);
    }
    break;
  }
  if (goodCountdown == 1)
    goodCountdown = 50;
  else
    --goodCountdown;
  return nullptr;
}

void KVXDesktopCapture::refresh() {
  Utils::LockGuard<Utils::Mutex> lock(frontLock);
  sharedItems->refresh();
  monitors->refresh();
  for (SILConfig* c : configs) {
    c->assertLockHeld();
    c->il_fixSelectedMonitor();
  }
}

SILConfig* KVXDesktopCapture::createNewConfig() {
  SILConfig* config = new SILConfig(this, false);
  Utils::LockGuard<Utils::Mutex> lock(frontLock);
  config->assertLockHeld();
  config->locked_loadFrom(*mainConfig);
  configs.push_back(config);
  return config;
}

// configs holds plain pointers; one left behind by a dead configuration would be used by the next
// refresh().
void KVXDesktopCapture::onConfigDestoyed(SILConfig* config) {
  Utils::LockGuard<Utils::Mutex> lock(frontLock);
  configs.remove(config);
}

void KVXDesktopCapture::selectEngine(uint32_t id) {
  Utils::LockGuard<Utils::Mutex> lock(frontLock);
  if (id == forcedEngine) return;
  forcedEngine = id;
  // An engine already running under this id is kept. Otherwise reset() parks it and the next
  // capture starts from the forced one; id 0 returns to free choice.
  if (id != currentEngineId) reset();
}

uint32_t KVXDesktopCapture::currentEngine() {
  Utils::LockGuard<Utils::Mutex> lock(frontLock);
  return engine ? engine->engineId : static_cast<uint32_t>(IKVXCapture::ENGINE_NONE);
}

// Unlike selectEngine(), this also destroys the parked engine at once, so an image from an earlier
// capture must no longer be in use.
void KVXDesktopCapture::resetEngine() {
  Utils::LockGuard<Utils::Mutex> lock(frontLock);
  reset();
  IKVXCapture::destroyKVXCapture(retiredEngine);
  retiredEngine = nullptr;
}

void KVXDesktopCapture::reset() {
  resetCurrentEngine();
  for (IKVXCapture::EngineInfo& e : engines)
    e.mark = 0;
  currentEngineId = IKVXCapture::ENGINE_NONE;
  // Past the end of the list, so the next capture's increment falls back to the starting engine.
  engineCursor = 1000000;
  goodCountdown = -1;
}

// Only one engine can be parked, so an older one is destroyed first. The cursor and
// currentEngineId stay as they are.
void KVXDesktopCapture::resetCurrentEngine() {
  if (!engine) return;
  IKVXCapture::destroyKVXCapture(retiredEngine);
  retiredEngine = engine;
  engine = nullptr;
}

bool KVXDesktopCapture::isSupportEngine(uint32_t id) const {
  for (const IKVXCapture::EngineInfo& e : engines)
    if (e.id == id) return true;
  return false;
}

uint32_t KVXDesktopCapture::engineIdx(uint32_t id) const {
  for (size_t i = 0; i < engines.size(); ++i)
    if (engines[i].id == id) return static_cast<uint32_t>(i);
  return 0;
}

void KVXDesktopCapture::setNormalizeDPI(bool on) {
  Utils::LockGuard<Utils::Mutex> lock(frontLock);
  normalizeDPI = on;
  if (engine) engine->normalizeDPI = on;
  // Updated here too, so the cursor follows the setting without waiting for the next capture.
  Utils::LockGuard<Utils::Mutex> area(areaLock);
  m_area.normalizeDPI = on;
}

void KVXDesktopCapture::fixUpCursorPos(CursorInfo& info, bool flipY) {
  // The cursor's thread: what frontLock guards (the monitors, the dpi
  // setting) is read from the copy in m_area, not while a capture runs.
  Utils::LockGuard<Utils::Mutex> lock(areaLock);
  int32_t y = info.y;
  // flipY is never set on X11.
  if (flipY) y = m_area.firstBottom - info.y;
  int32_t x = info.x - m_area.left;
  y -= m_area.top;
  // Scales to 96 dpi: on a monitor starting at x 1920 with 144 dpi, 2220 becomes 300 and then 300
  // * 96 / 144 = 200. The 64-bit product cannot overflow; a dpi of 0, as before the first capture,
  // skips the scaling.
  if (m_area.normalizeDPI && m_area.dpi != 0 && m_area.dpi != 96) {
    x = static_cast<int32_t>(static_cast<int64_t>(x) * 96 / m_area.dpi);
    y = static_cast<int32_t>(static_cast<int64_t>(y) * 96 / m_area.dpi);
  }
  info.x = x;
  info.y = y;
}

bool KVXDesktopCapture::isDesktopPointShared(int32_t x, int32_t y) {
  Utils::LockGuard<Utils::Mutex> lock(frontLock);
  mainConfig->assertLockHeld();
  mainConfig->il_fixSelectedMonitor();
  const MonitorInfo m = mainConfig->activeMonitor;
  if (m.left <= x && x <= m.right && m.top <= y && y <= m.bottom)
    return sharedItems->isWindowSharedUnder(x, y);
  return false;
}

bool KVXDesktopCapture::isActiveWindowShared() {
  Utils::LockGuard<Utils::Mutex> lock(frontLock);
  mainConfig->assertLockHeld();
  mainConfig->il_fixSelectedMonitor();
  return sharedItems->isActiveWindowShared(mainConfig->activeMonitor);
}

void KVXDesktopCapture::addDrawToolWindow(long window) {
  Utils::LockGuard<Utils::Mutex> lock(frontLock);
  sharedItems->drawToolWindows.insert(window);
}

void KVXDesktopCapture::delDrawToolWindow(long window) {
  Utils::LockGuard<Utils::Mutex> lock(frontLock);
  sharedItems->drawToolWindows.erase(window);
}

void KVXDesktopCapture::setSelfMainWindow(long window, bool first, bool second) {
  Utils::LockGuard<Utils::Mutex> lock(frontLock);
  sharedItems->selfMainWindow.window = window;
  sharedItems->selfMainWindow.first = first;
  sharedItems->selfMainWindow.second = second;
}

// Needs only areaLock, so it does not wait for a capture in progress.
KVXDesktopCapture::Area KVXDesktopCapture::area() {
  Utils::LockGuard<Utils::Mutex> lock(areaLock);
  return m_area;
}

std::vector<IKVXCapture::EngineInfo> KVXDesktopCapture::engineList() {
  Utils::LockGuard<Utils::Mutex> lock(frontLock);
  return engines;
}

uint32_t KVXDesktopCapture::forcedEngineId() {
  Utils::LockGuard<Utils::Mutex> lock(frontLock);
  return forcedEngine;
}

size_t KVXDesktopCapture::configCount() {
  Utils::LockGuard<Utils::Mutex> lock(frontLock);
  return configs.size();
}
