#pragma once

// A private PulseAudio daemon for a test: its own runtime folder and socket,
// two null sinks ("nullsink" at 48 kHz, the default, and "othersink") with
// their monitors, and a 440 Hz sine source ("sine"). While it runs,
// PULSE_SERVER points this process (and the tools it starts) at it.

#include "support/Process.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

class PulseAudio {
public:
  PulseAudio() = default;
  ~PulseAudio();
  PulseAudio(const PulseAudio&) = delete;
  PulseAudio& operator=(const PulseAudio&) = delete;

  // Throws std::runtime_error when the daemon does not come up.
  void start();
  void stop();

  const std::string& server() const { return m_server; }
  // Runs pactl with the arguments against the daemon; its output, or throws
  // std::runtime_error when it fails.
  std::string pactl(const std::vector<std::string>& args);

  // Adds a microphone "tonemic" (described "Tone-Mic") that hears a sine of
  // `freq` Hz played in real time for `seconds`, and makes it the default
  // source. (The "sine" source renders in two-second blocks: right for
  // levels, not for a stream that must flow every 10 ms.) Needs paplay.
  void startToneMicrophone(double freq, int seconds = 60);

  // Records mono 16-bit samples at `rate` from a source (such as
  // "nullsink.monitor") for the given time.
  class Recording {
  public:
    Recording(const std::string& source, int rate);
    ~Recording();
    // Stops and returns what was recorded.
    std::vector<int16_t> finish();
    // Samples received so far: where in the recording "now" is, give or
    // take the recorder's latency.
    size_t samples();
    // Waits until more than `n` samples came (each block the recorder
    // receives wakes it); false when the time ran out first.
    bool waitForMore(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20));

  private:
    Process m_proc;
    std::mutex m_mutex;
    std::condition_variable m_came;
    std::string m_bytes;
  };

  // How often since start() the server found a playing stream empty (its
  // "underrun" lines): the client's output thread was not scheduled for
  // longer than the stream's buffer holds.
  unsigned underruns() const;

  // The tools the fixture needs that are missing ("" when all are there).
  static std::string missingTools();

private:
  TempDir m_dir;
  std::unique_ptr<Process> m_daemon;
  std::unique_ptr<Process> m_tonePlayer;
  std::unique_ptr<ScopedEnv> m_env;
  std::string m_server;
};

// A daemon shared by the cases of one suite (made in SetUpTestSuite,
// dropped in TearDownTestSuite), with a listener on the null sink's monitor:
// while one listens the null sink renders short blocks. With `restartClock`
// the sink is then suspended and resumed, which restarts its clock on them:
// an idle null sink renders 2 s blocks and would pull a new stream's second
// request only when its current block is over.
class SuitePulseAudio {
public:
  explicit SuitePulseAudio(bool restartClock);
  ~SuitePulseAudio();
  SuitePulseAudio(const SuitePulseAudio&) = delete;
  SuitePulseAudio& operator=(const SuitePulseAudio&) = delete;

  // Null when a tool is missing (see PulseAudio::missingTools; the cases
  // skip then).
  static std::unique_ptr<SuitePulseAudio> startIfPossible(bool restartClock);

  PulseAudio& daemon() { return m_daemon; }

private:
  PulseAudio m_daemon;
  std::unique_ptr<PulseAudio::Recording> m_keeper;
};

// Plays and checks a sound up to `tries` times. `attempt` plays it once and
// returns what was heard, with `right` (the check passed) and `ranDry` (how
// often the stream ran dry meanwhile). Another run follows only a wrong run
// that ran dry: such a gap is the machine's, while a fault of the player
// shows in every run. Returns the last run's result for the test to check.
template <class Attempt>
auto playAgainIfRanDry(Attempt attempt, int tries = 3) -> decltype(attempt()) {
  auto heard = attempt();
  for (int run = 1; run < tries && !heard.right && heard.ranDry > 0; ++run)
    heard = attempt();
  return heard;
}

} // namespace testsupport
