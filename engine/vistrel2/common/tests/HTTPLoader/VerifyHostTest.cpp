// `verifyHost` false switches the TLS checks off only for hosts that cannot
// leave the machine: the decision itself, and loads against nginx whose
// certificate names another host. 0.0.0.0 reaches the loopback listener on
// Linux but is not a loopback name, so it stands for a remote host without
// an outside network.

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
    // A valid chain for a name that is none of the hosts used here.
    cert = SSLTest::Pki::get().root->issue("verifyhost-" + std::to_string(getpid()) + "-" +
                                               std::to_string(++serial),
                                           "server.example", {"DNS:server.example"});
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
  // The certificate does not name 127.0.0.1: checked, the load fails ...
  Outcome checked = load("127.0.0.1", true);
  EXPECT_EQ(checked.state, BaseHTTPLoader::Failed);
  EXPECT_EQ(checked.errorType, BaseHTTPLoader::NetworkError) << checked.errorText;
  // ... and with the checks off for this local server it succeeds.
  Outcome off = load("127.0.0.1", false);
  EXPECT_EQ(off.state, BaseHTTPLoader::Completed) << off.errorText;
  EXPECT_EQ(off.body, "hello world\n");
}

TEST_F(VerifyHostLoad, OffDoesNotSwitchChecksOffForOtherHosts) {
  // 0.0.0.0 does reach the server (in plain HTTP) ...
  TestLoader* plain = new TestLoader(ctx(), nullptr);
  plain->setURL("http://0.0.0.0:" + std::to_string(nginx->port()) + "/hello.txt");
  Outcome p = finish(loop, plain);
  ASSERT_EQ(p.state, BaseHTTPLoader::Completed) << p.errorText;
  EXPECT_EQ(p.body, "hello world\n");
  // ... but over TLS, with verifyHost false, the host name is still checked
  // and the load fails on it.
  Outcome o = load("0.0.0.0", false);
  EXPECT_EQ(o.state, BaseHTTPLoader::Failed);
  EXPECT_EQ(o.errorType, BaseHTTPLoader::NetworkError) << o.errorText;
  EXPECT_NE(o.errorText.find("certificate verification failed for [0.0.0.0]"), std::string::npos)
      << o.errorText;
  EXPECT_TRUE(o.body.empty());
}

} // namespace
} // namespace HTTPLoaderTest
