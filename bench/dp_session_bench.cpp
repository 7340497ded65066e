// Screen-data throughput of the data-distribution session layer: one
// publisher session puts frames on a screen stream (type 2) and 1, 4 or 16
// subscriber sessions read them back, every session on its own event loop,
// all joined to one conference of the scripted DP server
// (tests/peers/dp/dp-server.js) and linked to each other by their own peer
// listeners on loopback. Whatever path the data takes (straight from the
// publisher or relayed by other subscribers), what counts is the block bytes
// each subscriber reads with nextData.
//
// The reference: one sender writing the same frames (the same packet sizes)
// over 1, 4 or 16 plain loopback TCP connections to reader threads that
// drain them. "x_raw" is the session layer's rate divided by the reference's
// for the same number of receivers, measured in the same run; the ratios are
// printed again at the end. "cpu_ns_per_block" is the whole process's CPU
// time per block delivered, for either (on a loaded machine the rates follow
// the scheduler, this much less); their ratio is printed at the end too.
// "allocs_per_packet" counts the heap allocations of
// the whole process (every thread) per BLOCKS packet put. "fed_by_publisher"
// and "tree_depth" show the
// distribution tree the path finder built; "read_share" the block bytes read
// over those put (about 1 unless subscribers skip frames).
//
// A frame is 64 blocks of 1000 bytes (one BLOCKS packet each, the last one
// ends the frame). Each block starts with its frame number, and frames walk
// over the screen's block ids, so that up to 31 frames in flight never
// overwrite each other's blocks in the kept screen. The publisher keeps at
// most kWindow frames ahead of the slowest subscriber; an iteration is a
// batch of frames, complete when every subscriber has read its last frame.

#include "AllocCounter.h"

#include "ASIO/Processor.h"
#include "DP/CnfManager.h"
#include "DP/CnfNodeList.h"
#include "DP/DataImpl.h"
#include "DP/IEventListener.h"
#include "DP/KVXStream.h"
#include "DP/SessionImpl.h"
#include "DP/Stream.h"
#include "Utils/SOM.h"

#include "support/DPServer.h"

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr unsigned kBlocksPerFrame = 64;
constexpr unsigned kBlockBytes = 1000;
constexpr uint64_t kFramePayload = uint64_t(kBlocksPerFrame) * kBlockBytes;
constexpr unsigned kFramesPerBatch = 16;
constexpr unsigned kWindow = 8;
// 1920x1080 in blocks of 32 pixels: 60 x 34 block ids.
constexpr unsigned kScreenBlocks = 60 * 34;
// A BLOCKS packet of one block on the wire: header, stream-data fields,
// block header, block bytes.
constexpr unsigned kPacketBytes = 8 + 16 + 4 + kBlockBytes;

template <class Fn> auto onLoop(ASIO::EventLoop& loop, Fn fn) -> decltype(fn()) {
  std::packaged_task<decltype(fn())()> task(std::move(fn));
  auto result = task.get_future();
  boost::asio::post(loop.ioService(), [&task] { task(); });
  return result.get();
}

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (!pred()) {
    if (Clock::now() >= end) return pred();
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

double processCpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Receiver rates of the reference (bytes per second) by receiver count, and
// of the session layer, for the final lines.
std::map<int, double> g_rawRate;
std::map<int, double> g_dpRate;
// CPU time of the whole process per block delivered (ns), by receiver count:
// what the machine pays, which a loaded machine's scheduling leaves alone.
std::map<int, double> g_rawCpu;
std::map<int, double> g_dpCpu;

// ---------------------------------------------------------------- reference

int loopbackListener(sockaddr_in& addr) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  addr = sockaddr_in{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 64) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// N loopback connections; a reader thread drains each one.
class RawFanout {
public:
  explicit RawFanout(unsigned n) : m_received(n) {
    sockaddr_in addr;
    int lfd = loopbackListener(addr);
    if (lfd < 0) return;
    for (unsigned i = 0; i < n; ++i) {
      int out = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (out < 0 || ::connect(out, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (out >= 0) ::close(out);
        break;
      }
      int in = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
      if (in < 0) {
        ::close(out);
        break;
      }
      m_out.push_back(out);
      m_in.push_back(in);
    }
    ::close(lfd);
    for (size_t i = 0; i < m_in.size(); ++i)
      m_readers.emplace_back([this, i] { drain(i); });
  }
  ~RawFanout() {
    for (int fd : m_out)
      ::close(fd); // the readers see the end
    for (std::thread& t : m_readers)
      t.join();
    for (int fd : m_in)
      ::close(fd);
  }
  bool ok(unsigned n) const { return m_out.size() == n; }

  bool send(const std::string& bytes) {
    for (int fd : m_out) {
      size_t done = 0;
      while (done < bytes.size()) {
        ssize_t w = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
      }
    }
    return true;
  }
  // Waits until every reader has taken `bytes` in all.
  bool waitAll(uint64_t bytes) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, 30s, [&] {
      for (const auto& r : m_received)
        if (r.load() < bytes) return false;
      return true;
    });
  }

private:
  void drain(size_t i) {
    std::vector<char> buf(256 * 1024);
    for (;;) {
      ssize_t r = ::recv(m_in[i], buf.data(), buf.size(), 0);
      if (r <= 0) break;
      m_received[i].fetch_add(static_cast<uint64_t>(r));
      std::lock_guard<std::mutex> lock(m_mutex);
      m_cond.notify_all();
    }
  }

  std::vector<int> m_out, m_in;
  std::vector<std::atomic<uint64_t>> m_received;
  std::vector<std::thread> m_readers;
  std::mutex m_mutex;
  std::condition_variable m_cond;
};

void BM_RawLoopbackFanout(benchmark::State& state) {
  const unsigned n = static_cast<unsigned>(state.range(0));
  RawFanout fan(n);
  if (!fan.ok(n)) {
    state.SkipWithError("no loopback connections");
    return;
  }
  const std::string frame(size_t(kBlocksPerFrame) * kPacketBytes, 'x');
  uint64_t sent = 0;
  uint64_t frames = 0;
  const double cpuBefore = processCpuSeconds();
  const auto start = Clock::now();
  for (auto _ : state) {
    for (unsigned f = 0; f < kFramesPerBatch; ++f) {
      if (!fan.send(frame)) {
        state.SkipWithError("send failed");
        return;
      }
      sent += frame.size();
      ++frames;
    }
    if (!fan.waitAll(sent)) {
      state.SkipWithError("the readers stalled");
      return;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = processCpuSeconds() - cpuBefore;
  const uint64_t delivered = frames * kFramePayload * n;
  state.SetBytesProcessed(static_cast<int64_t>(delivered));
  if (delivered) {
    const double perBlock = cpu * 1e9 * kBlockBytes / static_cast<double>(delivered);
    state.counters["cpu_ns_per_block"] = perBlock;
    g_rawCpu[n] = perBlock;
  }
  if (seconds > 0) g_rawRate[n] = static_cast<double>(delivered) / seconds;
}

// ---------------------------------------------------------------- sessions

// Started by the first run that needs it, stopped at the end of main.
std::unique_ptr<testsupport::DPServer> g_server;

testsupport::DPServer& server() {
  if (!g_server) {
    g_server.reset(new testsupport::DPServer());
    g_server->start();
  }
  return *g_server;
}

std::string uniqueName(const char* role) {
  static std::atomic<unsigned> counter{0};
  return std::string("dp://bench-") + role + "-" + std::to_string(::getpid()) + "-" +
         std::to_string(++counter) + "/";
}

// One session's listener. A subscriber reads every new data item on its
// event loop as the stream reports it.
class Listener : public DP::IEventListener {
public:
  std::atomic<unsigned> state{0};
  std::atomic<unsigned> cnfId{0};
  std::atomic<unsigned> strmId{0};
  std::atomic<DP::KVXStream*> reader{nullptr};
  std::atomic<uint64_t> bytes{0};     // block bytes read
  std::atomic<uint32_t> lastFrame{0}; // newest frame number read
  std::mutex* notifyMutex = nullptr;
  std::condition_variable* notifyCond = nullptr;

  void detstroyEventListener() override {} // owned by its member
  void onSrvConnectionChanged(unsigned s) override { state = s; }
  void onCnfJoined(unsigned cnf) override { cnfId = cnf; }
  void onCnfKicked(unsigned) override {}
  void onCnfDeclined(const char*, const char*) override {}
  void onAddNewNode(unsigned, unsigned) override {}
  void onGetNodeInfo(unsigned, unsigned) override {}
  void onNodeLeave(unsigned, unsigned) override {}
  void onNodeData(unsigned, RefObj::Ptr<DP::Data>&) override {}
  void onDCNodeData(const Utils::EString&, const void*, unsigned) override {}
  void onStrmStarted(unsigned, unsigned strm) override { strmId = strm; }
  void onStrmJoined(unsigned, unsigned) override {}
  void onStrmData(unsigned, unsigned) override { drain(); }
  void onStrmRData(unsigned, unsigned) override {}
  void onStrmStoped(unsigned, unsigned) override {}
  void onStrmDeclined(unsigned, const char*, const char*) override {}

  // On the session's loop only.
  void drain() {
    DP::KVXStream* kvx = reader.load();
    if (!kvx) return;
    const uint32_t before = lastFrame.load();
    uint32_t newest = before;
    uint64_t got = 0;
    while (DP::Data* d = kvx->nextData()) {
      const unsigned kind = d->flags() & 0xFFFF;
      if (kind == 8 || kind == 9) {
        d->openBlocks();
        DP::Data::BlockInfo block;
        while (d->readBlock(&block)) {
          got += block.size;
          if (block.size >= 4) {
            uint32_t tag;
            std::memcpy(&tag, block.data, 4);
            newest = std::max(newest, tag);
          }
        }
      }
      d->release();
    }
    if (got) bytes.fetch_add(got);
    if (newest != before) {
      lastFrame = newest;
      std::lock_guard<std::mutex> lock(*notifyMutex);
      notifyCond->notify_all();
    }
  }
};

// A session on its own event loop.
class Member {
public:
  Member(const char* role, std::mutex& m, std::condition_variable& c) : m_loop("BenchDP") {
    m_listener.notifyMutex = &m;
    m_listener.notifyCond = &c;
    m_loop.start();
    m_session = static_cast<DP::SessionImpl*>(
        DP::Session::retainSession(uniqueName(role), m_loop.ioService(), nullptr));
    m_session->setDestroyObserver([this](const DP::SessionImpl*) { m_deleted = true; });
  }
  ~Member() {
    if (DP::KVXStream* kvx = m_listener.reader.load()) {
      onLoop(m_loop, [&] {
        m_listener.reader = nullptr;
        return 0;
      });
      delete kvx;
    }
    delete m_publisherStream;
    DP::Session::releaseSession(m_session, true);
    if (!waitUntil([&] { return m_deleted.load(); }, 20s))
      std::fprintf(stderr, "dp_session_bench: a session was not deleted\n");
    m_loop.stop(true);
  }

  bool connect(unsigned port, const std::string& nodeName) {
    if (m_session->start(&m_listener) != 0) return false;
    if (m_session->connectToServer("127.0.0.1", static_cast<int>(port), nodeName.c_str(), 5) != 0)
      return false;
    return true;
  }
  bool ready() const { return m_listener.state.load() == DP::IEventListener::SCS_Ready; }

  DP::SessionImpl* session() { return m_session; }
  Listener& listener() { return m_listener; }
  ASIO::Processor& loop() { return m_loop; }

  // Subscriber: starts reading the stream (any data already kept included).
  bool attach(unsigned cnf, unsigned strm) {
    DP::KVXStream* kvx = m_session->kvxStream(cnf, strm);
    if (!kvx) return false;
    m_listener.reader = kvx;
    boost::asio::post(m_loop.ioService(), [this] { m_listener.drain(); });
    return true;
  }
  // Publisher: its view of the own stream (used from the benchmark thread).
  DP::KVXStream* publisherStream(unsigned cnf, unsigned strm) {
    if (!m_publisherStream) m_publisherStream = m_session->kvxStream(cnf, strm);
    return m_publisherStream;
  }

private:
  ASIO::Processor m_loop;
  Listener m_listener;
  DP::SessionImpl* m_session = nullptr;
  std::atomic<bool> m_deleted{false};
  DP::KVXStream* m_publisherStream = nullptr;
};

// A publisher and N subscribers in one conference with a live screen stream,
// kept across the runs of the same N.
class Swarm {
public:
  explicit Swarm(unsigned n) : m_n(n) {}

  // Empty on success, otherwise what failed.
  std::string setUp() {
    ::setenv("VX_DP_P2PPORT", "0", 1); // each session's peer listener on a free port
    static const bool som = (Utils::SOM::instance()->initAll(), true);
    (void)som;
    testsupport::DPServer& srv = server();
    const std::string room = "bench-room-" + std::to_string(m_n) + "-" + std::to_string(::getpid());

    m_publisher.reset(new Member("pub", m_mutex, m_cond));
    for (unsigned i = 0; i < m_n; ++i)
      m_subs.emplace_back(new Member("sub", m_mutex, m_cond));
    if (!m_publisher->connect(srv.port(), "Publisher")) return "publisher connect refused";
    for (unsigned i = 0; i < m_n; ++i)
      if (!m_subs[i]->connect(srv.port(), "Subscriber" + std::to_string(i)))
        return "subscriber connect refused";
    if (!waitUntil([&] { return allOf([](Member& m) { return m.ready(); }); }, 20s))
      return "not every session got its welcome";

    if (m_publisher->session()->join2Conference(room.c_str()) != 0) return "publisher join refused";
    if (!waitUntil([&] { return m_publisher->listener().cnfId.load() != 0; }, 10s))
      return "publisher not joined";
    m_cnf = m_publisher->listener().cnfId.load();
    for (auto& s : m_subs)
      if (s->session()->join2Conference(room.c_str()) != 0) return "subscriber join refused";
    if (!waitUntil(
            [&] {
              for (auto& s : m_subs)
                if (s->listener().cnfId.load() != m_cnf) return false;
              return true;
            },
            20s))
      return "not every subscriber joined";

    if (m_publisher->session()->startStream(m_cnf, 2, "bench-screen") != 0)
      return "startStream refused";
    if (!waitUntil([&] { return m_publisher->listener().strmId.load() != 0; }, 10s))
      return "stream not started";
    m_strm = m_publisher->listener().strmId.load();
    if (!waitUntil(
            [&] {
              for (auto& s : m_subs)
                if (s->listener().strmId.load() != m_strm) return false;
              return true;
            },
            20s))
      return "not every subscriber heard of the stream";
    m_kvx = m_publisher->publisherStream(m_cnf, m_strm);
    if (!m_kvx) return "no screen stream view for the publisher";
    for (auto& s : m_subs)
      if (!s->attach(m_cnf, m_strm)) return "no screen stream view for a subscriber";

    // 1920x1080 in blocks of 32 pixels (the screen codec's meta words).
    std::vector<unsigned char> meta = {1, 0, 0x80, 0x07, 2, 0, 0x38, 0x04, 3, 0, 32, 0};
    m_kvx->putMeta(meta);

    // Warm-up: frames until every subscriber reads them (peer links come up,
    // seeders are chosen, relays settle).
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline) {
      putFrame();
      if (waitFrames(m_frame, 200ms)) break;
    }
    for (auto& s : m_subs)
      if (s->listener().lastFrame.load() != 0) ++m_fed;
    if (m_fed == 0) return "no subscriber received any frame";
    if (m_fed < m_n)
      std::fprintf(stderr,
                   "dp_session_bench: %u of %u subscribers received no frame in 30 s; "
                   "measuring the %u that did\n",
                   m_n - m_fed, m_n, m_fed);
    // The steady state: everything sent so far is read.
    waitFrames(m_frame, 5s);
    return std::string();
  }

  void putFrame() {
    ++m_frame;
    std::memcpy(m_block.data(), &m_frame, 4);
    for (unsigned b = 0; b < kBlocksPerFrame; ++b) {
      const int id = static_cast<int>((uint64_t(m_frame) * kBlocksPerFrame + b) % kScreenBlocks);
      m_kvx->putBlock(id, m_block.data(), kBlockBytes);
    }
    m_kvx->flushScreen();
  }

  // Waits until every fed subscriber (every subscriber before the warm-up
  // decided) has read frame `frame`.
  bool waitFrames(uint32_t frame, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, timeout, [&] { return fedMinFrame() >= frame; });
  }

  uint32_t fedMinFrame() const {
    uint32_t low = ~0u;
    unsigned counted = 0;
    for (const auto& s : m_subs) {
      const uint32_t f = s->listener().lastFrame.load();
      if (m_fed && f == 0) continue; // one that never got data
      low = std::min(low, f);
      ++counted;
    }
    return counted ? low : 0;
  }

  uint64_t bytesRead() const {
    uint64_t sum = 0;
    for (const auto& s : m_subs)
      sum += s->listener().bytes.load();
    return sum;
  }

  uint32_t frame() const { return m_frame; }
  unsigned fed() const { return m_fed; }

  // The distribution tree as the subscribers' current seeders make it: how
  // many the publisher feeds itself, and the longest path from it (1 when
  // every subscriber is fed directly).
  struct Tree {
    unsigned direct = 0;
    unsigned depth = 0;
  };
  Tree tree() {
    const unsigned origin = m_publisher->session()->myNodeDid();
    std::map<unsigned, unsigned> seederOf;
    for (auto& s : m_subs) {
      const unsigned seeder = onLoop(s->loop(), [&] {
        RefObj::Ptr<DP::Stream> st = s->session()->cnfManager()->getStream(m_cnf, m_strm);
        return st ? st->currentSeeder().did() : 0u;
      });
      seederOf[s->session()->myNodeDid()] = seeder;
    }
    Tree t;
    for (const auto& e : seederOf) {
      if (e.second == origin) ++t.direct;
      unsigned hops = 1;
      for (unsigned at = e.second; at != origin && hops <= m_n; ++hops) {
        auto up = seederOf.find(at);
        if (up == seederOf.end()) break; // no seeder: not on a path from the publisher
        at = up->second;
      }
      t.depth = std::max(t.depth, hops);
    }
    return t;
  }

  ~Swarm() {
    m_subs.clear();
    m_publisher.reset();
  }

private:
  template <class Pred> bool allOf(Pred pred) {
    if (!pred(*m_publisher)) return false;
    for (auto& s : m_subs)
      if (!pred(*s)) return false;
    return true;
  }

  unsigned m_n;
  std::mutex m_mutex;
  std::condition_variable m_cond;
  std::unique_ptr<Member> m_publisher;
  std::vector<std::unique_ptr<Member>> m_subs;
  unsigned m_cnf = 0;
  unsigned m_strm = 0;
  DP::KVXStream* m_kvx = nullptr;
  uint32_t m_frame = 0;
  unsigned m_fed = 0;
  std::vector<char> m_block = std::vector<char>(kBlockBytes, 's');
};

// The swarm of the N being measured (a run for another N replaces it).
std::unique_ptr<Swarm> g_swarm;
unsigned g_swarmN = 0;
std::string g_swarmError;

void BM_DPSessionFanout(benchmark::State& state) {
  const unsigned n = static_cast<unsigned>(state.range(0));
  if (g_swarmN != n) {
    g_swarm.reset();
    g_swarmN = n;
    g_swarm.reset(new Swarm(n));
    try {
      g_swarmError = g_swarm->setUp();
    } catch (const std::exception& e) {
      g_swarmError = e.what();
    }
  }
  if (!g_swarmError.empty()) {
    state.SkipWithError(g_swarmError.c_str());
    return;
  }
  Swarm& sw = *g_swarm;
  const uint64_t before = sw.bytesRead();
  const uint32_t firstFrame = sw.frame();
  const uint64_t allocsBefore = benchalloc::processAllocs();
  const double cpuBefore = processCpuSeconds();
  const auto start = Clock::now();
  for (auto _ : state) {
    for (unsigned f = 0; f < kFramesPerBatch; ++f) {
      sw.putFrame();
      if (sw.frame() > kWindow && !sw.waitFrames(sw.frame() - kWindow, 10s)) {
        state.SkipWithError("a subscriber stopped reading");
        return;
      }
    }
    if (!sw.waitFrames(sw.frame(), 10s)) {
      state.SkipWithError("a subscriber stopped reading");
      return;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const uint64_t allocs = benchalloc::processAllocs() - allocsBefore;
  const double cpu = processCpuSeconds() - cpuBefore;
  const uint64_t delivered = sw.bytesRead() - before;
  // CPU time of the whole process (every thread) per block delivered to a
  // subscriber: what the machine pays, whatever the wall clock does.
  if (delivered) {
    const double perBlock = cpu * 1e9 * kBlockBytes / static_cast<double>(delivered);
    state.counters["cpu_ns_per_block"] = perBlock;
    g_dpCpu[static_cast<int>(n)] = perBlock;
  }
  const uint64_t sent = uint64_t(sw.frame() - firstFrame) * kFramePayload * sw.fed();
  const uint64_t packetsPut = uint64_t(sw.frame() - firstFrame) * kBlocksPerFrame;
  if (packetsPut) state.counters["allocs_per_packet"] = static_cast<double>(allocs) / packetsPut;
  state.SetBytesProcessed(static_cast<int64_t>(delivered));
  state.counters["subscribers_fed"] = sw.fed();
  const Swarm::Tree tree = sw.tree();
  state.counters["fed_by_publisher"] = tree.direct;
  state.counters["tree_depth"] = tree.depth;
  // Block bytes read over block bytes put (times the subscribers): clearly
  // below 1 when subscribers skip frames. A relay may hand kept blocks on out
  // of order, so a few blocks can fall on either side of the run's edges.
  if (sent)
    state.counters["read_share"] = static_cast<double>(delivered) / static_cast<double>(sent);
  if (seconds > 0) {
    const double rate = static_cast<double>(delivered) / seconds;
    g_dpRate[n] = rate;
    auto raw = g_rawRate.find(static_cast<int>(n));
    if (raw != g_rawRate.end() && raw->second > 0) state.counters["x_raw"] = rate / raw->second;
  }
}

} // namespace

// The reference first, so that each receiver count of ours reports against it.
BENCHMARK(BM_RawLoopbackFanout)->Arg(1)->Arg(4)->Arg(16)->UseRealTime();
BENCHMARK(BM_DPSessionFanout)->Arg(1)->Arg(4)->Arg(16)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  g_swarm.reset();
  for (const auto& dp : g_dpRate) {
    auto raw = g_rawRate.find(dp.first);
    if (raw != g_rawRate.end() && raw->second > 0)
      std::printf("screen-data throughput, session layer / raw loopback TCP (%.1f / %.1f MB/s), "
                  "subscribers %d: ratio %.3f (target 0.5)\n",
                  dp.second / 1e6, raw->second / 1e6, dp.first, dp.second / raw->second);
  }
  // Beside it, what each costs the machine: raw CPU over the session
  // layer's for the same blocks (1 would be the session layer as cheap as
  // plain TCP).
  for (const auto& dp : g_dpCpu) {
    auto raw = g_rawCpu.find(dp.first);
    if (raw != g_rawCpu.end() && dp.second > 0)
      std::printf("screen-data CPU per block, raw loopback TCP / session layer (%.0f / %.0f ns), "
                  "subscribers %d: %.3f\n",
                  raw->second, dp.second, dp.first, raw->second / dp.second);
  }
  g_server.reset();
  benchmark::Shutdown();
  return 0;
}
