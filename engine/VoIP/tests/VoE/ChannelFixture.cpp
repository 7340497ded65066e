/*
 * Sets up and tears down a voice engine with fake audio devices for channel tests, and supplies
 * their inputs: tone files, RTP packets and participant lists. The service hands out the test's
 * own sessions and dispatchers, and a channel made here is tied to such a session through the line
 * registered with the OLCManager. Participant tables reach the session controller as the text of
 * NOTIFY messages. Engines, factories and observers are process-wide, so SetUp and TearDown must
 * stay paired and in order. Notices and dispatchers are kept under locks and read as copies.
 */
#include "VoE/ChannelFixture.h"

#include "OLCManager.h"
#include "RTParser.h"
#include "SIPEngine.h"
#include "SessionController.h"
#include "VoE/DeviceManager.h"
#include "VoE/FakeAdm.h"

#include <boost/make_shared.hpp>

#include <sndfile.h>

#include <cmath>

namespace voetest {

// makeChannel casts the registered session to ChannelSession without a check, so this has to keep
// returning that type.
boost::shared_ptr<kvx::VoIPSession> ChannelService::createSession() {
  return boost::make_shared<ChannelSession>();
}

// The list shares ownership, so a dispatcher stays available to the test until the service itself
// goes.
boost::shared_ptr<kvx::MediaDispatcher>
ChannelService::createMediaDispatcher(const boost::shared_ptr<kvx::VoIPSession>& session) {
  auto d = boost::make_shared<ChannelDispatcher>(session);
  std::lock_guard<std::mutex> lock(m_lock);
  m_made.push_back(d);
  return d;
}

std::vector<boost::shared_ptr<ChannelDispatcher>> ChannelService::channelDispatchers() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_made;
}

// Half a second at 8000 Hz gives 4000 samples, and a fraction is cut off. The peak of 12000 stays
// well inside 16 bits.
void writeTone(const std::string& path, double seconds, double freq, int rate) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) throw std::runtime_error("cannot write " + path);
  std::vector<int16_t> d(static_cast<size_t>(seconds * rate));
  for (size_t i = 0; i < d.size(); ++i)
    d[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * freq * i / rate));
  sf_write_short(f, d.data(), static_cast<sf_count_t>(d.size()));
  sf_close(f);
}

// Fields go out high byte first. The CSRC count shares its byte with the version, so more than 15
// entries would spill into the extension and padding bits; the top bit of pt is the marker. Two
// CSRCs and 160 payload bytes give 12 + 8 + 160 = 180 bytes.
std::string rtp(uint8_t pt, uint16_t seq, uint32_t ts, uint32_t ssrc,
                const std::vector<uint32_t>& csrcs, size_t payload) {
  std::string p;
  p.push_back(static_cast<char>(0x80 | csrcs.size()));
  p.push_back(static_cast<char>(pt));
  auto put16 = [&](uint16_t v) {
    p.push_back(static_cast<char>(v >> 8));
    p.push_back(static_cast<char>(v));
  };
  auto put32 = [&](uint32_t v) {
    put16(static_cast<uint16_t>(v >> 16));
    put16(static_cast<uint16_t>(v));
  };
  put16(seq);
  put32(ts);
  put32(ssrc);
  for (uint32_t c : csrcs)
    put32(c);
  p.append(payload, static_cast<char>(0xFF));
  return p;
}

std::shared_ptr<kvx::VoE::DeviceManager> ChannelTest::makeDeviceManager() {
  rtc::scoped_refptr<FakeAdm> adm(new rtc::RefCountedObject<FakeAdm>());
  adm->playout = {"Default: Speakers", "Speakers", "Headset"};
  adm->record = {"Default: Microphone", "Microphone"};
  return std::make_shared<kvx::VoE::DeviceManager>(adm);
}

void ChannelTest::SetUp() {
  mtetest::MTETest::SetUp();
  // The old service must be gone before the new one is constructed; a single reset with the new
  // object would let both exist for a moment. channelService is a plain alias and owns nothing.
  service.reset();
  channelService = new ChannelService(dir.path());
  service.reset(channelService);
  for (const char* f : {"ringback.wav", "busy_tone.wav", "line_mute.wav", "line_unmute.wav"})
    writeTone(dir.file(f), 0.3);
  kvx::SIPEngine::setNoticeObserver([this](const kvx::SIPNotice& n) {
    std::lock_guard<std::mutex> lock(m_noticeMutex);
    m_notices.emplace_back(static_cast<int>(n.type()),
                           n.hasAttribute("report") ? n.attribute("report") : std::string());
  });
  kvx::SIPEngine::instance()->start();
  // An hour keeps the first timer from firing during a test.
  kvx::VoE::Engine::setTimerPeriods(std::chrono::hours(1), std::chrono::milliseconds(100));
  kvx::VoE::Channel::setDeviceManagerFactory([this] { return makeDeviceManager(); });
  kvx::VoE::Engine::create();
  ASSERT_TRUE(kvx::VoE::Engine::instance()->isStarted());
}

// Users go before what they use: channels, the service's queued work, the line, the voice engine,
// then the SIP engine. The notice observer captures this, so it is removed before the fixture
// dies, and after the engine that calls it has stopped.
void ChannelTest::TearDown() {
  for (auto& c : channels)
    c->stop();
  channels.clear();
  // What the closed transports left on the service loop (the plug-ins' last
  // references) goes while the voice engine's io_context still exists.
  if (service) service->drain();
  // A test that made no channel has registered no line; an exception from that must not cut the
  // teardown short.
  try {
    kvx::OLCManager::instance()->unregisterClientSession(&line, nullptr);
  } catch (const std::exception&) {
  }
  kvx::VoE::Engine::destroy();
  kvx::VoE::Channel::setDeviceManagerFactory(nullptr);
  kvx::VoE::Engine::setTimerPeriods(std::chrono::seconds(1), std::chrono::milliseconds(100));
  kvx::SIPEngine::instance()->stop(false);
  kvx::SIPEngine::instance()->wait();
  kvx::SIPEngine::release();
  kvx::SIPEngine::setNoticeObserver(nullptr);
  mtetest::MTETest::TearDown();
}

boost::shared_ptr<kvx::VoE::Channel>
ChannelTest::makeChannel(boost::shared_ptr<ChannelSession>* session) {
  auto s = boost::static_pointer_cast<ChannelSession>(
      kvx::OLCManager::instance()->registerClientSession(&line));
  auto c = kvx::VoE::Engine::instance()->createChannel();
  c->setSession(s);
  channels.push_back(c);
  if (session) *session = s;
  return c;
}

// An unknown name gives -1, the same value config uses for no codec, so a misspelt name looks like
// an empty one.
int ChannelTest::codecIndex(const std::string& name) const {
  const auto codecs = kvx::VoE::Engine::instance()->codecs();
  for (size_t i = 0; i < codecs.size(); ++i)
    if (codecs[i].name == name) return static_cast<int>(i);
  return -1;
}

kvx::VoE::Channel::Config ChannelTest::config(unsigned bridgePort, const std::string& codec) const {
  kvx::VoE::Channel::Config c;
  if (bridgePort)
    c.remote = kvx::UdpEndpoint(boost::asio::ip::make_address("127.0.0.1"),
                                static_cast<unsigned short>(bridgePort));
  c.localSsrc = 0x1234;
  c.codecIndex = codec.empty() ? -1 : codecIndex(codec);
  return c;
}

std::vector<std::pair<int, std::string>> ChannelTest::notices() const {
  std::lock_guard<std::mutex> lock(m_noticeMutex);
  return m_notices;
}

namespace {

std::string mediaList(const kvx::SessionController::Participant& p) {
  std::string out;
  for (const auto& m : p.medias) {
    if (!out.empty()) out += ",";
    out += kvx::RTParser::media2str(m.first);
    if (m.second) out += ":p";
  }
  return out.empty() ? "none" : out;
}

} // namespace

// Turns the difference to the last table into messages: going from ids 1 and 2 to 2 and 3 drops 1
// and joins 3. Entries are filed under the participant's own id, not the caller's key, and the
// last of two equal ids wins. For one already listed, only changed medias are announced.
void ChannelSession::setParticipants(
    const std::map<uint32_t, kvx::SessionController::Participant>& table) {
  std::map<uint32_t, kvx::SessionController::Participant> next;
  for (const auto& e : table)
    next[e.second.id] = e.second;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& e : m_table)
      if (!next.count(e.first)) text += "NOTIFY-DROP " + std::to_string(e.first) + "\r\n";
    for (const auto& e : next) {
      const auto& p = e.second;
      const auto old = m_table.find(e.first);
      if (old == m_table.end()) {
        const char* kind = p.privateASD ? "Private-ASD" : p.isPrivate ? "Private" : "Foreign";
        text += "NOTIFY-JOIN " + std::to_string(p.id) + " " + mediaList(p) + " " + kind + " " +
                std::to_string(p.associateId) + " Listener False False False\r\n";
      } else if (old->second.medias != p.medias) {
        text += "NOTIFY-SET_MEDIA " + std::to_string(p.id) + " " + mediaList(p) + "\r\n";
      }
    }
    // Sent once, after the first joins, even if that table is empty.
    if (!m_listed) text += "NOTIFY-ENDOFJOINING\r\n";
    m_listed = true;
    m_table = next;
  }
  // Called with the mutex released, since a controller that called back into this session would
  // otherwise block on it. The text may be empty.
  controller().onCallMessage(text);
}

} // namespace voetest
