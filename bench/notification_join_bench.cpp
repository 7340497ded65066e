// Joins of a conference through the meeting client's RT layer into its real
// attendee registry: NOTIFY-JOIN lines of 100 and of 5,000 attendees (half of
// them in pairs that share an audio key, as a telephone leg does), in
// messages of 25 lines, through onRTMessageReceived and the join handler,
// each conference from an empty registry. Items are joins; the ratio printed
// at the end is the rate at 5,000 over the rate at 100 (target >= 0.7: no
// regrouping that grows with the conference).

#include "AttendeesManager.h"
#include "MeetingClient.h"
#include "RTNotificationsController.h"
#include "RateReporter.h"

#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

class BenchClient : public tvrq::MeetingClient {
public:
  using tvrq::MeetingClient::MeetingClient;
  using tvrq::MeetingClient::setStarted;
};

// The bridge's messages for a conference of n attendees.
std::vector<std::string> conference(int n) {
  std::vector<std::string> messages;
  std::string m;
  for (int i = 0; i < n; ++i) {
    m += "NOTIFY-JOIN " + std::to_string(10000 + i) + (i % 2 ? " audio" : " audio,video") +
         (i % 3 ? " Foreign " : " Private ") + std::to_string(100 + i - i % 2) +
         (i % 4 ? " Speaker" : " Moderator") + " False False False False False False False False " +
         std::to_string(1766000001 + i) + " 18005550100 \"\" \"Guest " + std::to_string(i) +
         "\" \"\" \"\" 0 False\r\n";
    if (i % 25 == 24 || i == n - 1) {
      messages.push_back(m);
      m.clear();
    }
  }
  return messages;
}

void Joins(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<std::string> messages = conference(n);
  boost::asio::io_context io;
  for (auto _ : state) {
    state.PauseTiming();
    auto client = boost::make_shared<BenchClient>(
        &io, [](tvrq::VoIPClientDelegate*) { return boost::shared_ptr<kvx::VoIPClient>(); });
    client->createMeetingObjects();
    client->setStarted(true);
    client->getRTNotificationsController()->onRTMessageReceived("NOTIFY-VERSION 4.0.188");
    const auto rt = client->getRTNotificationsController();
    state.ResumeTiming();
    for (const std::string& m : messages)
      rt->onRTMessageReceived(m);
    state.PauseTiming();
    if (client->getAttendeesManager()->getAttendeesCount(-2) != static_cast<uint32_t>(n))
      state.SkipWithError("joins lost");
    client->destroyMeetingObjects();
    io.poll();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(Joins)->Arg(100)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
  BenchArgs args(argc, argv,
                 {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true"});
  benchmark::Initialize(args.argc(), args.argv());
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double small = reporter.rates["Joins/100"], large = reporter.rates["Joins/5000"];
  if (small > 0 && large > 0)
    std::printf("Joins through the RT layer into the registry: %.0f/s at 100, %.0f/s at 5,000, "
                "ratio %.2f (target >= 0.7)\n",
                small, large, large / small);
  return 0;
}
