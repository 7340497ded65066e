// The client transport's data path against `openssl s_server` in data mode:
// bulk transfer both ways in both read modes, encrypted input kept while no
// read is pending, its limit, pushed-back bytes, close-after-send and
// starting TLS on a connected stream.

#include "SSL/SSLTestSupport.h"

#include "Log/Levels.h"
#include "Utils/Buffer.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace SSLTest {
namespace {

// Deterministic test bytes without ASCII letters: s_server treats a short
// read of its input that starts with a letter as a command.
std::string testBytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    unsigned char c = static_cast<unsigned char>(x >> 11);
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') c = static_cast<unsigned char>(c & 0x1F);
    s[i] = static_cast<char>(c);
  }
  return s;
}

class Sha256 {
public:
  Sha256() : m_ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(m_ctx, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(m_ctx); }
  void update(const void* p, size_t n) { EVP_DigestUpdate(m_ctx, p, n); }
  std::string final() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_DigestFinal_ex(m_ctx, md, &n);
    return std::string(reinterpret_cast<char*>(md), n);
  }
  static std::string of(const std::string& s) {
    Sha256 h;
    h.update(s.data(), s.size());
    return h.final();
  }

private:
  EVP_MD_CTX* m_ctx;
};

// Sends `out` in chunks, topping the lower send queue up when it drains, and
// hashes everything it receives in the given read mode.
class BulkProtocol : public Protocols::IProtocol {
public:
  BulkProtocol(std::string out, unsigned readMode, unsigned readSize)
      : m_out(std::move(out)), m_readMode(readMode), m_buffer(readSize) {}

  void onConnected(ASIO::IOStream* s) override {
    Protocols::IProtocol::onConnected(s);
    connected = true;
    s->readMode = m_readMode;
    s->requestData(m_buffer.data(), static_cast<unsigned>(m_buffer.size()));
    pump(s);
  }
  bool onDataReceived(ASIO::IOStream*, void*& data, unsigned long& size) override {
    if (m_readMode == ASIO::IOStream::ReadAll && size != m_buffer.size()) ++partialBlocks;
    m_hash.update(data, size);
    received += size;
    if (received >= expected) digest = m_hash.final();
    data = m_buffer.data();
    size = m_buffer.size();
    return true;
  }
  void onAllBuffersWriten(ASIO::IOStream* s) override { pump(s); }
  void onError(ASIO::IOStream*, unsigned, const ASIO::Error& e) override { error = e.message(); }
  void onClose(ASIO::IOStream*) override { closed = true; }

  std::atomic<bool> connected{false};
  std::atomic<bool> closed{false};
  std::atomic<size_t> received{0};
  std::atomic<int> partialBlocks{0};
  size_t expected = 0;
  std::string digest;
  std::string error;
  size_t sent = 0;

private:
  void pump(ASIO::IOStream* s) {
    const size_t chunk = 64 * 1024;
    while (sent < m_out.size() && s->bytesInSendQueue() < 256 * 1024) {
      size_t n = std::min(chunk, m_out.size() - sent);
      s->sendBuffer(new Utils::Buffer(static_cast<unsigned>(n), m_out.data() + sent));
      sent += n;
    }
  }

  std::string m_out;
  unsigned m_readMode;
  std::vector<char> m_buffer;
  Sha256 m_hash;
};

struct BulkCase {
  const char* name;
  const char* version;
  unsigned readMode;
  unsigned readSize;
};

class SSLBulk : public ClientTest, public ::testing::WithParamInterface<BulkCase> {};

TEST_P(SSLBulk, TenMegabytesEachWay) {
  const BulkCase& c = GetParam();
  const size_t total = 10u << 20;
  const std::string up = testBytes(total, 0x1234567u);
  const std::string down = testBytes(total, 0x7654321u);

  testsupport::TestCA::Cert leaf = Pki::get().root->issue("bulk", "localhost", {"DNS:localhost"});
  Server server;
  std::mutex m;
  Sha256 serverHash;
  std::atomic<size_t> serverGot{0};
  server.startQuiet(leaf.certFile, leaf.keyFile, {std::string("-") + c.version},
                    [&](const char* p, size_t n) {
                      std::lock_guard<std::mutex> lock(m);
                      serverHash.update(p, n);
                      serverGot += n;
                    });

  BulkProtocol* bulk = nullptr;
  AsioTest::onLoop(loop, [&] {
    bulk = new BulkProtocol(up, c.readMode, c.readSize);
    bulk->expected = total;
    SSLTransport* t = SSLEngine::instance()->createClientTransport(ctx(), bulk, "localhost");
    transport = t->selfPtr();
    conn.reset(new ASIO::ClientConnection(ctx(), t, "SSLBulkConn"));
    conn->connect(0x7F000001u, static_cast<int>(server.port), 5);
    return 0;
  });
  ASSERT_TRUE(AsioTest::waitFor([&] { return bulk->connected || bulk->closed; }));
  ASSERT_TRUE(bulk->connected) << bulk->error;
  std::thread writer([&] { server.process.writeStdin(down); });
  bool done = AsioTest::waitFor(
      [&] { return (bulk->received >= total && serverGot >= total) || bulk->closed; }, 120s);
  // A writer still blocked on a peer that stopped reading ends with the peer.
  if (!done || bulk->closed) server.process.stop();
  writer.join();
  ASSERT_TRUE(done) << "client got " << bulk->received << ", server got " << serverGot;
  ASSERT_FALSE(bulk->closed) << bulk->error;
  EXPECT_EQ(bulk->received, total);
  EXPECT_EQ(bulk->partialBlocks, 0);
  EXPECT_EQ(AsioTest::onLoop(loop, [&] { return bulk->digest; }), Sha256::of(down));
  {
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(serverGot, total);
    EXPECT_EQ(serverHash.final(), Sha256::of(up));
  }
  EXPECT_EQ(AsioTest::onLoop(loop, [this] { return tls()->protocolName(); }),
            std::string(c.version) == "tls1_2" ? "TLSv1.2" : "TLSv1.3");
  // Full reads grew the input on its steps until a whole record fits, no further.
  EXPECT_EQ(AsioTest::onLoop(loop, [this] { return tls()->inputCapacity(); }), 19531u);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SSLBulk,
    ::testing::Values(BulkCase{"Tls13ReadSome", "tls1_3", ASIO::IOStream::ReadSome, 65536},
                      BulkCase{"Tls12ReadAll", "tls1_2", ASIO::IOStream::ReadAll, 16384}),
    [](const ::testing::TestParamInfo<BulkCase>& i) { return i.param.name; });

// A data-mode s_server and a client whose protocol reads only when told.
class SSLData : public ClientTest {
protected:
  void SetUp() override {
    ClientTest::SetUp();
    leaf = Pki::get().root->issue("data", "localhost", {"DNS:localhost"});
    server.startQuiet(leaf.certFile, leaf.keyFile, {});
  }
  // Connects with a protocol that requests nothing on its own.
  void connectIdle() {
    connect(server.port, "localhost",
            [this](XSSLTransport*) { proto->connectedHook = [](ASIO::IOStream*) {}; });
    ASSERT_TRUE(waitConnected()) << errorTexts();
  }
  void request(unsigned size, unsigned mode = ASIO::IOStream::ReadSome) {
    AsioTest::onLoop(loop, [&] {
      transport->readMode = mode;
      transport->requestData(proto->buffer.data(), size);
      return 0;
    });
  }
  unsigned heldInput() {
    return AsioTest::onLoop(loop, [this] { return tls()->encryptedInputSize(); });
  }

  testsupport::TestCA::Cert leaf;
  Server server;
};

TEST_F(SSLData, InputWaitsEncryptedUntilRequested) {
  connectIdle();
  const unsigned before = heldInput();
  ASSERT_TRUE(server.process.writeStdin("0123456789\n"));
  ASSERT_TRUE(AsioTest::waitFor([&] { return heldInput() > before + 11; }));
  EXPECT_EQ(ev->received(), "");
  request(4096);
  ASSERT_TRUE(ev->waitData(11));
  EXPECT_EQ(ev->received(), "0123456789\n");
}

TEST_F(SSLData, ReturnedBytesAreServedFirst) {
  connectIdle();
  ASSERT_TRUE(server.process.writeStdin("abcdef\n"));
  // ReadSome: pushed-back bytes complete a request at once, from the loop.
  proto->dataHook = [this](ASIO::IOStream* s, void*&, unsigned long&) {
    s->returnData("XYZ", 3);
    s->requestData(proto->buffer.data(), 2);
    proto->dataHook = [](ASIO::IOStream*, void*&, unsigned long&) { return false; };
    return false;
  };
  request(4096);
  ASSERT_TRUE(ev->waitData(9));
  EXPECT_EQ(ev->received(), "abcdef\nXY");
  // ReadAll: the byte still pushed back starts a block that decrypted bytes
  // complete; the protocol gets the whole block.
  request(4, ASIO::IOStream::ReadAll);
  ASSERT_TRUE(server.process.writeStdin("123\n"));
  ASSERT_TRUE(ev->waitData(13));
  EXPECT_EQ(ev->received(), "abcdef\nXYZ123");
}

TEST_F(SSLData, FullInputBufferRaisesAtItsLimit) {
  AsioTest::LogCapture log(Log::DBG);
  connectIdle();
  std::string lots = testBytes(200 * 1024, 99);
  std::thread writer([&] { server.process.writeStdin(lots); });
  bool closed = ev->waitClosed(20s);
  // s_server stops reading its input once the client is gone: end it so
  // that the writer's blocked write fails, and let the writer return before
  // the pipe is closed under it.
  ::kill(server.process.pid(), SIGTERM);
  server.process.wait();
  writer.join();
  server.process.stop();
  ASSERT_TRUE(closed);
  EXPECT_NE(errorTexts().find("read buffer is full (74501 bytes)"), std::string::npos)
      << errorTexts();
  std::vector<std::string> grown = log.linesWith("increase buffer (");
  const unsigned steps[] = {4096,  5120,  6400,  8000,  10000, 12500, 15625,
                            19531, 24413, 30516, 38145, 47681, 59601};
  ASSERT_EQ(grown.size(), sizeof(steps) / sizeof(steps[0]));
  for (size_t i = 0; i < grown.size(); ++i)
    EXPECT_NE(grown[i].find("increase buffer (" + std::to_string(steps[i]) + ") on 25% ..."),
              std::string::npos)
        << grown[i];
}

TEST_F(SSLData, CloseAfterSendDeliversThenCloses) {
  connect(server.port, "localhost");
  ASSERT_TRUE(waitConnected()) << errorTexts();
  send("bye\n", Utils::IBuffer::CloseAfterSend);
  ASSERT_TRUE(ev->waitClosed());
  EXPECT_EQ(server.process.waitForLine("bye"), "bye");
  EXPECT_EQ(AsioTest::onLoop(loop, [this] { return conn->getState(); }), ASIO::IOStream::Closed);
  AsioTest::LogCapture log(Log::DBG);
  AsioTest::onLoop(loop, [this] {
    transport->close();
    return 0;
  });
  EXPECT_TRUE(log.contains("::close() - already closed"));
  EXPECT_EQ(ev->closeCount(), 1);
}

// How the server's side of a session ends, with or without a read pending
// on the client: its input closed (it sends its close notification, then
// closes the connection), or killed (the connection just ends), also after
// the client's protocol began to flush and close (as at a leave).
struct EndCase {
  const char* name;
  bool reading;
  bool orderly;
  bool weClose;
};

class SSLEnd : public SSLData, public ::testing::WithParamInterface<EndCase> {};

TEST_P(SSLEnd, AnOrderlyEndIsNoFaultAndAnAbruptOneIs) {
  const EndCase c = GetParam();
  AsioTest::LogCapture faults(Log::FLT);
  AsioTest::LogCapture infos(Log::INF);
  if (c.reading) {
    connect(server.port, "localhost");
    ASSERT_TRUE(waitConnected()) << errorTexts();
  } else {
    connectIdle();
  }
  if (c.weClose) {
    // Queued data keeps the transport flushing until it is written; then it
    // closes itself, whether or not the peer has ended first.
    const unsigned state = AsioTest::onLoop(loop, [this] {
      transport->sendBuffer(new Utils::Buffer(4, "bye\n"));
      transport->flushAndClose();
      return transport->getState();
    });
    ASSERT_EQ(state, ASIO::IOStream::Flushing);
    EXPECT_EQ(server.process.waitForLine("bye"), "bye");
  }
  if (c.orderly) {
    server.process.closeStdin();
  } else {
    ::kill(server.process.pid(), SIGKILL);
    server.process.wait();
  }
  ASSERT_TRUE(ev->waitClosed(20s));
  EXPECT_EQ(ev->closeCount(), 1);
  if (c.orderly || c.weClose) {
    EXPECT_EQ(errorTexts(), "");
    EXPECT_EQ(faults.count("error on READ"), 0u);
    // Without a read the notification waits in the held input when the
    // connection's end arrives; with one the transport may close first, and
    // a flushing one closes as soon as its data is out, which may be before
    // the peer's end arrives.
    const size_t ends = infos.linesWith("error on READ - End of file").size();
    if (c.weClose)
      EXPECT_LE(ends, 1u) << ::testing::PrintToString(infos.lines());
    else if (!c.reading)
      EXPECT_EQ(ends, 1u) << ::testing::PrintToString(infos.lines());
  } else {
    // The connection's end, or its reset when the killed server left input
    // unread: either way still a failure of the session.
    const std::string errors = errorTexts();
    EXPECT_TRUE(errors == "End of file\n" || errors == "Connection reset by peer\n") << errors;
  }
}

INSTANTIATE_TEST_SUITE_P(ServerSide, SSLEnd,
                         ::testing::Values(EndCase{"ClosesWhileIdle", false, true, false},
                                           EndCase{"ClosesWhileReading", true, true, false},
                                           EndCase{"VanishesWhileIdle", false, false, false},
                                           EndCase{"VanishesWhileReading", true, false, false},
                                           EndCase{"VanishesWhileWeFlushAndClose", true, false,
                                                   true}),
                         [](const ::testing::TestParamInfo<EndCase>& i) { return i.param.name; });

TEST_F(SSLData, StartsTlsOnAConnectedStream) {
  // A clear-text protocol connects first, then hands the stream over.
  auto plainEvents = std::make_shared<Events>();
  ScriptProtocol* plain = nullptr;
  AsioTest::onLoop(loop, [&] {
    plain = new ScriptProtocol(plainEvents);
    plain->connectedHook = [](ASIO::IOStream*) {};
    conn.reset(new ASIO::ClientConnection(ctx(), plain, "SSLStartTlsConn"));
    conn->connect(0x7F000001u, static_cast<int>(server.port), 5);
    return 0;
  });
  ASSERT_TRUE(AsioTest::waitFor([&] { return plainEvents->connectCount() == 1; }));
  AsioTest::onLoop(loop, [&] {
    conn->protocol = nullptr;
    plain->onStreamDetached(conn.get());
    plain->postDestroyProtocol(ctx());
    proto = new ScriptProtocol(ev);
    SSLTransport* t = SSLEngine::instance()->createClientTransport(ctx(), proto, "localhost");
    transport = t->selfPtr();
    t->startSSLOn(conn.get());
    return 0;
  });
  ASSERT_TRUE(waitConnected()) << errorTexts();
  send("over tls\n");
  EXPECT_EQ(server.process.waitForLine("over tls"), "over tls");
  ASSERT_TRUE(server.process.writeStdin("back\n"));
  EXPECT_TRUE(ev->waitData(5));
  EXPECT_EQ(ev->received(), "back\n");
}

} // namespace
} // namespace SSLTest
