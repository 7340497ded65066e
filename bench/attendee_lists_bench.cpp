// The meeting window's long lists against what they compete with, in the
// same run:
//  - an updated poll of a 40-row page of the attendee list over 2,000
//    attendees (the real active-speaker seats over the fake session) against
//    copying the seats' ordered collection and building the 40 row objects
//    and the answer by hand (target: at least 0.5);
//  - a poll that is not updated: heap allocations per poll (target: none);
//  - the rooms view's update with 5,000 attendees and a 40-row page at the
//    first and at the last offset, against a std::multimap by room built and
//    walked the same way (target: at least 0.5).
// Rates are medians of five repetitions in the benchmark thread's CPU time;
// run it pinned to one core (taskset -c N).

#include "AllocCounter.h"
#include "KVXApplicationEvents.h"
#include "MeetingDoubles.h"
#include "UI/handlers/AttendeeListUI.h"
#include "UI/handlers/RoomsView.h"
#include "UIValue/Value.h"
#include "proxies/ActiveSpeakerManager2.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

using sciter::value;

namespace {

const int kAttendees = 2000;
const unsigned kPage = 40;
const unsigned kRoomAttendees = 5000;

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Median rates (iterations per CPU second) of each slot's repetitions.
enum Slot { OurPoll, HandPoll, OurRooms, MapRooms, Slots };
struct Run {
  int64_t iterations;
  double rate;
};
std::vector<Run> g_runs[Slots];
double g_notUpdatedAllocs = -1;

template <class F> void timed(benchmark::State& state, Slot slot, F&& body) {
  const double start = threadSeconds();
  for (auto _ : state)
    body();
  const double secs = threadSeconds() - start;
  if (secs > 0)
    g_runs[slot].push_back(
        Run{static_cast<int64_t>(state.iterations()), state.iterations() / secs});
}

double medianRate(Slot slot) {
  std::vector<Run>& runs = g_runs[slot];
  if (runs.empty()) return 0;
  int64_t most = 0;
  for (const Run& r : runs)
    most = std::max(most, r.iterations);
  std::vector<double> rates;
  for (const Run& r : runs)
    if (r.iterations == most) rates.push_back(r.rate);
  std::sort(rates.begin(), rates.end());
  return rates[rates.size() / 2];
}

value request(const char* json) {
  const std::string s(json);
  return sciter::parse_json_literal(std::u16string(s.begin(), s.end()));
}

// 2,000 attendees joined to a running session, the list made before.
struct ListWorld {
  boost::shared_ptr<meetingdoubles::FakeSession> session{new meetingdoubles::FakeSession};
  std::unique_ptr<meetingdoubles::SessionScope> scope;
  meetingdoubles::RecordingHost host;
  std::unique_ptr<CAttendeeListUI> list;
  ListWorld() {
    KVXApplicationEvents::instance();
    session->clientId = 1;
    session->useRealSeats();
    scope.reset(new meetingdoubles::SessionScope(session));
    list.reset(new CAttendeeListUI(&host));
    list->OnSessionStarted();
    for (int id = 1; id <= kAttendees; ++id) {
      meetingdoubles::FakeAttendee& a = session->attendee(static_cast<tvrq::types::SessionId>(id));
      a.name = "Attendee " + std::to_string(id);
      a.primary = a.name;
      a.secondary = "attendee" + std::to_string(id) + "@example.com";
      list->onAttendeeJoined(static_cast<tvrq::types::SessionId>(id));
    }
  }
  ~ListWorld() {
    list.reset();
    scope.reset();
  }
  value poll(const value& r) {
    value result;
    list->on_script_call(nullptr, "attlistGetUpdatesPresence", 1, &r, result);
    return result;
  }
};

size_t itemsOf(const value& answer) {
  const value items = answer.get_item("list").get_item("items");
  return items.is_array() ? items.length() : 0;
}

void UpdatedPoll(benchmark::State& state) {
  ListWorld w;
  const value r = request("{\"showAll\":true,\"offset\":1000,\"limit\":40,\"ignoreUpdates\":true}");
  if (itemsOf(w.poll(r)) != kPage) state.SkipWithError("the poll did not page 40 rows");
  timed(state, OurPoll, [&] { benchmark::DoNotOptimize(w.poll(r).get_item("total").get(0)); });
}

// The plain work of an updated page: the seats' ordered collection copied,
// the page's 40 row objects and the answer built by hand.
void HandBuiltPage(benchmark::State& state) {
  ListWorld w;
  tvrq::meeting::ActiveSpeakerManager& seats = *w.session->speakerManager;
  auto once = [&] {
    const std::vector<tvrq::meeting::MeetingAttendeeData> ordered = seats.getOrderedCollection();
    value items = value::make_array();
    for (size_t i = 1000; i < 1000 + kPage && i < ordered.size(); ++i) {
      value o = value::make_map(4);
      o.set_item("id", value(static_cast<int>(ordered[i].getId())));
      o.set_item("volume", value(-1));
      items.append(o);
    }
    value list = value::make_map(3);
    list.set_item("total", value(static_cast<int>(ordered.size())));
    list.set_item("offset", value(1000));
    list.set_item("items", items);
    value answer = value::make_map(4);
    answer.set_item("updated", value(true));
    answer.set_item("all", value(true));
    answer.set_item("total", value(static_cast<int>(ordered.size())));
    answer.set_item("list", list);
    benchmark::DoNotOptimize(answer.get_item("total").get(0));
  };
  timed(state, HandPoll, once);
}

void NotUpdatedPoll(benchmark::State& state) {
  ListWorld w;
  const value r = request("{\"showAll\":true,\"offset\":1000,\"limit\":40}");
  w.poll(r);
  w.poll(r);
  const unsigned long builds = w.list->buildCount();
  uint64_t allocs = 0, polls = 0;
  for (auto _ : state) {
    const uint64_t before = benchalloc::threadAllocs();
    const value a = w.poll(r);
    allocs += benchalloc::threadAllocs() - before;
    ++polls;
    benchmark::DoNotOptimize(a.get_item("updated").get(true));
  }
  if (w.list->buildCount() != builds) state.SkipWithError("a poll that is not updated built rows");
  const double perPoll = polls ? static_cast<double>(allocs) / static_cast<double>(polls) : 0;
  state.counters["allocs/poll"] = perPoll;
  g_notUpdatedAllocs = std::max(g_notUpdatedAllocs, perPoll);
}

// 5,000 attendees over the ten rooms, rooms 0 to 5 existing, every room
// opened: the walk yields 5,006 rows.
std::vector<RoomsView::Attendee> roomAttendees() {
  std::vector<RoomsView::Attendee> out;
  out.reserve(kRoomAttendees);
  for (unsigned i = 0; i < kRoomAttendees; ++i)
    out.push_back(RoomsView::Attendee{static_cast<tvrq::types::SessionId>(100000 + i), i % 6});
  return out;
}
const std::vector<int> kExisting{1, 2, 3, 4, 5};

void RoomsViewPages(benchmark::State& state) {
  const std::vector<RoomsView::Attendee> attendees = roomAttendees();
  RoomsView view(attendees);
  view.setExistingRooms(kExisting);
  for (unsigned r = 0; r < RoomsView::kRooms; ++r)
    view.roomByNumber(r)->open();
  const unsigned rows = view.rowCount();
  if (rows != kRoomAttendees + 6) state.SkipWithError("unexpected row count");
  timed(state, OurRooms, [&] {
    view.update(attendees);
    const std::vector<RoomsView::Entry> first = view.getList(0, kPage);
    const std::vector<RoomsView::Entry> last = view.getList(view.rowCount() - kPage, kPage);
    benchmark::DoNotOptimize(first.size() + last.size());
  });
}

// The reference: a multimap by room built from the same attendees, walked
// the same way (every existing room's row, then its attendees when open).
struct MapRow {
  bool room;
  uint32_t number;
};
void walkPage(const std::multimap<uint32_t, tvrq::types::SessionId>& byRoom,
              const std::vector<bool>& existing, unsigned offset, unsigned limit,
              std::vector<MapRow>& out) {
  out.clear();
  unsigned position = 0;
  for (uint32_t r = 0; r < RoomsView::kRooms && out.size() < limit; ++r) {
    if (!existing[r]) continue;
    if (position++ >= offset) out.push_back(MapRow{true, r});
    const auto range = byRoom.equal_range(r);
    for (auto it = range.first; it != range.second && out.size() < limit; ++it)
      if (position++ >= offset) out.push_back(MapRow{false, it->second});
  }
}

void MultimapPages(benchmark::State& state) {
  const std::vector<RoomsView::Attendee> attendees = roomAttendees();
  std::vector<bool> existing(RoomsView::kRooms, false);
  existing[0] = true;
  for (int r : kExisting)
    existing[static_cast<size_t>(r)] = true;
  std::vector<MapRow> first, last;
  first.reserve(kPage);
  last.reserve(kPage);
  timed(state, MapRooms, [&] {
    std::multimap<uint32_t, tvrq::types::SessionId> byRoom;
    for (const RoomsView::Attendee& a : attendees)
      byRoom.emplace_hint(byRoom.upper_bound(a.room), a.room, a.id);
    unsigned rows = 0;
    for (uint32_t r = 0; r < RoomsView::kRooms; ++r)
      if (existing[r]) rows += 1 + static_cast<unsigned>(byRoom.count(r));
    walkPage(byRoom, existing, 0, kPage, first);
    walkPage(byRoom, existing, rows - kPage, kPage, last);
    benchmark::DoNotOptimize(first.size() + last.size());
  });
}

BENCHMARK(UpdatedPoll)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(HandBuiltPage)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(NotUpdatedPoll)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(RoomsViewPages)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(MultimapPages)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const double ours = medianRate(OurPoll), hand = medianRate(HandPoll);
  if (ours > 0 && hand > 0)
    std::printf(
        "updated 40-row poll over 2,000 attendees: ours %.1f k/s, ordered copy and hand-built "
        "rows %.1f k/s, ratio %.2f (target >= 0.5)\n",
        ours / 1e3, hand / 1e3, ours / hand);
  if (g_notUpdatedAllocs >= 0)
    std::printf("poll that is not updated: %.2f heap allocations a poll (target 0)\n",
                g_notUpdatedAllocs);
  const double rooms = medianRate(OurRooms), map = medianRate(MapRooms);
  if (rooms > 0 && map > 0)
    std::printf(
        "rooms view update of 5,000 and first and last 40-row pages: ours %.0f /s, std::multimap "
        "%.0f /s, ratio %.2f (target >= 0.5)\n",
        rooms, map, rooms / map);
  return 0;
}
