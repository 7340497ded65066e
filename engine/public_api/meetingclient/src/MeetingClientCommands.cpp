// The application's commands to the call: media starts and stops, the
// screen-sharing engine's agent, mute, hold, DTMF and the retained call. They
// run on the client's io_context thread; the call line answers later through
// its events. The line is used through a counted copy, never under a lock,
// since its calls may come back into this client.

#include "MeetingClient.h"

#include "AudioEngine.h"
#include "ConferenceDescriptor.h"
#include "Log/Log.h"
#include "ScreenSharingController.h"
#include "ScreenSharingEngine.h"
#include "VideoController.h"
#include "VoIPClient.h"

#include <boost/thread/lock_types.hpp>
#include <boost/weak_ptr.hpp>

#include <cstdint>
#include <set>

namespace tvrq {

namespace {
using ClientReadLock = Utils::StdSharedLockGuard;
using ClientWriteLock = Utils::LockGuard<Utils::StdSharedMutex>;
using Line = kvx::VoIPClient;

std::set<Line::MediaInfo> only(Line::MediaType type) {
  return std::set<Line::MediaInfo>{Line::MediaInfo(type, -1)};
}
} // namespace

bool MeetingClient::retainCall() {
  {
    ClientWriteLock lock(m_xStateLock);
    m_xAdvancedCallState.requested.store(true);
  }
  logAdvancedCallState();
  if (const auto line = getVoIPClient()) line->retainCall();
  return true;
}

bool MeetingClient::sendDTMFCommand(const std::string& digits) {
  if (!isStarted()) return false;
  const auto line = getVoIPClient();
  if (!line) return false;
  line->sendDTMF(digits);
  return true;
}

bool MeetingClient::toggleMute() {
  const bool started = isStarted();
  if (started) {
    bool muted;
    {
      ClientReadLock lock(m_xStateLock);
      muted = m_bMuted;
    }
    if (const auto line = getVoIPClient()) line->muteCall(!muted);
  }
  return started;
}

bool MeetingClient::toggleHold() {
  const bool started = isStarted();
  if (started) {
    bool held;
    {
      ClientReadLock lock(m_xStateLock);
      held = m_bOnHold;
    }
    if (const auto line = getVoIPClient()) line->holdCall(!held);
  }
  return started;
}

bool MeetingClient::startAudio() {
  if (!isStarted()) return false;
  const auto line = getVoIPClient();
  kvx::AudioEngine* audio = line ? line->audioEngine() : nullptr;
  if (!audio || !audio->isStarted()) return false;
  line->addMedia(only(Line::MT_Audio));
  return true;
}

bool MeetingClient::stopAudio() {
  if (!isStarted()) return false;
  const auto line = getVoIPClient();
  kvx::AudioEngine* audio = line ? line->audioEngine() : nullptr;
  if (!audio || !audio->isStarted()) return false;
  line->delMedia(only(Line::MT_Audio));
  return true;
}

bool MeetingClient::startVideo(bool presenter, bool force) {
  VXLOG(Log::INF, "startVideo bPresenter = %d bForce = %d", presenter ? 1 : 0, force ? 1 : 0);
  if (!isStarted()) return false;
  const auto line = getVoIPClient();
  if (!line) return false;
  {
    // Asked as a change of the own video: a start while it runs (another
    // mode, say) changes nothing the flags would show.
    const bool running = hasVideo();
    ClientWriteLock lock(m_xStateLock);
    if (m_eVideoAsked == VideoAsked::Stop || !running) m_eVideoAsked = VideoAsked::Start;
  }
  if (hasAudio() && !isWelcomePlayed()) {
    VXLOG(Log::INF, "startVideo will be delayed till Welcome prompt played");
    // The queue is the client's own: a plain pointer is enough.
    delayVideoCommand([this, presenter, force] { startVideo(presenter, force); });
    return true;
  }
  {
    ClientWriteLock lock(m_xStateLock);
    m_bVideoPresenter = presenter;
  }
  line->enableBroadcasting(Line::MT_Video, true, presenter, force);
  return true;
}

bool MeetingClient::startVideo() {
  bool presenter;
  {
    ClientReadLock lock(m_xStateLock);
    presenter = m_bVideoPresenter;
  }
  return startVideo(presenter, false);
}

bool MeetingClient::stopVideo(bool moderatorGroup) {
  if (!isStarted()) return false;
  const auto line = getVoIPClient();
  if (!line) return false;
  {
    const bool running = hasVideo();
    ClientWriteLock lock(m_xStateLock);
    m_bVideoPresenter = false;
    if (m_eVideoAsked == VideoAsked::Start || running) m_eVideoAsked = VideoAsked::Stop;
  }
  // A start still waiting for the welcome prompt would turn the video on
  // after this stop.
  m_xDelayedVideoCommands.clear();
  line->enableBroadcasting(Line::MT_Video, false, false, false);
  if (moderatorGroup && getClientRole() == types::CallRole::Moderator)
    promoteVideoGroup(types::CallRole::Speaker, false);
  return true;
}

void MeetingClient::promoteVideoGroup(types::CallRole role, bool allow) {
  if (getGroupState(role).videoAllowed == allow) return;
  if (const auto video = getVideoController()) video->promoteVideoGroup(role, allow);
}

bool MeetingClient::startScreenSharingMedia(bool presenter, bool force) {
  VXLOG(Log::EVT, "startScreenSharingMedia bPresenter = %d bForce = %d", presenter ? 1 : 0,
        force ? 1 : 0);
  const auto line = getVoIPClient();
  if (!line) return false;
  if (hasAudio() && !isWelcomePlayed()) {
    VXLOG(Log::INF, "startScreenSharingMedia will be delayed till Welcome prompt played");
    // A weak reference: the queue is the client's own, and a command that
    // never runs would otherwise keep the client for good.
    const boost::weak_ptr<MeetingClient> weak = shared_from_this();
    delayScreenSharingCommand([weak, presenter, force] {
      if (const auto self = weak.lock()) self->startScreenSharingMedia(presenter, force);
    });
    return true;
  }
  line->enableBroadcasting(Line::MT_ScreenSharing, true, presenter, force);
  return true;
}

bool MeetingClient::stopScreenSharingMedia() {
  VXLOG(Log::EVT, "stopScreenSharingMedia");
  if (!isStarted()) return false;
  const auto line = getVoIPClient();
  if (!line) return false;
  line->enableBroadcasting(Line::MT_ScreenSharing, false, false, false);
  ClientWriteLock lock(m_xStateLock);
  m_bScreenSharingMediaTerminating = true;
  return true;
}

void MeetingClient::startScreenSharingAgent() {
  const auto conference = getConferenceDescriptor();
  const uint64_t number = conference ? conference->getConferenceNumber() : 0;
  if (number == 0) return;
  const auto ss = getScreenSharingController();
  if (!ss) return;
  kvx::ScreenSharingEngine* engine = screenSharingEngine();
  if (!engine || engine->agent()) return;
  engine->setAgent(ss.get(), number);
}

void MeetingClient::clearScreenSharingAgent() {
  if (kvx::ScreenSharingEngine* engine = screenSharingEngine()) engine->setAgent(nullptr, 0);
}

void MeetingClient::setWelcomePromptEnable(bool enable) {
  ClientReadLock lock(m_xVoIPClientLock);
  if (kvx::AudioEngine* audio = m_pVoIPClient ? m_pVoIPClient->audioEngine() : nullptr)
    audio->enableWelcomePrompt(enable);
}

} // namespace tvrq
