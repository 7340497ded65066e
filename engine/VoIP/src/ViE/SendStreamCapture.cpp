// The send stream's capture: the camera or external capture module, the
// capturer's scale, the once-a-second watch and the failback order when a
// started camera gives no picture.

#include "Utils/ThreadAnnotations.h"
#include "ViE/SendStream.h"

#include "EventsBroadcaster.h"
#include "ViE/Channel.h"
#include "ViE/DeviceManager.h"
#include "ViE/Engine.h"
#include "ViE/Factory.h"
#include "VoIPException.h"

#include "Log/Log.h"
#include "MediaLayer/VideoCapture.h"

#include <memory>
#include <sstream>

namespace kvx {
namespace ViE {

namespace {

// A device with either an id or a name counts as set, and only one with neither is empty.
bool emptyDevice(const Device& d) {
  return d.id().empty() && d.name().empty();
}

vxmedia::VideoRotation nativeRotation(CaptureRotation::Type r) {
  return static_cast<vxmedia::VideoRotation>(CaptureRotation::convertToNative(r));
}

// Null when there is no engine, so the callers test the result before use. The pointer should be
// fetched anew after Engine::resetDeviceManager(), as onCaptureFailback() does.
boost::shared_ptr<DeviceManager> deviceManager() {
  auto engine = Engine::instance();
  return engine ? engine->deviceManager() : boost::shared_ptr<DeviceManager>();
}

std::string deviceText(const Device& d) {
  return "[" + d.name() + "," + d.id() + "]";
}

} // namespace

// Stores the callback and scale both as live members and in m_config under m_capturerLock, and
// hands the factor to the capturer once the lock is released. A scale above kMinScale goes through
// unchanged, while one at or below it is raised by one kScaleStep.
void SendStream::onSetupCapturer(const Config& config) {
  float factor;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_capturerLock);
    m_captureCallback = config.captureCallback;
    m_captureScaling = config.captureScaling;
    m_config.captureCallback = config.captureCallback;
    m_config.captureScaling = config.captureScaling;
    // The quarter is reached in two halvings: the send path does the
    // second.
    factor = config.captureScaling > kMinScale ? config.captureScaling
                                               : config.captureScaling + kScaleStep;
  }
  m_capturer.setScaleFactor(factor);
}

// Finds a native capability for the configured device, creates the module, connects it to
// m_capturer and starts it. The two failback flags decide how the capability is looked up and how
// a failed lookup ends, so onCaptureFailback() sets them before it calls here. The other failures
// leave as VoIPException.
void SendStream::createCaptureModule() {
  const DevCapability requested = captureCapability();
  VXLOGS(Log::INF, " Starting capture module (device="
                       << m_config.device.name() << ", caps=" << requested.toString()
                       << ") for channel(id=" << channelId() << ") ...");
  // Checked before any state is touched. A running module, external ones included, has to go
  // through destroyCaptureModule() first.
  if (m_captureModule) throw VoIPException("Video capture module already exists");
  {
    Utils::LockGuard<Utils::Mutex> lock(m_streamLock);
    m_captureFormat = RawFormat::Unknown;
    m_captureEngine = -1;
  }
  // Also sets timerTicks back to zero, so the no-picture watch in onTimerEvent() counts afresh for
  // each start.
  resetCapturingCounters();

  auto manager = deviceManager();
  std::unique_ptr<vxmedia::VideoCaptureCapability> native;
  if (manager) {
    // After a switch of engine the device's list is searched for the requested width and height
    // alone, and the first match wins. With 640x480 requested, an entry of 640x480 is taken even
    // if its frame rate or raw format differs.
    if (m_engineFailback) {
      const uint32_t n = manager->numberOfDevCapabilities(m_config.device);
      for (uint32_t i = 0; i < n; ++i) {
        DevCapability c;
        if (!manager->devCapability(i, m_config.device, c)) continue;
        if (c.width == requested.width && c.height == requested.height) {
          VXLOGS(Log::EVT, "Found Capture Engine failback capability" << c.toString());
          native.reset(manager->deviceNativeCapability(m_config.device, c, true));
          break;
        }
      }
    } else {
      // The last argument is true on the first attempt and false once the capability failback is
      // on, which is what makes the second attempt a different lookup.
      native.reset(
          manager->deviceNativeCapability(m_config.device, requested, !m_capabilityFailback));
    }
  }
  if (!native) {
    std::ostringstream text;
    text << "Video device (" << m_config.device.name() << ") has no capability"
         << requested.toString();
    // During a failback the alarm ends the attempt and the method returns normally, so
    // onCaptureFailback() does not raise a second alarm from its catch block. On a first start the
    // caller gets the exception instead.
    if (m_capabilityFailback || m_engineFailback) {
      VXLOGS(Log::FLT, text.str());
      onNoPictureAlarm();
      return;
    }
    throw VoIPException(text.str());
  }
  const RawFormat::Type nativeFormat =
      RawFormat::convertFromNative(static_cast<int>(native->videoType));
  // One copy of the codec supplies both the frame rate and the rotation below, so the two belong
  // to the same settings.
  const Codec codecNow = codec();
  {
    Utils::LockGuard<Utils::Mutex> lock(m_streamLock);
    // Only an attempt made without the capability failback records its raw format. The alternative
    // one leaves m_captureCapability as it was.
    if (!m_capabilityFailback) m_captureCapability.rawFormat = nativeFormat;
  }
  // The camera is asked for the codec's frame rate, whatever rate the capability listed.
  native->maxFPS = static_cast<int32_t>(codecNow.fps);

  Device device = m_config.device;
  Device found;
  // The lookup may return a device whose id differs from the configured one. The mapped device is
  // used for creating the module and in error texts, while m_config.device stays unchanged. If
  // nothing is found, creation is still tried with the configured device.
  if (manager && manager->findDeviceByDeviceID(m_config.device, found)) {
    if (found.id() != m_config.device.id())
      VXLOGS(Log::EVT, "Mapped device(" << m_config.device.name() << "," << m_config.device.id()
                                        << ") to "
                                        << "device(" << found.name() << "," << found.id() << ")");
    device = found;
  } else {
    VXLOGS(Log::FLT, "Failed to find device for uniqueID=[" << m_config.device.id() << "]");
  }

  {
    Utils::LockGuard<Utils::Mutex> lock(m_streamLock);
    m_captureEngine = Factory::platformCaptureEngine();
    m_captureFormat = nativeFormat;
  }
  init();
  m_captureModule = manager ? manager->createCaptureModule(device) : nullptr;
  if (!m_captureModule)
    throw VoIPException("Failed to create capture module for device " + deviceText(device));

  m_captureModule->SetCaptureRotation(nativeRotation(codecNow.rotation));
  // Rotation and callback are set before StartCapture(), so the first picture already has its
  // rotation and somewhere to go.
  m_captureModule->RegisterCaptureDataCallback(&m_capturer);
  VXLOGS(Log::INF, " Starting capture module with native capability: w="
                       << native->width << ", h=" << native->height << ", fps=" << native->maxFPS
                       << ", videoType=" << RawFormat::toString(nativeFormat)
                       << ", interlaced=" << (native->interlaced ? 1 : 0));
  // Any result but 0 is a failure. The module is taken down without notice, since the camera was
  // never announced as on.
  if (m_captureModule->StartCapture(*native) != 0) {
    destroyCaptureModule(false);
    throw VoIPException("Failed to start capture module for device " + deviceText(device));
  }
  VXLOGS(Log::INF, " Capture module for channel(id=" << channelId() << ") has been started");
  m_capturer.start();
  updateQuality(static_cast<unsigned>(native->width), static_cast<unsigned>(native->height),
                static_cast<unsigned>(native->maxFPS));
  // Announced last, so listeners hear of the camera only after it has really started.
  EventsBroadcaster::onCameraStateChanged(true);
}

// Takes down a camera or an external module and does nothing when there is none, so failure paths
// may call it more than once. With notify false, listeners are not told that the camera went off.
void SendStream::destroyCaptureModule(bool notify) {
  if (!m_captureModule) return;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_streamLock);
    m_captureFormat = RawFormat::Unknown;
    m_captureEngine = -1;
  }
  // The reported quality drops to zero only when a device is configured, since external capture
  // can run without one.
  if (!emptyDevice(m_config.device)) updateQuality(0, 0, 0);
  if (m_externalCapturer) {
    VXLOGS(Log::INF, " Stopping external capture module ...");
    // This raw pointer came with the module from the factory. It is cleared before the module is
    // released, so onExternalCaptureFrame() then refuses frames.
    m_externalCapturer = nullptr;
  } else {
    VXLOGS(Log::INF, " Stopping capture module (device="
                         << m_config.device.name() << ", caps=" << captureCapability().toString()
                         << ") for channel(id=" << channelId() << ") ...");
    if (m_captureModule->CaptureStarted()) m_captureModule->StopCapture();
  }
  // No picture reaches the capturer once the module is let go of.
  m_captureModule->DeRegisterCaptureDataCallback();
  m_captureModule = nullptr;
  VXLOGS(Log::INF, " Capture module for channel(id=" << channelId() << ") has been stopped");
  m_capturer.stop();
  reset();
  if (notify) EventsBroadcaster::onCameraStateChanged(false);
  resetCapturingCounters();
}

// Sets up a module that is fed by onExternalCaptureFrame() instead of a camera. The factory
// returns the module and fills in its input; both are needed, so a module without an input is
// released again before the throw.
void SendStream::createExternalCapturer() {
  init();
  vxmedia::VideoCaptureExternal* input = nullptr;
  m_captureModule = Factory::createExternalCaptureModule(input);
  if (!m_captureModule) throw VoIPException("Failed to create external capture module");
  if (!input) {
    m_captureModule = nullptr;
    throw VoIPException("Failed to create external capturer");
  }
  // Has to be set before feedExternalFrame(), which goes through onExternalCaptureFrame() and
  // would be refused while this is null.
  m_externalCapturer = input;
  m_captureModule->SetCaptureRotation(nativeRotation(codec().rotation));
  m_captureModule->RegisterCaptureDataCallback(&m_capturer);
  // The capturer runs before the still picture goes in: fed earlier it
  // would be dropped, and the self view would stay empty for a second.
  m_capturer.start();
  feedExternalFrame();
  VXLOGS(Log::INF,
         " External capture module for channel(id=" << channelId() << ") has been created");
  updateQuality(m_config.externalCapability.width, m_config.externalCapability.height,
                m_config.externalCapability.fps);
}

// Wraps the raw picture's size and format in a capability record and passes it to the module.
// Returns false when no external capturer is set or when the module answers with anything but 0.
bool SendStream::onExternalCaptureFrame(uint8_t* data, unsigned size, RawFormat::Type format,
                                        unsigned width, unsigned height) {
  if (!m_externalCapturer) return false;
  vxmedia::VideoCaptureCapability info;
  info.width = static_cast<int32_t>(width);
  info.height = static_cast<int32_t>(height);
  info.maxFPS = 0;
  info.videoType = static_cast<vxmedia::VideoType>(RawFormat::convertToNative(format));
  info.interlaced = false;
  return m_externalCapturer->IncomingFrame(data, size, info, 0) == 0;
}

// Sends the configured still picture, and does nothing if it has no bytes. The result is ignored,
// because onTimerEvent() sends the picture again on its next tick.
void SendStream::feedExternalFrame() {
  const FrameBuffer& f = m_config.externalFrame;
  if (!f.data() || f.size() == 0) return;
  // The module only reads the bytes.
  onExternalCaptureFrame(const_cast<uint8_t*>(f.data()), static_cast<unsigned>(f.size()),
                         f.rawFormat(), f.width(), f.height());
}

// True only for a running camera. External capture gives false, which keeps it out of the
// no-picture watch.
bool SendStream::captureModuleStarted() {
  return m_captureModule && !m_externalCapturer && m_captureModule->CaptureStarted();
}

void SendStream::onTimerEvent() {
  if (captureModuleStarted()) {
    uint32_t ticks, captured, skipped;
    {
      // The counters are copied out and the lock released before any decision, because the
      // failback below takes m_streamLock itself.
      Utils::LockGuard<Utils::Mutex> lock(m_streamLock);
      ticks = ++m_counters.timerTicks;
      captured = m_counters.captured;
      skipped = m_counters.skipped;
    }
    // The verdict falls once per start, on exactly the fifth tick. Later ticks pass by until
    // resetCapturingCounters() sets the count back to zero, so a camera that goes silent after
    // that is not caught here.
    if (ticks != 5) return;
    if (captured == 0) {
      if (m_config.externalCapture) return;
      VXLOGS(Log::FLT, "No picture alarm for channel(id="
                           << channelId() << ")"
                           << " with device(" << m_config.device.name() << ") "
                           << "captured=" << captured << ", skipped=" << skipped);
      // Each failback starts a new module and thus a new count of five. A camera that never gives
      // a picture is tried with the alternative capability at tick 5 and with the next engine five
      // ticks later, and the alarm follows after five more.
      onCaptureFailback();
    } else if (m_engineFailback && m_failbackEngine >= 0) {
      // Pictures arrived after a switch of engine, so the switch is reported as a success and the
      // failback order is ready to begin again.
      if (auto e = Engine::instance())
        e->onCaptureEngineFailback(m_failbackEngine, Factory::platformCaptureEngine(), true);
      resetFailbackCounters();
    }
  } else if (m_externalCapturer) {
    // A still picture is sent again once a second.
    feedExternalFrame();
  }
}

// Takes one step of the failback order per call: first another capability, then another capture
// engine, then the alarm. The flags remember which steps are done. Exceptions stop here and end in
// the alarm, so none reach the timer.
void SendStream::onCaptureFailback() {
  try {
    if (!m_capabilityFailback) {
      VXLOGS(Log::EVT, "Trying to find alternative capability to check");
      m_capabilityFailback = true;
      destroyCaptureModule(true);
      createCaptureModule();
      return;
    }
    auto engine = Engine::instance();
    // The engine is not switched twice, nor at all when the engine object holds confirmed capture
    // settings.
    if (m_engineFailback || (engine && engine->hasConfirmedCaptureSettings())) {
      VXLOGS(Log::EVT, "All capture failbacks have been done");
      onNoPictureAlarm();
      return;
    }
    VXLOGS(Log::EVT, "Trying to find alternative capture engine to check");
    m_engineFailback = true;
    m_failbackEngine = Factory::platformCaptureEngine();
    // nextPlatformCaptureEngine() changes its argument, so a copy is passed and m_failbackEngine
    // keeps the engine that gave no picture, for the later report.
    PlatformCaptureEngine next = m_failbackEngine;
    if (!Factory::nextPlatformCaptureEngine(next)) {
      VXLOGS(Log::EVT, "Alternative capture engine wasn't found");
      onNoPictureAlarm();
      return;
    }
    VXLOGS(Log::EVT, "Found the next platform capture engine to check");
    // The order counts: the new engine is chosen, the device manager is reset, and only then is
    // the manager fetched and asked whether it knows the device.
    Factory::setPlatformCaptureEngine(next);
    if (engine) engine->resetDeviceManager();
    auto manager = deviceManager();
    if (manager && manager->deviceExists(m_config.device)) {
      destroyCaptureModule(true);
      createCaptureModule();
    } else {
      VXLOGS(Log::FLT,
             "Failed to failback to next capture engine: no corresponding device has been found.");
      onNoPictureAlarm();
    }
  } catch (const std::exception& e) {
    VXLOGS(Log::FLT, "Capture failback failure: " << e.what());
    onNoPictureAlarm();
  }
}

// The end of the failback order: reports the failed switch, removes the module, clears the flags,
// logs what the device offers and tells the channel that sending could not start. The report comes
// first because resetFailbackCounters() sets m_failbackEngine to -1.
void SendStream::onNoPictureAlarm() {
  if (m_failbackEngine > 0)
    if (auto e = Engine::instance())
      e->onCaptureEngineFailback(m_failbackEngine, Factory::platformCaptureEngine(), false);
  destroyCaptureModule(true);
  resetFailbackCounters();
  auto manager = deviceManager();
  const uint32_t n = manager ? manager->numberOfDevCapabilities(m_config.device) : 0;
  VXLOGS(Log::EVT, "Capture device(" << m_config.device.name() << ") capabilities(" << n << "):");
  for (uint32_t i = 0; i < n; ++i) {
    // Each entry has its own try block, so one unreadable capability is logged and the rest are
    // still listed.
    try {
      DevCapability c;
      if (!manager->devCapability(i, m_config.device, c)) throw VoIPException("no such capability");
      VXLOGS(Log::EVT, " capability#" << i << ": capability" << c.toString());
    } catch (const std::exception& e) {
      VXLOGS(Log::FLT, "Failed to get device(" << m_config.device.name() << ") capability(" << i
                                               << "): " << e.what());
    }
  }
  if (channel()) channel()->onStartSendStreamFailure(m_config.device, m_config.capability, true);
}

// Makes the next failure begin again with the alternative capability. An engine value of -1 means
// that no switch is under way.
void SendStream::resetFailbackCounters() {
  m_capabilityFailback = false;
  m_engineFailback = false;
  m_failbackEngine = -1;
}

void SendStream::resetCapturingCounters() {
  m_firstFrameTimeUs = -1;
  {
    // The two locks are taken one after the other and never held together, so no lock order arises
    // between them.
    Utils::LockGuard<Utils::Mutex> lock(m_statsLock);
    m_sourceSize = m_scaledSize = m_sentSize = Size();
    m_sourceRate.reset();
    m_preEncodingRate.reset();
  }
  Utils::LockGuard<Utils::Mutex> lock(m_streamLock);
  m_counters = Counters();
}

} // namespace ViE
} // namespace kvx
