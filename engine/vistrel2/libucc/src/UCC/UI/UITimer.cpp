/*
 * Runs a timer across two threads. start and stop post to the chat io_context, where a
 * steady_timer waits, and an expiry is posted back to the UI thread, which calls onTick. Two
 * counters keep late events out: the generation drops waits that were replaced on the io side, and
 * the serial drops ticks queued before a later start or stop.
 */
#include "UCC/UI/UITimer.h"

#include "Log/Log.h"
#include "UCC/UI/AClient.h"
#include "UCC/UI/NetClient.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>

namespace UCC {
namespace UI {

struct UITimer::Wait {
  explicit Wait(boost::asio::io_context& ctx) : timer(ctx) {}
  boost::asio::steady_timer timer;
  // Raised by every arming and cancel, so that a wait that ended before its
  // cancel reached it is still recognised as stale.
  uint64_t generation = 0;
};

UITimer::UITimer(NetClient* nc) : netClient(nc), timer(new Wait(*nc->ioContext)) {}

UITimer::~UITimer() {
  // A wait still armed holds a reference: none is armed here.
}

void UITimer::start(uint32_t ms) {
  active = true;
  lastStartMs = ms;
  // The posted call holds a counted reference, so the timer outlives work still queued on the
  // io_context.
  RefObj::Ptr<UITimer> self(this);
  const uint32_t serial = ++uiSerial;
  boost::asio::post(*netClient->ioContext, [self, ms, serial] { self->io_start(ms, serial); });
}

void UITimer::stop() {
  active = false;
  RefObj::Ptr<UITimer> self(this);
  const uint32_t serial = ++uiSerial;
  // A length of 0 makes io_start cancel the running wait and arm no new one.
  boost::asio::post(*netClient->ioContext, [self, serial] { self->io_start(0, serial); });
}

void UITimer::io_start(uint32_t ms, uint32_t serial) {
  ++timer->generation;
  timer->timer.cancel();
  if (!netClient->uiClient) return;
  interval = ms;
  ioSerial = serial;
  if (!ms) return;
  timer->timer.expires_after(std::chrono::milliseconds(ms));
  RefObj::Ptr<UITimer> self(this);
  const uint64_t gen = timer->generation;
  timer->timer.async_wait([self, gen](const boost::system::error_code& ec) {
    self->io_tick(gen, ec == boost::asio::error::operation_aborted);
  });
}

void UITimer::io_tick(uint64_t generation, bool cancelled) {
  if (cancelled || generation != timer->generation) return;
  AClient* ui = netClient->uiClient;
  if (!ui || !interval) return;
  RefObj::Ptr<UITimer> self(this);
  const uint32_t serial = ioSerial;
  ui->postUICall([self, serial] { self->ui_tick(serial); });
  if (singleShot) return;
  timer->timer.expires_after(std::chrono::milliseconds(interval));
  // The re-armed wait keeps its generation, since only io_start raises it.
  timer->timer.async_wait([self, generation](const boost::system::error_code& ec) {
    self->io_tick(generation, ec == boost::asio::error::operation_aborted);
  });
}

void UITimer::ui_tick(uint32_t serial) {
  // A tick queued under serial 1 is dropped here when a stop has since raised uiSerial to 2.
  if (!netClient->uiClient || !active || serial != uiSerial) return;
  if (onTick()) return;
  if (singleShot)
    active = false;
  else
    stop();
}

} // namespace UI
} // namespace UCC
