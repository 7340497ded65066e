#pragma once

// What the TLS tests share: a test certificate authority and trust store made
// once per process, a certificate-store listener that the tests script, a
// real `openssl s_server` peer and a client stack (connection, TLS client
// transport, scriptable protocol) on an event loop.

#include "ASIO/ClientConnection.h"
#include "SSL/SSLEngine.h"
#include "SSL/XSSLTransport.h"
#include "TestSupport.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/TestCA.h"

#include <boost/shared_ptr.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace SSLTest {

using namespace std::chrono_literals;
using AsioTest::Events;
using AsioTest::ScriptProtocol;

// The process-wide test PKI. The trust store (SSL_CERT_FILE) holds the root,
// an intermediate whose own root is missing, and a root refused for servers;
// SSL_CERT_DIR is an empty folder, so nothing else is trusted.
class Pki {
public:
  static Pki& get();

  // A folder of its own for one test's certificates.
  std::string newDir(const std::string& name);

  testsupport::TempDir dir;
  std::unique_ptr<testsupport::TestCA> root;     // trusted
  std::unique_ptr<testsupport::TestCA> orphan;   // trusted intermediate, its root is not
  std::unique_ptr<testsupport::TestCA> rejected; // trusted for anything but servers
  std::unique_ptr<testsupport::TestCA> unknown;  // trusted by nobody
  std::string trustFile;

private:
  Pki();
  unsigned m_dirs = 0;
};

// What the certificate store asked the listener.
struct BadCertificateCall {
  SSLCertificate certificate;
  SSLCertificateStatus status;
  std::string text;
};

// The listener installed once per process; tests set its behaviour.
class Listener : public SSLCertificateManager::Listener {
public:
  typedef std::function<void(SSLCertificateManager*, const SSLCertificate&,
                             const SSLCertificateStatus&)>
      Behaviour;

  static Listener& get();
  void onBadCertificate(SSLCertificateManager* manager, const SSLCertificate& certificate,
                        const SSLCertificateStatus& status) override;
  void destroyCrtMgrListener() override {}

  // Forgets earlier calls; the behaviour (none: only record) applies from now on.
  void reset(Behaviour behaviour = Behaviour());
  std::vector<BadCertificateCall> calls() const;

private:
  mutable std::mutex m_mutex;
  Behaviour m_behaviour;
  std::vector<BadCertificateCall> m_calls;
};

// `openssl s_server` on 127.0.0.1.
class Server {
public:
  ~Server();
  // Status page mode (-www); the port comes from its "ACCEPT" line.
  void startWWW(const std::string& cert, const std::string& key,
                const std::vector<std::string>& extra = {});
  // Data mode (-quiet): stdin goes to the client, what the client sends goes
  // to `sink` (or stays in the output). The port is a free one; ready once it
  // accepts connections.
  void startQuiet(const std::string& cert, const std::string& key,
                  const std::vector<std::string>& extra,
                  std::function<void(const char*, size_t)> sink = nullptr);
  std::string stdoutText() const { return process.output(); }

  unsigned port = 0;
  testsupport::Process process;
};

// A TLS client stack on the fixture's loop: ClientConnection <- TLS client
// transport <- ScriptProtocol.
class ClientTest : public AsioTest::LoopTest {
protected:
  void SetUp() override;
  void TearDown() override;

  // Creates the stack for `host` (may be null) and connects it to the port.
  // `prepare` runs on the loop before the connect (hooks, fingerprint).
  void connect(unsigned port, const char* host,
               const std::function<void(XSSLTransport*)>& prepare = nullptr);
  // Waits until the upper protocol is connected or closed; true when connected.
  bool waitConnected(std::chrono::milliseconds timeout = 10s);
  // Sends text through the transport from the loop.
  void send(const std::string& text, unsigned flags = 0);
  // Releases the stack (closing it first).
  void release();
  std::string errorTexts() const;

  std::shared_ptr<Events> ev;
  ScriptProtocol* proto = nullptr;
  boost::shared_ptr<ASIO::IOStream> transport;
  boost::shared_ptr<ASIO::ClientConnection> conn;

  XSSLTransport* tls() const { return static_cast<XSSLTransport*>(transport.get()); }
};

// A line of `s_server -www`'s status page, e.g. "Protocol  : TLSv1.3".
std::string pageLine(const std::string& page, const std::string& key);

} // namespace SSLTest
