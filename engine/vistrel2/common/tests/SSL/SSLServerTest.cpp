// The TLS server transport behind a TCP acceptor, with `openssl s_client` as
// the peer: TLS 1.2 and 1.3 clients are served, TLS 1.1 is refused by the
// transport's own floor (a permissive s_server shows the same client can
// speak TLS 1.1).

#include "ASIO/Connection.h"
#include "ASIO/TCPAcceptor.h"
#include "Log/Levels.h"
#include "SSL/SSLTestSupport.h"

#include <gtest/gtest.h>

namespace SSLTest {
namespace {

// Accepted connections carry a TLS server transport with an echoing protocol.
class TlsEchoFactory : public ASIO::IConnectionFactory {
public:
  TlsEchoFactory(boost::asio::io_context& c, testsupport::TestCA::Cert cert)
      : ctx(c), cert(std::move(cert)) {}

  ASIO::Connection* newConnection(unsigned) override {
    auto ev = std::make_shared<Events>();
    auto* p = new ScriptProtocol(ev);
    p->dataHook = [p](ASIO::IOStream* s, void*& data, unsigned long& size) {
      s->sendRaw(data, static_cast<unsigned>(size), 0);
      data = p->buffer.data();
      size = p->buffer.size();
      return true;
    };
    SSLTransport* t = SSLEngine::instance()->createServerTransport(ctx, cert.keyFile.c_str(),
                                                                   cert.chainFile.c_str(), p);
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(ev);
    transports.push_back(t->selfPtr());
    return new ASIO::Connection(ctx, t, "SSLServerConn");
  }

  // The acceptor makes each connection before its socket arrives: the
  // first accepted one is the first made.
  std::shared_ptr<Events> firstEvents() {
    std::lock_guard<std::mutex> lock(mutex);
    return events.empty() ? nullptr : events.front();
  }

  boost::asio::io_context& ctx;
  testsupport::TestCA::Cert cert;
  std::mutex mutex;
  std::vector<std::shared_ptr<Events>> events;
  std::vector<boost::shared_ptr<ASIO::IOStream>> transports;
};

class SSLServer : public AsioTest::LoopTest {
protected:
  void SetUp() override {
    Pki::get();
    // The leaf comes from an intermediate, so the chain file matters.
    static int n = 0;
    testsupport::TestCA inter = Pki::get().root->issueCA(
        Pki::get().newDir("srvca" + std::to_string(++n)), "VX Test Server CA");
    cert = inter.issue("server", "localhost", {"DNS:localhost"});
    factory.reset(new TlsEchoFactory(loop.ioService(), cert));
    LoopTest::SetUp();
    acceptor = AsioTest::onLoop(loop, [&] {
      boost::shared_ptr<ASIO::TCPAcceptor> a(new ASIO::TCPAcceptor(factory.get(), ctx()));
      a->setAddr("127.0.0.1", 0);
      a->prepare(false);
      a->start();
      return a;
    });
  }
  void TearDown() override {
    AsioTest::onLoop(loop, [this] {
      acceptor->stop();
      acceptor.reset();
      std::lock_guard<std::mutex> lock(factory->mutex);
      for (auto& t : factory->transports)
        t->close();
      factory->transports.clear();
      return 0;
    });
    LoopTest::TearDown();
  }

  // s_client against port with the given extra arguments.
  void startClient(testsupport::Process& client, unsigned port,
                   const std::vector<std::string>& extra) {
    std::vector<std::string> argv{"timeout",  "20",       "openssl",
                                  "s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                                  "-brief"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    client.start(argv);
  }

  testsupport::TestCA::Cert cert;
  std::unique_ptr<TlsEchoFactory> factory;
  boost::shared_ptr<ASIO::TCPAcceptor> acceptor;
};

class SSLServerVersions : public SSLServer, public ::testing::WithParamInterface<const char*> {};

TEST_P(SSLServerVersions, ServesTlsClient) {
  const std::string version = GetParam();
  testsupport::Process client;
  startClient(client, acceptor->localPort(),
              {"-" + version, "-CAfile", Pki::get().root->certFile(), "-verify_return_error",
               "-verify_hostname", "localhost", "-servername", "localhost"});
  ASSERT_TRUE(client.writeStdin("hello over tls\n"));
  EXPECT_EQ(client.waitForLine("hello over tls"), "hello over tls")
      << client.output(testsupport::Process::Stderr);
  const std::string expected = version == "tls1_2" ? "TLSv1.2" : "TLSv1.3";
  // Standard error has its own reader: wait for its lines too.
  EXPECT_EQ(client.waitForLine("Protocol version:", 10s, testsupport::Process::Stderr),
            "Protocol version: " + expected);
  EXPECT_EQ(client.waitForLine("Verification", 10s, testsupport::Process::Stderr),
            "Verification: OK");
  client.stop();

  std::shared_ptr<Events> ev = factory->firstEvents();
  ASSERT_TRUE(ev);
  EXPECT_TRUE(ev->waitClosed());
  EXPECT_EQ(ev->connectCount(), 1);
  // The server's own certificate is the leaf.
  std::string fp = AsioTest::onLoop(loop, [this] {
    return static_cast<XSSLTransport*>(factory->transports.front().get())
        ->myCerificateFingerprint();
  });
  EXPECT_EQ(fp, testsupport::TestCA::sha1Fingerprint(cert.certFile));
}

INSTANTIATE_TEST_SUITE_P(Versions, SSLServerVersions, ::testing::Values("tls1_2", "tls1_3"));

TEST_F(SSLServer, RefusesTls11ThatAPermissivePeerAccepts) {
  const std::vector<std::string> oldClient{"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"};

  // Control: the same client reaches TLS 1.1 with a permissive s_server.
  {
    Server permissive;
    permissive.startWWW(cert.certFile, cert.keyFile, {"-cipher", "DEFAULT@SECLEVEL=0"});
    testsupport::Process client;
    startClient(client, permissive.port, oldClient);
    EXPECT_FALSE(
        client.waitForLine("Protocol version: TLSv1.1", 10s, testsupport::Process::Stderr).empty())
        << client.output(testsupport::Process::Stderr);
    client.stop();
  }

  // Ours, with the ciphers opened just as far, still refuses it.
  SSLEngine* engine = SSLEngine::instance();
  engine->setCipher("DEFAULT@SECLEVEL=0");
  engine->setProtocol("TLSv1.0");
  AsioTest::LogCapture log(Log::FLT);
  testsupport::Process client;
  startClient(client, acceptor->localPort(), oldClient);
  EXPECT_GT(client.wait(20s), 0);
  client.waitForEnd(testsupport::Process::Stderr);
  engine->setCipher("");
  engine->setProtocol("TLSv1.1");
  std::string err = client.output(testsupport::Process::Stderr);
  EXPECT_EQ(err.find("CONNECTION ESTABLISHED"), std::string::npos) << err;
  // The refusal is the protocol version, told to the client by an alert.
  EXPECT_NE(err.find("alert protocol version"), std::string::npos) << err;
  std::shared_ptr<Events> ev = factory->firstEvents();
  ASSERT_TRUE(ev);
  ASSERT_TRUE(ev->waitClosed());
  EXPECT_EQ(ev->connectCount(), 0);
  EXPECT_TRUE(log.waitFor("unsupported protocol")) << err;
}

} // namespace
} // namespace SSLTest
