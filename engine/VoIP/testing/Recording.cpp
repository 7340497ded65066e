/*
 * Replaces the engine's VoIP service in tests and records what is asked of it. The service
 * installs itself as the current one, runs its own loop and keeps shared pointers to the sessions,
 * dispatchers and engines it creates, so that a test can inspect them later. Creations, engine
 * stops and dispatcher changes go to logs, from which a test reads their order. A test can hold an
 * engine's stop() at a closed Latch, and can call drain() to let queued loop work run before it
 * looks.
 */
#include "Recording.h"

#include "CryptoSuite.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <future>
#include <stdexcept>

namespace voiptest {

// One-way: nothing here closes the latch again. The flag changes under the mutex so that a waiter
// between its check and its sleep can't miss it.
void Latch::open() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
  }
  m_cond.notify_all();
}

void Latch::wait() {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The predicate makes wait() return at once on an open latch and sleep again after a spurious
  // wakeup.
  m_cond.wait(lock, [this] { return m_open; });
}

bool Latch::isOpen() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_open;
}

// --- session ----------------------------------------------------------------

RecordingSession::RecordingSession() = default;

std::string RecordingSession::testMediaEndpoint(int mediaType) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_testEndpoints.find(mediaType);
  // A media type that was never set gives "", the same as one set to an empty endpoint.
  return it == m_testEndpoints.end() ? std::string() : it->second;
}

void RecordingSession::setTestMediaEndpoint(int mediaType, const std::string& endpoint) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_testEndpoints[mediaType] = endpoint;
}

std::string RecordingSession::gwURL() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_gwURL;
}

void RecordingSession::setGwURL(const std::string& url) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_gwURL = url;
}

std::string RecordingSession::ipv6Prefix() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_ipv6Prefix;
}

void RecordingSession::setIpv6Prefix(const std::string& prefix) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_ipv6Prefix = prefix;
}

unsigned RecordingSession::attrUnsigned(const std::string& name) const {
  // Behaves as a session without attributes: every name throws, so a caller has to be ready for
  // std::invalid_argument.
  throw std::invalid_argument("no session attribute " + name);
}

kvx::VoIPClient* RecordingSession::client() const {
  return nullptr;
}

// --- dispatcher -------------------------------------------------------------

void RecordingDispatcher::addEngine(uint32_t type,
                                    const boost::shared_ptr<kvx::MediaEngine>& engine) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_engines[type] = engine;
  }
  // Logged after the map has changed, so a test that sees the line also finds the engine through
  // engine().
  log.add("addEngine " + std::to_string(type));
}

void RecordingDispatcher::removeEngine(uint32_t type) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Erasing an absent type is harmless, and the call is logged all the same.
    m_engines.erase(type);
  }
  log.add("removeEngine " + std::to_string(type));
}

void RecordingDispatcher::removeAllEngines() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_engines.clear();
  }
  log.add("removeAllEngines");
}

boost::shared_ptr<kvx::MediaEngine> RecordingDispatcher::engine(uint32_t type) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_engines.find(type);
  // An unknown type gives a null pointer, not an exception.
  return it == m_engines.end() ? boost::shared_ptr<kvx::MediaEngine>() : it->second;
}

void RecordingDispatcher::close() {
  // Counts every call, including repeated ones, so a test can tell a double close from a single
  // one.
  ++closes;
  boost::shared_ptr<kvx::VoIPSession> session;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_engines.clear();
    // Moves the reference into a local, which is released at the end of the function. If that
    // destroys the session, it happens outside the mutex and after the hook and the log entry.
    session.swap(m_session);
  }
  // Runs unlocked, so the hook may call engine(); it finds the engines already gone.
  if (closeHook) closeHook();
  log.add("close");
}

// --- engine -----------------------------------------------------------------

void RecordingEngine::stop() {
  // Counted before the gate and logged after it: a test can see that a stop has begun while it is
  // still held, and the log shows the order in which stops got past the gate. For type 1 on port
  // 5000 the entry is "stop 1 5000".
  ++stops;
  if (gate) gate->wait();
  if (log) log->add("stop " + std::to_string(type()) + " " + std::to_string(localReceivePort()));
  kvx::MediaEngine::stop();
}

// --- service ----------------------------------------------------------------

namespace {

struct EncryptionHolder {
  RecordingService::Encryption record;
};

} // namespace

RecordingService::RecordingService()
    : m_loop(new ASIO::Processor("VoIPTestLoop")), m_codecs(usualCodecs()) {
  // The loop runs before the service is installed, so whoever finds it through current() can post
  // work straight away.
  m_loop->start();
  kvx::VoIPService::install(this);
}

RecordingService::~RecordingService() {
  // Another service may have been installed since, as the call fixture does; that one must not be
  // removed here.
  if (kvx::VoIPService::current() == this) kvx::VoIPService::install(nullptr);
  m_loop->stop(true);
}

std::vector<kvx::VoE::Codec> RecordingService::usualCodecs() {
  // Each entry gives payload type, sampling rate, name and channels. 9, 0 and 8 are the static RTP
  // numbers of their codecs; 103 and 120 lie in the dynamic range from 96 to 127.
  return {{103, 16000, "ISAC", 1},
          {120, 48000, "opus", 2},
          {9, 16000, "G722", 1},
          {0, 8000, "PCMU", 1},
          {8, 8000, "PCMA", 1}};
}

std::vector<kvx::VoE::Codec> RecordingService::codecs() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_codecs;
}

void RecordingService::setCodecs(const std::vector<kvx::VoE::Codec>& codecs) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_codecs = codecs;
}

boost::shared_ptr<kvx::VoIPSession> RecordingService::createSession() {
  auto s = boost::shared_ptr<RecordingSession>(new RecordingSession());
  std::lock_guard<std::mutex> lock(m_mutex);
  // The list holds a strong reference, so a test can still examine a session its user has dropped,
  // but the session's destructor won't run before the service lets go.
  m_sessions.push_back(s);
  return s;
}

boost::shared_ptr<kvx::MediaDispatcher>
RecordingService::createMediaDispatcher(const boost::shared_ptr<kvx::VoIPSession>& session) {
  auto d = boost::shared_ptr<RecordingDispatcher>(new RecordingDispatcher(session));
  std::lock_guard<std::mutex> lock(m_mutex);
  m_dispatchers.push_back(d);
  return d;
}

boost::shared_ptr<kvx::MediaEngine> RecordingService::createVoiceChannel() {
  return createMediaEngine(1, "voice");
}

boost::shared_ptr<kvx::MediaEngine> RecordingService::createEchoEngine() {
  log.add("createEchoEngine");
  // Same type as a voice channel; only the log tells them apart. This call leaves two entries,
  // "createEchoEngine" and then "createEngine 1 echo".
  return createMediaEngine(1, "echo");
}

boost::shared_ptr<kvx::ViE::Channel> RecordingService::createVideoChannel() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Ports come from the counter shared with createMediaEngine() and are taken under the mutex, so
  // no two engines get the same one. No gate or log is set here.
  auto c = boost::shared_ptr<RecordingVideoChannel>(new RecordingVideoChannel(m_nextPort++));
  m_engines.push_back(c);
  log.add("createVideoChannel");
  return c;
}

boost::shared_ptr<kvx::MediaEngine> RecordingService::createMediaEngine(uint32_t type,
                                                                        const std::string& where) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto e = boost::shared_ptr<RecordingEngine>(new RecordingEngine(type, m_nextPort++));
  // Read when the engine is made: changing stopGate later affects only engines created after that.
  e->gate = stopGate;
  // A plain pointer into this service, so the engine must not be stopped once the service is gone.
  e->log = &log;
  m_engines.push_back(e);
  log.add("createEngine " + std::to_string(type) + " " + where);
  return e;
}

boost::shared_ptr<kvx::MediaEncryption>
RecordingService::createMediaEncryption(const kvx::CryptoSuite& local,
                                        const kvx::CryptoSuite& remote) {
  auto holder = std::make_shared<EncryptionHolder>();
  holder->record.localType = local.type();
  holder->record.remoteType = remote.type();
  holder->record.localKey = local.key();
  // Looks for the remote key that fits the local suite's type, which may differ from
  // remote.type(). Without a match remoteKey keeps its initial value.
  auto rk = remote.keyWithType(local.type());
  if (rk) holder->record.remoteKey = *rk;
  // The context type is the media code's; the test only needs a handle that
  // leads back to the record, which this aliasing pointer is.
  boost::shared_ptr<EncryptionHolder> owner(holder.get(), [holder](EncryptionHolder*) {});
  return boost::shared_ptr<kvx::MediaEncryption>(
      owner, reinterpret_cast<kvx::MediaEncryption*>(&owner->record));
}

const RecordingService::Encryption*
RecordingService::encryptionOf(const boost::shared_ptr<kvx::MediaEncryption>& e) {
  // Undoes the cast in createMediaEncryption(), so it is valid only for handles made there. The
  // record lives no longer than the handle.
  return reinterpret_cast<const Encryption*>(e.get());
}

void RecordingService::drain() {
  std::promise<void> done;
  auto f = done.get_future();
  // The marker queues behind work already posted; what that work posts in turn may run later. Call
  // this from outside the loop, as the wait would block the thread meant to run the marker.
  // Capturing `done` by reference works because the wait keeps it in scope.
  boost::asio::post(m_loop->ioService(), [&done] { done.set_value(); });
  f.wait();
}

std::vector<boost::shared_ptr<kvx::MediaEngine>> RecordingService::engines() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A copy, so the test can walk the list while the loop goes on adding engines.
  return m_engines;
}

std::vector<boost::shared_ptr<RecordingSession>> RecordingService::sessions() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_sessions;
}

std::vector<boost::shared_ptr<RecordingDispatcher>> RecordingService::dispatchers() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_dispatchers;
}

} // namespace voiptest
