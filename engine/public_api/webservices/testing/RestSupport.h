#pragma once

// What the REST client suites share: an I/O loop, the scripted web API
// (tests/peers/http/server.js with rest.js) driven by JSON-line commands, a
// configuration pointing at it, a box that collects the answers of web
// calls, and readers for the requests the peer recorded.

#include "ServicesAPI.h"

#include "ASIO/Processor.h"
#include "support/DPServer.h"
#include "support/Wait.h"

#include <boost/asio/io_context.hpp>

#include <rapidjson/document.h>

#include <gtest/gtest.h>

#include <strings.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace RestTest {

using namespace std::chrono_literals;
using namespace tvrq::web;

// The peer's defaults (dummies, not real credentials).
const char* const ClientId = "0123456789abcdef";
const char* const ClientSecret = "test-client-secret-not-a-real-one";
const std::string CID = ClientId;
const std::string SECRET = ClientSecret;
const std::string FORM = "Content-Type: application/x-www-form-urlencoded";
const std::string JSONTYPE = "Content-Type: application/json";

// The answers of web calls, as onResult and onTokenChanged saw them.
class ResultBox {
public:
  struct Answer {
    int32_t kind = 0;
    int32_t code = 0;
    std::string body;
    bool onIOThread = false;
  };
  struct Tokens {
    std::string access, refresh;
  };

  explicit ResultBox(ASIO::Processor* loop = nullptr) : m_loop(loop) {}

  Callbacks callbacks() {
    Callbacks cb;
    std::shared_ptr<State> s = m_state;
    ASIO::Processor* loop = m_loop;
    cb.onResult = [s, loop](boost::shared_ptr<string_entity> e) {
      Answer a;
      if (e) {
        a.kind = e->kind;
        a.code = e->code;
        a.body = e->body;
      }
      a.onIOThread = loop && loop->isASIOThread();
      std::lock_guard<std::mutex> lock(s->mutex);
      s->answers.push_back(a);
      s->events.push_back("result");
    };
    cb.onTokenChanged = [s](const std::string& a, const std::string& r) {
      std::lock_guard<std::mutex> lock(s->mutex);
      s->tokens.push_back(Tokens{a, r});
      s->events.push_back("tokens");
    };
    return cb;
  }

  bool wait(size_t n, std::chrono::milliseconds timeout = 15s) {
    return testsupport::waitFor([&] { return answers().size() >= n; }, timeout);
  }
  std::vector<Answer> answers() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->answers;
  }
  std::vector<Tokens> tokens() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->tokens;
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->events;
  }

private:
  struct State {
    std::mutex mutex;
    std::vector<Answer> answers;
    std::vector<Tokens> tokens;
    std::vector<std::string> events;
  };
  ASIO::Processor* m_loop;
  std::shared_ptr<State> m_state = std::make_shared<State>();
};

// One request as the peer received it.
struct Recorded {
  std::string method;
  std::string target;
  std::vector<std::string> lines;
  std::string body;
  int status = 0;

  // Header lines whose name matches (case-insensitive).
  std::vector<std::string> header(const std::string& name) const {
    std::vector<std::string> out;
    for (const std::string& line : lines)
      if (line.size() > name.size() && line[name.size()] == ':' &&
          strncasecmp(line.data(), name.data(), name.size()) == 0)
        out.push_back(line);
    return out;
  }
};

// The scripted web API.
class RestPeer {
public:
  RestPeer() : m_server(std::string(VX_SOURCE_DIR) + "/tests/peers/http/server.js") {
    m_server.start();
  }
  // One peer for the whole test program (starting Node costs more than most
  // tests), reset to its defaults for each test.
  static RestPeer& shared() {
    static RestPeer peer;
    return peer;
  }
  unsigned port() const { return m_server.port(); }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port()) + "/"; }

  bool command(const std::string& json) { return m_server.commandOk(json); }
  bool token(const std::string& access, const std::string& refresh = std::string()) {
    return command(R"({"cmd":"token","access":)" + testsupport::DPServer::quote(access) +
                   R"(,"refresh":)" + testsupport::DPServer::quote(refresh) + "}");
  }
  bool expire(const std::string& access) {
    return command(R"({"cmd":"expire","access":)" + testsupport::DPServer::quote(access) + "}");
  }
  bool configure(const std::string& knobs) {
    return command(R"({"cmd":"configure",)" + knobs + "}");
  }

  // Returns and forgets what the peer recorded.
  std::vector<Recorded> records() {
    const std::string line = m_server.command(R"({"cmd":"records"})");
    std::vector<Recorded> out;
    rapidjson::Document d;
    d.Parse(line.c_str());
    if (!d.IsObject() || !d.HasMember("records")) return out;
    for (const auto& r : d["records"].GetArray()) {
      Recorded rec;
      rec.method = r["method"].GetString();
      rec.target = r["target"].GetString();
      for (const auto& l : r["lines"].GetArray())
        rec.lines.push_back(l.GetString());
      // Latin-1 on the peer's side: each character is one byte.
      const rapidjson::Value& b = r["body"];
      rec.body = latin1(std::string(b.GetString(), b.GetStringLength()));
      if (r.HasMember("status")) rec.status = r["status"].GetInt();
      out.push_back(rec);
    }
    return out;
  }
  int64_t counter(const char* name) {
    const std::string line = m_server.command(R"({"cmd":"counts"})");
    return testsupport::DPServer::intField(line, name, -1);
  }
  // Waits until the counter ("requests" or "grants") reached n: the peer
  // answers once it has (a held request is held by then), so nothing polls.
  // False when the time ran out first.
  bool waitForCounter(const char* name, int64_t n, std::chrono::milliseconds timeout = 20s) {
    const std::string line =
        m_server.command(R"({"cmd":"counts","of":)" + testsupport::DPServer::quote(name) +
                             R"(,"atLeast":)" + std::to_string(n) + "}",
                         timeout);
    return testsupport::DPServer::intField(line, name, -1) >= n;
  }

private:
  // UTF-8 of code points below 256 back to bytes.
  static std::string latin1(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(utf8[i]);
      if (c < 0x80 || i + 1 >= utf8.size())
        out += static_cast<char>(c);
      else {
        out +=
            static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
        ++i;
      }
    }
    return out;
  }

  testsupport::DPServer m_server;
};

// The loop and the peer, with a configuration for each API version.
class RestTestBase : public ::testing::Test {
protected:
  RestTestBase() : loop("VXRestTestLoop"), peer(RestPeer::shared()) {}
  void SetUp() override {
    ASSERT_TRUE(peer.command(R"({"cmd":"reset"})"));
    loop.start();
    loop.wait4Run();
  }
  void TearDown() override { loop.stop(true); }

  Configuration configuration(int32_t version) const {
    Configuration c;
    c.version = version;
    c.baseUrl = peer.baseUrl();
    c.clientId = ClientId;
    c.clientSecret = ClientSecret;
    return c;
  }
  boost::asio::io_context& io() { return loop.ioService(); }

  ASIO::Processor loop;
  RestPeer& peer;
};

// "*" in a pattern matches any run of bytes other than "&".
inline bool targetMatches(const std::string& pattern, const std::string& text) {
  size_t p = 0, t = 0;
  while (p < pattern.size()) {
    if (pattern[p] == '*') {
      ++p;
      while (t < text.size() && text[t] != '&')
        ++t;
      continue;
    }
    if (t >= text.size() || pattern[p] != text[t]) return false;
    ++p;
    ++t;
  }
  return t == text.size();
}

// The value of a query parameter of a recorded target ("" when absent).
inline std::string queryValue(const std::string& target, const std::string& name) {
  const size_t q = target.find('?');
  if (q == std::string::npos) return std::string();
  size_t pos = q + 1;
  while (pos <= target.size()) {
    size_t amp = target.find('&', pos);
    if (amp == std::string::npos) amp = target.size();
    const std::string pair = target.substr(pos, amp - pos);
    const size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name) return eq == std::string::npos ? "" : pair.substr(eq + 1);
    pos = amp + 1;
  }
  return std::string();
}

// A call of an adapter operation with parameters filled by `fill`.
template <class Adapter, class P>
std::function<bool(Adapter&, Callbacks)> op(bool (Adapter::*m)(const P&, Callbacks),
                                            std::function<void(P&)> fill) {
  return [m, fill](Adapter& a, Callbacks cb) {
    P p;
    fill(p);
    return (a.*m)(p, cb);
  };
}

// What one recorded request must be: method, target and body ("*" for a
// value that changes, as in targetMatches), the Authorization line ("" for
// none) and the Content-Type lines.
inline void expectRequest(const Recorded& r, const std::string& method, const std::string& target,
                          const std::string& authorization,
                          const std::vector<std::string>& contentTypes, const std::string& body) {
  EXPECT_EQ(r.method, method);
  EXPECT_TRUE(targetMatches(target, r.target)) << r.target << "\n  expected " << target;
  const std::vector<std::string> auth = r.header("Authorization");
  if (authorization.empty())
    EXPECT_TRUE(auth.empty()) << auth[0];
  else
    EXPECT_EQ(auth, std::vector<std::string>{authorization});
  EXPECT_EQ(r.header("Content-Type"), contentTypes);
  EXPECT_TRUE(targetMatches(body, r.body)) << r.body << "\n  expected " << body;
}

} // namespace RestTest
