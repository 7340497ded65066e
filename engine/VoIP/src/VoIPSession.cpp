/*
 * Carries call events from engine threads to the client of a call line, and keeps the session's
 * own data. An announcing method copies its arguments into a handler and posts it to the service's
 * io_context; the handler keeps the session alive and looks the client up when it runs, so a line
 * that has gone meanwhile hears nothing. Handlers use activeClient() for events a retained line
 * must not get, and client() for those it may. Attributes and test endpoints have a mutex each
 * because other threads read them. The audio player at the end borrows the voice engine's playout
 * device and gives it back.
 */
#include "VoIPSession.h"

#include "AudioEngine.h"
#include "Log/Log.h"
#include "MediaDispatcher.h"
#include "OLCManager.h"
#include "RTFilter.h"
#include "SBCInfo.h"
#include "SIPEngine.h"
#include "SIPNotice.h"
#include "SessionController.h"
#include "Utils/ThreadAnnotations.h"
#include "VoE/Engine.h"
#include "VoE/Player.h"
#include "VoIPService.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/lexical_cast.hpp>

#include <utility>

namespace kvx {

// The session's own record: it is the session's controller.
struct VoIPSession::VoIPSessionImpl : public SessionController {
  // Deriving from SessionController lets controller() hand out this very object, so the controller
  // lives exactly as long as the session's record.
  explicit VoIPSessionImpl(VoIPSession* session) : SessionController(session) {}

  // Decides in onPropagateOnCallMessage() whether a text goes on to the client; other code reaches
  // it through rtFilter().
  RTFilter filter;
  // Service thread only.
  Levels lastLevels;
  // Written by the service thread's handlers, read by the network tests.
  mutable Utils::Mutex endpointMutex;
  // Keyed by media type, with "address:port" as the value. A later announcement for the same type
  // replaces the earlier one.
  std::map<int, std::string> testEndpoints;
};

VoIPSession::VoIPSession()
    : m_impl(new VoIPSessionImpl(this)), m_sbc(new SBCInfo(), RefCounting::Adopt) {
  VXLOGS(Log::EVT, " VoIPSession::VoIPSession - " << static_cast<const void*>(this));
}

// A copy is a fresh session: it delegates to the default constructor, gets its own controller,
// filter and SBC record, and takes over nothing but the announce flag.
VoIPSession::VoIPSession(const VoIPSession& other) : VoIPSession() {
  m_announce.store(other.m_announce.load());
}

VoIPSession::~VoIPSession() {
  VXLOGS(Log::EVT, " VoIPSession::~VoIPSession - " << static_cast<const void*>(this));
}

// ---- posting -------------------------------------------------------------------------------

template <class Fn> void VoIPSession::postHandler(Fn fn) {
  // Engine threads may still report after the service is gone: they never
  // make one.
  VoIPService* service = VoIPService::current();
  // Null without a service and also before start() has supplied an io_context; the event is then
  // logged and dropped.
  boost::asio::io_context* io = service ? service->ioService() : nullptr;
  if (!io) {
    VXLOG(Log::WRN, "VoIPSession(%p): no VoIP service to post to", static_cast<void*>(this));
    return;
  }
  // Keeps the session alive until the handler has run. It needs an existing shared_ptr owner, so
  // nothing may be posted from the constructor or the destructor.
  boost::shared_ptr<VoIPSession> self = shared_from_this();
  // The event (a notice, a text) is moved into the handler, not copied again.
  boost::asio::post(*io, [self, fn = std::move(fn)]() mutable { fn(*self); });
}

VoIPClient* VoIPSession::client() const {
  boost::shared_ptr<VoIPSession> self =
      boost::const_pointer_cast<VoIPSession>(weak_from_this().lock());
  return self ? OLCManager::instance()->clientBySession(self) : nullptr;
}

VoIPClient* VoIPSession::activeClient() const {
  VoIPClient* c = client();
  // Retention is judged when the handler runs, not when the event was posted: an event queued
  // before retain(true) but run after it is dropped.
  return c && !isRetained() ? c : nullptr;
}

void VoIPSession::callStarted(ErrorCode code) {
  // The posting methods below share this shape: capture by value, since the caller's arguments are
  // gone when the handler runs, and ask for the client there rather than here.
  postHandler([code](VoIPSession& s) {
    if (VoIPClient* c = s.activeClient()) c->onCallStartedHandler(code);
  });
}

void VoIPSession::callHungUp(ErrorCode code) {
  postHandler([code](VoIPSession& s) {
    if (VoIPClient* c = s.activeClient()) c->onCallHungUp(code);
  });
}

void VoIPSession::callMuted(ErrorCode code) {
  postHandler([code](VoIPSession& s) {
    if (VoIPClient* c = s.activeClient()) c->onCallMuted(code);
  });
}

void VoIPSession::callHeld(ErrorCode code, bool held) {
  postHandler([code, held](VoIPSession& s) {
    if (VoIPClient* c = s.activeClient()) c->onCallHeldHandler(code, held);
  });
}

void VoIPSession::DTMFSent(ErrorCode code) {
  postHandler([code](VoIPSession& s) {
    if (VoIPClient* c = s.activeClient()) c->onDTMFSent(code);
  });
}

void VoIPSession::messageSent(ErrorCode code, const std::string& requestId) {
  postHandler([code, requestId](VoIPSession& s) {
    VoIPClient* c = s.activeClient();
    if (!c) return;
    // A failed message gives two callbacks, first the result code and then the failure with its
    // request id. Without an id there is nothing to match the failure to, so the second is left
    // out.
    c->onMessageSent(code);
    if (code != VoIPClient::EC_Success && !requestId.empty()) c->onMessageFailed(code, requestId);
  });
}

void VoIPSession::linkChanged(bool up) {
  postHandler([up](VoIPSession& s) {
    if (VoIPClient* c = s.activeClient()) c->onLinkChanged(up);
  });
}

void VoIPSession::announceAudioFlow(bool flowing) {
  postHandler([flowing](VoIPSession& s) {
    if (VoIPClient* c = s.activeClient()) c->onAudioFlowChanged(flowing);
  });
}

void VoIPSession::chatMessageSent(ErrorCode code) {
  postHandler([code](VoIPSession& s) {
    if (VoIPClient* c = s.activeClient()) c->onChatMessageSent(code);
  });
}

void VoIPSession::callStateChanged(const VoIPNotice& notice) {
  postHandler([notice](VoIPSession& s) {
    // Call states reach a retained line too.
    if (VoIPClient* c = s.client()) c->onCallStateChangedHandler(notice, s.shared_from_this());
  });
}

void VoIPSession::mediaStateChanged(const VoIPNotice& notice) {
  postHandler([notice](VoIPSession& s) { s.onMediaStateChanged(notice); });
}

void VoIPSession::mediaEndpointChanged(const VoIPNotice& notice) {
  postHandler([notice](VoIPSession& s) {
    if (VoIPClient* c = s.activeClient()) c->onMediaEndpointChangedHandler(notice);
  });
}

void VoIPSession::messageReceived(const VoIPNotice& notice) {
  postHandler([notice](VoIPSession& s) { s.onMessageReceived(notice); });
}

void VoIPSession::chatMessageReceived(const VoIPNotice& notice) {
  postHandler([notice](VoIPSession& s) { s.onChatMessageReceived(notice); });
}

void VoIPSession::callTerminateDetails(const VoIPNotice& notice) {
  postHandler([notice](VoIPSession& s) {
    if (VoIPClient* c = s.activeClient()) c->onCallTerminateDetailsHandler(notice);
  });
}

// Speech and volume levels go to the client's audio engine, not to the client itself, and are
// dropped when it has none.
void VoIPSession::announceSpeechLevels(unsigned input, unsigned output) {
  postHandler([input, output](VoIPSession& s) {
    if (VoIPClient* c = s.activeClient())
      if (AudioEngine* a = c->audioEngine()) a->onSpeechLevelsUpdated(input, output);
  });
}

void VoIPSession::announceVolumeLevels(unsigned mic, unsigned speaker) {
  postHandler([mic, speaker](VoIPSession& s) {
    if (VoIPClient* c = s.activeClient())
      if (AudioEngine* a = c->audioEngine()) a->onVolumeLevelsUpdated(mic, speaker);
  });
}

void VoIPSession::announceActiveSpeaker(const Levels& levels) {
  // Tested on the calling thread, so switched-off announcements cost neither a copy of the levels
  // nor a queued handler. Those already posted still run.
  if (!m_announce.load()) return;
  postHandler([levels](VoIPSession& s) { s.onActiveSpeakerUpdated(levels); });
}

// Posted even when the caller is already on the service thread: post() does not run the handler
// inside the call, so the caller finishes its own step before the client hears of the change.
void VoIPSession::propagateOnCallStateChanged(VoIPClient::State state, bool retainedLine,
                                              bool flag) {
  postHandler([state, retainedLine, flag](VoIPSession& s) {
    s.onPropagateOnCallStateChanged(state, retainedLine, flag);
  });
}

void VoIPSession::propagateOnCallMessage(const std::string& text) {
  postHandler([text](VoIPSession& s) { s.onPropagateOnCallMessage(text); });
}

void VoIPSession::propagateOnMediaStateChanged(VoIPClient::MediaType type,
                                               VoIPClient::MediaMode mode, VoIPClient::State state,
                                               bool modeOnly) {
  postHandler([type, mode, state, modeOnly](VoIPSession& s) {
    s.onPropagateOnMediaStateChanged(type, mode, state, modeOnly);
  });
}

// ---- handlers (service thread) -------------------------------------------------------------

void VoIPSession::onMediaStateChanged(const VoIPNotice& notice) {
  VoIPClient* c = activeClient();
  if (!c) return;
  // The session mark is tested first, so ordinary calls do not parse the attribute here. A value
  // that is not a number makes lexical_cast throw out of the handler.
  if (isTestSession() && boost::lexical_cast<int>(notice.attribute("media_state")) == 4) {
    // Joined as "address:port", the form VoIPServicesTest::parseEndpoint() takes apart again.
    const std::string endpoint =
        notice.attribute("endpoint_address") + ":" + notice.attribute("endpoint_port");
    const int type = boost::lexical_cast<int>(notice.attribute("media_type"));
    // Released at the end of this block, before the client is called: the client may ask for
    // testMediaEndpoint(), which takes the same mutex.
    Utils::LockGuard<Utils::Mutex> lock(m_impl->endpointMutex);
    m_impl->testEndpoints[type] = endpoint;
  }
  // Comes after the endpoint is stored, so a test client reacting to this change already finds it.
  c->onMediaStateChangedHandler(notice);
}

void VoIPSession::onMessageReceived(const VoIPNotice& notice) {
  VoIPClient* c = activeClient();
  if (!c) return;
  const std::string& text = notice.attribute("message");
  // The controller gets the text before the client does; with no active client neither of them
  // sees it.
  m_impl->onCallMessage(text);
  c->onCallMessageHandler(text);
}

void VoIPSession::onChatMessageReceived(const VoIPNotice& notice) {
  VoIPClient* c = activeClient();
  if (!c) return;
  VoIPClient::ChatMessage message;
  message.deserialize(notice.attribute("message"));
  c->onChatMessage(message);
}

void VoIPSession::onPropagateOnCallMessage(std::string text) {
  // The filter runs before the client is looked up, so it also processes messages of a retained
  // line or of a session without a client. False ends the delivery here.
  if (!m_impl->filter.processRTMessages(text)) return;
  if (VoIPClient* c = activeClient()) c->onCallMessage(text);
}

void VoIPSession::onPropagateOnCallStateChanged(VoIPClient::State state, bool retainedLine,
                                                bool flag) {
  VoIPClient* c = client();
  if (!c) return;
  // The caller's argument selects the callback, not isRetained(). The retained variant has no
  // place for the extra flag, which is dropped.
  if (retainedLine)
    c->onRetainedCallStateChanged(state);
  else
    c->onCallStateChanged(state, flag);
  // The dispatcher is told after the client and the controller last. A session may have no
  // dispatcher, but without a client this point is not reached and none of the three is told.
  if (const auto d = OLCManager::instance()->mediaDispatcherBySession(shared_from_this()))
    d->onCallStateChanged(state);
  m_impl->onCallStateChanged(state);
}

void VoIPSession::onPropagateOnMediaStateChanged(VoIPClient::MediaType type,
                                                 VoIPClient::MediaMode mode,
                                                 VoIPClient::State state, bool modeOnly) {
  VoIPClient* c = client();
  if (!c) return;
  // A change of mode alone, or one on a retained line, is kept from the client. The controller
  // below is told in both cases.
  if (!modeOnly && !isRetained()) c->onMediaStateChanged(type, state);
  m_impl->onCallMediaChanged(type, mode, state);
}

void VoIPSession::onActiveSpeakerUpdated(const Levels& levels) {
  VoIPClient* c = client();
  // Levels equal to the last delivered ones are not sent again: the same set announced twice in a
  // row reaches the audio engine once.
  if (!c || levels == m_impl->lastLevels || isRetained()) return;
  if (AudioEngine* a = c->audioEngine()) a->onActiveSpeakerUpdated(levels);
  // The controller takes a plain map of these types, so the entries are copied over. It is told
  // even when the client has no audio engine.
  std::map<uint32_t, int32_t> copy(levels.begin(), levels.end());
  m_impl->onActiveSpeakerUpdated(copy);
  // Remembered after delivery, not on arrival: levels dropped while the line was retained do not
  // count, so the same set still goes out after the line resumes.
  m_impl->lastLevels = levels;
}

// ---- state ---------------------------------------------------------------------------------

SessionController& VoIPSession::controller() {
  return *m_impl;
}
const SessionController& VoIPSession::controller() const {
  return *m_impl;
}
RTFilter& VoIPSession::rtFilter() {
  return m_impl->filter;
}

void VoIPSession::retain(bool retained) {
  // exchange() sets the flag and returns the old value in one step, so of two threads setting the
  // same value just one logs the change.
  if (m_retained.exchange(retained) == retained) return;
  VXLOGS(Log::EVT, "VoIPSession(" << static_cast<const void*>(this) << ") is "
                                  << (retained ? "retained" : "resumed"));
}

// May be called from a thread other than the service's, hence the lock and the returned copy. An
// empty result means no endpoint was recorded for the type, and parseEndpoint() refuses it as
// "empty string".
std::string VoIPSession::testMediaEndpoint(int mediaType) const {
  Utils::LockGuard<Utils::Mutex> lock(m_impl->endpointMutex);
  const auto it = m_impl->testEndpoints.find(mediaType);
  return it == m_impl->testEndpoints.end() ? std::string() : it->second;
}

bool VoIPSession::isHaveAttr(const std::string& name) const {
  Utils::LockGuard<Utils::Mutex> lock(m_attrMutex);
  return m_attrs.count(name) != 0;
}

std::string VoIPSession::attr(const std::string& name) const {
  {
    // The inner scope frees the mutex before the missing attribute is logged. The value is copied
    // out while the lock is held, so a later setAttr() does not affect it.
    Utils::LockGuard<Utils::Mutex> lock(m_attrMutex);
    const auto it = m_attrs.find(name);
    if (it != m_attrs.end()) return it->second;
  }
  VXLOG(Log::PNC, "VoIPSession::attr(%s) - session attribute not found !", name.c_str());
  return std::string();
}

void VoIPSession::setAttr(const std::string& name, const std::string& value) {
  Utils::LockGuard<Utils::Mutex> lock(m_attrMutex);
  m_attrs[name] = value;
}

void VoIPSession::setAttr(const std::string& name, int value) {
  // Numbers are kept as decimal text, 5 as "5", which attrInt() and attrUnsigned() turn back into
  // numbers.
  setAttr(name, std::to_string(value));
}

void VoIPSession::setAttr(const std::string& name, unsigned value) {
  setAttr(name, std::to_string(value));
}

unsigned VoIPSession::attrUnsigned(const std::string& name) const {
  // A missing attribute comes back from attr() as an empty string, which lexical_cast rejects by
  // throwing. Callers unsure of the attribute should ask isHaveAttr() first; attrInt() behaves the
  // same way.
  return boost::lexical_cast<unsigned>(attr(name));
}

int VoIPSession::attrInt(const std::string& name) const {
  return boost::lexical_cast<int>(attr(name));
}

RefObj::Ptr<SBCInfo> VoIPSession::sbcInfo() const {
  // Shares the session's record instead of copying it, so the holder sees later changes made
  // through setGwURL() and setIpv6Prefix().
  return m_sbc;
}

std::string VoIPSession::gwURL() const {
  return m_sbc->gwURL();
}
void VoIPSession::setGwURL(const std::string& url) {
  m_sbc->setGwURL(url);
}
std::string VoIPSession::ipv6Prefix() const {
  return m_sbc->ipv6Prefix();
}
void VoIPSession::setIpv6Prefix(const std::string& prefix) {
  m_sbc->setIpv6Prefix(prefix);
}

void VoIPSession::close() {
  // The stop is requested from the signalling engine with a notice that carries a shared pointer
  // to this session, so the session must still have an owner when close() is called.
  SIPEngine::instance()->notify(SIPNotice(SIPNotice::TypeStop, shared_from_this()));
}

// ---- audio player --------------------------------------------------------------------------

AudioPlayer::AudioPlayer() {
  const auto engine = VoE::Engine::instance();
  // Taken at construction and not in playFile(), so however often a file is played, stop() returns
  // to the device in use when the player was made.
  m_savedDevice = engine ? engine->playoutDevice() : -1;
}

AudioPlayer::~AudioPlayer() {
  stop();
}

void AudioPlayer::playFile(int device, const std::string& name, bool loop, float volumeScaling) {
  VoIPService* service = VoIPService::current();
  ResourcesManager* resources = service ? service->resourcesManager() : nullptr;
  // Without a service the name itself serves as the path.
  const std::string path = resources ? resources->getRingtonePath(name) : name;
  m_device = device;
  // Switches the voice engine's own playout device as well, not just this player's, which is why
  // stop() has to put the saved one back.
  if (const auto engine = VoE::Engine::instance()) engine->setPlayoutDevice(device, true);
  m_player = std::make_shared<VoE::Player>();
  m_player->setPlayoutDevice(device);
  m_player->startPlayingFile(path, loop, volumeScaling);
}

void AudioPlayer::stop() {
  // Makes stop() repeatable, and keeps the destructor from touching the engine's device when
  // nothing was played or the player was already stopped.
  if (!m_player) return;
  m_player->stopPlayingFile();
  m_player.reset();
  if (const auto engine = VoE::Engine::instance()) engine->setPlayoutDevice(m_savedDevice, true);
  m_device = -1;
}

} // namespace kvx
