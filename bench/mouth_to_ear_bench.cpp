// Mouth to ear over the real program: the desktop program in a meeting on
// the local demo service with the demo participant, no impairment. Turn
// about, VX_BENCH_CLICKS times (20 by default): the participant's
// microphone (a 440 Hz tone on its own sound server) sounds for a second
// (the demo's "speak on|off"), then the client's (a 400 ms voice-like
// click played into a null sink of the run's sound server, the client's
// recording moved onto that sink's monitor). Four recorders take the sound at once, each
// sample put on the benchmark's steady clock: each microphone itself (its
// source: when the sound starts, the mouth) and each speaker (the run's null
// sink's monitor, the participant's "heard" sink's monitor: the ear).
// p50 and p95 of each way in milliseconds against 150 and 200 (the one-way
// figure for good conversation), and beside them each receiver's
// jitter-buffer target as its voice channel logged it during the clicks.
// A recorder's clock: each block of samples is stamped as it arrives; the
// earliest stamp less the samples before it is when its first sample was
// taken (a block only ever arrives late), so the delays hold the
// recorders' own latency only as far as no block arrives without delay (10
// ms blocks asked for).

#include "DemoBenchMain.h"

#ifdef VX_MOUTH_TO_EAR

#include "DemoBench.h"
#include "support/Process.h"
#include "support/TempDir.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace {

using namespace demobench;
using Steady = std::chrono::steady_clock;

constexpr int kRate = 48000;

// parec of one source into memory, its first sample's time on the steady
// clock.
class Recorder {
public:
  Recorder(const std::string& server, const std::string& device) {
    testsupport::Process::Options o;
    o.env = {"PULSE_SERVER=" + server};
    o.stdoutSink = [this](const char* data, size_t size) { take(data, size); };
    m_process.start({"parec", "-d", device, "--format=s16le", "--rate=48000", "--channels=1",
                     "--raw", "--latency-msec=10"},
                    o);
  }
  void stop() { m_process.stop(); }
  // The samples and the time of the first.
  std::vector<int16_t> samples(Steady::time_point* first) {
    std::lock_guard<std::mutex> lock(m_mutex);
    *first = m_first;
    return m_samples;
  }

private:
  void take(const char* data, size_t size) {
    const Steady::time_point now = Steady::now();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending.append(data, size);
    const size_t whole = m_pending.size() / 2;
    for (size_t i = 0; i < whole; ++i)
      m_samples.push_back(static_cast<int16_t>(static_cast<uint8_t>(m_pending[2 * i]) |
                                               (static_cast<uint8_t>(m_pending[2 * i + 1]) << 8)));
    m_pending.erase(0, whole * 2);
    const auto start =
        now - std::chrono::microseconds(static_cast<int64_t>(m_samples.size()) * 1000000 / kRate);
    if (!m_haveFirst || start < m_first) m_first = start;
    m_haveFirst = true;
  }
  std::mutex m_mutex;
  std::string m_pending;
  std::vector<int16_t> m_samples;
  bool m_haveFirst = false;
  Steady::time_point m_first;
  testsupport::Process m_process;
};

// Onsets of sound: the first 5 ms window whose RMS passes a quarter of the
// loudest window's, after at least 300 ms below it; their times.
std::vector<Steady::time_point> onsets(const std::vector<int16_t>& s, Steady::time_point first) {
  const size_t w = kRate / 200;
  std::vector<double> rms;
  for (size_t i = 0; i + w <= s.size(); i += w) {
    double sum = 0;
    for (size_t k = i; k < i + w; ++k)
      sum += double(s[k]) * s[k];
    rms.push_back(std::sqrt(sum / w));
  }
  std::vector<Steady::time_point> out;
  if (rms.empty()) return out;
  const double loud = *std::max_element(rms.begin(), rms.end());
  if (loud < 100) return out; // silence throughout
  const double threshold = loud / 4;
  size_t quiet = 0;
  for (size_t i = 0; i < rms.size(); ++i) {
    if (rms[i] < threshold) {
      ++quiet;
      continue;
    }
    if (quiet * 5 >= 300)
      out.push_back(first +
                    std::chrono::microseconds(static_cast<int64_t>(i * w) * 1000000 / kRate));
    quiet = 0;
  }
  return out;
}

// For each mouth onset, the ear's first onset within 1 s after it (less 20
// ms: a block's stamp may be a little early), in milliseconds; -1 where the
// ear heard none.
std::vector<double> delays(const std::vector<Steady::time_point>& mouth,
                           const std::vector<Steady::time_point>& ear) {
  std::vector<double> out;
  for (const auto& m : mouth) {
    double heard = -1;
    for (const auto& e : ear) {
      const double ms = std::chrono::duration<double, std::milli>(e - m).count();
      if (ms < -20) continue;
      if (ms <= 1000) heard = ms;
      break;
    }
    out.push_back(heard);
  }
  return out;
}

std::vector<double> heard(const std::vector<double>& v) {
  std::vector<double> out;
  for (double x : v)
    if (x >= 0) out.push_back(x);
  return out;
}

// The jitter-buffer targets (ms) a voice channel logged in `log`: the one
// in force at `from` (the last logged before it, if any) and every later
// one.
std::vector<double> jitterTargets(const std::string& log, size_t from) {
  static const std::string kWord = "jitter buffer target ";
  std::vector<double> out;
  double before = -1;
  for (size_t at = log.find(kWord); at != std::string::npos; at = log.find(kWord, at + 1)) {
    const double ms = std::atof(log.c_str() + at + kWord.size());
    if (at < from)
      before = ms;
    else
      out.push_back(ms);
  }
  if (before >= 0) out.insert(out.begin(), before);
  return out;
}

struct Figures {
  std::vector<double> toClient, toParticipant;
  // The receivers' jitter-buffer targets during the clicks: the client's
  // (participant to client) and the participant's.
  std::vector<double> clientTargets, participantTargets;
  int clicks = 0;
  size_t mouthOnsets = 0, clientMouthOnsets = 0;
  std::string note;
};
Figures g_figures;

void BM_MouthToEar(benchmark::State& state) {
  for (auto _ : state) {
    BenchTree tree;
    e2e::DemoRun run(tree.program());
    if (!demobench::startOrSkip(run, state)) return;
    Clock::time_point clicked;
    if (!join(run, &clicked) ||
        !run.waitForScreen([](const e2e::Grab& s) { return e2e::meetingOf(s).shown(); }, kLimit)) {
      state.SkipWithError("no meeting");
      return;
    }
    // The call's audio settles (its first second plays at the prefill).
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const std::string participantServer =
        "unix:" + run.folder() + "/run/demo/participant-pulse/native";
    const std::string clientServer = "unix:" + run.folder() + "/run/pulse/native";
    // The client's microphone: a null sink's monitor (silent but for its
    // clicks), the client's recording moved onto it.
    auto pactl = [&](const std::vector<std::string>& args, std::string* out = nullptr) {
      std::vector<std::string> argv{"env", "PULSE_SERVER=" + clientServer, "pactl"};
      argv.insert(argv.end(), args.begin(), args.end());
      return testsupport::Process::run(argv, out) == 0;
    };
    pactl({"load-module", "module-null-sink", "sink_name=benchclick", "rate=48000", "channels=1"});
    // The click: 400 ms of a voice-like sound (a 180 Hz buzz and its
    // harmonics, its loudness rising and falling four times a second): a
    // steady tone is what a noise suppressor learns to take out.
    const std::string click = run.folder() + "/click.raw";
    {
      std::vector<int16_t> s(kRate * 2 / 5);
      for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / kRate;
        double v = 0;
        for (int h = 1; h <= 6; ++h)
          v += std::sin(2 * M_PI * 180 * h * t) / h;
        s[i] = static_cast<int16_t>(6000 * v * (0.6 + 0.4 * std::sin(2 * M_PI * 4 * t)));
      }
      std::ofstream(click, std::ios::binary)
          .write(reinterpret_cast<const char*>(s.data()),
                 static_cast<std::streamsize>(s.size() * sizeof s[0]));
    }
    std::string outputs;
    pactl({"list", "short", "source-outputs"}, &outputs);
    int moved = 0;
    std::istringstream lines(outputs);
    for (std::string index, rest; lines >> index && std::getline(lines, rest);)
      moved += pactl({"move-source-output", index, "benchclick.monitor"});
    if (moved == 0) g_figures.note += "the client records nothing: no click reached it; ";
    Recorder mouth(participantServer, "tone.monitor");
    Recorder clientMouth(clientServer, "benchclick.monitor");
    Recorder clientEar(clientServer, "nullsink.monitor");
    Recorder participantEar(participantServer, "heard.monitor");
    // Turn about: the participant speaks, then the client, each alone.
    const int clicks = envInt("VX_BENCH_CLICKS", 20);
    const std::string participantLog = run.folder() + "/run/demo/participant.log";
    const size_t clientLogFrom = logSize(run), participantLogFrom = fileSize(participantLog);
    run.controlDemo("speak off");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    for (int i = 0; i < clicks; ++i) {
      run.controlDemo("speak on");
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      run.controlDemo("speak off");
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      testsupport::Process::run({"env", "PULSE_SERVER=" + clientServer, "pacat", "-d", "benchclick",
                                 "--format=s16le", "--rate=48000", "--channels=1", "--raw",
                                 "--latency-msec=10", click});
      std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    }
    g_figures.clicks = clicks;
    g_figures.clientTargets = jitterTargets(logFrom(run, 0), clientLogFrom);
    g_figures.participantTargets =
        jitterTargets(testsupport::readFile(participantLog), participantLogFrom);
    for (Recorder* r : {&mouth, &clientMouth, &clientEar, &participantEar})
      r->stop();
    Steady::time_point m0, cm0, ce0, pe0;
    const auto ms = mouth.samples(&m0), cms = clientMouth.samples(&cm0),
               ces = clientEar.samples(&ce0), pes = participantEar.samples(&pe0);
    const auto mo = onsets(ms, m0), cmo = onsets(cms, cm0);
    g_figures.mouthOnsets = mo.size();
    g_figures.clientMouthOnsets = cmo.size();
    g_figures.toClient = heard(delays(mo, onsets(ces, ce0)));
    g_figures.toParticipant = heard(delays(cmo, onsets(pes, pe0)));
    leave(run);
    run.quit();
  }
  state.counters["to_client_p50_ms"] = percentile(g_figures.toClient, 0.5);
  state.counters["to_participant_p50_ms"] = percentile(g_figures.toParticipant, 0.5);
}

void printTable() {
  const Figures& f = g_figures;
  std::printf("\nMouth to ear over the desktop program and the demo service (%d clicks each "
              "way, %zu and %zu heard at the microphones; no impairment)\n",
              f.clicks, f.mouthOnsets, f.clientMouthOnsets);
  std::printf("%-34s %6s %8s %8s %8s %8s\n", "", "heard", "p50 ms", "p95 ms", "min", "max");
  auto row = [](const char* name, const std::vector<double>& v) {
    if (v.empty()) {
      std::printf("%-34s %6d %8s %8s %8s %8s\n", name, 0, "-", "-", "-", "-");
      return;
    }
    std::printf("%-34s %6zu %8.0f %8.0f %8.0f %8.0f\n", name, v.size(), percentile(v, 0.5),
                percentile(v, 0.95), *std::min_element(v.begin(), v.end()),
                *std::max_element(v.begin(), v.end()));
  };
  row("participant to client", f.toClient);
  row("client to participant", f.toParticipant);
  // Beside them, the receiving side's jitter-buffer target over the clicks
  // (the one in force at their start, then each change it logged).
  auto targets = [](const char* name, const std::vector<double>& v) {
    std::string list;
    for (double t : v)
      list += (list.empty() ? "" : " ") + std::to_string(static_cast<int>(t));
    std::printf("%-34s %s\n", name, list.empty() ? "not logged" : (list + " ms").c_str());
  };
  targets("jitter buffer target, client", f.clientTargets);
  targets("jitter buffer target, participant", f.participantTargets);
  auto verdict = [](const char* what, const std::vector<double>& v) {
    if (v.empty()) {
      std::printf("target: %s p50 <= 150 ms and p95 <= 200 ms: nothing heard (not met)\n", what);
      return;
    }
    const double p50 = percentile(v, 0.5), p95 = percentile(v, 0.95);
    std::printf("target: %s p50 <= 150: %.0f (%s)\n", what, p50, p50 <= 150 ? "met" : "not met");
    std::printf("target: %s p95 <= 200: %.0f (%s)\n", what, p95, p95 <= 200 ? "met" : "not met");
  };
  verdict("participant to client", f.toClient);
  verdict("client to participant", f.toParticipant);
  if (!f.note.empty()) std::printf("(%s)\n", f.note.c_str());
}

} // namespace

int main(int argc, char** argv) {
  return demobench::runOnce(argc, argv, "BM_MouthToEar", BM_MouthToEar, [] {
    if (g_figures.clicks > 0) printTable();
  });
}

#else

int main() {
  return demobench::notBuilt("mouth_to_ear_bench");
}

#endif
