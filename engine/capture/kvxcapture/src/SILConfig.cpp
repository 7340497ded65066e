#include "SILConfig.h"

#include "KVXDesktopCapture.h"
#include "Log/Log.h"
#include "SharedItemsList.h"

#include <cassert>

SILConfig::SILConfig(KVXDesktopCapture* owner, bool main)
    : owner(owner), lock(&owner->frontLock), m_main(main) {
  VXLOG(Log::MA1, "SILConfig::SILConfig(%p)", static_cast<void*>(this));
  if (!m_main) owner->addRef();
}

SILConfig::~SILConfig() {
  VXLOG(Log::MA1, "SILConfig::~SILConfig(%p)", static_cast<void*>(this));
  if (!m_main) {
    owner->onConfigDestoyed(this);
    owner->release();
  }
  eraseItems();
}

void SILConfig::assertLockHeld() const {
  assert(lock == &owner->frontLock);
}

int32_t SILConfig::selectMonitor(uint32_t index) {
  Utils::LockGuard<Utils::Mutex> guard(*lock);
  owner->monitors->refresh();
  selectedMonitor = static_cast<int32_t>(index);
  if (il_fixSelectedMonitor() && owner->mainConfig == this) owner->copyArea(activeMonitor);
  return selectedMonitor;
}

int32_t SILConfig::selectedMonitorIdx() {
  Utils::LockGuard<Utils::Mutex> guard(*lock);
  il_fixSelectedMonitor();
  return selectedMonitor;
}

bool SILConfig::il_fixSelectedMonitor() {
  const std::vector<MonitorInfo>& list = owner->monitors->monitors;
  if (list.empty()) return false;
  if (selectedMonitor < 0 || static_cast<size_t>(selectedMonitor) >= list.size())
    selectedMonitor = 0;
  activeMonitor = list[selectedMonitor];
  return true;
}

void SILConfig::il_updateCurrentMonitorInfo() {
  const std::vector<MonitorInfo>& list = owner->monitors->monitors;
  if (selectedMonitor >= 0 && static_cast<size_t>(selectedMonitor) < list.size())
    activeMonitor = list[selectedMonitor];
}

uint32_t SILConfig::activeDPI() const {
  return owner->normalizeDPI ? activeMonitor.dpi : 96;
}

int32_t SILConfig::getItemState(uint32_t id) {
  Utils::LockGuard<Utils::Mutex> guard(*lock);
  return locked_getItemState(id);
}

int32_t SILConfig::locked_getItemState(uint32_t id) const {
  auto it = itemStates.find(id);
  if (it != itemStates.end()) return it->second.state;
  VXLOG(Log::PNC, "SILConfig::getItemState(%u) - item not found", id);
  return shareNew ? SharedItemCfg::SHARED : SharedItemCfg::NOT_SHARED;
}

void SILConfig::setItemState(uint32_t id, int32_t state) {
  Utils::LockGuard<Utils::Mutex> guard(*lock);
  locked_setItemState(id, state);
}

void SILConfig::locked_setItemState(uint32_t id, int32_t state) {
  auto it = itemStates.find(id);
  if (it == itemStates.end()) {
    VXLOG(Log::PNC, "SILConfig::setItemState(%u) - item not found", id);
    return;
  }
  it->second.state = state;
}

void SILConfig::selectItem(uint32_t id, bool on) {
  Utils::LockGuard<Utils::Mutex> guard(*lock);
  locked_selectItem(id, on);
}

void SILConfig::locked_selectItem(uint32_t id, bool on) {
  auto it = itemStates.find(id);
  if (it == itemStates.end() || !it->second.item) {
    VXLOG(Log::PNC, "SILConfig::setState(%u, %u) - item not found!", id, on ? 1u : 0u);
    return;
  }
  const int32_t s = on ? SharedItemCfg::SHARED : SharedItemCfg::NOT_SHARED;
  SharedItemInfo* item = it->second.item;
  switch (item->type) {
  case SharedItemInfo::WINDOW:
    it->second.state = s;
    if (item->parent && item->parent->parent) calcPGroupState(item->parent->parent);
    break;
  case SharedItemInfo::PROCESS:
    setProcessState(item, s);
    if (item->parent) calcPGroupState(item->parent);
    break;
  case SharedItemInfo::PGROUP:
    setPGroupState(item, s);
    break;
  }
}

void SILConfig::setOurAppSelected(bool on) {
  Utils::LockGuard<Utils::Mutex> guard(*lock);
  SharedItemInfo* p = owner->sharedItems->ourProcess();
  if (!p) {
    VXLOG(Log::PNC, "Ignore setOurAppSelected - process not found");
    return;
  }
  locked_selectItem(p->id, on);
}

bool SILConfig::isItemSelected(uint32_t id) {
  Utils::LockGuard<Utils::Mutex> guard(*lock);
  return locked_isItemSelected(id);
}

bool SILConfig::locked_isItemSelected(uint32_t id) const {
  auto it = itemStates.find(id);
  if (it == itemStates.end()) return shareNew;
  return it->second.state == SharedItemCfg::SHARED;
}

bool SILConfig::isOurAppSelected() {
  Utils::LockGuard<Utils::Mutex> guard(*lock);
  SharedItemInfo* p = owner->sharedItems->ourProcess();
  return p ? locked_isItemSelected(p->id) : shareNew.load();
}

bool SILConfig::isNewWindowSelected4PID(uint32_t pid) const {
  const SharedItemsList* list = owner->sharedItems;
  if (!list->inheritProcessState) return shareNew;
  for (SharedItemInfo* p : list->current.processes) {
    if (p->pid != pid) continue;
    auto it = itemStates.find(p->id);
    const int32_t s = it == itemStates.end() ? SharedItemCfg::UNKNOWN : it->second.state;
    if (s == SharedItemCfg::SHARED) return true;
    if (s == SharedItemCfg::NOT_SHARED) return false;
    return shareNew;
  }
  return shareNew;
}

void SILConfig::setProcessState(SharedItemInfo* process, int32_t state) {
  locked_setItemState(process->id, state);
  for (SharedItemInfo* w : process->children)
    locked_setItemState(w->id, state);
}

void SILConfig::setPGroupState(SharedItemInfo* group, int32_t state) {
  locked_setItemState(group->id, state);
  for (SharedItemInfo* p : group->children)
    setProcessState(p, state);
}

int32_t SILConfig::calcProcessState(SharedItemInfo* process) {
  int32_t s;
  if (process->children.empty()) {
    s = shareNew ? SharedItemCfg::SHARED : SharedItemCfg::NOT_SHARED;
  } else {
    s = locked_getItemState(process->children.front()->id);
    for (SharedItemInfo* w : process->children)
      if (locked_getItemState(w->id) != s) {
        s = SharedItemCfg::PARTLY;
        break;
      }
  }
  locked_setItemState(process->id, s);
  return s;
}

int32_t SILConfig::calcPGroupState(SharedItemInfo* group) {
  int32_t s;
  if (group->children.empty()) {
    s = shareNew ? SharedItemCfg::SHARED : SharedItemCfg::NOT_SHARED;
  } else {
    bool first = true;
    s = SharedItemCfg::UNKNOWN;
    for (SharedItemInfo* p : group->children) {
      const int32_t ps = calcProcessState(p);
      if (first) {
        s = ps;
        first = false;
      } else if (ps != s) {
        s = SharedItemCfg::PARTLY;
      }
    }
  }
  locked_setItemState(group->id, s);
  return s;
}

void SILConfig::il_onItemCreated(SharedItemInfo* item) {
  auto it = itemStates.find(item->id);
  if (it != itemStates.end()) {
    it->second.item = item;
    return;
  }
  SharedItemCfg cfg;
  cfg.item = item;
  cfg.state = SharedItemCfg::UNKNOWN;
  if (item->type == SharedItemInfo::WINDOW)
    cfg.state = shareNew ? SharedItemCfg::SHARED : SharedItemCfg::NOT_SHARED;
  if (item->parent && owner->sharedItems->inheritProcessState) {
    const int32_t ps = locked_getItemState(item->parent->id);
    if (ps == SharedItemCfg::NOT_SHARED || ps == SharedItemCfg::SHARED) cfg.state = ps;
  }
  itemStates[item->id] = cfg;
}

void SILConfig::il_onItemRemoved(SharedItemInfo* item) {
  auto it = itemStates.find(item->id);
  if (it != itemStates.end() && it->second.item == item) itemStates.erase(it);
}

void SILConfig::il_loadFrom(const SILConfig& other) {
  Utils::LockGuard<Utils::Mutex> guard(*lock);
  locked_loadFrom(other);
}

void SILConfig::locked_loadFrom(const SILConfig& other) {
  if (&other == this) return;
  assert(other.lock == lock);
  other.assertLockHeld();
  eraseItems();
  selectedMonitor = other.selectedMonitor;
  activeMonitor = other.activeMonitor;
  shareDesktop = other.shareDesktop.load();
  shareNew = other.shareNew.load();
  itemStates = other.itemStates;
}

void SILConfig::eraseItems() {
  itemStates.clear();
}
