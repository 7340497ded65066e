// Bulk bytes through the gateway tunnel (binary WebSocket frames, masked,
// on a TCP connection) to an in-process gateway sink, against the same
// buffers on a plain loopback TCP connection to a discarding sink, in the
// same run. The ratio to read is bytes_per_second tunnel / plain for each
// buffer size (run with repetitions; the medians).

#include "ASIO/ClientConnection.h"
#include "ASIO/Connection.h"
#include "ASIO/Processor.h"
#include "ASIO/TCPAcceptor.h"
#include "GWTransport.h"
#include "Protocols/WEBSocket.h"

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Each benchmark starts a server loop with a counting sink and a client loop with one connection,
// then pushes 16 MiB batches from the client and waits until the sink has counted them. Sender
// writes straight to the connection in the plain case and through kvx::GWTransport in the tunnel
// case, so the sending code is the same for both. Counter joins the threads: the sink adds to it
// and the benchmark thread sleeps on it. The connection must be up before the first batch is
// posted.
constexpr uint64_t BatchBytes = 16u << 20;

// What a sink has taken in, for the benchmark thread to wait on.
struct Counter {
  std::mutex mutex;
  std::condition_variable cond;
  uint64_t bytes = 0;
  void add(uint64_t n) {
    std::lock_guard<std::mutex> lock(mutex);
    bytes += n;
    cond.notify_all();
  }
  // Waits on the running total, not on one batch. The predicate is checked under the lock that
  // add() takes, so bytes counted before the call are seen and no wake-up is lost.
  void waitFor(uint64_t total) {
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait(lock, [&] { return bytes >= total; });
  }
  uint64_t value() {
    std::lock_guard<std::mutex> lock(mutex);
    return bytes;
  }
};

// The plain sink: reads and counts.
class DiscardProtocol : public Protocols::IProtocol {
public:
  explicit DiscardProtocol(Counter* c) : counter(c), buf(256 * 1024) {}
  void onConnected(ASIO::IOStream* s) override {
    IProtocol::onConnected(s);
    s->readMode = ASIO::IOStream::ReadSome;
    s->requestData(buf.data(), static_cast<unsigned>(buf.size()));
  }
  bool onDataReceived(ASIO::IOStream*, void*& data, unsigned long& size) override {
    counter->add(size);
    // Points the in-out arguments at the whole 256 KiB buffer again, so the next read overwrites
    // what was just counted.
    data = buf.data();
    size = buf.size();
    return true;
  }
  Counter* counter;
  std::vector<char> buf;
};

// The gateway sink: answers the upgrade and CONNECT, counts binary payload.
class GatewaySink : public Protocols::WEBSocket {
public:
  explicit GatewaySink(Counter* c) : Protocols::WEBSocket(1 << 20, 4 << 20), counter(c) {}
  // The prefix test accepts any CONNECT target and opens no onward connection. Other text frames
  // are ignored, so handshake bytes stay out of the total.
  void onFrameData(unsigned opcode, void* data, unsigned size) override {
    if (opcode == OpText && std::string(static_cast<char*>(data), size).rfind("CONNECT ", 0) == 0)
      sendFrame(true, OpText, "CONNECTED", 9);
    else if (opcode == OpBinary)
      counter->add(size);
  }
  Counter* counter;
};

template <class P> class Factory : public ASIO::IConnectionFactory {
public:
  Factory(boost::asio::io_context& c, Counter* n) : ctx(c), counter(n) {}
  ASIO::Connection* newConnection(unsigned) override {
    return new ASIO::Connection(ctx, new P(counter), "BenchSink");
  }
  boost::asio::io_context& ctx;
  Counter* counter;
};

// Sends `total` bytes in buffers of `size` as the send queue drains.
class Sender : public Protocols::IProtocol {
public:
  explicit Sender(unsigned s) : size(s), block(s, 'x') {}
  void onConnected(ASIO::IOStream* s) override {
    IProtocol::onConnected(s);
    // Releases run(), which waits for this before posting a batch. A promise can be set only once,
    // so a Sender serves a single connection.
    connected.set_value();
  }
  bool onDataReceived(ASIO::IOStream*, void*&, unsigned long&) override { return false; }
  void onAllBuffersWriten(ASIO::IOStream* s) override { pump(s); }
  // Tops up the send queue and returns; onAllBuffersWriten calls it again while bytes are left.
  // With size 2048 one call queues 512 buffers, and a 16 MiB batch takes 16 such calls.
  void pump(ASIO::IOStream* s) {
    // About 1 MB queued at a time.
    for (uint64_t queued = 0; left > 0 && queued < (1u << 20); queued += size) {
      // The last buffer is cut short when size does not divide the batch, so exactly the expected
      // bytes go out.
      unsigned n = left < size ? static_cast<unsigned>(left) : size;
      s->sendRaw(block.data(), n, 0);
      left -= n;
    }
  }
  unsigned size;
  std::string block;
  uint64_t left = 0;
  std::promise<void> connected;
};

struct Rig {
  // Both loops must run before use, since listen() and the destructor block on work posted to
  // them.
  Rig() : server("BenchGwSink"), client("BenchGwClient") {
    server.start();
    client.start();
  }
  // Closes the stream, then the acceptor, each on its own loop, and stops the loops last because
  // the posted lambdas need them running. Each wait also keeps the local promise alive until it is
  // set.
  ~Rig() {
    std::promise<void> done;
    boost::asio::post(client.ioService(), [&] {
      if (stream) stream->close();
      done.set_value();
    });
    done.get_future().wait();
    std::promise<void> stopped;
    boost::asio::post(server.ioService(), [&] {
      if (acceptor) acceptor->stop();
      acceptor.reset();
      stopped.set_value();
    });
    stopped.get_future().wait();
    client.stop(true);
    server.stop(true);
  }
  template <class P> unsigned listen(ASIO::IConnectionFactory* f) {
    std::promise<unsigned> port;
    boost::asio::post(server.ioService(), [&] {
      acceptor.reset(new ASIO::TCPAcceptor(f, server.ioService()));
      // Port 0 lets the system pick a free port, which localPort() reports once the acceptor is
      // set up.
      acceptor->setAddr("127.0.0.1", 0);
      acceptor->prepare(true);
      acceptor->start();
      port.set_value(acceptor->localPort());
    });
    return port.get_future().get();
  }
  // Members are destroyed in reverse order, so acceptor and connection go before the processors
  // whose io_context they were given.
  ASIO::Processor server;
  ASIO::Processor client;
  boost::shared_ptr<ASIO::TCPAcceptor> acceptor;
  boost::shared_ptr<ASIO::ClientConnection> connection;
  ASIO::IOStream* stream = nullptr;
};

void run(benchmark::State& state, bool tunnel) {
  const unsigned size = static_cast<unsigned>(state.range(0));
  Rig rig;
  Counter counter;
  std::unique_ptr<ASIO::IConnectionFactory> factory;
  if (tunnel)
    factory.reset(new Factory<GatewaySink>(rig.server.ioService(), &counter));
  else
    factory.reset(new Factory<DiscardProtocol>(rig.server.ioService(), &counter));
  unsigned port = rig.listen<void>(factory.get());
  Sender* sender = new Sender(size);
  std::future<void> connected = sender->connected.get_future();
  boost::asio::post(rig.client.ioService(), [&] {
    Protocols::IProtocol* top = sender;
    if (tunnel)
      top =
          new kvx::GWTransport(rig.client.ioService(), sender, "127.0.0.1:1", "/",
                               "127.0.0.1:" + std::to_string(port), kvx::GWTransport::ModeForward);
    rig.connection.reset(new ASIO::ClientConnection(rig.client.ioService(), top, "BenchClient"));
    rig.connection->connect(0x7F000001u, static_cast<int>(port), 5);
  });
  connected.wait();
  boost::asio::post(rig.client.ioService(), [&] { rig.stream = sender->stream; });
  uint64_t total = 0;
  // The counter is never reset, so the third iteration waits for 48 MiB. Each batch needs its own
  // post because a drained sender with nothing left does not restart itself.
  for (auto _ : state) {
    total += BatchBytes;
    boost::asio::post(rig.client.ioService(), [&] {
      sender->left += BatchBytes;
      sender->pump(sender->stream);
    });
    counter.waitFor(total);
  }
  // Counts payload only, so the cost of framing and masking shows as a lower rate.
  state.SetBytesProcessed(static_cast<int64_t>(total));
}

void BM_GatewayTunnel(benchmark::State& state) {
  run(state, true);
}
void BM_PlainTcp(benchmark::State& state) {
  run(state, false);
}

// Real time is needed because the benchmark thread mostly sleeps while the loops do the work.
BENCHMARK(BM_GatewayTunnel)
    ->Arg(2048)
    ->Arg(16384)
    ->Arg(65536)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainTcp)
    ->Arg(2048)
    ->Arg(16384)
    ->Arg(65536)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
