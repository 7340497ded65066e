#pragma once

// What the request-container suites share: an I/O loop, the scripted HTTP
// peer, nginx, a container that records every notification, and a JSON
// reader for the peer's answers.

#include "HTTPRequest.h"

#include "HTTPLoader/LoaderSupport.h"
#include "Log/LogCapture.h"

#include "ASIO/Processor.h"
#include "support/Nginx.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <rapidjson/document.h>

#include <gtest/gtest.h>

#include <strings.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace RequestTest {

using namespace std::chrono_literals;
using HTTPLoaderTest::ScriptedPeer;
using tvrq::HTTPRequest;
typedef HTTPRequest::RequestParams Params;

// One notification as the container saw it, copied out on the I/O thread.
struct Note {
  enum What { Success, Error, Progress } what = Success;
  HTTPRequest* request = nullptr;
  std::string message;
  unsigned code = 0;
  unsigned long done = 0;
  unsigned long total = 0;
  std::string text; // the response text on success
  int32_t kind = 0; // the response kind on success
  int32_t status = 0;
  bool onIOThread = false;
};

class RecordingContainer : public tvrq::HTTPRequestContainer {
public:
  RecordingContainer(ASIO::Processor& loop, int32_t successKind = HTTPRequest::Response::Auto)
      : tvrq::HTTPRequestContainer(loop.ioService()), m_loop(loop), m_kind(successKind) {}
  ~RecordingContainer() override { cancelAll(); }

  std::vector<Note> notes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_notes;
  }
  std::vector<Note> finals() {
    std::vector<Note> out;
    for (const Note& n : notes())
      if (n.what != Note::Progress) out.push_back(n);
    return out;
  }
  // Waits until n success or error notes arrived.
  bool waitFinals(size_t n, std::chrono::milliseconds timeout = 20s) {
    // A counter, not a copy of the notes: a long upload makes thousands.
    return testsupport::waitFor([&] { return m_finals.load() >= n; }, timeout);
  }

protected:
  void onRequestSuccess(RefObj::Ptr<HTTPRequest> r) override {
    Note n;
    n.what = Note::Success;
    n.request = r.get();
    boost::shared_ptr<HTTPRequest::Response> resp = r->getResponse(m_kind);
    n.text = resp->text;
    n.kind = resp->kind;
    n.status = resp->status;
    add(n);
    tvrq::HTTPRequestContainer::onRequestSuccess(r);
  }
  void onRequestError(RefObj::Ptr<HTTPRequest> r, const std::string& message,
                      unsigned code) override {
    Note n;
    n.what = Note::Error;
    n.request = r.get();
    n.message = message;
    n.code = code;
    add(n);
    tvrq::HTTPRequestContainer::onRequestError(r, message, code);
  }
  void onRequestProgress(RefObj::Ptr<HTTPRequest> r, unsigned long done,
                         unsigned long total) override {
    Note n;
    n.what = Note::Progress;
    n.request = r.get();
    n.done = done;
    n.total = total;
    add(n);
  }

private:
  void add(Note n) {
    n.onIOThread = m_loop.isASIOThread();
    const bool final = n.what != Note::Progress;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_notes.push_back(std::move(n));
    }
    if (final) ++m_finals;
  }

  ASIO::Processor& m_loop;
  int32_t m_kind;
  std::mutex m_mutex;
  std::vector<Note> m_notes;
  std::atomic<size_t> m_finals{0};
};

// A loop, the scripted peer and nginx for one test.
class PeerTest : public ::testing::Test {
protected:
  PeerTest() : loop("VXWebTestLoop") {}
  void SetUp() override {
    loop.start();
    loop.wait4Run();
  }
  void TearDown() override {
    loop.stop(true);
    tvrq::HTTPRequest::setProxy("");
  }
  boost::asio::io_context& io() { return loop.ioService(); }

  // nginx with the given documents, started on first use.
  testsupport::Nginx& nginx() {
    if (!m_nginx) {
      m_nginx.reset(new testsupport::Nginx(m_nginxDir.path()));
      m_nginx->writeDoc("hello.txt", "hello world\n");
      testsupport::Nginx::Options o;
      // Media types by extension, for the response-kind tests.
      o.serverDirectives = "types { text/plain txt; application/json js; image/png png; }";
      m_nginx->start(o);
    }
    return *m_nginx;
  }
  std::string nginxUrl(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(nginx().port()) + path;
  }

  ASIO::Processor loop;
  ScriptedPeer peer;

private:
  testsupport::TempDir m_nginxDir;
  std::unique_ptr<testsupport::Nginx> m_nginx;
};

// A loopback port with nothing listening (free a moment ago).
inline unsigned closedPort() {
  return testsupport::freeLoopbackPort();
}

// Parses one of the peer's JSON answers.
inline std::unique_ptr<rapidjson::Document> parseJson(const std::string& text) {
  std::unique_ptr<rapidjson::Document> d(new rapidjson::Document());
  d->Parse(text.c_str());
  return d;
}

inline std::string member(const rapidjson::Value& v, const char* name) {
  if (!v.IsObject() || !v.HasMember(name) || !v[name].IsString()) return "<none>";
  return std::string(v[name].GetString(), v[name].GetStringLength());
}

// Header lines of a recorded request whose name matches (case-insensitive).
inline std::vector<std::string> recordedLines(const rapidjson::Value& rec,
                                              const std::string& name) {
  std::vector<std::string> out;
  if (!rec.IsObject() || !rec.HasMember("lines")) return out;
  for (const auto& l : rec["lines"].GetArray()) {
    const std::string line(l.GetString(), l.GetStringLength());
    if (line.size() > name.size() && line[name.size()] == ':' &&
        strncasecmp(line.data(), name.data(), name.size()) == 0)
      out.push_back(line);
  }
  return out;
}

} // namespace RequestTest
