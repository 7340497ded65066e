#pragma once

// The phone's short sounds: one ringing tone at a time (once or looped) and
// the dial-pad keys' tones, one key at a time with the keys pressed
// meanwhile queued. GTK main thread only; the platform player reports there.

#include "Playback/AudioPlayer.h"

#include <boost/shared_ptr.hpp>

#include <deque>
#include <map>
#include <memory>
#include <string>

class RingingTonePlayer : private playback::AudioPlayerEvents {
public:
  // Starts the sound at once; destruction stops it.
  RingingTonePlayer(const std::string& path, bool loop);
  ~RingingTonePlayer() override;
  RingingTonePlayer(const RingingTonePlayer&) = delete;
  RingingTonePlayer& operator=(const RingingTonePlayer&) = delete;

  // The output device the preferences name ("audio.speakers"), or the
  // system's default.
  static std::string getDeviceName();

  const std::string& path() const { return m_path; }
  bool loops() const { return m_bLoop; }

  // The ringtone file for a name: the per-user ringtones folder's when it
  // has one, else the resources folder's. Empty (with a warning) for a name
  // that could leave those folders.
  static std::string resolve(const std::string& name);

private:
  void playbackStatus(playback::PlaybackStatus status) override;

  std::string m_path;
  bool m_bLoop;
  bool m_bStopping = false;
  std::unique_ptr<playback::AudioPlayer> m_pPlayer;
};

class DialpadTonesPlayer : private playback::AudioPlayerEvents {
public:
  // Opens the twelve keys' players ahead of the first press.
  DialpadTonesPlayer();
  ~DialpadTonesPlayer() override;
  DialpadTonesPlayer(const DialpadTonesPlayer&) = delete;
  DialpadTonesPlayer& operator=(const DialpadTonesPlayer&) = delete;

  // Plays the key's tone now, or queues the key while another plays.
  void playTone(const std::string& key);

  // The most keys kept waiting; a press beyond it is dropped (logged).
  size_t maxQueuedKeys = 32;
  size_t queued() const { return m_queue.size(); }
  bool playing() const { return static_cast<bool>(m_xCurrent); }

private:
  void loadPlayers();
  void playbackStatus(playback::PlaybackStatus status) override;
  // Starts the first key that has a tone, from `key` then the queue's.
  void startFrom(std::string key);

  boost::shared_ptr<playback::AudioPlayer> m_xCurrent;
  std::map<std::string, boost::shared_ptr<playback::AudioPlayer>> m_players;
  std::deque<std::string> m_queue;
  // True while a tone is being started: a failure reported from inside its
  // play() is taken up by the starting loop, not by a nested start.
  bool m_starting = false;
  bool m_failedWhileStarting = false;
};
