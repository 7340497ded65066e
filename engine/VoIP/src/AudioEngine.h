#pragma once

// The audio control surface of one VoIP session: the per-session audio
// preferences a call is set up with (prompts, tones, devices, the active
// codec), device, volume and voice-quality settings passed to the voice
// engine, sound sharing and soft mute on the session's voice channel, the
// device checks and file playback, and the level and active-speaker
// notifications passed on to the agent when they changed. Runs on the VoIP
// service's io_context thread; no lock of its own.

#include "VoE/Codec.h"
#include "VoE/VQEConfig.h"

#include <boost/shared_ptr.hpp>

#include <map>
#include <string>
#include <vector>

namespace kvx {

class AudioEngineImpl;
class VoIPSession;

class AudioEngine {
public:
  // The receiver of audio events (the meeting client implements it). An
  // attached agent that is destroyed detaches itself.
  class Agent {
  public:
    Agent();
    virtual ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    virtual void onActiveSpeakerUpdated(unsigned sessionId, unsigned level) = 0;
    virtual void onActiveSpeakerUpdated(const std::map<unsigned, int>& speakers);
    virtual void onAudioRingingTerminated(bool busy);
    virtual void onRecordDeviceInitError(int error);
    virtual void onSpeechLevelsUpdated(unsigned input, unsigned output) = 0;
    // Percent.
    virtual void onVolumeLevelsUpdated(int record, int playout) = 0;
    virtual void onPlayoutDeviceChecked(int device, unsigned level, bool finished) = 0;
    virtual void onRecordDeviceChecked(int device, unsigned level) = 0;

  private:
    friend class AudioEngine;
    friend class AudioEngineImpl;
    AudioEngineImpl* m_engine = nullptr;
  };

  explicit AudioEngine(const boost::shared_ptr<VoIPSession>& session);
  virtual ~AudioEngine();
  AudioEngine(const AudioEngine&) = delete;
  AudioEngine& operator=(const AudioEngine&) = delete;

  Agent* agent() const;
  void setAgent(Agent* agent);

  // Prompts, tones and announcements.
  bool welcomePromptEnabled() const;
  void enableWelcomePrompt(bool enable);
  bool allPromptsEnabled() const;
  void enableAllPrompts(bool enable);
  bool ringingToneEnabled() const;
  unsigned ringingToneTimeout() const;
  // Switching the ringing tone on switches all prompts off, and back.
  void enableRingingTone(bool enable, unsigned timeout);
  bool busyToneEnabled() const;
  unsigned busyToneTimeout() const;
  void enableBusyTone(bool enable, unsigned timeout);
  bool announceActiveSpeaker() const;
  void enableActiveSpeakerAnnounce(bool enable);
  bool announceSpeechLevels() const;
  void enableSpeechLevelsAnnounce(bool enable);
  bool announceVolumeLevels() const;
  void enableVolumeLevelsAnnounce(bool enable);
  // From the session: passed to the agent when announcing and changed.
  void onActiveSpeakerUpdated(const std::map<unsigned, int>& speakers);
  void onSpeechLevelsUpdated(unsigned input, unsigned output);
  // Raw 0-255 volumes.
  void onVolumeLevelsUpdated(unsigned record, unsigned playout);

  // Devices, volumes (percent) and engine state.
  bool isStarted() const;
  int playoutDevice() const;
  int recordDevice() const;
  void setPlayoutDevice(int index);
  void setRecordDevice(int index);
  std::vector<std::string> availablePlayoutDevices() const;
  std::vector<std::string> availableRecordDevices() const;
  int playoutVolume() const;
  int recordVolume() const;
  void setPlayoutVolume(int percent);
  void setRecordVolume(int percent);
  void restartAudioDevices();

  // Device checks (an index outside the device list raises VoIPException)
  // and file playback.
  void checkPlayoutDevice(int device);
  void checkRecordDevice(int device);
  void stopPlayoutDeviceCheck();
  void stopRecordDeviceCheck();
  void playFile(const std::string& name, int device, bool loop, float volumeScaling);
  void stopPlayingFile();

  // Sound sharing, soft mute (false or 0 without a voice channel).
  void setSoundSharingDeviceName(const std::string& name);
  bool setSoundSharingEnabled(bool enabled);
  bool setSoundSharingPaused(bool paused);
  bool isSoundSharingEnabled() const;
  bool isSoundSharingPaused() const;
  bool setSoftMuteMode(unsigned mode);
  unsigned getSoftMuteMode() const;

  // Voice quality: each setter rewrites the whole configuration.
  void getNsStatus(bool& enabled, VoE::VQEConfig::NsLevel& level) const;
  int setNsStatus(bool enabled, VoE::VQEConfig::NsLevel level);
  void getAgcStatus(bool& enabled, VoE::VQEConfig::AgcMode& mode) const;
  int setAgcStatus(bool enabled, VoE::VQEConfig::AgcMode mode);
  void getEcStatus(bool& enabled, VoE::VQEConfig::EcMode& mode) const;
  int setEcStatus(bool enabled, VoE::VQEConfig::EcMode mode);
  bool builtInAECEnabled() const;
  int enableBuiltInAEC(bool enable);

  // Codecs: names in the voice engine's order; the active one by index.
  std::vector<std::string> availableCodecs() const;
  void setActiveCodec(int index);
  void resetActiveCodec();
  // The default codec (payload type -1) when none or a stale index.
  VoE::Codec activeCodec() const;

private:
  AudioEngineImpl* m_impl;
};

} // namespace kvx
