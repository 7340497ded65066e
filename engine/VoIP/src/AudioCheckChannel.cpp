/*
 * Runs a single device check by polling a player from a timer. Starting a check creates the
 * player, publishes it under m_mutex and arms the timer; each tick copies that state, reports a
 * changed level to the agent and arms the next tick. The chain ends when the prompt is over, when
 * the check is stopped or when the wait fails. The pending wait holds a shared pointer to the
 * channel, so the object outlives its own ticks.
 */
#include "AudioCheckChannel.h"
#include "Utils/ThreadAnnotations.h"

#include "ResourcesManager.h"
#include "VoE/Player.h"
#include "VoIPException.h"
#include "VoIPService.h"

#include "Log/Log.h"

#include <boost/asio/post.hpp>

namespace kvx {
namespace {

boost::asio::io_context& serviceContext() {
  VoIPService* service = VoIPService::current();
  if (!service || !service->ioService()) throw VoIPException("VoIP service isn't running");
  return *service->ioService();
}

} // namespace

AudioCheckChannel::AudioCheckChannel() : m_timer(serviceContext()) {}

AudioCheckChannel::~AudioCheckChannel() {
  // shared_from_this() can't be used during destruction, so this path cancels the timer directly
  // instead of posting to the io_context.
  if (!m_stopped.exchange(true)) release(true);
}

void AudioCheckChannel::setAgent(AudioEngine::Agent* agent) {
  m_agent = agent;
}

void AudioCheckChannel::checkPlayoutDevice(int device) {
  auto player = std::make_shared<VoE::Player>();
  player->setPlayoutDevice(device);
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    m_playoutDevice = device;
    m_player = player;
  }
  std::string prompt;
  if (VoIPService* service = VoIPService::current())
    if (ResourcesManager* resources = service->resourcesManager())
      prompt = resources->welcomePromptFile();
  try {
    player->startPlayingFile(prompt, false, 1.0f);
  } catch (const std::exception& e) {
    // Seen by the check as a prompt that is no longer playing.
    VXLOGS(Log::WRN, "Playout device's check could not play the prompt: " << e.what());
  }
  arm();
}

void AudioCheckChannel::checkRecordDevice(int device) {
  auto player = std::make_shared<VoE::Player>();
  player->setRecordDevice(device);
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    m_recordDevice = device;
    m_player = player;
  }
  try {
    player->startRecording();
  } catch (const std::exception& e) {
    // The ticks start all the same, so the check goes on reporting the player's input level until
    // it is stopped.
    VXLOGS(Log::WRN, "Recording device's check could not record: " << e.what());
  }
  arm();
}

void AudioCheckChannel::arm() {
  // An agent may stop the check from within its report, after which onTick() still gets here; this
  // keeps the timer from starting again.
  if (m_stopped) return;
  // Needs a shared_ptr owner: on a channel not held by one, this throws std::bad_weak_ptr.
  auto self = shared_from_this();
  m_timer.expires_after(std::chrono::milliseconds(100));
  m_timer.async_wait([self](const boost::system::error_code& ec) { self->onTick(ec); });
}

void AudioCheckChannel::onTick(const boost::system::error_code& ec) {
  Utils::LockGuard<Utils::RecursiveMutex> reporting(m_reporting);
  if (ec || m_stopped) return;
  std::shared_ptr<VoE::Player> player;
  int playoutDevice, recordDevice;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    // Copied so that the player and the agent are called without m_mutex held; the local pointer
    // keeps the player alive even if release() takes it away meanwhile.
    player = m_player;
    playoutDevice = m_playoutDevice;
    recordDevice = m_recordDevice;
  }
  if (playoutDevice != -1) {
    // Without an agent the end of the prompt can't be reported, so the check keeps ticking until
    // one is attached.
    if (!m_agent) {
      arm();
      return;
    }
    if (!player || !player->isPlayingFile()) {
      // The last report: level 0 with the finished flag, and no new tick is armed.
      m_agent->onPlayoutDeviceChecked(playoutDevice, 0, true);
      return;
    }
    unsigned level = player->speechOutputLevel();
    // Only changes are reported. The stored level starts at 100, so a first reading of 0 does
    // reach the agent.
    if (level != m_lastPlayoutLevel) {
      m_lastPlayoutLevel = level;
      m_agent->onPlayoutDeviceChecked(playoutDevice, level, false);
    }
  }
  if (recordDevice != -1 && m_agent && player) {
    unsigned level = player->speechInputLevel();
    if (level != m_lastRecordLevel) {
      m_lastRecordLevel = level;
      m_agent->onRecordDeviceChecked(recordDevice, level);
    }
  }
  arm();
}

void AudioCheckChannel::pause() {
  std::shared_ptr<VoE::Player> player;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    // A playout check has no record device, so for it pause() and resume() do nothing. Ticks go on
    // during a pause.
    if (m_recordDevice == -1 || !m_player) return;
    player = m_player;
  }
  VXLOG(Log::EVT, "Pausing recording device's check...");
  player->stopRecording();
  VXLOG(Log::EVT, "Recording device's check is paused");
}

void AudioCheckChannel::resume() {
  std::shared_ptr<VoE::Player> player;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    if (m_recordDevice == -1 || !m_player) return;
    player = m_player;
  }
  VXLOG(Log::EVT, "Resuming recording device's check...");
  try {
    player->startRecording();
  } catch (const std::exception& e) {
    VXLOGS(Log::WRN, "Recording device's check could not record: " << e.what());
  }
  VXLOG(Log::EVT, "Recording device's check is resumed");
}

void AudioCheckChannel::stop() {
  {
    Utils::LockGuard<Utils::RecursiveMutex> reporting(m_reporting);
    // The exchange lets one caller through to release(); a second stop() or the later destructor
    // finds the flag set.
    if (m_stopped.exchange(true)) return;
  }
  release(false);
}

void AudioCheckChannel::release(bool fromDestructor) {
  if (fromDestructor) {
    boost::system::error_code ignored;
    m_timer.cancel(ignored);
  } else {
    // The timer belongs to the io_context's thread; a tick already queued
    // sees the stopped flag and does nothing.
    auto self = shared_from_this();
    boost::asio::post(m_timer.get_executor(), [self] {
      boost::system::error_code ignored;
      self->m_timer.cancel(ignored);
    });
  }
  std::shared_ptr<VoE::Player> player;
  int playoutDevice, recordDevice;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    // Taking the player out under the lock leaves the slow stop calls outside it, and with the
    // indexes at -1 a later pause() or resume() returns early.
    player.swap(m_player);
    playoutDevice = m_playoutDevice;
    recordDevice = m_recordDevice;
    m_playoutDevice = -1;
    m_recordDevice = -1;
  }
  if (player) {
    if (playoutDevice != -1) player->stopPlayingFile();
    if (recordDevice != -1) player->stopRecording();
  }
}

} // namespace kvx
