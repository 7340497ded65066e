// The exact bytes the loader sends, captured by a raw listener of the test,
// and the handling of responses that the listener scripts byte by byte.

#include "ASIO/HTTPLogMask.h"
#include "Exception/Exception.h"
#include "HTTPLoader/LoaderSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace HTTPLoaderTest {
namespace {

using AsioTest::PeerListener;
using AsioTest::PeerSocket;

// Takes the head one byte at a time, so that a body following it stays in the socket for the test
// to read. If the peer closes or the wait runs out, the part read so far is returned.
std::string readHeadOfRequest(PeerSocket& s) {
  std::string got;
  while (got.find("\r\n\r\n") == std::string::npos) {
    std::string b = s.recv(1, 5s);
    if (b.empty()) break;
    got += b;
  }
  return got;
}

class RequestBytes : public AsioTest::LoopTest {};

// The tests here call run() and later wait(), because the test thread has to play the server in
// between.
TEST_F(RequestBytes, PlainGetIsExact) {
  PeerListener listener;
  const std::string host = "127.0.0.1:" + std::to_string(listener.port());
  TestLoader* l = new TestLoader(ctx(), nullptr);
  l->setURL("http://" + host + "/");
  l->run();
  PeerSocket peer = listener.accept();
  ASSERT_TRUE(peer.valid());
  EXPECT_EQ(readHeadOfRequest(peer),
            "GET / HTTP/1.1\r\nHost: " + host +
                "\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"
                "User-Agent: Zelq HTTP loader\r\nConnection: close\r\n\r\n");
  // A 204 has no body, so the load completes without a length and without waiting for the
  // connection to close. The check at the end shows that the loader then closes its side.
  peer.send("HTTP/1.1 204 No Content\r\n\r\n");
  Outcome o = wait(loop, l);
  EXPECT_EQ(o.state, ASIO::BaseHTTPLoader::Completed);
  EXPECT_EQ(o.status, 204u);
  EXPECT_TRUE(peer.waitClosed(5s));
}

// A query right after the host: the authority ends at '?', and the request
// goes to that host for "/?q=1"; the fragment is never sent.
TEST_F(RequestBytes, QueryAfterHostAndFragment) {
  PeerListener listener;
  const std::string host = "127.0.0.1:" + std::to_string(listener.port());
  TestLoader* l = new TestLoader(ctx(), nullptr);
  l->setURL("http://" + host + "?q=1#top");
  l->run();
  PeerSocket peer = listener.accept();
  ASSERT_TRUE(peer.valid());
  const std::string head = readHeadOfRequest(peer);
  EXPECT_EQ(head.substr(0, head.find("\r\nPragma")), "GET /?q=1 HTTP/1.1\r\nHost: " + host);
  peer.send("HTTP/1.1 204 No Content\r\n\r\n");
  Outcome o = wait(loop, l);
  EXPECT_EQ(o.state, ASIO::BaseHTTPLoader::Completed);
}

// Setting post data turns the request into a POST and adds the type and the length, here 3 for
// "a=1".
TEST_F(RequestBytes, PostDataCarriesTypeLengthAndBody) {
  PeerListener listener;
  const std::string host = "127.0.0.1:" + std::to_string(listener.port());
  TestLoader* l = new TestLoader(ctx(), nullptr);
  l->setURL("http://" + host + "/form?x=1");
  l->setPostData("a=1");
  l->run();
  PeerSocket peer = listener.accept();
  std::string head = readHeadOfRequest(peer);
  EXPECT_EQ(head, "POST /form?x=1 HTTP/1.1\r\nHost: " + host +
                      "\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"
                      "User-Agent: Zelq HTTP loader\r\nContent-Type: "
                      "application/x-www-form-urlencoded\r\nContent-Length: 3\r\n"
                      "Connection: close\r\n\r\n");
  // The body can be compared on its own because reading the head stopped right at the empty line.
  EXPECT_EQ(peer.recv(3, 5s), "a=1");
  // Twelve bytes follow a declared length of 10.
  peer.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789xy");
  Outcome o = wait(loop, l);
  EXPECT_EQ(o.state, ASIO::BaseHTTPLoader::Completed);
  EXPECT_EQ(o.body, "0123456789"); // the two extra bytes are cut off
}

// A loader whose request is wholly known writes it from run(): it reaches
// the server while the loop is still busy, with the bytes the loop would
// send, and only once. A body larger than the socket takes at once goes on
// from the loop where run() left off.
class EarlyRequest : public RequestBytes, public ::testing::WithParamInterface<size_t> {};

TEST_P(EarlyRequest, LeavesFromRunOnceWithTheSameBytes) {
  const size_t bodySize = GetParam();
  std::string body(bodySize, 'b');
  // Puts a digit at every 4093rd position: '0' at 0, '3' at 4093, '6' at 8186. A uniform body
  // would hide a part that was skipped or repeated; the step is no power of two, so the marks do
  // not line up with usual buffer sizes.
  for (size_t i = 0; i < bodySize; i += 4093)
    body[i] = static_cast<char>('0' + i % 10);
  PeerListener listener;
  const std::string host = "127.0.0.1:" + std::to_string(listener.port());
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  // Blocks the loop inside a handler until the gate opens, so whatever reaches the peer before
  // that was written by run() itself. If an assertion leaves the test early, destroying the
  // promise also makes the future ready, and the loop does not stay blocked.
  boost::asio::post(ctx(), [open] { open.wait(); });
  TestLoader* l = new TestLoader(ctx(), nullptr);
  // The early write has to be asked for before run().
  l->earlyRequest = true;
  l->setURL("http://" + host + "/form?x=1");
  l->setPostData(body);
  l->run();
  PeerSocket peer = listener.accept();
  ASSERT_TRUE(peer.valid());
  EXPECT_EQ(readHeadOfRequest(peer), "POST /form?x=1 HTTP/1.1\r\nHost: " + host +
                                         "\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"
                                         "User-Agent: Zelq HTTP loader\r\nContent-Type: "
                                         "application/x-www-form-urlencoded\r\nContent-Length: " +
                                         std::to_string(bodySize) +
                                         "\r\nConnection: close\r\n\r\n");
  // With the loop still held: what run() wrote, all of a small body, part
  // of a large one.
  std::string got = peer.recv(bodySize, 300ms);
  // The small body fits into the socket at once and must be there complete. The 16 MiB one cannot
  // fit while nobody reads, so a part must have come, but not all of it.
  if (bodySize <= 4096) {
    EXPECT_EQ(got, body);
  } else {
    EXPECT_GT(got.size(), 0u);
    EXPECT_LT(got.size(), bodySize);
  }
  // From here on the loop can work again and must continue at the first byte not yet written. The
  // peer asks for exactly the remainder, so a restart from the beginning would show up in the
  // comparison or as extra bytes at the end.
  gate.set_value();
  got += peer.recv(bodySize - got.size(), 20s);
  EXPECT_TRUE(got == body) << got.size() << " of " << bodySize << " bytes";
  peer.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  Outcome o = wait(loop, l);
  EXPECT_EQ(o.state, ASIO::BaseHTTPLoader::Completed);
  EXPECT_EQ(o.body, "ok");
  // Nothing was sent twice.
  EXPECT_EQ(peer.recvUntilClosed(5s), "");
}

// One size well below the 4096 limit used in the test, and one of 16777216 bytes, far above what a
// socket buffers.
INSTANTIATE_TEST_SUITE_P(BodySize, EarlyRequest, ::testing::Values(size_t(3), size_t(16) << 20),
                         [](const ::testing::TestParamInfo<size_t>& i) {
                           return i.param <= 4096 ? std::string("Small") : std::string("Large");
                         });

// The name h.example need not resolve, since the loader connects to the proxy address and leaves
// the target to the proxy. The Host header still names the target, without a port because the URL
// has none.
TEST_F(RequestBytes, PlainRequestThroughProxyNamesTheWholeURL) {
  PeerListener listener;
  TestLoader* l = new TestLoader(ctx(), nullptr);
  l->setURL("http://h.example/x?y=1#part");
  l->setProxyAddr("127.0.0.1:" + std::to_string(listener.port()));
  l->run();
  PeerSocket peer = listener.accept();
  // The fragment stays with the client.
  EXPECT_EQ(readHeadOfRequest(peer), "GET http://h.example/x?y=1 HTTP/1.1\r\nHost: h.example\r\n"
                                     "Pragma: no-cache\r\nCache-Control: no-cache\r\n"
                                     "User-Agent: Zelq HTTP loader\r\nConnection: close\r\n\r\n");
  peer.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  Outcome o = wait(loop, l);
  EXPECT_EQ(o.body, "ok");
}

// Each response arrives one byte per read: every split point of the header
// terminator (CR LF CR at the end of a read included) must be handled.
TEST_F(RequestBytes, ResponseDeliveredBytewise) {
  PeerListener listener;
  TestLoader* l = new TestLoader(ctx(), nullptr);
  l->setURL("http://127.0.0.1:" + std::to_string(listener.port()) + "/");
  l->run();
  PeerSocket peer = listener.accept();
  // The request is read only to get it out of the way; its bytes are compared in other tests.
  readHeadOfRequest(peer);
  peer.sendBytewise("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody");
  Outcome o = wait(loop, l);
  EXPECT_EQ(o.state, ASIO::BaseHTTPLoader::Completed);
  EXPECT_EQ(o.body, "body");
}

// A response that must end the load, and a part of the expected error text.
struct BadResponse {
  const char* name;
  std::string response;
  const char* error;
};

class BadResponses : public AsioTest::LoopTest,
                     public ::testing::WithParamInterface<BadResponse> {};

// Each response is sent whole and the peer stays open, so the loader has to fail on the content
// itself and not on a lost connection. It must report the error exactly once.
TEST_P(BadResponses, FailAsServerError) {
  PeerListener listener;
  TestLoader* l = new TestLoader(ctx(), nullptr);
  l->setURL("http://127.0.0.1:" + std::to_string(listener.port()) + "/");
  l->run();
  PeerSocket peer = listener.accept();
  readHeadOfRequest(peer);
  peer.send(GetParam().response);
  Outcome o = wait(loop, l);
  EXPECT_EQ(o.state, ASIO::BaseHTTPLoader::Failed);
  EXPECT_EQ(o.errorCalls, 1);
  EXPECT_NE(o.errorText.find(GetParam().error), std::string::npos) << o.errorText;
}

// "1x" must not pass as 1, and 99999999999999999999 is beyond what 64 bits can hold, about 1.8 *
// 10^19. The 70000 byte header line shows that the header size is limited. NotFound is well
// formed, and its status alone makes the load fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadResponses,
    ::testing::Values(
        BadResponse{"LengthWithLetters", "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n",
                    "Bad Content-Length"},
        BadResponse{"LengthTooLarge",
                    "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n",
                    "Bad Content-Length"},
        BadResponse{"ConflictingLengths",
                    "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
                    "Conflicting Content-Length"},
        BadResponse{"GzipEncoding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n",
                    "Unsuported transfer encoding [gzip]"},
        BadResponse{"BadStatusLine", "HTTP/1.1\r\n\r\n", "Bad first line"},
        BadResponse{"HeaderTooLarge",
                    "HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'a') + "\r\n\r\n",
                    "header too large"},
        BadResponse{"NotFound", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
                    "Bad HTTP response status 404 [Not Found]"}),
    [](const ::testing::TestParamInfo<BadResponse>& i) { return std::string(i.param.name); });

// Walks one loader through its permitted order of calls: set the URL once, run once, close.
TEST_F(RequestBytes, RunWithoutURLOrTwiceRaises) {
  TestLoader* l = new TestLoader(ctx(), nullptr);
  // The failed run leaves the loader usable: it still accepts a URL and runs afterwards.
  EXPECT_THROW(l->run(), Exception);
  PeerListener listener;
  l->setURL("http://127.0.0.1:" + std::to_string(listener.port()) + "/");
  // A second URL is refused even before the run, so the first one stays in force.
  EXPECT_THROW(l->setURL("http://other/"), Exception);
  l->run();
  // Asked on the loop, which owns the state from the first run on.
  AsioTest::onLoop(loop, [l] {
    EXPECT_THROW(l->run(), Exception);
    return 0;
  });
  // The connection is accepted but gets no answer, so the load is still under way when close() is
  // called. Ending it this way gives the state Closed and is not reported as an error.
  PeerSocket peer = listener.accept();
  l->close();
  ASSERT_TRUE(AsioTest::waitFor([l] { return l->finished(); }));
  Outcome o = l->snapshot();
  EXPECT_EQ(o.state, ASIO::BaseHTTPLoader::Closed);
  EXPECT_EQ(o.errorCalls, 0);
  // This test uses neither finish() nor wait(), so it releases the loader itself, on the loop that
  // owns its state.
  AsioTest::onLoop(loop, [l] {
    l->release();
    return 0;
  });
}

// No listener accepts on this port, so the failure comes from connecting, before a request could
// be sent.
TEST_F(RequestBytes, ConnectionRefusedIsNetworkError) {
  TestLoader* l = new TestLoader(ctx(), nullptr);
  l->setURL("http://127.0.0.1:" + std::to_string(AsioTest::refusedPort()) + "/");
  Outcome o = finish(loop, l);
  EXPECT_EQ(o.state, ASIO::BaseHTTPLoader::Failed);
  EXPECT_EQ(o.errorType, ASIO::BaseHTTPLoader::NetworkError);
}

TEST(ProxyAddress, Parsing) {
  ASIO::BaseHTTPLoader::ProxyInfo p;
  EXPECT_TRUE(ASIO::BaseHTTPLoader::parseProxyAddr("proxy:3128", p));
  EXPECT_EQ(p.host, "proxy");
  EXPECT_EQ(p.port, 3128u);
  // Both parts are required: these lack everything, the port with its colon, the host, and the
  // port after the colon.
  for (const char* bad : {"", "proxy", ":80", "proxy:"})
    EXPECT_FALSE(ASIO::BaseHTTPLoader::parseProxyAddr(bad, p)) << bad;
}

TEST(LogMask, SecretsNeverShow) {
  using namespace ASIO::HTTPLogMask;
  // Only the value is replaced. The parameter's name, its neighbours and the fragment stay
  // readable in the log.
  EXPECT_EQ(maskURL("https://h/p?a=1&access_token=abc&b=2#f"),
            "https://h/p?a=1&access_token=***&b=2#f");
  // The whole part before the '@' is masked, the user name along with the password.
  EXPECT_EQ(maskURL("http://u:pw@h/x?key=k"), "http://***@h/x?key=***");
  // The web API's access codes and resource signatures.
  EXPECT_EQ(maskURL("/a?access_code=4711&rand=7&restriction_sig=9f&country_code=1"),
            "/a?access_code=***&rand=7&restriction_sig=***&country_code=1");
  // Puts a secret in each place a request can carry one: the query, two headers and the body.
  const std::string req = "GET /x?token=T1 HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer SECRET\r\n"
                          "Cookie: sid=S2\r\n\r\npassword=P3";
  const std::string m = maskHeaderBlock(req.data(), req.size());
  for (const char* secret : {"T1", "SECRET", "S2", "P3"})
    EXPECT_EQ(m.find(secret), std::string::npos) << secret << " in " << m;
  // The scheme word Bearer is kept, so the log still shows which kind of authentication was used.
  EXPECT_NE(m.find("Authorization: Bearer ***"), std::string::npos);
  // The body is replaced by its size as a whole; "password=P3" is 11 bytes.
  EXPECT_NE(m.find("[body: 11 bytes]"), std::string::npos);
}

} // namespace
} // namespace HTTPLoaderTest
