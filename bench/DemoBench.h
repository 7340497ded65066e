#pragma once

// What the benchmarks on the local demo service share: scripts/run with
// this tree's Release program, on its private Xvfb, openbox and sound
// server, the demo participant (the client driver) in the meeting room; a
// tree of links and wrappers that pins either program, the client's log,
// the processes' CPU and memory, and the clicks that join and leave. Built
// only with the test tree (VX_TESTS=ON) and the definitions of
// first_meeting_bench.cmake.

#include "DemoBenchMain.h"
#include "DemoRun.h"
#include "MeetingScreen.h"
#include "support/TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace demobench {

using Clock = std::chrono::system_clock;
constexpr auto kLimit = std::chrono::seconds(60);

// Starts the demo service; one that does not come up skips the benchmark,
// with what the service wrote.
inline bool startOrSkip(e2e::DemoRun& run, benchmark::State& state) {
  if (run.start()) return true;
  state.SkipWithError(("the demo service did not start: " + run.output()).c_str());
  return false;
}

inline int envInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::max(1, std::atoi(v)) : fallback;
}

inline std::string envText(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The machine's one-minute load average (-1 when unknown).
inline double loadNow() {
  std::ifstream in("/proc/loadavg");
  double one = -1;
  in >> one;
  return one;
}

// The client's scripted camera as the camera shim (VX_CAMERA_SHIM) reads it
// from VX_SCRIPTED_CAMERA: 1280x720 YUYV, 30 a second, its byte ramp or the
// test pattern `pattern` names (support/VideoPattern.h).
inline std::string benchCamera(const std::string& pattern = std::string()) {
  return "Bench Camera|usb-bench-1|YUYV:1280x720@30|paced" +
         (pattern.empty() ? std::string() : "|pattern=" + pattern);
}

// A program in a build tree of links, as scripts/run finds its tools beside
// the program: the client and the participant are wrappers that pin them
// and give the client its scripted camera (benchCamera(cameraPattern)); the
// rest are links.
class BenchTree {
public:
  explicit BenchTree(const std::string& cameraPattern = std::string()) {
    link(VX_SCREENSHOT, "common/program/quorivox_screenshot");
    link(VX_CRASH_HANDLER, "platform/crash/vx_crash_handler");
    std::string client = "env LD_PRELOAD='" + std::string(VX_CAMERA_SHIM) +
                         "' VX_SCRIPTED_CAMERA='" + benchCamera(cameraPattern) + "' '" +
                         VX_PROGRAM + "'";
    wrap("common/program/quorivox", pinned("VX_BENCH_CLIENT_CPUS") + client);
    wrap("engine/public_api/meetingclient/vx_meetingclient_driver",
         pinned("VX_BENCH_PARTICIPANT_CPUS") + "'" + VX_DRIVER + "'");
  }
  std::string program() const { return m_dir.file("common/program/quorivox"); }

private:
  static std::string pinned(const char* name) {
    const std::string cpus = envText(name);
    return cpus.empty() ? std::string() : "taskset -c '" + cpus + "' ";
  }
  void makeFolder(const std::string& rel) {
    std::string path = m_dir.path();
    std::istringstream parts(rel.substr(0, rel.rfind('/')));
    for (std::string part; std::getline(parts, part, '/');) {
      path += "/" + part;
      ::mkdir(path.c_str(), 0700);
    }
  }
  void link(const std::string& target, const std::string& rel) {
    makeFolder(rel);
    if (::symlink(target.c_str(), m_dir.file(rel).c_str()) != 0) std::perror("symlink");
  }
  void wrap(const std::string& rel, const std::string& command) {
    makeFolder(rel);
    std::ofstream(m_dir.file(rel)) << "#!/bin/sh\nexec " << command << " \"$@\"\n";
    ::chmod(m_dir.file(rel).c_str(), 0700);
  }
  testsupport::TempDir m_dir;
};

// The client's log from an offset on (it only grows during a run).
inline std::string logFrom(const e2e::DemoRun& run, size_t from) {
  std::ifstream in(run.folder() + "/run/home/.qzv/QZV.log", std::ios::binary);
  in.seekg(static_cast<std::streamoff>(from));
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline size_t fileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

inline size_t logSize(const e2e::DemoRun& run) {
  return fileSize(run.folder() + "/run/home/.qzv/QZV.log");
}

// The time of the line of `log` that holds offset `pos` ("[YYYY-MM-DD
// HH:MM:SS.mmm]" at its start, local time).
inline bool timeOfLineAt(const std::string& log, size_t pos, Clock::time_point* at) {
  const size_t lineStart = pos == 0 ? std::string::npos : log.rfind('\n', pos - 1);
  const std::string line = log.substr(lineStart == std::string::npos ? 0 : lineStart + 1, 25);
  std::tm t{};
  int ms = 0;
  if (std::sscanf(line.c_str(), "[%d-%d-%d %d:%d:%d.%d]", &t.tm_year, &t.tm_mon, &t.tm_mday,
                  &t.tm_hour, &t.tm_min, &t.tm_sec, &ms) != 7)
    return false;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  t.tm_isdst = -1;
  *at = Clock::from_time_t(std::mktime(&t)) + std::chrono::milliseconds(ms);
  return true;
}

inline bool timeOfFirst(const std::string& log, const std::regex& what, Clock::time_point* at) {
  std::smatch m;
  return std::regex_search(log, m, what) &&
         timeOfLineAt(log, static_cast<size_t>(m.position(0)), at);
}

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const double at = p * static_cast<double>(v.size() - 1);
  const size_t lo = static_cast<size_t>(at);
  const size_t hi = std::min(v.size() - 1, lo + 1);
  return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

// User plus system time of a process and all its threads, in seconds.
inline double cpuSeconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  // Fields from the state on: utime and stime are the 12th and 13th.
  for (int i = 1; i <= 13 && fields >> f; ++i) {
    if (i == 12) utime = std::stoull(f);
    if (i == 13) stime = std::stoull(f);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// CPU samples of the given processes, one a second for `secs` seconds.
inline std::vector<std::vector<double>> sampleCpu(const std::vector<int>& pids, int secs) {
  std::vector<std::vector<double>> out(pids.size());
  std::vector<double> before(pids.size());
  for (size_t i = 0; i < pids.size(); ++i)
    before[i] = cpuSeconds(pids[i]);
  auto t0 = std::chrono::steady_clock::now();
  for (int s = 0; s < secs; ++s) {
    std::this_thread::sleep_until(t0 + std::chrono::seconds(1));
    const auto t1 = std::chrono::steady_clock::now();
    const double wall = std::chrono::duration<double>(t1 - t0).count();
    for (size_t i = 0; i < pids.size(); ++i) {
      const double now = cpuSeconds(pids[i]);
      out[i].push_back((now - before[i]) / wall);
      before[i] = now;
    }
    t0 = t1;
  }
  return out;
}

// The resident memory of a process now and at its peak (VmRSS, VmHWM), in
// megabytes; -1 when it is gone.
inline void memoryOf(int pid, double* rssMb, double* peakMb) {
  *rssMb = *peakMb = -1;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) *rssMb = std::atof(line.c_str() + 6) / 1024;
    if (line.rfind("VmHWM:", 0) == 0) *peakMb = std::atof(line.c_str() + 6) / 1024;
  }
}

// Clicks the meeting window's leave button until the window is gone (a
// click can land where the button was before the layout changed).
inline bool leave(e2e::DemoRun& run) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    e2e::Grab g;
    if (!run.waitForScreen([](const e2e::Grab& s) { return e2e::meetingOf(s).shown(); }, kLimit,
                           &g))
      return !e2e::meetingOf(run.grab()).shown();
    const e2e::Meeting m = e2e::meetingOf(g);
    run.click(m.leave.centreX(), m.leave.centreY());
    if (run.waitForScreen([](const e2e::Grab& s) { return !e2e::meetingOf(s).shown(); },
                          std::chrono::seconds(10)))
      return true;
  }
  return false;
}

// Clicks join on the signed-in tray window; the click's time in *at.
inline bool join(e2e::DemoRun& run, Clock::time_point* at) {
  e2e::Grab g;
  if (!run.waitForScreen(e2e::signedIn, kLimit, &g)) return false;
  const e2e::Home home = e2e::homeOf(g);
  *at = Clock::now();
  return run.click(home.join.centreX(), home.join.centreY());
}

inline double msBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// The camera switched on with its button in the controls bar; true once
// the button shows it on and the client's log says its capture started.
// The bar is drawn before its buttons are (More alone at first, where the
// microphone's button comes): clicked once the camera's button is drawn.
// A click that did not take all the same (the bar laid out anew between
// the grab and the click) leaves the button off: what it opened is closed
// and the click repeated. A button that shows the camera starting is not
// clicked again (that would stop it).
inline bool clickCamera(e2e::DemoRun& run) {
  static const std::regex kCapture(R"(Capture module for channel\(id=\d+\) has been started)");
  const size_t from = logSize(run);
  auto button = [](const e2e::Grab& s, const e2e::Rgb& colour) {
    const e2e::Meeting m = e2e::meetingOf(s);
    const int x = e2e::controlButtonX(m, 1);
    return m.shown() && e2e::countColour(s, colour, x - 16, m.controls.top + 8, x + 16,
                                         m.controls.top + 40, 12) > 200;
  };
  constexpr e2e::Rgb kCameraStarting{0x9a, 0x67, 0x00};
  for (int attempt = 0; attempt < 5; ++attempt) {
    e2e::Grab g;
    const bool up = run.waitForScreen(
        [](const e2e::Grab& s) {
          const e2e::Meeting m = e2e::meetingOf(s);
          const int x = e2e::controlButtonX(m, 1);
          return m.shown() && e2e::countColour(s, e2e::kControlsBar, x - 12, m.controls.top + 12,
                                               x + 12, m.controls.top + 36, 3) < 100;
        },
        kLimit, &g);
    if (!up) return false;
    const e2e::Meeting m = e2e::meetingOf(g);
    const int x = e2e::controlButtonX(m, 1), y = e2e::controlButtonY(m);
    if (!button(g, e2e::kCameraOn) && !button(g, kCameraStarting) && !run.click(x, y)) return false;
    // Starting at once (the page marks it before it asks the engine).
    if (!run.waitForScreen(
            [&](const e2e::Grab& s) {
              return button(s, e2e::kCameraOn) || button(s, kCameraStarting);
            },
            std::chrono::seconds(10))) {
      std::fprintf(stderr, "camera: the click at %d,%d did not take; again\n", x, y);
      const std::string shots = envText("VX_BENCH_SCREENSHOTS");
      if (!shots.empty())
        e2e::writePng(g, 0, 0, g.width, g.height,
                      shots + "/camera-click-" + std::to_string(attempt) + ".png");
      run.key("Escape");
      continue;
    }
    if (!run.waitForScreen([&](const e2e::Grab& s) { return button(s, e2e::kCameraOn); },
                           std::chrono::seconds(20)))
      continue;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (std::regex_search(logFrom(run, from), kCapture)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::fprintf(stderr, "camera: the button shows it on, its capture did not start\n");
  }
  return false;
}

} // namespace demobench
