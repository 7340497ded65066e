#include "Mootline/MAPlayer.h"

#include "Mootline/Posting.h"
#include "Mootline/PulseOutput.h"
#include "Mootline/SoundFileDecoder.h"

#include <boost/function.hpp>

#include <cmath>

namespace os {

// Hands the output's pulls to the player.
class MAPlayer::Feed final : public PulseOutput::Source {
public:
  explicit Feed(MAPlayer* player) : m_player(player) {}
  size_t fill(void* out, size_t frames, bool& ended) override {
    return m_player->dataCallback(out, frames, ended);
  }
  void drained() override { m_player->onDrained(); }

private:
  MAPlayer* m_player;
};

MAPlayer::MAPlayer(const std::string& path) : m_feed(new Feed(this)) {
  m_decoder = SoundFileDecoder::open(path);
  if (!m_decoder) return;
  m_device.reset(new PulseOutput);
  const std::string::size_type slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (m_device->open(m_decoder->format(), m_decoder->channels(), m_decoder->rate(), m_feed.get(),
                     name)) {
    m_opened = true;
    return;
  }
  m_device.reset();
  m_decoder.reset();
}

MAPlayer::~MAPlayer() {
  stop();
  // Joins the output thread before the decoder it reads goes.
  m_device.reset();
  m_decoder.reset();
}

bool MAPlayer::play() {
  bool startDevice = false;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    if (!m_opened) return false;
    if (m_started) {
      if (m_playing) return false;
      m_playing = true;
      return true;
    }
    m_started = true;
    m_playing = true;
    startDevice = true;
  }
  // Outside the lock: starting feeds the device, whose pulls take it.
  if (startDevice && !m_device->start()) {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    m_started = false;
    m_playing = false;
    return false;
  }
  return true;
}

bool MAPlayer::pause() {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_playing.exchange(false);
}

bool MAPlayer::stop() {
  if (!m_opened) return false;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    if (!m_started) return false;
    m_started = false;
    m_playing = false;
    m_cursor = 0;
    m_decoder->seek(0);
    ++m_generation;
  }
  // Stopping waits for the output thread, whose pulls take the lock: the
  // flags are already down, so a pull in between yields silence.
  m_device->stop();
  return true;
}

bool MAPlayer::isPlaying() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_playing;
}

float MAPlayer::getCurrentTime() const {
  if (!m_opened) return 0;
  return static_cast<float>(m_cursor.load()) / static_cast<float>(m_decoder->rate());
}

unsigned MAPlayer::underflows() const {
  return m_opened ? m_device->underflows() : 0;
}

void MAPlayer::setCurrentTime(float seconds) {
  if (!m_opened) return;
  const double target = std::floor(std::max(0.0, static_cast<double>(seconds)) * m_decoder->rate());
  // NaN and values beyond any file land past the end.
  const uint64_t frame = target < 1.8e19 ? static_cast<uint64_t>(target) : UINT64_MAX;
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  const bool playing = m_playing.exchange(false);
  m_cursor = frame;
  m_decoder->seek(0);
  m_decoder->seek(frame);
  m_playing = playing;
}

void MAPlayer::registerEvent(IMAPlayerEvent* listener) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_listener = listener;
}

void MAPlayer::unregisterEvent() {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_listener = nullptr;
}

size_t MAPlayer::dataCallback(void* out, size_t frames, bool& ended) {
  if (!m_started) return 0;
  if (!m_playing) return frames; // the zeroed buffer: silence
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  if (!m_started) return 0;
  if (!m_playing) return frames;
  const size_t n = m_decoder->read(out, frames);
  m_cursor += n;
  if (n == 0) {
    m_playing = false;
    ended = true;
  }
  return n;
}

void MAPlayer::onDrained() {
  // Output thread. The posted call holds the player until it has run; a
  // player already being destroyed has nothing left to report.
  boost::shared_ptr<MAPlayer> self = weak_from_this().lock();
  if (!self) return;
  uint64_t generation;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    generation = m_generation;
  }
  // Built apart and moved in, so that once the call is queued this thread
  // holds no reference: the player must never be destroyed here, where its
  // destructor would wait for this very thread.
  boost::function<void()> call = [self = std::move(self), generation] {
    self->onCompletePosted(generation);
  };
  os::post_to_main_thread(std::move(call));
}

void MAPlayer::onCompletePosted(uint64_t generation) {
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    // Stopped (or rewound and played again) since the end was seen.
    if (generation != m_generation) return;
  }
  onComplete();
}

void MAPlayer::onComplete() {
  stop();
  IMAPlayerEvent* listener;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    listener = m_listener;
  }
  // Outside the lock, so that the listener may give commands.
  if (listener) listener->onComplete();
}

} // namespace os
