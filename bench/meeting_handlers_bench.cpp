// The attendee handler's pre-join queue against the plain crossing, in the
// same run: 1,000 "attendee.joined" raised before the join (each attendee
// read from the fake session and its event object queued), then flushed as
// one "compound" through the host's event send into a test meeting script
// that unpacks it, against building the same 1,000 attendee objects and one
// call of that script's "UQ.sendEvent" with them as a compound (target: at
// least 0.5). Rates are medians of five repetitions in the benchmark
// thread's CPU time; run it pinned to one core (taskset -c N).

#include "KVXApplicationEvents.h"
#include "MeetingDoubles.h"
#include "UI/UserInterfaceHostImpl.h"
#include "UI/handlers/AttendeeUI.h"
#include "UIEngine/ScriptVM.h"
#include "UIValue/TextConvert.h"
#include "proxies/PhoneNumberUtils.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

using sciter::value;

namespace {

const int kAttendees = 1000;

// The test meeting document's event module, reduced to its delivery: a
// compound is unpacked and every entry counted.
const char* kScript =
    "var UQ = { seen: 0, sendEvent: function (name, data) {"
    "  if (name === 'compound') { for (var i = 0; i < data.events.length; ++i)"
    "    if (data.events[i].eventId === 'attendee.joined' && data.events[i].attendee.id > 0)"
    "      ++UQ.seen; } else ++UQ.seen; return true; } };\n"
    "function seen() { var n = UQ.seen; UQ.seen = 0; return n; }\n";

struct Silent : sciter::engine::ScriptVMHost {
  void scriptOutput(unsigned, const std::u16string&) override {}
};

// The window host's event send over the script's function.
class ScriptHost : public meetingdoubles::RecordingHost {
public:
  explicit ScriptHost(const value& fn) : m_fn(fn) {}
  void SendEvent(const std::u16string& name, const value& data) override {
    uihost::sendEvent(m_fn, name, data);
  }

private:
  value m_fn;
};

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Run {
  int64_t iterations;
  double rate;
};
std::vector<Run> g_runs[2];

template <class F> void timed(benchmark::State& state, int slot, F&& body) {
  const double start = threadSeconds();
  for (auto _ : state)
    body();
  const double secs = threadSeconds() - start;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kAttendees);
  if (secs > 0)
    g_runs[slot].push_back(
        Run{static_cast<int64_t>(state.iterations()), state.iterations() * kAttendees / secs});
}

double medianRate(int slot) {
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

boost::shared_ptr<meetingdoubles::FakeSession> makeSession() {
  boost::shared_ptr<meetingdoubles::FakeSession> s(new meetingdoubles::FakeSession);
  s->clientId = 1;
  for (int id = 1; id <= kAttendees; ++id) {
    meetingdoubles::FakeAttendee& a = s->attendee(id);
    a.name = "Attendee " + std::to_string(id);
    a.primary = "attendee" + std::to_string(id) + "@example.com";
    a.secondary = a.name;
    a.phone = "+14155550" + std::to_string(100 + id % 900);
    a.subscription = 1000000 + id;
    a.local = id == 1;
  }
  return s;
}

struct Script {
  Silent host;
  std::unique_ptr<sciter::engine::ScriptVM> vm;
  value send, seen;
  Script() : vm(sciter::engine::createScriptVM(host)) {
    vm->run(kScript, "meeting-test.js");
    vm->evaluate(u"UQ.sendEvent", send);
    vm->evaluate(u"seen", seen);
  }
  int takeSeen() {
    value r;
    ValueInvoke(&seen, nullptr, 0, nullptr, &r, nullptr);
    return r.get(0);
  }
};

void QueuedAndFlushed(benchmark::State& state) {
  KVXApplicationEvents::instance();
  boost::shared_ptr<meetingdoubles::FakeSession> session = makeSession();
  meetingdoubles::SessionScope scope(session);
  Script script;
  ScriptHost host(script.send);
  auto once = [&] {
    CAttendeeUI ui(&host);
    for (int id = 1; id <= kAttendees; ++id)
      ui.onAttendeeJoined(static_cast<tvrq::types::SessionId>(id));
    ui.OnSessionJoined();
  };
  once();
  if (script.takeSeen() != kAttendees) state.SkipWithError("the script did not see every attendee");
  timed(state, 0, once);
}

// The same objects, built directly, and one call of the script's function.
value attendeeObject(const tvrq::MeetingAttendeePublic& a) {
  value o = value::make_map(22);
  o.set_item("id", value(static_cast<int>(a.getId())));
  o.set_item("audioKey", value(static_cast<int>(a.getAudioKey())));
  o.set_item("name", json::to_val(a.getName()));
  o.set_item("customName", json::to_val(a.getName()));
  o.set_item("hasCustomizedName", value(a.hasCustomizedName()));
  o.set_item("phoneNumber",
             json::to_val(tvrq::PhoneNumberUtils::formatPhoneNumber(a.getPhoneNumber(), true)));
  o.set_item("calledNumber", json::to_val(a.getCalledNumber()));
  o.set_item("mediaFlags", value(static_cast<int>(a.getMediaFlags())));
  o.set_item("role", value(static_cast<int>(a.getRole())));
  o.set_item("extraRole", value(static_cast<int>(a.getExtraRole())));
  o.set_item("origin", value(static_cast<int>(a.getOrigin())));
  o.set_item("createTime", value(static_cast<int>(a.getCreateTime())));
  o.set_item("room", value(a.conferenceRoom()));
  o.set_item("hold", value(a.hasHold()));
  o.set_item("recBroadcaster", value(a.isBroadcaster()));
  o.set_item("isInLobby", value(a.isInLobby()));
  o.set_item("isTeamMember", value(static_cast<int>(a.getTags() & 1u)));
  o.set_item("mute", value(a.isMuted()));
  o.set_item("mute_strict", value(false));
  o.set_item("primaryIdentifier", json::to_val(a.getPrimaryIdentifier()));
  o.set_item("secondaryIdentifier", json::to_val(a.getSecondaryIdentifier()));
  o.set_item("subscriptionID", json::to_val(std::to_string(a.subscriptionID())));
  return o;
}

void DirectCompoundCall(benchmark::State& state) {
  boost::shared_ptr<meetingdoubles::FakeSession> session = makeSession();
  Script script;
  auto once = [&] {
    value events = value::make_array();
    for (int id = 1; id <= kAttendees; ++id) {
      const tvrq::MeetingAttendeePublic& a = *session->attendeesById[id];
      value e = value::make_map(3);
      e.set_item("sessionId", value(id));
      e.set_item("attendee", attendeeObject(a));
      e.set_item("eventId", value(u"attendee.joined"));
      events.append(e);
    }
    value args[2] = {value(u"compound"), value::make_map(2)};
    args[1].set_item("events", events);
    args[1].set_item("eventId", value(u"compound"));
    value r;
    ValueInvoke(&script.send, nullptr, 2, args, &r, nullptr);
    benchmark::DoNotOptimize(r.get(false));
  };
  once();
  if (script.takeSeen() != kAttendees) state.SkipWithError("the script did not see every attendee");
  timed(state, 1, once);
}

BENCHMARK(QueuedAndFlushed)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(DirectCompoundCall)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const double ours = medianRate(0), direct = medianRate(1);
  if (ours > 0 && direct > 0)
    std::printf("1,000 attendee.joined queued and flushed as one compound: ours %.1f k/s, "
                "direct objects and one UQ.sendEvent %.1f k/s, ratio %.2f (target >= 0.5)\n",
                ours / 1e3, direct / 1e3, ours / direct);
  return 0;
}
