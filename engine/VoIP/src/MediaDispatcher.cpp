/*
 * Keeps a call's media engines in a map guarded by m_mutex and drives them from signalling,
 * settings changes and a repeating level timer. Calls such as addEngine or setupAudioEngine queue
 * an on... step through post(), while mute, call state, participant and video settings calls act
 * on the caller's thread. Engines leaving the map are stopped once the lock is released. Video
 * settings have their own mutex, and setVideoSettings may create, drop or set up the video
 * channel. close() marks the dispatcher closed, queues the engines' stop and the timer's end, then
 * lets go of the session.
 */
#include "MediaDispatcher.h"
#include "Utils/ThreadAnnotations.h"

#include "Log/Log.h"
#include "MediaEchoEngine.h"
#include "MediaEngine.h"
#include "MediaParams.h"
#include "ViE/Channel.h"
#include "ViE/Engine.h"
#include "VoE/Channel.h"
#include "VoE/Engine.h"
#include "VoIPService.h"
#include "VoIPSession.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <sstream>

namespace kvx {

namespace {
// Any non-null address serves as the token.
char g_activityToken;

Utils::Mutex g_periodMutex;
// One period serves every dispatcher in the process. armLevelTimer reads it at each arming, so a
// new value applies from the next wait, not to the one already running.
std::chrono::milliseconds g_levelPeriod VX_GUARDED_BY(g_periodMutex){250};

// Keys of m_engines. The voice channel and the echo engine share kAudio, so code that needs the
// voice channel casts what it finds there.
constexpr uint32_t kAudio = 1, kControl = 2, kVideo = 8;
} // namespace

void* startProcessActivity() {
  return &g_activityToken;
}

void finishProcessActivity(void*) {}

// Wraps the asio timer so that the header can do with a forward declaration. m_levelTimer is a
// unique_ptr to it, so the dispatcher's destructor has to be defined after this type is complete.
struct MediaDispatcher::LevelTimer {
  explicit LevelTimer(boost::asio::io_context& io) : timer(io) {}
  boost::asio::steady_timer timer;
};

MediaDispatcher::MediaDispatcher(const boost::shared_ptr<VoIPSession>& session)
    : m_session(session), m_callState(VoIPClient::ST_Terminated) {}

MediaDispatcher::~MediaDispatcher() {
  // Nothing is posted from a destructor: the engines stop here.
  m_closed = true;
  std::map<uint32_t, boost::shared_ptr<MediaEngine>> engines;
  {
    // The swap leaves the member map empty and moves the engines to a local one, so stop() runs
    // without m_mutex held.
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    engines.swap(m_engines);
  }
  for (auto& e : engines)
    if (e.second) e.second->stop();
  m_levelTimer.reset();
}

void MediaDispatcher::setLevelPeriod(std::chrono::milliseconds period) {
  Utils::LockGuard<Utils::Mutex> lock(g_periodMutex);
  g_levelPeriod = period;
}

// Returns a copy taken under the lock, so the caller can go on using the session even if close()
// resets the member meanwhile.
boost::shared_ptr<VoIPSession> MediaDispatcher::session() const {
  Utils::LockGuard<Utils::Mutex> lock(m_sessionMutex);
  return m_session;
}

VoIPClient* MediaDispatcher::sessionClient() const {
  const boost::shared_ptr<VoIPSession> s = session();
  return s ? s->client() : nullptr;
}

AudioEngine::Agent* MediaDispatcher::audioAgent() const {
  VoIPClient* client = sessionClient();
  AudioEngine* facade = client ? client->audioEngine() : nullptr;
  return facade ? facade->agent() : nullptr;
}

VideoEngine::Agent* MediaDispatcher::videoAgent() const {
  VoIPClient* client = sessionClient();
  VideoEngine* facade = client ? client->videoEngine() : nullptr;
  return facade ? facade->agent() : nullptr;
}

// Takes m_sessionMutex through session(), and is called with m_mutex held in places. m_mutex
// therefore comes first, and must not be taken by code that holds m_sessionMutex.
std::string MediaDispatcher::addresses() const {
  std::ostringstream os;
  os << "MediaDispatcher(" << static_cast<const void*>(this) << ","
     << static_cast<const void*>(session().get()) << ")";
  return os.str();
}

// The single way onto the service io_context. Without a service or its io_context the step is
// logged and lost, and the caller is not told.
void MediaDispatcher::post(std::function<void()> fn) {
  VoIPService* service = VoIPService::current();
  boost::asio::io_context* io = service ? service->ioService() : nullptr;
  if (!io) {
    VXLOG(Log::WRN, "MediaDispatcher: no VoIP service io_context, step dropped");
    return;
  }
  // Steps capture a bare this, and this reference is what keeps it valid until they have run.
  // shared_from_this() needs a shared owner, so post() cannot be used from the constructor or the
  // destructor.
  const boost::shared_ptr<MediaDispatcher> self = shared_from_this();
  boost::asio::post(*io, [self, fn] { fn(); });
}

VoIPClient::State MediaDispatcher::callState() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_callState;
}

// The returned pointer shares ownership, so an engine removed from the map right after the lookup
// stays alive while the caller uses it, though it may already be stopped.
boost::shared_ptr<MediaEngine> MediaDispatcher::engine(uint32_t type) const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  auto it = m_engines.find(type);
  return it == m_engines.end() ? boost::shared_ptr<MediaEngine>() : it->second;
}

// ---- engines -------------------------------------------------------------------------

void MediaDispatcher::addEngine(uint32_t type, const boost::shared_ptr<MediaEngine>& engine) {
  post([this, type, engine] { onAddEngine(type, engine); });
}

void MediaDispatcher::removeEngine(uint32_t type) {
  post([this, type] { onRemoveEngine(type); });
}

void MediaDispatcher::removeAllEngines() {
  post([this] { onRemoveAllEngines(); });
}

// An engine's stop waits for the engine's own thread, which may need this
// dispatcher (or what holds it) meanwhile: engines leave the map under
// m_mutex and are stopped after it is released, never under it.
void MediaDispatcher::onAddEngine(uint32_t type, const boost::shared_ptr<MediaEngine>& engine) {
  bool video = false;
  boost::shared_ptr<MediaEngine> replaced;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    auto it = m_engines.find(type);
    // Adding the engine that is already registered leaves the map alone. Without the pointer
    // comparison it would be taken for a replaced one and stopped while in use.
    if (it == m_engines.end() || it->second != engine) {
      if (it != m_engines.end()) {
        replaced = it->second;
        m_engines.erase(it);
      }
      m_engines[type] = engine;
      // The level timer starts with the first audio engine and is kept when that engine is
      // replaced. armLevelTimer runs under m_mutex here, so it must not take that lock itself.
      if (type == kAudio && !m_levelTimer && !m_closed) armLevelTimer();
    }
    if (type == kVideo) {
      // The settings lock nests inside m_mutex, in the order the header declares. Taking them the
      // other way round elsewhere could deadlock.
      Utils::LockGuard<Utils::Mutex> s(m_settingsMutex);
      if (!m_videoSettings.videoMediaActive) {
        m_videoSettings.videoMediaActive = true;
        video = true;
      }
    }
  }
  if (replaced) replaced->stop();
  // Runs with both locks released, because setVideoSettings takes each of them itself. It sets the
  // channel up again, now with video media active.
  if (video) setVideoSettings(videoSettings());
}

// Removing video also ends the negotiated video state, even when the channel stays. For example,
// type 8 removed in ST_Active leaves the channel in the map, turns videoMediaActive from true to
// false, and setVideoSettings then sets the same channel up with mediaActive false.
void MediaDispatcher::onRemoveEngine(uint32_t type) {
  bool video = false;
  boost::shared_ptr<MediaEngine> removed;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    auto it = m_engines.find(type);
    // A video channel stays while the call is established.
    if (it != m_engines.end() && !(type == kVideo && m_callState == VoIPClient::ST_Active)) {
      removed = it->second;
      m_engines.erase(it);
    }
    // Tests for a missing audio engine, not for the type being removed, so the timer ends as soon
    // as a removal finds no audio engine left.
    if (!m_engines.count(kAudio) && m_levelTimer) {
      destroyLevelTimer();
    } else if (type == kVideo) {
      Utils::LockGuard<Utils::Mutex> s(m_settingsMutex);
      if (m_videoSettings.videoMediaActive) {
        m_videoSettings.videoMediaActive = false;
        video = true;
      }
    }
  }
  if (removed) removed->stop();
  if (video) setVideoSettings(videoSettings());
}

// Empties the map whatever the call state, unlike onRemoveEngine, which keeps video in an
// established call. The level timer and the videoMediaActive flag are not touched here.
void MediaDispatcher::onRemoveAllEngines() {
  std::map<uint32_t, boost::shared_ptr<MediaEngine>> engines;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    engines.swap(m_engines);
  }
  for (auto& e : engines)
    if (e.second) e.second->stop();
}

// ---- set-up --------------------------------------------------------------------------

void MediaDispatcher::setupAudioEngine(const UdpEndpoint& endpoint, int codecIndex, bool flag) {
  post([this, endpoint, codecIndex, flag] { onSetupAudioEngine(endpoint, codecIndex, flag); });
}

void MediaDispatcher::setupVideoEngine(const UdpEndpoint& endpoint) {
  post([this, endpoint] { onSetupVideoEngine(endpoint); });
}

void MediaDispatcher::setupControlEngine(const UdpEndpoint& endpoint) {
  post([this, endpoint] { onSetupControlEngine(endpoint); });
}

// Acts on whichever engine sits under kAudio: a voice channel gets a full configuration, an echo
// engine only the endpoint. With no engine both casts give null and nothing happens. Exceptions
// are logged here so that they do not escape into the io_context's run loop.
void MediaDispatcher::onSetupAudioEngine(const UdpEndpoint& endpoint, int codecIndex, bool) {
  if (m_closed) return;
  const boost::shared_ptr<MediaEngine> e = engine(kAudio);
  try {
    if (auto channel = boost::dynamic_pointer_cast<VoE::Channel>(e)) {
      const boost::shared_ptr<VoIPSession> s = session();
      if (!s) return;
      VoE::Channel::Config c;
      c.remote = endpoint;
      c.localSsrc = s->attrUnsigned("SESSION_ID");
      c.codecIndex = codecIndex;
      // Without a call line or audio facade the tone and device fields keep the defaults of
      // Config, and the set-up still goes ahead.
      if (VoIPClient* client = s->client())
        if (AudioEngine* audio = client->audioEngine()) {
          c.ringingTone = audio->ringingToneEnabled();
          c.ringingTimeout = audio->ringingToneTimeout();
          c.busyTone = audio->busyToneEnabled();
          c.busyTimeout = audio->busyToneTimeout();
          c.playoutDevice = audio->playoutDevice();
          c.recordDevice = audio->recordDevice();
        }
      // Hands over a server mute that arrived before the channel was set up; serverMuteChanged
      // stores it even when there is no channel to tell.
      c.serverMuted = m_serverMuted;
      channel->setup(c);
    } else if (auto echo = boost::dynamic_pointer_cast<MediaEchoEngine>(e)) {
      // The start is queued as a further step, with the echo engine held by the lambda, so it runs
      // after the steps already waiting.
      post([echo, endpoint] { echo->start(endpoint); });
    }
  } catch (const std::exception& ex) {
    VXLOGS(Log::FLT, addresses() << ": audio set-up failed: " << ex.what());
  }
}

// Reached both from the posted set-up step and directly from setVideoSettings, so it may run on a
// caller's thread. It returns quietly when closed, or without a video channel or session.
void MediaDispatcher::onSetupVideoEngine(const UdpEndpoint& endpoint) {
  if (m_closed) return;
  const auto channel = boost::dynamic_pointer_cast<ViE::Channel>(engine(kVideo));
  if (!channel) return;
  try {
    const boost::shared_ptr<VoIPSession> s = session();
    if (!s) return;
    // One copy taken under the settings lock keeps the fields below consistent with each other
    // while another thread changes the settings.
    const VideoSettings v = videoSettings();
    ViE::Channel::Config c;
    c.destination = endpoint;
    c.sessionID = s->attrUnsigned("SESSION_ID");
    c.device = v.captureDevice;
    c.capability = v.captureCapability;
    c.renderFormat = v.renderFormat;
    c.viewLayout = v.viewLayout;
    c.layoutFlags = v.viewLayoutFlags;
    c.minTile = v.minTileSize;
    c.maxTile = v.maxTileSize;
    c.streams = v.receiveStreams;
    c.discardPrimary = v.discardPrimaryStream;
    c.force = v.forceRefresh;
    c.confMode = v.conferenceModeChanged;
    c.externalCapability = v.externalCapability;
    c.externalFrame = v.externalFrame;
    c.externalCapture = v.externalCapture;
    c.captureCallback = v.captureCallback;
    c.forceCaptureOveruse = v.captureOveruse;
    c.forceRenderOveruse = v.renderOveruse;
    c.renderOveruseHandling = v.renderOveruseHandling;
    // The dispatcher's own video media state: whether the call's signalling
    // has the video engine added (without it no video would ever decode).
    c.mediaActive = v.videoMediaActive;
    c.spectatorMode = v.spectatorMode;
    c.selfView = v.selfView;
    c.selfMirroring = v.selfMirroring;
    channel->setup(c);
  } catch (const std::exception& ex) {
    VXLOGS(Log::FLT, addresses() << ": video set-up failed: " << ex.what());
  }
}

void MediaDispatcher::onSetupControlEngine(const UdpEndpoint& endpoint) {
  if (m_closed) return;
  const boost::shared_ptr<MediaEngine> e = engine(kControl);
  if (!e) return;
  post([e, endpoint] { e->start(endpoint); });
}

// ---- voice controls ------------------------------------------------------------------------

void MediaDispatcher::holdAudioEngine(bool hold) {
  // Hold is queued behind earlier steps, so a hold requested right after addEngine finds the
  // engine. Mute, by contrast, acts at once on the caller's thread.
  post([this, hold] { onHoldAudioEngine(hold); });
}

void MediaDispatcher::onHoldAudioEngine(bool hold) {
  try {
    if (auto channel = boost::dynamic_pointer_cast<VoE::Channel>(engine(kAudio)))
      channel->hold(hold);
  } catch (const std::exception& ex) {
    VXLOGS(Log::FLT, addresses() << ": hold failed: " << ex.what());
  }
}

void MediaDispatcher::muteAudioEngine(bool mute) {
  try {
    if (auto channel = boost::dynamic_pointer_cast<VoE::Channel>(engine(kAudio)))
      channel->mute(mute);
  } catch (const std::exception& ex) {
    VXLOGS(Log::FLT, addresses() << ": mute failed: " << ex.what());
  }
}

void MediaDispatcher::serverMuteChanged(bool muted) {
  // Stored before the lookup, so that a channel set up later still learns the state from
  // onSetupAudioEngine.
  m_serverMuted = muted;
  VXLOGS(Log::EVT, "Server mute state is " << (muted ? "on" : "off"));
  try {
    if (auto channel = boost::dynamic_pointer_cast<VoE::Channel>(engine(kAudio)))
      channel->serverMuteChanged(muted);
  } catch (const std::exception& ex) {
    VXLOGS(Log::FLT, addresses() << ": server mute failed: " << ex.what());
  }
}

void MediaDispatcher::sendDTMF(const std::string& digits) {
  post([this, digits] { onSendDTMF(digits); });
}

// Maps digits to codes 0 to 9, '*' to 10 and '#' to 11. The second argument marks the last
// character of the string: "5#" gives sendDTMF(5, false), then sendDTMF(11, true). An empty string
// sends nothing.
void MediaDispatcher::onSendDTMF(const std::string& digits) {
  const auto channel = boost::dynamic_pointer_cast<VoE::Channel>(engine(kAudio));
  if (!channel) return;
  try {
    for (size_t i = 0; i < digits.size(); ++i) {
      const char c = digits[i];
      int code;
      if (c >= '0' && c <= '9')
        code = c - '0';
      else if (c == '*')
        code = 10;
      else if (c == '#')
        code = 11;
      else {
        VXLOGS(Log::WRN, "Skipping wrong DTMF symbol: [" << c << "]");
        continue;
      }
      channel->sendDTMF(code, i + 1 == digits.size());
    }
  } catch (const std::exception& ex) {
    VXLOGS(Log::FLT, addresses() << ": DTMF failed: " << ex.what());
  }
}

// ---- call state, participants ----------------------------------------------------------

boost::shared_ptr<MediaEngine> MediaDispatcher::videoChannelLocked() const {
  auto it = m_engines.find(kVideo);
  return it == m_engines.end() ? boost::shared_ptr<MediaEngine>() : it->second;
}

// Leaves the map unchanged when there is no video engine or it yields no channel, so callers look
// the channel up again instead of assuming it exists.
void MediaDispatcher::makeVideoChannelLocked() {
  const boost::shared_ptr<ViE::Engine> video = ViE::Engine::instance();
  boost::shared_ptr<ViE::Channel> channel = video ? video->createChannel() : nullptr;
  if (!channel) {
    VXLOGS(Log::WRN, addresses() << ": no video channel could be made");
    return;
  }
  // The channel gets its session before it is registered, so a lookup through the map does not
  // meet one without it.
  channel->setSession(session());
  m_engines[kVideo] = channel;
}

void MediaDispatcher::onCallStateChanged(VoIPClient::State state) {
  boost::shared_ptr<MediaEngine> stopping;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    // Repeated states are ignored. The constructor starts with ST_Terminated, so a termination
    // reported before any other state does nothing.
    if (state == m_callState) return;
    VXLOGS(Log::EVT, addresses() << ": call state is " << static_cast<int>(state));
    m_callState = state;
    // A channel that already exists, for instance because a camera was selected before the call
    // was established, is kept rather than replaced.
    if (state == VoIPClient::ST_Active && !videoChannelLocked()) {
      VXLOGS(Log::EVT, addresses() << ": adding video engine");
      makeVideoChannelLocked();
    } else if (state == VoIPClient::ST_Terminated) {
      stopping = videoChannelLocked();
      if (stopping) {
        VXLOGS(Log::EVT, addresses() << ": removing video engine");
        m_engines.erase(kVideo);
      }
    }
  }
  if (!stopping) return;
  // The channel reports from its own thread while this one waits.
  m_stoppingVideo.store(true, std::memory_order_release);
  stopping->stop();
  // Cleared only after stop() has returned. Relays reported during the stop have read the flag as
  // true and carry that value in their queued steps, so clearing it does not affect them.
  m_stoppingVideo.store(false, std::memory_order_release);
}

void MediaDispatcher::onParticipantJoined(const SessionController::Participant& participant,
                                          bool association) {
  // The lock is held while the channels are called, so these calls must not wait for anything that
  // needs m_mutex.
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  for (auto& e : m_engines) {
    // A change of association does not reach the voice channel, but the video channel is told in
    // either case. Video gets only the participant's id, with the same participantUpdated call for
    // a join and a leave.
    if (e.first == kAudio && !association) {
      if (auto c = boost::dynamic_pointer_cast<VoE::Channel>(e.second))
        c->participantJoined(participant);
    } else if (e.first == kVideo) {
      if (auto v = boost::dynamic_pointer_cast<ViE::Channel>(e.second))
        v->participantUpdated(participant.id);
    }
  }
}

void MediaDispatcher::onParticipantLeft(const SessionController::Participant& participant,
                                        bool association) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  for (auto& e : m_engines) {
    if (e.first == kAudio && !association) {
      if (auto c = boost::dynamic_pointer_cast<VoE::Channel>(e.second))
        c->participantLeft(participant);
    } else if (e.first == kVideo) {
      if (auto v = boost::dynamic_pointer_cast<ViE::Channel>(e.second))
        v->participantUpdated(participant.id);
    }
  }
}

// ---- video settings -----------------------------------------------------------------------

MediaDispatcher::VideoSettings MediaDispatcher::videoSettings() const {
  Utils::LockGuard<Utils::Mutex> s(m_settingsMutex);
  return m_videoSettings;
}

// Stores the settings, then fits the channel to them. Selecting a camera outside a call creates a
// channel and sets it up. Clearing the camera later, with video media inactive and the call not
// ST_Active, removes and stops that channel, and no set-up follows.
void MediaDispatcher::setVideoSettings(const VideoSettings& settings) {
  if (m_closed) return;
  VideoSettings copy = settings;
  {
    Utils::LockGuard<Utils::Mutex> s(m_settingsMutex);
    // Overrides the caller's value with the stored one, so a stale copy of the settings cannot
    // switch video media on or off.
    copy.videoMediaActive = m_videoSettings.videoMediaActive;
    m_videoSettings = copy;
  }
  bool present = false;
  boost::shared_ptr<MediaEngine> removed;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    const boost::shared_ptr<MediaEngine> video = videoChannelLocked();
    present = static_cast<bool>(video);
    // No camera, no negotiated video, no established call: the channel
    // goes (the remove step; video media is already inactive here).
    if (present && copy.captureDevice == ViE::Device() && !copy.videoMediaActive &&
        m_callState != VoIPClient::ST_Active) {
      removed = video;
      m_engines.erase(kVideo);
      present = false;
    } else if (!present && !(copy.captureDevice == ViE::Device())) {
      // A selected camera is enough to bring a channel, whatever the call state or negotiated
      // media. If none can be made, present stays false and the set-up is skipped.
      makeVideoChannelLocked();
      present = static_cast<bool>(videoChannelLocked());
    }
  }
  if (removed) removed->stop();
  if (present) onSetupVideoEngine(UdpEndpoint(boost::asio::ip::address_v4::any(), 0));
  Utils::LockGuard<Utils::Mutex> s(m_settingsMutex);
  // forceRefresh is a one-time request. It is cleared after the set-up has copied it, otherwise
  // each later set-up would repeat the refresh.
  m_videoSettings.forceRefresh = false;
}

void MediaDispatcher::onVideoMediaStateChanged(bool active) {
  {
    Utils::LockGuard<Utils::Mutex> s(m_settingsMutex);
    if (m_videoSettings.videoMediaActive == active) return;
    // Written to the stored settings first, because setVideoSettings takes this flag from there
    // and ignores the one in its argument.
    m_videoSettings.videoMediaActive = active;
  }
  VideoSettings copy;
  {
    Utils::LockGuard<Utils::Mutex> s(m_settingsMutex);
    copy = m_videoSettings;
  }
  setVideoSettings(copy);
}

// ---- level timer ----------------------------------------------------------------------------

void MediaDispatcher::armLevelTimer() {
  // Called under m_mutex from onAddEngine and without it from onLevelTimer. With no io_context it
  // returns without arming a wait.
  VoIPService* service = VoIPService::current();
  boost::asio::io_context* io = service ? service->ioService() : nullptr;
  if (!io) return;
  if (!m_levelTimer) m_levelTimer.reset(new LevelTimer(*io));
  std::chrono::milliseconds period;
  {
    Utils::LockGuard<Utils::Mutex> lock(g_periodMutex);
    period = g_levelPeriod;
  }
  // Setting a new expiry cancels a wait still pending on this timer, and that handler then ends on
  // its error code.
  m_levelTimer->timer.expires_after(period);
  const boost::shared_ptr<MediaDispatcher> self = shared_from_this();
  // Kept only for comparison and not dereferenced. A wait that had already expired when the timer
  // was cancelled still arrives without an error, and the differing pointer makes it stop.
  LevelTimer* armed = m_levelTimer.get();
  m_levelTimer->timer.async_wait([self, armed](const boost::system::error_code& ec) {
    if (ec || self->m_closed || self->m_levelTimer.get() != armed) return;
    self->onLevelTimer();
  });
}

void MediaDispatcher::destroyLevelTimer() {
  if (!m_levelTimer) return;
  m_levelTimer->timer.cancel();
  m_levelTimer.reset();
}

// One round: announces speech and volume levels if the facade asks for them, requests the received
// packet count, then arms the next round. Without a facade or voice channel the round is empty but
// the timer goes on.
void MediaDispatcher::onLevelTimer() {
  const boost::shared_ptr<VoIPSession> s = session();
  VoIPClient* client = s ? s->client() : nullptr;
  AudioEngine* audio = client ? client->audioEngine() : nullptr;
  const auto channel = boost::dynamic_pointer_cast<VoE::Channel>(engine(kAudio));
  if (audio && channel) {
    try {
      if (audio->announceSpeechLevels())
        s->announceSpeechLevels(channel->speechInputLevel(), channel->speechOutputLevel());
      if (audio->announceVolumeLevels())
        if (auto voe = VoE::Engine::instance())
          s->announceVolumeLevels(voe->micVolume(), voe->speakerVolume());
      // The voice's count, read on the engine thread without holding this
      // one (its pings and signalling go on meanwhile), comes back here.
      const boost::shared_ptr<MediaDispatcher> self = shared_from_this();
      channel->readReceivedPackets([self](uint64_t packets) {
        self->post([self, packets] { self->onAudioPackets(packets); });
      });
    } catch (const std::exception& ex) {
      VXLOGS(Log::FLT, addresses() << ": level announcement failed: " << ex.what());
    }
  }
  // Arms again even after a failed announcement. The period counts from here, so with 250 ms and a
  // round taking 10 ms the rounds come about 260 ms apart.
  if (!m_closed && m_levelTimer) armLevelTimer();
}

// Said once a stop and once its end: the meeting shows "Audio interrupted"
// meanwhile.
void MediaDispatcher::onAudioPackets(uint64_t packets) {
  // A count requested before close() can arrive after it, having passed through the engine thread
  // and the queue.
  if (m_closed) return;
  // Milliseconds of the steady clock, so that adjusting the system time does not look like a gap
  // in the audio.
  const uint64_t now =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
  const ReceiveFlow::Change flow = m_audioFlow.update(now, packets);
  if (flow == ReceiveFlow::None) return;
  VXLOGS(Log::INF,
         addresses() << ": audio "
                     << (flow == ReceiveFlow::Flowing ? "flows again" : "stopped arriving"));
  if (const boost::shared_ptr<VoIPSession> s = session())
    s->announceAudioFlow(flow == ReceiveFlow::Flowing);
}

// ---- relays ---------------------------------------------------------------------------------

void MediaDispatcher::audioRingingTerminated(bool byTimeout) {
  post([this, byTimeout] { onAudioRingingTerminated(byTimeout); });
}

void MediaDispatcher::onAudioRingingTerminated(bool byTimeout) {
  // An echo engine under kAudio fails this cast, so the relay reaches the agent only while a voice
  // channel is registered.
  if (!boost::dynamic_pointer_cast<VoE::Channel>(engine(kAudio))) return;
  if (AudioEngine::Agent* agent = audioAgent()) agent->onAudioRingingTerminated(byTimeout);
}

void MediaDispatcher::postVideoRelay(std::function<void(VideoEngine::Agent&)> step) {
  // The channel's last words (its chain of zeros, streaming off) come while
  // the call's end stops it; the step runs after the channel left the map,
  // and the application must still hear them.
  const bool fromStoppingChannel = m_stoppingVideo.load(std::memory_order_acquire);
  post([this, step, fromStoppingChannel] {
    if (!fromStoppingChannel && !boost::dynamic_pointer_cast<ViE::Channel>(engine(kVideo))) return;
    if (VideoEngine::Agent* agent = videoAgent()) step(*agent);
  });
}

void MediaDispatcher::videoStreamingStatusChanged(bool streaming) {
  postVideoRelay(
      [streaming](VideoEngine::Agent& a) { a.onVideoStreamingStatusChanged(streaming); });
}

void MediaDispatcher::videoOveruseUpdated(int level) {
  postVideoRelay([level](VideoEngine::Agent& a) { a.onVideoOveruseDetected(level); });
}

void MediaDispatcher::videoPresentersChainUpdated(ViE::ViewLayout layout,
                                                  const std::vector<unsigned>& chain,
                                                  unsigned long flags) {
  postVideoRelay([layout, chain, flags](VideoEngine::Agent& a) {
    a.onVideoPresentersChainUpdated(layout, chain, flags);
  });
}

void MediaDispatcher::videoPresentersStackUpdated(ViE::ViewLayout layout, unsigned count) {
  postVideoRelay(
      [layout, count](VideoEngine::Agent& a) { a.onVideoPresentersStackUpdated(layout, count); });
}

void MediaDispatcher::videoRewindingEnded() {
  postVideoRelay([](VideoEngine::Agent& a) { a.onVideoRewindingEnded(); });
}

void MediaDispatcher::videoRenderFramesAvailable() {
  post([this] { onVideoRenderFramesAvailable(); });
}

// Collects the channel's frames in the step rather than carrying them in the post, so the agent
// gets what the channel holds when the step runs.
void MediaDispatcher::onVideoRenderFramesAvailable() {
  const auto channel = boost::dynamic_pointer_cast<ViE::Channel>(engine(kVideo));
  if (!channel) return;
  std::map<unsigned, boost::shared_ptr<ViE::Frame>> frames;
  unsigned n = 0;
  channel->renderFrames(frames, n);
  if (!frames.empty())
    if (VideoEngine::Agent* agent = videoAgent()) agent->onVideoFramesAvailable(frames, n);
  // Called even when there were no frames or no agent, so the channel learns that this
  // notification has been handled.
  channel->onVideoFramesAnnounced();
}

void MediaDispatcher::videoStartCaptureDeviceFailure(const ViE::Device& device,
                                                     const ViE::DevCapability& capability,
                                                     bool external) {
  // Does not require a registered video channel, unlike the relays above, so a camera failure is
  // still reported after the channel has gone.
  post([this, device, capability, external] {
    if (VideoEngine::Agent* agent = videoAgent())
      agent->onStartCaptureDeviceFailure(device, capability, external);
  });
}

// ---- close ----------------------------------------------------------------------------------

void MediaDispatcher::close() {
  // The exchange lets only the first call through. Setting the flag before anything else makes
  // set-up steps already queued return without touching an engine.
  if (m_closed.exchange(true)) return;
  removeAllEngines();
  // The timer belongs to the service thread: it goes there, after the
  // engines.
  post([this] { destroyLevelTimer(); });
  Utils::LockGuard<Utils::Mutex> lock(m_sessionMutex);
  // Later steps find no session and so no agent. A step that already copied the pointer keeps the
  // session alive until it finishes.
  m_session.reset();
}

} // namespace kvx
