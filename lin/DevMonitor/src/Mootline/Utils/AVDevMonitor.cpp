/*
 * Watches udev for sound and video devices that come or go and tells its owner once things have
 * settled. The constructor opens the udev socket and starts a thread that runs the io loop; the
 * socket and timer handlers run there, one at a time, so they share the timer and the monitor
 * without a lock. Stopping ends the loop and joins the thread before anything the handlers use is
 * released.
 */
#include "Mootline/Utils/AVDevMonitor.h"

#include "Log/Log.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/thread/thread.hpp>

#include <libudev.h>
#include <poll.h>

#include <atomic>
#include <cstring>

namespace {

const char* const kEventSource = "udev";
const int kReceiveBuffer = 16 * 1024 * 1024;
const char* const kSubsystems[] = {"sound", "video4linux"};
const std::chrono::milliseconds kQuietPeriod(500);

} // namespace

struct AVDevMonitor::Impl {
  explicit Impl(AVDevMonitor& owner) : owner(owner), socket(io), timer(io) {}
  ~Impl() { stop(); }

  void setUp();
  void waitForDevice();
  void udevMonitorHandler(const boost::system::error_code& ec);
  void onTimerExpired(const boost::system::error_code& ec);
  bool socketDead() const;
  void stop();

  AVDevMonitor& owner;
  boost::shared_ptr<boost::thread> thread;
  // Declared before the socket and the timer, which are built on it and must be destroyed before
  // it.
  boost::asio::io_context io;
  boost::asio::posix::stream_descriptor socket;
  boost::asio::steady_timer timer;
  udev* context = nullptr;
  udev_monitor* monitor = nullptr;
  // Atomic because the io thread clears it while other threads read it through monitoring().
  std::atomic<bool> running{false};
};

// On an early return running stays false, and whatever was already created is left for stop() to
// release.
void AVDevMonitor::Impl::setUp() {
  context = udev_new();
  if (!context) {
    VXLOG(Log::WRN, "Can not create udev instance");
    return;
  }
  monitor = udev_monitor_new_from_netlink(context, kEventSource);
  if (!monitor) {
    VXLOG(Log::WRN, "Can not create udev monitor instance");
    return;
  }
  udev_monitor_set_receive_buffer_size(monitor, kReceiveBuffer);
  for (const char* subsystem : kSubsystems)
    udev_monitor_filter_add_match_subsystem_devtype(monitor, subsystem, nullptr);
  udev_monitor_filter_update(monitor);
  udev_monitor_enable_receiving(monitor);

  const int fd = udev_monitor_get_fd(monitor);
  if (fd < 0) {
    VXLOG(Log::WRN, "Can not get udev monitor file descriptor");
    return;
  }
  // Throws boost::system::system_error when the loop refuses the socket.
  socket.assign(fd);
  waitForDevice();
  // Set before the thread starts; set afterwards, it could overwrite the false of a handler that
  // failed at once.
  running = true;
  thread.reset(new boost::thread([this] { io.run(); }));
}

// One wait gives one call of the handler, which therefore has to ask again after each event.
void AVDevMonitor::Impl::waitForDevice() {
  socket.async_wait(boost::asio::posix::descriptor_base::wait_read,
                    [this](const boost::system::error_code& ec) { udevMonitorHandler(ec); });
}

void AVDevMonitor::Impl::udevMonitorHandler(const boost::system::error_code& ec) {
  if (ec == boost::asio::error::operation_aborted) return;
  if (ec) {
    // Waiting again on a socket the loop has given up would spin for ever.
    VXLOGS(Log::WRN,
           "Device monitor stopped: waiting on the udev socket failed (" << ec.message() << ")");
    running = false;
    return;
  }
  if (udev_device* device = udev_monitor_receive_device(monitor)) {
    const char* action = udev_device_get_action(device);
    if (action && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0)) {
      // Re-arming cancels the pending wait, whose handler then sees
      // operation_aborted: only the last event of a burst reports.
      timer.expires_after(kQuietPeriod);
      timer.async_wait([this](const boost::system::error_code& e) { onTimerExpired(e); });
    }
    udev_device_unref(device);
  } else if (socketDead()) {
    // A hung-up socket stays readable and yields nothing: waiting again
    // would spin for ever.
    VXLOG(Log::WRN, "Device monitor stopped: the udev socket was closed");
    running = false;
    return;
  }
  waitForDevice();
}

bool AVDevMonitor::Impl::socketDead() const {
  // A timeout of 0 makes this a check without waiting. poll reports POLLHUP and POLLNVAL unasked;
  // a live socket that merely had no device to deliver shows neither, and the wait goes on.
  pollfd p{udev_monitor_get_fd(monitor), POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLNVAL)) != 0;
}

void AVDevMonitor::Impl::onTimerExpired(const boost::system::error_code& ec) {
  if (ec == boost::asio::error::operation_aborted) return;
  // Called on the io thread, so the owner's handler must not stop the monitor from here: stop()
  // would join its own thread.
  owner.onDevicesChanged();
}

// May be called again, as the destructors do: each step checks what is still there. The join comes
// first because the handlers use the monitor that is released below.
void AVDevMonitor::Impl::stop() {
  if (thread) {
    io.stop();
    thread->join();
    thread.reset();
  }
  running = false;
  // udev_monitor_unref closes the socket: the descriptor lets go of it first
  // so that it is closed once.
  if (socket.is_open()) socket.release();
  if (monitor) udev_monitor_unref(monitor);
  monitor = nullptr;
  if (context) udev_unref(context);
  context = nullptr;
}

AVDevMonitor::AVDevMonitor() : _impl(new Impl(*this)) {
  _impl->setUp();
}

AVDevMonitor::~AVDevMonitor() {
  stopMonitor();
}

void AVDevMonitor::stopMonitor() {
  _impl->stop();
}

bool AVDevMonitor::monitoring() const {
  return _impl->running;
}

// Gives -1 when no monitor was created and after a stop.
int AVDevMonitor::monitorSocket() const {
  return _impl->monitor ? udev_monitor_get_fd(_impl->monitor) : -1;
}
