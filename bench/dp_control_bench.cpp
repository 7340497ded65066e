// Packets per second over a loopback TCP link through the DP control
// protocol (an SDK ClientConnection sending, an accepted Connection framing
// the bytes into packet objects, verifying and applying them), against the
// plain length-prefixed reference: blocking sockets that write the same
// frames and read them back header then body. Each run sends batches of the
// same packet sizes both ways; "x_plain" is our time per packet divided by
// the reference's, measured in the same run. "allocs_per_packet" counts the
// heap allocations of the whole process per packet.

#include "AllocCounter.h"

#include "ASIO/ClientConnection.h"
#include "ASIO/Connection.h"
#include "ASIO/Processor.h"
#include "ASIO/TCPAcceptor.h"
#include "DP/ControlPackets.h"
#include "DP/ControlProtocol.h"
#include "Utils/SOM.h"

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const unsigned kBatch = 1000;

template <class Fn> auto onLoop(ASIO::EventLoop& loop, Fn fn) -> decltype(fn()) {
  std::packaged_task<decltype(fn())()> task(std::move(fn));
  auto result = task.get_future();
  boost::asio::post(loop.ioService(), [&task] { task(); });
  return result.get();
}

// Counts the packets it applies.
class CountingProtocol : public DP::ControlProtocol {
public:
  bool applyPacket(DP::Packets::BasePacket*) override {
    const unsigned n = received.fetch_add(1) + 1;
    if (n >= target.load()) {
      std::lock_guard<std::mutex> lock(mutex);
      cv.notify_all();
    }
    return true;
  }
  std::atomic<unsigned> received{0};
  std::atomic<unsigned> target{~0u};
  std::mutex mutex;
  std::condition_variable cv;
};

class Factory : public ASIO::IConnectionFactory {
public:
  explicit Factory(boost::asio::io_context& c) : ctx(c) {}
  ASIO::Connection* newConnection(unsigned) override {
    if (receiver) return nullptr; // one link is enough
    receiver = new CountingProtocol();
    return new ASIO::Connection(ctx, receiver, "BenchServer");
  }
  boost::asio::io_context& ctx;
  CountingProtocol* receiver = nullptr;
};

// A CnfJoined of about bodySize bytes of body (a fixed part and a name).
DP::Packets::BasePacket* makePacket(unsigned bodySize) {
  const unsigned nameLength = bodySize > 9 ? bodySize - 9 : 0;
  return new DP::Packets::CnfJoined(1, 2, std::string(nameLength, 'n').c_str());
}

double g_plainNsPerPacket[3] = {0, 0, 0};

int sizeIndex(int64_t size) {
  return size <= 16 ? 0 : (size <= 256 ? 1 : 2);
}

void BM_ControlProtocol(benchmark::State& state) {
  static const bool som = (Utils::SOM::instance()->initAll(), true);
  (void)som;
  const unsigned bodySize = static_cast<unsigned>(state.range(0));
  ASIO::Processor loop("BenchLoop");
  loop.start();
  Factory factory(loop.ioService());
  boost::shared_ptr<ASIO::TCPAcceptor> acceptor;
  boost::shared_ptr<ASIO::ClientConnection> conn;
  DP::ControlProtocol* sender = new DP::ControlProtocol();
  onLoop(loop, [&] {
    acceptor.reset(new ASIO::TCPAcceptor(&factory, loop.ioService()));
    acceptor->setAddr("127.0.0.1", 0);
    acceptor->prepare(true);
    acceptor->start();
    conn.reset(new ASIO::ClientConnection(loop.ioService(), sender, "BenchClient"));
    conn->connect(0x7F000001u, static_cast<int>(acceptor->localPort()), 5);
    return 0;
  });
  while (!onLoop(loop, [&] {
    return conn->getState() == ASIO::IOStream::Connected && factory.receiver &&
           factory.receiver->getStream();
  }))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  CountingProtocol* receiver = factory.receiver;
  DP::Packets::BasePacket* packet = makePacket(bodySize);

  unsigned expected = 0;
  const uint64_t allocsBefore = benchalloc::processAllocs();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    expected += kBatch;
    receiver->target = expected;
    boost::asio::post(loop.ioService(), [&] {
      // One shared packet object, one reference per queued copy.
      for (unsigned i = 0; i < kBatch; ++i) {
        packet->addRef();
        sender->sendDPPacket(packet);
      }
    });
    std::unique_lock<std::mutex> lock(receiver->mutex);
    receiver->cv.wait(lock, [&] { return receiver->received.load() >= expected; });
  }
  const double elapsedNs =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  const uint64_t allocs = benchalloc::processAllocs() - allocsBefore;
  state.SetItemsProcessed(static_cast<int64_t>(expected));
  state.SetBytesProcessed(static_cast<int64_t>(expected) * packet->bufferSize());
  if (expected) state.counters["allocs_per_packet"] = static_cast<double>(allocs) / expected;
  const double plain = g_plainNsPerPacket[sizeIndex(state.range(0))];
  if (expected && plain > 0) state.counters["x_plain"] = (elapsedNs / expected) / plain;
  packet->release();
  onLoop(loop, [&] {
    conn->close();
    if (receiver->getStream()) receiver->getStream()->close();
    acceptor->stop();
    return 0;
  });
  conn.reset();
  acceptor.reset();
  loop.stop(true);
}

// The reference: the same frames through blocking loopback sockets, read
// back header then body, with no packet objects.
void BM_PlainLengthPrefixed(benchmark::State& state) {
  const unsigned bodySize = static_cast<unsigned>(state.range(0));
  DP::Packets::BasePacket* packet = makePacket(bodySize);
  const std::string frame(reinterpret_cast<const char*>(packet->bytes()), packet->bufferSize());
  packet->release();
  std::string batch;
  for (unsigned i = 0; i < kBatch; ++i)
    batch += frame;

  int lfd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(lfd, 1) != 0 ||
      getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    state.SkipWithError("no loopback listener");
    close(lfd);
    return;
  }
  int out = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(out, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    state.SkipWithError("no loopback connection");
    close(lfd);
    close(out);
    return;
  }
  int in = accept(lfd, nullptr, nullptr);
  int one = 1;
  setsockopt(out, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  std::vector<char> body(frame.size());
  auto readAll = [&](char* p, size_t n) {
    while (n) {
      ssize_t r = read(in, p, n);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  };
  int64_t packets = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::thread writer([&] {
      size_t done = 0;
      while (done < batch.size()) {
        ssize_t w = write(out, batch.data() + done, batch.size() - done);
        if (w <= 0) return;
        done += static_cast<size_t>(w);
      }
    });
    for (unsigned i = 0; i < kBatch; ++i) {
      char header[8];
      if (!readAll(header, 8)) break;
      uint32_t total;
      memcpy(&total, header, 4);
      if (total < 8 || total > body.size() || !readAll(body.data(), total - 8)) break;
      ++packets;
    }
    writer.join();
  }
  const double elapsedNs =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  if (packets) g_plainNsPerPacket[sizeIndex(state.range(0))] = elapsedNs / packets;
  state.SetItemsProcessed(packets);
  state.SetBytesProcessed(packets * static_cast<int64_t>(frame.size()));
  close(in);
  close(out);
  close(lfd);
}

} // namespace

// The reference first, so that each size of ours can report against it.
BENCHMARK(BM_PlainLengthPrefixed)->Arg(16)->Arg(256)->Arg(4096)->UseRealTime();
BENCHMARK(BM_ControlProtocol)->Arg(16)->Arg(256)->Arg(4096)->UseRealTime();

BENCHMARK_MAIN();
