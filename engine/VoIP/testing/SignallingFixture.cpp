#include "SignallingFixture.h"

#include "OLCManager.h"
#include "WSTestSupport.h"

#include <boost/lexical_cast.hpp>

#include <sys/stat.h>

#include <sstream>

namespace sigtest {

namespace {

// A missing attribute reads as an empty string and the callers still write their separators, so a
// state notice with call_state 4 and no session_id is logged as "state 4 " with the trailing
// space.
std::string noticeAttr(const kvx::VoIPNotice& n, const char* name) {
  auto it = n.find(name);
  return it == n.end() ? std::string() : it->second;
}

// An IPv6 address gets no brackets here: ::1 with port 4000 becomes "::1:4000".
std::string endpointText(const kvx::UdpEndpoint& e) {
  return e.address().to_string() + ":" + std::to_string(e.port());
}

} // namespace

// --- recording doubles ----------------------------------------------------------

void SigSession::callStateChanged(const kvx::VoIPNotice& n) {
  log.add("state " + noticeAttr(n, "call_state") + " " + noticeAttr(n, "session_id"));
}

void SigSession::mediaStateChanged(const kvx::VoIPNotice& n) {
  std::string s = "media " + noticeAttr(n, "media_type") + " " + noticeAttr(n, "media_state") +
                  " " + noticeAttr(n, "media_mode");
  if (n.hasAttribute("endpoint_address"))
    s += " " + noticeAttr(n, "endpoint_address") + " " + noticeAttr(n, "endpoint_port");
  // Tested apart from the endpoint, so a notice with a codec but no endpoint has the codec right
  // after the mode.
  if (n.hasAttribute("audio_codec")) s += " " + noticeAttr(n, "audio_codec");
  log.add(s);
}

void SigSession::mediaEndpointChanged(const kvx::VoIPNotice& n) {
  log.add("endpoint " + noticeAttr(n, "media_type") + " " + noticeAttr(n, "endpoint_address") +
          ":" + noticeAttr(n, "endpoint_port") + " " + noticeAttr(n, "internal_address") + ":" +
          noticeAttr(n, "internal_port") + " " + noticeAttr(n, "crt_fingerprint") + " " +
          noticeAttr(n, "crt_cname"));
}

void SigSession::messageReceived(const kvx::VoIPNotice& n) {
  std::string text = noticeAttr(n, "message");
  // Keeps a message of several lines as one log entry: "a\nb" is logged as "message a|b".
  for (char& c : text)
    if (c == '\n') c = '|';
  log.add("message " + text);
}

void SigSession::chatMessageReceived(const kvx::VoIPNotice& n) {
  log.add("chat " + noticeAttr(n, "message"));
}

void SigDispatcher::setupAudioEngine(const kvx::UdpEndpoint& e, int codec, bool) {
  log.add("setupAudio " + endpointText(e) + " " + std::to_string(codec));
}

void SigDispatcher::setupVideoEngine(const kvx::UdpEndpoint& e) {
  log.add("setupVideo " + endpointText(e));
}

void SigDispatcher::setupControlEngine(const kvx::UdpEndpoint& e) {
  log.add("setupControl " + endpointText(e));
}

void SigDispatcher::holdAudioEngine(bool hold) {
  log.add(hold ? "holdAudio 1" : "holdAudio 0");
}

// Replaces the base's factory without calling it, so these sessions do not show up in the base's
// sessions(); the fixture gets its session from OLCManager instead.
boost::shared_ptr<kvx::VoIPSession> SigService::createSession() {
  return boost::shared_ptr<SigSession>(new SigSession());
}

boost::shared_ptr<kvx::MediaDispatcher>
SigService::createMediaDispatcher(const boost::shared_ptr<kvx::VoIPSession>& session) {
  return boost::shared_ptr<SigDispatcher>(new SigDispatcher(session));
}

// There is no separate switch: a non-empty address turns the proxy on and an empty one turns it
// off. The mutex lets a test change the address while another thread asks.
bool SigService::proxyUsageEnabled() const {
  std::lock_guard<std::mutex> lock(m_proxyMutex);
  return !m_proxy.empty();
}

std::string SigService::proxyAddress() const {
  std::lock_guard<std::mutex> lock(m_proxyMutex);
  return m_proxy;
}

void SigService::setProxy(const std::string& hostPort) {
  std::lock_guard<std::mutex> lock(m_proxyMutex);
  m_proxy = hostPort;
}

// --- controller -------------------------------------------------------------------

Controller::~Controller() {
  stop();
}

std::string Controller::start(const std::vector<std::string>& args) {
  const std::string missing = WSTest::nodePeerMissing();
  if (!missing.empty()) return missing;
  // A port of 0 means the script did not come up; its stderr then becomes part of the returned
  // reason.
  m_port = WSTest::startNodePeer(m_process, "../ws2sip/sbc.js", args);
  if (!m_port)
    return "the scripted border controller did not start: " +
           m_process.output(testsupport::Process::Stderr);
  return std::string();
}

void Controller::stop() {
  // TearDown calls this even when the test was skipped or never started a controller, so a process
  // that was not started is left alone.
  if (m_process.started()) m_process.stop();
}

void Controller::command(const std::string& line) {
  const std::string cmd = "done " + line.substr(0, line.find(' '));
  // Counted before the write, since a quick reply would otherwise be part of the old count and the
  // wait would time out. For a second "send ..." line, cmd is "done send", before is 1 and the
  // wait is for 2.
  const size_t before = count(cmd);
  m_process.writeStdin(line + "\n");
  ASSERT_TRUE(waitCount(cmd, before + 1)) << line << "\n" << output();
}

std::vector<std::string> Controller::lines() const {
  return m_process.lines().lines();
}

std::vector<std::string> Controller::linesWith(const std::string& prefix) const {
  return m_process.lines().withPrefix(prefix);
}

bool Controller::waitCount(const std::string& prefix, size_t n, std::chrono::milliseconds t) const {
  return m_process.lines().waitForPrefix(prefix, n, t);
}

std::vector<Frame> framesOf(const Controller& c) {
  std::vector<Frame> out;
  for (const std::string& l : c.linesWith("recv ")) {
    std::istringstream in(l.substr(5));
    Frame f;
    in >> f.id >> f.ack;
    // The rest of the line still starts with the separating space, which is dropped below. "recv 3
    // 2 <a b/>" gives id 3, ack 2 and body "<a b/>"; further spaces are kept.
    std::getline(in, f.body);
    if (!f.body.empty() && f.body[0] == ' ') f.body.erase(0, 1);
    out.push_back(f);
  }
  return out;
}

bool logged(LogTest::ScopedCapture& cap, const std::string& part,
            std::chrono::milliseconds timeout) {
  return cap->waitForPart(part, timeout);
}

TrustedController::TrustedController()
    : m_ca(m_dir.file("ca"), "VX SBC Test Root"),
      m_leaf(m_ca.issue("sbc", "localhost", {"DNS:localhost"})) {
  // OpenSSL looks in a default file and a default directory. Pointing the second at an empty
  // directory keeps the system's authorities out, so the test root is the sole one found. The two
  // variables are declared last in the class, so they are restored before the temporary directory
  // goes away.
  const std::string none = m_dir.file("certs");
  mkdir(none.c_str(), 0700);
  m_file.reset(new testsupport::ScopedEnv("SSL_CERT_FILE", m_ca.certFile().c_str()));
  m_certDir.reset(new testsupport::ScopedEnv("SSL_CERT_DIR", none.c_str()));
}

// --- fixture ----------------------------------------------------------------------

const char* const SignallingTest::PeerKey = "UEVFUktFWVBFRVJLRVlQRUVSS0VZUEVFUktFWVBF";

void SignallingTest::SetUp() {
  const std::string missing = WSTest::nodePeerMissing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  kvx::SignallingSettings s;
  // Tests do not ask for real-time scheduling.
  s.threadPriority = 0;
  // Has to come before the engine starts, further down. The registry is also emptied first, so
  // that the session looked up below belongs to this test.
  kvx::SignallingSettings::set(s);
  unsetenv("WS_SID");
  unsetenv("WS_KEY");
  kvx::OLCManager::cleanup();
  session = boost::dynamic_pointer_cast<SigSession>(
      kvx::OLCManager::instance()->registerClientSession(&line));
  // The cast gives null if the registry hands out a session of another type, for example from a
  // service other than SigService.
  ASSERT_TRUE(session);
  dispatcher = boost::dynamic_pointer_cast<SigDispatcher>(
      kvx::OLCManager::instance()->mediaDispatcherBySession(session));
  ASSERT_TRUE(dispatcher);
  kvx::SIPEngine::instance()->start();
}

void SignallingTest::TearDown() {
  // gtest runs TearDown after a skip in SetUp as well; session is then still null and there is no
  // engine to stop.
  if (session) {
    kvx::SIPEngine::instance()->stop(false);
    // The engine must have finished before it is released, and it goes before the registry whose
    // session it uses. The drain then runs steps already posted to the service's loop while the
    // registry still exists.
    kvx::SIPEngine::instance()->wait();
    kvx::SIPEngine::release();
    kvx::OLCManager::instance()->stopAllWorkers();
    service.drain();
    kvx::OLCManager::cleanup();
  }
  sbc.stop();
  kvx::SignallingSettings::set(kvx::SignallingSettings());
}

std::string SignallingTest::base(const char* scheme, const char* host) const {
  const std::string h = std::string(host).find(':') != std::string::npos
                            ? "[" + std::string(host) + "]"
                            : std::string(host);
  return std::string(scheme) + "://" + h + ":" + std::to_string(sbc.port()) + "/";
}

kvx::SIPNotice SignallingTest::notice(kvx::SIPNotice::Type type) {
  return kvx::SIPNotice(type, session);
}

kvx::SIPNotice SignallingTest::startNotice(const std::string& baseURL, bool secure, uint32_t sid,
                                           uint32_t key) {
  return startNoticeFor(session, baseURL, secure, sid, key);
}

kvx::SIPNotice startNoticeFor(const boost::shared_ptr<kvx::VoIPSession>& session,
                              const std::string& baseURL, bool secure, uint32_t sid, uint32_t key) {
  kvx::VoIPClient::CallInfo info;
  info.sbcURL = baseURL;
  info.toNumber = "899";
  info.userName = "Ann";
  info.userEmail = "ann@example.org";
  info.userNumber = "100";
  info.userToken = "tok-SECRET";
  info.sessionId = sid;
  info.key = key;
  // The sid and key travel inside this JSON alone, while the choice of SRTP travels as the
  // secure_media attribute.
  const std::string json = info.serialize();
  kvx::SIPNotice n(kvx::SIPNotice::TypeStart, session);
  n.setAttribute("info", json);
  n.setAttribute("secure_media", secure ? 1 : 0);
  n.setAttribute("set_media", 1);
  n.setAttribute("welcome_prompt", 1);
  n.setAttribute("all_prompts", 1);
  n.setAttribute("audio_codec", 1);
  n.setMedia(
      {kvx::VoIPClient::MediaInfo(kvx::VoIPClient::MT_Audio, kvx::VoIPClient::MM_SendRecv, -1)});
  return n;
}

std::string SignallingTest::answerSDP(bool secure, const char* address, unsigned port) {
  // The line ends are a backslash and an "n", not real line feeds, because the answer is sent
  // inside a one-line controller command that a real line feed would cut short.
  std::string s = "i=connectionId:55\\nc=IN IP4 " + std::string(address) + "\\nm=audio " +
                  std::to_string(port) + (secure ? " RTP/SAVP" : " RTP/AVP") +
                  " 120 101\\na=rtpmap:120 opus/48000/2\\na=rtpmap:101 telephone-event/8000\\n";
  if (secure) s += "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + std::string(PeerKey) + "\\n";
  s += "a=sendrecv\\n";
  return s;
}

// Each step waits for the one before: the welcome is sent after the engine's hello frame (id 1,
// ack 0) has arrived, and the 200 after the welcome is reported done. The 55 in the last line is
// the connectionId from answerSDP. A failed assertion leaves just this function, so a caller that
// must stop has to check for it.
void SignallingTest::connectCall(const std::string& baseURL, bool secure) {
  notify(startNotice(baseURL, secure));
  ASSERT_TRUE(sessionSaid("callStarted 1"));
  ASSERT_TRUE(sbc.waitLine("recv 1 0 <hello")) << sbc.output();
  sbc.command("send <welcome sid=\"77\" key=\"88\" version=\"65545\" gwURL=\"wss://gw.example/\" "
              "sbcURL=\"\" vqr=\"vk-30\" stun=\"127.0.0.1:3478\"/>");
  sbc.command("send <response status=\"200\">" + answerSDP(secure) + "</response>");
  ASSERT_TRUE(sessionSaid("state 4 55"));
}

// Blocks until the engine thread has run the query, so the engine must be running, and a call from
// the engine thread itself would wait forever.
size_t SignallingTest::channelCount() {
  return onEngine([] { return kvx::SIPEngine::instance()->channelCount(); });
}

} // namespace sigtest
