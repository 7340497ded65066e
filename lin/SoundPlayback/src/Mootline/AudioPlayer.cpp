/*
 * Passes commands to a MAPlayer and turns the results of play, pause and stop into status events
 * for the caller's sink. Being the MAPlayer's listener, it reports PS_COMPLETE through
 * onComplete() both for a file that has played out and for a successful stop.
 */
#include "Mootline/AudioPlayerImpl.h"

namespace os {

AudioPlayer::AudioPlayer(playback::AudioPlayerEvents& events, const std::string& path)
    : m_events(events), m_player(new MAPlayer(path)) {
  m_player->registerEvent(this);
}

AudioPlayer::~AudioPlayer() {
  // Stopping the MAPlayer directly, not through stop(), sends the sink no PS_COMPLETE during
  // destruction.
  m_player->stop();
  m_player->unregisterEvent();
  // A completion still queued holds its own reference and finds no listener.
  m_player.reset();
}

void AudioPlayer::play() {
  const bool wasPlaying = m_player->isPlaying();
  if (m_player->play()) {
    if (!wasPlaying) m_events.playbackStatus(playback::PS_PLAYING);
  } else {
    m_events.playbackStatus(playback::PS_ERROR);
  }
}

void AudioPlayer::pause() {
  m_events.playbackStatus(m_player->pause() ? playback::PS_PAUSED : playback::PS_ERROR);
}

void AudioPlayer::stop() {
  // MAPlayer::stop() does not call the listener, so completion is reported from here.
  if (m_player->stop())
    onComplete();
  else
    m_events.playbackStatus(playback::PS_ERROR);
}

bool AudioPlayer::isPlaying() {
  return m_player->isPlaying();
}

float AudioPlayer::getCurrentTime() {
  return m_player->getCurrentTime();
}

void AudioPlayer::setCurrentTime(float seconds) {
  m_player->setCurrentTime(seconds);
}

void AudioPlayer::setPlaybackDeviceByName(const std::string&) {
  // Always the default playback device here.
}

void AudioPlayer::onComplete() {
  m_events.playbackStatus(playback::PS_COMPLETE);
}

playback::AudioPlayer* createAudioPlayer(playback::AudioPlayerEvents& events,
                                         const std::string& path) {
  return new AudioPlayer(events, path);
}

} // namespace os
