// A plain "http" load through tinyproxy against nginx: the loader connects to
// the proxy and sends the absolute-form request, the proxy fetches from
// nginx. Also the proxy's refusal (407) and its answer for a target that
// cannot be reached.

#include "HTTPLoader/LoaderSupport.h"
#include "support/Nginx.h"
#include "support/TempDir.h"
#include "support/TinyProxy.h"

#include <gtest/gtest.h>

namespace HTTPLoaderTest {
namespace {

using ASIO::BaseHTTPLoader;

class PlainProxyLoad : public LoaderTest {
protected:
  void SetUp() override {
    LoaderTest::SetUp();
    nginx.reset(new testsupport::Nginx(ndir.path()));
    nginx->writeDoc("hello.txt", "hello world\n");
    testsupport::Nginx::Options o;
    // Shows what reached nginx: the proxy forwards the request in origin form.
    o.serverDirectives = "    location = /request { return 200 \"$request\"; }\n";
    nginx->start(o);
  }
  void TearDown() override {
    nginx.reset();
    LoaderTest::TearDown();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(nginx->port()) + path;
  }
  Outcome load(const std::string& u, unsigned proxyPort) {
    TestLoader* l = new TestLoader(ctx(), nullptr);
    l->setURL(u);
    l->setProxyAddr("127.0.0.1:" + std::to_string(proxyPort));
    l->ioTimeoutSec = 10;
    return finish(loop, l);
  }

  testsupport::TempDir ndir;
  testsupport::TempDir pdir;
  std::unique_ptr<testsupport::Nginx> nginx;
};

TEST_F(PlainProxyLoad, GetGoesThroughTheProxy) {
  testsupport::TinyProxy proxy(pdir.path());
  proxy.start({{}, "", ""});
  Outcome o = load(url("/hello.txt"), proxy.port());
  EXPECT_EQ(o.state, BaseHTTPLoader::Completed) << o.errorText << proxy.log();
  EXPECT_EQ(o.status, 200u);
  EXPECT_EQ(o.body, "hello world\n");
  // The proxy received the whole URL as the target (absolute form) ...
  EXPECT_TRUE(waitUntil(
      [&] {
        return proxy.log().find("GET " + url("/hello.txt") + " HTTP/1.1") != std::string::npos;
      },
      std::chrono::seconds(5)))
      << proxy.log();

  // ... and nginx the path alone, from the proxy.
  Outcome r = load(url("/request?x=1"), proxy.port());
  EXPECT_EQ(r.state, BaseHTTPLoader::Completed) << r.errorText;
  EXPECT_EQ(r.body.compare(0, 17, "GET /request?x=1 "), 0) << r.body;
}

TEST_F(PlainProxyLoad, ProxyRefusalFailsTheLoad) {
  testsupport::TinyProxy proxy(pdir.path());
  proxy.start({{}, "pu", "pp"});
  Outcome o = load(url("/hello.txt"), proxy.port());
  EXPECT_EQ(o.state, BaseHTTPLoader::Failed);
  EXPECT_EQ(o.errorType, BaseHTTPLoader::ServerError) << o.errorText;
  EXPECT_EQ(o.errorCode, 407) << o.errorText;
  EXPECT_EQ(o.errorCalls, 1);
}

TEST_F(PlainProxyLoad, UnreachableTargetIsAServerError) {
  testsupport::TinyProxy proxy(pdir.path());
  proxy.start({{}, "", ""});
  // Nothing listens on the port nginx had before it stopped.
  const std::string gone = url("/hello.txt");
  nginx->stop();
  Outcome o = load(gone, proxy.port());
  EXPECT_EQ(o.state, BaseHTTPLoader::Failed);
  EXPECT_EQ(o.errorType, BaseHTTPLoader::ServerError) << o.errorText;
  EXPECT_GE(o.errorCode, 500) << o.errorText;
}

} // namespace
} // namespace HTTPLoaderTest
