// The engine's set-up and factories, the name matcher, certificates, their
// statuses and the certificate store's bookkeeping.

#include "SSL/SSLEngine.h"
#include "Exception/Exception.h"
#include "Log/Levels.h"
#include "SSL/XSSLTransport.h"
#include "TestSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>

namespace {

// ---- protocol versions ----

TEST(SSLEngine, SetProtocolTakesTheFiveNamesExactly) {
  // There is one engine for the whole process, so what is set here stays set for the tests that
  // run after it.
  SSLEngine* e = SSLEngine::instance();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e, SSLEngine::instance());
  const struct {
    const char* name;
    SSLEngine::ProtocolVersion version;
  } names[] = {{"SSLv2", SSLEngine::SSLv2},
               {"SSLv3", SSLEngine::SSLv3},
               {"TLSv1.0", SSLEngine::TLSv1_0},
               {"TLSv1.1", SSLEngine::TLSv1_1},
               {"TLSv1.2", SSLEngine::TLSv1_2}};
  for (const auto& n : names) {
    e->setProtocol(n.name);
    EXPECT_EQ(e->protocolVersion(), n.version) << n.name;
  }
  // Wrong case, a version not in the list, empty text and a trailing space: the name is neither
  // trimmed nor folded.
  for (const char* bad : {"tlsv1.2", "TLSv1.3", "", "TLSv1.2 "}) {
    try {
      e->setProtocol(bad);
      ADD_FAILURE() << "accepted " << bad;
    } catch (const Exception& ex) {
      // The whole message is compared, spelling included, so a change of the text in the engine
      // has to be made here too.
      EXPECT_EQ(std::string(ex.what()),
                std::string("Unsuported SSL protocol '") + bad +
                    "'. Use one of SSLv2, SSLv3, TLSv1.0, TLSv1.1 or TLSv1.2");
    }
  }
  // Unchanged by the refusals.
  EXPECT_EQ(e->protocolVersion(), SSLEngine::TLSv1_2);
  // The shared engine keeps this version after the test ends.
  e->setProtocol("TLSv1.1");
}

// ---- default paths ----

TEST(SSLEngine, DefaultPathPrefersTheVariableThenTheFirstCandidate) {
  testsupport::TempDir dir;
  const std::string second = dir.file("second.cnf"), third = dir.file("third.cnf");
  std::ofstream(second) << "x";
  std::ofstream(third) << "x";
  const std::string missing = dir.file("missing.cnf");
  const char* env = "VX_SSL_TEST_DEFAULT_PATH";
  SSLEngine::DefaultPath what = {env,
                                 {missing.c_str(), second.c_str(), third.c_str()},
                                 "use [%s]",
                                 "found [%s]",
                                 "nothing found"};
  AsioTest::LogCapture log(Log::INF | Log::WRN);

  unsetenv(env);
  EXPECT_EQ(SSLEngine::setupDefaultPath(what), second);
  // The environment stays as it was: other threads may be reading it.
  EXPECT_EQ(getenv(env), nullptr);
  EXPECT_TRUE(log.contains("found [" + second + "]"));

  // An existing value is never replaced.
  setenv(env, "/somewhere/else", 1);
  EXPECT_EQ(SSLEngine::setupDefaultPath(what), "/somewhere/else");
  EXPECT_STREQ(getenv(env), "/somewhere/else");
  EXPECT_TRUE(log.contains("use [/somewhere/else]"));

  unsetenv(env);
  SSLEngine::DefaultPath none = {env, {missing.c_str(), nullptr, nullptr}, "u %s", "f %s", "none"};
  EXPECT_EQ(SSLEngine::setupDefaultPath(none), "");
  EXPECT_EQ(getenv(env), nullptr);
  EXPECT_TRUE(log.contains("none"));
}

// Spot checks of single entries. The index matters as much as the path, since the first existing
// candidate is the one taken.
TEST(SSLEngine, SystemPathsAreTheKnownOnes) {
  EXPECT_STREQ(SSLEngine::s_configPath.envName, "OPENSSL_CONF");
  EXPECT_STREQ(SSLEngine::s_configPath.candidates[1], "/usr/lib/ssl/openssl.cnf");
  EXPECT_STREQ(SSLEngine::s_certDirPath.envName, "SSL_CERT_DIR");
  EXPECT_STREQ(SSLEngine::s_certDirPath.candidates[0], "/etc/ssl/certs");
  EXPECT_STREQ(SSLEngine::s_certFilePath.envName, "SSL_CERT_FILE");
  EXPECT_STREQ(SSLEngine::s_certFilePath.candidates[2], "/etc/pki/tls/cert.pem");
}

// ---- name patterns ----

TEST(SSLEngine, CnPatternMatch) {
  // A star stands for zero or more characters but does not cross a dot: "*.b.c" takes ".b.c" with
  // an empty star, while "x.a.b.c" would need it to cover "x.a". Letters compare without regard to
  // case, and the name has to be used up to its end, so "a.b.c.evil" fails.
  const struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.b.c", "a.b.c", true},
      {"*.b.c", "x.a.b.c", false},
      {"*.b.c", ".b.c", true},
      {"*", "host", true},
      {"*", "a.b", false},
      {"A.B.C", "a.b.c", true},
      {"a.b.c", "A.B.C", true},
      {"a.b.c", "a.b.cd", false},
      {"a.b.cd", "a.b.c", false},
      {"f*o.b.c", "foo.b.c", true},
      {"f*o.b.c", "fo.b.c", true},
      {"f*o.b.c", "bar.b.c", false},
      {"**.b.c", "a.b.c", true},
      {"*.*.c", "a.b.c", true},
      {"a*", "abc", true},
      {"", "", true},
      {"", "a", false},
      {"a", "", false},
      {"*.b.c", "a.b.c.evil", false},
      {"*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SSLEngine::cnPatternMatch(c.pattern, c.name), c.match)
        << "'" << c.pattern << "' vs '" << c.name << "'";
  // A null on either side is a plain mismatch, unlike two empty strings, which match.
  EXPECT_FALSE(SSLEngine::cnPatternMatch(nullptr, "a"));
  EXPECT_FALSE(SSLEngine::cnPatternMatch("a", nullptr));
}

TEST(SSLEngine, CnPatternMatchWorkIsBoundedForHostilePatterns) {
  // The pattern needs at least 2000 letters a and a final b, and the name has 250 and no b. A
  // matcher that tried every way of sharing the letters among the stars would not finish.
  std::string pattern, name(250, 'a');
  for (int i = 0; i < 2000; ++i)
    pattern += "*a";
  pattern += "b";
  // Would take astronomically long with backtracking.
  EXPECT_FALSE(SSLEngine::cnPatternMatch(pattern.c_str(), name.c_str()));
  // By the rules above a row of stars would match "a", as "**.b.c" matches "a.b.c". The false
  // expected here is a refusal of so large a pattern.
  EXPECT_FALSE(SSLEngine::cnPatternMatch(std::string(5000, '*').c_str(), "a"));
}

// ---- certificates and statuses ----

TEST(SSLCertificate, OrderIsByLengthThenBytesAndIgnoresTheName) {
  SSLCertificate empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.der(), nullptr);
  EXPECT_EQ(empty.name(), "");
  // The lengths are passed because the data may hold zero bytes. The longer certificate is all
  // zeros, so byte order alone would put it first; that b sorts before it shows that the length is
  // compared before the bytes.
  SSLCertificate a("\x01\x02", 2, "a"), a2("\x01\x02", 2, "other"), b("\x01\x03", 2, "b"),
      longer("\x00\x00\x00", 3, "c");
  // Neither is less than the other, which is what makes a and a2 the same key in an ordered
  // container.
  EXPECT_FALSE(a < a2);
  EXPECT_FALSE(a2 < a);
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(b < longer);
  EXPECT_TRUE(empty < a);
  // Copies share one data block.
  {
    SSLCertificate copy = a;
    EXPECT_EQ(copy.der(), a.der());
    // The original and the copy are counted; the end of the scope brings the count back to one.
    EXPECT_EQ(a.shareCount(), 2);
  }
  EXPECT_EQ(a.shareCount(), 1);
  std::set<SSLCertificate> set{a, a2, b};
  // a2 is dropped as a duplicate of a, although its name differs.
  EXPECT_EQ(set.size(), 2u);
}

TEST(SSLCertificateStatus, TextsForEveryCode) {
  // Only the name matters here; it shows up in the text for CertCNMismatch.
  SSLCertificate cert("\x30", 1, "*.example.com");
  const struct {
    SSLCertificateStatus::ErrorCode code;
    const char* text;
  } cases[] = {
      {SSLCertificateStatus::CertValid, "Certificate for 'h.test' is valid."},
      {SSLCertificateStatus::CertNotFound, "Certificate for 'h.test' not found."},
      {SSLCertificateStatus::CertSelfSigned,
       "Certificate verification for 'h.test' failed. This is self signed certificate."},
      {SSLCertificateStatus::CertRootNotFound,
       "Certificate verification for 'h.test' failed. Root certificate not found."},
      {SSLCertificateStatus::CertUntrustedRoot,
       "Certificate verification for 'h.test' failed. This certificate signed with untrusted or "
       "unknown root certificate."},
      {SSLCertificateStatus::CertExpired,
       "Certificate verification for 'h.test' failed. Certificate is expired."},
      {SSLCertificateStatus::CertCNMismatch,
       "Certificate verification for 'h.test' failed. Certificate have different CN pattern "
       "'*.example.com'."},
      {SSLCertificateStatus::CertVerifyFailed, "Certificate verification for 'h.test' failed."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SSLCertificateStatus(c.code, "h.test").toString(cert), c.text);
  // A value with no text of its own gives an empty string.
  EXPECT_EQ(
      SSLCertificateStatus(static_cast<SSLCertificateStatus::ErrorCode>(8), "h").toString(cert),
      "");
  // A host with format characters is only text.
  EXPECT_EQ(SSLCertificateStatus(SSLCertificateStatus::CertValid, "%s%n").toString(cert),
            "Certificate for '%s%n' is valid.");
}

TEST(SSLCertificateStatus, VerifyResultsMapToCodes) {
  // The first five results have a status of their own, and everything else listed becomes
  // CertVerifyFailed, even a number such as 1000. Two pairs are easy to mix up: a self-signed
  // certificate in the chain has its own code but one at depth zero does not, and a missing issuer
  // is told apart from one missing only locally.
  const struct {
    long result;
    SSLCertificateStatus::ErrorCode code;
  } cases[] = {
      {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, SSLCertificateStatus::CertRootNotFound},
      {X509_V_ERR_CERT_HAS_EXPIRED, SSLCertificateStatus::CertExpired},
      {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, SSLCertificateStatus::CertSelfSigned},
      {X509_V_ERR_CERT_UNTRUSTED, SSLCertificateStatus::CertUntrustedRoot},
      {X509_V_ERR_CERT_REJECTED, SSLCertificateStatus::CertUntrustedRoot},
      {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, SSLCertificateStatus::CertVerifyFailed},
      {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, SSLCertificateStatus::CertVerifyFailed},
      {X509_V_ERR_CERT_NOT_YET_VALID, SSLCertificateStatus::CertVerifyFailed},
      {1, SSLCertificateStatus::CertVerifyFailed},
      {29, SSLCertificateStatus::CertVerifyFailed},
      {1000, SSLCertificateStatus::CertVerifyFailed},
  };
  for (const auto& c : cases)
    EXPECT_EQ(XSSLTransport::statusCodeFor(c.result), c.code) << c.result;
}

TEST(SSLTransport, FingerprintsCompareIgnoringCase) {
  EXPECT_TRUE(SSLTransport::fingerprintEquals("0A1B2C", "0a1b2c"));
  EXPECT_TRUE(SSLTransport::fingerprintEquals("abcdef", "ABCDEF"));
  EXPECT_FALSE(SSLTransport::fingerprintEquals("0A1B2C", "0A1B2D"));
  EXPECT_FALSE(SSLTransport::fingerprintEquals("0A1B2C", "0A1B2"));
  // Two empty fingerprints do not count as equal, so a fingerprint that could not be read does not
  // satisfy an empty pin.
  EXPECT_FALSE(SSLTransport::fingerprintEquals("", ""));
}

// ---- the certificate store ----

class CountingListener : public SSLCertificateManager::Listener {
public:
  // The counter belongs to the test, so it can still be read after the listener is gone.
  explicit CountingListener(int* destroyed) : m_destroyed(destroyed) {}
  ~CountingListener() override { ++*m_destroyed; }
  // Runs inside onBadCerificateFound. A mark set here decides the result of that same call; with
  // answer at -1 no mark is set and the certificate is refused for now.
  void onBadCertificate(SSLCertificateManager* m, const SSLCertificate& c,
                        const SSLCertificateStatus& s) override {
    ++calls;
    lastCode = s.code();
    if (answer >= 0) m->addCertificateMark(c, answer == 1);
  }
  int calls = 0;
  int answer = -1; // -1 later, 0 refuse, 1 accept
  SSLCertificateStatus::ErrorCode lastCode = SSLCertificateStatus::CertValid;

private:
  int* m_destroyed;
};

TEST(SSLCertificateManager, WithoutListenerEveryFailureIsRefused) {
  SSLCertificateManager m;
  SSLCertificate c("\x30\x01", 2, "x");
  SSLCertificateStatus s(SSLCertificateStatus::CertExpired, "h");
  AsioTest::LogCapture log(Log::INF);
  // The first call records the certificate as bad, and the second finds that mark. Each path has
  // its own log line, so each line is expected exactly once.
  EXPECT_FALSE(m.onBadCerificateFound(c, s));
  EXPECT_TRUE(m.isBad(c));
  EXPECT_FALSE(m.onBadCerificateFound(c, s));
  EXPECT_EQ(log.count("Found new bad SSL certificate: h"), 1u);
  EXPECT_EQ(log.count("Have negative mark for bad SSL certificate: h"), 1u);
}

TEST(SSLCertificateManager, MarksAndTheListener) {
  // Declared before both listeners, because their destructors write to it.
  int destroyed = 0;
  std::unique_ptr<CountingListener> refused(new CountingListener(&destroyed));
  {
    SSLCertificateManager m;
    // Not deleted in this test: once setListener accepts the listener, the manager owns it.
    auto* l = new CountingListener(&destroyed);
    m.setListener(l);
    try {
      // Passed with get() and not release(): when setListener throws, the listener still belongs
      // to refused.
      m.setListener(refused.get());
      ADD_FAILURE() << "second listener accepted";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "SSLCertificateManager::setListener() - listener already assigned!");
    }
    EXPECT_EQ(destroyed, 0);

    SSLCertificate c("\x30\x02", 2, "one"), sameBytes("\x30\x02", 2, "other name");
    SSLCertificateStatus s(SSLCertificateStatus::CertSelfSigned, "h");
    l->answer = 1;
    EXPECT_TRUE(m.onBadCerificateFound(c, s));
    EXPECT_EQ(l->lastCode, SSLCertificateStatus::CertSelfSigned);
    // Same bytes, another name: the same certificate.
    EXPECT_TRUE(m.onBadCerificateFound(sameBytes, s));
    // The second answer came from the stored mark, so the listener was asked only once.
    EXPECT_EQ(l->calls, 1);
    EXPECT_EQ(m.markOf(sameBytes), 1);

    // A new mark replaces the old one, here turning acceptance into refusal without asking the
    // listener.
    m.addCertificateMark(c, false);
    EXPECT_FALSE(m.onBadCerificateFound(c, s));
    // After erasing, the certificate is unknown again (-1), so the next check goes back to the
    // listener.
    m.eraseCertificateMark(c);
    EXPECT_EQ(m.markOf(c), -1);
    l->answer = -1;
    EXPECT_FALSE(m.onBadCerificateFound(c, s));
    EXPECT_EQ(l->calls, 2);
    // The listener gave no answer, yet the certificate is kept as bad until a mark says otherwise.
    EXPECT_TRUE(m.isBad(c));
    m.addCertificateMark(c, true);
    EXPECT_FALSE(m.isBad(c));
    EXPECT_TRUE(m.onBadCerificateFound(c, s));
  }
  // The manager hands its own listener to destroyCrtMgrListener when it goes;
  // the refused one stayed the caller's.
  EXPECT_EQ(destroyed, 1);
  refused.reset();
  EXPECT_EQ(destroyed, 2);
}

// ---- factories ----

TEST(SSLEngine, ServerTransportFailuresLeaveNothingBehind) {
  boost::asio::io_context io;
  testsupport::TempDir dir;
  std::string missing = dir.file("missing.pem");
  // One protocol serves both attempts: a factory call that throws leaves it with the caller, which
  // is why it is deleted by hand at the end.
  auto* proto = new AsioTest::ScriptProtocol(std::make_shared<AsioTest::Events>());
  try {
    SSLEngine::instance()->createServerTransport(io, missing.c_str(), missing.c_str(), proto);
    ADD_FAILURE() << "created";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("Can't load SSL certeficate chain [" + missing +
                                         "]. SSL_new failed["),
              std::string::npos)
        << e.what();
  }
  SSLEngine::instance()->setCipher("NO-SUCH-CIPHER");
  try {
    SSLEngine::instance()->createServerTransport(io, missing.c_str(), missing.c_str(), proto);
    ADD_FAILURE() << "created";
  } catch (const Exception& e) {
    // The files are still missing, but the cipher is what gets reported, so it is applied before
    // the chain is loaded.
    EXPECT_NE(std::string(e.what()).find("Can't set SSL cipher[NO-SUCH-CIPHER]"), std::string::npos)
        << e.what();
  }
  // The engine is shared, so the bad cipher has to be taken back before later tests create
  // transports.
  SSLEngine::instance()->setCipher("");
  delete proto;
}

TEST(SSLEngine, ClientTransportsOwnTheirContext) {
  boost::asio::io_context io;
  auto ev = std::make_shared<AsioTest::Events>();
  SSLTransport* t = SSLEngine::instance()->createClientTransport(
      io, new AsioTest::ScriptProtocol(ev), "host.example");
  // The engine's client transports are XSSLTransport objects; the fingerprint and protocol queries
  // below are called through that type.
  XSSLTransport* x = static_cast<XSSLTransport*>(t);
  EXPECT_STREQ(t->name, "SSLTransport");
  EXPECT_EQ(t->expectedHostName(), "host.example");
  EXPECT_EQ(t->inputCapacity(), 4096u);
  // No handshake has taken place, so there is no peer certificate or session to describe, and the
  // queries answer with empty text.
  EXPECT_FALSE(t->isHandshakeCompleted());
  EXPECT_EQ(x->peerCerificateFingerprint(), "");
  EXPECT_EQ(x->myCerificateFingerprint(), "");
  EXPECT_EQ(x->protocolName(), "");
  // Before any lower stream: the stream queries answer for themselves.
  EXPECT_EQ(t->localName(), "LOST_IO_TRANSPORT");
  // The creator drops it like a lower stream would; the upper protocol goes too.
  t->destroyProtocol(nullptr);
  // The count is kept in ev, which the shared pointer holds alive after the protocol itself is
  // gone.
  EXPECT_EQ(ev->read<int>([&] { return ev->destroyed; }), 1);

  // No host name: none is kept.
  t = SSLEngine::instance()->createClientTransport(io, new AsioTest::ScriptProtocol(ev), nullptr);
  EXPECT_EQ(t->expectedHostName(), "");
  t->destroyProtocol(nullptr);
}

// A global client context is shared and never freed by transports. It stays
// for the rest of the process, so the check runs in a child process.
TEST(SSLEngineDeathTest, GlobalClientContextIsShared) {
  // In this style the child starts the test program afresh and does not carry on from a bare fork,
  // so threads and state of earlier tests do not come along.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code, as its own failed expectations would not reach the
  // parent. It gives 0 only if both transports' SSL objects use the global context and SSL_new
  // still works on that context after both transports are destroyed.
  EXPECT_EXIT(
      {
        SSL_CTX* global = OpenSSL_initGlobalClientCTX();
        boost::asio::io_context io;
        auto ev = std::make_shared<AsioTest::Events>();
        SSLTransport* a = SSLEngine::instance()->createClientTransport(
            io, new AsioTest::ScriptProtocol(ev), "a.example");
        SSLTransport* b = SSLEngine::instance()->createClientTransport(
            io, new AsioTest::ScriptProtocol(ev), "b.example");
        bool shared = SSL_get_SSL_CTX(static_cast<XSSLTransport*>(a)->ssl()) == global &&
                      SSL_get_SSL_CTX(static_cast<XSSLTransport*>(b)->ssl()) == global;
        a->destroyProtocol(nullptr);
        b->destroyProtocol(nullptr);
        // Still alive: a new SSL object can be made from it.
        SSL* s = SSL_new(global);
        bool alive = s != nullptr;
        SSL_free(s);
        std::exit(shared && alive ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

} // namespace
