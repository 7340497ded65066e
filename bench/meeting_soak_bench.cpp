// Whether the desktop program stays flat over a long day of meetings, on the
// local demo service: scripts/run with this tree's Release program, the demo
// participant in the room (its camera, its shared screen and its chat
// answers as the demo gives them). The program joins and leaves the room
// VX_BENCH_JOINS times (30 by default) over VX_SOAK_MINUTES (20 by
// default), each meeting held until its share of the time is up, a chat
// line sent in each. After each leave, once the meeting's threads are gone
// (or 10 s passed), the client's resident memory, open descriptors and
// threads are read from /proc; in each meeting the same once it is shown.
// The first few meetings warm the program up (its VoIP service, codecs and
// caches start with the first one): the figures after the fifth leave are
// the base the last one is held against. Flat means: the descriptors and
// threads after the last leave no more than 2 above the base, the memory
// no more than 10% above it, and its growth per meeting over the second
// half (least squares) under 0.5 MB.
// VX_BENCH_CLIENT_CPUS and VX_BENCH_PARTICIPANT_CPUS pin either program
// (taskset -c); VX_BENCH_KEEP_LOG=FILE keeps the client's log.

#include "DemoBenchMain.h"

#ifdef VX_MEETING_SOAK

#include "DemoBench.h"

#include <dirent.h>

namespace {

using namespace demobench;

struct Sample {
  double minutes = 0, rssMb = -1;
  int fds = -1, threads = -1;
};

struct Figures {
  std::vector<Sample> afterLeave, inMeeting;
  std::string note;
};
Figures g_figures;

int openDescriptors(int pid) {
  DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!d) return -1;
  int n = 0;
  while (const dirent* e = ::readdir(d))
    n += e->d_name[0] != '.';
  ::closedir(d);
  return n;
}

int threadsOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  return -1;
}

Sample sample(int pid, std::chrono::steady_clock::time_point start) {
  Sample s;
  double peak = 0;
  memoryOf(pid, &s.rssMb, &peak);
  s.fds = openDescriptors(pid);
  s.threads = threadsOf(pid);
  s.minutes = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 60;
  return s;
}

// A line typed into the meeting's chat and sent (the participant answers).
bool sayInChat(e2e::DemoRun& run, const std::string& text) {
  const e2e::Grab g = run.grab();
  const e2e::Meeting m = e2e::meetingOf(g);
  const e2e::Panels panels = e2e::panelsOf(g, m);
  if (!panels.found()) return false;
  const int x = panels.chat.centreX(), y = panels.composeY();
  return run.click(x, y) && run.focusOn("Meeting - Quorivox", e2e::kWindowLimit) &&
         run.clickAndType(x, y, text) && run.key("Return");
}

// Growth per meeting (least squares) of the memory after leave, over the
// samples from `from` on.
double slopeMbPerMeeting(const std::vector<Sample>& v, size_t from) {
  if (v.size() < from + 2) return -1;
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (size_t i = from; i < v.size(); ++i) {
    const double x = static_cast<double>(i), y = v[i].rssMb;
    n += 1, sx += x, sy += y, sxx += x * x, sxy += x * y;
  }
  const double d = n * sxx - sx * sx;
  return d == 0 ? -1 : (n * sxy - sx * sy) / d;
}

void BM_MeetingSoak(benchmark::State& state) {
  for (auto _ : state) {
    BenchTree tree;
    e2e::DemoRun run(tree.program());
    if (!demobench::startOrSkip(run, state)) return;
    const int client = run.pidOf("client");
    std::printf("run folder %s/run, client pid %d\n", run.folder().c_str(), client);
    std::fflush(stdout);
    const int joins = envInt("VX_BENCH_JOINS", 30);
    const auto start = std::chrono::steady_clock::now();
    // In seconds: a meeting's share of whole minutes would round down.
    const auto total = std::chrono::seconds(60 * envInt("VX_SOAK_MINUTES", 20));
    for (int i = 0; i < joins; ++i) {
      // This meeting ends at its share of the whole time.
      const auto endOfMeeting = start + total * (i + 1) / joins;
      Clock::time_point clicked;
      if (!join(run, &clicked)) {
        state.SkipWithError("the tray window did not come back signed in");
        return;
      }
      if (!run.waitForScreen([](const e2e::Grab& s) { return e2e::meetingOf(s).shown(); },
                             kLimit)) {
        state.SkipWithError("no meeting window after the join");
        return;
      }
      if (!sayInChat(run, "line " + std::to_string(i + 1)))
        g_figures.note += "no chat line in meeting " + std::to_string(i + 1) + "; ";
      g_figures.inMeeting.push_back(sample(client, start));
      std::this_thread::sleep_until(
          std::max(endOfMeeting - std::chrono::seconds(3), std::chrono::steady_clock::now()));
      if (!leave(run)) {
        state.SkipWithError("leave did not close the meeting window");
        return;
      }
      // The meeting's threads end a moment after its window: read once the
      // count stands still for a second (at most 10 s).
      const auto settleBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      int last = threadsOf(client);
      while (std::chrono::steady_clock::now() < settleBy) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const int now = threadsOf(client);
        if (now == last) break;
        last = now;
      }
      const Sample s = sample(client, start);
      g_figures.afterLeave.push_back(s);
      std::printf("meeting %2d left at %5.1f min: %7.1f MB, %4d descriptors, %3d threads "
                  "(in it: %7.1f MB, %4d descriptors, %3d threads)\n",
                  i + 1, s.minutes, s.rssMb, s.fds, s.threads, g_figures.inMeeting.back().rssMb,
                  g_figures.inMeeting.back().fds, g_figures.inMeeting.back().threads);
      std::fflush(stdout);
    }
    const std::string keep = envText("VX_BENCH_KEEP_LOG");
    if (!keep.empty()) std::ofstream(keep) << logFrom(run, 0);
    run.quit();
  }
  const std::vector<Sample>& v = g_figures.afterLeave;
  if (v.size() >= 6) {
    const Sample& base = v[4];
    state.counters["rss_growth_pct"] = 100 * (v.back().rssMb - base.rssMb) / base.rssMb;
    state.counters["fds_growth"] = v.back().fds - base.fds;
    state.counters["threads_growth"] = v.back().threads - base.threads;
  }
}

void printTable() {
  const std::vector<Sample>& v = g_figures.afterLeave;
  std::printf("\nAfter each leave (%zu meetings)\n", v.size());
  if (v.size() < 6) {
    std::printf("target: meetings held >= 6: %zu (not met)\n", v.size());
    return;
  }
  const Sample &base = v[4], &last = v.back();
  std::printf("%-26s %9s %9s %9s\n", "", "memory MB", "fds", "threads");
  std::printf("%-26s %9.1f %9d %9d\n", "after meeting 1", v[0].rssMb, v[0].fds, v[0].threads);
  std::printf("%-26s %9.1f %9d %9d\n", "after meeting 5 (base)", base.rssMb, base.fds,
              base.threads);
  std::printf("%-26s %9.1f %9d %9d\n", "after the last", last.rssMb, last.fds, last.threads);
  double rssMax = 0;
  int fdsMax = 0, threadsMax = 0;
  for (const Sample& s : g_figures.inMeeting) {
    rssMax = std::max(rssMax, s.rssMb);
    fdsMax = std::max(fdsMax, s.fds);
    threadsMax = std::max(threadsMax, s.threads);
  }
  std::printf("%-26s %9.1f %9d %9d\n", "most in a meeting", rssMax, fdsMax, threadsMax);
  const double slope = slopeMbPerMeeting(v, v.size() / 2);
  std::printf("memory growth per meeting over the second half: %.2f MB\n", slope);
  if (!g_figures.note.empty()) std::printf("(%s)\n", g_figures.note.c_str());
  auto verdict = [](const char* what, double value, double most) {
    std::printf("target: %s <= %g: %.2f (%s)\n", what, most, value,
                value <= most ? "met" : "not met");
  };
  verdict("memory after the last leave / base", last.rssMb / base.rssMb, 1.1);
  verdict("descriptors after the last leave - base", last.fds - base.fds, 2);
  verdict("threads after the last leave - base", last.threads - base.threads, 2);
  verdict("memory growth per meeting, second half (MB)", slope, 0.5);
}

} // namespace

int main(int argc, char** argv) {
  return demobench::runOnce(argc, argv, "BM_MeetingSoak", BM_MeetingSoak, printTable);
}

#else

int main() {
  return demobench::notBuilt("meeting_soak_bench");
}

#endif
