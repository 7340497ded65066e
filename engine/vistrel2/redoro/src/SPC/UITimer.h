#pragma once

// A timer whose clock runs on the network client's I/O side and whose ticks
// are delivered on the client's UI side.

#include "Exception/RefObj.h"

#include <boost/function.hpp>

#include <memory>

namespace boost {
namespace system {
class error_code;
}
} // namespace boost

namespace SPC {

class NetClient;

class UITimer : public RefObj {
public:
  explicit UITimer(NetClient* netClient);
  ~UITimer() override;

  // UI side.
  void start(unsigned ms);
  void stop();
  bool isRunning() const { return running; }

  // I/O side.
  void io_start(unsigned ms);
  void io_tick(const boost::system::error_code& error);
  // UI side.
  void ui_tick();

  // False ends the timer.
  virtual bool onTick() = 0;

  RefObj::Ptr<NetClient> netClient;
  unsigned periodMs;
  bool running;
  bool singleShot;

private:
  struct Impl;
  void arm();
  std::unique_ptr<Impl> m_impl;
};

class UICallTimer : public UITimer {
public:
  UICallTimer(NetClient* netClient, const boost::function<bool()>& callback, bool singleShot);
  bool onTick() override;

  boost::function<bool()> callback;
};

} // namespace SPC
