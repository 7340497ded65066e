/*
 * Connects the playback interface to MAPlayer: commands go down to it, and its completion comes
 * back through IMAPlayerEvent.
 */
#pragma once

#include "Mootline/AudioPlayer.h"
#include "Mootline/MAPlayer.h"

namespace os {

class AudioPlayer : public playback::AudioPlayer, public IMAPlayerEvent {
public:
  AudioPlayer(playback::AudioPlayerEvents& events, const std::string& path);
  ~AudioPlayer() override;

  void play() override;
  void pause() override;
  void stop() override;
  bool isPlaying() override;
  float getCurrentTime() override;
  void setCurrentTime(float seconds) override;
  void setPlaybackDeviceByName(const std::string& name) override;

  void onComplete() override;

  // The player itself, for diagnostics.
  const boost::shared_ptr<MAPlayer>& player() const { return m_player; }

private:
  // Kept by reference, so the sink must outlive this object.
  playback::AudioPlayerEvents& m_events;
  // Shared because a queued completion holds its own reference.
  boost::shared_ptr<MAPlayer> m_player;
};

} // namespace os
