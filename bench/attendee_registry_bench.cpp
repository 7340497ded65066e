// The attendee registry against plain containers, in the same run:
// - a burst of 1,000 joins (100 people with a computer session and a phone
//   leg sharing an audio key among them) and then their drops, through
//   attendee control into the registry with no delegates, against the same
//   record copies kept in a std::map under one boost::shared_mutex
//   (target ratio >= 0.2);
// - a 500-entry speaker batch through the registry's speaker tracking,
//   against std::partial_sort to the top three plus a lookup each (target
//   ratio >= 0.3).
// The ratios are ours / reference in bursts (batches) per second, from the
// medians of interleaved repetitions.

#include "AttendeesController.h"
#include "AttendeesManager.h"
#include "MeetingAttendee.h"
#include "MeetingClient.h"
#include "RateReporter.h"

#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/lock_types.hpp>
#include <boost/thread/shared_mutex.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace tvrq;

// Builds 1,000 records with distinct ids: 800 single attendees numbered 1 to 800, then 100 pairs
// numbered 1000 to 1199. The distinct ids are what lets the benchmarks expect a count of exactly
// 1,000.
std::vector<MeetingAttendee> people(const boost::shared_ptr<MeetingClient>& client) {
  std::vector<MeetingAttendee> out;
  out.reserve(1000);
  for (types::SessionId id = 1; id <= 800; ++id)
    out.emplace_back(id, "'Attendee " + std::to_string(id) + "'", types::CallRole::Speaker, 0,
                     types::CallOrigin::Private, 1, "user" + std::to_string(id) + "@example.com",
                     "", 0, false, types::MutePolicy::Off, types::MutePolicy::Off,
                     types::MutePolicy::Off, 0);
  for (int p = 0; p < 100; ++p) {
    // Both records of a pair carry the same key, 500 + p: for p = 0 ids 1000 and 1001 share 500,
    // and for p = 99 ids 1198 and 1199 share 599.
    out.emplace_back(1000 + 2 * p, "'Phone'", types::CallRole::Speaker, 500 + p,
                     types::CallOrigin::Foreign, 1, "+1 555 010 " + std::to_string(1000 + p), "", 0,
                     false, types::MutePolicy::Off, types::MutePolicy::Off, types::MutePolicy::Off,
                     0);
    out.emplace_back(1001 + 2 * p, "'Person'", types::CallRole::Speaker, 500 + p,
                     types::CallOrigin::Private, 4, "", "", 0, false, types::MutePolicy::Off,
                     types::MutePolicy::Off, types::MutePolicy::Off, 0);
  }
  for (MeetingAttendee& a : out)
    a.setMeetingClient(client);
  return out;
}

// The factory yields a null VoIPClient, so the client has no call line. The caller's io_context
// must outlive the client, and each benchmark pairs this with destroyMeetingObjects().
boost::shared_ptr<MeetingClient> makeClient(boost::asio::io_context& io) {
  auto client = boost::make_shared<MeetingClient>(
      &io, [](VoIPClientDelegate*) { return boost::shared_ptr<kvx::VoIPClient>(); });
  client->createMeetingObjects();
  return client;
}

void Burst(benchmark::State& state) {
  boost::asio::io_context io;
  const auto client = makeClient(io);
  std::vector<MeetingAttendee> all = people(client);
  const auto control = client->getAttendeesController();
  const auto registry = client->getAttendeesManager();
  for (auto _ : state) {
    for (MeetingAttendee& a : all)
      control->onAttendeeJoined(a);
    // Checked between joins and drops, inside the timed loop; BurstMap makes a matching size check
    // at the same point.
    if (registry->getAttendeesCount(-2) != 1000) state.SkipWithError("joins lost");
    // Dropping everyone returns the registry to empty, so the next iteration repeats the same
    // joins.
    for (const MeetingAttendee& a : all)
      control->onAttendeeLeft(a.getId(), false);
  }
  if (registry->getAttendeesCount(-2) != 0) state.SkipWithError("drops lost");
  client->destroyMeetingObjects();
  // One item is a whole burst of 1,000 joins and 1,000 drops, so the reported rate is bursts per
  // second.
  state.SetItemsProcessed(state.iterations());
}

void BurstMap(benchmark::State& state) {
  boost::asio::io_context io;
  // The client is needed only because people() attaches it to the records, which keeps the copied
  // records the same as in Burst.
  const auto client = makeClient(io);
  const std::vector<MeetingAttendee> all = people(client);
  std::map<types::SessionId, boost::shared_ptr<MeetingAttendee>> map;
  boost::shared_mutex mutex;
  for (auto _ : state) {
    for (const MeetingAttendee& a : all) {
      // The lock is taken for each record, not once for the burst, which makes 2,000 exclusive
      // acquisitions per iteration.
      boost::unique_lock<boost::shared_mutex> l(mutex);
      map[a.getId()] = boost::make_shared<MeetingAttendee>(a);
    }
    if (map.size() != 1000) state.SkipWithError("joins lost");
    for (const MeetingAttendee& a : all) {
      boost::unique_lock<boost::shared_mutex> l(mutex);
      map.erase(a.getId());
    }
  }
  client->destroyMeetingObjects();
  state.SetItemsProcessed(state.iterations());
}

// Gives ids 1 to 500 scattered levels: id 1 gets 919 and id 2 gets 838. As 7919 and 1000 share no
// factor, no two levels are equal, so the top three are unambiguous: ids 321, 284 and 247 with
// 999, 996 and 993.
std::map<unsigned, int> batch() {
  std::map<unsigned, int> levels;
  for (unsigned id = 1; id <= 500; ++id)
    levels[id] = static_cast<int>((id * 7919u) % 1000u);
  return levels;
}

void Speakers(benchmark::State& state) {
  boost::asio::io_context io;
  const auto client = makeClient(io);
  const auto registry = client->getAttendeesManager();
  std::vector<MeetingAttendee> all = people(client);
  // All ids in the batch, 1 to 500, are among these attendees, so no level refers to an unknown
  // one. Filling the registry stays outside the timed loop.
  for (const MeetingAttendee& a : all)
    registry->addAttendee(a);
  registry->announceActiveSpeaker(true, true);
  const std::map<unsigned, int> levels = batch();
  // The same levels are delivered each time, so after the first iteration the batch brings no
  // changed values.
  for (auto _ : state)
    registry->onAttendeeActiveSpeakerUpdated(levels);
  // An id of 0 at the front counts as no speaker, which would mean that the batches had no effect.
  if (registry->getActiveSpeakers(3).front() == 0) state.SkipWithError("no speaker");
  registry->announceActiveSpeaker(false, false);
  client->destroyMeetingObjects();
  state.SetItemsProcessed(state.iterations());
}

void SpeakersPartialSort(benchmark::State& state) {
  std::map<types::SessionId, boost::shared_ptr<int>> known;
  boost::shared_mutex mutex;
  for (types::SessionId id = 1; id <= 1000; ++id)
    known[id] = boost::make_shared<int>(0);
  const std::map<unsigned, int> levels = batch();
  std::vector<std::pair<int, unsigned>> v;
  size_t found = 0;
  for (auto _ : state) {
    // The vector keeps its capacity between iterations, so only the first one allocates.
    v.assign(levels.size(), {});
    size_t i = 0;
    for (const auto& e : levels)
      v[i++] = {e.second, e.first};
    std::partial_sort(v.begin(), v.begin() + 3, v.end(),
                      [](const auto& a, const auto& b) { return a > b; });
    for (size_t k = 0; k < 3; ++k) {
      // Each of the three lookups takes its own shared lock.
      boost::shared_lock<boost::shared_mutex> l(mutex);
      found += known.count(v[k].second);
    }
  }
  // All batch ids are in the map, so each iteration must add exactly three hits. Using the sum
  // also keeps the lookups from being optimized away.
  if (found != 3 * static_cast<size_t>(state.iterations())) state.SkipWithError("lookups lost");
  state.SetItemsProcessed(state.iterations());
}

// The function names serve as keys into reporter.rates in main, so renaming one means changing its
// lookup there.
BENCHMARK(Burst);
BENCHMARK(BurstMap);
BENCHMARK(Speakers);
BENCHMARK(SpeakersPartialSort);

} // namespace

int main(int argc, char** argv) {
  // Interleaving the repetitions in random order spreads drift in machine load over both sides of
  // a ratio.
  BenchArgs args(argc, argv,
                 {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true"});
  benchmark::Initialize(args.argc(), args.argv());
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double burst = reporter.rates["Burst"], map = reporter.rates["BurstMap"];
  // Looking up a benchmark that did not run yields 0, so a filtered run skips the line instead of
  // dividing by zero.
  if (burst > 0 && map > 0)
    std::printf("1,000-attendee burst of joins and drops: ours %.0f/s, std::map %.0f/s, "
                "ratio %.2f (target >= 0.2)\n",
                burst, map, burst / map);
  const double speakers = reporter.rates["Speakers"], sort = reporter.rates["SpeakersPartialSort"];
  if (speakers > 0 && sort > 0)
    std::printf("500-entry speaker batch: ours %.0f/s, std::partial_sort %.0f/s, "
                "ratio %.2f (target >= 0.3)\n",
                speakers, sort, speakers / sort);
  return 0;
}
