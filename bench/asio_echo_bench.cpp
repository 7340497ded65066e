// Loopback echo of length-prefixed packets: the SDK's stream stack (acceptor,
// connection, length-prefixed protocol) against a plain boost.asio echo
// written here, measured in the same run with the same client. Prints the
// throughput ratio SDK / plain asio per message size at the end.

#include "ASIO/Connection.h"
#include "ASIO/Processor.h"
#include "ASIO/TCPAcceptor.h"
#include "Protocols/LPProtocol.h"

#include <benchmark/benchmark.h>

#include <boost/asio.hpp>
#include <boost/shared_ptr.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every packet starts with 8 bytes, of which the first four hold the packet's total length, header
// included, in host byte order. Both servers and makeBatch depend on this size.
constexpr unsigned HeaderSize = 8;
// One iteration sends about this much whatever the packet size: 4,194,304 / 100 gives 41,943 small
// packets, and 4,194,304 / 65,536 gives 64 large ones.
constexpr size_t BatchBytes = 4 * 1024 * 1024;

// ---- the SDK's echo ----

class EchoLP : public Protocols::LPProtocol {
public:
  EchoLP() : Protocols::LPProtocol(HeaderSize) {}
  bool onGetPacket(Protocols::LPPacket* p) override {
    sendPacket(p); // no copy: the stream writes the packet and frees it
    return false;
  }
};

class EchoFactory : public ASIO::IConnectionFactory {
public:
  explicit EchoFactory(boost::asio::io_context& c) : ctx(c) {}
  ASIO::Connection* newConnection(unsigned) override {
    return new ASIO::Connection(ctx, new EchoLP(), "BenchConn");
  }
  boost::asio::io_context& ctx;
};

struct SdkServer {
  // The acceptor is built and started on the loop's own thread, while the constructor blocks on
  // the promise. The wait keeps the captured locals alive for the posted lambda and makes
  // listenPort valid before a client reads it.
  SdkServer() : loop("BenchSDK"), factory(loop.ioService()) {
    loop.start();
    std::promise<unsigned> port;
    boost::asio::post(loop.ioService(), [&] {
      acceptor.reset(new ASIO::TCPAcceptor(&factory, loop.ioService()));
      // Port 0 lets the system choose a free port, so the real number has to be read back with
      // localPort() after the start.
      acceptor->setAddr("127.0.0.1", 0);
      acceptor->prepare(true);
      acceptor->start();
      port.set_value(acceptor->localPort());
    });
    listenPort = port.get_future().get();
  }
  // The acceptor is stopped and released on the loop thread, and the wait holds back loop.stop()
  // until that has happened; a loop stopped first might never run the lambda.
  ~SdkServer() {
    std::promise<void> done;
    boost::asio::post(loop.ioService(), [&] {
      acceptor->stop();
      acceptor.reset();
      done.set_value();
    });
    done.get_future().wait();
    loop.stop(true);
  }
  // Declared before the factory, which keeps a reference to this loop's io_context and so must be
  // destroyed first.
  ASIO::Processor loop;
  EchoFactory factory;
  boost::shared_ptr<ASIO::TCPAcceptor> acceptor;
  unsigned listenPort = 0;
};

// ---- the plain asio echo ----

using boost::asio::ip::tcp;

// Each pending handler holds a shared pointer to its session, and nothing else owns it. When a
// handler returns without starting another operation and no other is pending, the session is
// destroyed and its socket closes. One thread runs the context, so the queue needs no lock.
class PlainSession : public std::enable_shared_from_this<PlainSession> {
public:
  explicit PlainSession(tcp::socket s) : socket(std::move(s)) {}
  void start() { readHeader(); }

private:
  void readHeader() {
    auto self = shared_from_this();
    boost::asio::async_read(socket, boost::asio::buffer(header, HeaderSize),
                            [this, self](const boost::system::error_code& ec, std::size_t) {
                              if (ec) return;
                              uint32_t total;
                              memcpy(&total, header, 4);
                              // A total under 8 would make the body size in readBody wrap around
                              // to a huge value, and one over 524,288 is refused before any memory
                              // is allocated. A total of exactly 8 passes and reads an empty body.
                              if (total < HeaderSize || total > 0x80000) return;
                              auto packet = std::make_shared<std::vector<char>>(total);
                              memcpy(packet->data(), header, HeaderSize);
                              readBody(packet);
                            });
  }
  void readBody(const std::shared_ptr<std::vector<char>>& packet) {
    auto self = shared_from_this();
    boost::asio::async_read(
        socket, boost::asio::buffer(packet->data() + HeaderSize, packet->size() - HeaderSize),
        [this, self, packet](const boost::system::error_code& ec, std::size_t) {
          if (ec) return;
          // Only one async_write may run on the socket at a time, or packets could interleave. A
          // size of 1 after the push means no write is in progress. If A and then B arrive, A
          // starts writing, B makes the size 2 and waits, and A's completion starts B.
          queue.push_back(packet);
          if (queue.size() == 1) writeFront();
          // The next header is read without waiting for the write, so input keeps draining while
          // echoes are queued.
          readHeader();
        });
  }
  void writeFront() {
    auto self = shared_from_this();
    // The buffer only points into the front packet, which therefore stays in the queue until the
    // completion handler pops it.
    boost::asio::async_write(socket, boost::asio::buffer(*queue.front()),
                             [this, self](const boost::system::error_code& ec, std::size_t) {
                               if (ec) return;
                               queue.pop_front();
                               if (!queue.empty()) writeFront();
                             });
  }

  tcp::socket socket;
  char header[HeaderSize];
  std::deque<std::shared_ptr<std::vector<char>>> queue;
};

struct PlainServer {
  PlainServer() : acceptor(ctx, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)) {
    listenPort = acceptor.local_endpoint().port();
    // The first accept is pending before the thread starts, because run() returns at once when the
    // context has no work.
    accept();
    thread = std::thread([this] { ctx.run(); });
  }
  // The thread is joined before the members it uses are destroyed; destroying a joinable
  // std::thread would also end the program.
  ~PlainServer() {
    boost::asio::post(ctx, [this] { acceptor.close(); });
    ctx.stop();
    thread.join();
  }
  void accept() {
    acceptor.async_accept([this](const boost::system::error_code& ec, tcp::socket s) {
      if (ec) return;
      // start() calls shared_from_this(), which needs a shared_ptr owner already in place. This
      // temporary one ends with the statement, and the pending read's handler then keeps the
      // session alive.
      std::make_shared<PlainSession>(std::move(s))->start();
      accept();
    });
  }
  boost::asio::io_context ctx;
  tcp::acceptor acceptor;
  std::thread thread;
  unsigned listenPort = 0;
};

// ---- the client, the same for both ----

int connectTo(unsigned port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  // Without this, Nagle's algorithm could hold back a short segment until earlier data is
  // acknowledged, adding delay to the measurement.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

std::string makeBatch(size_t packetSize, size_t count) {
  std::string packet(packetSize, 'p');
  uint32_t total = static_cast<uint32_t>(packetSize);
  memcpy(&packet[0], &total, 4);
  std::string batch;
  batch.reserve(packetSize * count);
  for (size_t i = 0; i < count; ++i)
    batch += packet;
  return batch;
}

// Sends the batch from a second thread while this one reads the echoes.
bool echoBatch(int fd, const std::string& batch, std::vector<char>& in) {
  std::thread writer([&] {
    const char* p = batch.data();
    size_t left = batch.size();
    while (left > 0) {
      // send() may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
      // connection into an error return instead of a SIGPIPE that would end the process.
      ssize_t n = send(fd, p, left, MSG_NOSIGNAL);
      if (n <= 0) return;
      p += n;
      left -= static_cast<size_t>(n);
    }
  });
  size_t got = 0;
  bool ok = true;
  while (got < batch.size()) {
    ssize_t n = recv(fd, in.data(), in.size(), 0);
    if (n <= 0) {
      ok = false;
      break;
    }
    got += static_cast<size_t>(n);
  }
  // The writer uses this function's references, so it must finish before the return on the failure
  // path too.
  writer.join();
  return ok;
}

template <class Server> void runEcho(benchmark::State& state) {
  const size_t packetSize = static_cast<size_t>(state.range(0));
  const size_t count = std::max<size_t>(1, BatchBytes / packetSize);
  Server server;
  int fd = connectTo(server.listenPort);
  if (fd < 0) {
    state.SkipWithError("cannot connect to the echo server");
    return;
  }
  std::string batch = makeBatch(packetSize, count);
  std::vector<char> in(256 * 1024);
  for (auto _ : state) {
    if (!echoBatch(fd, batch, in)) {
      state.SkipWithError("echo failed");
      break;
    }
  }
  close(fd);
  // Bytes are counted in one direction only, although each one crosses the loopback twice.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * count * packetSize));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

void BM_SdkEcho(benchmark::State& state) {
  runEcho<SdkServer>(state);
}
void BM_PlainAsioEcho(benchmark::State& state) {
  runEcho<PlainServer>(state);
}

// Much of the work happens on other threads, so rates are taken from wall time, not the benchmark
// thread's CPU time. The argument, minimum time and real-time setting become part of the run name
// that printRatios looks up.
BENCHMARK(BM_PlainAsioEcho)->Arg(100)->Arg(65536)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SdkEcho)->Arg(100)->Arg(65536)->UseRealTime()->MinTime(1.0);

// Keeps the throughput of every run and prints the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      // A later run with the same name replaces the earlier rate.
      if (it != r.counters.end()) rates[r.benchmark_name()] = it->second.value;
    }
  }
  void printRatios() {
    for (const char* size : {"100", "65536"}) {
      // These keys must match the library's run names exactly, for example
      // BM_SdkEcho/100/min_time:1.000/real_time. If either run is absent, as under a filter, that
      // size prints no ratio.
      std::string sdk = std::string("BM_SdkEcho/") + size + "/min_time:1.000/real_time";
      std::string plain = std::string("BM_PlainAsioEcho/") + size + "/min_time:1.000/real_time";
      if (rates.count(sdk) && rates.count(plain) && rates[plain] > 0)
        printf("throughput ratio SDK / plain asio, %s-byte messages: %.3f\n", size,
               rates[sdk] / rates[plain]);
    }
  }
  std::map<std::string, double> rates;
};

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
