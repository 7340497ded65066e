// The active-speaker seats' update() with 1,000 attendees, read through the
// application's attendee objects over the registry's records, against the
// same priority sort (each name read and upper-cased once per sort), ageing
// and seating over 1,000 plain records, in the same run: with the order
// stale (a role change before every update: the sort runs each time;
// target ratio >= 0.1) and without (reported). Each round one attendee
// speaks on both sides. The ratios are ours / reference in updates per
// second, from the medians of interleaved repetitions.

#include "AttendeesManager.h"
#include "MeetingAttendee.h"
#include "MeetingClient.h"
#include "MeetingClientSession.h"
#include "RateReporter.h"
#include "proxies/ActiveSpeakerManager2.h"
#include "proxies/MeetingAttendeeImpl.h"

#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/make_shared.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <locale>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace tvrq;
using boost::posix_time::ptime;

const int kAttendees = 1000;

std::string nameOf(int i) {
  // Mixed case and shared prefixes, in no sorted order.
  static const char* const first[] = {"anna", "Bert", "carla", "Dirk", "eva", "Fritz", "gina"};
  // 7919 shares no factor with 1000, so the numbers 0 to 999 each occur once, in scattered order:
  // i = 1 gives 919 and i = 2 gives 838.
  return std::string(first[(i * 7) % 7]) + " " + std::to_string((i * 7919) % 1000) + " Example";
}

// The tests run in order, so i = 0, which all three divisors divide, is a Moderator. Over 1,000
// attendees this makes 11 moderators, 11 co-hosts and 12 panelists; the others are plain speakers.
// Both sides take their ranks from here, so their sorts have the same mix to order.
types::CallRole extraRoleOf(int i) {
  if (i % 97 == 0) return types::CallRole::Moderator;
  if (i % 89 == 0) return types::CallRole::CoHost;
  if (i % 83 == 0) return types::CallRole::Panelist;
  return types::CallRole::Speaker;
}

// ---- ours ----

class ObjectsDelegate : public ActiveSpeakerManagerImpl::Delegate {
public:
  // Matches the attendee marked local in OursWorld (id 1) and the local record at i = 0 on the
  // plain side.
  types::SessionId getClientId() override { return 1; }
  types::CallRole getClientRole() override { return types::CallRole::Moderator; }
  bool showAttendees() override { return true; }
  // The seats write a new state back through this call. An id without an object is ignored, and
  // the answer is still true.
  bool setSpeakerState(types::SessionId id, long state) override {
    auto it = objects.find(id);
    if (it != objects.end())
      it->second->setActiveSpeakerState(static_cast<ActiveSpeakerState>(state));
    return true;
  }
  boost::shared_ptr<MeetingAttendeePublic> getLiveAttendee(types::SessionId id) override {
    auto it = objects.find(id);
    return it == objects.end() ? boost::shared_ptr<MeetingAttendeePublic>() : it->second;
  }
  // Each attendee is its own person here, so the id maps to itself, or to 0 when unknown.
  types::SessionId getPersonId(types::SessionId id) override { return objects.count(id) ? id : 0; }
  std::map<types::SessionId, boost::shared_ptr<MeetingAttendeePublic>> objects;
};

struct OursWorld {
  // Builds a record in the registry and an attendee object over it for each attendee, then tells
  // the seats who joined. The delegate's map is complete before the first join, because the seats
  // look attendees up through the delegate.
  OursWorld() {
    // The factory returns an empty VoIPClient pointer, so no calls run behind this client.
    client = boost::make_shared<MeetingClient>(
        &io, [](VoIPClientDelegate*) { return boost::shared_ptr<kvx::VoIPClient>(); });
    client->createMeetingObjects();
    session = boost::make_shared<MeetingClientSession>();
    const auto registry = client->getAttendeesManager();
    for (int i = 0; i < kAttendees; ++i) {
      const types::SessionId id = static_cast<types::SessionId>(i + 1);
      MeetingAttendee a(id, "'" + nameOf(i) + "'", types::CallRole::Speaker, 0,
                        types::CallOrigin::Private, 1, "", "", 0, i % 10 == 0,
                        types::MutePolicy::Off, types::MutePolicy::Off, types::MutePolicy::Off, 0);
      a.setMeetingClient(client);
      a.setLocalAttendee(id == 1);
      const types::CallRole extra = extraRoleOf(i);
      if (extra == types::CallRole::CoHost) a.setTags(types::CallTagCoHost);
      if (extra == types::CallRole::Panelist) a.setTags(types::CallTagPanelist);
      // Moderators, co-hosts and panelists all get the Moderator role; the tags set above are what
      // tell the last two apart. Plain speakers keep the role given to the constructor.
      if (extra == types::CallRole::CoHost || extra == types::CallRole::Panelist ||
          extra == types::CallRole::Moderator)
        a.setRole(types::CallRole::Moderator);
      registry->addAttendee(a);
      // The record is fetched back from the registry rather than kept from the local copy. The
      // same pointer goes to the attendee object below, so a level set on it in the loop is what
      // the seats read.
      records.push_back(registry->getAttendee(id));
      delegate->objects[id] = boost::make_shared<meeting::MeetingAttendeeProxy<meeting::Bridge>>(
          records.back(), boost::weak_ptr<MeetingClientSession>(session));
    }
    seats = boost::make_shared<ActiveSpeakerManagerImpl>(delegate);
    for (int i = 0; i < kAttendees; ++i)
      seats->onAttendeeJoined(static_cast<types::SessionId>(i + 1));
    // The first update is done here, outside the timed loop.
    seats->update(false);
  }
  // The seats are released before the client takes down its meeting objects. The remaining members
  // then go in reverse order of declaration, io last.
  ~OursWorld() {
    seats.reset();
    client->destroyMeetingObjects();
  }

  boost::asio::io_context io;
  boost::shared_ptr<MeetingClient> client;
  boost::shared_ptr<MeetingClientSession> session;
  std::vector<boost::shared_ptr<MeetingAttendee>> records;
  boost::shared_ptr<ObjectsDelegate> delegate = boost::make_shared<ObjectsDelegate>();
  boost::shared_ptr<ActiveSpeakerManagerImpl> seats;
};

void runOurs(benchmark::State& state, bool stale) {
  OursWorld w;
  size_t round = 0, changes = 0;
  for (auto _ : state) {
    // 37 shares no factor with 1000, so all attendees speak once before one repeats: 0, 37, 74 and
    // so on to 999, then 36. Every tenth round lands on a muted attendee, as the muted indexes are
    // the multiples of 10.
    w.records[(round++ * 37) % kAttendees]->setSpeakerLevel(5);
    // Id 2 is i = 1, which is already a plain speaker, so the call makes the order stale without
    // changing anyone's rank.
    if (stale) w.seats->onAttendeeRoleChanged(2, types::CallRole::Speaker);
    changes += w.seats->update(false);
  }
  // Guards against timing an update that does nothing: if no round reported a change, the result
  // is marked as an error.
  if (changes == 0) state.SkipWithError("no seat changed");
  // One item is one update, so the items-per-second rate is updates per second.
  state.SetItemsProcessed(state.iterations());
}

void Ours(benchmark::State& state) {
  runOurs(state, false);
}
void OursStale(benchmark::State& state) {
  runOurs(state, true);
}

// ---- reference: plain records ----

struct Plain {
  types::SessionId id;
  std::string name;
  bool local;
  types::CallRole extraRole;
  bool muted;
  ActiveSpeakerState state;
  // A default ptime is not-a-date-time, which update() takes as never having spoken.
  ptime spoke;
};

// The sort works on these keys so that a name is upper-cased once per sort and not again in each
// comparison. The record pointer leads back from a sorted key to its attendee.
struct PlainKey {
  bool local;
  int rank;
  std::string name;
  Plain* record;
};

int plainRank(types::CallRole r) {
  return r == types::CallRole::Moderator  ? 0
         : r == types::CallRole::CoHost   ? 1
         : r == types::CallRole::Panelist ? 2
                                          : 3;
}

// The local attendee comes first, then the lower rank, then the name byte by byte. When one name
// is a prefix of the other, the shorter comes first. Equal keys give false both ways, as std::sort
// requires.
bool plainBefore(const PlainKey& a, const PlainKey& b) {
  if (a.local != b.local) return a.local;
  if (a.rank != b.rank) return a.rank < b.rank;
  const size_t n = std::min(a.name.size(), b.name.size());
  // Bytes are compared as signed values, so those from 0x80 up sort before ASCII: 0xC3 is -61 and
  // comes before 'A' at 65.
  for (size_t i = 0; i < n; ++i)
    if (a.name[i] != b.name[i])
      return static_cast<signed char>(a.name[i]) < static_cast<signed char>(b.name[i]);
  return a.name.size() < b.name.size();
}

struct PlainSeats {
  PlainSeats() {
    for (int i = 0; i < kAttendees; ++i)
      records.push_back(Plain{static_cast<types::SessionId>(i + 1), nameOf(i), i == 0,
                              extraRoleOf(i), i % 10 == 0, ActiveSpeakerState::Idle, ptime()});
    // The pointers are taken in a second loop, after records has its final size. Growing records
    // later would move the elements and leave order dangling.
    for (Plain& p : records)
      order.push_back(&p);
    sort();
  }
  void sort() {
    std::vector<PlainKey> keys;
    keys.reserve(order.size());
    // The facet reference below is valid while a locale holding it exists, so the locale is kept
    // in a named variable.
    const std::locale locale;
    const auto& ctype = std::use_facet<std::ctype<char>>(locale);
    for (Plain* p : order) {
      std::string name = p->name;
      if (!name.empty()) ctype.toupper(&name[0], &name[0] + name.size());
      keys.push_back(PlainKey{p->local, plainRank(p->extraRole), std::move(name), p});
    }
    std::sort(keys.begin(), keys.end(), plainBefore);
    for (size_t i = 0; i < keys.size(); ++i)
      order[i] = keys[i].record;
  }
  // Sorts when asked, ages each record's state, then moves active speakers from outside the seats
  // into them. Returns true when a state aged or a seat changed hands.
  bool update(bool stale) {
    if (stale) sort();
    const ptime now = boost::posix_time::microsec_clock::local_time();
    size_t changed = 0;
    for (Plain* p : order) {
      // A muted record is set to Idle and skips ageing, so it cannot win a seat below even if it
      // was just marked Active.
      if (p->muted) {
        if (p->state != ActiveSpeakerState::Idle) p->state = ActiveSpeakerState::Idle, ++changed;
        continue;
      }
      // Never having spoken counts as the longest possible silence and leads to Idle.
      // total_seconds drops the fraction, so 1.9 s counts as 1 and leaves an Active speaker alone,
      // 2 s makes it Passive and 31 s makes it Idle.
      const uint64_t t = p->spoke.is_special()
                             ? UINT64_MAX
                             : static_cast<uint64_t>((now - p->spoke).total_seconds());
      if (t > 30) {
        if (p->state != ActiveSpeakerState::Idle) p->state = ActiveSpeakerState::Idle, ++changed;
      } else if (t > 1 && t < 30 && p->state != ActiveSpeakerState::Passive) {
        p->state = ActiveSpeakerState::Passive, ++changed;
      }
    }
    std::map<int, types::SessionId> seated;
    // The seats are the first entries of order. Up to ten attendees all fit and the loop below
    // does not run; with 1,000 there are six seats and indexes 6 to 999 are candidates.
    const size_t seats = order.size() <= 10 ? 10 : 6;
    for (size_t i = seats; i < order.size(); ++i) {
      if (order[i]->state != ActiveSpeakerState::Active) continue;
      // The first idle seat is taken if there is one. Otherwise the seat whose holder spoke
      // longest ago gives way, the lower seat winning a tie.
      size_t b = 0;
      bool idle = false;
      for (size_t k = 0; k < seats && !idle; ++k)
        if (order[k]->state == ActiveSpeakerState::Idle) b = k, idle = true;
      if (!idle)
        for (size_t k = 1; k < seats; ++k)
          if (order[k]->spoke < order[b]->spoke) b = k;
      if (b == i) continue;
      // The speaker and the seat holder trade places, and the displaced one becomes Passive. The
      // swap stays in order until the next sort(), so with stale set each update starts again from
      // the priority order.
      std::swap(order[b], order[i]);
      order[i]->state = ActiveSpeakerState::Passive;
      seated[static_cast<int>(b)] = order[b]->id;
    }
    return changed || !seated.empty();
  }
  std::vector<Plain> records;
  std::vector<Plain*> order;
};

void runPlain(benchmark::State& state, bool stale) {
  PlainSeats s;
  size_t round = 0, changes = 0;
  for (auto _ : state) {
    // Uses the same index sequence as runOurs, on records rather than order, so the same attendee
    // speaks in the same round on both sides. State and time are both set before update(), which
    // would otherwise age the speaker by an old time.
    Plain& p = s.records[(round++ * 37) % kAttendees];
    p.state = ActiveSpeakerState::Active;
    p.spoke = boost::posix_time::microsec_clock::local_time();
    changes += s.update(stale);
  }
  if (changes == 0) state.SkipWithError("no seat changed");
  state.SetItemsProcessed(state.iterations());
}

void PlainRecords(benchmark::State& state) {
  runPlain(state, false);
}
void PlainRecordsStale(benchmark::State& state) {
  runPlain(state, true);
}

BENCHMARK(Ours);
BENCHMARK(PlainRecords);
BENCHMARK(OursStale);
BENCHMARK(PlainRecordsStale);

} // namespace

int main(int argc, char** argv) {
  // Five repetitions give a median, and random interleaving spreads changes in machine load over
  // both sides.
  BenchArgs args(argc, argv,
                 {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true"});
  benchmark::Initialize(args.argc(), args.argv());
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The keys are the names of the registered functions. Asking for a rate above zero drops the
  // line when a side did not run and avoids dividing by zero.
  const double staleOurs = reporter.rates["OursStale"],
               stalePlain = reporter.rates["PlainRecordsStale"];
  if (staleOurs > 0 && stalePlain > 0)
    std::printf("seats update, 1,000 attendees, order stale: ours %.0f/s, plain records %.0f/s, "
                "ratio %.2f (target >= 0.1)\n",
                staleOurs, stalePlain, staleOurs / stalePlain);
  const double ours = reporter.rates["Ours"], plain = reporter.rates["PlainRecords"];
  if (ours > 0 && plain > 0)
    std::printf("seats update, 1,000 attendees, order kept: ours %.0f/s, plain records %.0f/s, "
                "ratio %.2f\n",
                ours, plain, ours / plain);
  return 0;
}
