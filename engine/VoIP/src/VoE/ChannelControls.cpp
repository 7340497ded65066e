// The controls of a running voice channel: mute, hold, server mute, DTMF,
// the mute prompts, ring-back and busy tones with their time-outs, the
// one-second tick, ended files, soft mute and sound sharing.

#include "VoE/Channel.h"

#include "VoE/CustomAudioTransport.h"
#include "VoE/ExternalCaptureDevice.h"
#include "VoE/FileSource.h"

#include "Log/Log.h"
#include "MediaDispatcher.h"
#include "OLCManager.h"
#include "ResourcesManager.h"
#include "VoIPService.h"
#include "VoIPSession.h"

#include "MediaLayer/AudioMixer.h"
#include "MediaLayer/AudioStreams.h"

namespace kvx {
namespace VoE {

namespace {

// RFC 4733 events at 8 kHz, 160 ms each.
constexpr int kDtmfPayloadType = 101;
constexpr int kDtmfFrequency = 8000;
constexpr int kDtmfDurationMs = 160;

} // namespace

void Channel::setSendMuted(bool muted) {
  m_bSendMuted = muted;
  applySendMute();
}

void Channel::applySendMute() {
  // On the bridge path the bridge mutes the line itself; on the direct path
  // its mute holds here, and neither switch undoes the other.
  if (m_pxSendStream)
    m_pxSendStream->SetMuted(m_bSendMuted || (m_bPeerToPeer && m_xConfig.serverMuted));
}

// ---- posted controls -----------------------------------------------------------------

void Channel::mute(bool on) {
  post([this, on] {
    // The user's own switch during a prompt is the user's: the prompt's end
    // no longer restores what it took.
    m_bMutedForPrompt = false;
    setSendMuted(on);
    m_xConfig.muted = on;
  });
}

void Channel::hold(bool on) {
  post([this, on] { m_xConfig.held = on; });
}

void Channel::serverMuteChanged(bool on) {
  post([this, on] { onServerMuteChanged(on); });
}

void Channel::onServerMuteChanged(bool on) {
  VXLOGS(Log::EVT, "Channel(id=" << m_uId << ")'s server mute state is " << (on ? "on" : "off"));
  m_xConfig.serverMuted = on;
  if (m_bPeerToPeer) applySendMute();
}

void Channel::sendDTMF(int event, bool) {
  post([this, event] { onSendDTMF(event); });
}

void Channel::onSendDTMF(int event) {
  if (!m_bStarted || !m_pxSendStream) return;
  if (m_pxSendStream->SendTelephoneEvent(kDtmfPayloadType, kDtmfFrequency, event, kDtmfDurationMs))
    VXLOGS(Log::EVT, "Channel(id=" << m_uId << "): sent DTMF event(" << event << ")");
  else
    VXLOGS(Log::FLT, "Channel(id=" << m_uId << "): failed to send DTMF event(" << event << ")");
}

void Channel::playMutePrompt(bool muted) {
  post([this, muted] { onPlayMutePrompt(muted); });
}

void Channel::onPlayMutePrompt(bool muted) {
  if (!m_bStarted || m_bEveryoneLeft) return;
  VoIPService* service = VoIPService::current();
  ResourcesManager* resources = service ? service->resourcesManager() : nullptr;
  const std::string path =
      resources ? (muted ? resources->lineMutePromptFile() : resources->lineUnmutePromptFile())
                : std::string();
  stopFile();
  m_bPromptPlayed = true;
  if (!m_xConfig.muted && !m_bMutedForPrompt) {
    // The microphone is off while the prompt plays.
    m_bMutedForPrompt = true;
    setSendMuted(true);
    m_xConfig.muted = true;
  }
  if (!path.empty()) playFile(path, false);
}

void Channel::participantJoined(const SessionController::Participant&) {
  post([this] { evaluateRinging(); });
}

void Channel::participantLeft(const SessionController::Participant&) {
  post([this] { evaluateRinging(); });
}

bool Channel::isRingingOn() const {
  return m_bRingingTone.load() && !m_bOthersPresent.load();
}

// ---- ring-back -----------------------------------------------------------------------

void Channel::evaluateRinging() {
  if ((!m_xConfig.ringingTone && !m_xConfig.busyTone) || m_bEveryoneLeft) return;
  bool present = false;
  if (const boost::shared_ptr<VoIPSession> s = session()) {
    for (const auto& entry : s->controller().participants()) {
      const SessionController::Participant& p = entry.second;
      if (p.id == m_xConfig.localSsrc) continue;
      // A "Private-ASD" participant counts only while it shows its video.
      if (p.privateASD && !p.hasMedia(VoIPClient::MT_Video, true)) continue;
      present = true;
      break;
    }
  }
  if (present) m_bOthersSeen = true;
  if (!present && m_bOthersSeen) {
    m_bEveryoneLeft = true;
    m_uBusyTicks = 0;
    if (m_xConfig.busyTone) playTone(true);
    return;
  }
  if (present == m_bOthersPresent) return;
  m_bOthersPresent = present;
  if (m_bPromptPlayed) return;
  if (!present && m_xConfig.ringingTone)
    playTone(false);
  else
    stopFile();
}

void Channel::playTone(bool busy) {
  if (!m_bStarted) return;
  VoIPService* service = VoIPService::current();
  ResourcesManager* resources = service ? service->resourcesManager() : nullptr;
  stopFile();
  if (!resources) return;
  playFile(busy ? resources->busyToneFile() : resources->ringingToneFile(), true);
}

void Channel::playFile(const std::string& path, bool loop) {
  if (!m_pxMixer) return;
  try {
    m_pxFileSource = std::make_shared<FileSource>(m_uId, path, loop);
    m_pxMixer->AddSource(m_pxFileSource.get());
  } catch (const std::exception& e) {
    m_pxFileSource.reset();
    VXLOGS(Log::WRN, "Channel(id=" << m_uId << ") can't play [" << path << "]: " << e.what());
  }
}

void Channel::stopFile() {
  if (!m_bStarted || !m_pxFileSource) return;
  if (m_pxMixer) m_pxMixer->RemoveSource(m_pxFileSource.get());
  m_pxFileSource.reset();
}

// ---- tick and ended files ----------------------------------------------------------------

void Channel::onTimerEvent() {
  if (m_xConfig.ringingTone && !m_bOthersPresent && m_xConfig.ringingTimeout != 0) {
    ++m_uRingingTicks;
    if (m_uRingingTicks == m_xConfig.ringingTimeout) onRingingTerminated(false);
  }
  if (m_bEveryoneLeft && m_xConfig.busyTone && m_xConfig.busyTimeout != 0) {
    ++m_uBusyTicks;
    if (m_uBusyTicks == m_xConfig.busyTimeout) onRingingTerminated(true);
  }
  if (m_bStarted && m_pxFileSource && m_pxFileSource->hasEnded())
    fileSourceEnded(m_pxFileSource.get());
}

void Channel::fileSourceEnded(FileSource* source) {
  // A late notice of a file replaced meanwhile stops nothing.
  if (!m_bStarted || !m_pxFileSource || m_pxFileSource.get() != source) return;
  // The end restores what the prompt took, whichever sees it first.
  if (m_bMutedForPrompt) {
    setSendMuted(false);
    m_xConfig.muted = false;
  }
  stopFile();
  m_bMutedForPrompt = false;
  m_bOthersPresent = true;
  evaluateRinging();
}

void Channel::onRingingTerminated(bool busy) {
  if (m_bRingingTerminated) return;
  m_bRingingTerminated = true;
  const boost::shared_ptr<VoIPSession> s = session();
  if (!s) return;
  if (boost::shared_ptr<MediaDispatcher> d = OLCManager::instance()->mediaDispatcherBySession(s))
    d->audioRingingTerminated(busy);
}

// ---- soft mute and sound sharing (blocking) --------------------------------------------

bool Channel::setSoftMuteMode(uint32_t mode) {
  bool r = false;
  callAndWait([this, mode, &r] {
    if (!m_bRunning || !m_pxCustomTransport) return;
    m_pxCustomTransport->setSoftMuteMode(mode);
    r = true;
  });
  return r;
}

uint32_t Channel::getSoftMuteMode() {
  uint32_t r = 0;
  callAndWait([this, &r] {
    if (m_bRunning && m_pxCustomTransport) r = m_pxCustomTransport->getSoftMuteMode();
  });
  return r;
}

bool Channel::setSoundSharingPaused(bool paused) {
  bool r = false;
  callAndWait([this, paused, &r] {
    if (!m_bRunning || !m_pxCustomTransport) return;
    m_pxCustomTransport->pauseExternalCaptureDevices(paused);
    r = true;
  });
  return r;
}

bool Channel::isSoundSharingPaused() {
  bool r = false;
  callAndWait([this, &r] {
    if (m_bRunning && m_pxCustomTransport)
      r = m_pxCustomTransport->isExternalCaptureDevicesPaused();
  });
  return r;
}

bool Channel::setSoundSharingEnabled(bool enabled) {
  bool r = false;
  callAndWait([this, enabled, &r] {
    if (!m_bRunning || !m_pxCustomTransport) return;
    // Nothing attaches a capture device to a channel: on gives false.
    if (enabled || !m_pxSharedSound) return;
    m_pxCustomTransport->removeExternalCaptureDevice(m_pxSharedSound);
    m_pxSharedSound->stop();
    m_pxSharedSound.reset();
    r = true;
  });
  return r;
}

bool Channel::isSoundSharingEnabled() {
  bool r = false;
  callAndWait([this, &r] {
    if (m_bRunning && m_pxSharedSound) r = m_pxSharedSound->isActive();
  });
  return r;
}

} // namespace VoE
} // namespace kvx
