// `verifyHost` false switches the TLS checks off only for hosts that cannot
// leave the machine: the decision itself, and loads against nginx whose
// certificate names neither 127.0.0.2 nor 0.0.0.0 (the latter reaches the
// loopback listener on Linux but is not a loopback name, so it stands for a
// remote host without an outside network).

#include "ASIO/LoopbackHost.h"
#include "HTTPLoader/LoaderSupport.h"
#include "SSL/SSLTestSupport.h"
#include "support/Nginx.h"
#include "support/TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace HTTPLoaderTest {
namespace {

using ASIO::BaseHTTPLoader;

TEST(LoopbackHostName, OnlyNamesThatStayOnTheMachine) {
  struct Case {
    const char* host;
    bool loopback;
  };
  const Case cases[] = {
      {"localhost", true},
      {"LocalHost", true},
      {"127.0.0.1", true},
      {"127.0.0.2", true},
      {"127.255.255.254", true},
      {"::1", true},
      {"[::1]", true},
      {"0:0:0:0:0:0:0:1", true},
      // Names that only look local.
      {"127.example.org", false},
      {"127.0.0.1.example.org", false},
      {"localhost.example.org", false},
      {"mylocalhost", false},
      {"127.1", false}, // shorthand forms are left to the resolver
      {"0x7f000001", false},
      {"128.0.0.1", false},
      {"0.0.0.0", false},
      {"10.0.0.1", false},
      {"::ffff:127.0.0.1", false},
      {"[::2]", false},
      {"", false},
      {"example.org", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ASIO::isLoopbackHostName(c.host), c.loopback) << c.host;
  EXPECT_FALSE(ASIO::isLoopbackHostName(std::string("localhost\0.example.org", 21)));
}

class VerifyHostLoad : public LoaderTest {
protected:
  void SetUp() override {
    LoaderTest::SetUp();
    static int serial = 0;
    // Names only "localhost" and 127.0.0.1.
    cert = SSLTest::Pki::get().root->issue("verifyhost-" + std::to_string(getpid()) + "-" +
                                               std::to_string(++serial),
                                           "localhost", {"DNS:localhost", "IP:127.0.0.1"});
    chmod(cert.keyFile.c_str(), 0644);
    nginx.reset(new testsupport::Nginx(dir.path()));
    nginx->writeDoc("hello.txt", "hello world\n");
    testsupport::Nginx::Options o;
    o.certFile = cert.chainFile;
    o.keyFile = cert.keyFile;
    nginx->start(o);
  }
  void TearDown() override {
    nginx.reset();
    LoaderTest::TearDown();
  }
  Outcome load(const char* host, bool verifyHost) {
    TestLoader* l = new TestLoader(ctx(), nullptr);
    l->setURL(std::string("https://") + host + ":" + std::to_string(nginx->tlsPort()) +
              "/hello.txt");
    l->verifyHost = verifyHost;
    l->ioTimeoutSec = 10;
    return finish(loop, l);
  }

  testsupport::TempDir dir;
  testsupport::TestCA::Cert cert;
  std::unique_ptr<testsupport::Nginx> nginx;
};

TEST_F(VerifyHostLoad, OffWorksForALoopbackHost) {
  // The certificate does not name 127.0.0.2: checked, the load fails ...
  Outcome checked = load("127.0.0.2", true);
  EXPECT_EQ(checked.state, BaseHTTPLoader::Failed);
  // ... and with the checks off for this local server it succeeds.
  Outcome off = load("127.0.0.2", false);
  EXPECT_EQ(off.state, BaseHTTPLoader::Completed) << off.errorText;
  EXPECT_EQ(off.body, "hello world\n");
}

TEST_F(VerifyHostLoad, OffDoesNotSwitchChecksOffForOtherHosts) {
  // The same server, reached through a name that is not a loopback name:
  // the host name is still checked and the load fails on it.
  Outcome o = load("0.0.0.0", false);
  EXPECT_EQ(o.state, BaseHTTPLoader::Failed);
  EXPECT_EQ(o.errorType, BaseHTTPLoader::NetworkError) << o.errorText;
  EXPECT_TRUE(o.body.empty());
}

} // namespace
} // namespace HTTPLoaderTest
