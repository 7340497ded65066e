#pragma once

// The process-wide voice engine: one io_context run by the engine thread
// "  VOE  " (and, when start-up stalls, a backup thread " VOE#2 "), the
// media library's factories and codec table, the channel registry with its
// one-second tick, the device manager and the voice-processing settings.
// Public operations post their work to the engine thread, some waiting for
// the answer; none may be called on the engine thread itself.

#include "Utils/ThreadAnnotations.h"
#include "VoE/Codec.h"
#include "VoE/Tracer.h"
#include "VoE/VQEConfig.h"

#include "MediaLayer/AudioProcessing.h"
#include "MediaLayer/AudioState.h"
#include "MediaLayer/Call.h"
#include "MediaLayer/Codecs.h"
#include "MediaLayer/RefCount.h"
#include "MediaLayer/Thread.h"
#include "MediaLayer/WebRTCNames.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvx {
namespace VoE {

class Channel;
class DeviceManager;
class FileSource;

class Engine : public std::enable_shared_from_this<Engine> {
public:
  class BackupThreadInterruptException : public std::exception {
  public:
    const char* what() const noexcept override { return "Backup thread interrupt"; }
  };

  virtual ~Engine();

  static void create();
  static void destroy();
  static std::shared_ptr<Engine> instance();
  static bool isActivated();
  static void setActivated(bool activated);
  static void enableWebRTCTrace(int level);

  // How long start() waits for start-up before it brings in the backup
  // thread (10 s unless changed; tests shorten it).
  static void setStartupTimeout(std::chrono::milliseconds timeout);
  // The channel tick (1 s) and the message pump (100 ms) periods; tests
  // shorten them.
  static void setTimerPeriods(std::chrono::milliseconds tick, std::chrono::milliseconds pump);
  // Runs at the beginning of start-up on the engine thread (tests delay or
  // fail start-up with it); empty by default.
  static void setStartupHook(std::function<void()> hook);
  // Makes the channels createChannel() hands out (the plain channel base by
  // default).
  static void setChannelFactory(std::function<boost::shared_ptr<Channel>(uint32_t)> factory);
  // Sees every file-source end the engine thread handles, after the channel
  // it names (none for the player's id 0) got it; empty by default. Tests
  // time the player's teardown against the end with it.
  static void setFileSourceEndHook(std::function<void(uint32_t)> hook);

  void start();
  void stop();
  bool isStarted() const;
  boost::asio::io_context& ioService() { return m_xIoService; }

  std::vector<Codec> codecs() const { return m_xCodecs; }
  webrtc::SdpAudioFormat findEncFormat(const Codec& codec) const;
  webrtc::SdpAudioFormat findDecFormat(const Codec& codec) const;
  rtc::scoped_refptr<webrtc::AudioEncoderFactory> encoderFactory() const {
    return m_pxEncoderFactory;
  }
  rtc::scoped_refptr<webrtc::AudioDecoderFactory> decoderFactory() const {
    return m_pxDecoderFactory;
  }
  // A call over the caller's audio processing and audio state; the caller
  // owns it. Null before start-up or while deactivated.
  webrtc::Call* createCall(webrtc::AudioProcessing* apm,
                           const rtc::scoped_refptr<webrtc::AudioState>& audioState);

  boost::shared_ptr<Channel> createChannel();
  void destroyChannel(uint32_t id);
  void fileSourceEnded(uint32_t id, FileSource* source);

  void setSoundSharingDeviceName(const std::string& name);
  std::string getSoundSharingDeviceName() const;

  int playoutDevice();
  int recordDevice();
  int defaultPlayoutDevice();
  int defaultRecordDevice();
  std::vector<std::string> playoutDevices();
  std::vector<std::string> recordDevices();
  void setPlayoutDevice(int index, bool applyToChannels);
  void setRecordDevice(int index, bool applyToChannels);
  unsigned micVolume();
  unsigned speakerVolume();
  void setMicVolume(unsigned volume);
  void setSpeakerVolume(unsigned volume);

  VQEConfig getVQEConfig();
  void setVQEConfig(const VQEConfig& config);
  void applyVQEConfig(webrtc::AudioProcessing* apm);

private:
  Engine();

  struct Slot; // one call-and-wait caller's completion
  template <class R, class Fn> R callAndWait(R fallback, Fn work);
  bool canPost() const;

  void main(bool primary);
  void onStarted();
  void onStopped();
  void onInterruptBackupThread();
  void terminateBackupThread();
  void onTerminateBackupThread();
  void loadCodecs();
  void engageTimer();
  void onTimeout(const boost::system::error_code& ec);
  void engageProcessMsgsTimer();
  void onProcessMsgsTimeout(const boost::system::error_code& ec);
  void onFileSourceEnded(uint32_t id, FileSource* source);
  void onSetDevice(int index, bool applyToChannels, bool playout);
  void onSetVolume(unsigned volume, bool mic);
  void onSetVQEConfig(const VQEConfig& asked);
  void applyConfigTo(webrtc::AudioProcessing* apm, const VQEConfig& config);

  boost::asio::io_context m_xIoService;
  boost::asio::steady_timer m_xTimer;
  boost::asio::steady_timer m_xProcessMsgsTimer;
  std::shared_ptr<std::thread> m_pxPrimaryThread;
  mutable Utils::ConditionVariable m_xSyncCond;
  mutable Utils::Mutex m_xSyncMutex;
  std::shared_ptr<std::thread> m_pxBackupThread;
  Utils::ConditionVariable m_xBackupCond;
  Utils::Mutex m_xBackupMutex;
  bool m_bBackupInterrupted VX_GUARDED_BY(m_xBackupMutex) = false;
  bool m_bBackupGone VX_GUARDED_BY(m_xBackupMutex) = false;
  std::vector<Codec> m_xCodecs;
  std::unique_ptr<webrtc::CallFactoryInterface> m_pxCallFactory;
  std::unique_ptr<webrtc::RtcEventLog> m_pxEventLog;
  rtc::scoped_refptr<webrtc::AudioEncoderFactory> m_pxEncoderFactory;
  rtc::scoped_refptr<webrtc::AudioDecoderFactory> m_pxDecoderFactory;
  std::string m_sSoundSharingDeviceName;
  std::shared_ptr<DeviceManager> m_pxDeviceManager;
  uint32_t m_uChannelCounter = 0;
  std::map<uint32_t, Channel*> m_xChannels;
  VQEConfig m_xVQEConfig;
  bool m_bRunning = false;
  bool m_bStarted = false;
  bool m_bStartupDone = false; // start-up has finished, well or not
  int m_iLoopThreads = 0;      // threads inside the run loop

  static std::shared_ptr<Engine> g_pxInstance;
  static std::atomic<bool> g_bActivated;
  static Tracer m_xTracer;
};

} // namespace VoE
} // namespace kvx
