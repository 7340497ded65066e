// Chat messages from user A to user B through the scripted chat server,
// sent and received through the chat model on both sides (A's chat sends a
// pending message that the server's answer approves; B's chat takes the
// message into its history and announces it), against the two protocol
// clients alone (A's protocol chat sends, B's listener receives, as
// bench/ucc_chat_bench.cpp drives them) on the same server, in the same
// run. Each model has its chat loop and a UI loop of its own.
//
// Each path's messages are sent by the thread its application would send
// them from, and that thread learns of the receipts: the protocol clients'
// by the benchmark's own thread (the receipts wake it), the model's by A's UI
// loop, where the application's sends happen (B's receipts are handed to it
// as a posted call), so that neither path pays a hand-over the application
// would not have.
//
// Batches of kBatch messages with at most kWindow unreceived at any time, a
// model batch and a protocol batch in turn (which goes first alternates);
// the summary gives the median over the repetitions of each repetition's
// ratio, our rate over the reference's (target: at least 0.6).

#include "ASIO/Processor.h"
#include "UCC/Chat.h"
#include "UCC/Client.h"
#include "UCC/UI/AChat.h"
#include "UCC/UI/AClient.h"
#include "UCC/UI/ChatInfo.h"
#include "UCC/UI/ChatsLists.h"
#include "UCC/UI/Message.h"
#include "UCC/UI/NetClient.h"
#include "Utils/SOM.h"

#include "fuzz/UccClientFuzzEntry.h"
#include "support/DPServer.h"

#include <benchmark/benchmark.h>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kBatch = 5000;
constexpr uint32_t kWindow = 64;

// How many of the messages base .. base + n - 1 arrived.
class Receipts {
public:
  // onArrival: called after each new receipt, on the receiving thread.
  void reset(uint32_t base, uint32_t n, std::function<void()> onArrival = {}) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_base = base;
    m_seen.assign(n, false);
    m_count = 0;
    m_awaited = kNobody;
    m_onArrival = std::move(onArrival);
  }
  uint32_t count() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_count;
  }
  void arrived(const std::string& text) {
    if (text.size() < 2 || text[0] != 'm') return;
    const uint32_t index = static_cast<uint32_t>(std::strtoul(text.c_str() + 1, nullptr, 10));
    std::function<void()> onArrival;
    {
      std::lock_guard<std::mutex> g(m_mutex);
      if (index < m_base || index - m_base >= m_seen.size() || m_seen[index - m_base]) return;
      m_seen[index - m_base] = true;
      ++m_count;
      // Only the count awaited wakes the waiter: the model's batch is awaited
      // whole, and a wake-up of the waiting thread for every message would be
      // the benchmark's own work on the cores both paths share.
      if (m_count >= m_awaited) m_cond.notify_all();
      onArrival = m_onArrival;
    }
    if (onArrival) onArrival();
  }
  bool waitFor(uint32_t n) {
    std::unique_lock<std::mutex> g(m_mutex);
    m_awaited = n;
    const bool ok = m_cond.wait_for(g, std::chrono::seconds(30), [&] { return m_count >= n; });
    m_awaited = kNobody;
    return ok;
  }

private:
  static constexpr uint32_t kNobody = UINT32_MAX;
  std::mutex m_mutex;
  std::condition_variable m_cond;
  std::vector<bool> m_seen;
  uint32_t m_base = 0;
  uint32_t m_count = 0;
  uint32_t m_awaited = kNobody;
  std::function<void()> m_onArrival;
};

Receipts g_receipts;

std::string messageText(uint32_t index) {
  std::string t = "m" + std::to_string(index) + ":";
  t.append(32 - std::min<size_t>(32, t.size()), 'x');
  return t;
}

template <class Fn> auto onLoop(ASIO::Processor& loop, Fn fn) -> decltype(fn()) {
  std::promise<decltype(fn())> p;
  boost::asio::post(loop.ioService(), [&] { p.set_value(fn()); });
  return p.get_future().get();
}

// ---------------------------------------------------------------- models

class ReceivingChat : public UCC::UI::AChat {
public:
  using AChat::AChat;
  void onNewMessage(UCC::UI::AMessage* m, bool history) override {
    if (!history && !(m->flags & UCC::UI::AMessage::MF_MINE)) g_receipts.arrived(m->text);
  }
};

class ModelList : public UCC::UI::AChatsList {
public:
  using AChatsList::AChatsList;
  UCC::UI::AChat* createChat(UCC::UI::AChatInfo* info, UCC::UI::NetClient* nc) override {
    return new ReceivingChat(info, nc);
  }
  void onClientReady() override {
    AChatsList::onClientReady();
    ready = true;
  }
  std::atomic<bool> ready{false};
};

class ModelClient : public UCC::UI::AClient {
public:
  ModelClient(ASIO::Processor& chatLoop, ASIO::Processor& ui)
      : AClient(chatLoop.ioService(), 1), m_ui(ui) {}
  ~ModelClient() override { destroy(); }
  UCC::UI::BaseChatsList* createChatsList(UCC::UI::NetClient* nc) override {
    return new ModelList(nc);
  }
  UCC::UI::BaseChatsList* createChannelsList(UCC::UI::NetClient*) override { return nullptr; }
  UCC::UI::BaseChatsList* createConfChatsList(UCC::UI::NetClient*) override { return nullptr; }
  void ioPostUICall(const boost::function<void()>& fn) override {
    boost::asio::post(m_ui.ioService(), fn);
  }
  void onConnectionChanged(UCC::ConnectionState) override {}
  void onError(UCC::Error*) override {}
  ModelList* list() const { return static_cast<ModelList*>(chatsList); }

private:
  ASIO::Processor& m_ui;
};

// ---------------------------------------------------------------- protocol

class ReceivingListener : public vxfuzz::NullUccListener {
public:
  explicit ReceivingListener(bool receiver) : m_receiver(receiver) {}
  std::atomic<unsigned> state{0};
  std::atomic<unsigned> loaded{0};
  void uccStateChanged(UCC::ConnectionState s) override { state = s; }
  void uccChatMessage(RefObj::Ptr<UCC::ChatMessage> m) override {
    if (m_receiver) g_receipts.arrived(m->text);
  }
  void loadChatProgress(uint32_t, UCC::ProgressStatus& s) override {
    if (s.state == 3) ++loaded;
  }

private:
  const bool m_receiver;
};

double threadCpu(ASIO::Processor& loop) {
  return onLoop(loop, [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
  });
}

struct World {
  World() {
    Utils::SOM::instance()->initAll();
    server.start({"--quiet", "1"});
    for (ASIO::Processor* p : {&chatA, &chatB, &uiA, &uiB, &rawA, &rawB}) {
      p->start();
      p->wait4Run();
    }
    // The models: A as user 11, B as user 22.
    onLoop(uiA, [&] {
      a.reset(new ModelClient(chatA, uiA));
      a->init("a", false);
      a->connect(info(11), false);
      return 0;
    });
    onLoop(uiB, [&] {
      b.reset(new ModelClient(chatB, uiB));
      b->init("b", false);
      b->connect(info(22), false);
      return 0;
    });
    for (int i = 0; i < 3000 && !(a->list()->ready && b->list()->ready); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!(a->list()->ready && b->list()->ready)) throw std::runtime_error("models not ready");
    chat = onLoop(uiA, [&] { return a->list()->startPrivateChat(22); });
    // The protocol clients alone: users 33 and 44.
    listenerA = new ReceivingListener(false);
    listenerB = new ReceivingListener(true);
    pa = RefObj::Ptr<UCC::Client>(new UCC::Client(rawA.ioService(), listenerA, false),
                                  RefCounting::Adopt);
    pb = RefObj::Ptr<UCC::Client>(new UCC::Client(rawB.ioService(), listenerB, false),
                                  RefCounting::Adopt);
    login(*pa, *listenerA, 33);
    login(*pb, *listenerB, 44);
    const UCP::ChatID id(33, 44);
    pa->loadChat(id, 0);
    pb->loadChat(id, 0);
    for (int i = 0; i < 3000 && (listenerA->loaded == 0 || listenerB->loaded == 0); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    rawChat.reset(pa->findChat(id));
    if (!rawChat) throw std::runtime_error("the protocol chat did not open");
  }
  ~World() {
    rawChat.reset();
    pa->disconnect();
    pb->disconnect();
    for (int i = 0; i < 1000 && (listenerA->state != 0 || listenerB->state != 0); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pa.reset();
    pb.reset();
    onLoop(uiA, [&] {
      a->disconnect();
      return 0;
    });
    onLoop(uiB, [&] {
      b->disconnect();
      return 0;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    onLoop(uiA, [&] {
      a.reset();
      return 0;
    });
    onLoop(uiB, [&] {
      b.reset();
      return 0;
    });
    for (ASIO::Processor* p : {&chatA, &chatB, &uiA, &uiB, &rawA, &rawB})
      p->stop(true);
    server.stop();
  }
  UCC::ConnectionInfo info(uint64_t uid) const {
    UCC::ConnectionInfo i;
    i.host = "127.0.0.1";
    i.port = server.port();
    i.login = std::to_string(uid);
    i.password = "secret";
    return i;
  }
  void login(UCC::Client& c, ReceivingListener& l, uint64_t uid) {
    c.connect(info(uid));
    for (int n = 0; n < 3000 && l.state != UCC::CS_ESTABLISHED; ++n)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (l.state != UCC::CS_ESTABLISHED) throw std::runtime_error("no login");
  }
  // CPU of the model's four loops, and of the protocol clients' two.
  double modelCpu() {
    return threadCpu(chatA) + threadCpu(chatB) + threadCpu(uiA) + threadCpu(uiB);
  }
  double rawCpu() { return threadCpu(rawA) + threadCpu(rawB); }

  testsupport::DPServer server{std::string(VX_SOURCE_DIR) + "/tests/peers/ucp/ucp-server.js"};
  ASIO::Processor chatA{"bench-chat-a"}, chatB{"bench-chat-b"};
  ASIO::Processor uiA{"bench-ui-a"}, uiB{"bench-ui-b"};
  ASIO::Processor rawA{"bench-raw-a"}, rawB{"bench-raw-b"};
  std::unique_ptr<ModelClient> a, b;
  UCC::UI::AChat* chat = nullptr; // A's chat with B, on uiA
  ReceivingListener* listenerA = nullptr;
  ReceivingListener* listenerB = nullptr;
  RefObj::Ptr<UCC::Client> pa, pb;
  std::unique_ptr<UCC::BaseChat> rawChat;
};

std::unique_ptr<World> g_world;
World& world() {
  if (!g_world) g_world.reset(new World());
  return *g_world;
}

uint32_t g_nextIndex = 0;

// The next batch's texts, made before its clock starts: making up the
// messages is the benchmark's work, not either path's.
uint32_t g_base = 0;
std::vector<std::string> g_texts;
void prepareBatch() {
  g_base = g_nextIndex;
  g_nextIndex += kBatch;
  g_texts.clear();
  for (uint32_t i = 0; i < kBatch; ++i)
    g_texts.push_back(messageText(g_base + i));
}

// The protocol clients' batch: sent from this thread, which the receipts
// wake whenever the window is full.
bool runRawBatch() {
  World& w = world();
  g_receipts.reset(g_base, kBatch);
  for (uint32_t i = 0; i < kBatch; ++i) {
    if (i >= kWindow && !g_receipts.waitFor(i - kWindow + 1)) return false;
    w.rawChat->sendMessage(g_texts[i], "");
  }
  return g_receipts.waitFor(kBatch);
}

// The model's batch: sent on A's UI loop as far as the window allows; the
// receipts on B's UI loop hand the window back to it, one posted call at a
// time (as one wake-up of the protocol clients' sender covers however many
// receipts came meanwhile). A hand-back that runs late sends only what the
// window of the batch then running allows.
class ModelSender {
public:
  void start() {
    m_sent = 0;
    pump();
  }
  void onArrival() {
    if (m_pumpPosted.exchange(true)) return;
    boost::asio::post(world().uiA.ioService(), [this] {
      m_pumpPosted = false;
      pump();
    });
  }

private:
  void pump() { // on A's UI loop
    const uint32_t received = g_receipts.count();
    while (m_sent < kBatch && m_sent < received + kWindow) {
      world().chat->sendMessage(g_texts[m_sent]);
      ++m_sent;
    }
  }
  uint32_t m_sent = 0; // on A's UI loop
  std::atomic<bool> m_pumpPosted{false};
};

ModelSender g_modelSender;

bool runModelBatch() {
  World& w = world();
  g_receipts.reset(g_base, kBatch, [] { g_modelSender.onArrival(); });
  boost::asio::post(w.uiA.ioService(), [] { g_modelSender.start(); });
  return g_receipts.waitFor(kBatch);
}

// One untimed batch of each path first: the first messages of the model
// resolve the chat on B's side, and the server's script compiles as it runs.
void warmUp() {
  static const bool done = [] {
    prepareBatch();
    if (!runRawBatch()) throw std::runtime_error("warm-up messages did not arrive");
    prepareBatch();
    if (!runModelBatch()) throw std::runtime_error("warm-up messages did not arrive");
    return true;
  }();
  (void)done;
}

struct Figures {
  double model = 0, raw = 0, modelCpuUs = 0, rawCpuUs = 0;
};
std::vector<Figures> g_figures;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_ModelsVsProtocolClients(benchmark::State& state) {
  warmUp();
  World& w = world();
  double modelSeconds = 0, rawSeconds = 0, modelCpu = 0, rawCpu = 0;
  uint64_t items = 0;
  bool rawFirst = true;
  auto batch = [&](bool model) {
    prepareBatch();
    const double cpu0 = model ? w.modelCpu() : w.rawCpu();
    const Clock::time_point start = Clock::now();
    if (!(model ? runModelBatch() : runRawBatch())) return false;
    (model ? modelSeconds : rawSeconds) +=
        std::chrono::duration<double>(Clock::now() - start).count();
    (model ? modelCpu : rawCpu) += (model ? w.modelCpu() : w.rawCpu()) - cpu0;
    return true;
  };
  for (auto _ : state) {
    if (!(batch(!rawFirst) && batch(rawFirst))) {
      state.SkipWithError("messages did not arrive");
      return;
    }
    rawFirst = !rawFirst;
    items += kBatch;
  }
  Figures f;
  f.model = items / modelSeconds;
  f.raw = items / rawSeconds;
  f.modelCpuUs = modelCpu * 1e6 / items;
  f.rawCpuUs = rawCpu * 1e6 / items;
  g_figures.push_back(f);
  state.counters["model_msg_per_s"] = f.model;
  state.counters["clients_msg_per_s"] = f.raw;
  state.counters["x_clients"] = f.model / f.raw;
  state.counters["model_cpu_us"] = f.modelCpuUs;
  state.counters["clients_cpu_us"] = f.rawCpuUs;
}

BENCHMARK(BM_ModelsVsProtocolClients)
    ->Iterations(3)
    ->Repetitions(5)
    ->DisplayAggregatesOnly()
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  std::vector<double> ratio, model, raw, cpuRatio;
  for (const Figures& f : g_figures) {
    ratio.push_back(f.model / f.raw);
    model.push_back(f.model);
    raw.push_back(f.raw);
    cpuRatio.push_back(f.rawCpuUs / f.modelCpuUs);
  }
  if (!ratio.empty())
    std::printf("A->B through both models / protocol clients alone: %.3f (%.3f-%.3f, %zu runs; "
                "target >= 0.6); medians %.0f / %.0f msg/s; by CPU per message %.3f\n",
                median(ratio), *std::min_element(ratio.begin(), ratio.end()),
                *std::max_element(ratio.begin(), ratio.end()), ratio.size(), median(model),
                median(raw), median(cpuRatio));
  g_world.reset();
  benchmark::Shutdown();
  return 0;
}
