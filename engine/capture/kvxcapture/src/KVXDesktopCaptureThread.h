#pragma once

// Platform-independent half of the desktop-capture thread: owns a front end,
// keeps the listeners and, on each tick, captures once per distinct
// configuration among the ready listeners. Process-wide statistics are logged
// every 30 s and served on the debug console ("kvxdct_stat"). The platform
// half supplies the thread, the timer, posting and the cursor.
//
// Where the members are defined:
//   KVXDesktopCaptureThread.cpp      this half
//   lin/LinDesktopCaptureThread.cpp  createInstance, which makes the platform half

#include "Exception/RefObj.h"
#include "Utils/MMALVal.h"

#include <boost/function.hpp>

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

class KVXDesktopCapture;
class KVXScreenImage;
class SILConfig;
struct CursorInfo;

struct CursorShapeInfo {
  std::vector<uint8_t> png;
  int32_t hotX = 0;
  int32_t hotY = 0;
};

// Replaces the front end's capture when set.
class CustomCaptureModule {
public:
  virtual ~CustomCaptureModule() = default;
  virtual void release() = 0;
  virtual KVXScreenImage* capture(SILConfig* config) = 0;
};

class KVXDesktopCaptureThread : public virtual RefObj {
public:
  class Listener {
  public:
    Listener() = default;
    // Releases the configuration's reference.
    virtual ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    virtual bool isReadyForDC() { return true; }
    virtual void onKVXDCTStarted() {}
    virtual void onKVXDCTStoped() {}
    virtual void onKVXDCLAdded() {}
    virtual void onKVXDCLRemoved() {}
    virtual void onKVXDCTImageWillCpature() {}
    // image is null when the capture failed; ms is the capture's duration.
    virtual void onKVXDCTImageCaptured(const KVXScreenImage* image, uint32_t ms) = 0;

    SILConfig* config = nullptr; // one reference owned
  };

  struct Stats {
    int32_t totalTicks;
    int32_t idleTicks;
    int32_t snapshotsSuccess;
    int32_t snapshotsFailed;
    int32_t balance;
    uint32_t minMs, avgMs, maxMs, lastMs;
    uint32_t grabUs, mapUs, clipUs;
  };

  ~KVXDesktopCaptureThread() override;

  virtual void startDCT() = 0;
  virtual void stopDCT() = 0;
  virtual void postCall(const boost::function<void()>& fn) = 0;
  virtual void getCursorInfo(CursorInfo& info) = 0;
  virtual bool getCursorShape(CursorShapeInfo& shape) = 0;

  // Posted onto the capture thread, applied between ticks in posting order.
  void addListener(Listener* l);
  void removeListener(Listener* l);
  void resetEngine();
  void setCCM(CustomCaptureModule* ccm);

  // On the capture thread.
  void doAddListener(Listener* l);
  void doRemoveListener(Listener* l);
  void doResetEngine();
  void doSetCCM(CustomCaptureModule* ccm);
  void onTimerTick();

  KVXDesktopCapture* frontEnd = nullptr;
  CustomCaptureModule* ccm = nullptr;
  uint32_t idleCount = 0;
  std::set<Listener*> listeners;

  static std::atomic<KVXDesktopCaptureThread*> s_globalCaptureThread;
  static void setGlobalCaptureThread(KVXDesktopCaptureThread* t);
  static KVXDesktopCaptureThread* createInstance(Listener* l, uint32_t periodMs);
  static void destroyInstance(KVXDesktopCaptureThread* t);

  // Process-wide statistics, read without a lock.
  static Stats stats();
  // The debug console's answer to "kvxdct_stat".
  static std::string statsText();
  // Millisecond clock of the ticks; tests replace it.
  static uint64_t (*s_msecClock)();
  // Zeroes the statistics (tests).
  static void resetStats();

protected:
  explicit KVXDesktopCaptureThread(Listener* l);
};
