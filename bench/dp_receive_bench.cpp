// The receive path alone: a loopback link whose receiving end runs the peer
// protocol's packet layer (the connection reading, the length-prefixed
// framing, packet objects made for each header, verified and applied), fed by
// an SDK connection on another event loop with screen-data packets (one
// block of 1000 bytes, as a screen stream carries them) and with 16-byte
// control-sized packets. Reported: packets per second and the heap
// allocations the receiving loop's thread makes per packet once the link is
// warm ("recv_allocs_per_packet", the target is 0).

#include "AllocCounter.h"

#include "ASIO/ClientConnection.h"
#include "ASIO/Connection.h"
#include "ASIO/Processor.h"
#include "ASIO/TCPAcceptor.h"
#include "DP/BaseStream.h"
#include "DP/P2PBaseProtocol.h"
#include "DP/P2PPackets.h"
#include "Utils/SOM.h"

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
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

// Applies every packet by counting it.
class CountingPeer : public DP::P2PBaseProtocol {
public:
  CountingPeer() : DP::P2PBaseProtocol("BenchPeer") {}
  using Protocols::IProtocol::getStream;
  void getStream(unsigned, unsigned, RefObj::Ptr<DP::BaseStream>& out) override { out.reset(); }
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
    if (receiver) return nullptr;
    receiver = new CountingPeer();
    return new ASIO::Connection(ctx, receiver, "BenchReceiver");
  }
  boost::asio::io_context& ctx;
  CountingPeer* receiver = nullptr;
};

DP::Packets::BasePacket* makePacket(unsigned kind) {
  if (kind == 0) {
    // A screen-data packet: conference, stream, kind 8, one block, index,
    // then the block record (u16 id, u16 size, 1000 bytes).
    std::vector<unsigned char> record(4 + 1000, 's');
    record[0] = 1;
    record[1] = 0;
    record[2] = 1000 & 0xFF;
    record[3] = 1000 >> 8;
    auto* p = new DP::Packets::P2PStrmData(static_cast<unsigned>(record.size()), record.data());
    p->setCnfId(1);
    p->setStrmId(2);
    p->setKind(8);
    p->setBlockCount(1);
    p->setIndex(1);
    return p;
  }
  // A small packet: stream data with 8 payload bytes (32 bytes on the wire).
  return new DP::Packets::P2PStrmData(8, "01234567");
}

void BM_ReceivePath(benchmark::State& state) {
  static const bool som = (Utils::SOM::instance()->initAll(), true);
  (void)som;
  ASIO::Processor sendLoop("BenchSend");
  ASIO::Processor recvLoop("BenchRecv");
  sendLoop.start();
  recvLoop.start();
  Factory factory(recvLoop.ioService());
  boost::shared_ptr<ASIO::TCPAcceptor> acceptor;
  boost::shared_ptr<ASIO::ClientConnection> conn;
  DP::P2PBaseProtocol* sender = new CountingPeer();
  onLoop(recvLoop, [&] {
    acceptor.reset(new ASIO::TCPAcceptor(&factory, recvLoop.ioService()));
    acceptor->setAddr("127.0.0.1", 0);
    acceptor->prepare(true);
    acceptor->start();
    return 0;
  });
  onLoop(sendLoop, [&] {
    conn.reset(new ASIO::ClientConnection(sendLoop.ioService(), sender, "BenchSender"));
    conn->connect(0x7F000001u, static_cast<int>(acceptor->localPort()), 5);
    return 0;
  });
  while (!onLoop(recvLoop, [&] { return factory.receiver && factory.receiver->getStream(); }))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  while (!onLoop(sendLoop, [&] { return conn->getState() == ASIO::IOStream::Connected; }))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  CountingPeer* receiver = factory.receiver;
  DP::Packets::BasePacket* packet = makePacket(static_cast<unsigned>(state.range(0)));

  unsigned expected = 0;
  auto batch = [&] {
    expected += kBatch;
    receiver->target = expected;
    boost::asio::post(sendLoop.ioService(), [&] {
      for (unsigned i = 0; i < kBatch; ++i) {
        packet->addRef();
        sender->sendDPPacket(packet);
      }
    });
    std::unique_lock<std::mutex> lock(receiver->mutex);
    receiver->cv.wait(lock, [&] { return receiver->received.load() >= expected; });
  };
  // Warm: the pools and the connection's buffers reach their steady size.
  for (int i = 0; i < 20; ++i)
    batch();
  const unsigned warm = expected;
  const uint64_t allocsBefore = onLoop(recvLoop, [] { return benchalloc::threadAllocs(); });
  for (auto _ : state)
    batch();
  const uint64_t allocs =
      onLoop(recvLoop, [] { return benchalloc::threadAllocs(); }) - allocsBefore;
  const unsigned measured = expected - warm;
  state.SetItemsProcessed(static_cast<int64_t>(measured));
  state.SetBytesProcessed(static_cast<int64_t>(measured) * packet->bufferSize());
  if (measured) state.counters["recv_allocs_per_packet"] = static_cast<double>(allocs) / measured;
  packet->release();
  // The receiving end first: once the sender closes, the receiver's
  // connection ends by itself and takes its protocol with it.
  onLoop(recvLoop, [&] {
    if (receiver->getStream()) receiver->getStream()->close();
    acceptor->stop();
    return 0;
  });
  onLoop(sendLoop, [&] {
    conn->close();
    return 0;
  });
  conn.reset();
  acceptor.reset();
  sendLoop.stop(true);
  recvLoop.stop(true);
}

} // namespace

// 0: a screen-data packet of one 1000-byte block; 1: a 32-byte packet.
BENCHMARK(BM_ReceivePath)->Arg(0)->Arg(1)->UseRealTime();

BENCHMARK_MAIN();
