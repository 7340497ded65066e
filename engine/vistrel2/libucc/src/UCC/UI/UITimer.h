#pragma once

// A millisecond timer of the UI chat model: its waits run on the chat
// io_context, its ticks are delivered on the UI thread through the UI
// client's posting function. start and stop run on the UI thread.

#include "Exception/RefObj.h"

#include <cstdint>
#include <memory>

namespace UCC {
namespace UI {

class NetClient;

class UITimer : public RefObj {
public:
  explicit UITimer(NetClient* netClient);
  ~UITimer() override;

  // True keeps a periodic timer running.
  virtual bool onTick() = 0;

  void start(uint32_t ms);
  void stop();
  bool isActive() const { return active; }
  // The length of the last start (UI thread).
  uint32_t lastStart() const { return lastStartMs; }

  // The serial names the start on the UI thread that the wait belongs to:
  // a tick of an earlier start (restart or stop since) is dropped.
  void io_start(uint32_t ms, uint32_t serial);
  void io_tick(uint64_t generation, bool cancelled);
  void ui_tick(uint32_t serial);

protected:
  RefObj::Ptr<NetClient> netClient;
  struct Wait;
  std::unique_ptr<Wait> timer;
  uint32_t interval = 0;
  bool active = false;
  bool singleShot = false;
  uint32_t uiSerial = 0;    // UI thread
  uint32_t lastStartMs = 0; // UI thread
  uint32_t ioSerial = 0;    // chat io_context
};

} // namespace UI
} // namespace UCC
