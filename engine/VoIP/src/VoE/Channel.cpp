/*
 * Runs the voice side of a session: it builds a media call around the audio device, sends through
 * one stream and plays what arrives through another. setup() leads to onSetup(), which makes the
 * call, then the transport, then the devices, then the send stream; each step relies on the ones
 * before it. The receive stream is made later, from the source number of an arriving RTP packet.
 * m_xConfig holds what has been applied and is what a new set-up is compared with. Work is moved
 * to the engine's thread by callAndWait() or post(); after onStop() a channel can't be set up
 * again.
 */
#include "VoE/Channel.h"
#include "Utils/ThreadAnnotations.h"

#include "VoE/CustomAudioTransport.h"
#include "VoE/DeviceManager.h"
#include "VoE/Engine.h"
#include "VoE/ExternalCaptureDevice.h"
#include "VoE/FileSource.h"

#include "Log/Log.h"
#include "MTE/DualRTPTransport.h"
#include "MTE/P2B/BridgeRTPTransport.h"
#include "MTE/P2P/DirectRTPTransport.h"
#include "MediaDispatcher.h"
#include "MediaEncryption.h"
#include "OLCManager.h"
#include "RTPPacket.h"
#include "ResourcesManager.h"
#include "SBCInfo.h"
#include "SIPEngine.h"
#include "SIPNotice.h"
#include "Utils/HRClock.h"
#include "VQR/vqr.h"
#include "VoIPException.h"
#include "VoIPService.h"
#include "VoIPSession.h"

#include "MediaLayer/AudioMixer.h"
#include "MediaLayer/AudioProcessing.h"
#include "MediaLayer/AudioState.h"
#include "MediaLayer/AudioStreams.h"
#include "MediaLayer/Call.h"
#include "MediaLayer/Codecs.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <cmath>
#include <sstream>

namespace kvx {
namespace VoE {

namespace {

// Guards the factory below, which is shared by the channels and may be replaced while one of them
// is making its call.
Utils::Mutex g_factoryMutex;
std::function<std::shared_ptr<DeviceManager>()> g_deviceManagerFactory;

// The cut to 32 bits wraps after 2^32 ms, about 49.7 days. Unsigned subtraction still gives the
// right distance across one wrap.
uint32_t nowMs() {
  return static_cast<uint32_t>(Utils::HRClock::msec64());
}

// Lower case, no leading zeros.
std::string hex(uint32_t v) {
  std::ostringstream os;
  os << std::hex << v;
  return os.str();
}

std::string endpointText(const UdpEndpoint& e) {
  std::ostringstream os;
  // The brackets keep the colons of an IPv6 address apart from the one before the port.
  if (e.address().is_v6())
    os << '[' << e.address().to_string() << "]:" << e.port();
  else
    os << e.address().to_string() << ':' << e.port();
  return os.str();
}

// True for the value of a default-made endpoint, IPv4 zero with port 0, which setupTransport()
// takes as "no destination yet". A zero address with a real port doesn't count, nor does any IPv6
// endpoint.
bool isUnspecified(const UdpEndpoint& e) {
  return e.address().is_v4() && e.address().to_v4().to_uint() == 0 && e.port() == 0;
}

// Address families must match, so an IPv4 address and its IPv6-mapped form differ. For IPv6 the
// scope counts as well, because the same link-local address can exist on several interfaces.
bool sameEndpoint(const UdpEndpoint& a, const UdpEndpoint& b) {
  if (a.address().is_v4() != b.address().is_v4() || a.port() != b.port()) return false;
  if (a.address().is_v4()) return a.address().to_v4() == b.address().to_v4();
  const auto x = a.address().to_v6(), y = b.address().to_v6();
  return x.to_bytes() == y.to_bytes() && x.scope_id() == y.scope_id();
}

} // namespace

// ---- configuration -------------------------------------------------------------

bool Channel::Config::operator==(const Config& o) const {
  // Not symmetric: a codec index of -1 on the right means "keep the codec" and matches any stored
  // one. Stored 2 against new -1 is equal, stored -1 against new 2 is a difference. The stored
  // configuration therefore belongs on the left, as in onSetup().
  return sameEndpoint(remote, o.remote) && localSsrc == o.localSsrc &&
         (codecIndex == o.codecIndex || o.codecIndex == -1) && playoutDevice == o.playoutDevice &&
         recordDevice == o.recordDevice && ringingTone == o.ringingTone &&
         ringingTimeout == o.ringingTimeout && busyTone == o.busyTone &&
         busyTimeout == o.busyTimeout && muted == o.muted && held == o.held &&
         serverMuted == o.serverMuted;
}

// ---- life ------------------------------------------------------------------------

Channel::Channel(uint32_t id) : MediaEngine(1), m_uId(id) {
  VXLOGS(Log::EVT,
         "VoE::Channel::Channel(" << static_cast<const void*>(this) << ", id=" << id << ")");
}

Channel::~Channel() {
  VXLOGS(Log::EVT,
         "VoE::Channel::~Channel(" << static_cast<const void*>(this) << ", id=" << m_uId << ")");
  // Out of the engine's table before anything goes: the tick and the file
  // ends then no longer reach this channel.
  if (auto engine = Engine::instance()) engine->destroyChannel(m_uId);
  // No last report is sent from here. That happens in destroyReport(), which onStop() calls and
  // which leaves the pointer null.
  if (m_pxReport) {
    vqr_destroy(m_pxReport);
    m_pxReport = nullptr;
  }
  if (m_pxFileSource && m_pxMixer) m_pxMixer->RemoveSource(m_pxFileSource.get());
  // The streams are given back through the call that made them, so this must come before m_pxCall
  // is reset. After a completed onStop() the pointers are null and these steps are skipped.
  if (m_pxCall) {
    if (m_pxSendStream) {
      m_pxSendStream->Stop();
      m_pxCall->DestroyAudioSendStream(m_pxSendStream);
    }
    if (m_pxReceiveStream) {
      m_pxReceiveStream->Stop();
      m_pxCall->DestroyAudioReceiveStream(m_pxReceiveStream);
    }
  }
  // The device module's threads end before what they call goes.
  m_pxDeviceManager.reset();
  m_pxCustomTransport.reset();
  m_pxCall.reset();
}

// Takes effect for calls made from now on; a channel that has its call keeps its device manager.
// An empty function brings back the plain DeviceManager.
void Channel::setDeviceManagerFactory(std::function<std::shared_ptr<DeviceManager>()> factory) {
  Utils::LockGuard<Utils::Mutex> lock(g_factoryMutex);
  g_deviceManagerFactory = std::move(factory);
}

// Needs the channel to be owned by a shared pointer already, so it can't be used in the
// constructor or the destructor.
boost::shared_ptr<Channel> Channel::self() {
  return boost::static_pointer_cast<Channel>(shared_from_this());
}

boost::asio::io_context* Channel::engineIo() const {
  auto engine = Engine::instance();
  return engine ? &engine->ioService() : nullptr;
}

// Runs fn with m_xChannelMutex held, either directly or on the engine's thread while the caller
// waits. An exception from fn is logged and goes no further, so callers learn of a failure through
// the log or the state, not through a throw.
void Channel::callAndWait(const std::function<void()>& fn) {
  auto engine = Engine::instance();
  auto run = [this, &fn] {
    try {
      fn();
    } catch (const std::exception& e) {
      VXLOGS(Log::FLT, "Channel(id=" << m_uId << ") handler failure: " << e.what());
    }
  };
  boost::asio::io_context* io = engine ? &engine->ioService() : nullptr;
  // On the engine thread the handler could never run behind us; without a
  // running engine nothing else touches the channel.
  if (!io || io->get_executor().running_in_this_thread() || !engine->isStarted()) {
    Utils::LockGuard<Utils::Mutex> lock(m_xChannelMutex);
    run();
    return;
  }
  // The lock is held while posting, and the handler needs the same mutex: it gets in when
  // wait_for() below releases it. The flag is set under that mutex, so the wake-up can't fall
  // between the caller's test and its wait.
  Utils::UniqueLock<Utils::Mutex> lock(m_xChannelMutex);
  auto done = std::make_shared<bool>(false);
  auto keep = self();
  boost::asio::post(*io, [keep, done, run] {
    Utils::LockGuard<Utils::Mutex> l(keep->m_xChannelMutex);
    run();
    *done = true;
    keep->m_xDoneSignal.notify_all();
  });
  // An engine stopped meanwhile never runs the handler: the caller still
  // wakes.
  while (!*done)
    if (!m_xDoneSignal.wait_for(lock, std::chrono::milliseconds(200), [&] { return *done; })) {
      // Released so that the handler can run while the engine is asked. It may finish in that gap,
      // which is why the flag is tested again after locking.
      lock.unlock();
      const bool alive = engine->isStarted();
      lock.lock();
      if (!alive && !*done) {
        VXLOGS(Log::WRN, "Channel(id=" << m_uId << ") voice engine stopped before the handler ran");
        return;
      }
    }
}

// Returns at once and does not take the channel mutex, so a function that needs it locks it
// itself. The handler holds a shared pointer, which keeps the channel alive until it has run.
// Without an engine fn is dropped.
void Channel::post(std::function<void()> fn) {
  boost::asio::io_context* io = engineIo();
  if (!io) return;
  auto keep = self();
  boost::asio::post(*io, [keep, fn] {
    try {
      fn();
    } catch (const std::exception& e) {
      VXLOGS(Log::FLT, "Channel(id=" << keep->m_uId << ") handler failure: " << e.what());
    }
  });
}

bool Channel::isRunning() const {
  Utils::LockGuard<Utils::Mutex> lock(m_xChannelMutex);
  return m_bRunning;
}

// An atomic read that does not wait for the channel mutex. The pointer gives no ownership, and
// onStop() sets it to null.
webrtc::AudioProcessing* Channel::apm() const {
  return m_pxApmRaw.load();
}

void Channel::setup(const Config& config) {
  // Copied so that the handler works on its own values and not on the caller's object.
  const Config copy = config;
  callAndWait([this, copy] { onSetup(copy); });
}

void Channel::start() {
  // Does no work but log: a channel is brought up by setup(), which carries the configuration
  // needed.
  callAndWait([] { VXLOG(Log::FLT, "[!] VoE::Channel::onStart() - please use setup() instead"); });
}

void Channel::stop() {
  // The voice parts are taken down before the base class stops.
  callAndWait([this] { onStop(); });
  MediaEngine::stop();
}

// ---- set-up (engine thread, channel mutex held) ----------------------------------

void Channel::onSetup(const Config& config) {
  // The flag goes down in onStop() and a later set-up is refused here; a new call needs a new
  // channel.
  if (!m_bRunning) {
    VXLOGS(Log::WRN, "Channel(id=" << m_uId << ") can't be configured: already stopped");
    return;
  }
  try {
    // Tried before the comparison: if an earlier attempt found no audio device module, a repeated
    // set-up with the same configuration tries again.
    if (!m_pxCall) createCall();
    if (m_xConfig != config) {
      // Stored first because setupChannel() makes the send stream from m_xConfig.localSsrc. The
      // transport comes before setupChannel() too, since createSendStream() returns without one. A
      // failure below is logged and the steps already done stay applied.
      m_xConfig.localSsrc = config.localSsrc;
      if (config.serverMuted != m_xConfig.serverMuted) onServerMuteChanged(config.serverMuted);
      setupTransport(config);
      if (m_pxCall) {
        setupDevices(config, false);
        setupChannel(config);
      }
    }
  } catch (const std::exception& e) {
    VXLOGS(Log::FLT, "Channel(id=" << m_uId << ") setup failure: " << e.what());
  }
}

void Channel::createCall() {
  std::shared_ptr<DeviceManager> manager;
  {
    std::function<std::shared_ptr<DeviceManager>()> factory;
    {
      Utils::LockGuard<Utils::Mutex> lock(g_factoryMutex);
      // Copied under the lock and called outside it, so a slow factory, or one that sets another
      // factory, does not block on g_factoryMutex.
      factory = g_deviceManagerFactory;
    }
    manager = factory ? factory() : std::make_shared<DeviceManager>();
  }
  rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = manager ? manager->adm() : nullptr;
  // Nothing is stored yet at this point, so m_pxCall stays null; onSetup() then skips devices and
  // streams but has still set up the transport.
  if (!adm) {
    VXLOGS(Log::FLT, "Channel(id=" << m_uId << ") failed to create call: ADM is null");
    return;
  }
  auto engine = Engine::instance();
  if (!engine) throw VoIPException("no voice engine");
  m_pxDeviceManager = manager;
  m_pxMixer = webrtc::AudioMixerImpl::Create();
  m_pxApm = webrtc::AudioProcessingBuilder().Create();
  webrtc::AudioState::Config sc;
  sc.audio_mixer = m_pxMixer;
  sc.audio_processing = m_pxApm;
  sc.audio_device_module = adm;
  m_pxAudioState = webrtc::AudioState::Create(sc);
  // Placed between the device and the audio state: it is given the state's own transport and is
  // registered with the device module in its stead, so device audio passes through it.
  m_pxCustomTransport = std::make_shared<CustomAudioTransport>(m_pxMixer.get(), m_pxApm.get(),
                                                               m_pxAudioState->audio_transport());
  adm->RegisterAudioCallback(m_pxCustomTransport.get());
  m_pxCall.reset(engine->createCall(m_pxApm.get(), m_pxAudioState));
  // Published last, once the call exists, for readers that use apm() without the mutex.
  m_pxApmRaw = m_pxApm.get();
}

void Channel::setupTransport(const Config& config) {
  // No destination yet: the call and devices can still be set up, and the send stream waits for a
  // real one.
  if (isUnspecified(config.remote)) return;
  try {
    const std::string address = config.remote.address().to_string();
    // Same address and port as now: the transport and the report that runs with it are left alone.
    if (address == sendHost() && static_cast<int>(config.remote.port()) == sendPort()) return;
    VXLOGS(Log::EVT, "Channel(id=" << m_uId << ") got new destination ("
                                   << endpointText(config.remote) << ")");
    setSendHost(address);
    setSendPort(config.remote.port());
    m_xConfig.remote = config.remote;
    // Made once and kept: a later change of destination goes through setupRTPTransport() on the
    // same object. Encryption that was enabled before the transport existed is applied here, from
    // m_pxEncryption.
    if (!transport()) {
      boost::asio::io_context* io = engineIo();
      if (!io) throw VoIPException("no voice engine");
      RefObj::Ptr<MTE::DualRTPTransport> t(new MTE::DualRTPTransport(*io, session(), this, this, 1),
                                           RefCounting::Adopt);
      if (m_pxEncryption) t->bridge()->setMediaEncryption(m_pxEncryption);
      setTransport(t);
      createReport(config);
    }
    setupRTPTransport();
  } catch (const std::exception& e) {
    VXLOGS(Log::FLT, "Channel(id=" << m_uId << ") failed to setup audio transport: " << e.what());
  }
}

void Channel::setupChannel(const Config& config) {
  // Opens onIncomingRTP() and onIncomingRTCP(), which drop what arrives before this.
  m_bStarted = true;
  stopFile();
  VXLOGS(Log::EVT, "Channel(id=" << m_uId << "): starting...");
  // An index of -1 leaves the codec as it is. The same index still gets in when there is no send
  // stream, for example when the first set-up had no destination and this one brings it.
  if (config.codecIndex != -1 && (config.codecIndex != m_xConfig.codecIndex || !m_pxSendStream)) {
    auto engine = Engine::instance();
    const size_t count = engine ? engine->codecs().size() : 0;
    // Checked before the index is stored, so a bad one leaves the previous codec in place. With 5
    // codecs, 0 to 4 pass and 5 throws; without an engine the count is 0 and each index throws.
    if (config.codecIndex < 0 || static_cast<size_t>(config.codecIndex) >= count) {
      std::ostringstream os;
      os << "Codec(id=" << config.codecIndex << ") is out of range";
      throw VoIPException(os.str());
    }
    m_xConfig.codecIndex = config.codecIndex;
    createSendStream(m_xConfig.localSsrc);
  }
  m_xConfig.ringingTone = config.ringingTone;
  m_bRingingTone = config.ringingTone;
  m_xConfig.ringingTimeout = config.ringingTimeout;
  m_xConfig.busyTone = config.busyTone;
  m_xConfig.busyTimeout = config.busyTimeout;
  m_xConfig.held = config.held;
  m_xConfig.muted = config.muted;
  if (config.muted && !m_bMutedForPrompt) setSendMuted(true);
  m_bMutedForPrompt = false;
  m_bPromptPlayed = false;
  // Starts with the gate open: gatesIncoming() needs this to be false before it holds packets
  // back, even with a ringing tone configured.
  m_bOthersPresent = true;
  evaluateRinging();
  VXLOGS(Log::EVT, "Channel(id=" << m_uId << "): started");
}

void Channel::createSendStream(uint32_t ssrc) {
  // Without a transport there is nowhere to send: the stream comes with the
  // first real destination.
  const RefObj::Ptr<MTE::DualRTPTransport> t = transport();
  if (!m_pxCall || m_xConfig.codecIndex < 0 || !t) return;
  auto engine = Engine::instance();
  if (!engine) return;
  const std::vector<Codec> codecs = engine->codecs();
  if (static_cast<size_t>(m_xConfig.codecIndex) >= codecs.size()) return;
  const Codec& codec = codecs[static_cast<size_t>(m_xConfig.codecIndex)];
  VXLOGS(Log::EVT,
         "Channel(id=" << m_uId << "): creating send stream(local=0x" << hex(ssrc) << ")...");
  webrtc::AudioSendStream::Config config;
  // The stream is bound to one path when it is configured, which is why onTransportSelected()
  // makes it again after a switch. Without a direct transport the general one is used.
  if (m_bPeerToPeer && t->direct())
    config.send_transport = t->direct()->webrtcTransport();
  else
    config.send_transport = t->webrtcTransport();
  config.rtp.ssrc = ssrc;
  config.encoder_factory = engine->encoderFactory();
  config.send_codec_spec.payload_type = codec.payloadType;
  config.send_codec_spec.format = engine->findEncFormat(codec);
  // Its decoder map holds the payload type of the codec it was made with. Once it is gone
  // m_uReceiveSsrc is 0, so the next RTP packet from a source with a nonzero number makes a new
  // one for the present codec.
  destroyReceiveStream();
  // An existing stream is changed in place, for instance on a new codec, and is not started again;
  // a new one has to be started.
  if (m_pxSendStream) {
    if (!m_pxSendStream->Reconfigure(config))
      throw VoIPException("send stream(local=0x" + hex(ssrc) + ") can't be reconfigured");
    VXLOGS(Log::EVT,
           "Channel(id=" << m_uId << "): send stream(local=0x" << hex(ssrc) << ") is reconfigured");
  } else {
    m_pxSendStream = m_pxCall->CreateAudioSendStream(config);
    if (!m_pxSendStream)
      throw VoIPException("send stream(local=0x" + hex(ssrc) + ") can't be created");
    m_pxSendStream->Start();
    VXLOGS(Log::EVT,
           "Channel(id=" << m_uId << "): send stream(local=0x" << hex(ssrc) << ") is started");
  }
  // A stream made again while the microphone is off starts muted.
  applySendMute();
  // Stored after success, so a throw above does not leave the number of a stream that was not
  // made.
  m_uSendSsrc = ssrc;
}

// Can be called without a stream. The number is cleared last because the log lines need it.
void Channel::destroySendStream() {
  if (m_pxSendStream) {
    VXLOGS(Log::EVT, "Channel(id=" << m_uId << "): destroying send stream(local=0x"
                                   << hex(m_uSendSsrc) << ")...");
    m_pxSendStream->Stop();
    if (m_pxCall) m_pxCall->DestroyAudioSendStream(m_pxSendStream);
    VXLOGS(Log::EVT, "Channel(id=" << m_uId << "): send stream(local=0x" << hex(m_uSendSsrc)
                                   << ") is stopped");
  }
  m_pxSendStream = nullptr;
  m_uSendSsrc = 0;
}

// Makes the stream for one remote source and one codec. Both a new source and a new codec
// therefore lead to a new stream.
void Channel::createReceiveStream(uint32_t local, uint32_t remote) {
  if (!m_pxCall || m_xConfig.codecIndex < 0) return;
  auto engine = Engine::instance();
  if (!engine) return;
  const std::vector<Codec> codecs = engine->codecs();
  if (static_cast<size_t>(m_xConfig.codecIndex) >= codecs.size()) return;
  const Codec& codec = codecs[static_cast<size_t>(m_xConfig.codecIndex)];
  VXLOGS(Log::EVT, "Channel(id=" << m_uId << "): creating receive stream(local=0x" << hex(local)
                                 << ", remote=0x" << hex(remote) << ")...");
  // Also sets m_uReceiveSsrc to 0. It gets the new number at the end, after a successful start, so
  // when creation fails the next packet tries again.
  destroyReceiveStream();
  const RefObj::Ptr<MTE::DualRTPTransport> t = transport();
  webrtc::AudioReceiveStream::Config config;
  config.rtp.remote_ssrc = remote;
  config.rtp.local_ssrc = local;
  config.rtcp_send_transport = t ? t->webrtcTransport() : nullptr;
  config.decoder_factory = engine->decoderFactory();
  config.decoder_map[codec.payloadType] = engine->findDecFormat(codec);
  // When the far side is first heard: the time from a join to its first
  // sound is read from this line.
  config.first_played = [id = m_uId, remote] {
    VXLOGS(Log::EVT,
           "Channel(id=" << id << "): first audio played (remote=0x" << hex(remote) << ")");
  };
  m_pxReceiveStream = m_pxCall->CreateAudioReceiveStream(config);
  if (!m_pxReceiveStream) {
    VXLOGS(Log::FLT, "Channel(id=" << m_uId << "): receive stream(remote=0x" << hex(remote)
                                   << ") can't be created");
    return;
  }
  // The sink belongs to the channel's settings, not to a stream, and is handed on to each new
  // stream before it starts.
  if (m_pxPlayoutSink) m_pxReceiveStream->SetSink(m_pxPlayoutSink);
  m_pxReceiveStream->Start();
  VXLOGS(Log::EVT, "Channel(id=" << m_uId << "): receive stream(local=0x" << hex(local)
                                 << ", remote=0x" << hex(remote) << ") is started");
  m_uReceiveSsrc = remote;
}

void Channel::destroyReceiveStream() {
  if (m_pxReceiveStream) {
    VXLOGS(Log::EVT, "Channel(id=" << m_uId << "): destroying receive stream(remote=0x"
                                   << hex(m_uReceiveSsrc) << ")...");
    m_pxReceiveStream->Stop();
    if (m_pxCall) m_pxCall->DestroyAudioReceiveStream(m_pxReceiveStream);
    VXLOGS(Log::EVT, "Channel(id=" << m_uId << "): receive stream(remote=0x" << hex(m_uReceiveSsrc)
                                   << ") is stopped");
  }
  m_pxReceiveStream = nullptr;
  m_uReceiveSsrc = 0;
}

// ---- voice-quality report ----------------------------------------------------------

void Channel::createReport(const Config& config) {
  // A report still running is finished and sent before the new one begins.
  destroyReport();
  std::string key;
  uint32_t welcome = 0;
  const boost::shared_ptr<VoIPSession> s = session();
  if (s) {
    if (RefObj::Ptr<SBCInfo> sbc = s->sbcInfo()) {
      key = sbc->vqr();
      welcome = sbc->welcomeTime();
    }
  }
  // Without a session, without its SBC info or with an empty key there is no report, and
  // m_pxReport stays null for the tests elsewhere.
  if (key.empty()) return;
  if (!vqr_new(&m_pxReport)) return;
  const uint32_t now = nowMs();
  // The start is set back by the welcome time: with now at 10000 and a welcome time of 400 it is
  // 9600.
  vqr_set_session_key(m_pxReport, key.c_str(), now - welcome, now);
  vqr_set_property(&m_pxReport->cp, "Client");
  vqr_set_property(&m_pxReport->dir, "in");
  if (config.codecIndex >= 0) {
    auto engine = Engine::instance();
    const std::vector<Codec> codecs = engine ? engine->codecs() : std::vector<Codec>();
    if (static_cast<size_t>(config.codecIndex) < codecs.size()) {
      const Codec& codec = codecs[static_cast<size_t>(config.codecIndex)];
      vqr_set_property(&m_pxReport->fmt, codec.name.c_str());
      // Payload type 9 is G.722 in the RTP audio profile: it samples at 16000 Hz, but its RTP
      // timestamps count at 8000.
      m_pxReport->clock_rate =
          codec.payloadType == 9 ? 8000u : static_cast<uint32_t>(codec.clockRate);
    }
  }
  m_pxReport->report_interval = 60;
}

// Closes the report at the present time, sends it and then frees it. The text has to be made
// before the report is destroyed.
void Channel::destroyReport() {
  if (!m_pxReport) return;
  vqr_make_report(m_pxReport, nowMs());
  char text[2048];
  vqr_make_json(m_pxReport, text, sizeof(text));
  sendReport(text);
  vqr_destroy(m_pxReport);
  m_pxReport = nullptr;
}

// Wraps the JSON text in a notice for the session and leaves the delivery to the SIP engine.
void Channel::sendReport(const char* text) {
  const boost::shared_ptr<VoIPSession> s = session();
  SIPNotice notice(SIPNotice::TypeVQR, s);
  notice.setAttribute("report", std::string(text));
  SIPEngine::instance()->notify(notice);
}

// ---- media ---------------------------------------------------------------------------

bool Channel::gatesIncoming() const {
  // While a ringing tone is configured and nobody else is present, incoming RTP and RTCP are kept
  // from the call.
  return m_xConfig.ringingTone && !m_bOthersPresent;
}

void Channel::onIncomingRTP(const void* data, int length) {
  if (!m_bStarted || length < 0) return;
  try {
    const RTPPacket packet(static_cast<const unsigned char*>(data), static_cast<unsigned>(length));
    // Without a codec no receive stream can be made for the new source.
    if (packet.SSRC() != m_uReceiveSsrc && m_pxCall && m_xConfig.codecIndex >= 0) {
      VXLOGS(Log::EVT, "Channel(id=" << m_uId << "): remote SSRC is changed: 0x"
                                     << hex(m_uReceiveSsrc) << " -> 0x" << hex(packet.SSRC()));
      // Made before the packet is delivered, so that the first packet of a new source already
      // finds its stream. The local number is 0 while there is no send stream.
      createReceiveStream(m_uSendSsrc, packet.SSRC());
    }
    if (!packet.CSRCs().empty()) onActiveSpeaker(packet);
    if (!gatesIncoming()) deliver(data, length, false);
    // Fed even when the gate held the packet back, so the quality report covers the network and
    // not just what was played. When the library says an interval is ready, that report is sent at
    // once.
    if (m_pxReport) {
      int ready = 0;
      vqr_on_rtp(m_pxReport, nowMs(), data, static_cast<size_t>(length), &ready);
      if (ready) {
        char text[2048];
        vqr_make_json(m_pxReport, text, sizeof(text));
        sendReport(text);
      }
    }
  } catch (const std::exception& e) {
    VXLOGS(Log::FLT, "Channel(id=" << m_uId << "): RTP processing error: " << e.what());
  }
}

void Channel::onIncomingRTCP(const void* data, int length) {
  if (m_bStarted && length >= 0 && !gatesIncoming()) deliver(data, length, true);
}

// RTP and RTCP take the same way into the call. A bad status is logged and the packet is not tried
// again.
void Channel::deliver(const void* data, int length, bool) {
  if (!m_pxCall) return;
  const auto status = m_pxCall->Receiver()->DeliverPacket(
      webrtc::MediaType::AUDIO, static_cast<const uint8_t*>(data), static_cast<size_t>(length), -1);
  if (status != webrtc::PacketReceiver::DELIVERY_OK)
    VXLOGS(Log::FLT,
           "Channel(id=" << m_uId << "): packet delivery status is " << static_cast<int>(status));
}

void Channel::onTransportSelected(int kind, bool selected) {
  // Changes of the bridge path need no action here; the direct path coming or going decides which
  // of the two is used.
  if (kind != MTE::ARTPTransport::TypeDirect) return;
  if (const RefObj::Ptr<MTE::DualRTPTransport> t = transport()) {
    // The two paths are switched in opposite directions: with the direct one selected the bridge
    // stops delivering, and the other way round.
    t->bridge()->setDeliver(!selected);
    if (t->direct()) t->direct()->setDeliver(selected);
  }
  VXLOGS(Log::EVT, "Channel(id=" << m_uId << ") is "
                                 << (selected ? "connected to" : "disconnected from") << " p2p");
  // Set before the stream is made again, because createSendStream() reads it to choose the path.
  // That call also drops the receive stream, which returns with the next packet.
  m_bPeerToPeer = selected;
  try {
    destroySendStream();
    createSendStream(m_xConfig.localSsrc);
  } catch (const std::exception& e) {
    VXLOGS(Log::FLT, "Channel(id=" << m_uId << ") setup failure: " << e.what());
  }
}

void Channel::onEncryptionEnabled(bool enabled) {
  // Switching off is ignored: a context already set stays in use.
  if (!enabled) return;
  const boost::shared_ptr<MediaEncryption> context = encryption();
  post([this, context] {
    // Kept as well as applied: if there is no transport yet, setupTransport() gives it to the
    // bridge later.
    m_pxEncryption = context;
    if (const RefObj::Ptr<MTE::DualRTPTransport> t = transport())
      t->bridge()->setMediaEncryption(context);
  });
}

// ---- devices -----------------------------------------------------------------------

void Channel::setupDevices(const Config& config, bool force) {
  setupPlayoutDevice(config.playoutDevice, force);
  setupRecordDevice(config.recordDevice, force);
}

// An index is remembered only once it is applied: a device chosen for every
// channel before this one has its call (the engine applies a choice to all
// its channels) would otherwise count as set, and the set-up that makes the
// call would skip starting the device (a call without microphone or sound).
void Channel::setupPlayoutDevice(int index, bool force) {
  // Force applies an index that is already stored, which a restart of the devices or an explicit
  // choice needs.
  if (index == m_xConfig.playoutDevice && !force) return;
  if (!m_pxDeviceManager || !m_pxDeviceManager->adm()) return;
  m_xConfig.playoutDevice = index;
  m_pxDeviceManager->setPlayoutDevice(index, true);
  const std::vector<std::string> names = m_pxDeviceManager->playoutDevices();
  // Read back from the manager, so the log names the device really in use. A device that isn't in
  // the list is logged; the wanted index stays stored.
  const int current = m_pxDeviceManager->playoutDevice();
  if (current < 0 || static_cast<size_t>(current) >= names.size())
    VXLOGS(Log::FLT, "Channel(id=" << m_uId << ") failed to set playout device: out of range");
  else
    VXLOGS(Log::EVT, "Channel(id=" << m_uId << ") set playout device to ["
                                   << names[static_cast<size_t>(current)] << "]");
}

// The microphone side of setupPlayoutDevice(), with the same rules for the stored index and for
// force.
void Channel::setupRecordDevice(int index, bool force) {
  if (index == m_xConfig.recordDevice && !force) return;
  if (!m_pxDeviceManager || !m_pxDeviceManager->adm()) return;
  m_xConfig.recordDevice = index;
  m_pxDeviceManager->setRecordDevice(index, true);
  const std::vector<std::string> names = m_pxDeviceManager->recordDevices();
  const int current = m_pxDeviceManager->recordDevice();
  if (current < 0 || static_cast<size_t>(current) >= names.size())
    VXLOGS(Log::FLT, "Channel(id=" << m_uId << ") failed to set record device: out of range");
  else
    VXLOGS(Log::EVT, "Channel(id=" << m_uId << ") set record device to ["
                                   << names[static_cast<size_t>(current)] << "]");
}

void Channel::restartAudioDevices() {
  post([this] {
    Utils::LockGuard<Utils::Mutex> lock(m_xChannelMutex);
    const Config c = m_xConfig;
    // The indices equal the stored ones, so without force both calls would return early.
    setupDevices(c, true);
  });
}

void Channel::setPlayoutDevice(int index, bool) {
  setupPlayoutDevice(index, true);
}

void Channel::setRecordDevice(int index, bool) {
  setupRecordDevice(index, true);
}

// Both read the receive stream on the engine's thread: a new source's first
// packet replaces the stream there at any moment, and a read from another
// thread could meet the one being destroyed.
uint64_t Channel::receivedPackets() {
  // Waits for the engine's thread. Where the caller must not block, readReceivedPackets() gives
  // the same count through a callback.
  return receiveStats().packets_rcvd;
}

void Channel::readReceivedPackets(std::function<void(uint64_t)> done) {
  auto keep = self();
  // Gives 0 without a receive stream. If there is no engine, post() drops the handler and the
  // callback is not called.
  post([keep, done] {
    uint64_t packets = 0;
    {
      Utils::LockGuard<Utils::Mutex> l(keep->m_xChannelMutex);
      if (keep->m_pxReceiveStream) {
        const auto s = keep->m_pxReceiveStream->GetStats();
        packets = s.packets_rcvd;
        keep->noteJitterBuffer(s);
      }
    }
    // Called after the lock's scope has ended, so the callback may itself use methods that take
    // the channel mutex.
    done(packets);
  });
}

void Channel::noteJitterBuffer(const webrtc::AudioReceiveStream::Stats& s) {
  // The depth the receiver holds back is most of what the far side's voice
  // waits here; a change is told (at most every 2 s: a jittery network
  // moves it often), so that a call's delay can be read from its log.
  if (s.packets_rcvd == 0 || s.jitter_buffer_target_ms == m_uLoggedJitterTarget) return;
  const auto now = std::chrono::steady_clock::now();
  // A skipped change is not stored, so it is told later if it lasts: with 60 ms logged at 0 s, a
  // target of 80 ms is passed over at 1 s and logged at 2.5 s. The first value, with 0 stored,
  // does not wait.
  if (m_uLoggedJitterTarget != 0 && now - m_xJitterLoggedAt < std::chrono::seconds(2)) return;
  m_uLoggedJitterTarget = s.jitter_buffer_target_ms;
  m_xJitterLoggedAt = now;
  VXLOGS(Log::EVT, "Channel(id=" << m_uId << ") jitter buffer target " << s.jitter_buffer_target_ms
                                 << " ms (queued " << s.jitter_buffer_ms << " ms, network jitter "
                                 << s.jitter_ms << " ms, stretched " << s.jitter_buffer_stretched
                                 << ", shortened " << s.jitter_buffer_accelerated << ")");
}

uint64_t Channel::decodedSamples() {
  return receiveStats().total_samples_received;
}

// Without a receive stream the result is a default Stats object. The numbers belong to the present
// stream, so they begin anew when it is replaced.
webrtc::AudioReceiveStream::Stats Channel::receiveStats() {
  webrtc::AudioReceiveStream::Stats s;
  callAndWait([&] {
    if (m_pxReceiveStream) s = m_pxReceiveStream->GetStats();
  });
  return s;
}

// The pointer is kept for receive streams made later and set on the present one at once. Null
// takes the sink off.
void Channel::setPlayoutSink(vxmedia::AudioSink* sink) {
  callAndWait([&] {
    m_pxPlayoutSink = sink;
    if (m_pxReceiveStream) m_pxReceiveStream->SetSink(sink);
  });
}

// Reads the streams directly, so it has to run inside callAndWait(), as the two public level
// methods do. Without the stream in question the level is 0.
unsigned Channel::speechLevel(bool input) {
  int level = 0;
  if (input && m_pxSendStream) level = m_pxSendStream->GetStats().audio_level;
  if (!input && m_pxReceiveStream) level = m_pxReceiveStream->GetStats().audio_level;
  return speechLevelOf(level);
}

unsigned Channel::speechLevelOf(int level) {
  if (level <= 0) return 0;
  const double x = level / 32767.0 * 9.0;
  const double f = std::floor(x);
  return static_cast<unsigned>(x - f <= 0.3 ? f : std::ceil(x));
}

unsigned Channel::speechInputLevel() {
  unsigned r = 0;
  callAndWait([this, &r] { r = speechLevel(true); });
  return r;
}

unsigned Channel::speechOutputLevel() {
  unsigned r = 0;
  callAndWait([this, &r] { r = speechLevel(false); });
  return r;
}

// ---- teardown ------------------------------------------------------------------------

void Channel::onStop() {
  try {
    // The report goes first. The streams follow while m_pxCall still exists, because they are
    // given back through it.
    destroyReport();
    destroySendStream();
    destroyReceiveStream();
    if (m_pxFileSource) {
      if (m_pxMixer) m_pxMixer->RemoveSource(m_pxFileSource.get());
      m_pxFileSource.reset();
    }
    m_pxApmRaw = nullptr;
    m_pxAudioState = nullptr;
    m_pxApm = nullptr;
    m_pxMixer = nullptr;
    m_pxDeviceManager.reset();
    m_pxCustomTransport.reset();
    m_pxCall.reset();
  } catch (const std::exception& e) {
    VXLOGS(Log::FLT, "Failed to destroy channel(id=" << m_uId << "): " << e.what());
  }
  // Closed after the streams that send through it have been destroyed. It stands outside the try
  // block, so it is also reached when a step above throws.
  if (RefObj::Ptr<MTE::DualRTPTransport> t = transport()) {
    t->close();
    setTransport(RefObj::Ptr<MTE::DualRTPTransport>());
  }
  // From here onSetup() refuses the channel. A second onStop() finds null pointers and passes over
  // the steps already done.
  m_bRunning = false;
}

} // namespace VoE
} // namespace kvx
