#include "SPC/UITimer.h"

#include "SPC/AClient.h"
#include "SPC/NetClient.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace SPC {

struct UITimer::Impl {
  explicit Impl(boost::asio::io_context& ctx) : timer(ctx) {}
  boost::asio::steady_timer timer;
};

UITimer::UITimer(NetClient* nc)
    : netClient(nc), periodMs(0), running(false), singleShot(false),
      m_impl(new Impl(nc->ioContext)) {}

UITimer::~UITimer() {
  boost::system::error_code ec;
  m_impl->timer.cancel(ec);
}

void UITimer::start(unsigned ms) {
  running = true;
  RefObj::Ptr<UITimer> self(this);
  boost::asio::post(netClient->ioContext, [self, ms] { self->io_start(ms); });
}

void UITimer::stop() {
  running = false;
  RefObj::Ptr<UITimer> self(this);
  boost::asio::post(netClient->ioContext, [self] { self->io_start(0); });
}

void UITimer::arm() {
  m_impl->timer.expires_after(std::chrono::milliseconds(periodMs));
  RefObj::Ptr<UITimer> self(this);
  m_impl->timer.async_wait([self](const boost::system::error_code& ec) { self->io_tick(ec); });
}

void UITimer::io_start(unsigned ms) {
  boost::system::error_code ec;
  m_impl->timer.cancel(ec);
  if (!netClient->client.load()) return;
  periodMs = ms;
  if (ms) arm();
}

void UITimer::io_tick(const boost::system::error_code& error) {
  if (error || periodMs == 0) return;
  AClient* c = netClient->client.load();
  if (!c) return;
  RefObj::Ptr<UITimer> self(this);
  c->io_postUICall([self] { self->ui_tick(); });
  if (!singleShot) arm();
}

void UITimer::ui_tick() {
  if (!netClient->client.load() || !running) return;
  if (onTick()) return;
  if (singleShot)
    running = false;
  else
    stop();
}

UICallTimer::UICallTimer(NetClient* nc, const boost::function<bool()>& cb, bool single)
    : UITimer(nc), callback(cb) {
  singleShot = single;
}

bool UICallTimer::onTick() {
  return callback();
}

} // namespace SPC
