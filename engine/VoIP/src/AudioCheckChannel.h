#pragma once

// One audio device test outside a call: a playout check plays the welcome
// prompt on a device and reports the output level until the prompt ends; a
// record check records a device and reports the input level until stopped.
// Ticks run on the VoIP service's io_context every 100 ms.
//
// The reporting lock stays recursive: a tick holds it through its reports
// so that stop() on another thread waits for them, and the agent (outside
// code) may stop the check from within a report, on the tick's thread.

#include "AudioEngine.h"
#include "Utils/ThreadAnnotations.h"

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <memory>
#include <mutex>

namespace kvx {
namespace VoE {
class Player;
}

class AudioCheckChannel : public std::enable_shared_from_this<AudioCheckChannel> {
public:
  AudioCheckChannel();
  ~AudioCheckChannel();

  void setAgent(AudioEngine::Agent* agent);
  void checkPlayoutDevice(int device);
  void checkRecordDevice(int device);
  void pause();
  void resume();
  void stop();

private:
  void arm();
  void onTick(const boost::system::error_code& ec);
  void release(bool fromDestructor);

  // Guards the player and the device indexes, which the caller's thread
  // and the ticks both use; the timer is touched on the io_context only
  // once ticks run.
  Utils::Mutex m_mutex;
  AudioEngine::Agent* m_agent = nullptr;
  std::shared_ptr<VoE::Player> m_player VX_GUARDED_BY(m_mutex);
  boost::asio::steady_timer m_timer;
  int32_t m_playoutDevice VX_GUARDED_BY(m_mutex) = -1;
  int32_t m_recordDevice VX_GUARDED_BY(m_mutex) = -1;
  uint32_t m_lastPlayoutLevel = 100;
  uint32_t m_lastRecordLevel = 100;
  std::atomic<bool> m_stopped{false};
  // Held by a tick from its stopped check to its last report, and by stop()
  // while it sets the flag: once stop() returns no report comes, even from
  // a tick that was running on the io_context's thread. Recursive because
  // an agent may stop the check from within its report.
  Utils::RecursiveMutex m_reporting;
};

} // namespace kvx
