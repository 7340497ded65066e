#include "VoE/Player.h"
#include "Utils/ThreadAnnotations.h"

#include "VoE/DeviceManager.h"
#include "VoE/Engine.h"
#include "VoE/FileSource.h"
#include "VoIPException.h"

#include "Log/Log.h"

#include <boost/asio/post.hpp>

#include <cmath>
#include <sstream>

namespace kvx {
namespace VoE {
namespace {

const uint32_t kSsrc = 0x1234;

// Throwing here keeps a player from being constructed without an engine, because its timer is
// bound to this context.
boost::asio::io_context& engineContext() {
  auto engine = Engine::instance();
  if (!engine) throw VoIPException("Voice engine isn't created");
  return engine->ioService();
}

// Falls back to a default Codec when the table has no PCMU entry.
Codec pcmu(const Engine& engine) {
  for (const Codec& c : engine.codecs())
    if (c.name == "PCMU") return c;
  return Codec();
}

} // namespace

// Shared by the waiting caller and the posted work, and read and written under the player mutex.
struct Player::Slot {
  bool done = false;
};

Player::Player() : m_xTimer(engineContext()) {
  VXLOGS(Log::EVT, "VoE::Player::Player(" << address() << ")");
}

Player::~Player() {
  VXLOGS(Log::EVT, "VoE::Player::~Player(" << address() << ")");
  // A pipeline still up (a recording never stopped) goes before its call.
  destroyChannel();
}

std::string Player::address() const {
  std::ostringstream os;
  os << static_cast<const void*>(this);
  return os.str();
}

// Packets are dropped but reported as sent: the send stream runs for its microphone level, and
// nothing leaves the player.
bool Player::SendRtp(const uint8_t*, size_t, const webrtc::PacketOptions&) {
  return true;
}
bool Player::SendRtcp(const uint8_t*, size_t) {
  return true;
}

// Takes effect at the next startPlayingFile(); a file already playing stays on its device.
void Player::setPlayoutDevice(int index) {
  Utils::LockGuard<Utils::Mutex> lock(m_xMutex);
  m_iPlayoutDevice = index;
}

void Player::setRecordDevice(int index) {
  Utils::LockGuard<Utils::Mutex> lock(m_xMutex);
  m_iRecordDevice = index;
}

// The work runs on the engine thread under p->m_xMutex, taken here; the
// analysis cannot carry a lock into a lambda called through a template, so
// each work lambda is marked as not analysed (they only call members that
// require the lock, and read the pipeline).
template <class R, class Fn> R Player::callAndWait(R fallback, Fn work) {
  if (!Engine::isActivated()) return fallback;
  auto engine = Engine::instance();
  if (!engine) return fallback;
  Utils::UniqueLock<Utils::Mutex> lock(m_xMutex);
  auto slot = std::make_shared<Slot>();
  auto result = std::make_shared<R>(fallback);
  auto self = shared_from_this();
  boost::asio::post(engine->ioService(), [self, slot, result, work]() mutable {
    Player* const p = self.get();
    Utils::UniqueLock<Utils::Mutex> l(p->m_xMutex);
    struct Done {
      Player* p;
      Slot* s;
      ~Done() {
        s->done = true;
        p->m_xCond.notify_all();
      }
    } done{p, slot.get()};
    *result = work(p);
  });
  m_xCond.wait(lock, [&slot] { return slot->done; });
  return *result;
}

void Player::startPlayingFile(const std::string& path, bool loop, float volume) {
  std::string error =
      callAndWait(std::string(), [path, loop, volume](Player* p) VX_NO_THREAD_SAFETY_ANALYSIS {
        std::string e;
        p->onStartPlayingFile(path, loop, volume, e);
        return e;
      });
  if (!error.empty()) throw VoIPException(error);
}

void Player::stopPlayingFile() {
  callAndWait(0, [](Player* p) VX_NO_THREAD_SAFETY_ANALYSIS {
    p->destroyChannel();
    return 0;
  });
}

bool Player::isPlayingFile() {
  return callAndWait(false, [](Player* p) VX_NO_THREAD_SAFETY_ANALYSIS {
    return p->m_pxFileSource && !p->m_pxFileSource->hasEnded();
  });
}

void Player::startRecording() {
  std::string error = callAndWait(std::string(), [](Player* p) VX_NO_THREAD_SAFETY_ANALYSIS {
    std::string e;
    p->onStartRecording(e);
    return e;
  });
  if (!error.empty()) throw VoIPException(error);
}

void Player::stopRecording() {
  callAndWait(0, [](Player* p) VX_NO_THREAD_SAFETY_ANALYSIS {
    p->destroyChannel();
    return 0;
  });
}

unsigned Player::speechLevel(int v) {
  if (v <= 0) return 0;
  double x = v / 32767.0 * 9;
  double f = std::floor(x);
  return static_cast<unsigned>(x - f <= 0.3 ? f : std::ceil(x));
}

unsigned Player::speechInputLevel() {
  return callAndWait(0u, [](Player* p) VX_NO_THREAD_SAFETY_ANALYSIS {
    return p->m_pxSendStream ? speechLevel(p->m_pxSendStream->GetStats().audio_level) : 0u;
  });
}

unsigned Player::speechOutputLevel() {
  return callAndWait(0u, [](Player* p) VX_NO_THREAD_SAFETY_ANALYSIS {
    return p->m_pxReceiveStream && p->m_pxFileSource ? speechLevel(p->m_pxFileSource->audioLevel())
                                                     : 0u;
  });
}

// ---- on the engine thread, under the player mutex ------------------------------

void Player::createChannel() {
  // An existing call is reused, so starting another file or a recording adds to the running
  // pipeline.
  if (m_pxCall) return;
  auto engine = Engine::instance();
  if (!engine) return;
  m_pxDeviceManager = std::make_shared<DeviceManager>();
  auto adm = m_pxDeviceManager->adm();
  if (!adm) {
    VXLOGS(Log::WRN, "Player[" << address() << "] can't create call object: ADM is null");
    return;
  }
  m_pxMixer = webrtc::AudioMixerImpl::Create();
  m_pxApm = webrtc::AudioProcessingBuilder().Create();
  webrtc::AudioState::Config config;
  config.audio_mixer = m_pxMixer;
  config.audio_processing = m_pxApm;
  config.audio_device_module = adm;
  m_pxAudioState = webrtc::AudioState::Create(config);
  adm->RegisterAudioCallback(m_pxAudioState->audio_transport());
  m_pxCall.reset(engine->createCall(m_pxApm.get(), m_pxAudioState));
}

void Player::createSendStream() {
  auto engine = Engine::instance();
  if (m_pxSendStream || !m_pxCall || !engine) return;
  Codec codec = pcmu(*engine);
  webrtc::AudioSendStream::Config config;
  config.send_transport = this;
  config.rtp.ssrc = kSsrc;
  config.encoder_factory = engine->encoderFactory();
  config.send_codec_spec.payload_type = codec.payloadType;
  config.send_codec_spec.format = engine->findEncFormat(codec);
  m_pxSendStream = m_pxCall->CreateAudioSendStream(config);
  if (!m_pxSendStream) throw VoIPException("Failed to create the send stream");
  m_pxSendStream->Start();
}

void Player::createReceiveStream() {
  auto engine = Engine::instance();
  if (m_pxReceiveStream || !m_pxCall || !engine) return;
  Codec codec = pcmu(*engine);
  webrtc::AudioReceiveStream::Config config;
  config.rtp.remote_ssrc = kSsrc;
  config.rtp.local_ssrc = kSsrc;
  config.rtcp_send_transport = this;
  config.decoder_factory = engine->decoderFactory();
  config.decoder_map[codec.payloadType] = engine->findDecFormat(codec);
  m_pxReceiveStream = m_pxCall->CreateAudioReceiveStream(config);
  if (!m_pxReceiveStream) throw VoIPException("Failed to create the receive stream");
  m_pxReceiveStream->Start();
}

// Does nothing without a call, so repeated stops are harmless. Otherwise it dismantles in
// dependency order: the source leaves the mixer before it is released, and the streams go back to
// the call that made them before that call is destroyed.
void Player::destroyChannel() {
  if (!m_pxCall) return;
  boost::system::error_code ignored;
  m_xTimer.cancel(ignored);
  if (m_pxFileSource) {
    m_pxMixer->RemoveSource(m_pxFileSource.get());
    m_pxFileSource.reset();
  }
  if (m_pxSendStream) {
    m_pxSendStream->Stop();
    m_pxCall->DestroyAudioSendStream(m_pxSendStream);
    m_pxSendStream = nullptr;
  }
  if (m_pxReceiveStream) {
    m_pxReceiveStream->Stop();
    m_pxCall->DestroyAudioReceiveStream(m_pxReceiveStream);
    m_pxReceiveStream = nullptr;
  }
  // The device module stops (its threads end) before what they call goes.
  m_pxDeviceManager.reset();
  m_pxAudioState = nullptr;
  m_pxApm = nullptr;
  m_pxMixer = nullptr;
  m_pxCall.reset();
}

void Player::onStartPlayingFile(const std::string& path, bool loop, float volume,
                                std::string& error) {
  VXLOGS(Log::EVT, "Player(" << address() << ") starts playing file(" << path << "):"
                             << " loop=" << (loop ? 1 : 0) << ", volume_scaling=" << volume);
  try {
    createChannel();
    if (!m_pxCall) {
      VXLOGS(Log::WRN,
             "Player(" << address() << ") failed to start playing file: call isn't created");
      // Leaves error empty, so startPlayingFile() returns normally and only the log shows that
      // nothing plays.
      return;
    }
    m_pxDeviceManager->setPlayoutDevice(m_iPlayoutDevice, true);
    createReceiveStream();
    auto source = std::make_shared<FileSource>(0, path, loop);
    // The mixer was given a raw pointer, so the old source must be removed before the assignment
    // below can free it.
    if (m_pxFileSource) m_pxMixer->RemoveSource(m_pxFileSource.get());
    m_pxFileSource = source;
    m_pxMixer->AddSource(m_pxFileSource.get());
    engageTimer();
  } catch (const std::exception& e) {
    boost::system::error_code ignored;
    m_xTimer.cancel(ignored);
    error = e.what();
    if (error.empty()) error = "Failed to start playing file";
    destroyChannel();
  }
}

void Player::onStartRecording(std::string& error) {
  VXLOGS(Log::EVT, "Player(" << address() << ") starts recording");
  try {
    createChannel();
    if (m_pxCall) {
      m_pxDeviceManager->setRecordDevice(m_iRecordDevice, true);
      createSendStream();
    } else {
      VXLOGS(Log::WRN, "Player(" << address() << ") failed to start recording: call isn't created");
    }
  } catch (const std::exception& e) {
    error = e.what();
    if (error.empty()) error = "Failed to start recording";
  }
}

void Player::engageTimer() {
  // The check holds the player only while it runs: a player its owner drops
  // while a looped file plays goes (and its stream with it) instead of
  // playing on for ever.
  std::weak_ptr<Player> weak = shared_from_this();
  // Setting a new expiry cancels a pending wait, so starting a second file does not leave two
  // check chains running.
  m_xTimer.expires_after(std::chrono::milliseconds(100));
  m_xTimer.async_wait([weak](const boost::system::error_code& ec) {
    if (const auto self = weak.lock()) self->onTimeout(ec);
  });
}

void Player::onTimeout(const boost::system::error_code& ec) {
  // Set when the wait was cancelled by a teardown or replaced by a newer one; that path must not
  // touch the pipeline.
  if (ec) return;
  Utils::LockGuard<Utils::Mutex> lock(m_xMutex);
  if (!m_pxCall || !m_pxFileSource || m_pxFileSource->hasEnded()) {
    destroyChannel();
    return;
  }
  // Each wait fires once, so the check re-arms itself while the file is still playing.
  engageTimer();
}

} // namespace VoE
} // namespace kvx
