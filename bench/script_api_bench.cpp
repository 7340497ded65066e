// The script API's two crossings, against the same work written on
// Duktape's C API, in the same run:
// - script to native: a script loop calling the `util` namespace's
//   two-parameter member formatPhoneNumber(number, flag) (1000 calls a run),
//   against the same loop calling a C function pushed with
//   duk_push_c_function that formats the same number (target: at least
//   0.55);
// - native to script: the UI host's event send (SendEvent's step once its
//   script function is found: a copy of a three-key map tagged with the event
//   name, passed with the name) against duk_pcall of the same script
//   function with the same tagged map built on the Duktape stack (target: at
//   least 0.5).
// The ratios printed at the end are our rate over the C API's, each rate the
// median of five repetitions in CPU time of the benchmark's thread (other
// processes on the machine stretch wall time, not that); run it pinned to one
// core (taskset -c N).

#include "UI/UserInterfaceHostImpl.h"
#include "UIEngine/ScriptVM.h"
#include "proxies/PhoneNumberUtils.h"
#include "script-api-impl/ScriptAPI.h"

#include <benchmark/benchmark.h>
#include <duktape.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

using sciter::value;

namespace {

const char* kScript = "function loop() { var n = 0; for (var i = 0; i < 1000; ++i) "
                      "n += util.formatPhoneNumber('+1 555 010 1000', false).length; return n; }\n"
                      "function receive(name, e) { return e.eventId === name && e.count > 2 && "
                      "e.name.length > 0; }\n";

const char16_t kEvent[] = u"conference.participants.changed";

struct Silent : sciter::engine::ScriptVMHost {
  void scriptOutput(unsigned, const std::u16string&) override {}
};

// Every run of each benchmark: its iteration count and rate.
struct Run {
  int64_t iterations;
  double rate;
};
std::vector<Run> g_runs[4];

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <class F> void timed(benchmark::State& state, int slot, int perRun, F&& body) {
  const double start = threadSeconds();
  for (auto _ : state)
    body();
  const double secs = threadSeconds() - start;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * perRun);
  if (secs > 0)
    g_runs[slot].push_back(
        Run{static_cast<int64_t>(state.iterations()), state.iterations() * perRun / secs});
}

// The median rate of the repetitions: the runs of the largest iteration
// count (shorter ones only sized the repetitions).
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

// The length the loop must sum: 1000 times the formatted number's.
int64_t expectedSum() {
  return 1000 * static_cast<int64_t>(
                    tvrq::PhoneNumberUtils::formatPhoneNumber("+1 555 010 1000", false).size());
}

void OursUtilMember(benchmark::State& state) {
  Silent host;
  auto vm = sciter::engine::createScriptVM(host);
  vm->run(kScript, "bench.js");
  vm->setGlobal("util", util_api());
  value r;
  vm->call("loop", 0, nullptr, r);
  if (r.get(0) != expectedSum()) state.SkipWithError("wrong sum through util");
  timed(state, 0, 1000, [&] {
    vm->call("loop", 0, nullptr, r);
    benchmark::DoNotOptimize(r.get(0));
  });
}

duk_ret_t rawFormatPhoneNumber(duk_context* ctx) {
  const char* number = duk_get_string(ctx, 0);
  const std::string out =
      tvrq::PhoneNumberUtils::formatPhoneNumber(number ? number : "", duk_get_boolean(ctx, 1) != 0);
  duk_push_lstring(ctx, out.data(), out.size());
  return 1;
}

void DuktapeCFunction(benchmark::State& state) {
  duk_context* ctx = duk_create_heap_default();
  duk_peval_string_noresult(ctx, kScript);
  duk_push_object(ctx);
  duk_push_c_function(ctx, rawFormatPhoneNumber, 2);
  duk_put_prop_string(ctx, -2, "formatPhoneNumber");
  duk_put_global_string(ctx, "util");
  auto run = [ctx] {
    duk_get_global_string(ctx, "loop");
    duk_pcall(ctx, 0);
    const int64_t n = static_cast<int64_t>(duk_get_number(ctx, -1));
    duk_pop(ctx);
    return n;
  };
  if (run() != expectedSum()) state.SkipWithError("wrong sum through the C function");
  timed(state, 1, 1000, [&] { benchmark::DoNotOptimize(run()); });
  duk_destroy_heap(ctx);
}

void OursSendEvent(benchmark::State& state) {
  Silent host;
  auto vm = sciter::engine::createScriptVM(host);
  vm->run(kScript, "bench.js");
  value receive;
  vm->evaluate(u"receive", receive);
  value data = value::make_map();
  data.set_item("name", value(u"meeting"));
  data.set_item("count", value(3));
  data.set_item("active", value(true));
  const std::u16string name(kEvent);
  // Delivered (the script answers true), or the loop would measure a
  // warning.
  value args[2] = {value(name), value::make_map()};
  args[1].set_item("eventId", value(name));
  args[1].set_item("name", value(u"meeting"));
  args[1].set_item("count", value(3));
  value answer;
  if (ValueInvoke(&receive, nullptr, 2, args, &answer, nullptr) != sciter::ResultOk ||
      !answer.get(false))
    state.SkipWithError("the script refuses the event");
  timed(state, 2, 1, [&] { uihost::sendEvent(receive, name, data); });
}

duk_ret_t sendOnStack(duk_context* ctx, void*) {
  duk_get_global_string(ctx, "receive");
  duk_push_string(ctx, "conference.participants.changed");
  duk_push_object(ctx);
  duk_push_string(ctx, "meeting");
  duk_put_prop_string(ctx, -2, "name");
  duk_push_int(ctx, 3);
  duk_put_prop_string(ctx, -2, "count");
  duk_push_true(ctx);
  duk_put_prop_string(ctx, -2, "active");
  duk_push_string(ctx, "conference.participants.changed");
  duk_put_prop_string(ctx, -2, "eventId");
  duk_call(ctx, 2);
  return 1;
}

void DuktapePcall(benchmark::State& state) {
  duk_context* ctx = duk_create_heap_default();
  duk_peval_string_noresult(ctx, kScript);
  duk_safe_call(ctx, sendOnStack, nullptr, 0, 1);
  if (!duk_get_boolean(ctx, -1)) state.SkipWithError("the script refuses the event");
  duk_pop(ctx);
  timed(state, 3, 1, [&] {
    duk_safe_call(ctx, sendOnStack, nullptr, 0, 1);
    benchmark::DoNotOptimize(duk_get_boolean(ctx, -1));
    duk_pop(ctx);
  });
  duk_destroy_heap(ctx);
}

BENCHMARK(OursUtilMember)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(DuktapeCFunction)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(OursSendEvent)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(DuktapePcall)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  double rate[4];
  for (int i = 0; i < 4; ++i)
    rate[i] = medianRate(i);
  if (rate[1] > 0 && rate[3] > 0)
    std::printf("util member from a script loop (two parameters): ours %.3f M/s, "
                "duk_push_c_function %.3f M/s, ratio %.2f (target >= 0.55)\n"
                "SendEvent with a three-key map: ours %.3f M/s, duk_pcall %.3f M/s, "
                "ratio %.2f (target >= 0.5)\n",
                rate[0] / 1e6, rate[1] / 1e6, rate[0] / rate[1], rate[2] / 1e6, rate[3] / 1e6,
                rate[2] / rate[3]);
  return 0;
}
