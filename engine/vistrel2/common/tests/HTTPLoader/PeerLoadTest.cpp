// Loads against real peers on 127.0.0.1: nginx (files, redirects, 204, TLS,
// Basic authentication), the scripted HTTP peer (chunked and close-delimited
// bodies, resets, progressive delivery, credentials across origins) and
// tinyproxy (CONNECT tunnels and their refusals).

#include "HTTPLoader/LoaderSupport.h"
#include "SSL/SSLTestSupport.h"
#include "TestSupport.h"
#include "support/Nginx.h"
#include "support/TempDir.h"
#include "support/TinyProxy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

namespace HTTPLoaderTest {
namespace {

using ASIO::BaseHTTPLoader;

// Adds a bearer-style credential line to every request it is asked for.
class TokenPlugin : public ASIO::HTTPLoader::Plugin {
public:
  explicit TokenPlugin(const std::string& t) : token(t) {}
  // The line brings its own CRLF because it is appended straight to the request head that the
  // loader is building. Without it the next header would run on into the token.
  bool hlpCompleteRequestBuf(std::string& out) override {
    out += "Authorization: Bearer " + token + "\r\n";
    return false;
  }
  std::string token;
};

// A plain-text body whose bytes depend on their position.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  // The i * 7 term alone would repeat every 26 bytes. The i / 251 term moves the letters one step
  // further every 251 bytes: index 251 gives (1757 + 1) % 26 = 16, 'q', where the plain sequence
  // would give 'p'. A block delivered in the wrong place therefore tends to show as a mismatch
  // even when the total length is right.
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

// Gives each test its own nginx in a temporary directory, with the scripted peer beside it as a
// second origin. Subclasses choose TLS through withTls, which SetUp() reads, so the flag has to be
// set before SetUp() runs.
class NginxLoad : public LoaderTest {
protected:
  // Everything nginx serves or reads, from the password file to the certificate and the documents,
  // is in place before start() at the end.
  void SetUp() override {
    LoaderTest::SetUp();
    nginx.reset(new testsupport::Nginx(dir.path()));
    // The peer listens on a different port of the same address. The port is part of an origin, so
    // this is enough to make /cross a redirect to another origin.
    const std::string other = "http://127.0.0.1:" + std::to_string(peer.port());
    testsupport::Nginx::Options o;
    // $scheme and $server_port make each redirect point back to the listener that received the
    // request, so the same locations serve both the plain and the TLS tests. /rrel turns
    // absolute_redirect off, which leaves the bare path "/hello.txt" in Location, and /loop
    // redirects to itself without end.
    o.serverDirectives =
        "    location = /nocontent { return 204; }\n"
        "    location = /r301 { return 301 $scheme://127.0.0.1:$server_port/hello.txt; }\n"
        "    location = /r302 { return 302 $scheme://127.0.0.1:$server_port/hello.txt; }\n"
        "    location = /r303 { return 303 $scheme://127.0.0.1:$server_port/hello.txt; }\n"
        "    location = /r307 { return 307 $scheme://127.0.0.1:$server_port/hello.txt; }\n"
        "    location = /r308 { return 308 $scheme://127.0.0.1:$server_port/hello.txt; }\n"
        "    location = /rrel { absolute_redirect off; return 302 /hello.txt; }\n"
        "    location = /loop { return 302 $scheme://127.0.0.1:$server_port/loop; }\n"
        "    location = /cross { return 302 " +
        other +
        "/echo-auth; }\n"
        "    location = /private/secret.txt { auth_basic \"area\"; auth_basic_user_file " +
        dir.path() + "/htpasswd; }\n";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before nginx can read it. The mode set next lets a worker process running under another
    // user open it.
    std::ofstream(dir.path() + "/htpasswd") << "bob:{PLAIN}hunter2\n";
    chmod((dir.path() + "/htpasswd").c_str(), 0644);
    if (withTls) {
      SSLTest::Pki& pki = SSLTest::Pki::get();
      // The process id separates test processes that run at the same time, and the counter
      // separates the fixtures within one process, so no two certificates share a name.
      static int serial = 0;
      cert = pki.root->issue("nginx-" + std::to_string(getpid()) + "-" + std::to_string(++serial),
                             "localhost", {"DNS:localhost", "IP:127.0.0.1"});
      chmod(cert.keyFile.c_str(), 0644);
      o.certFile = cert.chainFile;
      o.keyFile = cert.keyFile;
    }
    nginx->writeDoc("hello.txt", "hello world\n");
    nginx->writeDoc("empty.txt", "");
    // 3 << 20 is 3145728 bytes, large enough that the body arrives over many reads.
    nginx->writeDoc("big.bin", pattern(3 << 20));
    nginx->writeDoc("private/secret.txt", "secret content");
    nginx->start(o);
  }
  void TearDown() override {
    // The server goes before the base fixture is torn down. Its directory is a member and is
    // removed later still, so nginx does not lose its files while it runs.
    nginx.reset();
    LoaderTest::TearDown();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(nginx->port()) + path;
  }
  // The host can be varied while the server stays the same, which lets a test choose the name that
  // the certificate is checked against.
  std::string tlsUrl(const std::string& path, const char* host = "127.0.0.1") const {
    return std::string("https://") + host + ":" + std::to_string(nginx->tlsPort()) + path;
  }
  // Runs one load to its end and returns what was observed. The loader is created with new and
  // handed to finish(); it is not deleted here. With consume set, the body is taken in pieces as
  // it arrives instead of being kept whole.
  Outcome load(const std::string& u, ASIO::HTTPLoader::Plugin* plugin = nullptr,
               bool consume = false) {
    TestLoader* l = new TestLoader(ctx(), plugin, consume);
    l->setURL(u);
    return finish(loop, l);
  }

  bool withTls = false;
  testsupport::TempDir dir;
  ScriptedPeer peer;
  testsupport::TestCA::Cert cert;
  std::unique_ptr<testsupport::Nginx> nginx;
};

// One request and its expected end. The body is compared only for a completed load, and a null
// error means that no error callback may have happened at all.
struct Case {
  const char* name;
  const char* path;
  unsigned state;
  unsigned status;
  std::string body;
  const char* error;
};

class NginxCases : public NginxLoad, public ::testing::WithParamInterface<Case> {};

// Failures in this table must be of type ServerError, including the ones the loader detects
// itself, such as a malformed redirect target or too many redirects.
TEST_P(NginxCases, Load) {
  const Case& c = GetParam();
  Outcome o = load(url(c.path));
  EXPECT_EQ(o.state, c.state);
  EXPECT_EQ(o.status, c.status);
  if (c.state == BaseHTTPLoader::Completed) EXPECT_EQ(o.body, c.body);
  if (c.error) {
    EXPECT_EQ(o.errorType, BaseHTTPLoader::ServerError);
    EXPECT_NE(o.errorText.find(c.error), std::string::npos) << o.errorText;
  } else
    EXPECT_EQ(o.errorCalls, 0) << o.errorText;
}

// Only 301 and 302 are followed here, and a followed redirect reports the status of the final
// answer, 200. 303, 307 and 308 end the load with their own status. In the relative and looping
// cases the status stays 302, that of the last answer received before the loader gave up.
INSTANTIATE_TEST_SUITE_P(
    Peers, NginxCases,
    ::testing::Values(
        Case{"File", "/hello.txt", BaseHTTPLoader::Completed, 200, "hello world\n", nullptr},
        Case{"EmptyFile", "/empty.txt", BaseHTTPLoader::Completed, 200, "", nullptr},
        Case{"NoContent", "/nocontent", BaseHTTPLoader::Completed, 204, "", nullptr},
        Case{"Moved301", "/r301", BaseHTTPLoader::Completed, 200, "hello world\n", nullptr},
        Case{"Found302", "/r302", BaseHTTPLoader::Completed, 200, "hello world\n", nullptr},
        Case{"SeeOther303", "/r303", BaseHTTPLoader::Failed, 303, "",
             "Bad HTTP response status 303 [See Other]"},
        Case{"Temporary307", "/r307", BaseHTTPLoader::Failed, 307, "",
             "Bad HTTP response status 307 [Temporary Redirect]"},
        Case{"Permanent308", "/r308", BaseHTTPLoader::Failed, 308, "",
             "Bad HTTP response status 308"},
        Case{"RelativeLocation", "/rrel", BaseHTTPLoader::Failed, 302, "", "Malformed URL"},
        Case{"RedirectLoop", "/loop", BaseHTTPLoader::Failed, 302, "", "Too many redirects"},
        Case{"Missing", "/missing.txt", BaseHTTPLoader::Failed, 404, "",
             "Bad HTTP response status 404"},
        Case{"NoCredentials", "/private/secret.txt", BaseHTTPLoader::Failed, 401, "",
             "Bad HTTP response status 401"}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST_F(NginxLoad, LargeFileKeptWhole) {
  Outcome o = load(url("/big.bin"));
  EXPECT_EQ(o.state, BaseHTTPLoader::Completed);
  // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing two bodies of 3 MiB; the
  // size is reported instead.
  EXPECT_TRUE(o.body == pattern(3 << 20)) << "body of " << o.body.size() << " bytes differs";
}

// The pieces put together must equal the file. Their number depends on how the reads fall, so the
// test asks only for more than one.
TEST_F(NginxLoad, LargeFileProgressive) {
  Outcome o = load(url("/big.bin"), nullptr, true);
  EXPECT_EQ(o.state, BaseHTTPLoader::Completed);
  EXPECT_TRUE(o.body == pattern(3 << 20));
  EXPECT_GT(o.pieces.size(), 1u);
}

// The direct load is the control: it shows that the plugin's header does reach the echo. Without
// it, "none" after the redirect could also mean that the token was not sent at all.
TEST_F(NginxLoad, CredentialsStayWithTheirOrigin) {
  // Straight to the echo: the token goes along.
  Outcome direct = load(peer.url("/echo-auth"), new TokenPlugin("tok-1"));
  EXPECT_EQ(direct.body, "authorization=Bearer tok-1");
  // Redirected there from nginx (another origin): it does not.
  Outcome redirected = load(url("/cross"), new TokenPlugin("tok-1"));
  EXPECT_EQ(redirected.state, BaseHTTPLoader::Completed) << redirected.errorText;
  EXPECT_EQ(redirected.body, "authorization=none");
}

class NginxTls : public NginxLoad {
protected:
  // The flag is set in the constructor because GoogleTest calls SetUp() after construction, and
  // SetUp() is where the certificate is issued.
  NginxTls() { withTls = true; }
};

// The second load checks that a redirect from an https address to another https address is
// followed, since $scheme and $server_port keep it on the TLS listener.
TEST_F(NginxTls, FileOverTls) {
  Outcome o = load(tlsUrl("/hello.txt"));
  EXPECT_EQ(o.state, BaseHTTPLoader::Completed) << o.errorText;
  EXPECT_EQ(o.body, "hello world\n");
  Outcome r = load(tlsUrl("/r302"));
  EXPECT_EQ(r.body, "hello world\n") << r.errorText;
}

TEST_F(NginxTls, WrongHostNameFails) {
  // On Linux 0.0.0.0 reaches the server listening on 127.0.0.1, whose
  // certificate names localhost and 127.0.0.1 only: the handshake itself
  // must fail on the name, not the connection.
  Outcome o = load(tlsUrl("/hello.txt", "0.0.0.0"));
  EXPECT_EQ(o.state, BaseHTTPLoader::Failed);
  EXPECT_NE(o.errorText.find("certificate verification failed"), std::string::npos) << o.errorText;
}

// The proxy is reached by address, while the target is named localhost. The certificate seen
// through the tunnel is therefore checked against the name of the target and not that of the
// proxy.
TEST_F(NginxTls, TunnelThroughProxy) {
  testsupport::TempDir pdir;
  testsupport::TinyProxy proxy(pdir.path());
  // The braces fill the proxy's options in order: the ports CONNECT may reach, then user and
  // password. Empty credentials mean that the proxy asks for none.
  proxy.start({{nginx->tlsPort()}, "", ""});
  TestLoader* l = new TestLoader(ctx(), nullptr);
  l->setURL(tlsUrl("/hello.txt", "localhost"));
  l->setProxyAddr("127.0.0.1:" + std::to_string(proxy.port()));
  Outcome o = finish(loop, l);
  EXPECT_EQ(o.state, BaseHTTPLoader::Completed) << o.errorText << proxy.log();
  EXPECT_EQ(o.body, "hello world\n");
}

// One way for the proxy to turn the tunnel down, and the status it answers with.
struct ProxyRefusal {
  const char* name;
  bool wrongPort;
  bool auth;
  const char* status;
};

class ProxyRefusals : public NginxTls, public ::testing::WithParamInterface<ProxyRefusal> {};

TEST_P(ProxyRefusals, FailCleanly) {
  testsupport::TempDir pdir;
  testsupport::TinyProxy proxy(pdir.path());
  const ProxyRefusal& c = GetParam();
  testsupport::TinyProxy::Options po;
  // With wrongPort the proxy permits only nginx's plain port, so the CONNECT to the TLS port is
  // refused with 403. Otherwise the port is permitted and the missing credentials alone lead to
  // 407.
  po.connectPorts = {c.wrongPort ? nginx->port() : nginx->tlsPort()};
  if (c.auth) {
    po.user = "pu";
    po.password = "pp";
  }
  proxy.start(po);
  TestLoader* l = new TestLoader(ctx(), nullptr);
  l->setURL(tlsUrl("/hello.txt", "localhost"));
  l->setProxyAddr("127.0.0.1:" + std::to_string(proxy.port()));
  Outcome o = finish(loop, l);
  EXPECT_EQ(o.state, BaseHTTPLoader::Failed);
  // A refused tunnel counts as a NetworkError, because no HTTP exchange with the target has begun.
  // A 407 to a plain http request through the proxy is an ordinary response and gives a
  // ServerError instead.
  EXPECT_EQ(o.errorType, BaseHTTPLoader::NetworkError);
  // The message names the target of the tunnel, host and port, and not the address of the proxy.
  EXPECT_NE(o.errorText.find("HTTP Proxy decline connection to [localhost:" +
                             std::to_string(nginx->tlsPort()) + "] with status " + c.status),
            std::string::npos)
      << o.errorText;
  EXPECT_EQ(o.errorCalls, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, ProxyRefusals,
    ::testing::Values(ProxyRefusal{"PortNotAllowed", true, false, "403"},
                      ProxyRefusal{"AuthenticationRequired", false, true, "407"}),
    [](const ::testing::TestParamInfo<ProxyRefusal>& i) { return std::string(i.param.name); });

// ---- the scripted peer ----

class ScriptedLoad : public LoaderTest {
protected:
  // Takes a path on the scripted peer, unlike the nginx fixture's load(), which takes a whole URL.
  Outcome load(const std::string& path, ASIO::HTTPLoader::Plugin* plugin = nullptr,
               bool consume = false) {
    TestLoader* l = new TestLoader(ctx(), plugin, consume);
    l->setURL(peer.url(path));
    return finish(loop, l);
  }
  ScriptedPeer peer;
};

// An errorType of 0 stands for no error. A null error means only that the text is not compared;
// the type still is.
struct ScriptedCase {
  const char* name;
  const char* path;
  unsigned state;
  std::string body;
  unsigned errorType;
  const char* error;
};

class ScriptedCases : public ScriptedLoad, public ::testing::WithParamInterface<ScriptedCase> {};

TEST_P(ScriptedCases, Load) {
  const ScriptedCase& c = GetParam();
  // Each case runs twice, with the body kept whole and with it consumed piece by piece. The way
  // the body is framed has to lead to the same result in both modes.
  for (bool consume : {false, true}) {
    Outcome o = load(c.path, nullptr, consume);
    EXPECT_EQ(o.state, c.state) << o.errorText;
    if (c.state == BaseHTTPLoader::Completed) EXPECT_EQ(o.body, c.body);
    EXPECT_EQ(o.errorType, c.errorType);
    if (c.error) EXPECT_NE(o.errorText.find(c.error), std::string::npos) << o.errorText;
  }
}

// An orderly close ends a body that has neither length nor chunks, but a reset does not, so the
// same kind of body fails when the connection is reset. Broken chunk framing is reported as a
// NetworkError, while an unusable Content-Length is a ServerError.
INSTANTIATE_TEST_SUITE_P(
    Peers, ScriptedCases,
    ::testing::Values(
        ScriptedCase{"ChunkedSplitAcrossReads", "/chunked-split", BaseHTTPLoader::Completed,
                     "hello0123456789abcdefxyz", 0, nullptr},
        ScriptedCase{"ChunkSizeLineTooLong", "/chunked-long-line", BaseHTTPLoader::Failed, "",
                     BaseHTTPLoader::NetworkError, "Too large chunk header"},
        ScriptedCase{"ChunkSizeNotHex", "/chunked-bad-size", BaseHTTPLoader::Failed, "",
                     BaseHTTPLoader::NetworkError, "Bad chunk size line"},
        ScriptedCase{"BodyEndedByClose", "/close-body", BaseHTTPLoader::Completed,
                     "first part;second part", 0, nullptr},
        ScriptedCase{"BodyEndedByReset", "/reset-body", BaseHTTPLoader::Failed, "",
                     BaseHTTPLoader::NetworkError, nullptr},
        ScriptedCase{"LengthBodyCutByReset", "/reset-length-body", BaseHTTPLoader::Failed, "",
                     BaseHTTPLoader::NetworkError, nullptr},
        ScriptedCase{"MalformedLength", "/bad-length", BaseHTTPLoader::Failed, "",
                     BaseHTTPLoader::ServerError, "Bad Content-Length"},
        ScriptedCase{"HugeLength", "/huge-length", BaseHTTPLoader::Failed, "",
                     BaseHTTPLoader::ServerError, "Bad Content-Length"}),
    [](const ::testing::TestParamInfo<ScriptedCase>& i) { return std::string(i.param.name); });

TEST_F(ScriptedLoad, ProgressiveDeliversPiecesAsTheyArrive) {
  Outcome o = load("/progressive", nullptr, true);
  EXPECT_EQ(o.state, BaseHTTPLoader::Completed);
  EXPECT_EQ(o.body, "aaaaabbbbbccccc");
  // The peer sends three pieces 60 ms apart: each is handed over on its own.
  EXPECT_EQ(o.pieces, (std::vector<std::string>{"aaaaa", "bbbbb", "ccccc"}));
}

// Chunk size lines and their line ends must not leak into the consumed data. Only the joined body
// is compared, since the pieces follow the reads and not the chunk borders.
TEST_F(ScriptedLoad, ChunkedProgressiveKeepsOnlyDecodedBytes) {
  Outcome o = load("/chunked-split", nullptr, true);
  EXPECT_EQ(o.state, BaseHTTPLoader::Completed);
  EXPECT_EQ(o.body, "hello0123456789abcdefxyz");
}

TEST_F(ScriptedLoad, SecretsAreMaskedInLogs) {
  // The capture starts before the load, with all mask bits set, so that the request is logged in
  // full detail. The "send request" check below proves that something was logged; the two absence
  // checks would pass on an empty log too.
  AsioTest::LogCapture logs(0xFFFFFFFFu);
  Outcome o = load("/echo-auth?access_token=qq-secret-qq", new TokenPlugin("tok-secret"));
  EXPECT_EQ(o.body, "authorization=Bearer tok-secret");
  EXPECT_TRUE(logs.contains("send request"));
  EXPECT_FALSE(logs.contains("tok-secret"));
  EXPECT_FALSE(logs.contains("qq-secret-qq"));
}

// ---- uploads ----

class Upload : public ScriptedLoad {};

// Uploads a file far too large to be held in memory within the allowance and checks that the peak
// memory stays low while the content arrives whole.
TEST_F(Upload, SparseFileStreams) {
  if (!testsupport::runsWithQuarantineMiB(StreamingQuarantineMiB)) return; // ran in a child
  const StreamingCase c = streamingCase();
  testsupport::TempDir d;
  const std::string file = d.file("sparse.bin");
  const uint64_t size = c.fileBytes;
  // truncate() needs an existing file, so an empty one is created first. Extending it leaves a
  // hole that reads as zeros and takes up hardly any disk space.
  FILE* f = fopen(file.c_str(), "wb");
  ASSERT_TRUE(f);
  fclose(f);
  ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(size)), 0);
  // The value is a peak and cannot fall, so the difference covers the highest use during the
  // upload, even if the memory has been given back by the end.
  const long rssBefore = peakRssKiB();
  TestUploader* u = new TestUploader(ctx(), nullptr);
  u->setURL(peer.url("/upload"));
  // The sink hashes the first part.
  u->form.addFile("file", file, "", "");
  u->form.addString("{\"a\":1}", "meta", "application/json");
  Outcome o = finish(loop, u, 120s);
  const long rssAfter = peakRssKiB();
  EXPECT_EQ(o.state, BaseHTTPLoader::Completed) << o.errorText << " status " << o.status;
  EXPECT_NE(o.body.find("\"fileBytes\":" + std::to_string(size)), std::string::npos)
      << "[" << o.body << "]";
  // The file reads as zeros, so the expected hash follows from its size alone and the test need
  // not read the file again.
  EXPECT_NE(o.body.find(zeroSha256(size)), std::string::npos) << o.body;
  EXPECT_LT(rssAfter - rssBefore, c.rssAllowanceKiB)
      << "peak RSS grew by " << (rssAfter - rssBefore) << " KiB";
}

// The head of the request announces a length that the body must then match. If the file shrinks in
// between, the load has to fail rather than end short.
TEST_F(Upload, FileShorterThanMeasuredFails) {
  testsupport::TempDir d;
  const std::string file = d.file("shrinks.bin");
  { std::ofstream(file) << std::string(1 << 20, 'x'); }
  TestUploader* u = new TestUploader(ctx(), nullptr);
  u->setURL(peer.url("/upload"));
  u->form.addFile("file", file, "", "");
  // prepare() is called before the run so that the file is measured at 1048576 bytes. Only then is
  // it cut to 1000; the other way round the upload would be consistent and succeed.
  ASSERT_TRUE(u->prepare());
  ASSERT_EQ(truncate(file.c_str(), 1000), 0);
  Outcome o = finish(loop, u);
  EXPECT_EQ(o.state, BaseHTTPLoader::Failed);
  EXPECT_NE(o.errorText.find("Upload failed"), std::string::npos) << o.errorText;
}

} // namespace
} // namespace HTTPLoaderTest
