// The soft phone's crossings to the tray document's scripts, in the same run
// as their references:
// - 5,000 call-history items through the soft-phone library's history, the
//   phone's relay and the handler (record, event object, the tray host's
//   event send) to a script listener, against building the same records
//   and event objects and handing each to the same listener with one direct
//   invocation of the script's function (target: at least 0.5). Rates are
//   medians of five repetitions in the benchmark thread's CPU time; run it
//   pinned to one core (taskset -c N).
// - A dial-pad key pressed to its tone's first audible sample on a private
//   PulseAudio null sink's monitor, p50 and p95 over 30 presses, against
//   pacat playing the same file (started at the same moment), measured the
//   same way (target: our p50 no higher than pacat's).

#include "KVXApplicationEvents.h"
#include "Mootline/PostCallbackProcessor.h"
#include "SPC/AHistory.h"
#include "UI/IUserInterfaceHost.h"
#include "UI/UserInterfaceHostImpl.h"
#include "UI/handlers/PhoneTones.h"
#include "UI/handlers/SoftPhoneUI.h"
#include "UI/windows/AppPaths.h"
#include "UIEngine/ScriptVM.h"
#include "UIValue/TextConvert.h"
#include "Util/Singleton.h"
#include "support/Process.h"
#include "support/PulseAudio.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>
#include <glib.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

using sciter::value;

namespace {

const int kItems = 5000;
const int kRate = 48000;

// The tray document's event delivery, reduced to a listener table and one
// history listener that reads the record as a store would.
const char* kScript =
    "var seen = 0;\n"
    "var listeners = { 'phone.history_item.added': function (d) {"
    "  if (d.item.id && d.item.remoteNumber !== undefined && d.idx >= 0) ++seen; } };\n"
    "function sendEventSync(name, data) { var l = listeners[name]; if (l) l(data); return true; }\n"
    "function takeSeen() { var n = seen; seen = 0; return n; }\n";

struct Silent : sciter::engine::ScriptVMHost {
  void scriptOutput(unsigned, const std::u16string&) override {}
};

struct Script {
  Silent host;
  std::unique_ptr<sciter::engine::ScriptVM> vm;
  value send, seen;
  Script() : vm(sciter::engine::createScriptVM(host)) {
    vm->run(kScript, "tray-test.js");
    vm->evaluate(u"sendEventSync", send);
    vm->evaluate(u"takeSeen", seen);
  }
  int takeSeen() {
    value r;
    ValueInvoke(&seen, nullptr, 0, nullptr, &r, nullptr);
    return r.get(0);
  }
};

// The tray window's host as the handler reaches it: the synchronous event
// send over the document's function.
class ScriptHost : public IUserInterfaceHost {
public:
  explicit ScriptHost(const value& fn) : m_fn(fn) {}
  void Initialize(const value&) override {}
  void SendEvent(const std::u16string& name, const value& data) override {
    uihost::sendEvent(m_fn, name, data);
  }
  void SendEventSync(const std::u16string& name, const value& data) override {
    uihost::sendEvent(m_fn, name, data);
  }
  GtkWidget* GetWindow() override { return nullptr; }
  value call(const char*) override { return value(); }
  value call(const char*, const value&) override { return value(); }

private:
  value m_fn;
};

const std::vector<SPP::HistoryItem>& page() {
  static std::vector<SPP::HistoryItem> items = [] {
    std::vector<SPP::HistoryItem> v;
    for (int i = 0; i < kItems; ++i) {
      SPP::HistoryItem h;
      h.id = 900000 + i;
      h.mtime = 1700000000000ull - static_cast<uint64_t>(i) * 1000;
      h.isNew = i % 5 == 0;
      h.dir = i % 2 ? SPP::DirIn : SPP::DirOut;
      h.status = 1 + i % 2;
      h.startTime = 1700000000 - i * 60;
      h.local = "15551234567";
      h.remote = "1555000" + std::to_string(1000 + i % 400);
      h.remoteName = "Caller " + std::to_string(i % 400);
      v.push_back(h);
    }
    return v;
  }();
  return items;
}

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::vector<double> g_rates[2];

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void HistoryThroughPhoneAndHandler(benchmark::State& state) {
  KVXApplicationEvents::instance();
  Script script;
  ScriptHost host(script.send);
  CSoftPhoneUI handler(&host);
  SPC::AHistory* history = handler.phone()->history;
  const std::vector<SPP::HistoryItem>& items = page();
  double spent = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const double start = threadSeconds();
    for (const SPP::HistoryItem& h : items)
      history->addItem(h);
    spent += threadSeconds() - start;
    n += kItems;
    state.PauseTiming();
    if (script.takeSeen() != kItems) state.SkipWithError("the listener missed items");
    history->clearItems(~0ul); // the removals' events are not measured
    script.takeSeen();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(n);
  if (spent > 0) g_rates[0].push_back(n / spent);
}

void SameRecordsByDirectInvocation(benchmark::State& state) {
  Script script;
  const std::vector<SPP::HistoryItem>& items = page();
  const value name(u"phone.history_item.added");
  double spent = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const double start = threadSeconds();
    for (size_t i = 0; i < items.size(); ++i) {
      value args[2] = {name, value::make_map()};
      args[1].set_item("item", CSoftPhoneUI::to_json(&items[i], true));
      args[1].set_item("idx", value(static_cast<int>(i)));
      args[1].set_item("isNew", value(items[i].isNew));
      value r;
      ValueInvoke(&script.send, nullptr, 2, args, &r, nullptr);
      benchmark::DoNotOptimize(r.get(false));
    }
    spent += threadSeconds() - start;
    n += kItems;
    state.PauseTiming();
    if (script.takeSeen() != kItems) state.SkipWithError("the listener missed items");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(n);
  if (spent > 0) g_rates[1].push_back(n / spent);
}

BENCHMARK(HistoryThroughPhoneAndHandler)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(SameRecordsByDirectInvocation)->Repetitions(5)->ReportAggregatesOnly(true);

// ---- dial-pad key to its first audible sample ----

std::vector<float> tone(double freq, double seconds) {
  const size_t n = static_cast<size_t>(seconds * kRate);
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double fade = std::min({1.0, t / 0.002, (seconds - t) / 0.005});
    out[i] = static_cast<float>(0.5 * fade * std::sin(2 * M_PI * freq * t));
  }
  return out;
}

bool writeWav(const std::string& path, const std::vector<float>& samples) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  const bool ok = sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size())) ==
                  static_cast<sf_count_t>(samples.size());
  sf_close(f);
  return ok;
}

// The first 1 ms block at or after `from` (before `to`) whose level is
// clearly above silence; npos when none.
size_t firstAudible(const std::vector<int16_t>& s, size_t from, size_t to) {
  const size_t block = kRate / 1000;
  for (size_t i = from; i + block <= std::min(to, s.size()); i += block) {
    double sum = 0;
    for (size_t k = i; k < i + block; ++k)
      sum += static_cast<double>(s[k]) * s[k];
    if (std::sqrt(sum / block) > 1000) return i;
  }
  return std::string::npos;
}

void turnLoopFor(std::chrono::milliseconds d) {
  const auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end)
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

struct Latencies {
  double p50 = 0, p95 = 0;
  int heard = 0;
};

Latencies percentiles(std::vector<double> ms) {
  Latencies l;
  l.heard = static_cast<int>(ms.size());
  if (ms.empty()) return l;
  std::sort(ms.begin(), ms.end());
  l.p50 = ms[ms.size() / 2];
  l.p95 = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  return l;
}

// Presses (or plays) `press` 30 times, each on a quiet monitor, and reads
// from one recording where each tone became audible after its press.
template <class Press> Latencies measure(Press press) {
  const int presses = 30;
  testsupport::PulseAudio::Recording rec("nullsink.monitor", kRate);
  while (rec.samples() == 0)
    turnLoopFor(std::chrono::milliseconds(5));
  turnLoopFor(std::chrono::milliseconds(200));
  std::vector<size_t> marks;
  for (int i = 0; i < presses; ++i) {
    marks.push_back(rec.samples());
    press();
    turnLoopFor(std::chrono::milliseconds(250));
  }
  marks.push_back(rec.samples());
  const std::vector<int16_t> heard = rec.finish();
  std::vector<double> ms;
  for (int i = 0; i < presses; ++i) {
    const size_t at = firstAudible(heard, marks[i], marks[i + 1]);
    if (at != std::string::npos) ms.push_back((at - marks[i]) * 1000.0 / kRate);
  }
  return percentiles(ms);
}

void keyLatency() {
  if (!testsupport::PulseAudio::missingTools().empty()) {
    std::printf("dial-pad key latency: skipped (needs PulseAudio tools: %s)\n",
                testsupport::PulseAudio::missingTools().c_str());
    return;
  }
  testsupport::PulseAudio pulse;
  pulse.start();
  testsupport::TempDir dir;
  AppPaths& paths = Util::Singleton<AppPaths>::instance();
  paths.resources = dir.path();
  const std::string file = dir.path() + "/1.wav";
  if (!writeWav(file, tone(1200, 0.08))) {
    std::printf("dial-pad key latency: cannot write the tone\n");
    return;
  }
  Latencies ours, pacat;
  {
    DialpadTonesPlayer pad;
    ours = measure([&] { pad.playTone("1"); });
  }
  std::vector<std::unique_ptr<testsupport::Process>> players;
  pacat = measure([&] {
    players.emplace_back(new testsupport::Process);
    players.back()->start({"pacat", "--playback", "--file-format=wav", file});
  });
  players.clear();
  std::printf("dial-pad key to first audible sample (30 presses): ours p50 %.1f ms p95 %.1f ms "
              "(%d heard), pacat of the same file p50 %.1f ms p95 %.1f ms (%d heard); "
              "target: our p50 no higher than pacat's\n",
              ours.p50, ours.p95, ours.heard, pacat.p50, pacat.p95, pacat.heard);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  postCallbackProcessor.clear();
}

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const double ours = median(g_rates[0]), direct = median(g_rates[1]);
  if (ours > 0 && direct > 0)
    std::printf("5,000 history items to a script listener: through the phone and the handler "
                "%.1f k/s, the same records by direct invocation %.1f k/s, ratio %.2f "
                "(target >= 0.5)\n",
                ours / 1e3, direct / 1e3, ours / direct);
  keyLatency();
  return 0;
}
