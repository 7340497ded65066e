// A meeting as it grows, on the local demo service: the desktop program
// (this tree's Release program under scripts/run) joins the account's room
// with 100 guests listed (VX_DEMO_ATTENDEES) and a chat line from one of them
// every 2 seconds, switches to the gallery, and the demo participant's
// camera stream (320x180, 15 a second) is forwarded under N sessions, N - 1
// of them guests announced with video (the demo's "videos N"), for each N
// of VX_BENCH_VIDEOS ("1 4 9 16 25" by default). At each N, after the
// streams settle (VX_BENCH_SETTLE_SECONDS, 10 by default): the client's CPU
// (user and system time of all its threads per second over
// VX_BENCH_CPU_SECONDS, 40 by default: median, mean and the spread of the
// seconds), its RSS, the streams its video engine receives and draws and
// their decoded and drawn rates per tile (its render statistics, logged as
// they change: the sums per picture size divided by the streams of that
// size), the frame delay (the intervals between the pictures the client
// took to draw, which its video engine logs every 10 s: the p95 of all
// tiles' intervals, the worst tile's p95 and the longest, of the periods
// wholly inside the window), and the machine's load.
//
// Then what each extra tile added to the CPU. One second's CPU is read in
// 10 ms ticks and a tile costs about a hundredth of a core, so a step of a
// few tiles is within the noise of a median of such seconds: the steps are
// weighed by their means (the ticks' rounding cancels over the window), the
// first extra tiles' cost is taken over the first 8 or more of them (from
// the first N on), each later step's cost a tile is compared with it, and
// the spread of that comparison over the window's seconds (resampled) is
// printed beside it; a least-squares line over all steps and each step's
// distance from it show the shape of the growth.
// VX_BENCH_CLIENT_CPUS and VX_BENCH_PARTICIPANT_CPUS pin either program
// (taskset -c); VX_BENCH_SCREENSHOTS=DIR keeps the screen at each N
// (videos-N.png), VX_BENCH_KEEP_LOG=FILE the client's log.

#include "DemoBenchMain.h"

#ifdef VX_GROWING_MEETING

#include "DemoBench.h"

#include <cmath>
#include <limits>
#include <random>

namespace {

using namespace demobench;

struct Step {
  int videos = 0;
  std::vector<double> cpu; // cores, one a second
  double rssMb = -1, peakMb = -1, load = -1;
  int streams = -1, allowed = -1, tiles = 0;
  double decodedPerTile = -1, drawnPerTile = -1;
  std::string sizes; // the tiles' picture sizes, as the statistics name them
  // The frame delay of the periods inside the window (ms; -1 unread): the
  // largest of their p95s of all tiles, of the worst tile's p95, of the
  // longest interval, and how many periods.
  int delayP95 = -1, delayWorst = -1, delayMax = -1, delayPeriods = 0;
};
std::vector<Step> g_steps;

// The tiles drawn before the first extra tiles' cost is taken: fewer are
// within the CPU's noise (see the top).
constexpr int kBaseTiles = 8;

double mean(const std::vector<double>& v) {
  if (v.empty()) return -1;
  double sum = 0;
  for (double x : v)
    sum += x;
  return sum / static_cast<double>(v.size());
}

// The video engine's frame delay lines of `log` but the first (its period
// began before the window did).
void frameDelays(const std::string& log, Step* s) {
  static const std::regex kLine(R"(Rendering frame delay: streams=\d+, pictures=\d+, p50=\d+ ms, )"
                                R"(p95=(\d+) ms, max=(\d+) ms, worst stream p95=(\d+) ms)");
  bool first = true;
  for (std::sregex_iterator it(log.begin(), log.end(), kLine), end; it != end; ++it) {
    if (first) {
      first = false;
      continue;
    }
    s->delayP95 = std::max(s->delayP95, std::stoi((*it)[1]));
    s->delayMax = std::max(s->delayMax, std::stoi((*it)[2]));
    s->delayWorst = std::max(s->delayWorst, std::stoi((*it)[3]));
    ++s->delayPeriods;
  }
}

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
    const int seconds = envInt("VX_BENCH_CPU_SECONDS", 40);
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
      const size_t windowFrom = logSize(run);
      s.cpu = sampleCpu({client}, seconds)[0];
      const size_t windowTo = logSize(run);
      memoryOf(client, &s.rssMb, &s.peakMb);
      lastRenderStats(logFrom(run, 0), &s);
      frameDelays(logFrom(run, windowFrom).substr(0, windowTo - windowFrom), &s);
      const std::string shots = envText("VX_BENCH_SCREENSHOTS");
      if (!shots.empty()) run.screenshot(shots + "/videos-" + std::to_string(n) + ".png");
      std::printf("videos %2d: client %.2f cores (mean %.3f, seconds %.2f-%.2f), RSS %.0f MB, "
                  "streams %d/%d, per tile %.1f decoded %.1f drawn a second (%s), frame delay "
                  "p95 %d ms, worst tile %d ms, longest %d ms (%d periods), load %.1f\n",
                  n, percentile(s.cpu, 0.5), mean(s.cpu), percentile(s.cpu, 0.1),
                  percentile(s.cpu, 0.9), s.rssMb, s.streams, s.allowed, s.decodedPerTile,
                  s.drawnPerTile, s.sizes.c_str(), s.delayP95, s.delayWorst, s.delayMax,
                  s.delayPeriods, s.load);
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

// What each extra tile added, from each step's CPU (cores) and tiles: the
// first extra tiles' cost a tile (over kBaseTiles or more from the first
// step, or the first step that grew when none reaches that far), each
// step's cost a tile (NaN for the first and one whose tiles did not grow),
// and the largest ratio of a later step's cost a tile to the first extra
// tiles' (-1 when there is none or that cost is not above 0).
struct Growth {
  double base = -1, worst = -1;
  int baseTo = -1; // the step the first extra tiles' cost reaches
  std::vector<double> perTile;
};

Growth growthOf(const std::vector<double>& cores, const std::vector<int>& tiles) {
  Growth g;
  g.perTile.assign(cores.size(), std::numeric_limits<double>::quiet_NaN());
  for (size_t i = 1; i < cores.size(); ++i)
    if (tiles[i] > tiles[i - 1])
      g.perTile[i] = (cores[i] - cores[i - 1]) / (tiles[i] - tiles[i - 1]);
  for (size_t i = 1; i < cores.size() && g.baseTo < 0; ++i)
    if (tiles[i] - tiles[0] >= kBaseTiles) g.baseTo = static_cast<int>(i);
  for (size_t i = 1; i < cores.size() && g.baseTo < 0; ++i)
    if (tiles[i] > tiles[0]) g.baseTo = static_cast<int>(i);
  if (g.baseTo < 0) return g;
  g.base = (cores[g.baseTo] - cores[0]) / (tiles[g.baseTo] - tiles[0]);
  if (g.base <= 0) return g;
  for (size_t i = g.baseTo + 1; i < cores.size(); ++i)
    if (!std::isnan(g.perTile[i])) g.worst = std::max(g.worst, g.perTile[i] / g.base);
  return g;
}

void printTable() {
  std::printf("\nA growing meeting: videos in the gallery at 320x180 15 fps, 100 attendees, a chat "
              "line every 2 s\n");
  std::printf("%6s %6s %6s %11s %7s %7s %7s %8s %8s %8s %8s %8s %10s %8s %5s\n", "videos", "cores",
              "mean", "p10-p90", "RSS MB", "peak MB", "streams", "decoded", "drawn", "p95 ms",
              "worst ms", "long ms", "+cores/t", "off line", "load");
  std::vector<double> means;
  std::vector<int> tiles;
  for (const Step& s : g_steps) {
    means.push_back(mean(s.cpu));
    tiles.push_back(s.tiles);
  }
  const Growth g = growthOf(means, tiles);
  // The least-squares line of the mean CPU over the tiles.
  double a = 0, b = 0;
  if (g_steps.size() >= 2) {
    double st = 0, sc = 0, stt = 0, stc = 0;
    const double n = static_cast<double>(g_steps.size());
    for (size_t i = 0; i < g_steps.size(); ++i) {
      st += tiles[i];
      sc += means[i];
      stt += double(tiles[i]) * tiles[i];
      stc += tiles[i] * means[i];
    }
    const double d = n * stt - st * st;
    if (d > 0) {
      b = (n * stc - st * sc) / d;
      a = (sc - b * st) / n;
    }
  }
  bool rates = true;
  for (size_t i = 0; i < g_steps.size(); ++i) {
    const Step& s = g_steps[i];
    char spread[24], streams[24], extra[24] = "-", p95[16] = "-", worst[16] = "-",
                                  longest[16] = "-";
    std::snprintf(spread, sizeof spread, "%.2f-%.2f", percentile(s.cpu, 0.1),
                  percentile(s.cpu, 0.9));
    std::snprintf(streams, sizeof streams, "%d/%d", s.streams, s.allowed);
    if (!std::isnan(g.perTile[i])) std::snprintf(extra, sizeof extra, "%.4f", g.perTile[i]);
    if (s.delayPeriods > 0) {
      std::snprintf(p95, sizeof p95, "%d", s.delayP95);
      std::snprintf(worst, sizeof worst, "%d", s.delayWorst);
      std::snprintf(longest, sizeof longest, "%d", s.delayMax);
    }
    std::printf("%6d %6.2f %6.3f %11s %7.0f %7.0f %7s %8.1f %8.1f %8s %8s %8s %10s %+8.3f %5.1f\n",
                s.videos, percentile(s.cpu, 0.5), means[i], spread, s.rssMb, s.peakMb, streams,
                s.decodedPerTile, s.drawnPerTile, p95, worst, longest, extra,
                means[i] - (a + b * tiles[i]), s.load);
    // Every video shown as a tile of its own, at 14 a second or more.
    if (s.tiles < s.videos || s.drawnPerTile < 14) rates = false;
  }
  if (g_steps.empty()) return;
  std::printf("cores: the median and the mean of the window's seconds, p10-p90 their spread; "
              "decoded and drawn a second per tile; p95 ms: the frame delay's p95 over all "
              "tiles, worst ms: the worst tile's p95, long ms: the longest interval (the largest "
              "of the 10 s periods inside the window); +cores/t: what each tile added since the "
              "step before (means); off line: the mean's distance from the line "
              "%.3f + %.4f cores a tile (least squares over the steps)\n",
              a, b);
  const Step& last = g_steps.back();
  std::printf("target: every tile drawn at >= 14 fps up to %d videos: %s\n", last.videos,
              rates ? "met" : "not met (see streams and drawn/tile)");
  std::printf("target: client CPU at %d videos <= 1.5 cores: %.2f (%s)\n", last.videos,
              percentile(last.cpu, 0.5), percentile(last.cpu, 0.5) <= 1.5 ? "met" : "not met");
  if (g.base > 0 && g.worst >= 0) {
    // The comparison's spread: each step's seconds drawn again with
    // replacement, the same figures from their means (a fixed seed: runs
    // differ by their measures only).
    std::mt19937 random(107);
    std::vector<double> worsts;
    for (int r = 0; r < 2000; ++r) {
      std::vector<double> again;
      for (const Step& s : g_steps) {
        std::uniform_int_distribution<size_t> pick(0, s.cpu.size() - 1);
        double sum = 0;
        for (size_t k = 0; k < s.cpu.size(); ++k)
          sum += s.cpu[pick(random)];
        again.push_back(sum / static_cast<double>(s.cpu.size()));
      }
      const Growth h = growthOf(again, tiles);
      worsts.push_back(h.base > 0 && h.worst >= 0 ? h.worst : 1e9);
    }
    std::printf("the first extra tiles' cost: %.4f cores a tile (tiles %d to %d); a later step's "
                "cost a tile against it, the largest: %.2f, 5-95 %% of 2000 resamplings of the "
                "seconds %.2f-%.2f\n",
                g.base, tiles[0], tiles[g.baseTo], g.worst, percentile(worsts, 0.05),
                percentile(worsts, 0.95));
    std::printf("target: an extra tile's cost / the first extra tiles' (%.4f cores) <= 1.2: "
                "%.2f (%s)\n",
                g.base, g.worst, g.worst <= 1.2 ? "met" : "not met");
  } else {
    std::printf("target: an extra tile's cost / the first extra tiles' <= 1.2: not measured "
                "(%s) (not met)\n",
                g.base > 0 ? "no step after the first extra tiles'"
                           : "the tiles did not grow, or the first extra ones added no CPU");
  }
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
