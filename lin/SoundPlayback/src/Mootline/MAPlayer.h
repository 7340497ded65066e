#pragma once

// Plays one sound file on the default playback device. Commands come from
// the GTK main thread; the output thread pulls decoded frames; the end of
// the file comes back to the main thread through the posting queue.

#include "Utils/ThreadAnnotations.h"

#include <boost/smart_ptr/enable_shared_from_this.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace os {

class PulseOutput;
class SoundFileDecoder;

class IMAPlayerEvent {
public:
  virtual ~IMAPlayerEvent() = default;
  virtual void onComplete() = 0;
};

class MAPlayer : public boost::enable_shared_from_this<MAPlayer> {
public:
  // The player stays unopened when the file cannot be decoded or the device
  // cannot be opened.
  explicit MAPlayer(const std::string& path);
  virtual ~MAPlayer();
  MAPlayer(const MAPlayer&) = delete;
  MAPlayer& operator=(const MAPlayer&) = delete;

  bool isOpened() const { return m_opened; }
  // True when playback starts or resumes.
  bool play() VX_EXCLUDES(m_mutex);
  // True when it was playing.
  bool pause() VX_EXCLUDES(m_mutex);
  // True when the device was running; rewinds to the start.
  bool stop() VX_EXCLUDES(m_mutex);
  bool isPlaying() const VX_EXCLUDES(m_mutex);
  float getCurrentTime() const;
  void setCurrentTime(float seconds) VX_EXCLUDES(m_mutex);
  // Output frames since the start, the last stop or the last seek.
  uint64_t cursor() const { return m_cursor; }
  // Times the device ran dry during playback, for diagnostics.
  unsigned underflows() const;

  void registerEvent(IMAPlayerEvent* listener) VX_EXCLUDES(m_mutex);
  void unregisterEvent() VX_EXCLUDES(m_mutex);

  // Stops the player and tells the listener that playback is complete.
  void onComplete() VX_EXCLUDES(m_mutex);

private:
  class Feed;

  size_t dataCallback(void* out, size_t frames, bool& ended) VX_EXCLUDES(m_mutex);
  void onDrained() VX_EXCLUDES(m_mutex);
  void onCompletePosted(uint64_t generation) VX_EXCLUDES(m_mutex);

  // Plain, not recursive: nothing that holds it takes it again (the device
  // is started and stopped, and the listener told, outside it).
  mutable Utils::Mutex m_mutex;
  bool m_opened = false;
  IMAPlayerEvent* m_listener VX_GUARDED_BY(m_mutex) = nullptr;
  std::unique_ptr<Feed> m_feed;
  std::unique_ptr<PulseOutput> m_device;
  std::unique_ptr<SoundFileDecoder> m_decoder;
  std::atomic<bool> m_started{false};
  std::atomic<bool> m_playing{false};
  std::atomic<uint64_t> m_cursor{0};
  // Counts stops: a completion posted before the latest stop is stale.
  uint64_t m_generation VX_GUARDED_BY(m_mutex) = 0;
};

} // namespace os
