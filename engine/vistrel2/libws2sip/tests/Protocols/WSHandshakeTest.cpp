// The upgrade request and response texts and their checks.

#include "Exception/Exception.h"
#include "LibWS2SIP.h"
#include "Protocols/WEBSocket.h"
#include "Protocols/WSRequest.h"
#include "Protocols/WSResponse.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using Protocols::WSRequest;
using Protocols::WSResponse;

// The accept value is the base64 form of a SHA-1 digest over the key and a fixed GUID: 20 bytes
// become 28 characters. The tests below use the same pair for the server's answer and the client's
// check.
TEST(WSHandshake, AcceptKeyOfTheRfcExample) {
  EXPECT_EQ(WSResponse::getAcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WSHandshake, RequestTextAndFreshKeys) {
  std::set<std::string> keys;
  for (int i = 0; i < 4; ++i) {
    std::string text, key;
    WSRequest::buildRequest(text, "/ws?a=1", "example.org:8443", key);
    // A key is 16 bytes in base64, which makes 24 characters, the last two being padding.
    EXPECT_EQ(key.size(), 24u);
    EXPECT_EQ(key.substr(22), "==");
    keys.insert(key);
    // The whole text is compared, so the order of the fields and the closing blank line are fixed
    // as well.
    EXPECT_EQ(text, "GET /ws?a=1 HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nHost: "
                    "example.org:8443\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"
                    "Sec-WebSocket-Key: " +
                        key + "\r\nSec-WebSocket-Version: 13\r\n\r\n");
  }
  // The set drops duplicates, so a size of 4 means that no key came twice.
  EXPECT_EQ(keys.size(), 4u);
}

// Keeps the header fields that the request parser hands to its endpoint, each as "name=value", so
// that a test can tell them from the ones stored in the request itself.
class ParamSink : public Protocols::WEBSocket {
public:
  ParamSink() : Protocols::WEBSocket(64, 1024) {}
  void onFrameData(unsigned, void*, unsigned) override {}
  void onHTTPParam(Utils::EString& name, Utils::EString& value) override {
    params.push_back(name.str() + "=" + value.str());
  }
  std::vector<std::string> params;
};

TEST(WSHandshake, RequestFieldsAndTheServerAnswer) {
  ParamSink sink;
  WSRequest req(&sink);
  // The field names are in mixed case on purpose: they must be recognised whatever their spelling.
  std::string text = "GET /chat HTTP/1.1\r\nHOST: a\r\nORIGIN: https://o.example\r\n"
                     "user-agent: UA\r\nSec-WebSocket-KEY: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  req.loadData(text.data(), static_cast<unsigned>(text.size()));
  EXPECT_EQ(req.origin.str(), "https://o.example");
  EXPECT_EQ(req.userAgent.str(), "UA");
  EXPECT_EQ(req.key.str(), "dGhlIHNhbXBsZSBub25jZQ==");
  // Origin, User-Agent and the key went into members of the request, so only Host reaches the
  // endpoint, with its name spelled as it was received.
  EXPECT_EQ(sink.params, std::vector<std::string>{"HOST=a"});

  std::string answer;
  WSResponse::buildOKResponse(answer, req, {"https://o.example"});
  EXPECT_EQ(answer.find("HTTP/1.1 101 Switching Protocols\r\n"), 0u);
  size_t origin = answer.find("Access-Control-Allow-Origin: https://o.example\r\n");
  ASSERT_NE(origin, std::string::npos);
  EXPECT_LT(origin, answer.find("Upgrade: websocket\r\n"));
  // The blank line is part of the searched text, so the accept field has to be the last one.
  EXPECT_NE(answer.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n"),
            std::string::npos);
}

// The Access-Control block (credentials allowed) goes only to an Origin the
// endpoint was told to trust; any other page gets the bare 101.
TEST(WSHandshake, OnlyAllowedOriginsGetTheAccessControlBlock) {
  struct Case {
    const char* origin; // "" = no Origin field
    std::vector<std::string> allowed;
    bool block;
  };
  // The origin must match an entry as a whole, apart from letter case: one with ".evil" appended
  // and one that is a character short are both refused. An empty list admits no origin, and the
  // match may be at any place in the list, as the case with two entries shows.
  const Case cases[] = {
      {"https://o.example", {}, false},
      {"https://evil.example", {"https://o.example"}, false},
      {"https://o.example.evil", {"https://o.example"}, false},
      {"https://o.exampl", {"https://o.example"}, false},
      {"", {"https://o.example"}, false},
      {"https://o.example", {"https://a.example", "https://o.example"}, true},
      {"HTTPS://O.Example", {"https://o.example"}, true},
  };
  ParamSink sink;
  for (const Case& c : cases) {
    WSRequest req(&sink);
    std::string text = "GET / HTTP/1.1\r\n";
    if (*c.origin) text += std::string("Origin: ") + c.origin + "\r\n";
    text += "Sec-WebSocket-Key: abc\r\n\r\n";
    req.loadData(text.data(), static_cast<unsigned>(text.size()));
    std::string answer;
    WSResponse::buildOKResponse(answer, req, c.allowed);
    EXPECT_EQ(answer.find("Access-Control") != std::string::npos, c.block) << c.origin;
    EXPECT_EQ(answer.find("Access-Control-Allow-Origin: " + std::string(c.origin) + "\r\n") !=
                  std::string::npos,
              c.block)
        << c.origin;
    EXPECT_EQ(answer.find("HTTP/1.1 101 Switching Protocols\r\n"), 0u);
  }
}

struct ResponseCase {
  const char* name;
  std::string text;
  std::string expectedAccept;
  const char* error; // "" = accepted
};

TEST(WSHandshake, ResponseChecks) {
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  const std::string good = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
  // Each field brings its own line end, so the last "\r\n" forms the blank line that ends the
  // header.
  auto resp = [](const std::string& status, const std::string& fields) {
    return "HTTP/1.1 " + status + "\r\n" + fields + "\r\n";
  };
  const std::string ok =
      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + good + "\r\n";
  // The 200 and 302 cases carry valid upgrade fields, so the status alone must refuse them.
  // "connection list" and "bad upgrade" also lack later fields, yet the expected error names the
  // wrong value: that is reported ahead of a missing field.
  std::vector<ResponseCase> cases = {
      {"valid", resp("101 Switching Protocols", ok), good, ""},
      {"any case",
       resp("101 X", "upgrade: WebSocket\r\nCONNECTION: upgrade\r\n"
                     "sec-websocket-accept: " +
                         good + "\r\n"),
       good, ""},
      {"200", resp("200 OK", ok), good, "Bad HTTP Response status 200 [OK]"},
      {"302", resp("302 Found", "Location: http://x/\r\n" + ok), good,
       "Bad HTTP Response status (redirect) 302 [Found]"},
      {"no upgrade", resp("101 S", "Connection: Upgrade\r\nSec-WebSocket-Accept: " + good + "\r\n"),
       good, "[Upgrade] not found"},
      {"no connection",
       resp("101 S", "Upgrade: websocket\r\nSec-WebSocket-Accept: " + good + "\r\n"), good,
       "[Connection] not found"},
      {"no accept", resp("101 S", "Upgrade: websocket\r\nConnection: Upgrade\r\n"), good,
       "[Sec-WebSocket-Accept] not found"},
      {"connection list",
       resp("101 S", "Upgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"), good,
       "Bad CONNECTION method [keep-alive, Upgrade]"},
      {"bad upgrade", resp("101 S", "Upgrade: h2c\r\n"), good, "Bad UPGRADE method [h2c]"},
      {"wrong accept",
       resp("101 S", "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n"),
       good, "[Sec-WebSocket-Accept] mismatch"},
      {"wrong accept, unchecked",
       resp("101 S", "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Accept: x\r\n"),
       "", ""},
  };
  for (const auto& c : cases) {
    WSResponse r;
    r.expectedAccept = c.expectedAccept;
    // Either call may throw. The table does not say which, so both are in one try block.
    try {
      r.parseResponse(c.text.data(), static_cast<unsigned>(c.text.size()));
      r.verify();
      EXPECT_STREQ(c.error, "") << c.name;
    } catch (const Exception& e) {
      // Searching for an empty text succeeds at once, so this check cannot catch the refusal of a
      // case that should pass. The EXPECT_STRNE below does.
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos)
          << c.name << ": " << e.what();
      EXPECT_STRNE(c.error, "") << c.name << ": " << e.what();
    }
  }
  WSResponse r;
  std::string redirect = resp("307 Temporary Redirect", "Location: wss://other/ws\r\n");
  // verify() is not called here: parsing alone accepts a redirect and leaves its target and status
  // for the caller to read.
  r.parseResponse(redirect.data(), static_cast<unsigned>(redirect.size()));
  EXPECT_EQ(r.location, "wss://other/ws");
  EXPECT_EQ(r.status, 307u);
}

TEST(WSHandshake, ModuleDeclaration) {
  Utils::AppVersion app("test", 1, 0, 0);
  // One call has to register the library and also "Lib common", which the last check looks up.
  LibWS2SIP_DeclareModule(&app);
  const Utils::Version* v = app.findModule("Lib ws2sip");
  // findModule() may give null, and the next line dereferences the result, so this has to end the
  // test.
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->toString(), "2.10.0");
  EXPECT_NE(app.findModule("Lib common"), nullptr);
}

} // namespace
