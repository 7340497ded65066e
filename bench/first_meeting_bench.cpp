// The first meeting on the local demo service, measured on one run of it:
// scripts/run with this tree's Release program, on its private Xvfb,
// openbox and sound server, the demo participant (the client driver, the
// same SDK without the desktop program around it) in the meeting room.
// - Joins: the time from the join click on the tray window to the client's
//   first decoded video picture of the participant (the video receive
//   stream's "first picture decoded" line, written as the decoder hands it
//   over) and to its first played audio (the voice channel's
//   "first audio played" line, written as that audio goes to the sound
//   device), p50 and p95 over the joins (VX_BENCH_JOINS, 20 by default);
//   each join ends with leave before the next click.
// - CPU: one more join with the client's camera on (a scripted 1280x720
//   camera preloaded into the client), the participant's camera at
//   1280x720, 30 a second (VX_DEMO_CAMERA for the whole run) and its screen
//   shared: the client's and the participant's CPU
//   (user and system time of all their threads, from /proc) per second over
//   VX_BENCH_CPU_SECONDS (30 by default), median and mean, in cores. The
//   participant is the reference: what the SDK itself costs for the same
//   meeting.
// VX_BENCH_CLIENT_CPUS and VX_BENCH_PARTICIPANT_CPUS pin either program to
// a CPU list (taskset -c); VX_BENCH_KEEP_LOG=FILE keeps the client's log
// (and its output in FILE.out). The log times are the client's own (milliseconds,
// local time); the click time is taken as xdotool starts, so a join's times
// include xdotool's own start (a few milliseconds).

#include "DemoBenchMain.h"

#ifdef VX_FIRST_MEETING

#include "DemoBench.h"

namespace {

using namespace demobench;

// A peer's picture decoded by the call's video receive stream.
const std::regex kFirstVideo(R"(: first picture decoded \()");
const std::regex kFirstAudio(R"(: first audio played \(remote=)");

bool firstPeerVideo(const std::string& log, Clock::time_point* at) {
  return timeOfFirst(log, kFirstVideo, at);
}

struct Figures {
  std::vector<double> videoMs, audioMs;
  int joins = 0, noVideo = 0, noAudio = 0;
  std::vector<double> clientCpu, participantCpu; // cores, one per second
  std::string note;
};
Figures g_figures;

void BM_FirstMeeting(benchmark::State& state) {
  for (auto _ : state) {
    BenchTree tree;
    // The participant's camera at 720p, 30 a second, as the client's
    // (unless the caller's VX_DEMO_CAMERA says otherwise).
    ::setenv("VX_DEMO_CAMERA", "1280x720@30", 0);
    e2e::DemoRun run(tree.program());
    if (!demobench::startOrSkip(run, state)) return;
    if (run.pidOf("demo-participant") < 0) {
      state.SkipWithError("no demo participant in the run");
      return;
    }
    std::printf("run folder %s/run, client pid %d, participant pid %d\n", run.folder().c_str(),
                run.pidOf("client"), run.pidOf("demo-participant"));
    std::fflush(stdout);
    const int joins = envInt("VX_BENCH_JOINS", 20);
    for (int i = 0; i < joins; ++i) {
      const size_t from = logSize(run);
      Clock::time_point clicked;
      if (!join(run, &clicked)) {
        state.SkipWithError("the tray window did not come back signed in");
        return;
      }
      ++g_figures.joins;
      Clock::time_point video, audio;
      bool haveVideo = false, haveAudio = false;
      // The times are the log's own: polled seldom, so that the
      // benchmark's reading takes little of the machine it measures.
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!(haveAudio && haveVideo) && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::string log = logFrom(run, from);
        if (!haveAudio) haveAudio = timeOfFirst(log, kFirstAudio, &audio);
        if (!haveVideo) haveVideo = firstPeerVideo(log, &video);
      }
      if (haveVideo)
        g_figures.videoMs.push_back(msBetween(clicked, video));
      else
        ++g_figures.noVideo;
      if (haveAudio)
        g_figures.audioMs.push_back(msBetween(clicked, audio));
      else
        ++g_figures.noAudio;
      std::printf(
          "join %2d: video %s ms, audio %s ms\n", i + 1,
          haveVideo ? std::to_string(static_cast<long>(msBetween(clicked, video))).c_str() : "-",
          haveAudio ? std::to_string(static_cast<long>(msBetween(clicked, audio))).c_str() : "-");
      std::fflush(stdout);
      if (!leave(run)) {
        state.SkipWithError("leave did not close the meeting window");
        return;
      }
    }

    // The meeting whose CPU is measured: both cameras and the shared screen.
    Clock::time_point clicked;
    if (!join(run, &clicked) || !clickCamera(run)) {
      state.SkipWithError("no meeting with the camera on");
      return;
    }
    const bool sharing = run.waitForScreen(
        [](const e2e::Grab& s) { return e2e::sharedScreenOf(s, e2e::meetingOf(s)).found(); },
        std::chrono::seconds(90));
    if (!sharing) g_figures.note += "the participant's shared screen was not seen; ";
    const int client = run.pidOf("client"), participant = run.pidOf("demo-participant");
    const int seconds = envInt("VX_BENCH_CPU_SECONDS", 30);
    double c0 = cpuSeconds(client), p0 = cpuSeconds(participant);
    auto t0 = std::chrono::steady_clock::now();
    for (int s = 0; s < seconds; ++s) {
      std::this_thread::sleep_until(t0 + std::chrono::seconds(1));
      const auto t1 = std::chrono::steady_clock::now();
      const double c1 = cpuSeconds(client), p1 = cpuSeconds(participant);
      const double wall = std::chrono::duration<double>(t1 - t0).count();
      g_figures.clientCpu.push_back((c1 - c0) / wall);
      g_figures.participantCpu.push_back((p1 - p0) / wall);
      c0 = c1;
      p0 = p1;
      t0 = t1;
    }
    // What the client showed and sent meanwhile, for the record.
    const std::string log = logFrom(run, 0);
    static const std::regex kDims(
        R"(onFrameAvailable source=(\d+) .*width = (\d+) height = (\d+))");
    for (std::sregex_iterator it(log.begin(), log.end(), kDims), end; it != end; ++it)
      g_figures.note +=
          "source " + (*it)[1].str() + " " + (*it)[2].str() + "x" + (*it)[3].str() + "; ";
    leave(run);
    run.quit();
    // The client's log and output for a look afterwards.
    const std::string keep = envText("VX_BENCH_KEEP_LOG");
    if (!keep.empty()) {
      std::ofstream(keep) << logFrom(run, 0);
      std::ofstream(keep + ".out") << testsupport::readFile(run.folder() + "/run/client.log");
    }
  }
  state.counters["video_p50_ms"] = percentile(g_figures.videoMs, 0.5);
  state.counters["video_p95_ms"] = percentile(g_figures.videoMs, 0.95);
  state.counters["audio_p50_ms"] = percentile(g_figures.audioMs, 0.5);
  state.counters["audio_p95_ms"] = percentile(g_figures.audioMs, 0.95);
  state.counters["client_cores"] = percentile(g_figures.clientCpu, 0.5);
  state.counters["participant_cores"] = percentile(g_figures.participantCpu, 0.5);
}

double mean(const std::vector<double>& v) {
  double s = 0;
  for (double x : v)
    s += x;
  return v.empty() ? -1 : s / static_cast<double>(v.size());
}

void printTable() {
  const Figures& f = g_figures;
  std::printf("\nJoin click to first (ms, %d joins; %d without video, %d without audio)\n", f.joins,
              f.noVideo, f.noAudio);
  std::printf("%-22s %8s %8s %8s %8s\n", "", "p50", "p95", "min", "max");
  auto row = [](const char* name, const std::vector<double>& v) {
    if (v.empty()) {
      std::printf("%-22s %8s %8s %8s %8s\n", name, "-", "-", "-", "-");
      return;
    }
    std::printf("%-22s %8.0f %8.0f %8.0f %8.0f\n", name, percentile(v, 0.5), percentile(v, 0.95),
                *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
  };
  row("decoded video picture", f.videoMs);
  row("played audio", f.audioMs);
  std::printf("\nCPU in the meeting (cores, %zu one-second samples)\n", f.clientCpu.size());
  std::printf("%-22s %8s %8s %8s\n", "", "median", "mean", "max");
  auto cpu = [](const char* name, const std::vector<double>& v) {
    if (v.empty()) return;
    std::printf("%-22s %8.2f %8.2f %8.2f\n", name, percentile(v, 0.5), mean(v),
                *std::max_element(v.begin(), v.end()));
  };
  cpu("client", f.clientCpu);
  cpu("participant (reference)", f.participantCpu);
  if (!f.clientCpu.empty() && percentile(f.participantCpu, 0.5) > 0)
    std::printf("client / participant: %.2f\n",
                percentile(f.clientCpu, 0.5) / percentile(f.participantCpu, 0.5));
  if (!f.note.empty()) std::printf("(%s)\n", f.note.c_str());
  const double v50 = percentile(f.videoMs, 0.5), a50 = percentile(f.audioMs, 0.5);
  auto verdict = [](const char* what, double value, double most) {
    if (value < 0)
      std::printf("target: %s <= %g: nothing (not met)\n", what, most);
    else
      std::printf("target: %s <= %g: %.2f (%s)\n", what, most, value,
                  value <= most ? "met" : "not met");
  };
  verdict("join to first video p50 (ms)", v50, 1500);
  verdict("join to first audio p50 (ms)", a50, 1500);
  if (!f.clientCpu.empty()) verdict("client CPU (cores)", percentile(f.clientCpu, 0.5), 1);
}

} // namespace

int main(int argc, char** argv) {
  return demobench::runOnce(argc, argv, "BM_FirstMeeting", BM_FirstMeeting, [] {
    if (g_figures.joins > 0) printTable();
  });
}

#else

int main() {
  return demobench::notBuilt("first_meeting_bench");
}

#endif
