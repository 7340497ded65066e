// The chat model's event path: 100,000 message tasks, ready (their chat is
// resolved), queued on the chat loop's thread and carried by the resolver to
// their UI step on a second loop's thread, until the UI chat has them all;
// against boost::asio::post of closures of the same shape (a counted
// reference to the message, the same UI-side lookup and call) between the
// same two threads, in the same run. The ratio printed at the end is our
// rate over the reference's (target: at least 0.5), and the same ratio by
// the CPU time the two loops' threads spent per message (what a loaded
// machine's wall clock hides).
//
// Then the time from a recent-chats answer naming 1,000 chats the model does
// not know (fed to the model as the protocol client reports them) until the
// list learns that the answer is done: every chat asked for in one resolve
// request to the scripted chat server, its records moved in, each chat
// unlocked and copied to the UI first.

#include "RateReporter.h"

#include "ASIO/Processor.h"
#include "UCC/UI/AChat.h"
#include "UCC/UI/AClient.h"
#include "UCC/UI/ChatInfo.h"
#include "UCC/UI/ChatTasks.h"
#include "UCC/UI/ChatsLists.h"
#include "UCC/UI/MessageInfo.h"
#include "UCC/UI/NetClient.h"
#include "UCC/UI/Resolver.h"
#include "Utils/SOM.h"

#include "support/DPServer.h"

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

constexpr unsigned kTasks = 100000;
constexpr unsigned kChats = 1000;

// The calling thread's CPU clock.
clockid_t threadClock() {
  clockid_t id;
  if (pthread_getcpuclockid(pthread_self(), &id) != 0) throw std::runtime_error("no thread clock");
  return id;
}

uint64_t clockNs(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

template <class Fn> auto onLoop(ASIO::Processor& loop, Fn fn) -> decltype(fn()) {
  std::promise<decltype(fn())> p;
  boost::asio::post(loop.ioService(), [&] { p.set_value(fn()); });
  return p.get_future().get();
}

class CountingChat : public UCC::UI::AChat {
public:
  CountingChat(UCC::UI::AChatInfo* info, UCC::UI::NetClient* nc) : AChat(info, nc) {}
  void onMessage(const UCC::UI::MessageInfo&, bool) override {
    if (++count == target) {
      std::lock_guard<std::mutex> g(mutex);
      cond.notify_all();
    }
  }
  void waitAll() {
    std::unique_lock<std::mutex> g(mutex);
    if (!cond.wait_for(g, std::chrono::seconds(60), [&] { return count.load() >= target; }))
      throw std::runtime_error("messages lost");
  }
  std::atomic<unsigned> count{0};
  unsigned target = 0;
  std::mutex mutex;
  std::condition_variable cond;
};

class BenchList : public UCC::UI::AChatsList {
public:
  explicit BenchList(UCC::UI::NetClient* nc) : AChatsList(nc) {}
  UCC::UI::AChat* createChat(UCC::UI::AChatInfo* info, UCC::UI::NetClient* nc) override {
    return new CountingChat(info, nc);
  }
  void onRecentDone(const UCC::ProgressStatus& s) override {
    AChatsList::onRecentDone(s);
    std::lock_guard<std::mutex> g(mutex);
    recentDone = true;
    cond.notify_all();
  }
  std::mutex mutex;
  std::condition_variable cond;
  bool recentDone = false;
};

class BenchClient : public UCC::UI::AClient {
public:
  BenchClient(boost::asio::io_context& chat, ASIO::Processor& ui, uint32_t flags)
      : AClient(chat, flags), m_ui(ui) {}
  ~BenchClient() override { destroy(); }
  UCC::UI::BaseChatsList* createChatsList(UCC::UI::NetClient* nc) override {
    return new BenchList(nc);
  }
  UCC::UI::BaseChatsList* createChannelsList(UCC::UI::NetClient*) override { return nullptr; }
  UCC::UI::BaseChatsList* createConfChatsList(UCC::UI::NetClient*) override { return nullptr; }
  void ioPostUICall(const boost::function<void()>& fn) override {
    boost::asio::post(m_ui.ioService(), fn);
  }
  void onConnectionChanged(UCC::ConnectionState) override {}
  void onError(UCC::Error*) override {}
  BenchList* list() { return static_cast<BenchList*>(chatsList); }

private:
  ASIO::Processor& m_ui;
};

// The two loops and a model whose network side is marked connected, with
// one chat resolved and shown.
struct QueueWorld {
  QueueWorld() {
    Utils::SOM::instance()->initAll();
    io.start();
    ui.start();
    io.wait4Run();
    ui.wait4Run();
    ioClock = onLoop(io, threadClock);
    uiClock = onLoop(ui, threadClock);
    onLoop(ui, [&] {
      client.reset(new BenchClient(io.ioService(), ui, 0));
      client->init("", false);
      return 0;
    });
    onLoop(io, [&] {
      UCC::UI::NetClient* nc = client->netClient;
      nc->loggedIn = nc->connected = true;
      UCC::UI::AChatInfo* c = nc->resolver->requestChat(chat, 0);
      c->loaded = c->resolved = true;
      return 0;
    });
    // The chat's unlock task ran and its copy reached the list.
    for (int i = 0; i < 1000 && !onLoop(ui, [&] { return client->list()->findByChatID(chat); });
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    target =
        static_cast<CountingChat*>(onLoop(ui, [&] { return client->list()->findByChatID(chat); }));
    if (!target) throw std::runtime_error("chat not shown");
    for (unsigned i = 0; i < kTasks; ++i) {
      RefObj::Ptr<UCC::ChatMessage> m(new UCC::ChatMessage(), RefCounting::Adopt);
      m->chatId = chat;
      m->ts = m->editTs = 0x100000000ull + i;
      m->fromHistory = true; // the sync time stays; only the queue is measured
      messages.push_back(m);
    }
  }
  ~QueueWorld() {
    onLoop(io, [&] {
      client->netClient->loggedIn = client->netClient->connected = false;
      return 0;
    });
    onLoop(ui, [&] {
      client.reset();
      return 0;
    });
    io.stop(true);
    ui.stop(true);
  }
  ASIO::Processor io{"ucc-io"};
  ASIO::Processor ui{"ucc-ui"};
  std::unique_ptr<BenchClient> client;
  const UCP::ChatID chat{11, 22};
  CountingChat* target = nullptr;
  std::vector<RefObj::Ptr<UCC::ChatMessage>> messages;
  clockid_t ioClock{}, uiClock{};
  uint64_t loopsCpuNs() const { return clockNs(ioClock) + clockNs(uiClock); }
};

// CPU time of both loops' threads per message, over the run's iterations.
void reportLoopsCpu(benchmark::State& state, uint64_t ns) {
  state.counters["loops_cpu_ns_per_msg"] =
      static_cast<double>(ns) / (static_cast<double>(state.iterations()) * kTasks);
}

QueueWorld& queueWorld() {
  static QueueWorld w;
  return w;
}

void BM_MessageTasks(benchmark::State& state) {
  QueueWorld& w = queueWorld();
  uint64_t cpu = 0;
  for (auto _ : state) {
    const uint64_t cpu0 = w.loopsCpuNs();
    w.target->count = 0;
    w.target->target = kTasks;
    boost::asio::post(w.io.ioService(), [&w] {
      UCC::UI::Resolver* r = w.client->netClient->resolver.get();
      for (RefObj::Ptr<UCC::ChatMessage>& m : w.messages)
        r->putTask(new UCC::UI::MessageTask(m));
    });
    w.target->waitAll();
    cpu += w.loopsCpuNs() - cpu0;
  }
  reportLoopsCpu(state, cpu);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kTasks);
}

// The same closure shape: a counted message and a counted net client, the UI
// step looking the chat up in the list and handing it the message record.
void BM_AsioPost(benchmark::State& state) {
  QueueWorld& w = queueWorld();
  uint64_t cpu = 0;
  for (auto _ : state) {
    const uint64_t cpu0 = w.loopsCpuNs();
    w.target->count = 0;
    w.target->target = kTasks;
    boost::asio::post(w.io.ioService(), [&w] {
      RefObj::Ptr<UCC::UI::NetClient> nc(w.client->netClient);
      for (RefObj::Ptr<UCC::ChatMessage>& m : w.messages) {
        RefObj::Ptr<UCC::ChatMessage> msg(m);
        boost::asio::post(w.ui.ioService(), [nc, msg] {
          if (!nc->uiClient) return;
          UCC::UI::BaseChatsList* list = nc->uiClient->listForType(msg->chatId.type());
          UCC::UI::AChat* chat = list ? list->findByChatID(msg->chatId) : nullptr;
          if (!chat) return;
          UCC::UI::TextMessageInfo info(chat, msg->ts, msg);
          chat->onMessage(info, msg->fromHistory);
        });
      }
    });
    w.target->waitAll();
    cpu += w.loopsCpuNs() - cpu0;
  }
  reportLoopsCpu(state, cpu);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kTasks);
}

BENCHMARK(BM_MessageTasks)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->DisplayAggregatesOnly();
BENCHMARK(BM_AsioPost)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->DisplayAggregatesOnly();

// A recent-chats answer naming kChats private chats of user 11 that the
// model does not know, through the scripted chat server.
void BM_RecentChatsToUI(benchmark::State& state) {
  Utils::SOM::instance()->initAll();
  testsupport::DPServer server(std::string(VX_SOURCE_DIR) + "/tests/peers/ucp/ucp-server.js");
  server.start({"--quiet", "1"});
  ASIO::Processor io{"ucc-io"}, ui{"ucc-ui"};
  io.start();
  ui.start();
  io.wait4Run();
  ui.wait4Run();
  uint64_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<BenchClient> client;
    onLoop(ui, [&] {
      // Members are not resolved (client flag bit 0 clear): the chats only.
      client.reset(new BenchClient(io.ioService(), ui, 0));
      client->init("", false);
      UCC::ConnectionInfo i;
      i.host = "127.0.0.1";
      i.port = server.port();
      i.login = "11";
      i.password = "secret";
      client->connect(i, false);
      return 0;
    });
    for (int n = 0; n < 3000 && !onLoop(ui, [&] { return client->ready; }); ++n)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    BenchList* list = client->list();
    const uint64_t base = 1000000 * ++round;
    state.ResumeTiming();
    onLoop(io, [&] {
      UCC::UI::NetClient* nc = client->netClient;
      for (unsigned k = 0; k < kChats; ++k) {
        UCC::ProgressStatus item(UCC::PS_ITEM);
        item.objectId = UCP::ChatID(11, base + k);
        item.timestamp = 0x200000000ull + k;
        UCC::UI::RecentChatsTask::onStatus(item, 1, nc);
      }
      UCC::ProgressStatus done(UCC::PS_DONE);
      done.value = kChats;
      UCC::UI::RecentChatsTask::onStatus(done, 1, nc);
      return 0;
    });
    {
      std::unique_lock<std::mutex> g(list->mutex);
      if (!list->cond.wait_for(g, std::chrono::seconds(60), [&] { return list->recentDone; }))
        state.SkipWithError("the recent chats never reached the list");
    }
    state.PauseTiming();
    const size_t shown = onLoop(ui, [&] { return list->calcSize(); });
    if (shown != kChats) state.SkipWithError("chats missing on the UI");
    onLoop(ui, [&] {
      client->disconnect();
      return 0;
    });
    for (int n = 0; n < 3000 && onLoop(io, [&] { return client->netClient->connected.load(); });
         ++n)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    onLoop(ui, [&] {
      client.reset();
      return 0;
    });
    state.ResumeTiming();
  }
  io.stop(true);
  ui.stop(true);
  server.stop();
}

BENCHMARK(BM_RecentChatsToUI)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

// The rates, and the median of each benchmark's loops' CPU per message.
class ModelReporter : public RateReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("loops_cpu_ns_per_msg");
      if (run.error_occurred || it == run.counters.end()) continue;
      benchmark::BenchmarkName name = run.run_name;
      name.repetitions.clear();
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
        cpuNs[name.str()] = it->second;
    }
    RateReporter::ReportRuns(runs);
  }
  std::map<std::string, double> cpuNs;
};

int main(int argc, char** argv) {
  BenchArgs args(argc, argv, {"--benchmark_enable_random_interleaving=true"});
  benchmark::Initialize(args.argc(), args.argv());
  ModelReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.rates["BM_MessageTasks/real_time"];
  const double theirs = reporter.rates["BM_AsioPost/real_time"];
  const double oursCpu = reporter.cpuNs["BM_MessageTasks/real_time"];
  const double theirsCpu = reporter.cpuNs["BM_AsioPost/real_time"];
  if (ours > 0 && theirs > 0 && oursCpu > 0 && theirsCpu > 0)
    std::printf("message tasks / asio::post rate: %.2f (target >= 0.5); by the loops' CPU time: "
                "%.2f (%.0f ns against %.0f ns a message)\n",
                ours / theirs, theirsCpu / oursCpu, oursCpu, theirsCpu);
  benchmark::Shutdown();
  return 0;
}
