/*
 * Stands between the caller's commands and the platform's player. Commands come in through
 * AudioPlayerCommands, the player's statuses come back through the privately inherited
 * AudioPlayerEvents, and both end in reports to m_events. IDownloads decides whether a file must
 * be fetched first, and its owner hands the result to downloadComplete().
 */
#pragma once

// One voicemail or recording being played: its sound-file player once the
// file is on disk, and what was asked of it while it was still downloading.

#include "Playback/AudioPlayer.h"
#include "playback/PlaybackInfo.h"

#include <boost/function.hpp>

#include <memory>

namespace playback {

enum FileStatus { Available = 0, Downloading = 1, NotDownloaded = 2 };

class IDownloads {
public:
  virtual ~IDownloads() = default;
  virtual FileStatus getFileStatus(const PlaybackInfo& info) = 0;
  virtual void startDownload(const PlaybackInfo& info) = 0;
};

class Playback : public AudioPlayerCommands, private AudioPlayerEvents {
public:
  Playback(const PlaybackInfo& info, IDownloads& downloads, AudioPlayerEvents& events);
  virtual ~Playback();
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

  void play() override;
  void pause() override;
  void stop() override;
  bool isPlaying() override;
  float getCurrentTime() override;
  void setCurrentTime(float seconds) override;
  void setPlaybackDeviceByName(const std::string& name) override;

  void downloadComplete(bool ok);
  // The URL alone identifies an item: the same URL under another id still matches, and statuses
  // keep going out under the first id.
  bool sameUrl(const std::string& url) const { return url == info.url; }

  const PlaybackInfo info;

private:
  enum Pending { None = 0, PendingPause = 1, PendingStop = 2 };
  void playbackStatus(PlaybackStatus status) override;
  void ensurePlayerReadyCall(const boost::function<void()>& action);
  void createPlayer();

  // Held by reference, not owned: both must outlive this object.
  IDownloads& m_downloads;
  AudioPlayerEvents& m_events;
  std::unique_ptr<AudioPlayer> m_player;
  int m_pendingCommand = None;
};

} // namespace playback
