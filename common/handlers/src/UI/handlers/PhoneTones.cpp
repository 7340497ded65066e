#include "UI/handlers/PhoneTones.h"

#include "Log/Log.h"
#include "Mootline/AudioPlayer.h"
#include "UI/windows/AppPaths.h"
#include "UIValue/TextConvert.h"
#include "Util/Singleton.h"
#include "preferences.h"

#include <sys/stat.h>

#include <utility>

RingingTonePlayer::RingingTonePlayer(const std::string& path, bool loop)
    : m_path(path), m_bLoop(loop) {
  m_pPlayer.reset(os::createAudioPlayer(*this, m_path));
  m_pPlayer->setPlaybackDeviceByName(getDeviceName());
  m_pPlayer->play();
}

RingingTonePlayer::~RingingTonePlayer() {
  m_bStopping = true;
  m_pPlayer->stop();
  m_pPlayer.reset();
}

std::string RingingTonePlayer::getDeviceName() {
  std::string name =
      json::to_string(Util::Singleton<AppPreferences>::instance().getProperty(u"audio.speakers"));
  return name.empty() ? "Same as System" : name;
}

std::string RingingTonePlayer::resolve(const std::string& name) {
  // Scripts name a file of the sound folders; a name with a folder in it
  // (or the parent folder itself) would reach outside them.
  if (name.empty() || name.find('/') != std::string::npos || name == "..") {
    VXLOG(Log::WRN, "[playback] Refused ringing tone name: %s", name.c_str());
    return std::string();
  }
  const AppPaths& paths = Util::Singleton<AppPaths>::instance();
  const std::string own = paths.ringtones + "/" + name;
  struct stat st;
  if (::stat(own.c_str(), &st) == 0) return own;
  return paths.resources + "/" + name;
}

void RingingTonePlayer::playbackStatus(playback::PlaybackStatus status) {
  // The platform player starts over from the beginning after completing.
  if (status == playback::PS_COMPLETE && m_bLoop && !m_bStopping) m_pPlayer->play();
}

namespace {
const std::map<std::string, std::string>& dialpadFiles() {
  static const std::map<std::string, std::string> files = [] {
    std::map<std::string, std::string> m;
    for (char d = '0'; d <= '9'; ++d)
      m[std::string(1, d)] = std::string(1, d) + ".wav";
    m["#"] = "pound.wav";
    m["*"] = "star.wav";
    return m;
  }();
  return files;
}
} // namespace

DialpadTonesPlayer::DialpadTonesPlayer() {
  loadPlayers();
}

DialpadTonesPlayer::~DialpadTonesPlayer() {
  m_queue.clear();
  m_xCurrent.reset();
  m_players.clear();
}

void DialpadTonesPlayer::loadPlayers() {
  const std::string& folder = Util::Singleton<AppPaths>::instance().resources;
  for (const auto& key : dialpadFiles())
    m_players[key.first] = boost::shared_ptr<playback::AudioPlayer>(
        os::createAudioPlayer(*this, folder + "/" + key.second));
}

void DialpadTonesPlayer::playTone(const std::string& key) {
  if (m_xCurrent || m_starting) {
    if (m_queue.size() >= maxQueuedKeys) {
      VXLOG(Log::WRN, "[playback] Dialpad queue full, key dropped: %s", key.c_str());
      return;
    }
    VXLOG(Log::EVT, "[playback] Put in a queue");
    m_queue.push_back(key);
    return;
  }
  startFrom(key);
}

// One loop instead of a start per failure from inside play(): an unknown
// key or a tone that fails at once moves on to the next queued key, so the
// queue never stalls and the stack does not grow with it.
void DialpadTonesPlayer::startFrom(std::string key) {
  m_starting = true;
  for (;;) {
    auto found = m_players.find(key);
    if (found == m_players.end()) {
      VXLOG(Log::WRN, "[playback] Missing dialpad key id: %s", key.c_str());
    } else {
      m_xCurrent = found->second;
      m_failedWhileStarting = false;
      m_xCurrent->play();
      if (!m_failedWhileStarting) break; // playing; its end starts the next
    }
    m_xCurrent.reset();
    if (m_queue.empty()) break;
    key = std::move(m_queue.front());
    m_queue.pop_front();
  }
  m_starting = false;
}

void DialpadTonesPlayer::playbackStatus(playback::PlaybackStatus status) {
  if (status != playback::PS_ERROR && status != playback::PS_COMPLETE) return;
  if (m_starting) {
    // Reported from inside play(): the starting loop goes on.
    m_failedWhileStarting = true;
    if (m_xCurrent) m_xCurrent->setCurrentTime(0.0f);
    return;
  }
  if (m_xCurrent) m_xCurrent->setCurrentTime(0.0f);
  m_xCurrent.reset();
  if (m_queue.empty()) return;
  std::string next = std::move(m_queue.front());
  m_queue.pop_front();
  startFrom(next);
}
