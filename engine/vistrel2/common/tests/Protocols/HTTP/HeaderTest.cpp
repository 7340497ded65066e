/*
 * Checks how the end of an HTTP header is found and how its first line and fields are parsed. The
 * size function comes first: it gives 0 until the terminating empty line is certain, and otherwise
 * the length to pass to loadData(). That call applies the first line, then reports fields through
 * the virtual addParam(), which a recording subclass collects here. Bad first lines raise an
 * Exception, whose exact text is compared.
 */
#include "Protocols/HTTP/Header.h"
#include "Protocols/HTTP/Request.h"
#include "Protocols/HTTP/Response.h"

#include "Exception/Exception.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Protocols::HTTP::Header;
using Protocols::HTTP::Request;
using Protocols::HTTP::Response;

struct SizeCase {
  std::string data;
  unsigned size;
};

// Makes a failing case readable: gtest prints parameters with this operator, and raw CR and LF
// would break up the output.
std::ostream& operator<<(std::ostream& os, const SizeCase& c) {
  std::string shown;
  for (char ch : c.data)
    shown += ch == '\r' ? std::string("\\r") : ch == '\n' ? std::string("\\n") : std::string(1, ch);
  return os << '"' << shown << "\" -> " << c.size;
}

class HttpHeaderSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(HttpHeaderSize, Counts) {
  const SizeCase& c = GetParam();
  EXPECT_EQ(c.size, Header::getHeaderSize(c.data.data(), static_cast<unsigned>(c.data.size())));
}

// This is 23 bytes with no empty line yet, so it counts as incomplete; adding CR LF makes a header
// of 25.
const std::string kStatus = "HTTP/1.1 200 OK\r\nA: b\r\n";

// In "A\rB\nC\r\n\r\nD" the first CR and LF each end a line that is followed by text, so the
// header runs to the empty line: 5 + 4 = 9 bytes, and D is body.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpHeaderSize,
    ::testing::Values(
        // Incomplete headers.
        SizeCase{"", 0}, SizeCase{"HTTP/1.1 200 OK", 0}, SizeCase{"HTTP/1.1 200 OK\r", 0},
        SizeCase{"HTTP/1.1 200 OK\r\n", 0}, SizeCase{kStatus, 0},
        // Complete: the size covers the terminating empty line only.
        SizeCase{kStatus + "\r\n", unsigned(kStatus.size() + 2)},
        SizeCase{kStatus + "\r\nbody", unsigned(kStatus.size() + 2)}, SizeCase{"X\n\n", 3},
        SizeCase{"X\n\nbody", 3}, SizeCase{"X\r\n\n", 4}, SizeCase{"X\r\n\nZ", 4},
        SizeCase{"X\n\r\n", 4}, SizeCase{"X\n\r\nZ", 4}, SizeCase{"X\r\rY", 3},
        SizeCase{"X\r\r\nY", 4}, SizeCase{"\r\n\r\n", 4}, SizeCase{"\n\n", 2},
        // A lone CR or LF before text is an ordinary line end.
        SizeCase{"A\rB\nC\r\n\r\nD", 9},
        // The known split: the data end right after CR LF CR. The LF that
        // completes the empty line has not arrived; the header is not
        // complete yet (else the LF would become the first body byte).
        SizeCase{kStatus + "\r", 0}, SizeCase{"X\r\r", 0}, SizeCase{"X\r\n\r", 0},
        SizeCase{"X\n\r\r", 0},
        // Once the next byte is there, the terminator is complete.
        SizeCase{"X\r\n\rZ", 4}, SizeCase{"X\r\n\r\r", 4},
        // A terminator that ends with LF is complete at once; a CR after it
        // is body.
        SizeCase{"X\n\n\rbody", 3}, SizeCase{"X\r\n\n\r", 4}, SizeCase{"X\n\r\n\r", 4}));

// The same header split at every possible point: the size is either 0 (wait)
// or the full header length, and never claims a body byte.
TEST(HttpHeaderSize, EverySplitOfCrLfHeaderIsConsistent) {
  const std::string header = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n";
  // The header is 56 bytes and 7 body bytes follow. Cut 55 ends right after CR LF CR and must
  // still give 0; cuts 56 to 63 must all give 56.
  const std::string all = header + "\x81\x05hello";
  for (size_t cut = 0; cut <= all.size(); ++cut) {
    const unsigned got = Header::getHeaderSize(all.data(), static_cast<unsigned>(cut));
    if (cut < header.size())
      EXPECT_EQ(0u, got) << "cut " << cut;
    else
      EXPECT_EQ(header.size(), got) << "cut " << cut;
  }
}

// Collects what the parser reports.
class HeaderRecorder : public Response {
public:
  // Copies name and value into strings of its own, so the fields do not depend on the parsed text.
  void addParam(Utils::EString& name, Utils::EString& value) override {
    fields.emplace_back(name.str(), value.str());
  }
  std::vector<std::pair<std::string, std::string>> fields;
};

TEST(HttpHeaderParse, FieldsAndIgnoredLines) {
  // A field is split at its first colon, so the later ones stay in the Location value. Spaces and
  // tabs are trimmed from both sides. Three lines are dropped: the one without a colon, the one
  // without a name, and "NoValue:", which has nothing at all after the colon. "X-Empty:" is
  // followed by spaces and is reported with an empty value.
  const std::string text = "HTTP/1.1 301 Moved Permanently\r\n"
                           "Location: http://h:8080/x?a=b:c\r\n"
                           "Content-Length:   12  \r\n"
                           "X-Empty:    \r\n"
                           "no colon here\r\n"
                           ": no name\r\n"
                           "NoValue:\r\n"
                           "\tFolded : v\t\r\n"
                           "\r\n";
  HeaderRecorder r;
  const unsigned size = Header::getHeaderSize(text.data(), static_cast<unsigned>(text.size()));
  ASSERT_EQ(text.size(), size);
  r.loadData(text.data(), size);
  EXPECT_FALSE(r.firstLinePending);
  EXPECT_EQ(301u, r.status);
  EXPECT_EQ("Moved Permanently", r.reason.str());
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Location", "http://h:8080/x?a=b:c"},
      {"Content-Length", "12"},
      {"X-Empty", ""},
      {"Folded", "v"}};
  EXPECT_EQ(expected, r.fields);
}

struct StatusCase {
  const char* line;
  unsigned status;
  const char* reason;
};

class HttpStatusLine : public ::testing::TestWithParam<StatusCase> {};

TEST_P(HttpStatusLine, Parses) {
  Response r;
  // The empty line is added here, so each case is a complete header with no fields.
  const std::string text = std::string(GetParam().line) + "\r\n\r\n";
  r.loadData(text.data(), static_cast<unsigned>(text.size()));
  EXPECT_EQ(GetParam().status, r.status);
  EXPECT_EQ(GetParam().reason, r.reason.str());
}

// The reason may be missing, with or without the space before it, and may hold spaces of its own.
INSTANTIATE_TEST_SUITE_P(Cases, HttpStatusLine,
                         ::testing::Values(StatusCase{"HTTP/1.1 404", 404, ""},
                                           StatusCase{"HTTP/1.1 301 Moved Permanently", 301,
                                                      "Moved Permanently"},
                                           StatusCase{"HTTP/1.0 200 OK", 200, "OK"},
                                           StatusCase{"HTTP/1.1 204 ", 204, ""},
                                           StatusCase{"HTTP/1.1 407 Proxy Authentication Required",
                                                      407, "Proxy Authentication Required"}));

class HttpBadStatusLine : public ::testing::TestWithParam<const char*> {};

TEST_P(HttpBadStatusLine, Raises) {
  Response r;
  Utils::EString line(GetParam());
  try {
    // Calls the line parser directly, so even an empty line reaches it.
    r.applyFirstLine(line);
    ADD_FAILURE() << GetParam() << " accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string("Bad first line '") + GetParam() + "' in HTTP response", e.what());
  }
  // A refused line must leave no partly parsed status behind, such as the 20 of "HTTP/1.1 20 OK".
  EXPECT_EQ(0u, r.status);
}

// The status must be exactly three digits right after a single space, so a second space, a sign, a
// letter or a fourth digit is refused.
INSTANTIATE_TEST_SUITE_P(Cases, HttpBadStatusLine,
                         ::testing::Values("HTTP/1.1", "", "HTTP/1.1 2xx OK", "HTTP/1.1 20 OK",
                                           "HTTP/1.1 2000 OK", "HTTP/1.1  200 OK",
                                           "HTTP/1.1 -20 x"));

TEST(HttpRequestLine, GetAndPost) {
  Request r;
  const std::string text = "POST /upload?id=1 HTTP/1.1\r\nHost: h\r\n\r\n";
  // The POST goes through loadData() and the GET below through applyFirstLine() alone. The query
  // stays part of the location, and a word after the version is ignored.
  r.loadData(text.data(), static_cast<unsigned>(text.size()));
  EXPECT_EQ(Protocols::HTTP::Post, r.type);
  EXPECT_EQ("/upload?id=1", r.location.str());
  Request g;
  Utils::EString line("GET / HTTP/1.1 extra");
  g.applyFirstLine(line);
  EXPECT_EQ(Protocols::HTTP::Get, g.type);
  EXPECT_EQ("/", g.location.str());
}

// A line with fewer than three words fails as a whole, before its method is looked at. Otherwise
// the method is checked, and case matters: "get" is refused just like "PUT".
TEST(HttpRequestLine, Errors) {
  const std::pair<const char*, const char*> cases[] = {
      {"GET /", "Bad first line 'GET /' in HTTP request"},
      {"", "Bad first line '' in HTTP request"},
      {"get / HTTP/1.1", "Bad method 'get' in initial line 'get / HTTP/1.1'"},
      {"PUT /x HTTP/1.1", "Bad method 'PUT' in initial line 'PUT /x HTTP/1.1'"}};
  for (const auto& c : cases) {
    Request r;
    Utils::EString line(c.first);
    try {
      r.applyFirstLine(line);
      ADD_FAILURE() << c.first << " accepted";
    } catch (const Exception& e) {
      EXPECT_STREQ(c.second, e.what());
    }
  }
}

} // namespace
