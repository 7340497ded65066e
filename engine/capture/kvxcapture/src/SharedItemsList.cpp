#include "SharedItemsList.h"

#include "KVXDesktopCapture.h"
#include "SILConfig.h"

#include <utility>

uint32_t SharedItemsList::s_ourPID = 0;

SharedItemsList::~SharedItemsList() {
  // Configurations are gone or going with the owner: no notices.
  for (ItemCollection* c : {&current, &previous}) {
    for (auto* l : {&c->windows, &c->processes, &c->groups}) {
      for (SharedItemInfo* i : *l)
        delete i;
      l->clear();
    }
  }
  for (SharedItemInfo* i : popups)
    delete i;
}

void SharedItemsList::refresh() {
  clear(previous);
  clear(popups);
  std::swap(current.groups, previous.groups);
  std::swap(current.processes, previous.processes);
  std::swap(current.windows, previous.windows);
  byId.clear();
  doEnumWindows();
  for (SharedItemInfo* popup : popups) {
    SharedItemInfo* process = popup->parent;
    if (process->children.empty() || process->platformValue == 1) {
      process->platformValue = 1;
      acceptPopUpWindow(process, popup);
    }
  }
  clear(popups);
  clear(previous);
  for (SharedItemInfo* g : current.groups)
    for (SILConfig* c : owner->configs) {
      c->assertLockHeld(); // the owner's frontLock, held by our caller
      c->calcPGroupState(g);
    }
}

void SharedItemsList::notifyCreated(SharedItemInfo* item) {
  for (SILConfig* c : owner->configs) {
    c->assertLockHeld(); // the owner's frontLock, held by our caller
    c->il_onItemCreated(item);
  }
}

SharedItemInfo* SharedItemsList::newItem(SharedItemInfo* previousItem, uint32_t type,
                                         const std::string& name, const std::string& path) {
  SharedItemInfo* item = new SharedItemInfo();
  item->id = previousItem ? previousItem->id : ++idCounter;
  item->type = type;
  item->name = name;
  item->path = path;
  byId[item->id] = item;
  return item;
}

SharedItemInfo* SharedItemsList::needPGroup(const std::string& name, const std::string& path) {
  if (SharedItemInfo* g = findPGroup(current, path)) return g;
  SharedItemInfo* g = newItem(findPGroup(previous, path), SharedItemInfo::PGROUP, name, path);
  current.groups.push_back(g);
  notifyCreated(g);
  return g;
}

SharedItemInfo* SharedItemsList::needProcess(uint32_t pid, const std::string& name,
                                             const std::string& path) {
  if (SharedItemInfo* p = findProcess(current, pid, path)) return p;
  SharedItemInfo* group = needPGroup(name, path);
  SharedItemInfo* p =
      newItem(findProcess(previous, pid, path), SharedItemInfo::PROCESS, name, path);
  p->pid = pid;
  p->parent = group;
  group->children.push_back(p);
  current.processes.push_back(p);
  notifyCreated(p);
  return p;
}

SharedItemInfo* SharedItemsList::addWindow(long window, uint32_t pid, uint32_t value,
                                           const std::string& title, const std::string& name,
                                           const std::string& path) {
  SharedItemInfo* process = needProcess(pid, name, path);
  SharedItemInfo* w =
      newItem(findWindowByEXE(previous, window, path), SharedItemInfo::WINDOW, title, path);
  w->parent = process;
  w->window = window;
  w->pid = pid;
  w->platformValue = value;
  process->children.push_back(w);
  current.windows.push_back(w);
  notifyCreated(w);
  return w;
}

void SharedItemsList::addPopUp(long window, uint32_t pid, uint32_t value, const std::string& title,
                               const std::string& name, const std::string& path) {
  SharedItemInfo* process = needProcess(pid, name, path);
  if (!process->children.empty()) return;
  SharedItemInfo* popup = new SharedItemInfo();
  popup->id = 0;
  popup->type = SharedItemInfo::WINDOW;
  popup->name = title;
  popup->window = window;
  popup->parent = process;
  popup->platformValue = value;
  popups.push_back(popup);
}

SharedItemInfo* SharedItemsList::findPGroup(const ItemCollection& c, const std::string& path) {
  for (SharedItemInfo* g : c.groups)
    if (g->path == path) return g;
  return nullptr;
}

SharedItemInfo* SharedItemsList::findProcess(const ItemCollection& c, uint32_t pid,
                                             const std::string& path) {
  for (SharedItemInfo* p : c.processes)
    if (p->pid == pid && p->path == path) return p;
  return nullptr;
}

SharedItemInfo* SharedItemsList::findWindowByEXE(const ItemCollection& c, long window,
                                                 const std::string& path) {
  for (SharedItemInfo* w : c.windows)
    if (w->window == window && w->path == path) return w;
  return nullptr;
}

void SharedItemsList::clear(std::list<SharedItemInfo*>& items) {
  for (SharedItemInfo* i : items) {
    if (i->id != 0)
      for (SILConfig* c : owner->configs) {
        c->assertLockHeld(); // the owner's frontLock, held by our caller
        c->il_onItemRemoved(i);
      }
    delete i;
  }
  items.clear();
}

void SharedItemsList::clear(ItemCollection& c) {
  clear(c.windows);
  clear(c.processes);
  clear(c.groups);
}

void SharedItemsList::getWindowsOnMonitor(std::list<SharedItemInfo*>& out,
                                          const MonitorInfo* monitor) {
  for (SharedItemInfo* w : current.windows)
    if (isWindowOnMonitor(w, monitor)) out.push_back(w);
}

SharedItemInfo* SharedItemsList::ourProcess() {
  for (SharedItemInfo* p : current.processes)
    if (p->pid == s_ourPID) return p;
  return nullptr;
}

SharedItemInfo* SharedItemsList::findById(uint32_t id) const {
  auto it = byId.find(id);
  return it == byId.end() ? nullptr : it->second;
}
