#include "SessionTestSupport.h"

#include "Utils/SOM.h"

#include <unistd.h>

#include <sstream>

namespace SessionTest {

void initStatics() {
  static const bool done = (Utils::SOM::instance()->initAll(), true);
  (void)done;
}

Loop::Loop(const char* name) : m_processor(name) {
  m_processor.start();
  m_threadId = onLoop(m_processor, [] { return std::this_thread::get_id(); });
}

Loop::~Loop() {
  m_processor.stop(true);
}

void Loop::drain(int rounds) {
  for (int i = 0; i < rounds; ++i)
    onLoop(m_processor, [] { return 0; });
}

// RecordingListener

void RecordingListener::onSrvConnectionChanged(unsigned state) {
  add("state " + std::to_string(state));
}
void RecordingListener::onCnfJoined(unsigned cnfId) {
  add("cnfJoined " + std::to_string(cnfId));
}
void RecordingListener::onCnfKicked(unsigned cnfId) {
  add("cnfKicked " + std::to_string(cnfId));
}
void RecordingListener::onCnfDeclined(const char* name, const char* reason) {
  add(std::string("cnfDeclined ") + (name ? name : "(null)") + " / " +
      (reason ? reason : "(null)"));
}
void RecordingListener::onAddNewNode(unsigned did, unsigned cnfId) {
  add("addNewNode " + std::to_string(did) + " " + std::to_string(cnfId));
}
void RecordingListener::onGetNodeInfo(unsigned did, unsigned cnfId) {
  add("getNodeInfo " + std::to_string(did) + " " + std::to_string(cnfId));
}
void RecordingListener::onNodeLeave(unsigned did, unsigned cnfId) {
  add("nodeLeave " + std::to_string(did) + " " + std::to_string(cnfId));
}
void RecordingListener::onNodeData(unsigned senderDid, RefObj::Ptr<DP::Data>&) {
  add("nodeData " + std::to_string(senderDid));
}
void RecordingListener::onDCNodeData(const Utils::EString&, const void*, unsigned size) {
  add("dcNodeData " + std::to_string(size));
}
void RecordingListener::onStrmStarted(unsigned cnfId, unsigned strmId) {
  add("strmStarted " + std::to_string(cnfId) + " " + std::to_string(strmId));
}
void RecordingListener::onStrmJoined(unsigned cnfId, unsigned strmId) {
  add("strmJoined " + std::to_string(cnfId) + " " + std::to_string(strmId));
}
void RecordingListener::onStrmData(unsigned cnfId, unsigned strmId) {
  add("strmData " + std::to_string(cnfId) + " " + std::to_string(strmId));
}
void RecordingListener::onStrmRData(unsigned cnfId, unsigned strmId) {
  add("strmRData " + std::to_string(cnfId) + " " + std::to_string(strmId));
}
void RecordingListener::onStrmStoped(unsigned cnfId, unsigned strmId) {
  add("strmStoped " + std::to_string(cnfId) + " " + std::to_string(strmId));
}
void RecordingListener::onStrmDeclined(unsigned cnfId, const char* name, const char* reason) {
  add("strmDeclined " + std::to_string(cnfId) + " " + (name ? name : "(null)") + " / " +
      (reason ? reason : "(null)"));
}

std::vector<unsigned> RecordingListener::states() const {
  std::vector<unsigned> out;
  for (const std::string& e : matching("state "))
    out.push_back(static_cast<unsigned>(std::stoul(e.substr(6))));
  return out;
}

// Client

std::string uniqueName(const char* prefix) {
  static std::atomic<unsigned> counter{0};
  std::ostringstream os;
  os << "dp://" << prefix << "-" << ::getpid() << "-" << ++counter << "/";
  return os.str();
}

Client::Client(const std::string& name) {
  initStatics();
  m_session = static_cast<DP::SessionImpl*>(DP::Session::retainSession(
      name.empty() ? uniqueName("client") : name, m_loop.ioService(), nullptr));
  // Most suites need no peer listener; the one that does turns it on.
  m_session->p2pListen = false;
  m_session->setDestroyObserver([this](const DP::SessionImpl*) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_deletedOn = std::this_thread::get_id();
    m_deleted.store(true);
  });
}

Client::~Client() {
  destroy();
}

std::thread::id Client::deletedOn() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_deletedOn;
}

std::string Client::connect(DPServer& server, const std::string& nodeName) {
  const size_t mark = server.eventCount();
  EXPECT_EQ(0, m_session->start(&m_listener));
  EXPECT_EQ(0, m_session->connectToServer("127.0.0.1", static_cast<int>(server.port()),
                                          nodeName.c_str(), 5));
  if (!m_listener.waitFor("state 3")) {
    ADD_FAILURE() << "no welcome for " << nodeName;
    return std::string();
  }
  return server.waitEvent(
      [&](const std::string& line) {
        return line.find("\"ev\":\"hello\"") != std::string::npos &&
               DPServer::field(line, "name") == nodeName;
      },
      10s, mark);
}

unsigned Client::join(DPServer&, const std::string& conference) {
  const size_t before = m_listener.matching("cnfJoined ").size();
  EXPECT_EQ(0, m_session->join2Conference(conference.c_str()));
  if (!testsupport::waitFor([&] { return m_listener.matching("cnfJoined ").size() > before; })) {
    ADD_FAILURE() << "no onCnfJoined for " << conference;
    return 0;
  }
  return static_cast<unsigned>(std::stoul(m_listener.matching("cnfJoined ").back().substr(10)));
}

void Client::destroy() {
  if (!m_session) return;
  DP::SessionImpl* session = m_session;
  m_session = nullptr;
  if (m_deleted.load()) return;
  DP::Session::releaseSession(session, true);
  if (!testsupport::waitFor([this] { return m_deleted.load(); }, 20s))
    ADD_FAILURE() << "the session was not deleted";
}

std::string u32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i)
    s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

std::string u16(uint16_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

std::string packetHex(unsigned type, const std::string& body) {
  return DPServer::hex(u32(static_cast<uint32_t>(body.size() + 8)) + u32(type) + body);
}

} // namespace SessionTest
