/*
 * Passes audio requests from other threads on to one MeetingClient, which does the actual work.
 * Requests without an answer go through handOver, which pairs them with a strong self reference
 * and dispatches them to the client's io_context. Requests whose answer must respect that queue
 * run a lambda through call::sync and block, while plain reads call the client straight away.
 * Requests that name a device take one more step: their handler enters an on...ByName method,
 * which turns the names into an index with chooseDevice before calling the client. The proxy adds
 * no lock, so ordering comes from the I/O queue alone.
 */
#include "VoiceEngineProxy.h"

#include "CallSync.h"
#include "Log/Log.h"
#include "MeetingClient.h"
#include "Utils/DeviceNames.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>

#include <utility>

namespace tvrq {

namespace {

// One bound shared by the waiting operations. Their caller can stay blocked this long while the
// I/O thread is busy, so they must not be called with a lock held that a queued handler also
// needs.
const boost::chrono::seconds kVoiceProxyWait(3600);

} // namespace

VoiceEngineProxy::VoiceEngineProxy(boost::shared_ptr<MeetingClient> client)
    : m_pMeetingClient(std::move(client)) {
  VXLOGS(Log::INF, "VoiceEngineProxy::VoiceEngineProxy " << static_cast<const void*>(this));
}

VoiceEngineProxy::~VoiceEngineProxy() {
  VXLOGS(Log::INF, "VoiceEngineProxy::~VoiceEngineProxy " << static_cast<const void*>(this));
}

// Asked of the client on each call and not kept here, so the result has to be tested each time it
// is used directly, as handOver does.
boost::asio::io_context* VoiceEngineProxy::ioService() const {
  return m_pMeetingClient->ioService();
}

// The strong reference comes first: a proxy no shared pointer owns throws
// before anything is handed over, with or without an I/O service.
template <class Call> void VoiceEngineProxy::handOver(Call call) {
  boost::shared_ptr<VoiceEngineProxy> self = shared_from_this();
  boost::asio::io_context* io = ioService();
  // Without an I/O service the request is dropped, and the void callers have no way to learn of
  // it.
  if (!io) return;
  // dispatch runs the handler inside this call when the caller is already on a thread running the
  // io_context, and queues it otherwise. The moved-in reference keeps the proxy, and through it
  // the client, alive until the handler has run, so a caller may release its own pointer right
  // after the request.
  boost::asio::dispatch(*io, [self = std::move(self), call = std::move(call)]() mutable {
    call(*self, *self->m_pMeetingClient);
  });
}

// ---- the voice engine and devices -----------------------------------------------------------

void VoiceEngineProxy::setVoiceEngineActivated(bool activated) {
  handOver(
      [activated](VoiceEngineProxy&, MeetingClient& c) { c.setVoiceEngineActivated(activated); });
}

bool VoiceEngineProxy::getVoiceEngineActivated() const {
  // The copy of self in the lambda keeps the proxy alive for as long as the queued read exists.
  // Taking it also means that waiting operations, like handed-over ones, throw for a proxy that no
  // shared pointer owns.
  const auto self = shared_from_this();
  // The bare value is enough here: false stands both for a deactivated engine and for a wait
  // without an answer.
  return call::sync<bool>(
             ioService(), [self]() { return self->m_pMeetingClient->getVoiceEngineActivated(); },
             kVoiceProxyWait)
      .value;
}

void VoiceEngineProxy::setPlayoutDevice(int index) {
  handOver([index](VoiceEngineProxy&, MeetingClient& c) { c.setPlayoutDevice(index); });
}

void VoiceEngineProxy::setPlayoutDeviceByName(const std::string& name,
                                              const std::string& fallbackName) {
  // The strings are captured by value because the caller's references may be gone when the handler
  // runs. The names are matched only then, against the devices listed at that moment and not at
  // the time of the request.
  handOver([name, fallbackName](VoiceEngineProxy& p, MeetingClient&) {
    p.onSetPlayoutDeviceByName(name, fallbackName);
  });
}

// 0 is a real device: a wait without an answer gives -1, which no list has.
int VoiceEngineProxy::getPlayoutDevice() const {
  const auto self = shared_from_this();
  const call::sync<int> s(
      ioService(), [self]() { return self->m_pMeetingClient->playoutDevice(); }, kVoiceProxyWait);
  return s.received ? s.value : -1;
}

int VoiceEngineProxy::getDefaultPlayoutDevice() const {
  return m_pMeetingClient->defaultPlayoutDevice();
}

void VoiceEngineProxy::setRecordDevice(int index) {
  handOver([index](VoiceEngineProxy&, MeetingClient& c) { c.setRecordDevice(index); });
}

void VoiceEngineProxy::setRecordDeviceByName(const std::string& name,
                                             const std::string& fallbackName) {
  handOver([name, fallbackName](VoiceEngineProxy& p, MeetingClient&) {
    p.onSetRecordDeviceByName(name, fallbackName);
  });
}

int VoiceEngineProxy::getRecordDevice() const {
  const auto self = shared_from_this();
  // received is tested for the same reason as in getPlayoutDevice: a bare value could make a
  // missing answer look like device 0.
  const call::sync<int> s(
      ioService(), [self]() { return self->m_pMeetingClient->recordDevice(); }, kVoiceProxyWait);
  return s.received ? s.value : -1;
}

int VoiceEngineProxy::getDefaultRecordDevice() const {
  return m_pMeetingClient->defaultRecordDevice();
}

// ---- volumes ----------------------------------------------------------------------------------

void VoiceEngineProxy::setPlayoutVolume(int volume) {
  handOver([volume](VoiceEngineProxy&, MeetingClient& c) { c.setPlayoutVolume(volume); });
}

int VoiceEngineProxy::getPlayoutVolume() const {
  // This bypasses the queue: right after setPlayoutVolume(30) from a thread other than the I/O
  // thread it may still give the old volume.
  return m_pMeetingClient->playoutVolume();
}

void VoiceEngineProxy::setRecordVolume(int volume) {
  handOver([volume](VoiceEngineProxy&, MeetingClient& c) { c.setRecordVolume(volume); });
}

int VoiceEngineProxy::getRecordVolume() const {
  return m_pMeetingClient->recordVolume();
}

// Positions in this list are what setPlayoutDevice takes, but the list may have changed by the
// time a queued index is applied. The by-name requests avoid that gap by reading the list inside
// their handler.
std::vector<std::string> VoiceEngineProxy::getAvailablePlayoutDevices() const {
  return m_pMeetingClient->availablePlayoutDevices();
}

std::vector<std::string> VoiceEngineProxy::getAvailableRecordDevices() const {
  return m_pMeetingClient->availableRecordDevices();
}

// ---- voice quality ----------------------------------------------------------------------------

void VoiceEngineProxy::enableEchoCancellation(bool enabled, EcMode mode) {
  handOver([enabled, mode](VoiceEngineProxy&, MeetingClient& c) { c.setEcStatus(enabled, mode); });
}

// The state is in the outputs; true whenever it could be read (echo
// cancellation off included).
bool VoiceEngineProxy::getEchoCancellationStatus(bool& enabled, EcMode& mode) {
  return m_pMeetingClient->getEcStatus(enabled, mode);
}

void VoiceEngineProxy::enableAutomaticGainControl(bool enabled, AgcMode mode) {
  handOver([enabled, mode](VoiceEngineProxy&, MeetingClient& c) {
    // Logged inside the handler, so the entry marks when the change is applied and not when it was
    // requested.
    VXLOG(Log::INF, "enableAutomaticGainControl enabled=%d, mode=%d", enabled ? 1 : 0,
          static_cast<int>(mode));
    c.setAgcStatus(enabled, mode);
  });
}

bool VoiceEngineProxy::getAutomaticReceiveGainControlStatus(bool& enabled, AgcMode& mode) const {
  // The && reads enabled only after getAgcStatus has had its chance to fill it. A false result
  // means either that nothing could be read or that gain control is off, so a caller cannot use it
  // to decide whether mode is valid.
  return m_pMeetingClient->getAgcStatus(enabled, mode) && enabled;
}

bool VoiceEngineProxy::isAutomaticGainControlEnabled() const {
  bool enabled = false;
  AgcMode mode = AgcMode(0);
  // No further test of enabled is needed, as the callee has already folded it into its answer.
  return getAutomaticReceiveGainControlStatus(enabled, mode);
}

void VoiceEngineProxy::enableNoiseSuppression(bool enabled, NsLevel level) {
  handOver([enabled, level](VoiceEngineProxy&, MeetingClient& c) {
    VXLOG(Log::INF, "enableNoiseSuppression enabled=%d, level=%d", enabled ? 1 : 0,
          static_cast<int>(level));
    c.setNsStatus(enabled, level);
  });
}

// The outputs change only with an answer that read the engine's settings.
bool VoiceEngineProxy::getNoiseSuppressionStatus(bool& enabled, NsLevel& level) const {
  // Carries the answer out of the I/O thread by value. The lambda must not write through the
  // caller's references, which may be dead if it runs after the caller has stopped waiting.
  struct Reading {
    bool read = false;
    bool enabled = false;
    NsLevel level = NsLevel(0);
  };
  const auto self = shared_from_this();
  const call::sync<Reading> s(
      ioService(),
      [self]() {
        Reading r;
        r.read = self->m_pMeetingClient->getNsStatus(r.enabled, r.level);
        return r;
      },
      kVoiceProxyWait);
  // Two failures share one answer: the wait ended without a reply, or the reply came but
  // getNsStatus could not read the settings.
  if (!s.received || !s.value.read) return false;
  enabled = s.value.enabled;
  level = s.value.level;
  return true;
}

bool VoiceEngineProxy::isNoiseSuppressionEnabled() const {
  bool enabled = false;
  NsLevel level = NsLevel(0);
  // A true status only says that the settings were read, so the flag has to be tested as well,
  // unlike in isAutomaticGainControlEnabled.
  return getNoiseSuppressionStatus(enabled, level) && enabled;
}

bool VoiceEngineProxy::isStarted() const {
  return m_pMeetingClient->isAudioEngineStarted();
}

// ---- device checks ----------------------------------------------------------------------------

void VoiceEngineProxy::checkPlayoutDevice(int index) {
  handOver([index](VoiceEngineProxy&, MeetingClient& c) { c.checkPlayoutDevice(index); });
}

void VoiceEngineProxy::checkPlayoutDeviceByName(const std::string& name,
                                                const std::string& fallbackName) {
  handOver([name, fallbackName](VoiceEngineProxy& p, MeetingClient&) {
    p.onCheckPlayoutDeviceByName(name, fallbackName);
  });
}

void VoiceEngineProxy::checkRecordDevice(int index) {
  handOver([index](VoiceEngineProxy&, MeetingClient& c) { c.checkRecordDevice(index); });
}

void VoiceEngineProxy::checkRecordDeviceByName(const std::string& name,
                                               const std::string& fallbackName) {
  handOver([name, fallbackName](VoiceEngineProxy& p, MeetingClient&) {
    p.onCheckRecordDeviceByName(name, fallbackName);
  });
}

void VoiceEngineProxy::stopPlayoutDevicesCheck() {
  handOver([](VoiceEngineProxy&, MeetingClient& c) { c.stopPlayoutDevicesCheck(); });
}

void VoiceEngineProxy::stopRecordDevicesCheck() {
  handOver([](VoiceEngineProxy&, MeetingClient& c) { c.stopRecordDevicesCheck(); });
}

void VoiceEngineProxy::restartAudioDevices() {
  handOver([](VoiceEngineProxy&, MeetingClient& c) { c.restartAudioDevices(); });
}

// ---- files and sound sharing ----------------------------------------------------------------

void VoiceEngineProxy::playFile(const std::string& file, int device, bool loop,
                                float volumeScaling) {
  handOver([file, device, loop, volumeScaling](VoiceEngineProxy&, MeetingClient& c) {
    c.playFile(file, device, loop, volumeScaling);
  });
}

void VoiceEngineProxy::stopPlayingFile() {
  handOver([](VoiceEngineProxy&, MeetingClient& c) { c.stopPlayingFile(); });
}

void VoiceEngineProxy::setSoundSharingDeviceName(const std::string& name) {
  handOver([name](VoiceEngineProxy&, MeetingClient& c) { c.setSoundSharingDeviceName(name); });
}

bool VoiceEngineProxy::setSoundSharingEnabled(bool enabled) {
  const auto self = shared_from_this();
  // Waits so that the client's own result can be returned; a false can also mean that no answer
  // came.
  return call::sync<bool>(
             ioService(),
             [self, enabled]() { return self->m_pMeetingClient->setSoundSharingEnabled(enabled); },
             kVoiceProxyWait)
      .value;
}

bool VoiceEngineProxy::isSoundSharingEnabled() const {
  return m_pMeetingClient->isSoundSharingEnabled();
}

bool VoiceEngineProxy::setSoundSharingPaused(bool paused) {
  const auto self = shared_from_this();
  return call::sync<bool>(
             ioService(),
             [self, paused]() { return self->m_pMeetingClient->setSoundSharingPaused(paused); },
             kVoiceProxyWait)
      .value;
}

bool VoiceEngineProxy::isSoundSharingPaused() const {
  return m_pMeetingClient->isSoundSharingPaused();
}

bool VoiceEngineProxy::setSoftMuteMode(unsigned mode) {
  const auto self = shared_from_this();
  return call::sync<bool>(
             ioService(), [self, mode]() { return self->m_pMeetingClient->setSoftMuteMode(mode); },
             kVoiceProxyWait)
      .value;
}

unsigned VoiceEngineProxy::getSoftMuteMode() const {
  const auto self = shared_from_this();
  // 0 is also the mask for nothing muted, so a missing answer cannot be told from it. A mask of 3
  // is microphone and shared sound together.
  return call::sync<unsigned>(
             ioService(), [self]() { return self->m_pMeetingClient->getSoftMuteMode(); },
             kVoiceProxyWait)
      .value;
}

// ---- devices by name --------------------------------------------------------------------------

VoiceEngineProxy::Choice VoiceEngineProxy::chooseDevice(const std::vector<std::string>& devices,
                                                        const std::string& name,
                                                        const std::string& fallbackName) {
  // The application's device session picks by the same rule.
  Choice c;
  // The fallback is searched only when the name fails, so at most one of the two fields is 0 or
  // more. With devices {"Speakers", "Headset"}, the name "Headset" gives named 1 and fallback -1;
  // the name "USB" with fallback "Speakers" gives named -1 and fallback 0.
  c.named = Utils::matchDeviceName(devices, name);
  // Of two entries that fit the fallback alike, the later one.
  if (c.named < 0) c.fallback = Utils::matchDeviceName(devices, fallbackName, true);
  return c;
}

void VoiceEngineProxy::onSetPlayoutDeviceByName(const std::string& name,
                                                const std::string& fallbackName) {
  MeetingClient& c = *m_pMeetingClient;
  // The chosen index is a position in exactly this list, so the list is read once and the choice
  // is used at once.
  const Choice choice = chooseDevice(c.availablePlayoutDevices(), name, fallbackName);
  if (choice.named >= 0) {
    c.setPlayoutDevice(choice.named);
    return;
  }
  // Choosing comes before restarting, so that the restart already finds the new index set. With
  // {"Speakers", "Headset"}, name "USB" and fallback "Headset", this sets 1 and then restarts;
  // with an empty list it still sets 0.
  c.setPlayoutDevice(choice.fallback >= 0 ? choice.fallback : 0);
  c.restartAudioDevices();
}

void VoiceEngineProxy::onSetRecordDeviceByName(const std::string& name,
                                               const std::string& fallbackName) {
  MeetingClient& c = *m_pMeetingClient;
  // Recording devices have their own list, so an index found here means nothing to the playout
  // calls.
  const Choice choice = chooseDevice(c.availableRecordDevices(), name, fallbackName);
  if (choice.named >= 0) {
    c.setRecordDevice(choice.named);
    return;
  }
  c.setRecordDevice(choice.fallback >= 0 ? choice.fallback : 0);
  c.restartAudioDevices();
}

void VoiceEngineProxy::onCheckPlayoutDeviceByName(const std::string& name,
                                                  const std::string& fallbackName) {
  MeetingClient& c = *m_pMeetingClient;
  const Choice choice = chooseDevice(c.availablePlayoutDevices(), name, fallbackName);
  // When the name fails, fallback goes through unchanged, -1 included; the substitute 0 used for
  // setting a device is not applied to a check.
  c.checkPlayoutDevice(choice.named >= 0 ? choice.named : choice.fallback);
}

void VoiceEngineProxy::onCheckRecordDeviceByName(const std::string& name,
                                                 const std::string& fallbackName) {
  MeetingClient& c = *m_pMeetingClient;
  const Choice choice = chooseDevice(c.availableRecordDevices(), name, fallbackName);
  c.checkRecordDevice(choice.named >= 0 ? choice.named : choice.fallback);
}

} // namespace tvrq
