/*
 * Holds the audio settings of one session and routes audio calls to where they take effect.
 * Device, volume and voice-quality calls go to the VoE::Engine instance, while sound sharing, soft
 * mute and the device restart go to the session's voice channel; both are looked up anew on each
 * call and may be missing. Events flow the other way, through the on...Updated methods, which
 * filter them before they reach the agent. The agent and the engine's state point at each other
 * without ownership, so whichever goes first has to clear the other's pointer.
 */
#include "AudioEngine.h"

#include "AudioCheckChannel.h"
#include "MediaDispatcher.h"
#include "OLCManager.h"
#include "VoE/Channel.h"
#include "VoE/Engine.h"
#include "VoIPException.h"
#include "VoIPSession.h"

#include <memory>

namespace kvx {

// The state behind AudioEngine. It is a separate class so that an agent can hold a pointer to it
// and detach itself when destroyed.
class AudioEngineImpl {
public:
  explicit AudioEngineImpl(const boost::shared_ptr<VoIPSession>& s)
      : session(s), dispatcher(OLCManager::instance()->mediaDispatcherBySession(s)) {
    const auto engine = VoE::Engine::instance();
    // Without a voice engine both indexes stay at -1, which means no device is chosen.
    playoutDevice = engine ? engine->defaultPlayoutDevice() : -1;
    recordDevice = engine ? engine->defaultRecordDevice() : -1;
  }

  ~AudioEngineImpl() {
    // Comes first so that the checks lose their agent pointer before they are stopped.
    forgetAgent();
    if (playoutCheck) playoutCheck->stop();
    if (recordCheck) recordCheck->stop();
    if (player) player->stop();
  }

  void forgetAgent() {
    // Clears this side only; the agent's own m_engine is left to the caller, which is either the
    // dying agent or the facade.
    agent = nullptr;
    if (playoutCheck) playoutCheck->setAgent(nullptr);
    if (recordCheck) recordCheck->setAgent(nullptr);
  }

  // The session's voice channel, or null.
  boost::shared_ptr<VoE::Channel> channel() const {
    // A missing dispatcher, a missing engine or one of another type all end as null, so callers
    // need a single test.
    if (!dispatcher) return nullptr;
    return boost::dynamic_pointer_cast<VoE::Channel>(dispatcher->engine(1));
  }

  static std::shared_ptr<VoE::Engine> voe() { return VoE::Engine::instance(); }

  // Not owned. Cleared by the agent's destructor or replaced through setAgent().
  AudioEngine::Agent* agent = nullptr;
  boost::shared_ptr<VoIPSession> session;
  boost::shared_ptr<MediaDispatcher> dispatcher;
  // An index into the voice engine's codec list; -1 means none is chosen.
  int activeCodec = -1;
  int playoutDevice = -1;
  int recordDevice = -1;
  bool announceSpeechLevels = false;
  bool announceVolumeLevels = false;
  bool announceActiveSpeaker = false;
  bool welcomePrompt = true;
  bool allPrompts = true;
  bool ringingTone = false;
  unsigned ringingToneTimeout = 0;
  bool busyTone = false;
  unsigned busyToneTimeout = 0;
  // The last values passed to the agent, volumes in their raw 0-255 form. -1 means nothing was
  // reported since announcing was last switched.
  int lastRecordVolume = -1;
  int lastPlayoutVolume = -1;
  int lastInputLevel = -1;
  int lastOutputLevel = -1;
  std::shared_ptr<AudioCheckChannel> playoutCheck;
  std::shared_ptr<AudioCheckChannel> recordCheck;
  std::shared_ptr<AudioPlayer> player;
};

namespace {

// Percent from a 0-255 voice-engine volume and back, truncated.
int toPercent(unsigned raw) {
  // Truncation makes the round trip lossy: 50 percent becomes raw 127 (from 127.5), and 127 reads
  // back as 49 percent (from 49.8).
  return static_cast<int>(static_cast<double>(static_cast<float>(raw)) / 255.0 * 100.0);
}

unsigned toRaw(int percent) {
  return static_cast<unsigned>(static_cast<double>(static_cast<float>(percent)) / 100.0 * 255.0);
}

} // namespace

// ---------------------------------------------------------------- agent

AudioEngine::Agent::Agent() = default;

AudioEngine::Agent::~Agent() {
  // The engine may point at a different agent by now, and that one must not be detached.
  if (m_engine && m_engine->agent == this) m_engine->forgetAgent();
  m_engine = nullptr;
}

void AudioEngine::Agent::onActiveSpeakerUpdated(const std::map<unsigned, int>&) {}
void AudioEngine::Agent::onAudioRingingTerminated(bool) {}
void AudioEngine::Agent::onRecordDeviceInitError(int) {}

// ---------------------------------------------------------------- facade

AudioEngine::AudioEngine(const boost::shared_ptr<VoIPSession>& session)
    : m_impl(new AudioEngineImpl(session)) {}

AudioEngine::~AudioEngine() {
  // The checks are stopped while the agent is still attached. Its back pointer is then cleared
  // before the delete, or the agent's destructor would later read freed memory.
  stopPlayoutDeviceCheck();
  stopRecordDeviceCheck();
  if (m_impl->agent) m_impl->agent->m_engine = nullptr;
  delete m_impl;
}

AudioEngine::Agent* AudioEngine::agent() const {
  return m_impl->agent;
}

void AudioEngine::setAgent(Agent* agent) {
  // The old agent is released before the new one is linked, so setting the same agent twice leaves
  // it attached. The comparison spares an agent that has since been attached to another engine.
  if (m_impl->agent && m_impl->agent->m_engine == m_impl) m_impl->agent->m_engine = nullptr;
  m_impl->agent = agent;
  // Running checks hold their own copy of the agent pointer and have to be given the new one as
  // well.
  if (m_impl->playoutCheck) m_impl->playoutCheck->setAgent(agent);
  if (m_impl->recordCheck) m_impl->recordCheck->setAgent(agent);
  if (agent) agent->m_engine = m_impl;
}

bool AudioEngine::welcomePromptEnabled() const {
  return m_impl->welcomePrompt;
}
void AudioEngine::enableWelcomePrompt(bool enable) {
  m_impl->welcomePrompt = enable;
}
bool AudioEngine::allPromptsEnabled() const {
  return m_impl->allPrompts;
}
void AudioEngine::enableAllPrompts(bool enable) {
  m_impl->allPrompts = enable;
}
bool AudioEngine::ringingToneEnabled() const {
  return m_impl->ringingTone;
}
unsigned AudioEngine::ringingToneTimeout() const {
  return m_impl->ringingToneTimeout;
}

void AudioEngine::enableRingingTone(bool enable, unsigned timeout) {
  // Prompts are touched only when the state flips. Switching off sets allPrompts to true and
  // doesn't bring back an earlier value; a repeated call with the same state just updates the
  // timeout.
  if (enable != m_impl->ringingTone) {
    if (m_impl->ringingTone) m_impl->allPrompts = true;
    m_impl->ringingTone = enable;
    if (enable) m_impl->allPrompts = false;
  }
  m_impl->ringingToneTimeout = timeout;
}

bool AudioEngine::busyToneEnabled() const {
  return m_impl->busyTone;
}
unsigned AudioEngine::busyToneTimeout() const {
  return m_impl->busyToneTimeout;
}

void AudioEngine::enableBusyTone(bool enable, unsigned timeout) {
  // Unlike the ringing tone, this leaves allPrompts as it is.
  m_impl->busyTone = enable;
  m_impl->busyToneTimeout = timeout;
}

bool AudioEngine::announceActiveSpeaker() const {
  return m_impl->announceActiveSpeaker;
}

void AudioEngine::enableActiveSpeakerAnnounce(bool enable) {
  m_impl->announceActiveSpeaker = enable;
  // The setting is kept here for filtering and also handed to the session, when there is one.
  if (m_impl->session) m_impl->session->enableActiveSpeakerAnnounce(enable);
}

bool AudioEngine::announceSpeechLevels() const {
  return m_impl->announceSpeechLevels;
}

void AudioEngine::enableSpeechLevelsAnnounce(bool enable) {
  m_impl->announceSpeechLevels = enable;
  // Forgetting the last levels makes the next pair go out even if it equals the one reported
  // before.
  m_impl->lastInputLevel = m_impl->lastOutputLevel = -1;
}

bool AudioEngine::announceVolumeLevels() const {
  return m_impl->announceVolumeLevels;
}

void AudioEngine::enableVolumeLevelsAnnounce(bool enable) {
  m_impl->announceVolumeLevels = enable;
  m_impl->lastRecordVolume = m_impl->lastPlayoutVolume = -1;
}

void AudioEngine::onActiveSpeakerUpdated(const std::map<unsigned, int>& speakers) {
  Agent* a = m_impl->agent;
  if (!a || !m_impl->announceActiveSpeaker) return;
  // The agent hears of each speaker singly, in ascending id order, and then gets the whole map in
  // one call. An empty map produces no call at all. No comparison with the previous map is made
  // here.
  for (const auto& s : speakers)
    a->onActiveSpeakerUpdated(s.first, static_cast<unsigned>(s.second));
  if (!speakers.empty()) a->onActiveSpeakerUpdated(speakers);
}

void AudioEngine::onSpeechLevelsUpdated(unsigned input, unsigned output) {
  Agent* a = m_impl->agent;
  if (!a || !m_impl->announceSpeechLevels) return;
  // Both values are negative only before the first report. After 3 and 5 were reported, another 3
  // and 5 is dropped, while 3 and 6 goes out because one changed value is enough.
  const bool fresh = m_impl->lastInputLevel < 0 && m_impl->lastOutputLevel < 0;
  if (!fresh && static_cast<int>(input) == m_impl->lastInputLevel &&
      static_cast<int>(output) == m_impl->lastOutputLevel)
    return;
  m_impl->lastInputLevel = static_cast<int>(input);
  m_impl->lastOutputLevel = static_cast<int>(output);
  a->onSpeechLevelsUpdated(input, output);
}

void AudioEngine::onVolumeLevelsUpdated(unsigned record, unsigned playout) {
  Agent* a = m_impl->agent;
  if (!a || !m_impl->announceVolumeLevels) return;
  const bool fresh = m_impl->lastRecordVolume < 0 && m_impl->lastPlayoutVolume < 0;
  // The comparison uses raw volumes, the report percentages. Raw 1 followed by raw 2 therefore
  // gives two reports that both say 0 percent.
  if (!fresh && static_cast<int>(record) == m_impl->lastRecordVolume &&
      static_cast<int>(playout) == m_impl->lastPlayoutVolume)
    return;
  m_impl->lastRecordVolume = static_cast<int>(record);
  m_impl->lastPlayoutVolume = static_cast<int>(playout);
  a->onVolumeLevelsUpdated(static_cast<int>(record / 255.0 * 100.0),
                           static_cast<int>(playout / 255.0 * 100.0));
}

bool AudioEngine::isStarted() const {
  const auto e = AudioEngineImpl::voe();
  return e && e->isStarted();
}

int AudioEngine::playoutDevice() const {
  return m_impl->playoutDevice;
}
int AudioEngine::recordDevice() const {
  return m_impl->recordDevice;
}

void AudioEngine::setPlayoutDevice(int index) {
  // Remembered even without a voice engine, since playFile() falls back on this index.
  m_impl->playoutDevice = index;
  if (m_impl->playoutCheck) m_impl->playoutCheck->pause();
  if (const auto e = AudioEngineImpl::voe()) e->setPlayoutDevice(index, true);
  if (m_impl->playoutCheck) m_impl->playoutCheck->resume();
}

void AudioEngine::setRecordDevice(int index) {
  m_impl->recordDevice = index;
  // The record check stops recording while the voice engine switches devices and starts again
  // afterwards. It goes on with the player it already had, so the device under test stays the
  // same.
  if (m_impl->recordCheck) m_impl->recordCheck->pause();
  if (const auto e = AudioEngineImpl::voe()) e->setRecordDevice(index, true);
  if (m_impl->recordCheck) m_impl->recordCheck->resume();
}

std::vector<std::string> AudioEngine::availablePlayoutDevices() const {
  const auto e = AudioEngineImpl::voe();
  return e ? e->playoutDevices() : std::vector<std::string>();
}

std::vector<std::string> AudioEngine::availableRecordDevices() const {
  const auto e = AudioEngineImpl::voe();
  return e ? e->recordDevices() : std::vector<std::string>();
}

int AudioEngine::playoutVolume() const {
  const auto e = AudioEngineImpl::voe();
  // Without a voice engine the volume reads as 0 percent.
  return toPercent(e ? e->speakerVolume() : 0);
}

int AudioEngine::recordVolume() const {
  const auto e = AudioEngineImpl::voe();
  return toPercent(e ? e->micVolume() : 0);
}

void AudioEngine::setPlayoutVolume(int percent) {
  if (const auto e = AudioEngineImpl::voe()) e->setSpeakerVolume(toRaw(percent));
}

void AudioEngine::setRecordVolume(int percent) {
  if (const auto e = AudioEngineImpl::voe()) e->setMicVolume(toRaw(percent));
}

void AudioEngine::restartAudioDevices() {
  if (const auto c = m_impl->channel()) c->restartAudioDevices();
}

void AudioEngine::checkPlayoutDevice(int device) {
  const auto devices = availablePlayoutDevices();
  // The sign is tested before the cast, which would turn -1 into a huge index. Without a voice
  // engine the list is empty and every index is refused. As this comes before the stop, a bad
  // index leaves a running check untouched.
  if (device < 0 || static_cast<size_t>(device) >= devices.size())
    throw VoIPException("Playout device is out of range");
  stopPlayoutDeviceCheck();
  // The channel has to be created through a shared_ptr because its timer takes shared_from_this().
  // Its constructor throws VoIPException when the VoIP service isn't running; the previous check
  // is already gone by then.
  m_impl->playoutCheck = std::make_shared<AudioCheckChannel>();
  // Set before the check starts, as the ticks read the agent from another call chain and a playout
  // check idles without one.
  m_impl->playoutCheck->setAgent(m_impl->agent);
  m_impl->playoutCheck->checkPlayoutDevice(device);
}

void AudioEngine::checkRecordDevice(int device) {
  const auto devices = availableRecordDevices();
  if (device < 0 || static_cast<size_t>(device) >= devices.size())
    throw VoIPException("Record device is out of range");
  stopRecordDeviceCheck();
  m_impl->recordCheck = std::make_shared<AudioCheckChannel>();
  m_impl->recordCheck->setAgent(m_impl->agent);
  m_impl->recordCheck->checkRecordDevice(device);
}

void AudioEngine::stopPlayoutDeviceCheck() {
  if (!m_impl->playoutCheck) return;
  m_impl->playoutCheck->stop();
  // Drops this side's reference only; a queued tick or the posted timer cancel may keep the
  // channel alive a little longer.
  m_impl->playoutCheck.reset();
}

void AudioEngine::stopRecordDeviceCheck() {
  if (!m_impl->recordCheck) return;
  m_impl->recordCheck->stop();
  m_impl->recordCheck.reset();
}

void AudioEngine::playFile(const std::string& name, int device, bool loop, float volumeScaling) {
  // Comes before the name test, so an empty name just stops the current file.
  stopPlayingFile();
  if (name.empty()) return;
  m_impl->player = std::make_shared<AudioPlayer>();
  // A negative device selects the session's playout device, which may itself be -1 if none was
  // chosen.
  m_impl->player->playFile(device >= 0 ? device : m_impl->playoutDevice, name, loop, volumeScaling);
}

void AudioEngine::stopPlayingFile() {
  if (!m_impl->player) return;
  m_impl->player->stop();
  m_impl->player.reset();
}

void AudioEngine::setSoundSharingDeviceName(const std::string& name) {
  if (const auto e = AudioEngineImpl::voe()) e->setSoundSharingDeviceName(name);
}

bool AudioEngine::setSoundSharingEnabled(bool enabled) {
  // These calls act on this session's channel, not on the voice engine as the device and volume
  // setters do.
  const auto c = m_impl->channel();
  return c ? c->setSoundSharingEnabled(enabled) : false;
}

bool AudioEngine::setSoundSharingPaused(bool paused) {
  const auto c = m_impl->channel();
  return c ? c->setSoundSharingPaused(paused) : false;
}

bool AudioEngine::isSoundSharingEnabled() const {
  const auto c = m_impl->channel();
  return c ? c->isSoundSharingEnabled() : false;
}

bool AudioEngine::isSoundSharingPaused() const {
  const auto c = m_impl->channel();
  return c ? c->isSoundSharingPaused() : false;
}

bool AudioEngine::setSoftMuteMode(unsigned mode) {
  const auto c = m_impl->channel();
  return c ? c->setSoftMuteMode(mode) : false;
}

unsigned AudioEngine::getSoftMuteMode() const {
  const auto c = m_impl->channel();
  return c ? c->getSoftMuteMode() : 0;
}

namespace {

VoE::VQEConfig currentVQE() {
  const auto e = VoE::Engine::instance();
  // Without a voice engine the callers see a default configuration, so the getters still fill in
  // their results.
  return e ? e->getVQEConfig() : VoE::VQEConfig();
}

int storeVQE(const VoE::VQEConfig& config) {
  const auto e = VoE::Engine::instance();
  // The only failure the setters report: -1 means there was no voice engine and the change is
  // lost, 0 that the configuration was handed over.
  if (!e) return -1;
  e->setVQEConfig(config);
  return 0;
}

} // namespace

void AudioEngine::getNsStatus(bool& enabled, VoE::VQEConfig::NsLevel& level) const {
  const auto c = currentVQE();
  enabled = c.nsEnabled;
  level = c.nsLevel;
}

int AudioEngine::setNsStatus(bool enabled, VoE::VQEConfig::NsLevel level) {
  // Starts from the current configuration so that the other settings survive, as storeVQE()
  // replaces all of them at once. The other voice-quality setters work the same way.
  auto c = currentVQE();
  c.nsEnabled = enabled;
  c.nsLevel = level;
  return storeVQE(c);
}

void AudioEngine::getAgcStatus(bool& enabled, VoE::VQEConfig::AgcMode& mode) const {
  const auto c = currentVQE();
  enabled = c.agcEnabled;
  mode = c.agcMode;
}

int AudioEngine::setAgcStatus(bool enabled, VoE::VQEConfig::AgcMode mode) {
  auto c = currentVQE();
  c.agcEnabled = enabled;
  c.agcMode = mode;
  return storeVQE(c);
}

void AudioEngine::getEcStatus(bool& enabled, VoE::VQEConfig::EcMode& mode) const {
  const auto c = currentVQE();
  enabled = c.ecEnabled;
  mode = c.ecMode;
}

int AudioEngine::setEcStatus(bool enabled, VoE::VQEConfig::EcMode mode) {
  auto c = currentVQE();
  c.ecEnabled = enabled;
  c.ecMode = mode;
  return storeVQE(c);
}

bool AudioEngine::builtInAECEnabled() const {
  return currentVQE().builtinAec;
}

int AudioEngine::enableBuiltInAEC(bool enable) {
  auto c = currentVQE();
  c.builtinAec = enable;
  return storeVQE(c);
}

std::vector<std::string> AudioEngine::availableCodecs() const {
  std::vector<std::string> names;
  // The position of a name here is the index setActiveCodec() expects, because activeCodec() looks
  // it up in the same list.
  if (const auto e = AudioEngineImpl::voe())
    for (const auto& c : e->codecs())
      names.push_back(c.name);
  return names;
}

void AudioEngine::setActiveCodec(int index) {
  // Not checked here: the index is tested when activeCodec() uses it, so it can be set before a
  // voice engine exists.
  m_impl->activeCodec = index;
}
void AudioEngine::resetActiveCodec() {
  m_impl->activeCodec = -1;
}

VoE::Codec AudioEngine::activeCodec() const {
  const auto e = AudioEngineImpl::voe();
  if (!e || m_impl->activeCodec < 0) return VoE::Codec();
  const auto codecs = e->codecs();
  // The list is fetched on each call and may have become shorter since the index was set. With
  // three codecs, index 2 gives the last one and index 3 the default codec.
  if (static_cast<size_t>(m_impl->activeCodec) >= codecs.size()) return VoE::Codec();
  return codecs[static_cast<size_t>(m_impl->activeCodec)];
}

} // namespace kvx
