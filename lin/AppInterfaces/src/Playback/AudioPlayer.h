#pragma once

// The sound-file player as the soft-phone and recording handlers see it: the
// commands they give and the status events they receive.

#include <string>

namespace playback {

enum PlaybackStatus {
  PS_ERROR = 0,
  PS_DOWNLOADING = 1,
  PS_PLAYING = 2,
  PS_PAUSED = 3,
  PS_COMPLETE = 4,
};

class AudioPlayerEvents {
public:
  virtual ~AudioPlayerEvents() = default;
  virtual void playbackStatus(PlaybackStatus status) = 0;
};

class AudioPlayerCommands {
public:
  virtual void play() = 0;
  virtual void pause() = 0;
  virtual void stop() = 0;
  virtual bool isPlaying() = 0;
  virtual float getCurrentTime() = 0;
  virtual void setCurrentTime(float seconds) = 0;
  virtual void setPlaybackDeviceByName(const std::string& name) = 0;

protected:
  ~AudioPlayerCommands() = default;
};

// Owned by whoever created it; deleted through this class.
class AudioPlayer : public AudioPlayerCommands {
public:
  virtual ~AudioPlayer() = default;
};

} // namespace playback
