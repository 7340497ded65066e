#pragma once

// Stand-ins for the platform parts of the capture front end: a shareable
// items list with canned windows, a monitors list with canned monitors and
// engines with scripted outcomes.

#include "IKVXCapture.h"
#include "KVXDesktopCapture.h"
#include "KVXScreenImage.h"
#include "MonitorsList.h"
#include "SILConfig.h"
#include "SharedItemsList.h"

#include <functional>
#include <string>
#include <vector>

namespace fakes {

struct CannedWindow {
  long window;
  uint32_t pid;
  std::string title;
  std::string path;
  bool popup = false;
};

class FakeItems : public SharedItemsList {
public:
  explicit FakeItems(KVXDesktopCapture* owner) : SharedItemsList(owner) {}
  void doEnumWindows() override {
    for (const CannedWindow& w : windows) {
      std::string name = w.path.substr(w.path.rfind('/') + 1);
      if (w.popup)
        addPopUp(w.window, w.pid, 0, w.title, name, w.path);
      else
        addWindow(w.window, w.pid, 0, w.title, name, w.path);
    }
  }
  void acceptPopUpWindow(SharedItemInfo*, SharedItemInfo* popup) override {
    accepted.push_back(popup->name);
  }
  bool isWindowSharedUnder(int32_t, int32_t) override { return true; }
  bool isActiveWindowShared(const MonitorInfo&) override { return true; }

  std::vector<CannedWindow> windows;
  std::vector<std::string> accepted;
};

class FakeMonitors : public MonitorsList {
public:
  void refresh() override {
    monitors = next;
    ++refreshes;
  }
  std::vector<MonitorInfo> next;
  int refreshes = 0;
};

MonitorInfo monitor(uint32_t id, int32_t l, int32_t t, int32_t r, int32_t b, uint32_t dpi = 0);

// Puts fakes in place of the platform lists; the front end owns them.
struct FrontEnd {
  FrontEnd();
  ~FrontEnd();
  KVXDesktopCapture* fe;
  FakeItems* items;
  FakeMonitors* monitors;
};

// An engine whose captures follow a script; every engine made is recorded.
class FakeEngine : public IKVXCapture {
public:
  FakeEngine(uint32_t id, bool keep, std::function<bool()> succeed);
  ~FakeEngine() override;
  KVXScreenImage* captureScreen(SharedItemsList*, SILConfig*) override;
  std::function<bool()> succeed;
  KVXScreenImage image;
  uint32_t pixel = 0;
  static int s_live;
};

// Replaces the platform's engines for the life of the object.
struct FakePlatform {
  struct Spec {
    uint32_t id;
    bool keepOnFailure;
    std::function<bool()> succeed;
  };
  explicit FakePlatform(std::vector<Spec> specs);
  ~FakePlatform();
  std::vector<Spec> specs;
  std::vector<uint32_t> created; // ids, in order
  IKVXCapture::Platform platform;
};

} // namespace fakes
