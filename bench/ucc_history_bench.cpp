// A chat's message history: a page of 1,000 older messages merged into a
// history of 100,000 through the history manager, as a history answer
// delivers them (oldest of the page last, each older than everything held),
// against building the same messages and inserting them into a std::map by
// time stamp, in the same run. The ratio printed at the end is our rate
// over the reference's (target: at least 0.5).

#include "RateReporter.h"

#include "UCC/UI/AChat.h"
#include "UCC/UI/AClient.h"
#include "UCC/UI/ChatInfo.h"
#include "UCC/UI/ChatsLists.h"
#include "UCC/UI/Message.h"
#include "UCC/UI/MessageInfo.h"
#include "UCC/UI/NetClient.h"
#include "Utils/SOM.h"

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr unsigned kHeld = 100000;
constexpr unsigned kPage = 1000;

class BenchList : public UCC::UI::AChatsList {
public:
  using AChatsList::AChatsList;
  UCC::UI::AChat* createChat(UCC::UI::AChatInfo* info, UCC::UI::NetClient* nc) override {
    return new UCC::UI::AChat(info, nc);
  }
};

class BenchClient : public UCC::UI::AClient {
public:
  explicit BenchClient(boost::asio::io_context& io) : AClient(io, 1) {}
  ~BenchClient() override { destroy(); }
  UCC::UI::BaseChatsList* createChatsList(UCC::UI::NetClient* nc) override {
    return new BenchList(nc);
  }
  UCC::UI::BaseChatsList* createChannelsList(UCC::UI::NetClient*) override { return nullptr; }
  UCC::UI::BaseChatsList* createConfChatsList(UCC::UI::NetClient*) override { return nullptr; }
  void ioPostUICall(const boost::function<void()>&) override {}
  void onConnectionChanged(UCC::ConnectionState) override {}
  void onError(UCC::Error*) override {}
};

// The received items: stamps from 2^32 up, one a second.
std::vector<RefObj::Ptr<UCC::ChatMessage>> makeItems(uint64_t first, unsigned n) {
  std::vector<RefObj::Ptr<UCC::ChatMessage>> out;
  out.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    RefObj::Ptr<UCC::ChatMessage> m(new UCC::ChatMessage(), RefCounting::Adopt);
    m->chatId = UCP::ChatID(11, 22);
    m->fromUid = 22;
    m->ts = m->editTs = (first + i) << 32;
    m->text = "a message of some ordinary length, about sixty characters";
    out.push_back(m);
  }
  return out;
}

struct World {
  boost::asio::io_context io;
  std::unique_ptr<BenchClient> client;
  RefObj::Ptr<UCC::UI::AChat> chat;
  World() {
    static bool init = (Utils::SOM::instance()->initAll(), true);
    (void)init;
    client.reset(new BenchClient(io));
    client->netClient->myUID = 11;
    client->init("", true);
    const UCP::ChatID id(11, 22);
    RefObj::Ptr<UCC::UI::AChatInfo> info(new UCC::UI::AChatInfo(id, id.type()), RefCounting::Adopt);
    info->resolved = true;
    chat = RefObj::Ptr<UCC::UI::AChat>(client->chatsList->syncChatInfo(info.get()));
  }
  ~World() {
    chat.reset();
    io.stop(); // no chat loop: the client closes on this thread
    client.reset();
  }
};

void BM_HistoryPage(benchmark::State& state) {
  const auto held = makeItems(1000000, kHeld);
  const auto page = makeItems(1000000 - kPage, kPage);
  for (auto _ : state) {
    state.PauseTiming();
    auto w = std::make_unique<World>();
    for (const auto& m : held)
      w->chat->messages.onMessage(UCC::UI::TextMessageInfo(w->chat.get(), m->ts, m), true);
    state.ResumeTiming();
    // Newest of the page first, as a page is replayed from its newest end.
    for (unsigned i = kPage; i-- > 0;)
      w->chat->messages.onMessage(UCC::UI::TextMessageInfo(w->chat.get(), page[i]->ts, page[i]),
                                  true);
    state.PauseTiming();
    if (w->chat->messages.history.size() != kHeld + kPage) state.SkipWithError("page not merged");
    w.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPage);
}

void BM_StdMapPage(benchmark::State& state) {
  const auto held = makeItems(1000000, kHeld);
  const auto page = makeItems(1000000 - kPage, kPage);
  for (auto _ : state) {
    state.PauseTiming();
    std::map<UCP::Timestamp, RefObj::Ptr<UCC::UI::AMessage>> map;
    for (const auto& m : held)
      map.emplace(m->ts, RefObj::Ptr<UCC::UI::AMessage>(
                             new UCC::UI::AMessage(UCC::UI::TextMessageInfo(nullptr, m->ts, m)),
                             RefCounting::Adopt));
    state.ResumeTiming();
    for (unsigned i = kPage; i-- > 0;)
      map.emplace(page[i]->ts,
                  RefObj::Ptr<UCC::UI::AMessage>(new UCC::UI::AMessage(UCC::UI::TextMessageInfo(
                                                     nullptr, page[i]->ts, page[i])),
                                                 RefCounting::Adopt));
    state.PauseTiming();
    if (map.size() != kHeld + kPage) state.SkipWithError("page not merged");
    map.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPage);
}

BENCHMARK(BM_HistoryPage)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5);
BENCHMARK(BM_StdMapPage)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5);

} // namespace

int main(int argc, char** argv) {
  BenchArgs args(argc, argv, {});
  benchmark::Initialize(args.argc(), args.argv());
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto rateOf = [&](const std::string& name) {
    for (const auto& r : reporter.rates)
      if (r.first.compare(0, name.size(), name) == 0) return r.second;
    return 0.0;
  };
  // Rates by CPU time (the benchmark's default): a loaded machine's wall
  // clock swings too much between the two.
  const double ours = rateOf("BM_HistoryPage");
  const double ref = rateOf("BM_StdMapPage");
  if (ours > 0 && ref > 0)
    printf("history page into %u messages against std::map: %.3f (target >= 0.5)\n", kHeld,
           ours / ref);
  return 0;
}
