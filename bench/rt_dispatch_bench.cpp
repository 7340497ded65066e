// A burst of 1,000 NOTIFY-JOIN lines of the conference bridge through the
// meeting client's RT parser and dispatch table to an empty handler, against
// the same text cut with boost::tokenizer (char_separator for the lines,
// escaped_list_separator for the tokens) and the same map lookup, in the same
// run. The ratio printed at the end is ours / boost in bursts per second
// (target >= 2), from the medians of interleaved repetitions.

#include "MeetingClient.h"
#include "NotificationHandler.h"
#include "RTNotificationsController.h"
#include "RateReporter.h"

#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>
#include <boost/tokenizer.hpp>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

const std::string& burst() {
  static const std::string text = [] {
    std::string t;
    for (int i = 0; i < 1000; ++i) {
      t += "NOTIFY-JOIN " + std::to_string(1000 + i) + " \"Attendee Number " + std::to_string(i) +
           "\" Speaker " + std::to_string(7000 + i / 2) + " Private on,h,p +1555010" +
           std::to_string(i % 10) +
           " 5550199 1700000000 False False Relaxed False 0 -1 False False \"user@example.com\" "
           "424242 False 3\r\n";
    }
    return t;
  }();
  return text;
}

class JoinCounter : public tvrq::NotificationHandler {
public:
  JoinCounter() {
    addFunction("NOTIFY-JOIN", [this](const Tokens& t) { tokens += t.size(); });
  }
  virtual ~JoinCounter() = default;
  size_t tokens = 0;
};

void Ours(benchmark::State& state) {
  boost::asio::io_context io;
  auto client = boost::make_shared<tvrq::MeetingClient>(
      &io, [](tvrq::VoIPClientDelegate*) { return boost::shared_ptr<kvx::VoIPClient>(); });
  client->createMeetingObjects();
  JoinCounter handler;
  auto rt = client->getRTNotificationsController();
  // The standard handlers leave the dispatch table: the counter alone takes
  // NOTIFY-JOIN, so that this measures the parser and the dispatch.
  rt->unregisterHandlers();
  rt->addHandler(&handler);
  const std::string& text = burst();
  for (auto _ : state)
    rt->onRTMessageReceived(text);
  if (handler.tokens != 22u * 1000 * static_cast<size_t>(state.iterations()))
    state.SkipWithError("tokens lost");
  rt->deleteHandler(&handler);
  rt.reset();
  client->destroyMeetingObjects();
  state.SetItemsProcessed(state.iterations());
}

void Boost(benchmark::State& state) {
  using Lines = boost::tokenizer<boost::char_separator<char>>;
  using Tokens = boost::tokenizer<boost::escaped_list_separator<char>>;
  JoinCounter handler;
  std::map<std::string, tvrq::NotificationHandler*> table{{"NOTIFY-JOIN", &handler}};
  const boost::char_separator<char> lineSep("\r\n");
  const boost::escaped_list_separator<char> tokenSep('\\', ' ', '"');
  const std::string& text = burst();
  std::vector<std::string> tokens;
  for (auto _ : state) {
    for (const std::string& line : Lines(text, lineSep)) {
      tokens.clear();
      for (const std::string& t : Tokens(line, tokenSep))
        if (!t.empty()) tokens.push_back(t);
      if (tokens.empty()) continue;
      const auto it = table.find(tokens[0]);
      if (it != table.end()) it->second->handle(tokens);
    }
  }
  if (handler.tokens != 22u * 1000 * static_cast<size_t>(state.iterations()))
    state.SkipWithError("tokens lost");
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(Ours);
BENCHMARK(Boost);

} // namespace

int main(int argc, char** argv) {
  BenchArgs args(argc, argv,
                 {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true"});
  benchmark::Initialize(args.argc(), args.argv());
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.rates["Ours"], ref = reporter.rates["Boost"];
  if (ours > 0 && ref > 0)
    std::printf("RT burst of 1,000 NOTIFY-JOIN lines: ours %.0f/s, boost::tokenizer %.0f/s, "
                "ratio %.2f (target >= 2)\n",
                ours, ref, ours / ref);
  return 0;
}
