#pragma once

// Plays a sound file on a chosen speaker and captures a chosen microphone
// outside any call, through a private pipeline (device module, mixer, audio
// processing, audio state and call) built on the voice-engine thread. It
// sends nothing: it is its own streams' transport and drops every packet.
// Public operations wait for their handler on the voice-engine thread and
// must not be called there.

#include "MediaLayer/AudioMixer.h"
#include "MediaLayer/AudioProcessing.h"
#include "MediaLayer/AudioState.h"
#include "MediaLayer/AudioStreams.h"
#include "MediaLayer/Call.h"
#include "MediaLayer/RefCount.h"
#include "MediaLayer/WebRTCNames.h"
#include "Utils/ThreadAnnotations.h"

#include <boost/asio/steady_timer.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace kvx {
namespace VoE {

class DeviceManager;
class FileSource;

class Player : public webrtc::Transport, public std::enable_shared_from_this<Player> {
public:
  // Needs a voice engine (throws kvx::VoIPException without one).
  Player();
  ~Player() override;

  bool SendRtp(const uint8_t* packet, size_t length, const webrtc::PacketOptions& options) override;
  bool SendRtcp(const uint8_t* packet, size_t length) override;

  void setPlayoutDevice(int index);
  void setRecordDevice(int index);
  // Throws kvx::VoIPException with the failure's text.
  void startPlayingFile(const std::string& path, bool loop, float volume);
  void stopPlayingFile();
  bool isPlayingFile();
  void startRecording();
  void stopRecording();
  // 0..9.
  unsigned speechInputLevel();
  unsigned speechOutputLevel();

  // The 0..9 level of a full-range (0..32767) value.
  static unsigned speechLevel(int fullRange);

private:
  struct Slot;
  template <class R, class Fn> R callAndWait(R fallback, Fn work);

  // On the voice-engine thread, under m_xMutex (callAndWait's work and the
  // file-end check).
  void createChannel() VX_REQUIRES(m_xMutex);
  void createSendStream() VX_REQUIRES(m_xMutex);
  void createReceiveStream() VX_REQUIRES(m_xMutex);
  void destroyChannel() VX_REQUIRES(m_xMutex);
  void onStartPlayingFile(const std::string& path, bool loop, float volume, std::string& error)
      VX_REQUIRES(m_xMutex);
  void onStartRecording(std::string& error) VX_REQUIRES(m_xMutex);
  void engageTimer() VX_REQUIRES(m_xMutex);
  void onTimeout(const boost::system::error_code& ec) VX_EXCLUDES(m_xMutex);
  std::string address() const;

  // Held by a public operation from before it posts its work until the work
  // is done (the wait lets it go while the engine thread runs the work under
  // it), so that operations run one at a time and the pipeline is read and
  // changed only under it.
  Utils::Mutex m_xMutex;
  Utils::ConditionVariable m_xCond;
  std::shared_ptr<webrtc::Call> m_pxCall VX_GUARDED_BY(m_xMutex);
  rtc::scoped_refptr<webrtc::AudioMixerImpl> m_pxMixer VX_GUARDED_BY(m_xMutex);
  rtc::scoped_refptr<webrtc::AudioProcessing> m_pxApm VX_GUARDED_BY(m_xMutex);
  rtc::scoped_refptr<webrtc::AudioState> m_pxAudioState VX_GUARDED_BY(m_xMutex);
  std::shared_ptr<DeviceManager> m_pxDeviceManager VX_GUARDED_BY(m_xMutex);
  webrtc::AudioSendStream* m_pxSendStream VX_GUARDED_BY(m_xMutex) = nullptr;
  webrtc::AudioReceiveStream* m_pxReceiveStream VX_GUARDED_BY(m_xMutex) = nullptr;
  int32_t m_iPlayoutDevice VX_GUARDED_BY(m_xMutex) = -1;
  int32_t m_iRecordDevice VX_GUARDED_BY(m_xMutex) = -1;
  std::shared_ptr<FileSource> m_pxFileSource VX_GUARDED_BY(m_xMutex);
  boost::asio::steady_timer m_xTimer VX_GUARDED_BY(m_xMutex);
};

} // namespace VoE
} // namespace kvx
