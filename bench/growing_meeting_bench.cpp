// A meeting as it grows, on the local demo service: the desktop program
// (this tree's Release program under scripts/run) joins the account's room
// with 100 guests listed (VX_DEMO_ATTENDEES) and a chat line from one of them
// every 2 seconds, switches to the gallery, and the demo participant's
// camera stream (320x180, 15 a second) is forwarded under N sessions, N - 1
// of them guests announced with video (the demo's "videos N"), for each N
// of VX_BENCH_VIDEOS ("1 4 9 16 25" by default). At each N, after the
// streams settle: the client's CPU (user and system time of all its
// threads per second over VX_BENCH_CPU_SECONDS, 20 by default, median),
// its RSS, the streams its video engine receives and draws and their
// decoded and drawn rates per tile (its render statistics, logged as they
// change: the sums per picture size divided by the streams of that size),
// and the machine's load; then what each extra tile received added to the
// CPU against the first extra tile's cost.
// VX_BENCH_CLIENT_CPUS and VX_BENCH_PARTICIPANT_CPUS pin either program
// (taskset -c); VX_BENCH_SCREENSHOTS=DIR keeps the screen at each N
// (videos-N.png), VX_BENCH_KEEP_LOG=FILE the client's log. The frame delay per tile is not read:
// the client exposes no per-frame timing of its received streams to an outside reader.

#include "DemoBenchMain.h"

#ifdef VX_GROWING_MEETING

#include "DemoBench.h"

namespace {

using namespace demobench;

struct Step {
  int videos = 0;
  std::vector<double> cpu; // cores, one a second
  double rssMb = -1, peakMb = -1, load = -1;
  int streams = -1, allowed = -1, tiles = 0;
  double decodedPerTile = -1, drawnPerTile = -1;
  std::string sizes; // the tiles' picture sizes, as the statistics name them
};
std::vector<Step> g_steps;

// The last render statistics line of `log`: streams received and allowed,
// and per picture size the decoded and drawn rates (sums) and the count.
bool lastRenderStats(const std::string& log, Step* s) {
  static const std::regex kLine(
      R"(Rendering stats have changed: q=\[[^\]]*\], s=\[(\d+)/(\d+)\]([^\n]*))");
  static const std::regex kFlow(R"((720p|360p|180p)=(\d+)/(\d+)/[0-9.]+:(\d+))");
  std::smatch last;
  bool found = false;
  for (std::sregex_iterator it(log.begin(), log.end(), kLine), end; it != end; ++it) {
    last = *it;
    found = true;
  }
  if (!found) return false;
  s->streams = std::stoi(last[1]);
  s->allowed = std::stoi(last[2]);
  const std::string flows = last[3];
  double decoded = 0, drawn = 0;
  int count = 0;
  s->sizes.clear();
  for (std::sregex_iterator it(flows.begin(), flows.end(), kFlow), end; it != end; ++it) {
    decoded += std::stod((*it)[2]);
    drawn += std::stod((*it)[3]);
    count += std::stoi((*it)[4]);
    s->sizes += (s->sizes.empty() ? "" : " ") + (*it)[1].str() + "x" + (*it)[4].str();
  }
  s->tiles = count;
  if (count > 0) {
    s->decodedPerTile = decoded / count;
    s->drawnPerTile = drawn / count;
  }
  return true;
}

// The layout button of the controls bar (after microphone, camera, share
// and the host's menu: the account is the room's host) toggles the gallery;
// clicked until the video engine takes the gallery (a click can come before
// the host's menu moved the button there).
bool clickGallery(e2e::DemoRun& run) {
  static const std::regex kGallery(R"(view layout: \[Sidebar\] => \[Gallery\])");
  const size_t from = logSize(run);
  for (int attempt = 0; attempt < 5; ++attempt) {
    e2e::Grab g;
    if (!run.waitForScreen([](const e2e::Grab& s) { return e2e::meetingOf(s).shown(); }, kLimit,
                           &g))
      return false;
    const e2e::Meeting m = e2e::meetingOf(g);
    if (!run.click(e2e::controlButtonX(m, 4), e2e::controlButtonY(m))) return false;
    for (int poll = 0; poll < 50; ++poll) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (std::regex_search(logFrom(run, from), kGallery)) return true;
    }
  }
  return false;
}

// Waits until the client's log from `from` on holds `line` (polled, at
// most the demo's limit).
bool waitForLog(e2e::DemoRun& run, const std::regex& line, size_t from) {
  const auto until = Clock::now() + kLimit;
  while (Clock::now() < until) {
    if (std::regex_search(logFrom(run, from), line)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

std::vector<int> videoCounts() {
  std::istringstream in(envText("VX_BENCH_VIDEOS").empty() ? "1 4 9 16 25"
                                                           : envText("VX_BENCH_VIDEOS"));
  std::vector<int> out;
  for (int n; in >> n;)
    if (n >= 1 && n <= 101) out.push_back(n);
  return out;
}

void BM_GrowingMeeting(benchmark::State& state) {
  for (auto _ : state) {
    BenchTree tree;
    ::setenv("VX_DEMO_CAMERA", "320x180@15", 0);
    ::setenv("VX_DEMO_ATTENDEES", "100", 0);
    e2e::DemoRun run(tree.program());
    if (!demobench::startOrSkip(run, state)) return;
    const int client = run.pidOf("client");
    if (run.pidOf("demo-participant") < 0) {
      state.SkipWithError("no demo participant in the run");
      return;
    }
    std::printf("run folder %s/run, client pid %d (cpus %s), participant (cpus %s)\n",
                run.folder().c_str(), client,
                envText("VX_BENCH_CLIENT_CPUS").empty() ? "any"
                                                        : envText("VX_BENCH_CLIENT_CPUS").c_str(),
                envText("VX_BENCH_PARTICIPANT_CPUS").empty()
                    ? "any"
                    : envText("VX_BENCH_PARTICIPANT_CPUS").c_str());
    std::fflush(stdout);
    Clock::time_point clicked;
    if (!join(run, &clicked) || !clickGallery(run)) {
      state.SkipWithError("no meeting in the gallery");
      return;
    }
    // The participant starts sharing once the client has joined: the share
    // is stopped after it started (a stop before would leave the shared
    // screen over the gallery of the first step).
    if (!waitForLog(run, std::regex(R"(NOTIFY-BROADCAST-START, \d+, screensharing)"), 0)) {
      state.SkipWithError("the participant's share did not start");
      return;
    }
    run.controlDemo("chatter on");
    const int seconds = envInt("VX_BENCH_CPU_SECONDS", 20);
    const int settle = envInt("VX_BENCH_SETTLE_SECONDS", 10);
    for (int n : videoCounts()) {
      Step s;
      s.videos = n;
      // The participant's shared screen would take the gallery's place (it
      // starts sharing once the client has joined).
      run.controlDemo("share off");
      run.controlDemo("videos " + std::to_string(n));
      // New streams start on their key frames and the engine's statistics
      // follow within seconds: the window starts after that.
      std::this_thread::sleep_for(std::chrono::seconds(settle));
      s.load = loadNow();
      s.cpu = sampleCpu({client}, seconds)[0];
      memoryOf(client, &s.rssMb, &s.peakMb);
      lastRenderStats(logFrom(run, 0), &s);
      const std::string shots = envText("VX_BENCH_SCREENSHOTS");
      if (!shots.empty()) run.screenshot(shots + "/videos-" + std::to_string(n) + ".png");
      std::printf("videos %2d: client %.2f cores, RSS %.0f MB, streams %d/%d, per tile %.1f "
                  "decoded %.1f drawn a second (%s), load %.1f\n",
                  n, percentile(s.cpu, 0.5), s.rssMb, s.streams, s.allowed, s.decodedPerTile,
                  s.drawnPerTile, s.sizes.c_str(), s.load);
      std::fflush(stdout);
      g_steps.push_back(s);
    }
    run.controlDemo("chatter off");
    leave(run);
    run.quit();
    const std::string keep = envText("VX_BENCH_KEEP_LOG");
    if (!keep.empty()) std::ofstream(keep) << logFrom(run, 0);
  }
  if (!g_steps.empty()) state.counters["client_cores_last"] = percentile(g_steps.back().cpu, 0.5);
}

void printTable() {
  std::printf("\nA growing meeting: videos in the gallery at 320x180 15 fps, 100 attendees, a chat "
              "line every 2 s\n");
  std::printf("%6s %8s %8s %8s %9s %12s %10s %12s %11s %6s\n", "videos", "cores", "RSS MB",
              "peak MB", "streams", "decoded/tile", "drawn/tile", "p95 delay ms", "+cores/tile",
              "load");
  double firstExtra = -1, worst = -1;
  bool rates = true;
  for (size_t i = 0; i < g_steps.size(); ++i) {
    const Step& s = g_steps[i];
    const double cores = percentile(s.cpu, 0.5);
    char extra[32] = "-";
    // What a tile the client received and drew more than at the step
    // before added (a step whose tiles did not grow adds none to weigh).
    if (i > 0 && s.tiles > g_steps[i - 1].tiles) {
      const Step& p = g_steps[i - 1];
      const double perTile = (cores - percentile(p.cpu, 0.5)) / (s.tiles - p.tiles);
      if (firstExtra < 0)
        firstExtra = perTile;
      else if (firstExtra > 0)
        worst = std::max(worst, perTile / firstExtra);
      std::snprintf(extra, sizeof extra, "%.4f", perTile);
    }
    char streams[24];
    std::snprintf(streams, sizeof streams, "%d/%d", s.streams, s.allowed);
    std::printf("%6d %8.2f %8.0f %8.0f %9s %12.1f %10.1f %12s %11s %6.1f\n", s.videos, cores,
                s.rssMb, s.peakMb, streams, s.decodedPerTile, s.drawnPerTile, "not read", extra,
                s.load);
    // Every video shown as a tile of its own, at 14 a second or more.
    if (s.tiles < s.videos || s.drawnPerTile < 14) rates = false;
  }
  if (g_steps.empty()) return;
  const Step& last = g_steps.back();
  std::printf("target: every tile drawn at >= 14 fps up to %d videos: %s\n", last.videos,
              rates ? "met" : "not met (see streams and drawn/tile)");
  std::printf("target: client CPU at %d videos <= 1.5 cores: %.2f (%s)\n", last.videos,
              percentile(last.cpu, 0.5), percentile(last.cpu, 0.5) <= 1.5 ? "met" : "not met");
  if (firstExtra > 0 && worst >= 0)
    std::printf("target: an extra tile's cost / the first extra tile's (%.4f cores) <= 1.2: "
                "%.2f (%s)\n",
                firstExtra, worst, worst <= 1.2 ? "met" : "not met");
  else
    std::printf("target: an extra tile's cost / the first extra tile's <= 1.2: not measured "
                "(%s) (not met)\n",
                firstExtra > 0 ? "the tiles grew in one step only"
                               : "the tiles did not grow, or the first extra ones added no CPU");
}

} // namespace

int main(int argc, char** argv) {
  return demobench::runOnce(argc, argv, "BM_GrowingMeeting", BM_GrowingMeeting, printTable);
}

#else

int main() {
  return demobench::notBuilt("growing_meeting_bench");
}

#endif
