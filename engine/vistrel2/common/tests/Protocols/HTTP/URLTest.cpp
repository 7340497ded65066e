/*
 * Runs URL strings through the parser and compares the pieces with what is expected, then rebuilds
 * the request line and the Host header from those pieces. Well-formed and malformed inputs come
 * from two tables, one checking fields and output, the other the exception text. The remaining
 * tests cover refused credentials, method prefixes, appending to a caller's string, and views that
 * must follow their own text through copies, moves and a failed second parse.
 */
#include "Protocols/HTTP/URL.h"

#include "Exception/Exception.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using Protocols::HTTP::URL;

struct URLCase {
  const char* text;
  const char* scheme;
  const char* host;
  const char* port;
  const char* path;
  unsigned connectPort;
  const char* requestLine; // GET
  const char* hostLine;
};

class HttpURLParse : public ::testing::TestWithParam<URLCase> {};

TEST_P(HttpURLParse, Fields) {
  const URLCase& c = GetParam();
  URL u(c.text);
  EXPECT_EQ(c.scheme, u.scheme.str());
  EXPECT_EQ(c.host, u.host.str());
  EXPECT_EQ(c.port, u.port.str());
  EXPECT_EQ(c.path, u.path.str());
  EXPECT_EQ(c.connectPort, u.connectPort());
  // The old text must vanish here, because generateRequestLine() replaces its argument.
  // generateHostLine() below appends instead, so its "H:" prefix must survive.
  std::string line = "junk";
  u.generateRequestLine(Protocols::HTTP::Get, line);
  EXPECT_EQ(c.requestLine, line);
  std::string host = "H:";
  u.generateHostLine(host);
  EXPECT_EQ(std::string("H:") + c.hostLine, host);
}

// The scheme is matched without regard to case but kept as written, so "HtTpS" stays as it is and
// still selects 443. An empty path stays empty in the field while the request line needs a leading
// slash: "?q=1" is sent as "/?q=1". The Host line carries a port only when the URL has one.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpURLParse,
    ::testing::Values(
        URLCase{"http://host", "http", "host", "", "", 80, "GET / HTTP/1.1\r\n", "Host: host\r\n"},
        URLCase{"https://h:8443/a/b?x=1", "https", "h", "8443", "/a/b?x=1", 8443,
                "GET /a/b?x=1 HTTP/1.1\r\n", "Host: h:8443\r\n"},
        URLCase{"WSS://h/", "WSS", "h", "", "/", 443, "GET / HTTP/1.1\r\n", "Host: h\r\n"},
        URLCase{"HtTpS://h", "HtTpS", "h", "", "", 443, "GET / HTTP/1.1\r\n", "Host: h\r\n"},
        URLCase{"ws://h:81", "ws", "h", "81", "", 81, "GET / HTTP/1.1\r\n", "Host: h:81\r\n"},
        // Empty port after ':' is accepted; the scheme's port is used.
        URLCase{"http://h:/p", "http", "h", "", "/p", 80, "GET /p HTTP/1.1\r\n", "Host: h\r\n"},
        // The authority ends at '?' or '#' too; the target keeps the query
        // and never the fragment.
        URLCase{"http://example.com?q=1", "http", "example.com", "", "?q=1", 80,
                "GET /?q=1 HTTP/1.1\r\n", "Host: example.com\r\n"},
        URLCase{"http://h:81?q=1#f", "http", "h", "81", "?q=1", 81, "GET /?q=1 HTTP/1.1\r\n",
                "Host: h:81\r\n"},
        URLCase{"http://h#frag", "http", "h", "", "", 80, "GET / HTTP/1.1\r\n", "Host: h\r\n"},
        URLCase{"http://h/a/b?x=1#frag?y", "http", "h", "", "/a/b?x=1", 80,
                "GET /a/b?x=1 HTTP/1.1\r\n", "Host: h\r\n"},
        URLCase{"http://h:8080#x", "http", "h", "8080", "", 8080, "GET / HTTP/1.1\r\n",
                "Host: h:8080\r\n"},
        // An '@' after the authority is part of the target.
        URLCase{"http://h/p@q?m=a@b", "http", "h", "", "/p@q?m=a@b", 80,
                "GET /p@q?m=a@b HTTP/1.1\r\n", "Host: h\r\n"},
        // Nothing is escaped in the request line.
        URLCase{"http://h/a b?q=%20", "http", "h", "", "/a b?q=%20", 80,
                "GET /a b?q=%20 HTTP/1.1\r\n", "Host: h\r\n"},
        URLCase{"http://h:65535/", "http", "h", "65535", "/", 65535, "GET / HTTP/1.1\r\n",
                "Host: h:65535\r\n"},
        // IPv6 literals: the host without its brackets, which the Host
        // value puts back.
        URLCase{"ws://[::1]:8080/x", "ws", "::1", "8080", "/x", 8080, "GET /x HTTP/1.1\r\n",
                "Host: [::1]:8080\r\n"},
        URLCase{"https://[2001:db8::a:b]/", "https", "2001:db8::a:b", "", "/", 443,
                "GET / HTTP/1.1\r\n", "Host: [2001:db8::a:b]\r\n"}));

class HttpURLMalformed : public ::testing::TestWithParam<const char*> {};

TEST_P(HttpURLMalformed, Raises) {
  // A try block is used rather than EXPECT_THROW because the message is checked as well. Reaching
  // ADD_FAILURE means the constructor accepted the text.
  try {
    URL u(GetParam());
    ADD_FAILURE() << GetParam() << " parsed";
  } catch (const Exception& e) {
    // The whole message is compared, so nothing may follow the quoted input: "http:" must give
    // exactly "Malformed URL 'http:'".
    EXPECT_EQ(std::string("Malformed URL '") + GetParam() + "'", e.what());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HttpURLMalformed,
                         ::testing::Values("h:80", ":x", "", "host", "http:", "http:/x",
                                           "http:x//h", "/relative/path",
                                           // Ports must be real port numbers.
                                           "http://h:8x/", "http://h:65536/", "http://h:-1",
                                           "http://h:123456", "http://h: 80/",
                                           // The host is never empty.
                                           "http://", "http://:80/", "http://?q=1", "http:///p",
                                           "http://#f",
                                           // Brackets hold an IPv6 address and
                                           // nothing but a port follows them.
                                           "http://[::1", "http://[]/", "http://[host]/",
                                           "http://[::1]x/", "http://[::1]:8x/"));

// Credentials in a URL are refused, and the error does not show them.
TEST(HttpURL, UserInformationIsRefused) {
  // An '@' counts as user information only inside the authority; after it, the character is
  // ordinary path or query text. The last input has no host either, yet it must still get the
  // credentials message, since the ordinary one quotes the input and would reveal the password.
  for (const char* text : {"http://bob:hunter2@h/x", "ftp://u@h/x", "https://@h", "http://a@b:1?q",
                           "http://bob:hunter2@"}) {
    try {
      URL u(text);
      ADD_FAILURE() << text << " parsed";
    } catch (const Exception& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("Malformed URL '"), std::string::npos) << what;
      EXPECT_NE(what.find("user information is not accepted"), std::string::npos) << what;
      // The inputs without these words pass the last two checks trivially; the first and last
      // inputs are the ones that exercise them.
      EXPECT_EQ(what.find("hunter2"), std::string::npos) << what;
      EXPECT_EQ(what.find("bob"), std::string::npos) << what;
    }
  }
}

TEST(HttpURL, RequestPrefixes) {
  using namespace Protocols::HTTP;
  // The first member is a plain unsigned so that real request types and numbers that map to no
  // method can share one table. The cast is made at the call, and such numbers must give "UNKNOWN
  // ".
  const std::pair<unsigned, const char*> cases[] = {
      {Get, "GET "},       {Post, "POST "},       {Head, "HEAD "},       {Put, "PUT "},
      {Delete, "DELETE "}, {Connect, "CONNECT "}, {Options, "OPTIONS "}, {Trace, "TRACE "},
      {Patch, "PATCH "},   {0, "UNKNOWN "},       {10, "UNKNOWN "},      {0xFFFFFFFF, "UNKNOWN "}};
  for (const auto& c : cases) {
    // Starting with text in the string shows that the prefix replaces it rather than being added
    // to it.
    std::string out = "old";
    URL::getRequestPrefix(static_cast<RequestType>(c.first), out);
    EXPECT_EQ(c.second, out);
  }
  URL u("http://h/x");
  std::string line;
  u.generateRequestLine(Post, line);
  EXPECT_EQ("POST /x HTTP/1.1\r\n", line);
}

TEST(HttpURL, HostValueAppends) {
  URL u("https://example.org:8443/");
  // The value is added behind what the string already holds. Unlike the Host line it has neither
  // the "Host: " name nor a line end.
  std::string v = "[";
  u.generateHostValue(v);
  EXPECT_EQ("[example.org:8443", v);
}

// Copies and moves keep views into their own text (a short URL lives in the
// string's inline storage, so a stale view would point into the old object).
TEST(HttpURL, CopiesAndMovesRepointViews) {
  URL a("http://h:1/p");
  URL b(a);
  URL c;
  c = a;
  // The move takes from a separate object, so that a stays intact as the source of the two copies.
  URL tmp("http://h:1/p");
  URL d(std::move(tmp));
  for (const URL* u : {&b, &c, &d}) {
    // The two bounds enclose the views from host to path. For this text the host starts at offset
    // 7 and the path ends at 12, the full length, so a view into another object's string would
    // normally fall outside them.
    EXPECT_GE(u->host.data(), u->url.data());
    EXPECT_LE(u->path.data() + u->path.length(), u->url.data() + u->url.size());
    EXPECT_EQ("h", u->host.str());
    EXPECT_EQ("1", u->port.str());
    EXPECT_EQ("/p", u->path.str());
  }
  // A default URL has empty views, so assigning to it must set them all up. The source b is itself
  // a copy.
  URL e;
  EXPECT_TRUE(e.scheme.empty());
  e = b;
  EXPECT_EQ("http", e.scheme.str());
}

TEST(HttpURL, ReparseAfterFailedParseLeavesViewsEmpty) {
  URL u("http://h/p");
  // Assigning the text directly does not parse it. The views still describe the former URL until
  // parse() runs, which has to clear them even when it throws, or host would refer to text that
  // has been replaced.
  u.url = "nonsense";
  EXPECT_THROW(u.parse(), Exception);
  EXPECT_TRUE(u.host.empty());
  EXPECT_TRUE(u.path.empty());
}

} // namespace
