#pragma once

// One capture configuration: the monitor captured, whether the desktop is
// shared, the default for windows nobody decided on, and each item's share
// state. Reference-counted; told by the items list when items come and go.
//
// Locking: the operations the application calls from its UI thread
// (selectItem, getItemState, il_loadFrom, selectMonitor, ...) take the
// owner's frontLock; the locked_ forms are for callers that hold it (the
// capture path, the list's refresh). shareDesktop and shareNew are atomics.

#include "Exception/RefObj.h"
#include "MonitorsList.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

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

  int32_t selectMonitor(uint32_t index);
  int32_t selectedMonitorIdx();
  bool il_fixSelectedMonitor();
  void il_updateCurrentMonitorInfo();
  uint32_t activeDPI() const;

  int32_t getItemState(uint32_t id);
  void setItemState(uint32_t id, int32_t state);
  void selectItem(uint32_t id, bool on);
  void setOurAppSelected(bool on);
  bool isItemSelected(uint32_t id);
  bool isOurAppSelected();
  // Copies monitor, flags and states from another configuration of the same
  // owner.
  void il_loadFrom(const SILConfig& other);

  int32_t locked_getItemState(uint32_t id) const;
  void locked_setItemState(uint32_t id, int32_t state);
  void locked_selectItem(uint32_t id, bool on);
  bool locked_isItemSelected(uint32_t id) const;
  bool isNewWindowSelected4PID(uint32_t pid) const;
  void setProcessState(SharedItemInfo* process, int32_t state);
  void setPGroupState(SharedItemInfo* group, int32_t state);
  int32_t calcProcessState(SharedItemInfo* process);
  int32_t calcPGroupState(SharedItemInfo* group);
  void il_onItemCreated(SharedItemInfo* item);
  void il_onItemRemoved(SharedItemInfo* item);
  void locked_loadFrom(const SILConfig& other);
  void eraseItems();
  bool isMain() const { return m_main; }
  size_t stateCount() const { return itemStates.size(); }

  KVXDesktopCapture* owner;
  std::mutex* lock;
  int32_t selectedMonitor = 0;
  MonitorInfo activeMonitor;
  std::atomic<bool> shareDesktop{true};
  std::atomic<bool> shareNew{true};
  std::map<uint32_t, SharedItemCfg> itemStates;

private:
  bool m_main;
};
