// The certificate store as the client transport consults it: a listener that
// answers at once, one that answers later, refusing and forgetting marks.

#include "SSL/SSLTestSupport.h"

#include "Log/Levels.h"

#include <gtest/gtest.h>

namespace SSLTest {
namespace {

class SSLStore : public ClientTest {
protected:
  void SetUp() override {
    ClientTest::SetUp();
    cert = testsupport::TestCA::selfSigned(Pki::get().newDir("store"), "store", "localhost",
                                           {"DNS:localhost"});
    server.startWWW(cert.certFile, cert.keyFile);
  }

  // One connection attempt with a fresh protocol; true when it got through.
  bool attempt() {
    release();
    ev = std::make_shared<Events>();
    connect(server.port, "localhost");
    bool connected = waitConnected();
    release();
    return connected;
  }

  testsupport::TestCA::Cert cert;
  Server server;
};

TEST_F(SSLStore, ListenerAcceptingAtOnceLetsTheConnectionThrough) {
  Listener::get().reset([](SSLCertificateManager* m, const SSLCertificate& c,
                           const SSLCertificateStatus&) { m->addCertificateMark(c, true); });
  AsioTest::LogCapture log(Log::INF);
  EXPECT_TRUE(attempt()) << errorTexts();
  ASSERT_EQ(Listener::get().calls().size(), 1u);
  EXPECT_EQ(Listener::get().calls()[0].status.code(), SSLCertificateStatus::CertVerifyFailed);
  // The mark decides the next connection without asking again.
  EXPECT_TRUE(attempt());
  EXPECT_EQ(Listener::get().calls().size(), 1u);
  EXPECT_EQ(log.count("Have positive mark for bad SSL certificate: localhost"), 1u);
}

TEST_F(SSLStore, ListenerAnsweringLaterDecidesTheNextConnection) {
  // The listener only remembers the certificate, as a dialog would.
  AsioTest::LogCapture log(Log::INF);
  EXPECT_FALSE(attempt());
  ASSERT_EQ(Listener::get().calls().size(), 1u);
  SSLCertificate seen = Listener::get().calls()[0].certificate;
  SSLCertificateManager& store = SSLEngine::instance()->certificateManager();
  EXPECT_TRUE(store.isBad(seen));

  // Still undecided: refused again, and the listener is not asked twice.
  EXPECT_FALSE(attempt());
  EXPECT_EQ(Listener::get().calls().size(), 1u);
  EXPECT_EQ(log.count("Have negative mark for bad SSL certificate: localhost"), 1u);

  // The user accepts, from another thread.
  std::thread([&] { store.addCertificateMark(seen, true); }).join();
  EXPECT_FALSE(store.isBad(seen));
  EXPECT_TRUE(attempt()) << errorTexts();
  EXPECT_EQ(log.count("Have positive mark for bad SSL certificate: localhost"), 1u);

  // A refusal mark refuses without asking.
  store.addCertificateMark(seen, false);
  EXPECT_FALSE(attempt());
  EXPECT_EQ(Listener::get().calls().size(), 1u);

  // Forgotten: the next failure is new and the listener is asked again.
  store.eraseCertificateMark(seen);
  EXPECT_EQ(store.markOf(seen), -1);
  EXPECT_FALSE(attempt());
  EXPECT_EQ(Listener::get().calls().size(), 2u);
  EXPECT_EQ(log.count("Found new bad SSL certificate: localhost"), 2u);
}

} // namespace
} // namespace SSLTest
