// The TLS client transport against a real `openssl s_server`: certificate and
// host-name checks with the certificate store's codes, server-name
// indication, fingerprints.

#include "SSL/SSLTestSupport.h"

#include "Log/Levels.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

namespace SSLTest {
namespace {

// A complete HTTP/1.0 request, ended by its blank line. The tests that send it then wait for the
// connection to close, which marks the end of the page.
const char* const kGet = "GET / HTTP/1.0\r\n\r\n";

class SSLClient : public ClientTest {};

// ---- a good certificate, TLS 1.2 and 1.3 ----

class SSLClientGood : public ClientTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SSLClientGood, AcceptsCertificateAndSendsServerName) {
  const std::string version = GetParam(); // "1_2" or "1_3"
  std::string d = Pki::get().newDir("good");
  testsupport::TestCA::Cert leaf = Pki::get().root->issue("leaf", "localhost", {"DNS:localhost"});
  Server server;
  // A second context for the name makes s_server report the name it got.
  server.startWWW(leaf.certFile, leaf.keyFile,
                  {"-tls" + version, "-cert2", leaf.certFile, "-key2", leaf.keyFile, "-servername",
                   "localhost", "-debug"});

  // The capture starts before connect, because the lines it looks for are written during the
  // handshake.
  AsioTest::LogCapture log(Log::INF | Log::DG2);
  connect(server.port, "localhost");
  ASSERT_TRUE(waitConnected()) << errorTexts();
  // Transport state is asked for through onLoop and not straight from the test thread, as the
  // transport works on the fixture's loop.
  EXPECT_EQ(AsioTest::onLoop(loop, [this] { return tls()->isHandshakeCompleted(); }), true);
  send(kGet);
  ASSERT_TRUE(ev->waitClosed()) << ev->received().size() << " " << ev->received().substr(0, 100);
  std::string page = ev->received();
  EXPECT_NE(page.find("HTTP/1.0 200 ok"), std::string::npos) << page;
  // Only "1_2" and "1_3" are instantiated, so anything that is not "1_2" means TLS 1.3. The
  // version is checked twice: in the server's page and in the client's own log.
  const std::string expected = version == "1_2" ? "TLSv1.2" : "TLSv1.3";
  EXPECT_NE(pageLine(page, "Protocol  :").find(expected), std::string::npos) << page;
  EXPECT_TRUE(log.contains("SSL handshake completed, protocol: " + expected));
  EXPECT_TRUE(log.contains("set SNI to [localhost]"));
  EXPECT_FALSE(server.process.waitForLine("Hostname in TLS extension: \"localhost\"").empty())
      << server.stdoutText();
  // A certificate that passes the check must not reach the store's listener at all.
  EXPECT_TRUE(Listener::get().calls().empty());
  EXPECT_EQ(ev->connectCount(), 1);
  EXPECT_EQ(ev->closeCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Versions, SSLClientGood, ::testing::Values("1_2", "1_3"));

// ---- certificates that fail the check ----

struct BadCase {
  // Used both as the directory name and as the suffix of the gtest name, so it has to be unique
  // and made of letters, digits or underscores.
  const char* name;
  // Makes the server's certificate; returns the s_server arguments.
  std::function<std::vector<std::string>(const std::string& dir)> makeServer;
  // The name the client asks for. It differs from the certificate's localhost only in
  // WrongHostName.
  const char* host;
  SSLCertificateStatus::ErrorCode code;
  // A piece of the text given to the listener; the full texts are compared in the status tests.
  const char* textPart;
};

// The order is relied on: FailsWithStatusCode takes the certificate from index 1 and the key from
// index 3, and passes on everything from index 4. New arguments therefore belong at the end.
std::vector<std::string> serverArgs(const testsupport::TestCA::Cert& c,
                                    const std::string& chain = std::string()) {
  std::vector<std::string> args{"-cert", c.certFile, "-key", c.keyFile};
  if (!chain.empty()) {
    args.push_back("-cert_chain");
    args.push_back(chain);
  }
  return args;
}

const BadCase kBadCases[] = {
    {"WrongHostName",
     [](const std::string&) {
       return serverArgs(Pki::get().root->issue("wronghost", "localhost", {"DNS:localhost"}));
     },
     "other.example", SSLCertificateStatus::CertCNMismatch,
     "Certificate have different CN pattern 'localhost'"},
    {"Expired",
     [](const std::string&) {
       return serverArgs(Pki::get().root->issueExpired("expired", "localhost", {"DNS:localhost"}));
     },
     "localhost", SSLCertificateStatus::CertExpired, "Certificate is expired."},
    // A self-signed leaf is "depth zero self-signed", which has no code of its own.
    {"SelfSignedLeaf",
     [](const std::string& dir) {
       // The only case that writes into the directory it is given; the others have a Pki authority
       // issue the certificate.
       return serverArgs(
           testsupport::TestCA::selfSigned(dir, "self", "localhost", {"DNS:localhost"}));
     },
     "localhost", SSLCertificateStatus::CertVerifyFailed,
     "Certificate verification for 'localhost' failed."},
    // An unknown issuer that the server does not send: no local issuer.
    {"UnknownCA",
     [](const std::string&) {
       return serverArgs(Pki::get().unknown->issue("unknownca", "localhost", {"DNS:localhost"}));
     },
     "localhost", SSLCertificateStatus::CertVerifyFailed,
     "Certificate verification for 'localhost' failed."},
    // The server sends the unknown root too: a self-signed certificate in the chain.
    {"UnknownCAWithRoot",
     [](const std::string&) {
       return serverArgs(Pki::get().unknown->issue("unknownroot", "localhost", {"DNS:localhost"}),
                         Pki::get().unknown->certFile());
     },
     "localhost", SSLCertificateStatus::CertSelfSigned, "This is self signed certificate."},
    // Issued by a trusted intermediate whose root is not in the store.
    {"RootNotFound",
     [](const std::string&) {
       return serverArgs(Pki::get().orphan->issue("orphan", "localhost", {"DNS:localhost"}));
     },
     "localhost", SSLCertificateStatus::CertRootNotFound, "Root certificate not found."},
    // The root is in the store but refused for servers.
    {"RejectedRoot",
     [](const std::string&) {
       return serverArgs(Pki::get().rejected->issue("rejected", "localhost", {"DNS:localhost"}));
     },
     "localhost", SSLCertificateStatus::CertUntrustedRoot,
     "signed with untrusted or unknown root certificate."},
};

class SSLClientBad : public ClientTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(SSLClientBad, FailsWithStatusCode) {
  const BadCase& c = GetParam();
  std::vector<std::string> args = c.makeServer(Pki::get().newDir(c.name));
  Server server;
  // For UnknownCAWithRoot, indexes 4 and 5 hold -cert_chain and its file. Without a chain args has
  // four elements, so the range is empty.
  server.startWWW(args[1], args[3], std::vector<std::string>(args.begin() + 4, args.end()));

  AsioTest::LogCapture log(Log::WRN | Log::INF);
  connect(server.port, c.host);
  // A false result could also come from waiting too long. The close event and the connect count of
  // zero below show that the connection was really given up.
  EXPECT_FALSE(waitConnected());
  ASSERT_TRUE(ev->waitClosed());
  EXPECT_EQ(ev->connectCount(), 0);
  EXPECT_NE(errorTexts().find(std::string("certificate verification failed for [") + c.host + "]"),
            std::string::npos)
      << errorTexts();
  std::vector<BadCertificateCall> calls = Listener::get().calls();
  // Asserted, not just expected, since calls[0] is read next. One failed handshake has to be
  // reported exactly once.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].status.code(), c.code);
  EXPECT_EQ(calls[0].status.host(), c.host);
  EXPECT_NE(calls[0].text.find(c.textPart), std::string::npos) << calls[0].text;
  // The name comes from the certificate and not from the request: in WrongHostName the status
  // carries other.example while the certificate still says localhost.
  EXPECT_EQ(calls[0].certificate.name(), "localhost");
  EXPECT_GT(calls[0].certificate.length(), 100u);
  EXPECT_TRUE(log.contains("Found new bad SSL certificate: " + std::string(c.host)));
}

INSTANTIATE_TEST_SUITE_P(Cases, SSLClientBad, ::testing::ValuesIn(kBadCases),
                         [](const ::testing::TestParamInfo<BadCase>& i) { return i.param.name; });

// ---- names and fingerprints ----

TEST_F(SSLClient, MatchesWildcardAltNameAndAddressEntry) {
  // The common name nothing.example fits neither host below, so a match can come only from the
  // alternative names: the wildcard for a.b.example and the IP entry for 127.0.0.1.
  testsupport::TestCA::Cert leaf =
      Pki::get().root->issue("wild", "nothing.example", {"DNS:*.b.example", "IP:127.0.0.1"});
  Server server;
  server.startWWW(leaf.certFile, leaf.keyFile);
  for (const char* host : {"a.b.example", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    // Fresh events for each connection, so that waitConnected cannot be satisfied by the
    // connection before.
    ev = std::make_shared<Events>();
    connect(server.port, host);
    EXPECT_TRUE(waitConnected()) << errorTexts();
    release();
  }
  ev = std::make_shared<Events>();
  // The star covers a single label. Here it would have to stand for "x.a", which contains a dot,
  // so the name is refused.
  connect(server.port, "x.a.b.example");
  EXPECT_FALSE(waitConnected());
  // The count also shows that the two accepted hosts above caused no call.
  ASSERT_EQ(Listener::get().calls().size(), 1u);
  EXPECT_EQ(Listener::get().calls()[0].status.code(), SSLCertificateStatus::CertCNMismatch);
}

TEST_F(SSLClient, PeerFingerprintIsTheSha1OfOpenSSL) {
  testsupport::TestCA::Cert leaf = Pki::get().root->issue("fp", "localhost", {"DNS:localhost"});
  Server server;
  server.startWWW(leaf.certFile, leaf.keyFile);
  connect(server.port, "localhost");
  ASSERT_TRUE(waitConnected()) << errorTexts();
  std::string fp = AsioTest::onLoop(loop, [this] { return tls()->peerCerificateFingerprint(); });
  EXPECT_EQ(fp, testsupport::TestCA::sha1Fingerprint(leaf.certFile));
  // SHA-1 has 20 bytes, which makes 40 hex digits; they are expected in upper case and without
  // separators.
  EXPECT_EQ(fp.size(), 40u);
  EXPECT_EQ(fp.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  // A client sends no certificate of its own.
  EXPECT_EQ(AsioTest::onLoop(loop, [this] { return tls()->myCerificateFingerprint(); }), "");
}

// Without a host name the handshake completes with any certificate and no
// name is sent; the caller's pinned fingerprint decides (in any letter case).
struct PinCase {
  const char* name;
  // Whether the pin is the certificate's real fingerprint or one with a changed first digit.
  bool pinRight;
  // Whether the pin is turned into lower case before it is handed over.
  bool lowerCase;
  bool connects;
};

class SSLClientPinned : public ClientTest, public ::testing::WithParamInterface<PinCase> {};

TEST_P(SSLClientPinned, NoHostNameChecksThePin) {
  const PinCase& c = GetParam();
  testsupport::TestCA::Cert self =
      testsupport::TestCA::selfSigned(Pki::get().newDir("pin"), "pin", "dp.example", {});
  Server server;
  // The second context makes s_server print a server name if it gets one. Without it, the missing
  // line checked at the end would prove nothing.
  server.startWWW(
      self.certFile, self.keyFile,
      {"-cert2", self.certFile, "-key2", self.keyFile, "-servername", "dp.example", "-debug"});
  std::string pin = testsupport::TestCA::sha1Fingerprint(self.certFile);
  // Changes one digit and keeps it a valid hex digit: A becomes B, anything else becomes A. The
  // length stays the same, so only the content can cause the mismatch.
  if (!c.pinRight) pin[0] = pin[0] == 'A' ? 'B' : 'A';
  if (c.lowerCase)
    for (char& ch : pin)
      ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  connect(server.port, nullptr, [&](XSSLTransport* t) { t->setExpectedFingerprint(pin); });
  EXPECT_EQ(waitConnected(), c.connects) << errorTexts();
  if (!c.connects) {
    ASSERT_TRUE(ev->waitClosed());
    EXPECT_NE(errorTexts().find("certificate fingerprint mismatch"), std::string::npos);
  } else {
    send(kGet);
    ASSERT_TRUE(ev->waitClosed());
    EXPECT_NE(ev->received().find("HTTP/1.0 200 ok"), std::string::npos);
  }
  // The store is not involved, and no server name left the client.
  EXPECT_TRUE(Listener::get().calls().empty());
  // The server is stopped before its output is searched, so that a line still on its way cannot be
  // missed when the test expects none.
  server.process.stop();
  EXPECT_EQ(server.stdoutText().find("Hostname in TLS extension"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, SSLClientPinned,
                         ::testing::Values(PinCase{"Right", true, false, true},
                                           PinCase{"RightLowerCase", true, true, true},
                                           PinCase{"Wrong", false, true, false}),
                         [](const ::testing::TestParamInfo<PinCase>& i) { return i.param.name; });

// A relay between the client and s_server that hands the server's first
// bytes (its whole handshake flight) to the client one byte per write.
class TrickleRelay {
public:
  // The thread starts in the constructor's body, after the members that run uses have been
  // initialised. The listener exists by then, so port() can be used at once.
  TrickleRelay(unsigned serverPort, size_t trickleBytes) : m_trickle(trickleBytes) {
    m_thread = std::thread([this, serverPort] { run(serverPort); });
  }
  // run looks at the flag once per pass, so an idle relay ends after about one poll timeout. The
  // join has to come before the sockets' listener and the counters are destroyed.
  ~TrickleRelay() {
    m_stop = true;
    m_thread.join();
  }
  unsigned port() const { return m_listener.port(); }
  size_t trickled() const { return m_trickled; }

private:
  // Serves a single client: accepts it, connects to the real server, then copies both ways until a
  // side closes, a send fails or the flag is set.
  void run(unsigned serverPort) {
    AsioTest::PeerSocket client = m_listener.accept();
    AsioTest::PeerSocket server = AsioTest::connectPeer(serverPort);
    if (!client.valid() || !server.valid()) return;
    char buf[16384];
    while (!m_stop) {
      pollfd p[2] = {{client.fd(), POLLIN, 0}, {server.fd(), POLLIN, 0}};
      // The 20 ms timeout brings the loop back to m_stop when nothing arrives. An error from poll
      // is handled the same way, by trying again.
      if (poll(p, 2, 20) <= 0) continue;
      // Any event counts, not just POLLIN: after a hang-up or an error recv returns zero or less,
      // and that ends the loop.
      if (p[0].revents) {
        ssize_t n = recv(client.fd(), buf, sizeof(buf), 0);
        if (n <= 0 || !server.send(buf, static_cast<size_t>(n))) break;
      }
      if (p[1].revents) {
        ssize_t n = recv(server.fd(), buf, sizeof(buf), 0);
        if (n <= 0) break;
        size_t i = 0;
        // Splits a read at the limit. With a limit of 1500, 1490 bytes already trickled and n =
        // 100, ten bytes go out singly and the remaining 90 follow in one send. Once the limit is
        // reached the loop body is skipped.
        for (; i < static_cast<size_t>(n) && m_trickled < m_trickle; ++i, ++m_trickled) {
          if (!client.sendBytewise(std::string(1, buf[i]), std::chrono::microseconds(50))) return;
        }
        if (i < static_cast<size_t>(n) && !client.send(buf + i, static_cast<size_t>(n) - i)) break;
      }
    }
  }

  AsioTest::PeerListener m_listener;
  size_t m_trickle;
  // Written by the relay's thread and read by the test; m_stop goes the other way. Both are atomic
  // because no lock guards them.
  std::atomic<size_t> m_trickled{0};
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

TEST_F(SSLClient, HandshakeSplitOverManyDeliveries) {
  testsupport::TestCA::Cert leaf = Pki::get().root->issue("split", "localhost", {"DNS:localhost"});
  Server server;
  server.startWWW(leaf.certFile, leaf.keyFile, {"-tls1_2"});
  TrickleRelay relay(server.port, 1500);
  connect(relay.port(), "localhost");
  // The longer waits here and below leave room for 1500 separate writes with pauses.
  ASSERT_TRUE(waitConnected(20s)) << errorTexts();
  send(kGet);
  ASSERT_TRUE(ev->waitClosed(30s));
  EXPECT_NE(ev->received().find("HTTP/1.0 200 ok"), std::string::npos);
  // The closing tag shows that the page arrived to its end, not just its first bytes.
  EXPECT_NE(ev->received().find("</HTML>"), std::string::npos);
  // The server's handshake flight and more came byte by byte.
  EXPECT_EQ(relay.trickled(), 1500u);
}

} // namespace
} // namespace SSLTest
