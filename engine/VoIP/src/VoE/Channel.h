#pragma once

// The audio media engine of one call session: its media-library call with
// one send and one receive stream, the device module and mixer that feed
// them, the session's dual RTP transport and its voice-quality report; and
// the user-facing controls of a running channel (mute, hold, server mute,
// DTMF, prompts, ring-back and busy tones, soft mute, sound sharing).
//
// Everything runs on the voice engine's io_context. Blocking operations
// post their handler there and wait for it; posted operations return at
// once. Only id(), apm(), isRunning() and isRingingOn() answer on the
// caller's thread. A blocking operation called on the engine's own thread
// runs its handler in place.
//
// Where the members are defined:
//   Channel.cpp          configuration and life (set-up, start, stop)
//   ChannelControls.cpp  the controls of a running channel

#include "MediaEngine.h"
#include "SessionController.h"
#include "UdpEndpoint.h"
#include "Utils/ThreadAnnotations.h"

#include "MediaLayer/AudioStreams.h"
#include "MediaLayer/RefCount.h"
#include "MediaLayer/WebRTCNames.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

struct vqr_record;

namespace kvx {
namespace VoE {

class CustomAudioTransport;
class DeviceManager;
class ExternalCaptureDevice;
class FileSource;

class Channel : public MediaEngine {
public:
  struct Config {
    UdpEndpoint remote;      // bridge media destination; unspecified: none
    uint32_t localSsrc = 0;  // the session's SESSION_ID
    int32_t codecIndex = -1; // into the voice engine's codecs; -1: none
    int32_t playoutDevice = -1;
    int32_t recordDevice = -1;
    bool ringingTone = false;
    uint32_t ringingTimeout = 0; // ticks (seconds); 0: none
    bool busyTone = false;
    uint32_t busyTimeout = 0;
    bool muted = false;
    bool held = false;
    bool serverMuted = false;

    // An unset codec index (-1) on the right matches any.
    bool operator==(const Config& other) const;
    bool operator!=(const Config& other) const { return !(*this == other); }
  };

  explicit Channel(uint32_t id);
  ~Channel() override;

  // Test seam: makes each channel's device manager (the platform's default
  // module when empty).
  static void setDeviceManagerFactory(std::function<std::shared_ptr<DeviceManager>()> factory);

  uint32_t id() const { return m_uId; }

  using MediaEngine::start;

  // Blocking.
  void setup(const Config& config);
  void start() override;
  void stop() override;
  unsigned speechInputLevel();
  unsigned speechOutputLevel();
  bool setSoftMuteMode(uint32_t mode);
  uint32_t getSoftMuteMode();
  bool setSoundSharingEnabled(bool enabled);
  bool setSoundSharingPaused(bool paused);
  bool isSoundSharingEnabled();
  bool isSoundSharingPaused();

  // Immediate.
  bool isRunning() const;
  bool isRingingOn() const;
  virtual webrtc::AudioProcessing* apm() const;
  unsigned localReceivePort() const override { return static_cast<unsigned>(-1); }

  // Posted.
  void restartAudioDevices();
  void participantJoined(const SessionController::Participant& participant);
  void participantLeft(const SessionController::Participant& participant);
  void mute(bool on);
  void hold(bool on);
  void playMutePrompt(bool muted);
  void serverMuteChanged(bool on);
  void sendDTMF(int event, bool last);

  // By the voice engine, on its thread.
  virtual void onTimerEvent();
  virtual void fileSourceEnded(FileSource* source);
  // A device chosen for every channel (the engine's device selection).
  virtual void setPlayoutDevice(int index, bool start);
  virtual void setRecordDevice(int index, bool start);

  // The transport's callbacks, on the engine thread.
  void onTransportSelected(int kind, bool selected) override;
  void onIncomingRTP(const void* data, int length) override;
  void onIncomingRTCP(const void* data, int length) override;

  // What the applied configuration and state hold (tests read them on the
  // engine thread).
  const Config& appliedConfig() const { return m_xConfig; }
  uint32_t sendSsrc() const { return m_uSendSsrc; }
  uint32_t receiveSsrc() const { return m_uReceiveSsrc; }
  bool hasSendStream() const { return m_pxSendStream != nullptr; }
  bool hasReceiveStream() const { return m_pxReceiveStream != nullptr; }
  // Packets the receive stream took (0 without one). Read on the engine's
  // thread, where the stream is made and replaced; blocking.
  uint64_t receivedPackets();
  // The same count handed to `done` on the engine thread, without waiting
  // for it (nothing without an engine).
  void readReceivedPackets(std::function<void(uint64_t)> done);
  // Samples decoded for playout so far (0 until the first decoded frame).
  // Read as receivedPackets is.
  uint64_t decodedSamples();
  // What the receive stream knows (loss, jitter, the jitter buffer's depth,
  // concealment), all zero without one. Blocking.
  webrtc::AudioReceiveStream::Stats receiveStats();
  // Hands the audio this channel plays, as it goes to the mixer, to `sink`
  // (the caller's; null takes it away), also from receive streams made
  // later. Blocking; the old sink is not called once it returns.
  void setPlayoutSink(vxmedia::AudioSink* sink);
  // The speech level (0..9) of a stream's audio level (0..32767).
  static unsigned speechLevelOf(int audioLevel);
  bool isStarted() const { return m_bStarted; }
  bool isPeerToPeer() const { return m_bPeerToPeer; }
  // The file now playing, or empty.
  std::shared_ptr<FileSource> fileSource() const { return m_pxFileSource; }

protected:
  void onEncryptionEnabled(bool enabled) override;

private:
  boost::shared_ptr<Channel> self();
  boost::asio::io_context* engineIo() const;
  // Runs fn on the engine thread under the channel mutex and waits.
  void callAndWait(const std::function<void()>& fn);
  // Queues fn on the engine thread (nothing without an engine).
  void post(std::function<void()> fn);

  void onSetup(const Config& config);
  void createCall();
  void setupTransport(const Config& config);
  void setupChannel(const Config& config);
  void createSendStream(uint32_t ssrc);
  void destroySendStream();
  void createReceiveStream(uint32_t local, uint32_t remote);
  void destroyReceiveStream();
  void createReport(const Config& config);
  void destroyReport();
  void sendReport(const char* text);
  void deliver(const void* data, int length, bool rtcp);
  void setupDevices(const Config& config, bool force);
  void setupPlayoutDevice(int index, bool force);
  void setupRecordDevice(int index, bool force);
  void onStop();
  unsigned speechLevel(bool input);

  // Controls.
  void onServerMuteChanged(bool on);
  void onSendDTMF(int event);
  void onPlayMutePrompt(bool muted);
  void evaluateRinging();
  void playTone(bool busy);
  void playFile(const std::string& path, bool loop);
  void stopFile();
  void onRingingTerminated(bool busy);
  // The user's (or a prompt's) microphone switch; the send stream is muted
  // while it is on or the bridge has muted the line on the direct path.
  void setSendMuted(bool muted);
  void applySendMute();
  bool gatesIncoming() const;
  // Logs the receive stream's jitter-buffer target when it changed (engine
  // thread).
  void noteJitterBuffer(const webrtc::AudioReceiveStream::Stats& s) VX_REQUIRES(m_xChannelMutex);

  const uint32_t m_uId;
  Config m_xConfig;
  mutable Utils::Mutex m_xChannelMutex;
  Utils::ConditionVariable m_xDoneSignal;
  std::unique_ptr<webrtc::Call> m_pxCall;
  rtc::scoped_refptr<webrtc::AudioMixer> m_pxMixer;
  rtc::scoped_refptr<webrtc::AudioProcessing> m_pxApm;
  rtc::scoped_refptr<webrtc::AudioState> m_pxAudioState;
  std::shared_ptr<DeviceManager> m_pxDeviceManager;
  webrtc::AudioSendStream* m_pxSendStream = nullptr;
  webrtc::AudioReceiveStream* m_pxReceiveStream = nullptr;
  std::shared_ptr<CustomAudioTransport> m_pxCustomTransport;
  std::shared_ptr<ExternalCaptureDevice> m_pxSharedSound;
  boost::shared_ptr<MediaEncryption> m_pxEncryption;
  vqr_record* m_pxReport = nullptr;
  uint32_t m_uSendSsrc = 0;
  uint32_t m_uReceiveSsrc = 0;
  vxmedia::AudioSink* m_pxPlayoutSink = nullptr;
  std::shared_ptr<FileSource> m_pxFileSource;
  uint32_t m_uRingingTicks = 0;
  // The jitter-buffer target last logged, and when (engine thread).
  uint32_t m_uLoggedJitterTarget VX_GUARDED_BY(m_xChannelMutex) = 0;
  std::chrono::steady_clock::time_point m_xJitterLoggedAt VX_GUARDED_BY(m_xChannelMutex);
  uint32_t m_uBusyTicks = 0;
  bool m_bStarted = false;
  bool m_bPromptPlayed = false;
  bool m_bOthersSeen = false;
  // Read by isRingingOn() on other threads.
  std::atomic<bool> m_bOthersPresent{false};
  std::atomic<bool> m_bRingingTone{false};
  bool m_bEveryoneLeft = false;
  bool m_bRingingTerminated = false;
  bool m_bMutedForPrompt = false;
  // The microphone is off by the user's or a prompt's choice. Kept apart from
  // the applied configuration, whose flag a later set-up may clear while the
  // stream stays muted, so that a send stream made again (a path switch)
  // never opens the microphone.
  bool m_bSendMuted = false;
  bool m_bPeerToPeer = false;
  std::atomic<bool> m_bRunning{true};
  // The audio processing as apm() hands it out on other threads.
  std::atomic<webrtc::AudioProcessing*> m_pxApmRaw{nullptr};
};

} // namespace VoE
} // namespace kvx
