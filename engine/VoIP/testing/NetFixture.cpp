/*
 * Pushes bytes through links and checks them at both ends, without having to keep the bulk data.
 * Each pattern byte depends only on its position, so sender and checker produce the data
 * separately and compare SHA-256 digests. EndProtocol is the stream's end, driven by callbacks,
 * and copies what it sees into the mutex-guarded Seen for the test thread; BulkTarget is a plain
 * socket end on its own thread. NetTest starts the loop in SetUp(), and TearDown() closes the
 * streams on that loop before stopping it.
 */
#include "NetFixture.h"

#include "ASIO/IOStream.h"
#include "Log/Handler.h"
#include "Log/Logger.h"

#include <openssl/evp.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nettest {

// Shared by all instances and not reset by them: a later test starts at the time the last one left
// unless it calls set().
std::atomic<uint64_t> DrivenNetClock::s_now{1000};
// 1 << 20 is 1,048,576 bytes. The limit is static, so changing it affects every EndProtocol until
// it is set back.
size_t EndProtocol::keepLimit = 1 << 20;

namespace {

std::string toHex(const unsigned char* d, unsigned n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += digits[d[i] >> 4];
    out += digits[d[i] & 15];
  }
  return out;
}

// Owns an OpenSSL digest context. hex() finalises it, so one object yields one digest and takes no
// data afterwards.
struct Sha256 {
  Sha256() : ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx); }
  void update(const void* d, size_t n) { EVP_DigestUpdate(ctx, d, n); }
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_DigestFinal_ex(ctx, md, &n);
    return toHex(md, n);
  }
  EVP_MD_CTX* ctx;
};

// `from` is the absolute position in the stream, so blocks cut at any point join up without a
// seam. From 0 the bytes run 7, 138, 13: the third is 2 * 131 + 7 = 269, cut to 8 bits.
std::string patternBlock(uint64_t from, size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = patternByte(from + i);
  return s;
}

} // namespace

struct EndProtocol::Digest {
  Sha256 sha;
};

std::string sha256Hex(const std::string& data) {
  Sha256 s;
  s.update(data.data(), data.size());
  return s.hex();
}

std::string patternDigest(uint64_t n) {
  Sha256 s;
  for (uint64_t i = 0; i < n; i += 65536) {
    // The last block takes what remains: for n = 100,000 the blocks are 65,536 and 34,464 bytes.
    // With n = 0 the loop is skipped and the result is the digest of empty input.
    size_t k = static_cast<size_t>(std::min<uint64_t>(65536, n - i));
    std::string b = patternBlock(i, k);
    s.update(b.data(), b.size());
  }
  return s.hex();
}

EndProtocol::EndProtocol(std::shared_ptr<Seen> seen, std::string greeting, uint64_t bulk)
    : m_seen(std::move(seen)), m_greeting(std::move(greeting)), m_bulk(bulk),
      m_digest(new Digest()) {}

EndProtocol::~EndProtocol() = default;

void EndProtocol::onConnected(ASIO::IOStream* s) {
  Protocols::IProtocol::onConnected(s);
  {
    std::lock_guard<std::mutex> lock(m_seen->mutex);
    m_seen->connected = true;
    ++m_seen->connects;
    m_seen->stream = s;
  }
  s->readMode = ASIO::IOStream::ReadSome;
  s->requestData(m_buf, sizeof(m_buf));
  if (!m_greeting.empty())
    s->sendRaw(m_greeting.data(), static_cast<unsigned>(m_greeting.size()), 0);
  // The greeting is queued first, so the peer sees it ahead of the pattern data.
  if (m_bulk) sendRound(s);
}

bool EndProtocol::onDataReceived(ASIO::IOStream*, void*& data, unsigned long& size) {
  // Takes no lock, as the digest is not part of Seen; that is why receivedDigest() is tied to the
  // loop or to the time after close.
  m_digest->sha.update(data, size);
  {
    std::lock_guard<std::mutex> lock(m_seen->mutex);
    m_seen->bytes += size;
    // The size is tested before the append, so the kept text can pass the limit by less than one
    // read. `bytes` and the digest go on covering everything.
    if (m_seen->data.size() < keepLimit) m_seen->data.append(static_cast<const char*>(data), size);
  }
  // The bytes have been digested and copied by now, so the same buffer can be offered for the next
  // read.
  data = m_buf;
  size = sizeof(m_buf);
  return true;
}

void EndProtocol::sendRound(ASIO::IOStream* s) {
  // About 1 MB a round, in 64 KiB pieces.
  for (int i = 0; i < 16 && m_sent < m_bulk; ++i) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(65536, m_bulk - m_sent));
    std::string b = patternBlock(m_sent, n);
    s->sendRaw(b.data(), static_cast<unsigned>(n), 0);
    m_sent += n;
  }
}

void EndProtocol::onAllBuffersWriten(ASIO::IOStream* s) {
  // Each drained queue starts the next round, which keeps a large transfer from being queued all
  // at once. When m_sent reaches m_bulk this does nothing.
  if (m_sent < m_bulk) sendRound(s);
}

void EndProtocol::onError(ASIO::IOStream* s, unsigned op, const ASIO::Error& error) {
  {
    std::lock_guard<std::mutex> lock(m_seen->mutex);
    m_seen->errors.push_back(error.message());
  }
  // Called with the mutex released, in case the base handler leads to onClose(), which takes it
  // too.
  Protocols::IProtocol::onError(s, op, error);
}

void EndProtocol::onClose(ASIO::IOStream*) {
  std::lock_guard<std::mutex> lock(m_seen->mutex);
  m_seen->closed = true;
  m_seen->stream = nullptr;
}

std::string EndProtocol::receivedDigest() {
  // Finalises the digest, so call it once and only when no more data is expected.
  return m_digest->sha.hex();
}

BulkTarget::BulkTarget(uint64_t expect, uint64_t reply) : m_expect(expect), m_reply(reply) {
  // Started in the body, when the listener, the promise and the atomics the thread uses have been
  // constructed. Each path through the thread sets the promise once, with "" on failure, so
  // digest() gets a result.
  m_thread = std::thread([this] {
    testsupport::RawSocket s = m_listener.accept(std::chrono::seconds(30));
    if (!s.valid()) {
      m_digest.set_value(std::string());
      return;
    }
    Sha256 sha;
    uint64_t got = 0;
    char buf[65536];
    while (got < m_expect) {
      std::string part =
          s.recv(static_cast<size_t>(std::min<uint64_t>(sizeof(buf), m_expect - got)),
                 std::chrono::seconds(30));
      if (part.empty()) {
        m_digest.set_value(std::string());
        return;
      }
      sha.update(part.data(), part.size());
      got += part.size();
      m_received.store(got);
    }
    // Set before the reply goes out, so a test can have the digest while the reply is still being
    // sent.
    m_digest.set_value(sha.hex());
    for (uint64_t i = 0; i < m_reply; i += 65536) {
      std::string b = patternBlock(i, static_cast<size_t>(std::min<uint64_t>(65536, m_reply - i)));
      if (!s.send(b)) return;
    }
    // Let the other side read everything before the close.
    bool closed = false;
    // Ends when the peer closes or the destructor sets m_stop; the short 100 ms waits let that
    // flag be noticed soon.
    while (!closed && !m_stop.load())
      s.recvUntilClosed(std::chrono::milliseconds(100), &closed);
  });
}

BulkTarget::~BulkTarget() {
  m_stop.store(true);
  m_listener.close();
  // The thread uses this object's members, so it has to end before they are destroyed.
  if (m_thread.joinable()) m_thread.join();
}

std::string BulkTarget::digest() {
  // Blocks until the thread has a result. A promise gives out its future once, so a second call
  // would throw std::future_error.
  return m_digest.get_future().get();
}

FullListener::FullListener() {
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port is left at zero, so the system picks a free one; getsockname() writes it back into
  // `a`, which then serves as the fillers' target.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
      ::listen(m_fd, 0) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ADD_FAILURE() << "can't open the full listener";
    return;
  }
  m_port = ntohs(a.sin_port);
  // Non-blocking connects that fill the queue; later ones stay unanswered.
  for (int i = 0; i < 3; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    // The descriptors are kept open until the destructor, for as long as the queue has to stay
    // full.
    m_fillers.push_back(fd);
  }
  // Give the handshakes of the fillers time to fill the queue.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

FullListener::~FullListener() {
  for (int fd : m_fillers)
    ::close(fd);
  if (m_fd >= 0) ::close(m_fd);
}

// Borrows the port number of a listener that is closed again at once. Nothing reserves the number
// afterwards, so use it promptly.
unsigned closedPort() {
  testsupport::RawListener l;
  unsigned p = l.port();
  l.close();
  return p;
}

std::string NetService::proxyAddress() const {
  std::lock_guard<std::mutex> lock(m_proxyMutex);
  return m_proxy;
}

void NetService::setProxyAddress(const std::string& address) {
  std::lock_guard<std::mutex> lock(m_proxyMutex);
  m_proxy = address;
}

std::string peerScript(const std::string& relative) {
  return std::string(VX_SOURCE_DIR) + "/tests/peers/" + relative;
}

std::string gatewayMissing() {
  // Worked out once per process, so starting `node` costs one run however many tests ask.
  static const std::string reason = [] {
    std::string out;
    if (testsupport::Process::run({"node", "--version"}, &out) != 0)
      return std::string("Node.js (node) is not installed");
    struct stat st;
    if (stat(peerScript("node_modules/ws/package.json").c_str(), &st) != 0)
      return std::string("the Node package ws is not installed in tests/peers (scripts/bootstrap)");
    return std::string();
  }();
  return reason;
}

void NetTest::SetUp() {
  // VX_NET_TEST_LOG=<mask>: log lines of those levels to standard error.
  static bool logging = [] {
    if (const char* mask = std::getenv("VX_NET_TEST_LOG")) {
      Log::ConsoleHandler* h = new Log::ConsoleHandler("stderr");
      h->setMask(static_cast<unsigned>(std::strtoul(mask, nullptr, 0)));
      Log::Logger::instance()->addHandler(h);
    }
    return true;
  }();
  (void)logging;
  loop.start();
}

void NetTest::TearDown() {
  // The streams are closed on the loop, which must therefore still run; the gateway stops last,
  // after its clients are gone.
  onLoop(loop, [this] {
    for (auto& s : streams)
      s->close();
    streams.clear();
    return 0;
  });
  loop.stop(true);
  if (gateway) gateway->stop();
}

unsigned NetTest::startGateway(const std::string& cert, const std::string& key) {
  gateway.reset(new testsupport::DPServer(peerScript("gw/ws-gateway.js")));
  // The certificate alone decides on TLS; a key given without one is ignored.
  if (cert.empty())
    gateway->start();
  else
    gateway->start({"--tls", cert, key});
  return gateway->port();
}

} // namespace nettest
