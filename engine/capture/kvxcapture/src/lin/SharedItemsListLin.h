#pragma once

// The X11 shareable-items list: managed windows from the window manager's
// EWMH client list, and, on every capture, the stacking-ordered map of
// visible top-level windows with a shared flag each, for the clip tool.

#include "SILConfig.h"
#include "SharedItemsList.h"
#include "lin/X11Forward.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class LinDesktopCaptureThread;

struct WindowMapEntry {
  uint64_t window = 0; // client window; 0 for an unmanaged one
  uint64_t pid = 0;
  bool desktopLike = false;
  // Root coordinates of the top-level window; right and bottom exclusive.
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  bool shared = false;
  bool forceCapture = false;
};

class SharedItemsListLin : public SharedItemsList {
public:
  // Longest window title kept, in bytes.
  static constexpr size_t MAX_TITLE = 1024;

  explicit SharedItemsListLin(KVXDesktopCapture* owner);
  ~SharedItemsListLin() override;

  void doEnumWindows() override;
  void acceptPopUpWindow(SharedItemInfo*, SharedItemInfo*) override {}
  bool isWindowSharedUnder(int32_t, int32_t) override { return true; }
  bool isActiveWindowShared(const MonitorInfo&) override { return true; }

  void addWindow(Display* display, unsigned long window);
  // On the capture thread inside a capture.
  void buildWindowsMap(SILConfig* config) VX_REQUIRES(config->lock);
  bool getWMWindow(Display* display, unsigned long top, unsigned long& client);
  // Bounded, valid UTF-8 (invalid bytes replaced).
  bool getWindowTextProperty(Display* display, unsigned long window, unsigned long atom,
                             std::string& out);
  void initAtoms(Display* display);

  const WindowMapEntry* windowMap() const { return m_map.data(); }
  size_t windowMapCount() const { return m_count; }

  // Millisecond clock of the top-level cache; tests replace it.
  static uint64_t (*s_msecClock)();

  std::map<unsigned long, SharedItemInfo*> windowItems;
  std::map<unsigned long, unsigned long> topToClient;
  uint32_t lastRebuild = 0;
  bool rebuiltOnce = false;

private:
  struct Atoms;
  WindowMapEntry& nextEntry();
  bool loadClientList(Display* display, unsigned long*& list, unsigned long& count);

  Atoms* m_atoms;
  bool m_atomsReady = false;
  std::vector<WindowMapEntry> m_map;
  size_t m_count = 0;
};

// Replaces bytes that are not valid UTF-8 with U+FFFD and cuts the text to at
// most maxBytes on a character boundary.
std::string sanitizeWindowTitle(const char* data, size_t size, size_t maxBytes);
