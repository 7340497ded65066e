#pragma once

// What the storage-client suites share: an uploader and a downloader that
// record their reports, the scripted storage service, and a loop.

#include "ASIO/Processor.h"
#include "QZV4D/SCDownloader.h"
#include "QZV4D/SCUploader.h"
#include "support/DPServer.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <boost/asio/io_context.hpp>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace StorageTest {

using namespace std::chrono_literals;
using testsupport::DPServer;

// What a transfer reported, copied under the recorder's lock.
struct Report {
  unsigned state = 0;
  std::vector<unsigned> states; // every state entered, in order
  int errors = 0;
  unsigned kind = 0;
  int code = 0;
  std::string text;
  unsigned stateAtError = 0; // the state when the error was reported
  unsigned long progress = 0;
  unsigned long progressCalls = 0;
  bool progressDecreased = false;
  bool wrongThread = false;
};

// Records the hooks of T (SCUploader or SCDownloader).
template <class T> class Recorder : public T {
public:
  Recorder(boost::asio::io_context& io, const QZV4D::StorageInfo& info) : T(io, info) {}

  Report report() {
    std::lock_guard<std::mutex> lock(mutex);
    Report r = rep;
    r.state = this->state;
    return r;
  }
  bool finished() {
    const unsigned s = this->state;
    return s >= 200;
  }
  // Waits for Done or Failed.
  Report wait(std::chrono::milliseconds timeout = 30s) {
    EXPECT_TRUE(testsupport::waitFor([this] { return finished(); }, timeout))
        << "still in state " << static_cast<unsigned>(this->state);
    return report();
  }

  std::mutex mutex;
  Report rep;
  std::thread::id loopThread;

protected:
  void checkThread() {
    if (loopThread != std::thread::id() && std::this_thread::get_id() != loopThread)
      rep.wrongThread = true;
  }
  void error(unsigned kind, int code, const char* text) {
    std::lock_guard<std::mutex> lock(mutex);
    checkThread();
    ++rep.errors;
    rep.kind = kind;
    rep.code = code;
    rep.text = text ? text : "";
    rep.stateAtError = this->state;
  }
  void stateChanged() {
    std::lock_guard<std::mutex> lock(mutex);
    checkThread();
    rep.states.push_back(this->state);
  }
  void progressed(unsigned long n) {
    std::lock_guard<std::mutex> lock(mutex);
    checkThread();
    if (n < rep.progress) rep.progressDecreased = true;
    rep.progress = n;
    ++rep.progressCalls;
  }
};

class Uploader : public Recorder<QZV4D::SCUploader> {
public:
  using Recorder::Recorder;
  void onUploadError(unsigned kind, int code, const char* text) override {
    error(kind, code, text);
  }
  void onUploadStateChanged(UploadState) override { stateChanged(); }
  void onUploadProgress(unsigned long n) override { progressed(n); }
};

class Downloader : public Recorder<QZV4D::SCDownloader> {
public:
  using Recorder::Recorder;
  void onDownloadError(unsigned kind, int code, const char* text) override {
    error(kind, code, text);
  }
  void onDownloadStateChanged(DownloadState) override { stateChanged(); }
  void onDownloadProgress(unsigned long n) override { progressed(n); }
};

// The scripted storage service, one for the whole test program, reset for
// each test.
class StoragePeer {
public:
  StoragePeer() : m_server(std::string(VX_SOURCE_DIR) + "/tests/peers/storage/storage.js") {
    m_server.start();
  }
  static StoragePeer& shared() {
    static StoragePeer peer;
    return peer;
  }
  unsigned port() const { return m_server.port(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }
  // The answer line of a command ("" on time-out).
  std::string command(const std::string& json) { return m_server.command(json); }
  bool ok(const std::string& json) { return m_server.commandOk(json); }
  static std::string field(const std::string& line, const std::string& name) {
    return DPServer::field(line, name);
  }
  static std::string quote(const std::string& s) { return DPServer::quote(s); }
  uint64_t count(const char* what) {
    return DPServer::uintField(command(std::string(R"({"cmd":")") + what + "\"}"), "count");
  }
  // Waits until the service has recorded `n` requests or more, the last
  // one's handler done (a removal made); false when the time ran out first.
  bool requestsCame(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return m_server.commandOk(R"({"cmd":"requests","atLeast":)" + std::to_string(n) + "}", timeout);
  }
  std::string request(size_t i) {
    return command(R"({"cmd":"request","index":)" + std::to_string(i) + "}");
  }
  std::string upload(size_t i) {
    return command(R"({"cmd":"upload","index":)" + std::to_string(i) + "}");
  }

private:
  DPServer m_server;
};

class StorageFixture : public ::testing::Test {
protected:
  StorageFixture() : loop("VXStorageTestLoop"), peer(StoragePeer::shared()) {}
  void SetUp() override {
    ASSERT_TRUE(peer.ok(R"({"cmd":"reset"})"));
    loop.start();
    loop.wait4Run();
    loopThread = testsupport::onLoop(loop, [] { return std::this_thread::get_id(); });
  }
  void TearDown() override { loop.stop(true); }
  boost::asio::io_context& io() { return loop.ioService(); }

  QZV4D::StorageInfo info(int authType = 0, const std::string& authString = std::string()) const {
    QZV4D::StorageInfo i;
    i.url = peer.url();
    i.containerSid = "chat-attachments";
    i.authType = authType;
    i.authString = authString;
    return i;
  }
  // A recorder owned by a reference-counted pointer, its hooks checked to
  // run on the loop.
  template <class T> RefObj::Ptr<T> make(const QZV4D::StorageInfo& i) {
    RefObj::Ptr<T> p(new T(io(), i), RefCounting::Adopt);
    p->loopThread = loopThread;
    return p;
  }
  // Closes the loader on the loop before the test lets go of it.
  template <class T> void finish(RefObj::Ptr<T>& p) {
    T* raw = p.detach();
    testsupport::onLoop(loop, [raw] {
      raw->iosClose();
      raw->release();
      return 0;
    });
  }

  ASIO::Processor loop;
  StoragePeer& peer;
  std::thread::id loopThread;
  testsupport::TempDir dir;
};

// SHA-256 of a file's bytes as lower-case hex ("" when it cannot be read).
inline std::string fileSha256(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return std::string();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<unsigned char> buf(1 << 20);
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), f)) > 0)
    EVP_DigestUpdate(ctx, buf.data(), n);
  fclose(f);
  unsigned char md[32];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  return DPServer::hex(md, len);
}

inline std::string sha256(const std::string& bytes) {
  unsigned char md[32];
  unsigned len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  return DPServer::hex(md, len);
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f) << path;
  ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  fclose(f);
}

inline uint64_t fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : ~0ull;
}

// A port on 127.0.0.1 with nothing listening (connects are refused).
inline unsigned refusedPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  unsigned port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

inline bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Bytes that depend on their position.
inline std::string pattern(size_t n, unsigned seed = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 7 + i / 251 + seed) & 0xFF);
  return s;
}

} // namespace StorageTest
