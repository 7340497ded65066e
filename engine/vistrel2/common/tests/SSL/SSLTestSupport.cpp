/*
 * Holds the shared setup behind the TLS tests: certificates, trust settings, openssl peers and a
 * client stack run on an event loop. The first call for the PKI writes the trust file, points the
 * library at it and installs the scripted listener, so it has to come before a client context
 * loads its trust store. Both singletons live for the whole process, which is why the fixture
 * clears the listener's record before each test. The client stack is built, used and torn down
 * through the loop, while the test thread watches the shared event record.
 */
#include "SSL/SSLTestSupport.h"

#include "Log/Handler.h"
#include "Log/Logger.h"

#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>

namespace SSLTest {

// ---- Pki ----

Pki::Pki() {
  root.reset(new testsupport::TestCA(dir.file("root"), "VX Test Root CA"));
  // Only the CA issued from this root is kept. The root itself is left out of the trust file, so
  // chains through the orphan end at a missing issuer.
  testsupport::TestCA orphanRoot(dir.file("orphanroot"), "VX Test Missing Root");
  orphan.reset(
      new testsupport::TestCA(orphanRoot.issueCA(dir.file("orphan"), "VX Test Orphan CA")));
  rejected.reset(new testsupport::TestCA(dir.file("rejected"), "VX Test Rejected Root"));
  unknown.reset(new testsupport::TestCA(dir.file("unknown"), "VX Test Unknown Root"));
  std::string rejectedTrust = rejected->writeRejectedForServers(dir.file("rejected-trust.pem"));
  trustFile = dir.file("trust.pem");
  testsupport::TestCA::concat({root->certFile(), orphan->certFile(), rejectedTrust}, trustFile);
  std::string emptyDir = dir.file("certs");
  mkdir(emptyDir.c_str(), 0700);
  // Read by the library whenever a client context loads its trust store.
  setenv("SSL_CERT_FILE", trustFile.c_str(), 1);
  setenv("SSL_CERT_DIR", emptyDir.c_str(), 1);
  // Listener::get() finishes its static before this constructor ends, so the listener is destroyed
  // after the Pki.
  SSLEngine::instance()->certificateManager().setListener(&Listener::get());
  // VX_SSL_TEST_LOG=<mask>: log lines of those levels to standard error.
  if (const char* mask = getenv("VX_SSL_TEST_LOG")) {
    Log::ConsoleHandler* h = new Log::ConsoleHandler("stderr");
    // Base 0 takes decimal, octal or hex: "0x10" gives 16. Text that is no number gives 0.
    h->setMask(static_cast<unsigned>(strtoul(mask, nullptr, 0)));
    Log::Logger::instance()->addHandler(h);
  }
}

Pki& Pki::get() {
  static Pki pki;
  return pki;
}

// The counter keeps repeated names apart: "store" may give store-1, then store-2.
std::string Pki::newDir(const std::string& name) {
  std::string d = dir.file(name + "-" + std::to_string(++m_dirs));
  mkdir(d.c_str(), 0700);
  return d;
}

// ---- Listener ----

Listener& Listener::get() {
  static Listener listener;
  return listener;
}

void Listener::onBadCertificate(SSLCertificateManager* manager, const SSLCertificate& certificate,
                                const SSLCertificateStatus& status) {
  Behaviour b;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back({certificate, status, status.toString(certificate)});
    b = m_behaviour;
  }
  // Called on a copy with the mutex released, since a behaviour that used calls() or reset() would
  // otherwise lock it twice.
  if (b) b(manager, certificate, status);
}

void Listener::reset(Behaviour behaviour) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_calls.clear();
  m_behaviour = std::move(behaviour);
}

std::vector<BadCertificateCall> Listener::calls() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_calls;
}

// ---- Server ----

Server::~Server() {
  if (process.started()) process.stop();
}

void Server::startWWW(const std::string& cert, const std::string& key,
                      const std::vector<std::string>& extra) {
  std::vector<std::string> argv{"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                                cert,      "-key",     key,       "-www"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  process.start(argv);
  std::string line = process.waitForLine("ACCEPT", testsupport::kPeerStartLimit);
  size_t colon = line.rfind(':');
  if (line.empty() || colon == std::string::npos)
    throw std::runtime_error("s_server did not start: " + process.output() +
                             process.output(testsupport::Process::Stderr));
  port = static_cast<unsigned>(std::stoul(line.substr(colon + 1)));
}

void Server::startQuiet(const std::string& cert, const std::string& key,
                        const std::vector<std::string>& extra,
                        std::function<void(const char*, size_t)> sink) {
  // Chosen before the start because this mode doesn't read the port from the output; readiness is
  // probed below instead.
  port = testsupport::freeLoopbackPort();
  std::vector<std::string> argv{
      "openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", cert,
      "-key",    key,        "-quiet"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  testsupport::Process::Options options;
  options.stdoutSink = std::move(sink);
  process.start(argv, options);
  if (!testsupport::waitForListener(port))
    throw std::runtime_error("s_server did not listen: " +
                             process.output(testsupport::Process::Stderr));
}

// ---- ClientTest ----

void ClientTest::SetUp() {
  Pki::get();
  Listener::get().reset();
  ev = std::make_shared<Events>();
  LoopTest::SetUp();
}

void ClientTest::TearDown() {
  // Must come first, as releasing the stack needs the loop still running.
  release();
  LoopTest::TearDown();
}

void ClientTest::connect(unsigned port, const char* host,
                         const std::function<void(XSSLTransport*)>& prepare) {
  std::string hostName = host ? host : "";
  bool withHost = host != nullptr;
  AsioTest::onLoop(loop, [&] {
    proto = new ScriptProtocol(ev);
    SSLTransport* t = SSLEngine::instance()->createClientTransport(
        ctx(), proto, withHost ? hostName.c_str() : nullptr);
    transport = t->selfPtr();
    // Runs before connecting so that hooks are in place for the first callback.
    if (prepare) prepare(static_cast<XSSLTransport*>(t));
    conn.reset(new ASIO::ClientConnection(ctx(), t, "SSLTestConn"));
    conn->connect(0x7F000001u, static_cast<int>(port), 5);
    return 0;
  });
}

bool ClientTest::waitConnected(std::chrono::milliseconds timeout) {
  // A close also ends the wait, so a failed handshake returns false without using up the timeout.
  // A connection that opened and has since closed still counts as connected.
  AsioTest::waitFor([this] { return ev->connectCount() > 0 || ev->closeCount() > 0; }, timeout);
  return ev->connectCount() == 1;
}

void ClientTest::send(const std::string& text, unsigned flags) {
  AsioTest::onLoop(loop, [&] {
    transport->sendRaw(text.data(), static_cast<unsigned>(text.size()), flags);
    return 0;
  });
}

void ClientTest::release() {
  // Makes repeated calls harmless: a test may release the stack before teardown does.
  if (!transport && !conn) return;
  AsioTest::onLoop(loop, [this] {
    if (transport) transport->close();
    transport.reset();
    conn.reset();
    return 0;
  });
}

std::string ClientTest::errorTexts() const {
  return ev->read<std::string>([this] {
    std::string all;
    // One line per error, so a single failure reads "End of file\n" and none gives an empty
    // string.
    for (const std::string& t : ev->errorTexts)
      all += t + "\n";
    return all;
  });
}

std::string pageLine(const std::string& page, const std::string& key) {
  size_t at = page.find(key);
  if (at == std::string::npos) return std::string();
  size_t end = page.find('\n', at);
  // The result starts at the key, not at the line's start, and leaves out the newline. A last line
  // without one runs to the end of the page.
  return page.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

} // namespace SSLTest
