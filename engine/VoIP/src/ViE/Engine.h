#pragma once

// The process-wide video engine: one io_context run by the thread
// "  VIE  " (and, while start-up stalls, a backup thread " VIE#2 "), the
// media library's video factories and calls, the channels by id with their
// one-second timer, the device manager, the render frames handed out, and
// the capture settings a camera confirmed. Other threads post to it; the
// device queries post and wait for their own answer.

#include "Utils/ThreadAnnotations.h"
#include "ViE/Types.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vxmedia {
class Call;
struct BitrateConstraints;
class CallFactoryInterface;
class RtcEventLog;
class VideoEncoderFactory;
class VideoDecoderFactory;
class VideoBitrateAllocatorFactory;
class VideoFrame;
} // namespace vxmedia

namespace kvx {
namespace ViE {

class Channel;
class DeviceManager;

class Engine : public boost::enable_shared_from_this<Engine>, boost::noncopyable {
public:
  class Observer {
  public:
    virtual void onCaptureEngineFailback(PlatformCaptureEngine from, PlatformCaptureEngine to,
                                         bool success) {
      (void)from, (void)to, (void)success;
    }
    virtual ~Observer() = default;
  };

  class BackupThreadInterruptException : public std::exception {
  public:
    const char* what() const noexcept override { return "Backup thread interrupt"; }
  };

  // Makes the channel of the given id (its destructor calls
  // destroyChannel): the video channel unless a test gives its own maker.
  typedef boost::function<boost::shared_ptr<Channel>(uint32_t id)> ChannelMaker;

  virtual ~Engine();

  static void create(const std::vector<std::string>& blockedDeviceNames);
  static void destroy();
  static boost::shared_ptr<Engine> instance();

  static void setChannelMaker(const ChannelMaker& maker);
  // How long start() waits before it brings in the backup thread (10 s).
  static void setStartupTimeout(std::chrono::milliseconds timeout);
  // The channel timer's period (1 s).
  static void setTimerPeriod(std::chrono::milliseconds period);
  // Runs first in start-up on the engine thread (tests stall it); empty by
  // default.
  static void setStartupHook(const boost::function<void()>& hook);

  void start();
  void stop();
  bool isStarted() const;
  void terminateBackupThread();

  boost::asio::io_context& ioService() { return m_ioContext; }

  boost::shared_ptr<Channel> createChannel();
  void destroyChannel(uint32_t id);
  // A call for a channel, owned by the caller; null before start-up.
  vxmedia::Call* createCall();
  // Its bitrate limits: room for the three layers of a 720p camera.
  static vxmedia::BitrateConstraints callBitrates();
  vxmedia::VideoEncoderFactory* encoderFactory() const { return m_encoderFactory.get(); }
  vxmedia::VideoDecoderFactory* decoderFactory() const { return m_decoderFactory.get(); }
  vxmedia::VideoBitrateAllocatorFactory* bitrateAllocatorFactory() const {
    return m_bitrateAllocatorFactory.get();
  }

  boost::shared_ptr<DeviceManager> deviceManager() const;
  // Engine thread.
  void resetDeviceManager();
  bool isDeviceBlocked(const std::string& name) const;

  vxmedia::VideoFrame* allocRenderFrame(int width, int height);
  void releaseRenderFrame(vxmedia::VideoFrame* frame);

  void setConfirmedCaptureSettings(PlatformCaptureEngine engine, RawFormat::Type format);
  bool hasConfirmedCaptureSettings() const;
  void onCaptureEngineFailback(PlatformCaptureEngine from, PlatformCaptureEngine to, bool success);
  void setObserver(Observer* observer);

  // Synchronous queries (not on the engine thread): empty when the engine
  // is not started or stops before answering.
  std::vector<Device> devices();
  std::vector<DevCapability> devCapabilities(const Device& device);
  void onNewDeviceFound();
  void onDeviceLost();

private:
  Engine();

  struct Request; // one synchronous caller's completion
  template <class Work> void postAndWait(Work work);

  void main(bool primary);
  void onStarted();
  void onStopped();
  void onTimeout(const boost::system::error_code& error);
  void engageTimer();
  void onInterruptBackupThread();
  void onTerminateBackupThread();
  void onGetDevices(std::vector<Device>& list);
  void onGetDevCapabilities(const Device& device, std::vector<DevCapability>& list);
  // Runs under m_mutex, which postAndWait's posted wrapper takes (the
  // analysis cannot follow the lock into the handler it posts), and gives it
  // up while the device manager is rebuilt.
  void onDevicesStateChanged(bool found) VX_NO_THREAD_SAFETY_ANALYSIS;
  void onSetConfirmedCaptureSettings(PlatformCaptureEngine engine, RawFormat::Type format);

  boost::asio::io_context m_ioContext;
  boost::asio::steady_timer m_timer;
  std::shared_ptr<std::thread> m_thread;
  Utils::ConditionVariable m_condition;
  mutable Utils::Mutex m_mutex;
  std::shared_ptr<std::thread> m_backupThread;
  Utils::ConditionVariable m_interruptCondition;
  Utils::Mutex m_interruptMutex;
  bool m_backupInterrupted VX_GUARDED_BY(m_interruptMutex) = false;
  bool m_backupGone VX_GUARDED_BY(m_interruptMutex) = false;
  uint32_t m_lastChannelId VX_GUARDED_BY(m_mutex) = 0;
  // Weak: a channel is owned by its users; the timer pass calls the live
  // ones without holding the lock.
  std::map<uint32_t, boost::weak_ptr<Channel>> m_channels VX_GUARDED_BY(m_mutex);
  boost::shared_ptr<DeviceManager> m_deviceManager; // guarded by m_mutex (read anywhere)
  // Start-up's set-up and the stop's tear-down (factories, the timer,
  // Factory's state): with a backup thread they may run on two threads at
  // once, a stop coming while the primary still starts.
  Utils::Mutex m_lifeMutex;
  Utils::Mutex m_drainMutex; // the last thread out's drain of a stopped loop
  std::unique_ptr<vxmedia::CallFactoryInterface> m_callFactory;
  std::unique_ptr<vxmedia::RtcEventLog> m_eventLog;
  std::unique_ptr<vxmedia::VideoEncoderFactory> m_encoderFactory;
  std::unique_ptr<vxmedia::VideoDecoderFactory> m_decoderFactory;
  std::unique_ptr<vxmedia::VideoBitrateAllocatorFactory> m_bitrateAllocatorFactory;
  Observer* m_observer = nullptr;
  // Set on the engine thread, read on others.
  PlatformCaptureEngine m_confirmedEngine VX_GUARDED_BY(m_confirmedMutex) = -1;
  RawFormat::Type m_confirmedFormat VX_GUARDED_BY(m_confirmedMutex) = RawFormat::Unknown;
  mutable Utils::Mutex m_confirmedMutex; // the two confirmed settings, read on other threads
  Utils::Mutex m_framesMutex;
  std::set<vxmedia::VideoFrame*> m_renderFrames VX_GUARDED_BY(m_framesMutex);
  std::vector<std::string> m_blockedDevices;
  bool m_running = false;
  bool m_started = false;
  bool m_startupDone = false;       // onStarted has finished, well or not
  std::thread::id m_startingThread; // the thread inside onStarted, if any
  int m_loopThreads = 0;            // threads inside the run loop

  static boost::shared_ptr<Engine> g_pxInstance;
};

} // namespace ViE
} // namespace kvx
