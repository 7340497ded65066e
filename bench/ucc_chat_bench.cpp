// Chat messages from client A to client B through the scripted chat server
// (tests/peers/ucp/ucp-server.js): rate and latency from A's send to B's
// uccChatMessage, each client on its own event loop, both logged in once.
//
// The reference: two plain TCP sockets on the same server in its raw mode,
// which relays every framed packet of one raw link to the other unchanged
// and does nothing else; the sender writes packets of the same size as A's
// chat-message packet (header, fixed part and the text entry) and a reader
// thread takes them apart by the header's size.
//
// Rate: batches of kBatch messages with at most kWindow unreceived at any
// time, a raw batch and a chat batch in turn (which goes first alternates);
// "x_raw" = our rate over the reference's for the same text size,
// "client_cpu_us" what the two clients' event-loop threads spent per chat
// message. Latency: kRounds messages of each path, one at a time and
// alternating, each sent once the previous one arrived; medians and 99th
// percentiles, "p50_x_raw" our median over the reference's. The server runs
// with --quiet 1 (no per-packet test events). Before the first measurement
// one batch of each path and size runs untimed, so that neither pays for
// the server's script being compiled. "total_cpu_us" / "raw_total_cpu_us":
// the CPU of this process and the server per message of each path.
//
// Every benchmark runs in repetitions; on a shared machine single runs
// swing too much to compare, so the summary printed at the end gives, per
// text size, the median over the repetitions of each repetition's ratio
// (both paths of one repetition saw the same minutes of the machine) with
// the lowest and highest, and the medians of the figures themselves.

#include "ASIO/Processor.h"
#include "UCC/Chat.h"
#include "UCC/Client.h"
#include "Utils/SOM.h"

#include "fuzz/UccClientFuzzEntry.h"
#include "support/DPServer.h"

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kBatch = 10000;
constexpr uint32_t kWindow = 64;
constexpr uint32_t kRounds = 1000;

// Arrival times of the messages base .. base + n - 1, shared by both paths
// (one table of the same size for every batch: no allocation while timed).
class Receipts {
public:
  void reset(uint32_t base, uint32_t n) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_base = base;
    m_at.assign(n, Clock::time_point());
    m_count = 0;
  }
  void arrived(uint32_t index) {
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> g(m_mutex);
    if (index >= m_base && index - m_base < m_at.size() &&
        m_at[index - m_base] == Clock::time_point()) {
      m_at[index - m_base] = now;
      ++m_count;
      m_cond.notify_all();
    }
  }
  // Waits until at least n arrived; false after 30 s.
  bool waitFor(uint32_t n) {
    std::unique_lock<std::mutex> g(m_mutex);
    return m_cond.wait_for(g, std::chrono::seconds(30), [&] { return m_count >= n; });
  }
  Clock::time_point at(uint32_t index) {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_at[index - m_base];
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  std::vector<Clock::time_point> m_at;
  uint32_t m_base = 0;
  uint32_t m_count = 0;
};

Receipts g_receipts;

// The text of message i: its index, then padding up to size bytes.
std::string messageText(uint32_t index, size_t size) {
  std::string t = "m" + std::to_string(index) + ":";
  if (t.size() < size) t.append(size - t.size(), 'x');
  return t;
}

// Reports B's messages to the receipts and both logins and chat loads.
class BenchListener : public vxfuzz::NullUccListener {
public:
  explicit BenchListener(bool receiver) : m_receiver(receiver) {}
  std::atomic<unsigned> state{0};
  std::atomic<unsigned> loaded{0};

  void uccStateChanged(UCC::ConnectionState s) override { state = s; }
  void uccChatMessage(RefObj::Ptr<UCC::ChatMessage> m) override {
    if (m_receiver && m->text.size() > 1 && m->text[0] == 'm')
      g_receipts.arrived(static_cast<uint32_t>(std::strtoul(m->text.c_str() + 1, nullptr, 10)));
  }
  void loadChatProgress(uint32_t, UCC::ProgressStatus& s) override {
    if (s.state == 3) ++loaded;
  }

private:
  const bool m_receiver;
};

// The server and both clients, made once by the first run that needs them.
struct World {
  World() {
    Utils::SOM::instance()->initAll();
    server.start({"--quiet", "1"});
    loopA.start();
    loopB.start();
    loopA.wait4Run();
    loopB.wait4Run();
    listenerA = new BenchListener(false);
    listenerB = new BenchListener(true);
    a = RefObj::Ptr<UCC::Client>(new UCC::Client(loopA.ioService(), listenerA, false),
                                 RefCounting::Adopt);
    b = RefObj::Ptr<UCC::Client>(new UCC::Client(loopB.ioService(), listenerB, false),
                                 RefCounting::Adopt);
    login(*a, *listenerA, 11);
    login(*b, *listenerB, 22);
    const UCP::ChatID chat(11, 22);
    a->loadChat(chat, 0);
    b->loadChat(chat, 0);
    for (int i = 0; i < 3000 && (listenerA->loaded == 0 || listenerB->loaded == 0); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    chatA.reset(a->findChat(chat));
    if (!chatA) throw std::runtime_error("the private chat did not open");
  }
  ~World() {
    chatA.reset();
    a->disconnect();
    b->disconnect();
    for (int i = 0; i < 1000 && (listenerA->state != 0 || listenerB->state != 0); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    a.reset();
    b.reset();
    loopA.stop(true);
    loopB.stop(true);
    server.stop();
  }
  void login(UCC::Client& c, BenchListener& l, uint64_t uid) {
    UCC::ConnectionInfo i;
    i.host = "127.0.0.1";
    i.port = server.port();
    i.login = std::to_string(uid);
    i.password = "secret";
    c.connect(i);
    for (int n = 0; n < 3000 && l.state != UCC::CS_ESTABLISHED; ++n)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (l.state != UCC::CS_ESTABLISHED) throw std::runtime_error("no login");
  }

  // CPU time both clients' event-loop threads have used so far.
  double clientCpuSeconds() { return threadCpu(loopA) + threadCpu(loopB); }
  static double threadCpu(ASIO::Processor& loop) {
    std::promise<double> p;
    boost::asio::post(loop.ioService(), [&p] {
      timespec t{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
      p.set_value(static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9);
    });
    return p.get_future().get();
  }

  // CPU time of this process, every thread (both clients, the sending and
  // the raw reading thread).
  static double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
  }

  // CPU time the scripted server (our child process running node) has used.
  static double serverCpuSeconds() {
    static const std::string stat = [] {
      const std::string self = std::to_string(::getpid());
      for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::ifstream f(e.path() / "stat");
        std::string line;
        if (!std::getline(f, line) || line.find("(node)") == std::string::npos) continue;
        std::istringstream in(line.substr(line.rfind(')') + 2));
        std::string state, ppid;
        in >> state >> ppid;
        if (ppid == self) return (e.path() / "stat").string();
      }
      return std::string();
    }();
    std::ifstream f(stat);
    std::string line;
    if (stat.empty() || !std::getline(f, line)) return 0;
    std::istringstream in(line.substr(line.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields 3 to 13, then utime (14) and stime (15).
    for (int i = 3; i <= 13; ++i)
      in >> field;
    in >> utime >> stime;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

  testsupport::DPServer server{std::string(VX_SOURCE_DIR) + "/tests/peers/ucp/ucp-server.js"};
  ASIO::Processor loopA{"bench-ucc-a"};
  ASIO::Processor loopB{"bench-ucc-b"};
  BenchListener* listenerA = nullptr;
  BenchListener* listenerB = nullptr;
  RefObj::Ptr<UCC::Client> a;
  RefObj::Ptr<UCC::Client> b;
  std::unique_ptr<UCC::BaseChat> chatA;
};

std::unique_ptr<World> g_world;

World& world() {
  if (!g_world) g_world.reset(new World());
  return *g_world;
}

// The raw reference: two raw links and a reader thread on the second.
class RawPair {
public:
  explicit RawPair(unsigned port) {
    m_send = open(port);
    m_recv = open(port);
    m_reader = std::thread([this] { read(); });
  }
  ~RawPair() {
    ::shutdown(m_send, SHUT_RDWR);
    ::shutdown(m_recv, SHUT_RDWR);
    m_reader.join();
    ::close(m_send);
    ::close(m_recv);
  }
  // A packet of the size of A's chat message with this text: header, the
  // 80-byte fixed part (the index at its start) and the text entry.
  static std::string packetFor(uint32_t index, const std::string& text) {
    const size_t entry = text.size() <= 254 ? 5 + text.size() : 8 + text.size();
    std::string p(96 + entry, '\0');
    const uint32_t size = static_cast<uint32_t>(p.size()), type = 18;
    std::memcpy(&p[0], &size, 4);
    std::memcpy(&p[8], &type, 4);
    std::memcpy(&p[16], &index, 4);
    const uint32_t len = static_cast<uint32_t>(text.size());
    if (len <= 254) {
      const uint32_t word = (1u << 24) | 15;
      std::memcpy(&p[96], &word, 4);
      p[100] = static_cast<char>(len);
      std::memcpy(&p[101], text.data(), len);
    } else {
      const uint32_t word = (2u << 24) | 15;
      std::memcpy(&p[96], &word, 4);
      std::memcpy(&p[100], &len, 4);
      std::memcpy(&p[104], text.data(), len);
    }
    return p;
  }
  void send(const std::string& packet) {
    size_t done = 0;
    while (done < packet.size()) {
      const ssize_t n = ::send(m_send, packet.data() + done, packet.size() - done, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("raw send failed");
      done += static_cast<size_t>(n);
    }
  }

private:
  static int open(unsigned port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0)
      throw std::runtime_error("raw connect failed");
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    if (::send(fd, "RAW\n", 4, MSG_NOSIGNAL) != 4) throw std::runtime_error("raw hello failed");
    return fd;
  }
  bool readAll(void* to, size_t n) {
    char* p = static_cast<char*>(to);
    while (n) {
      const ssize_t got = ::recv(m_recv, p, n, 0);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }
  void read() {
    std::vector<char> body;
    char head[16];
    while (readAll(head, sizeof(head))) {
      uint32_t size;
      std::memcpy(&size, head, 4);
      if (size < 20) return;
      body.resize(size - 16);
      if (!readAll(body.data(), body.size())) return;
      uint32_t index;
      std::memcpy(&index, body.data(), 4);
      g_receipts.arrived(index);
    }
  }

  int m_send = -1;
  int m_recv = -1;
  std::thread m_reader;
};

std::unique_ptr<RawPair> g_raw;

RawPair& raw() {
  if (!g_raw) {
    World& w = world();
    g_raw.reset(new RawPair(w.server.port()));
    // The server marks each link raw once its first bytes arrive; both must
    // be, or the first packets would be relayed to nobody.
    for (int i = 0; i < 1000 && w.server.findEvents({"\"ev\":\"raw\""}).size() < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return *g_raw;
}

// Message indices keep growing across runs, so that a late arrival of an
// earlier run never counts in a later one.
uint32_t g_nextIndex = 0;

// One repetition's figures of both paths for one text size.
struct RateFigures {
  double chat = 0;
  double raw = 0;
};
struct LatencyFigures {
  double chatP50 = 0, chatP99 = 0;
  double rawP50 = 0, rawP99 = 0;
};
std::map<int64_t, std::vector<RateFigures>> g_rates;
std::map<int64_t, std::vector<LatencyFigures>> g_latencies;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

template <class SendFn> bool runBatch(SendFn send, size_t textSize) {
  const uint32_t base = g_nextIndex;
  g_nextIndex += kBatch;
  g_receipts.reset(base, kBatch);
  for (uint32_t i = 0; i < kBatch; ++i) {
    if (i >= kWindow && !g_receipts.waitFor(i - kWindow + 1)) return false;
    send(base + i, messageText(base + i, textSize));
  }
  return g_receipts.waitFor(kBatch);
}

void sendChat(uint32_t, const std::string& text) {
  world().chatA->sendMessage(text, "");
}
void sendRaw(uint32_t index, const std::string& text) {
  raw().send(RawPair::packetFor(index, text));
}

// One untimed batch of each path and size before the first measurement:
// the server's script is compiled as it runs, and a path's first batch
// would otherwise pay for that.
void warmUp() {
  static const bool done = [] {
    raw();
    for (size_t size : {32, 1024})
      if (!runBatch(sendRaw, size) || !runBatch(sendChat, size))
        throw std::runtime_error("warm-up messages did not arrive");
    return true;
  }();
  (void)done;
}

// Batches of both paths in turn, so that both see the same machine.
void BM_RateVsRawRelay(benchmark::State& state) {
  warmUp();
  const size_t textSize = static_cast<size_t>(state.range(0));
  uint64_t items = 0;
  double chatSeconds = 0, rawSeconds = 0, cpu = 0, chatServer = 0, rawServer = 0;
  double chatProcess = 0, rawProcess = 0;
  bool rawFirst = true;
  auto rawBatch = [&] {
    const double server0 = World::serverCpuSeconds();
    const double process0 = World::processCpuSeconds();
    const Clock::time_point start = Clock::now();
    if (!runBatch(sendRaw, textSize)) return false;
    rawSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    rawServer += World::serverCpuSeconds() - server0;
    rawProcess += World::processCpuSeconds() - process0;
    return true;
  };
  auto chatBatch = [&] {
    const double server0 = World::serverCpuSeconds();
    const double process0 = World::processCpuSeconds();
    const double cpu0 = world().clientCpuSeconds();
    const Clock::time_point start = Clock::now();
    if (!runBatch(sendChat, textSize)) return false;
    chatSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    cpu += world().clientCpuSeconds() - cpu0;
    chatServer += World::serverCpuSeconds() - server0;
    chatProcess += World::processCpuSeconds() - process0;
    return true;
  };
  for (auto _ : state) {
    const bool ok = rawFirst ? rawBatch() && chatBatch() : chatBatch() && rawBatch();
    if (!ok) {
      state.SkipWithError("messages did not arrive");
      return;
    }
    rawFirst = !rawFirst;
    items += kBatch;
  }
  RateFigures f;
  f.chat = items / chatSeconds;
  f.raw = items / rawSeconds;
  g_rates[state.range(0)].push_back(f);
  state.counters["chat_msg_per_s"] = f.chat;
  state.counters["raw_msg_per_s"] = f.raw;
  state.counters["x_raw"] = f.chat / f.raw;
  // What our two clients spent per message (sending, answers, receiving),
  // apart from the scripted server's share.
  state.counters["client_cpu_us"] = cpu * 1e6 / items;
  // And the scripted server's, per message of each path.
  state.counters["server_cpu_us"] = chatServer * 1e6 / items;
  state.counters["raw_server_cpu_us"] = rawServer * 1e6 / items;
  // Everything per message of each path: this process (clients, or the raw
  // sender and reader) and the server.
  state.counters["total_cpu_us"] = (chatProcess + chatServer) * 1e6 / items;
  state.counters["raw_total_cpu_us"] = (rawProcess + rawServer) * 1e6 / items;
}

// One message of each path in turn, each sent once the previous arrived.
void BM_LatencyVsRawRelay(benchmark::State& state) {
  warmUp();
  const size_t textSize = static_cast<size_t>(state.range(0));
  std::vector<double> chatUs, rawUs;
  for (auto _ : state) {
    const uint32_t base = g_nextIndex;
    g_nextIndex += 2 * kRounds;
    g_receipts.reset(base, 2 * kRounds);
    for (uint32_t i = 0; i < 2 * kRounds; ++i) {
      const bool chat = i % 2 == 1;
      const std::string text = messageText(base + i, textSize);
      const Clock::time_point start = Clock::now();
      if (chat)
        sendChat(base + i, text);
      else
        sendRaw(base + i, text);
      if (!g_receipts.waitFor(i + 1)) {
        state.SkipWithError("messages did not arrive");
        return;
      }
      (chat ? chatUs : rawUs)
          .push_back(
              std::chrono::duration<double, std::micro>(g_receipts.at(base + i) - start).count());
    }
  }
  auto fill = [](std::vector<double>& us, double& p50, double& p99) {
    std::sort(us.begin(), us.end());
    p50 = us[us.size() / 2];
    p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  };
  LatencyFigures f;
  fill(chatUs, f.chatP50, f.chatP99);
  fill(rawUs, f.rawP50, f.rawP99);
  g_latencies[state.range(0)].push_back(f);
  state.counters["chat_p50_us"] = f.chatP50;
  state.counters["chat_p99_us"] = f.chatP99;
  state.counters["raw_p50_us"] = f.rawP50;
  state.counters["raw_p99_us"] = f.rawP99;
  state.counters["p50_x_raw"] = f.chatP50 / f.rawP50;
}

} // namespace

// Raw and chat interleaved inside every repetition; 5 batches of each path
// per repetition, 1 000 latency rounds of each.
BENCHMARK(BM_RateVsRawRelay)
    ->Arg(32)
    ->Arg(1024)
    ->Iterations(5)
    ->Repetitions(7)
    ->DisplayAggregatesOnly()
    ->UseRealTime();
BENCHMARK(BM_LatencyVsRawRelay)
    ->Arg(32)
    ->Arg(1024)
    ->Iterations(1)
    ->Repetitions(7)
    ->DisplayAggregatesOnly()
    ->UseRealTime();

namespace {

// "median (lowest-highest)" of the values.
std::string spread(const std::vector<double>& v) {
  char text[96];
  std::snprintf(text, sizeof(text), "%.3f (%.3f-%.3f, %zu runs)", median(v),
                *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()),
                v.size());
  return text;
}

void printSummary() {
  for (const auto& r : g_rates) {
    std::vector<double> ratio, chat, rawRate;
    for (const RateFigures& f : r.second) {
      ratio.push_back(f.chat / f.raw);
      chat.push_back(f.chat);
      rawRate.push_back(f.raw);
    }
    std::printf("chat A->B rate / raw relay, %ld-byte text: %s; medians %.0f / %.0f msg/s\n",
                static_cast<long>(r.first), spread(ratio).c_str(), median(chat), median(rawRate));
  }
  for (const auto& l : g_latencies) {
    std::vector<double> ratio, c50, r50, c99, r99;
    for (const LatencyFigures& f : l.second) {
      ratio.push_back(f.chatP50 / f.rawP50);
      c50.push_back(f.chatP50);
      r50.push_back(f.rawP50);
      c99.push_back(f.chatP99);
      r99.push_back(f.rawP99);
    }
    std::printf("chat A->B p50 latency / raw relay, %ld-byte text: %s; medians p50 %.1f / %.1f "
                "us, p99 %.0f / %.0f us\n",
                static_cast<long>(l.first), spread(ratio).c_str(), median(c50), median(r50),
                median(c99), median(r99));
  }
}

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  printSummary();
  g_raw.reset();
  g_world.reset();
  benchmark::Shutdown();
  return 0;
}
