/*
 * Plays one sound file, fetching it first when it isn't on disk. play() goes through
 * ensurePlayerReadyCall(), which makes the player or starts a download; downloadComplete() later
 * makes the player itself. Until a player exists, pause() and stop() only record a pending command
 * and report a status.
 */
#include "playback/Playback.h"

#include "Log/Log.h"
#include "Mootline/AudioPlayer.h"

namespace playback {

Playback::Playback(const PlaybackInfo& info, IDownloads& downloads, AudioPlayerEvents& events)
    : info(info), m_downloads(downloads), m_events(events) {}

Playback::~Playback() {
  VXLOG(Log::EVT, "[playback] playback dtor: %s", info.id.c_str());
  m_player.reset();
}

void Playback::createPlayer() {
  // Destroys the old player before its successor is created; the next line alone would create
  // first and destroy afterwards.
  m_player.reset();
  m_player.reset(os::createAudioPlayer(*this, info.localPath));
}

void Playback::ensurePlayerReadyCall(const boost::function<void()>& action) {
  if (m_player) return action();
  switch (m_downloads.getFileStatus(info)) {
  case Available:
    createPlayer();
    action();
    break;
  case NotDownloaded:
    // The download's end starts playing.
    m_events.playbackStatus(PS_DOWNLOADING);
    // Must follow the status: a refused request calls downloadComplete(false) from inside this
    // call, and PS_ERROR has to come after PS_DOWNLOADING.
    m_downloads.startDownload(info);
    break;
  case Downloading:
    break;
  }
}

void Playback::play() {
  ensurePlayerReadyCall([this] {
    if (!m_player->isPlaying()) m_player->play();
  });
}

void Playback::pause() {
  if (m_player) return m_player->pause();
  m_pendingCommand = PendingPause;
  m_events.playbackStatus(PS_PAUSED);
}

void Playback::stop() {
  if (m_player) return m_player->stop();
  m_pendingCommand = PendingStop;
  m_events.playbackStatus(PS_COMPLETE);
}

bool Playback::isPlaying() {
  return m_player ? m_player->isPlaying() : false;
}

float Playback::getCurrentTime() {
  return m_player ? m_player->getCurrentTime() : 0.0f;
}

void Playback::setCurrentTime(float seconds) {
  if (m_player) m_player->setCurrentTime(seconds);
}

void Playback::setPlaybackDeviceByName(const std::string& name) {
  if (m_player) m_player->setPlaybackDeviceByName(name);
}

void Playback::playbackStatus(PlaybackStatus status) {
  m_events.playbackStatus(status);
}

void Playback::downloadComplete(bool ok) {
  // Taken and cleared before the failure return, so a failed download leaves no old pause or stop
  // to hold back the next attempt.
  const int pending = m_pendingCommand;
  m_pendingCommand = None;
  if (!ok) return m_events.playbackStatus(PS_ERROR);
  createPlayer();
  m_events.playbackStatus(PS_PAUSED);
  if (pending == None) m_player->play();
}

} // namespace playback
