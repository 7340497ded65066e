#pragma once

// Plays one sound file on the default playback device. Commands come from
// the GTK main thread; the output thread pulls decoded frames; the end of
// the file comes back to the main thread through the posting queue.

#include <boost/smart_ptr/enable_shared_from_this.hpp>
#include <boost/thread/recursive_mutex.hpp>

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
  bool play();
  // True when it was playing.
  bool pause();
  // True when the device was running; rewinds to the start.
  bool stop();
  bool isPlaying() const;
  float getCurrentTime() const;
  void setCurrentTime(float seconds);
  // Output frames since the start, the last stop or the last seek.
  uint64_t cursor() const { return m_cursor; }
  // Times the device ran dry during playback, for diagnostics.
  unsigned underflows() const;

  void registerEvent(IMAPlayerEvent* listener);
  void unregisterEvent();

  // Stops the player and tells the listener that playback is complete.
  void onComplete();

private:
  class Feed;

  size_t dataCallback(void* out, size_t frames, bool& ended);
  void onDrained();
  void onCompletePosted(uint64_t generation);

  mutable boost::recursive_mutex m_mutex;
  bool m_opened = false;
  IMAPlayerEvent* m_listener = nullptr;
  std::unique_ptr<Feed> m_feed;
  std::unique_ptr<PulseOutput> m_device;
  std::unique_ptr<SoundFileDecoder> m_decoder;
  std::atomic<bool> m_started{false};
  std::atomic<bool> m_playing{false};
  std::atomic<uint64_t> m_cursor{0};
  // Counts stops: a completion posted before the latest stop is stale.
  uint64_t m_generation = 0;
};

} // namespace os
