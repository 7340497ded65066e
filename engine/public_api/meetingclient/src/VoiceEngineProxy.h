#pragma once

// The audio side of a meeting session for any thread: devices, volumes,
// voice quality, soft mute, sound sharing, file playback and the voice
// engine's activation, each ending in one audio operation of the session's
// meeting client. Every operation has one fixed kind:
// - handed over: queued on the meeting client's I/O thread (run at once when
//   called there) with a strong reference to the proxy and copies of the
//   arguments; the caller returns at once;
// - waiting: run on the I/O thread while the caller waits for the answer (at
//   most an hour; inline on the I/O thread itself); without an answer the
//   operation's default;
// - direct: the meeting client is called on the caller's thread under its
//   own locks.
// Handed-over and waiting calls run in the order they were queued, so a
// waiting read sees an earlier handed-over write of the same thread; a
// direct read may not. The proxy has no lock and no state of its own; it
// must be owned by a boost::shared_ptr (handing over throws
// boost::bad_weak_ptr otherwise).

#include "VoE/VQEConfig.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace boost {
namespace asio {
class io_context;
}
} // namespace boost

namespace tvrq {

class MeetingClient;

class VoiceEngineProxy : public boost::enable_shared_from_this<VoiceEngineProxy> {
public:
  using EcMode = kvx::VoE::VQEConfig::EcMode;
  using AgcMode = kvx::VoE::VQEConfig::AgcMode;
  using NsLevel = kvx::VoE::VQEConfig::NsLevel;

  explicit VoiceEngineProxy(boost::shared_ptr<MeetingClient> client);
  virtual ~VoiceEngineProxy();
  VoiceEngineProxy(const VoiceEngineProxy&) = delete;
  VoiceEngineProxy& operator=(const VoiceEngineProxy&) = delete;

  const boost::shared_ptr<MeetingClient>& meetingClient() const { return m_pMeetingClient; }
  // The meeting client's I/O service (the SDK's); null when it has none.
  boost::asio::io_context* ioService() const;

  // Handed over unless noted.
  void setVoiceEngineActivated(bool activated);
  bool getVoiceEngineActivated() const; // waiting; false

  // Device indices are positions in the lists of available devices.
  void setPlayoutDevice(int index);
  // By name (white space around names ignored): the listed name equal to
  // `name`, else the longest listed name that `name` starts with, else the
  // same for `fallbackName` (the system's default device); with no match
  // for `name` the devices are restarted after the choice (0 when nothing
  // matched at all).
  void setPlayoutDeviceByName(const std::string& name, const std::string& fallbackName);
  int getPlayoutDevice() const;        // waiting; -1 without an answer
  int getDefaultPlayoutDevice() const; // direct
  void setRecordDevice(int index);
  void setRecordDeviceByName(const std::string& name, const std::string& fallbackName);
  int getRecordDevice() const;        // waiting; -1 without an answer
  int getDefaultRecordDevice() const; // direct

  // Percent.
  void setPlayoutVolume(int volume);
  int getPlayoutVolume() const; // direct
  void setRecordVolume(int volume);
  int getRecordVolume() const;                                 // direct
  std::vector<std::string> getAvailablePlayoutDevices() const; // direct
  std::vector<std::string> getAvailableRecordDevices() const;  // direct

  // Voice quality. The status readings fill their outputs with the engine's
  // settings and answer whether they could read them (no call line: false,
  // outputs untouched).
  void enableEchoCancellation(bool enabled, EcMode mode);
  bool getEchoCancellationStatus(bool& enabled, EcMode& mode); // direct
  void enableAutomaticGainControl(bool enabled, AgcMode mode);
  // Direct; answers the enabled flag read (false when unread).
  bool getAutomaticReceiveGainControlStatus(bool& enabled, AgcMode& mode) const;
  bool isAutomaticGainControlEnabled() const; // direct
  void enableNoiseSuppression(bool enabled, NsLevel level);
  bool getNoiseSuppressionStatus(bool& enabled, NsLevel& level) const; // waiting
  bool isNoiseSuppressionEnabled() const;                              // waiting

  bool isStarted() const; // direct

  // Device checks: by name with the same choice as above, device -1 when
  // nothing matched; checks never restart the devices.
  void checkPlayoutDevice(int index);
  void checkPlayoutDeviceByName(const std::string& name, const std::string& fallbackName);
  void checkRecordDevice(int index);
  void checkRecordDeviceByName(const std::string& name, const std::string& fallbackName);
  void stopPlayoutDevicesCheck();
  void stopRecordDevicesCheck();
  void restartAudioDevices();

  // A sound of the engine's resources on playout device `device` (negative:
  // the selected one); an empty name only stops the sound playing.
  void playFile(const std::string& file, int device, bool loop, float volumeScaling);
  void stopPlayingFile();

  void setSoundSharingDeviceName(const std::string& name);
  bool setSoundSharingEnabled(bool enabled); // waiting; false
  bool isSoundSharingEnabled() const;        // direct
  bool setSoundSharingPaused(bool paused);   // waiting; false
  bool isSoundSharingPaused() const;         // direct
  // Bit mask: 1 the microphone, 2 the shared sound.
  bool setSoftMuteMode(unsigned mode); // waiting; false
  unsigned getSoftMuteMode() const;    // waiting; 0

  // The by-name choices themselves; they belong on the I/O thread (the
  // handed-over by-name operations run them there).
  void onSetPlayoutDeviceByName(const std::string& name, const std::string& fallbackName);
  void onSetRecordDeviceByName(const std::string& name, const std::string& fallbackName);
  void onCheckPlayoutDeviceByName(const std::string& name, const std::string& fallbackName);
  void onCheckRecordDeviceByName(const std::string& name, const std::string& fallbackName);

  // The choice over a device list: `name`'s index, or -1 with `fallback`
  // set to the fallback's index (-1 when none).
  struct Choice {
    int named = -1;
    int fallback = -1;
  };
  static Choice chooseDevice(const std::vector<std::string>& devices, const std::string& name,
                             const std::string& fallbackName);

private:
  template <class Call> void handOver(Call call);

  const boost::shared_ptr<MeetingClient> m_pMeetingClient;
};

} // namespace tvrq
