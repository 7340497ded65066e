// Link previews: the scan of a page's head (title, Open Graph tags,
// character references, invalid UTF-8), and loads of real pages from nginx
// (plain and TLS with its checks, redirects, error pages, foreign types, a
// page cut at 64 KiB) and from the scripted HTTP peer (a stalled and a
// trickling server ended by the load's deadline). The preview servers are
// allowed by name (address and port); a listener of this machine that is
// not, in any spelling of its address, by a redirect or through a proxy, is
// never connected to.

#include "FileChatSupport.h"

#include "ASIO/AddressPolicy.h"
#include "HTTPLoader/LoaderSupport.h"
#include "Log/LogCapture.h"
#include "UCC/UI/ChatActions.h"
#include "UCC/UI/LinkPreview.h"
#include "UCC/UI/MsgPreProcessor.h"
#include "UCC/UI/PreviewAddressPolicy.h"
#include "fuzz/UccLinkPreviewFuzzEntry.h"
#include "support/Corpus.h"
#include "support/Nginx.h"
#include "support/TempDir.h"
#include "support/TestCA.h"
#include "support/TinyProxy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using UCC::UI::OGMetaLoader;
using UCC::UI::OGPageInfo;

// ---------------------------------------------------------------- scan

struct ScanCase {
  const char* label;
  std::string html;
  const char* pageTitle;
  const char* title;
  const char* description;
  const char* image;
};

TEST(LinkPreviewScan, TitlesTagsAndAttributes) {
  const ScanCase cases[] = {
      {"og and title",
       "<html><head><title>Page</title><meta property=\"og:title\" "
       "content=\"OG\"></head>",
       "Page", "OG", "", ""},
      {"upper case and spaces",
       "< TITLE >  Spaced  </TITLE><META PROPERTY='og:image' "
       "CONTENT='http://i/x.png'>",
       "Spaced", "", "", "http://i/x.png"},
      {"after the body", "<title>T</title><body><meta property=\"og:title\" content=\"late\">", "T",
       "", "", ""},
      {"property decides", "<meta name=\"og:title\" property=\"og:site\" content=\"x\">", "", "",
       "", ""},
      {"property first", "<meta property=\"og:description\" name=\"og:title\" content=\"d\">", "",
       "", "d", ""},
      {"name alone", "<meta name=\"og:title\" content=\"by name\"/>", "", "by name", "", ""},
      {"bare values stop at slash", "<meta property=og:image content=http://h/i.png>", "", "", "",
       "http:"},
      {"two og titles append",
       "<meta property=\"og:title\" content=\"A\"><meta "
       "property=\"og:title\" content=\"B\">",
       "", "AB", "", ""},
      {"no content", "<meta property=\"og:title\">", "", "", "", ""},
      {"comment and doctype", "<!DOCTYPE html><!-- <title>no</title> --><title>yes</title>", "yes",
       "", "", ""},
      {"unclosed title", "<title>never closed", "", "", "", ""},
      {"two titles", "<title>one</title><title>two</title>", "onetwo", "", "", ""},
      {"truncated tag", "<meta property=\"og:title\" content=\"cut", "", "", "", ""},
      {"empty", "", "", "", "", ""},
  };
  for (const ScanCase& c : cases) {
    OGPageInfo info;
    UCC::UI::scanOGPage(c.html.data(), c.html.size(), "http://t", info);
    EXPECT_EQ(c.pageTitle, info.pageTitle) << c.label;
    EXPECT_EQ(c.title, info.title) << c.label;
    EXPECT_EQ(c.description, info.description) << c.label;
    EXPECT_EQ(c.image, info.image) << c.label;
  }
}

TEST(LinkPreviewScan, CharacterReferences) {
  struct Case {
    const char* text;
    const char* decoded;
  } cases[] = {
      {"&#x263A;|&#9786;", "\xE2\x98\xBA|\xE2\x98\xBA"},
      {"&#x263a", "&#x263a"},
      {"&#65 x", "&#65 x"},
      {"&lt;b&GT; &Amp; &quot;&apos;", "<b> & \"'"},
      {"a&nbsp;b", "a b"},
      {"&cent;&pound;&yen;&euro;&copy;&reg;",
       "\xC2\xA2\xC2\xA3\xC2\xA5\xE2\x82\xAC\xC2\xA9\xC2\xAE"},
      {"&unknown; & &#;", "&unknown; & &#;"},
      {"&#0;&#xD800;&#x110000;&#99999999999;", "&#0;&#xD800;&#x110000;&#99999999999;"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"  trimmed \n", "trimmed"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_TRUE(UCC::UI::appendOGText(c.text, strlen(c.text), out, "http://t", "title")) << c.text;
    EXPECT_EQ(c.decoded, out) << c.text;
  }
}

TEST(LinkPreviewScan, InvalidUtf8IsDroppedWithAWarning) {
  LogTest::ScopedCapture cap(Log::WRN);
  const std::string html =
      "<title>caf\xE9</title><meta property=\"og:description\" "
      "content=\"ok \xC3\xA9\"><meta property=\"og:title\" content=\"\xC0\xAF\">";
  OGPageInfo info;
  UCC::UI::scanOGPage(html.data(), html.size(), "http://t/x", info);
  EXPECT_EQ("", info.pageTitle);
  EXPECT_EQ("", info.title);
  EXPECT_EQ("ok \xC3\xA9", info.description);
  size_t warned = 0;
  for (const auto& e : cap->entries())
    if (e.text == "OGMetaLoader not UTF8 http://t/x in [title]" ||
        e.text == "OGMetaLoader not UTF8 http://t/x in [og:title]")
      ++warned;
  EXPECT_EQ(2u, warned);
}

// ---------------------------------------------------------------- loads

class RecordingOGLoader : public OGMetaLoader {
public:
  using OGMetaLoader::OGMetaLoader;
  void onDone() override {
    OGMetaLoader::onDone();
    end(1);
  }
  void onFail() override {
    OGMetaLoader::onFail();
    end(2);
  }
  // 1 done, 2 failed, 0 nothing within the time.
  int wait(std::chrono::milliseconds t = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> g(m_mutex);
    m_cond.wait_for(g, t, [&] { return m_result != 0; });
    return m_result;
  }
  int ends() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_ends;
  }

private:
  void end(int r) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_result = r;
    ++m_ends;
    m_cond.notify_all();
  }
  std::mutex m_mutex;
  std::condition_variable m_cond;
  int m_result = 0;
  int m_ends = 0;
};

// Pages served by one nginx for the test process: plain and TLS (a chain
// the trust store knows), and a second TLS listener with a self-signed
// one; and the scripted HTTP peer for what nginx cannot be made to do.
struct PreviewPeers {
  static PreviewPeers& get() {
    static PreviewPeers p;
    return p;
  }
  std::string plain(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(nginx.port()) + path;
  }
  // GET requests nginx logged for a path so far.
  size_t fetches(const std::string& path) const {
    const std::string log = testsupport::readFile(dir.file("ng") + "/access.log");
    const std::string needle = "\"GET " + path + " ";
    size_t n = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
      ++n;
    return n;
  }

  testsupport::TempDir dir;
  testsupport::TestCA ca{dir.file("ca"), "Preview Test Root"};
  testsupport::Nginx nginx{dir.file("ng")};
  HTTPLoaderTest::ScriptedPeer peer;
  unsigned selfPort = 0;
  // A listener of the same nginx that no test allows: a page of this
  // machine that previews must never reach.
  unsigned localPort = 0;

private:
  PreviewPeers() {
    const auto good = ca.issue("good", "127.0.0.1", {"IP:127.0.0.1"});
    const auto self =
        testsupport::TestCA::selfSigned(dir.file("self"), "self", "127.0.0.1", {"IP:127.0.0.1"});
    chmod(good.keyFile.c_str(), 0644);
    chmod(self.keyFile.c_str(), 0644);
    selfPort = testsupport::freeLoopbackPort();
    localPort = testsupport::freeLoopbackPort();
    testsupport::Nginx::Options o;
    o.certFile = good.chainFile;
    o.keyFile = good.keyFile;
    o.httpDirectives = "  types { text/html html; image/png png; }\n"
                       "  server { listen 127.0.0.1:" +
                       std::to_string(selfPort) + " ssl; ssl_certificate " + self.certFile +
                       "; ssl_certificate_key " + self.keyFile + "; root " + nginx.docRoot() +
                       "; }\n"
                       "  server { listen 127.0.0.1:" +
                       std::to_string(localPort) + "; root " + nginx.docRoot() + "; }\n";
    const std::string local = std::to_string(localPort);
    o.serverDirectives = "    location = /to-local { return 302 http://127.0.0.1:" + local +
                         "/og.html?by-redirect; }\n"
                         "    location = /to-local-name { return 301 http://localhost:" +
                         local +
                         "/og.html?by-named-redirect; }\n"
                         "    location = /r1 { return 301 /r2; }\n"
                         "    location = /r2 { return 302 /og.html; }\n"
                         "    location = /loop { return 301 /loop; }\n"
                         "    location /koi/ { charset koi8-r; }\n"
                         "    error_page 404 /missing.html;\n"
                         "    location = /missing.html { internal; }\n";
    nginx.writeDoc("og.html", "<html><head><title>Page title</title>"
                              "<meta property=\"og:title\" content=\"OG title\">"
                              "<meta property=\"og:description\" content=\"About &amp; more\">"
                              "<meta property=\"og:image\" content=\"https://img/x.png\">"
                              "</head><body>b</body></html>");
    nginx.writeDoc("other.html", "<head><meta property=\"og:title\" content=\"Other\"></head>");
    nginx.writeDoc("title.html", "<html><head><title> Just a title </title></head></html>");
    nginx.writeDoc("desc.html", "<head><meta property=\"og:description\" content=\"d\"></head>");
    nginx.writeDoc("missing.html", "<html><head><title>Not here</title></head></html>");
    nginx.writeDoc("pic.png", "<title>not a page</title>");
    nginx.writeDoc("koi/page.html", "<title>\xF0\xD2\xC9\xD7\xC5\xD4</title>");
    nginx.writeDoc("koi/ascii.html", "<title>plain words</title>");
    std::string big = "<html><head><title>Big</title></head><body>";
    big += std::string(1 << 20, 'x');
    nginx.writeDoc("big.html", big + "</body></html>");
    nginx.writeDoc("late.html", std::string(70000, ' ') + "<title>too late</title>");
    nginx.start(o);
    for (unsigned port : {nginx.port(), nginx.tlsPort(), selfPort, peer.port()})
      UCC::UI::PreviewAddressPolicy::allowTestServer("127.0.0.1", port);
  }
};

// The trust store names the preview peers' root while a case runs; the
// load deadline is put back after it.
class PreviewEnv {
public:
  PreviewEnv() {
    const char* old = getenv("SSL_CERT_FILE");
    m_had = old != nullptr;
    if (old) m_old = old;
    setenv("SSL_CERT_FILE", PreviewPeers::get().ca.certFile().c_str(), 1);
    m_timeout = OGMetaLoader::s_loadTimeoutMs.load();
  }
  ~PreviewEnv() {
    OGMetaLoader::s_loadTimeoutMs = m_timeout;
    if (m_had)
      setenv("SSL_CERT_FILE", m_old.c_str(), 1);
    else
      unsetenv("SSL_CERT_FILE");
  }

private:
  bool m_had = false;
  std::string m_old;
  unsigned m_timeout = 0;
};

class LinkPreviewLoad : public ::testing::Test {
protected:
  void SetUp() override {
    PreviewPeers::get();
    env.reset(new PreviewEnv());
    loop.start();
    loop.wait4Run();
  }
  void TearDown() override {
    // Loaders go on their loop, where their timers and connections live.
    testsupport::onLoop(loop, [&] {
      for (auto& l : loaders)
        l->iosClose();
      loaders.clear();
      return 0;
    });
    loop.stop(true);
    env.reset();
  }
  RefObj::Ptr<RecordingOGLoader> load(const std::string& url) {
    RefObj::Ptr<RecordingOGLoader> l(new RecordingOGLoader(loop.ioService()), RefCounting::Adopt);
    loaders.push_back(l);
    l->start(url);
    return l;
  }
  static std::string plain(const std::string& path) { return PreviewPeers::get().plain(path); }

  std::unique_ptr<PreviewEnv> env;
  ASIO::Processor loop{"preview-test"};
  std::vector<RefObj::Ptr<RecordingOGLoader>> loaders;
};

TEST_F(LinkPreviewLoad, PagesAndTheirPreviews) {
  struct Case {
    const char* label;
    std::string url;
    bool ok;
    const char* title;
    const char* description;
    const char* image;
  } cases[] = {
      {"og tags win", plain("/og.html"), true, "OG title", "About & more", "https://img/x.png"},
      {"page title", plain("/title.html"), true, "Just a title", "", ""},
      {"only a description", plain("/desc.html"), false, "", "d", ""},
      {"404 with a title", plain("/nothing-here.html"), false, "", "", ""},
      {"not html", plain("/pic.png"), false, "", "", ""},
      {"other charset, bytes not UTF-8", plain("/koi/page.html"), false, "", "", ""},
      {"other charset, ASCII", plain("/koi/ascii.html"), true, "plain words", "", ""},
      {"1 MB page cut, head used", plain("/big.html"), true, "Big", "", ""},
      {"title after 64 KiB", plain("/late.html"), false, "", "", ""},
      {"301 and 302", plain("/r1"), true, "OG title", "About & more", "https://img/x.png"},
      {"redirect loop", plain("/loop"), false, "", "", ""},
      {"TLS, verified chain",
       "https://127.0.0.1:" + std::to_string(PreviewPeers::get().nginx.tlsPort()) + "/og.html",
       true, "OG title", "About & more", "https://img/x.png"},
      {"TLS, self-signed",
       "https://127.0.0.1:" + std::to_string(PreviewPeers::get().selfPort) + "/og.html", false, "",
       "", ""},
      {"nobody listening",
       "http://127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort()) + "/x", false, "", "",
       ""},
      {"not a URL", "::not a url", false, "", "", ""},
  };
  for (const Case& c : cases) {
    RefObj::Ptr<RecordingOGLoader> l = load(c.url);
    ASSERT_EQ(c.ok ? 1 : 2, l->wait()) << c.label;
    EXPECT_EQ(1, l->ends()) << c.label;
    if (c.ok) {
      EXPECT_EQ(c.title, l->info.title) << c.label;
      EXPECT_EQ(c.description, l->info.description) << c.label;
      EXPECT_EQ(c.image, l->info.image) << c.label;
    }
  }
}

TEST_F(LinkPreviewLoad, ACutPageClosesItsOwnConnectionQuietly) {
  LogTest::ScopedCapture cap(Log::FLT | Log::DG2);
  RefObj::Ptr<RecordingOGLoader> l = load(plain("/big.html"));
  ASSERT_EQ(1, l->wait());
  EXPECT_TRUE(l->closedByItself);
  bool cutLine = false;
  for (const auto& e : cap->entries()) {
    if (e.text.rfind("OGMetaLoader too much data received [65536] for [", 0) == 0) cutLine = true;
    EXPECT_EQ(std::string::npos, e.text.find("can't load URL")) << e.text;
  }
  EXPECT_TRUE(cutLine);
}

TEST_F(LinkPreviewLoad, TheCharsetIsRecordedAndTheTypeCheckedOnce) {
  RefObj::Ptr<RecordingOGLoader> l = load(plain("/koi/ascii.html"));
  ASSERT_EQ(1, l->wait());
  EXPECT_EQ("koi8-r", l->charset);
  RefObj::Ptr<RecordingOGLoader> u = load(plain("/og.html"));
  ASSERT_EQ(1, u->wait());
  EXPECT_EQ("", u->charset);
}

// A server that never answers, or trickles its page, holds a load only up to
// its deadline.
TEST_F(LinkPreviewLoad, StalledAndTricklingServersEndAtTheDeadline) {
  OGMetaLoader::s_loadTimeoutMs = 400;
  for (const char* path : {"/stall", "/trickle?ms=20"}) {
    const auto start = std::chrono::steady_clock::now();
    RefObj::Ptr<RecordingOGLoader> l = load(PreviewPeers::get().peer.url(path));
    ASSERT_EQ(2, l->wait()) << path;
    // Far below the 20 s idle time-out, which a trickle never reaches.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << path;
    EXPECT_EQ(1, l->ends()) << path;
  }
}

// ------------------------------------------------- address policy

// What is public, by address; the IPv6 forms of an IPv4 address go by it.
TEST(PreviewAddressPolicy, AddressTable) {
  const struct {
    const char* address;
    bool allowed;
  } cases[] = {
      {"127.0.0.1", false},
      {"127.255.0.9", false},
      {"::1", false},
      {"::ffff:127.0.0.1", false},
      {"::127.0.0.1", false},
      {"64:ff9b::7f00:1", false},
      {"2002:7f00:1::1", false},
      {"fe80::1", false},
      {"fe80::", false},
      {"fc00::", false},
      {"fd12:3456::1", false},
      {"fec0::1", false},
      {"169.254.169.254", false},
      {"169.254.0.1", false},
      {"10.0.0.1", false},
      {"10.255.255.255", false},
      {"172.16.0.1", false},
      {"172.31.255.255", false},
      {"192.168.1.1", false},
      {"100.64.0.1", false},
      {"224.0.0.1", false},
      {"239.255.255.250", false},
      {"ff02::1", false},
      {"ff0e::1", false},
      {"0.0.0.0", false},
      {"0.1.2.3", false},
      {"::", false},
      {"255.255.255.255", false},
      {"240.0.0.1", false},
      {"::ffff:10.1.2.3", false},
      {"::ffff:192.168.0.1", false},
      {"8.8.8.8", true},
      {"1.1.1.1", true},
      {"172.15.255.255", true},
      {"172.32.0.1", true},
      {"192.169.0.1", true},
      {"100.128.0.1", true},
      {"169.255.0.1", true},
      {"11.0.0.1", true},
      {"223.255.255.254", true},
      {"2001:4860:4860::8888", true},
      {"::ffff:8.8.8.8", true},
      {"2606:4700::1111", true},
      {"64:ff9b::808:808", true},
  };
  for (const auto& c : cases) {
    const boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address(c.address), 80);
    EXPECT_EQ(c.allowed, UCC::UI::PreviewAddressPolicy::allows(ep)) << c.address;
  }
  // A test server is allowed by its address and port, and only so.
  const unsigned port = PreviewPeers::get().nginx.port();
  const auto loopback = boost::asio::ip::make_address("127.0.0.1");
  EXPECT_TRUE(UCC::UI::PreviewAddressPolicy::allows({loopback, static_cast<unsigned short>(port)}));
  EXPECT_FALSE(UCC::UI::PreviewAddressPolicy::allows(
      {loopback, static_cast<unsigned short>(PreviewPeers::get().localPort)}));
  EXPECT_FALSE(UCC::UI::PreviewAddressPolicy::allows(
      {boost::asio::ip::make_address("::ffff:127.0.0.1"), static_cast<unsigned short>(port)}));
}

// The spellings of a host that the system's resolver reads as a number, and
// the names of this machine, as a proxy would be asked for them.
TEST(PreviewAddressPolicy, HostSpellings) {
  const struct {
    const char* host;
    const char* literal; // "" when the host is a name
    bool mayBePublic;
  } cases[] = {
      {"2130706433", "127.0.0.1", false},
      {"127.1", "127.0.0.1", false},
      {"0x7f.1", "127.0.0.1", false},
      {"0x7f000001", "127.0.0.1", false},
      {"017700000001", "127.0.0.1", false},
      {"127.0.0.1", "127.0.0.1", false},
      {"10.1", "10.0.0.1", false},
      {"[::1]", "::1", false},
      {"::ffff:127.0.0.1", "::ffff:127.0.0.1", false},
      {"[fe80::1%25lo]", "fe80::1", false},
      {"fe80::1%lo", "fe80::1", false},
      {"0", "0.0.0.0", false},
      {"134744072", "8.8.8.8", true},
      {"localhost", "", false},
      {"LocalHost.", "", false},
      {"a.localhost", "", false},
      {"example.com", "", true},
      {"localhost.example.com", "", true},
  };
  for (const auto& c : cases) {
    boost::asio::ip::address a;
    const bool literal = ASIO::hostAddressLiteral(c.host, a);
    EXPECT_EQ(*c.literal != 0, literal) << c.host;
    if (literal && *c.literal) EXPECT_EQ(c.literal, a.to_string()) << c.host;
    EXPECT_EQ(c.mayBePublic, ASIO::hostMayBePublic(c.host)) << c.host;
  }
}

class PreviewAddressPolicyLoad : public LinkPreviewLoad {
protected:
  // A path of its own for each load, so that a fetch shows in nginx's log.
  static std::string fresh(const std::string& path) {
    static int n = 0;
    return path + (path.find('?') == std::string::npos ? "?" : "&") + "policy-" +
           std::to_string(++n);
  }
};

// Every spelling of a local address, a name of this machine, and a redirect
// from an allowed server to a local port fail without a connection.
TEST_F(PreviewAddressPolicyLoad, LocalAddressesAreNeverFetched) {
  const std::string port = std::to_string(PreviewPeers::get().localPort);
  LogTest::ScopedCapture cap(Log::WRN);
  for (const char* host : {"127.0.0.1", "localhost", "2130706433", "127.1", "0x7f.1", "0x7f000001",
                           "017700000001", "[::ffff:127.0.0.1]", "[::1]"}) {
    const std::string path = fresh("/og.html");
    RefObj::Ptr<RecordingOGLoader> l = load(std::string("http://") + host + ":" + port + path);
    EXPECT_EQ(2, l->wait()) << host;
    EXPECT_EQ("", l->info.title) << host;
    EXPECT_EQ(0u, PreviewPeers::get().fetches(path)) << host;
  }
  for (const char* path : {"/to-local", "/to-local-name"}) {
    const size_t before = PreviewPeers::get().fetches(path);
    RefObj::Ptr<RecordingOGLoader> l = load(plain(path));
    EXPECT_EQ(2, l->wait()) << path;
    EXPECT_EQ("", l->info.title) << path;
    // The allowed hop was fetched (nginx logs it once it has answered), the
    // local one not.
    EXPECT_TRUE(testsupport::waitFor([&] {
      return PreviewPeers::get().fetches(path) == before + 1;
    })) << path;
  }
  EXPECT_EQ(0u, PreviewPeers::get().fetches("/og.html?by-redirect"));
  EXPECT_EQ(0u, PreviewPeers::get().fetches("/og.html?by-named-redirect"));
  size_t refused = 0;
  for (const auto& e : cap->entries())
    if (e.text.find(" not allowed") != std::string::npos) ++refused;
  EXPECT_LE(11u, refused);
  // The allowed server itself still previews, and so does its redirect.
  RefObj::Ptr<RecordingOGLoader> ok = load(plain(fresh("/og.html")));
  EXPECT_EQ(1, ok->wait());
  EXPECT_EQ("OG title", ok->info.title);
}

// Through a proxy, which resolves the target itself, the target host is
// checked before the proxy is asked: a local address or name is refused,
// an allowed server still comes through.
TEST_F(PreviewAddressPolicyLoad, ThroughAProxyTheTargetIsChecked) {
  testsupport::TempDir dir;
  testsupport::TinyProxy proxy(dir.path());
  proxy.start({});
  const std::string proxyAddress = "127.0.0.1:" + std::to_string(proxy.port());
  const std::string port = std::to_string(PreviewPeers::get().localPort);
  for (const char* host : {"127.0.0.1", "127.1", "2130706433", "localhost", "[::1]"}) {
    const std::string path = fresh("/og.html");
    RefObj::Ptr<RecordingOGLoader> l(new RecordingOGLoader(loop.ioService()), RefCounting::Adopt);
    loaders.push_back(l);
    l->setProxyAddr(proxyAddress);
    l->start(std::string("http://") + host + ":" + port + path);
    EXPECT_EQ(2, l->wait()) << host;
    EXPECT_EQ(0u, PreviewPeers::get().fetches(path)) << host;
  }
  EXPECT_EQ(std::string::npos, proxy.log().find(":" + port)) << proxy.log();
  const std::string path = fresh("/og.html");
  RefObj::Ptr<RecordingOGLoader> ok(new RecordingOGLoader(loop.ioService()), RefCounting::Adopt);
  loaders.push_back(ok);
  ok->setProxyAddr(proxyAddress);
  ok->start(plain(path));
  EXPECT_EQ(1, ok->wait());
  EXPECT_EQ("OG title", ok->info.title);
  EXPECT_TRUE(testsupport::waitFor([&] { return PreviewPeers::get().fetches(path) == 1; }));
}

// ------------------------------------------------- previews of messages

class PreProcessor : public filetest::FileChatFixture {
protected:
  void SetUp() override {
    PreviewPeers::get();
    env.reset(new PreviewEnv());
    FileChatFixture::SetUp();
  }
  void TearDown() override {
    FileChatFixture::TearDown();
    env.reset();
  }
  // Peer 22's next item after `from` items.
  std::string nextItem(size_t from) { return peers[22].ev->wait("item P:B:16 ", 20s, from); }
  size_t mark() { return peers[22].ev->size(); }
  static std::string record(const std::string& url, const std::string& title,
                            const std::string& description = "", const std::string& img = "") {
    return R"({"url":")" + url + R"(","title":")" + title + R"(","description":")" + description +
           R"(","img":")" + img + R"("})";
  }
  static std::string urls(const std::string& records) { return R"({"urls":[)" + records + "]}"; }
  PreviewPeers& pages() { return PreviewPeers::get(); }
  // A query of its own for each use, so that fetches of one case are
  // counted apart from repeats of it in the same process.
  static std::string fresh(const std::string& path) {
    static int n = 0;
    return path + "-" + std::to_string(++n);
  }
  std::unique_ptr<PreviewEnv> env;
};

TEST_F(PreProcessor, ALinkTwiceIsFetchedOnceAndRecordedOnce) {
  UCC::UI::AChat* c = start();
  ASSERT_NE(nullptr, c);
  const std::string query = fresh("/og.html?twice");
  const std::string url = pages().plain(query);
  const size_t from = mark();
  onUI([&] { return c->sendMessage("look " + url + " and again " + url); });
  const std::string item = nextItem(from);
  ASSERT_FALSE(item.empty());
  EXPECT_EQ(urls(record(url, "OG title", "About & more", "https://img/x.png")),
            itemField(item, "link"));
  EXPECT_EQ(1u, pages().fetches(query));
}

TEST_F(PreProcessor, LinksWithoutATitleAreLeftOutAndTheOrderIsTheTexts) {
  UCC::UI::AChat* c = start();
  ASSERT_NE(nullptr, c);
  const std::string og = pages().plain("/og.html?order"), desc = pages().plain("/desc.html"),
                    title = pages().plain("/title.html?order");
  size_t from = mark();
  onUI([&] { return c->sendMessage("a " + title + " b " + desc + " c " + og); });
  std::string item = nextItem(from);
  EXPECT_EQ(urls(record(title, "Just a title") + "," +
                 record(og, "OG title", "About & more", "https://img/x.png")),
            itemField(item, "link"));
  // No link with a preview: no application metadata at all.
  from = mark();
  RefObj::Ptr<UCC::UI::AMessage> m(onUI([&] { return c->sendMessage("only " + desc); }));
  item = nextItem(from);
  EXPECT_EQ("only " + desc, itemField(item, "text"));
  EXPECT_EQ("", itemField(item, "link"));
  EXPECT_EQ("", onUI([&] { return m->appMeta; }));
}

TEST_F(PreProcessor, EditsReuseStoredPreviewsAndDropThoseOfRemovedLinks) {
  UCC::UI::AChat* c = start();
  ASSERT_NE(nullptr, c);
  const std::string query = fresh("/og.html?edit");
  const std::string og = pages().plain(query), other = pages().plain("/other.html");
  size_t from = mark();
  RefObj::Ptr<UCC::UI::AMessage> m(onUI([&] { return c->sendMessage("see " + og); }));
  ASSERT_FALSE(nextItem(from).empty());
  ASSERT_TRUE(waitUI("slot P:B:16 sent "));
  const std::string first = urls(record(og, "OG title", "About & more", "https://img/x.png"));
  // The same link: completes from the stored preview, no fetch.
  struct Step {
    std::string text;
    std::string link;
  } steps[] = {
      {"see " + og + " again", first},
      {"no link now", ""},
      {"other " + other, urls(record(other, "Other"))},
  };
  for (const Step& s : steps) {
    const size_t edits = serverEvents("edited").size();
    from = mark();
    onUI([&] {
      c->editMessage(m.get(), s.text);
      return 0;
    });
    ASSERT_TRUE(waitServer("edited", edits + 1)) << s.text;
    // An edit may go out first without the previews and again with them
    // (it follows the send still on its way): the last word counts.
    EXPECT_TRUE(testsupport::waitFor([&] {
      for (const std::string& l : peers[22].ev->with("item P:B:16 "))
        if (itemField(l, "text") == s.text && itemField(l, "link") == s.link) return true;
      return false;
    })) << s.text;
  }
  EXPECT_EQ(1u, pages().fetches(query));
}

TEST_F(PreProcessor, DeletingAMessageWhilePreviewsLoadCancelsThem) {
  UCC::UI::AChat* c = start();
  ASSERT_NE(nullptr, c);
  const std::string stall = pages().peer.url("/stall");
  RefObj::Ptr<UCC::UI::AMessage> m(onUI([&] { return c->sendMessage("wait " + stall); }));
  EXPECT_EQ(1, onUI([&] { return UCC::UI::LinkPreviewParser::s_objectsCount.load(); }));
  onUI([&] {
    c->deleteMessage(m.get());
    return 0;
  });
  EXPECT_EQ(nullptr, onUI([&] { return c->messages.ppFirst; }));
  // The fetch stops with its holder; nothing was written.
  EXPECT_TRUE(
      testsupport::waitFor([&] { return UCC::UI::LinkPreviewParser::s_objectsCount.load() == 0; }));
  drain();
  EXPECT_EQ("", onUI([&] { return m->appMeta; }));
}

TEST_F(PreProcessor, ATricklingPageHoldsItsMessageAndThoseBehindOnlyUntilTheDeadline) {
  OGMetaLoader::s_loadTimeoutMs = 500;
  UCC::UI::AChat* c = start();
  ASSERT_NE(nullptr, c);
  const std::string slow = pages().peer.url("/trickle?ms=20");
  const size_t from = mark();
  onUI([&] {
    c->sendMessage("slow " + slow);
    c->sendMessage("behind it");
    return 0;
  });
  ASSERT_TRUE(testsupport::waitFor([&] { return items().size() >= 2; }, 20s));
  const auto got = peers[22].ev->with("item P:B:16 ");
  ASSERT_LE(2u, got.size());
  EXPECT_EQ("slow " + slow, itemField(got[got.size() - 2], "text"));
  EXPECT_EQ("", itemField(got[got.size() - 2], "link"));
  EXPECT_EQ("behind it", itemField(got.back(), "text"));
  (void)from;
}

// The posted check and the last parser's end may both find every preview
// known: the message is released to its send once.
std::vector<RefObj::Ptr<UCC::UI::MsgPreProcessor>> g_heldPreProcessors;
void holdForTwoCompletions(UCC::UI::MsgPreProcessor* pp) {
  g_heldPreProcessors.emplace_back(pp);
}

TEST_F(PreProcessor, ACompletionFoundTwiceSendsTheMessageOnce) {
  UCC::UI::AChat* c = start();
  ASSERT_NE(nullptr, c);
  const size_t from = mark();
  onUI([&] {
    UCC::UI::MsgPreProcessor::s_onStart = &holdForTwoCompletions;
    UCC::UI::AMessage* m = c->sendMessage("twice " + pages().plain("/og.html"));
    UCC::UI::MsgPreProcessor::s_onStart = nullptr;
    EXPECT_EQ(1u, g_heldPreProcessors.size());
    if (g_heldPreProcessors.empty()) return 0;
    UCC::UI::MsgPreProcessor* pp = g_heldPreProcessors[0].get();
    pp->complete();
    pp->complete();
    EXPECT_EQ(nullptr, c->messages.ppFirst);
    EXPECT_NE(nullptr, m->action);
    g_heldPreProcessors.clear();
    return 0;
  });
  ASSERT_FALSE(nextItem(from).empty());
  drain();
  EXPECT_EQ(1u, items().size());
}

// Previews that reach a message while its send is on its way (the
// pre-processor hands them to the running action) go out with a second
// send once the first is answered: the peer gets the text at once and then
// the same message with its previews, which it would never get if the
// answer completed the action on equal text and meta alone.
class SendWithPreview : public PreProcessor {};

TEST_F(SendWithPreview, PreviewsArrivingDuringTheSendGoOutOnceItIsAnswered) {
  UCC::UI::AChat* c = start();
  ASSERT_NE(nullptr, c);
  const std::string url = pages().plain(fresh("/og.html?during"));
  const std::string preview = urls(record(url, "OG title", "About & more", "https://img/x.png"));
  // A first message opens the chat: the next send goes out at once.
  size_t from = mark();
  onUI([&] { return c->sendMessage("hello there"); });
  ASSERT_FALSE(nextItem(from).empty());
  ASSERT_TRUE(waitUI("slot P:B:16 sent "));
  from = mark();
  RefObj::Ptr<UCC::UI::AMessage> m(onUI([&] {
    UCC::UI::AMessage* sent = c->sendMessage("see the page");
    // In flight: its request went out when the action was queued.
    EXPECT_NE(nullptr, sent->action);
    if (sent->action) {
      EXPECT_TRUE(sent->action->executing);
      // What MsgPreProcessor::commitMessage does with a running action.
      static_cast<UCC::UI::ChatMessageAction*>(sent->action)->setNewAppMeta(preview);
    }
    return sent;
  }));
  const std::string first = nextItem(from);
  EXPECT_EQ("see the page", itemField(first, "text"));
  EXPECT_EQ("", itemField(first, "link"));
  EXPECT_TRUE(testsupport::waitFor([&] {
    for (const std::string& l : peers[22].ev->with("item P:B:16 "))
      if (itemField(l, "text") == "see the page" && itemField(l, "link") == preview) return true;
    return false;
  })) << ::testing::PrintToString(peers[22].ev->lines())
      << ::testing::PrintToString(serverEvents("edited"));
  // Then the action is done: nothing more goes out.
  EXPECT_TRUE(testsupport::waitFor([&] { return onUI([&] { return m->action == nullptr; }); }));
  drain();
  EXPECT_EQ(3u, items().size());
  EXPECT_EQ(preview, onUI([&] { return m->appMeta; }));
}

// Every seed scans with valid UTF-8 out; damaged copies too.
TEST(LinkPreviewFuzzReplay, SeedsAndDamagedCopies) {
  const auto seeds = testsupport::fuzzCorpus("ucc_link_preview");
  ASSERT_GE(seeds.size(), 8u);
  for (const auto& [name, data] : seeds) {
    const auto r =
        vxfuzz::linkPreviewFuzzOne(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    EXPECT_TRUE(r.ok) << name;
    if (name == "og_page") EXPECT_EQ("OG & more", r.title);
    if (name == "invalid_utf8") EXPECT_EQ("", r.pageTitle);
    for (size_t cut = 1; cut < data.size(); cut += 1 + data.size() / 7)
      ASSERT_TRUE(vxfuzz::linkPreviewFuzzOne(reinterpret_cast<const uint8_t*>(data.data()), cut).ok)
          << name << " cut at " << cut;
    for (size_t at = 0; at < data.size(); at += 1 + data.size() / 11) {
      std::string bad = data;
      bad[at] = static_cast<char>(bad[at] ^ 0x5A);
      ASSERT_TRUE(
          vxfuzz::linkPreviewFuzzOne(reinterpret_cast<const uint8_t*>(bad.data()), bad.size()).ok)
          << name << " flipped at " << at;
    }
  }
}

} // namespace
