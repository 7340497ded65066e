#pragma once

// One capture configuration: the monitor captured, whether the desktop is
// shared, the default for windows nobody decided on, and each item's share
// state. Reference-counted; told by the items list when items come and go.
//
// Locking: the operations the application calls from its UI thread
// (selectItem, getItemState, il_loadFrom, selectMonitor, ...) take the
// owner's frontLock; the locked_ forms are for callers that hold it (the
// capture path, the list's refresh). shareDesktop and shareNew are atomics.
// The lock is borrowed: `lock` points at the owner's frontLock, which the
// analysis knows by another name where the owner takes it, so code that
// holds frontLock says so for the configuration (assertLockHeld).

#include "Exception/RefObj.h"
#include "MonitorsList.h"

#include <atomic>
#include <cstdint>
#include <map>

#include "Utils/ThreadAnnotations.h"

class KVXDesktopCapture;
struct SharedItemInfo;

struct SharedItemCfg {
  enum State : int32_t { UNKNOWN = 0, NOT_SHARED = 1, PARTLY = 2, SHARED = 3 };
  SharedItemInfo* item = nullptr;
  int32_t state = UNKNOWN;
};

class SILConfig : public RefObj {
public:
  SILConfig(KVXDesktopCapture* owner, bool main);
  ~SILConfig() override;

  int32_t selectMonitor(uint32_t index) VX_EXCLUDES(lock);
  int32_t selectedMonitorIdx() VX_EXCLUDES(lock);
  bool il_fixSelectedMonitor() VX_REQUIRES(lock);
  void il_updateCurrentMonitorInfo() VX_REQUIRES(lock);
  uint32_t activeDPI() const VX_REQUIRES(lock);

  int32_t getItemState(uint32_t id) VX_EXCLUDES(lock);
  void setItemState(uint32_t id, int32_t state) VX_EXCLUDES(lock);
  void selectItem(uint32_t id, bool on) VX_EXCLUDES(lock);
  void setOurAppSelected(bool on) VX_EXCLUDES(lock);
  bool isItemSelected(uint32_t id) VX_EXCLUDES(lock);
  bool isOurAppSelected() VX_EXCLUDES(lock);
  // Copies monitor, flags and states from another configuration of the same
  // owner.
  void il_loadFrom(const SILConfig& other) VX_EXCLUDES(lock);

  int32_t locked_getItemState(uint32_t id) const VX_REQUIRES(lock);
  void locked_setItemState(uint32_t id, int32_t state) VX_REQUIRES(lock);
  void locked_selectItem(uint32_t id, bool on) VX_REQUIRES(lock);
  bool locked_isItemSelected(uint32_t id) const VX_REQUIRES(lock);
  bool isNewWindowSelected4PID(uint32_t pid) const VX_REQUIRES(lock);
  void setProcessState(SharedItemInfo* process, int32_t state) VX_REQUIRES(lock);
  void setPGroupState(SharedItemInfo* group, int32_t state) VX_REQUIRES(lock);
  int32_t calcProcessState(SharedItemInfo* process) VX_REQUIRES(lock);
  int32_t calcPGroupState(SharedItemInfo* group) VX_REQUIRES(lock);
  void il_onItemCreated(SharedItemInfo* item) VX_REQUIRES(lock);
  void il_onItemRemoved(SharedItemInfo* item) VX_REQUIRES(lock);
  void locked_loadFrom(const SILConfig& other) VX_REQUIRES(lock);
  void eraseItems() VX_REQUIRES(lock);
  bool isMain() const { return m_main; }
  size_t stateCount() const VX_REQUIRES(lock) { return itemStates.size(); }
  // Tells the analysis that the caller holds this configuration's lock: it
  // holds the owner's frontLock (or the lock of another configuration of the
  // same owner), the mutex `lock` points at.
  void assertLockHeld() const VX_ASSERT_CAPABILITY(lock);

  KVXDesktopCapture* owner;
  Utils::Mutex* lock;
  int32_t selectedMonitor VX_GUARDED_BY(lock) = 0;
  MonitorInfo activeMonitor VX_GUARDED_BY(lock);
  std::atomic<bool> shareDesktop{true};
  std::atomic<bool> shareNew{true};
  std::map<uint32_t, SharedItemCfg> itemStates VX_GUARDED_BY(lock);

private:
  bool m_main;
};
