#pragma once

// Platform-independent front end of the desktop capture: owns the shareable
// items, the monitors, the capture configurations and the capture engines,
// and chooses, retries, marks and retires engines. One per capture thread.
//
// Lock order: frontLock, then areaLock, then the capture thread's display
// lock.

#include "Exception/RefObj.h"
#include "IKVXCapture.h"
#include "MonitorsList.h"
#include "Utils/ThreadAnnotations.h"
#include "Utils/Version.h"

#include <cstdint>
#include <list>
#include <vector>

class KVXScreenImage;
class SharedItemsList;
class SILConfig;

// The capture library's version, listed among the SDK's modules.
extern const Utils::Version LibKVXCaptureVersion;

struct CursorInfo {
  int32_t x = -1000000;
  int32_t y = -1000000;
  bool shapeChanged = false;
};

class KVXDesktopCapture : public RefObj {
public:
  struct Area {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    uint32_t dpi = 0;
    // What the cursor's thread needs besides: whether to scale by the dpi,
    // and the first monitor's bottom edge (for flipping y).
    bool normalizeDPI = true;
    int32_t firstBottom = 0;
  };

  KVXDesktopCapture();
  ~KVXDesktopCapture() override;

  // Null config: the main one. The image belongs to the engine.
  KVXScreenImage* captureScreen(SILConfig* config = nullptr);
  void refresh();
  // One reference for the caller; the configuration holds one to us.
  SILConfig* createNewConfig();
  void onConfigDestoyed(SILConfig* config);
  void selectEngine(uint32_t id);
  uint32_t currentEngine();
  void resetEngine();
  void setNormalizeDPI(bool on);
  void fixUpCursorPos(CursorInfo& info, bool flipY);
  bool isDesktopPointShared(int32_t x, int32_t y);
  bool isActiveWindowShared();
  void addDrawToolWindow(long window);
  void delDrawToolWindow(long window);
  void setSelfMainWindow(long window, bool first, bool second);

  // Called with frontLock held.
  void reset() VX_REQUIRES(frontLock);
  void resetCurrentEngine() VX_REQUIRES(frontLock);
  bool isSupportEngine(uint32_t id) const VX_REQUIRES(frontLock);
  uint32_t engineIdx(uint32_t id) const VX_REQUIRES(frontLock);

  // Snapshots for callers and tests.
  Area area();
  std::vector<IKVXCapture::EngineInfo> engineList();
  uint32_t forcedEngineId();
  size_t configCount();

  std::vector<IKVXCapture::EngineInfo> engines;
  uint32_t forcedEngine = 0;
  uint32_t currentEngineId = IKVXCapture::ENGINE_NONE;
  int32_t engineCursor = -1;
  bool normalizeDPI = true;
  int32_t goodCountdown = -1;
  SharedItemsList* sharedItems = nullptr;
  MonitorsList* monitors = nullptr;
  SILConfig* mainConfig = nullptr;
  std::list<SILConfig*> configs;
  int32_t lastMonitorId = 0;
  IKVXCapture* engine = nullptr;
  IKVXCapture* retiredEngine = nullptr;
  Utils::Mutex frontLock VX_ACQUIRED_BEFORE(areaLock);
  Area m_area VX_GUARDED_BY(areaLock);
  Utils::Mutex areaLock;

private:
  // The main configuration's monitor and what the cursor's fix-up reads,
  // copied for the cursor's thread, which takes only areaLock. Called with
  // frontLock held (by a configuration, under its borrowed name).
  void copyArea(const MonitorInfo& m) VX_EXCLUDES(areaLock);
  friend class SILConfig;
};
