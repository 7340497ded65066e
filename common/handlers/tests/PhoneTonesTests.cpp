// The phone's tones end to end on a private PulseAudio daemon, the test's
// thread turning the GLib loop where the player reports: dial-pad keys heard
// on the null sink's monitor in the order pressed (each a tone of its own
// pitch), unknown keys and missing files never stalling the queue, the
// queue's bound, a looping ringing tone and where its file comes from.
// Kept out of the ThreadSanitizer run (PulseAudio end to end).

#include "UI/handlers/PhoneTones.h"

#include "ToneSignals.h"

#include "MainLoopWait.h"
#include "Mootline/PostCallbackProcessor.h"
#include "SoundFiles.h"
#include "UI/windows/AppPaths.h"
#include "Util/Singleton.h"
#include "support/PulseAudio.h"
#include "support/TempDir.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>

namespace {

namespace fs = std::filesystem;
using tonetest::kRate;
using tonetest::onsets;
using tonetest::powerAt;
using tonetest::toneOf;

// Runs the main loop until pred, which reads what the player's reports on
// the loop change, holds.
bool turnUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  return testsupport::runMainLoopUntil(pred, timeout);
}

void drainLoop() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

class PhoneTones : public ::testing::Test {
protected:
  static void SetUpTestSuite() { s_sound = testsupport::SuitePulseAudio::startIfPossible(true); }
  static void TearDownTestSuite() { s_sound.reset(); }
  void SetUp() override {
    const std::string missing = testsupport::PulseAudio::missingTools();
    if (!missing.empty()) GTEST_SKIP() << "needs PulseAudio tools: " << missing;
    AppPaths& paths = Util::Singleton<AppPaths>::instance();
    saved = paths;
    paths.resources = dir.path() + "/resources";
    paths.ringtones = dir.path() + "/ringtones";
    fs::create_directories(paths.resources);
    fs::create_directories(paths.ringtones);
    for (size_t k = 0; k < freqs.size(); ++k)
      write(paths.resources + "/" + std::to_string(k) + ".wav", freqs[k], 0.12);
    write(paths.resources + "/pound.wav", 1800, 0.12);
    write(paths.resources + "/star.wav", 2100, 0.12);
  }
  void TearDown() override {
    drainLoop();
    postCallbackProcessor.clear();
    Util::Singleton<AppPaths>::instance() = saved;
  }
  static void write(const std::string& path, double freq, double seconds) {
    ASSERT_TRUE(soundtest::writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 1,
                                      toneOf(freq, seconds)));
  }
  static bool idle(const DialpadTonesPlayer& p) { return !p.playing() && p.queued() == 0; }

  static std::unique_ptr<testsupport::SuitePulseAudio> s_sound;
  testsupport::TempDir dir;
  AppPaths saved;
  // "0".."3": four pitches far apart.
  const std::vector<double> freqs = {500, 700, 1000, 1400};
};

std::unique_ptr<testsupport::SuitePulseAudio> PhoneTones::s_sound;

TEST_F(PhoneTones, KeysHeardInTheOrderPressed) {
  DialpadTonesPlayer pad;
  testsupport::PulseAudio::Recording rec("nullsink.monitor", kRate);
  ASSERT_TRUE(rec.waitForMore(0));
  pad.playTone("1");
  pad.playTone("2");
  pad.playTone("3");
  EXPECT_TRUE(pad.playing());
  EXPECT_EQ(pad.queued(), 2u);
  ASSERT_TRUE(turnUntil([&] { return idle(pad); }));
  const size_t end = rec.samples();
  ASSERT_TRUE(rec.waitForMore(end + kRate / 5));
  const std::vector<size_t> at = onsets(rec.finish(), {freqs[1], freqs[2], freqs[3]});
  ASSERT_NE(at[0], std::string::npos);
  ASSERT_NE(at[1], std::string::npos);
  ASSERT_NE(at[2], std::string::npos);
  EXPECT_LT(at[0], at[1]);
  EXPECT_LT(at[1], at[2]);
}

// Unknown keys and missing files: the next queued key plays at once, and
// nothing is left waiting.
TEST_F(PhoneTones, UnknownKeysAndMissingFilesNeverStall) {
  fs::remove(Util::Singleton<AppPaths>::instance().resources + "/0.wav");
  DialpadTonesPlayer pad;
  pad.playTone("A"); // unknown, idle: nothing plays
  EXPECT_TRUE(idle(pad));
  pad.playTone("0"); // its file is missing: fails at once
  EXPECT_TRUE(idle(pad));
  testsupport::PulseAudio::Recording rec("nullsink.monitor", kRate);
  ASSERT_TRUE(rec.waitForMore(0));
  pad.playTone("1");
  pad.playTone("A");
  pad.playTone("0");
  pad.playTone("B");
  pad.playTone("2");
  EXPECT_EQ(pad.queued(), 4u);
  ASSERT_TRUE(turnUntil([&] { return idle(pad); }));
  const size_t end = rec.samples();
  ASSERT_TRUE(rec.waitForMore(end + kRate / 5));
  const std::vector<size_t> at = onsets(rec.finish(), {freqs[1], freqs[2]});
  ASSERT_NE(at[0], std::string::npos);
  ASSERT_NE(at[1], std::string::npos);
  EXPECT_LT(at[0], at[1]);
  // "#" and "*" have tones of their own.
  pad.playTone("#");
  EXPECT_TRUE(pad.playing());
  ASSERT_TRUE(turnUntil([&] { return idle(pad); }));
}

// A queue of failing keys drains in one loop however long it is.
TEST_F(PhoneTones, ALongQueueOfFailuresDrainsAndTheQueueIsBounded) {
  DialpadTonesPlayer pad;
  pad.maxQueuedKeys = 100000;
  pad.playTone("1");
  for (int i = 0; i < 20000; ++i)
    pad.playTone("X");
  EXPECT_EQ(pad.queued(), 20000u);
  ASSERT_TRUE(turnUntil([&] { return idle(pad); }));
  pad.maxQueuedKeys = 2;
  pad.playTone("1");
  pad.playTone("2");
  pad.playTone("3");
  pad.playTone("2"); // dropped
  EXPECT_EQ(pad.queued(), 2u);
  ASSERT_TRUE(turnUntil([&] { return idle(pad); }));
}

TEST_F(PhoneTones, RingingToneFilesAndNames) {
  AppPaths& paths = Util::Singleton<AppPaths>::instance();
  write(paths.resources + "/ringing.wav", 600, 0.1);
  write(paths.resources + "/both.wav", 600, 0.1);
  write(paths.ringtones + "/both.wav", 900, 0.1);
  struct Row {
    std::string name;
    std::string path;
  };
  const Row rows[] = {
      {"ringing.wav", paths.resources + "/ringing.wav"},
      {"both.wav", paths.ringtones + "/both.wav"},
      {"missing.wav", paths.resources + "/missing.wav"},
      {"../x.wav", ""},
      {"..", ""},
      {"sub/x.wav", ""},
      {"", ""},
  };
  for (const Row& r : rows)
    EXPECT_EQ(RingingTonePlayer::resolve(r.name), r.path) << r.name;
  EXPECT_EQ(RingingTonePlayer::getDeviceName(), "Same as System");
}

// A looping tone of 0.1 s is still heard after three times its length; a
// tone played once is not.
TEST_F(PhoneTones, LoopingRingingTonePlaysOn) {
  AppPaths& paths = Util::Singleton<AppPaths>::instance();
  write(paths.resources + "/ringing.wav", 600, 0.1);
  for (const bool loop : {true, false}) {
    std::unique_ptr<RingingTonePlayer> tone(
        new RingingTonePlayer(RingingTonePlayer::resolve("ringing.wav"), loop));
    testsupport::PulseAudio::Recording rec("nullsink.monitor", kRate);
    ASSERT_TRUE(rec.waitForMore(0));
    const size_t start = rec.samples();
    // A second of the loop turning; the last 0.4 s must still (or no
    // longer) carry the tone in some 10 ms block.
    EXPECT_TRUE(testsupport::runMainLoopWhile(
        [&] { return rec.waitForMore(start + kRate, std::chrono::seconds(10)); }));
    const std::vector<int16_t> heard = rec.finish();
    double loudest = 0;
    for (size_t at = heard.size() - kRate * 4 / 10; at + kRate / 100 <= heard.size();
         at += kRate / 100)
      loudest = std::max(loudest, powerAt(heard, at, kRate / 100, 600));
    if (loop)
      EXPECT_GT(loudest, 0.005) << "the loop stopped";
    else
      EXPECT_LT(loudest, 0.005) << "a single tone went on";
    tone.reset(); // stops it
    drainLoop();
  }
}

} // namespace
