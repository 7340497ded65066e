// Calls across the script VM boundary, through the UI engine's layer against
// the same calls written on Duktape's C API, in the same run:
// - native to script: a function called with a map of four entries, giving a
//   boolean;
// - script to native: a script loop calling a native function of two integer
//   parameters (1000 calls a run).
// The ratios printed at the end are the layer's rate over the C API's
// (target: at least 0.5), each the best of five repetitions.

#include "UIEngine/ScriptVM.h"
#include "UIValue/NativeFunction.h"

#include <benchmark/benchmark.h>
#include <duktape.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

using sciter::value;

namespace {

const char* kScript = "function check(m) { return m.count > 2 && m.name.length > 0; }\n"
                      "function loop(f) { var s = 0; for (var i = 0; i < 1000; ++i) s += f(i, 2); "
                      "return s; }\n";

struct Silent : sciter::engine::ScriptVMHost {
  void scriptOutput(unsigned, const std::u16string&) override {}
};

double g_rate[4];

template <class F> void timed(benchmark::State& state, int slot, int perRun, F&& body) {
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    body();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * perRun);
  // The best of the repetitions: the machine's load only ever slows a run.
  g_rate[slot] = std::max(g_rate[slot], static_cast<double>(state.iterations()) * perRun / secs);
}

value makeMap() {
  value m = value::make_map();
  m.set_item("name", value(u"meeting"));
  m.set_item("count", value(3));
  m.set_item("active", value(true));
  m.set_item("ratio", value(0.5));
  return m;
}

void LayerNativeToScript(benchmark::State& state) {
  Silent host;
  auto vm = sciter::engine::createScriptVM(host);
  vm->run(kScript, "bench.js");
  value m = makeMap();
  value r;
  timed(state, 0, 1, [&] {
    vm->call("check", 1, &m, r);
    benchmark::DoNotOptimize(r.get(false));
  });
}

duk_ret_t pushMapSafe(duk_context* ctx, void*) {
  duk_get_global_string(ctx, "check");
  duk_push_object(ctx);
  duk_push_string(ctx, "meeting");
  duk_put_prop_string(ctx, -2, "name");
  duk_push_int(ctx, 3);
  duk_put_prop_string(ctx, -2, "count");
  duk_push_true(ctx);
  duk_put_prop_string(ctx, -2, "active");
  duk_push_number(ctx, 0.5);
  duk_put_prop_string(ctx, -2, "ratio");
  duk_call(ctx, 1);
  return 1;
}

void DuktapeNativeToScript(benchmark::State& state) {
  duk_context* ctx = duk_create_heap_default();
  duk_peval_string_noresult(ctx, kScript);
  timed(state, 1, 1, [&] {
    duk_safe_call(ctx, pushMapSafe, nullptr, 0, 1);
    benchmark::DoNotOptimize(duk_get_boolean(ctx, -1));
    duk_pop(ctx);
  });
  duk_destroy_heap(ctx);
}

int add(int a, int b) {
  return a + b;
}

void LayerScriptToNative(benchmark::State& state) {
  Silent host;
  auto vm = sciter::engine::createScriptVM(host);
  vm->run(kScript, "bench.js");
  value f = sciter::vfunc(add);
  value r;
  timed(state, 2, 1000, [&] {
    vm->call("loop", 1, &f, r);
    benchmark::DoNotOptimize(r.get(0));
  });
}

duk_ret_t rawAdd(duk_context* ctx) {
  duk_push_int(ctx, duk_get_int(ctx, 0) + duk_get_int(ctx, 1));
  return 1;
}

void DuktapeScriptToNative(benchmark::State& state) {
  duk_context* ctx = duk_create_heap_default();
  duk_peval_string_noresult(ctx, kScript);
  timed(state, 3, 1000, [&] {
    duk_get_global_string(ctx, "loop");
    duk_push_c_function(ctx, rawAdd, 2);
    duk_pcall(ctx, 1);
    benchmark::DoNotOptimize(duk_get_int(ctx, -1));
    duk_pop(ctx);
  });
  duk_destroy_heap(ctx);
}

BENCHMARK(LayerNativeToScript)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(DuktapeNativeToScript)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(LayerScriptToNative)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(DuktapeScriptToNative)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (g_rate[1] > 0 && g_rate[3] > 0)
    std::printf("native-to-script call (map argument, boolean result): layer %.2f M/s, "
                "C API %.2f M/s, ratio %.2f (target >= 0.5)\n"
                "script-to-native call (two parameters): layer %.2f M/s, C API %.2f M/s, "
                "ratio %.2f (target >= 0.5)\n",
                g_rate[0] / 1e6, g_rate[1] / 1e6, g_rate[0] / g_rate[1], g_rate[2] / 1e6,
                g_rate[3] / 1e6, g_rate[2] / g_rate[3]);
  return 0;
}
