#pragma once

// What a user can choose to share: process groups (one per executable path),
// their processes and the processes' top-level windows. Ids stay the same
// across refreshes while the thing they name exists, so a selection survives
// a new enumeration. The platform subclass enumerates; this class keeps ids,
// collections and tells every configuration what appeared and vanished.
// Called with the owner's frontLock held.
//
// Where the members are defined:
//   SharedItemsList.cpp         ids, collections, changes
//   lin/SharedItemsListLin.cpp  createNewInstance (the platform subclass), isWindowOnMonitor

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

class KVXDesktopCapture;
struct MonitorInfo;

struct SharedItemInfo {
  enum Type : uint32_t { PGROUP = 1, PROCESS = 2, WINDOW = 3 };

  uint32_t id = 0; // 0 only in pop-up records
  uint32_t type = WINDOW;
  std::string name; // executable base name, or the window title
  std::string path; // executable path
  SharedItemInfo* parent = nullptr;
  std::list<SharedItemInfo*> children;
  long window = 0;
  uint32_t pid = 0;
  uint32_t platformValue = 0;
};

class SharedItemsList {
public:
  struct ItemCollection {
    std::list<SharedItemInfo*> groups;
    std::list<SharedItemInfo*> processes;
    std::list<SharedItemInfo*> windows;
  };
  struct SelfMainWindow {
    long window = 0;
    bool first = false;
    bool second = false;
  };

  explicit SharedItemsList(KVXDesktopCapture* owner) : owner(owner) {}
  virtual ~SharedItemsList();
  SharedItemsList(const SharedItemsList&) = delete;
  SharedItemsList& operator=(const SharedItemsList&) = delete;

  // The platform's list (EWMH windows on X11).
  static SharedItemsList* createNewInstance(KVXDesktopCapture* owner);
  static void destroySharedItemsList(SharedItemsList* list) { delete list; }

  virtual void doEnumWindows() = 0;
  virtual void acceptPopUpWindow(SharedItemInfo* process, SharedItemInfo* popup) = 0;
  virtual bool isWindowSharedUnder(int32_t x, int32_t y) = 0;
  virtual bool isActiveWindowShared(const MonitorInfo& monitor) = 0;

  void refresh();
  SharedItemInfo* addWindow(long window, uint32_t pid, uint32_t value, const std::string& title,
                            const std::string& name, const std::string& path);
  void addPopUp(long window, uint32_t pid, uint32_t value, const std::string& title,
                const std::string& name, const std::string& path);
  SharedItemInfo* needProcess(uint32_t pid, const std::string& name, const std::string& path);
  SharedItemInfo* needPGroup(const std::string& name, const std::string& path);
  SharedItemInfo* newItem(SharedItemInfo* previousItem, uint32_t type, const std::string& name,
                          const std::string& path);
  static SharedItemInfo* findPGroup(const ItemCollection& c, const std::string& path);
  static SharedItemInfo* findProcess(const ItemCollection& c, uint32_t pid,
                                     const std::string& path);
  static SharedItemInfo* findWindowByEXE(const ItemCollection& c, long window,
                                         const std::string& path);
  void clear(std::list<SharedItemInfo*>& items);
  void clear(ItemCollection& c);
  void getWindowsOnMonitor(std::list<SharedItemInfo*>& out, const MonitorInfo* monitor);
  // Whether the window lies on the monitor (platform).
  bool isWindowOnMonitor(SharedItemInfo* item, const MonitorInfo* monitor);
  SharedItemInfo* ourProcess();
  SharedItemInfo* findById(uint32_t id) const;

  KVXDesktopCapture* owner;
  bool inheritProcessState = true;
  std::set<long> drawToolWindows;
  SelfMainWindow selfMainWindow;
  uint32_t idCounter = 0;
  ItemCollection current;
  ItemCollection previous;
  std::map<uint32_t, SharedItemInfo*> byId;
  std::list<SharedItemInfo*> popups;

  static uint32_t s_ourPID;

private:
  void notifyCreated(SharedItemInfo* item);
};
