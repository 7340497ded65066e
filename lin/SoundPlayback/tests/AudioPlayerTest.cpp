// The player end to end on a private PulseAudio daemon: what the null sink's
// monitor carries, the statuses the sink receives and the commands' edge
// cases. The test thread is the main thread: it turns the default GLib
// context, where the end of a file is reported. Kept out of the
// ThreadSanitizer run (PulseAudio end to end).

#include "Mootline/AudioPlayer.h"
#include "Mootline/AudioPlayerImpl.h"
#include "Mootline/PostCallbackProcessor.h"

#include "SoundFiles.h"
#include "support/PulseAudio.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

using playback::PlaybackStatus;
using namespace playback;

struct Sink : playback::AudioPlayerEvents {
  void playbackStatus(PlaybackStatus s) override {
    got.push_back(s);
    if (onStatus) onStatus(s);
  }
  std::vector<PlaybackStatus> got;
  std::function<void(PlaybackStatus)> onStatus;
};

// Turns the main context until pred holds (wide bound: a loaded CI).
bool turnUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred() && std::chrono::steady_clock::now() < end) {
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

void drain() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

std::unique_ptr<os::AudioPlayer> makePlayer(Sink& sink, const std::string& path) {
  return std::unique_ptr<os::AudioPlayer>(
      static_cast<os::AudioPlayer*>(os::createAudioPlayer(sink, path)));
}

class AudioPlayerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { s_sound = testsupport::SuitePulseAudio::startIfPossible(true); }
  static void TearDownTestSuite() { s_sound.reset(); }
  void SetUp() override {
    const std::string missing = testsupport::PulseAudio::missingTools();
    if (!missing.empty()) GTEST_SKIP() << "needs PulseAudio tools: " << missing;
  }
  void TearDown() override { drain(); }

  std::string wav(const std::string& name, double seconds, int rate, int channels) {
    const std::string path = m_dir.file(name);
    EXPECT_TRUE(soundtest::writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, channels,
                                      soundtest::chirp(seconds, rate, channels)));
    return path;
  }
  static size_t sinkInputs() {
    const std::string out = s_sound->daemon().pactl({"list", "short", "sink-inputs"});
    return static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
  }

  static std::unique_ptr<testsupport::SuitePulseAudio> s_sound;
  testsupport::TempDir m_dir;
};

std::unique_ptr<testsupport::SuitePulseAudio> AudioPlayerTest::s_sound;

// Files compared with the monitor start with this much silence: a stream
// that starts makes the sink rewind and re-render what it had mixed ahead,
// which a monitor has already passed on and cannot take back, so the monitor
// misses the first few milliseconds of any stream (a device plays them).
constexpr double kLead = 0.05;

struct Heard {
  std::vector<PlaybackStatus> statuses;
  bool playingAfter = true;
  float timeAfter = -1;
  soundtest::Match match;
  size_t end = 0, atReport = 0, loudAt = 0;
  double after = 1;
  bool right = false;
  unsigned ranDry = 0;
  std::vector<PlaybackStatus> afterRelease;
};

// Plays a file once while recording the monitor; right when the monitor
// carries the file (correlation above the threshold), the end comes with the
// report and nothing follows.
Heard playOnce(const std::string& path, const std::vector<float>& samples, int channels,
               double threshold) {
  Heard h;
  Sink sink;
  auto player = makePlayer(sink, path);
  const int rate = 48000;
  testsupport::PulseAudio::Recording rec("nullsink.monitor", rate);
  // The recorder is running once silence arrives.
  if (!testsupport::waitFor([&] { return rec.samples() > 0; })) return h;
  sink.onStatus = [&](PlaybackStatus s) {
    if (s == PS_COMPLETE) h.atReport = rec.samples();
  };
  player->play();
  turnUntil([&] { return sink.got.size() >= 2; });
  h.statuses = sink.got;
  h.playingAfter = player->isPlaying();
  h.timeAfter = player->getCurrentTime();
  h.ranDry = player->player()->underflows();
  // A little silence after the report, then compare.
  const size_t tail = h.atReport + rate / 2;
  testsupport::waitFor([&] { return rec.samples() > tail; });
  const std::vector<double> got = soundtest::toDouble(rec.finish());
  const std::vector<double> ref = soundtest::downmix(samples, channels);
  h.match = soundtest::locate(ref, got);
  h.end = h.match.offset + ref.size();
  h.after = 0;
  for (size_t i = h.end + rate / 100; i < got.size(); ++i)
    if (std::fabs(got[i]) > h.after) h.after = std::fabs(got[i]), h.loudAt = i;
  h.right = h.match.correlation > threshold && h.end <= h.atReport + rate / 10 && h.after < 0.01;
  sink.got.clear();
  player.reset();
  drain();
  h.afterRelease = sink.got;
  return h;
}

// Checks that the monitor carries the whole file, the end is reported once,
// and the sound is over by then. A run whose sound is off while the server
// found the stream empty before its end (the machine did not schedule the
// output thread for longer than the buffer holds) is played again, twice at
// most: such a gap is the machine's, and a fault of the player shows in
// every run.
void playAndCompare(const std::string& path, const std::vector<float>& samples, int channels,
                    double threshold) {
  const int rate = 48000;
  const Heard h =
      testsupport::playAgainIfRanDry([&] { return playOnce(path, samples, channels, threshold); });
  EXPECT_EQ((std::vector<PlaybackStatus>{PS_PLAYING, PS_COMPLETE}), h.statuses);
  EXPECT_FALSE(h.playingAfter);
  EXPECT_EQ(0.0f, h.timeAfter);
  EXPECT_GT(h.match.correlation, threshold) << "ran dry " << h.ranDry << " times";
  // The sound ended at most 100 ms after the report reached the sink (the
  // recorder's own latency only makes this harder)...
  EXPECT_LE(h.end, h.atReport + rate / 10) << "end " << h.end << " report " << h.atReport;
  // ...the report does not lag far behind (a wide bound: CI runs loaded)...
  EXPECT_LE(h.atReport, h.end + rate);
  // ...and nothing followed.
  EXPECT_LT(h.after, 0.01) << "at " << h.loudAt << ", file from " << h.match.offset << " to "
                           << h.end << ", report at " << h.atReport;
  EXPECT_TRUE(h.afterRelease.empty());
}

TEST_F(AudioPlayerTest, MonitorCarriesTheWavAndTheEndIsReported) {
  const std::vector<float> s = soundtest::chirp(1.45, 48000, 2, 0.5, kLead);
  const std::string path = m_dir.file("chirp.wav");
  ASSERT_TRUE(soundtest::writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, s));
  playAndCompare(path, s, 2, 0.99);
}

TEST_F(AudioPlayerTest, MonitorCarriesTheMp3) {
  if (!soundtest::canWriteMp3()) GTEST_SKIP() << "needs libsndfile with MP3 (LAME) writing";
  const std::vector<float> s = soundtest::chirp(0.95, 48000, 1, 0.5, kLead);
  const std::string path = m_dir.file("chirp.mp3");
  ASSERT_TRUE(soundtest::writeSound(path, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 48000, 1, s));
  playAndCompare(path, s, 1, 0.99);
}

TEST_F(AudioPlayerTest, OneSecondAt8kHzCompletesOnceAfterItsLastFrame) {
  Sink sink;
  auto player = makePlayer(sink, wav("8k.wav", 1.0, 8000, 1));
  player->play();
  // The end is seen on the output thread before the main loop hears of it.
  ASSERT_TRUE(testsupport::waitFor([&] { return !player->isPlaying(); }));
  EXPECT_EQ(8000u, player->player()->cursor());
  EXPECT_EQ(1.0f, player->getCurrentTime());
  EXPECT_EQ(std::vector<PlaybackStatus>{PS_PLAYING}, sink.got);
  ASSERT_TRUE(turnUntil([&] { return sink.got.size() == 2; }));
  EXPECT_EQ(PS_COMPLETE, sink.got[1]);
  EXPECT_FALSE(player->isPlaying());
  EXPECT_EQ(0.0f, player->getCurrentTime());
  // Played again from the start.
  player->play();
  ASSERT_TRUE(turnUntil([&] { return sink.got.size() == 4; }));
  EXPECT_EQ((std::vector<PlaybackStatus>{PS_PLAYING, PS_COMPLETE, PS_PLAYING, PS_COMPLETE}),
            sink.got);
}

TEST_F(AudioPlayerTest, PauseResumesWhereItPausedAndStopRewinds) {
  Sink sink;
  auto player = makePlayer(sink, wav("two.wav", 2.0, 48000, 2));
  player->pause(); // not playing
  player->play();
  player->play(); // already playing
  ASSERT_TRUE(testsupport::waitFor([&] { return player->getCurrentTime() >= 0.2f; }));
  player->pause();
  EXPECT_FALSE(player->isPlaying());
  const uint64_t at = player->player()->cursor();
  // Paused: the device runs on silence and the position holds, while the
  // sink's clock goes on by 150 ms.
  {
    testsupport::PulseAudio::Recording sink("nullsink.monitor", 8000);
    ASSERT_TRUE(testsupport::waitFor([&] { return sink.samples() >= 8000 * 150 / 1000; }));
  }
  EXPECT_EQ(at, player->player()->cursor());
  player->pause();
  player->play();
  ASSERT_TRUE(testsupport::waitFor([&] { return player->player()->cursor() > at; }));
  EXPECT_TRUE(player->isPlaying());
  player->pause();
  player->stop(); // from paused
  EXPECT_EQ(0.0f, player->getCurrentTime());
  player->stop(); // already stopped
  EXPECT_EQ((std::vector<PlaybackStatus>{PS_ERROR, PS_PLAYING, PS_ERROR, PS_PAUSED, PS_ERROR,
                                         PS_PLAYING, PS_PAUSED, PS_COMPLETE, PS_ERROR}),
            sink.got);
  drain();
  EXPECT_EQ(9u, sink.got.size());
}

TEST_F(AudioPlayerTest, SeeksOnAStoppedPlayerAndPastTheEndCompletes) {
  Sink sink;
  auto player = makePlayer(sink, wav("three.wav", 3.0, 44100, 1));
  player->stop(); // never started
  EXPECT_EQ(std::vector<PlaybackStatus>{PS_ERROR}, sink.got);
  const struct {
    float seconds;
    uint64_t cursor;
  } seeks[] = {{2.5f, 110250}, {-3.0f, 0}, {0.00001f, 0}, {1.0f, 44100}};
  for (const auto& s : seeks) {
    SCOPED_TRACE(s.seconds);
    player->setCurrentTime(s.seconds);
    EXPECT_EQ(s.cursor, player->player()->cursor());
    EXPECT_FLOAT_EQ(static_cast<float>(s.cursor) / 44100, player->getCurrentTime());
  }
  player->setCurrentTime(2.5f);
  EXPECT_EQ(2.5f, player->getCurrentTime());
  // Past the end: the first pull reads nothing and completes.
  player->setCurrentTime(60.0f);
  player->play();
  ASSERT_TRUE(turnUntil([&] { return sink.got.size() == 3; }));
  EXPECT_EQ((std::vector<PlaybackStatus>{PS_ERROR, PS_PLAYING, PS_COMPLETE}), sink.got);
  EXPECT_EQ(0.0f, player->getCurrentTime());
  // A seek while playing keeps playing from there.
  player->play();
  player->setCurrentTime(2.9f);
  EXPECT_TRUE(player->isPlaying());
  ASSERT_TRUE(turnUntil([&] { return sink.got.size() == 5; }, std::chrono::seconds(10)));
  EXPECT_EQ(PS_COMPLETE, sink.got[4]);
}

TEST_F(AudioPlayerTest, MissingFileFailsEveryCommandAndNeverOpensTheDevice) {
  Sink sink;
  auto opened = makePlayer(sink, wav("ok.wav", 0.1, 8000, 1));
  EXPECT_EQ(1u, sinkInputs()); // an opened player holds its stream
  opened.reset();
  ASSERT_TRUE(testsupport::waitFor([&] { return sinkInputs() == 0; }));

  auto player = makePlayer(sink, m_dir.file("missing.wav"));
  player->play();
  player->pause();
  player->stop();
  player->setCurrentTime(1.0f);
  EXPECT_EQ(0.0f, player->getCurrentTime());
  EXPECT_FALSE(player->isPlaying());
  player->setPlaybackDeviceByName("Other-Output");
  EXPECT_EQ((std::vector<PlaybackStatus>{PS_ERROR, PS_ERROR, PS_ERROR}), sink.got);
  EXPECT_EQ(0u, sinkInputs());
}

TEST_F(AudioPlayerTest, DestroyedWhileItsEndIsQueued) {
  Sink sink;
  auto player = makePlayer(sink, wav("short.wav", 0.05, 48000, 1));
  player->play();
  // The end is queued for the main loop, which has not turned yet.
  ASSERT_TRUE(testsupport::waitFor([] { return postCallbackProcessor.queued() > 0; }));
  boost::weak_ptr<os::MAPlayer> inner = player->player();
  player.reset();
  EXPECT_FALSE(inner.expired()); // the queued call holds it
  ASSERT_TRUE(turnUntil([] { return postCallbackProcessor.queued() == 0; }));
  EXPECT_TRUE(inner.expired());
  EXPECT_EQ(std::vector<PlaybackStatus>{PS_PLAYING}, sink.got);
}

TEST_F(AudioPlayerTest, TheSinkMayPlayAgainFromTheEndReport) {
  Sink sink;
  auto player = makePlayer(sink, wav("again.wav", 0.05, 16000, 1));
  int rounds = 0;
  sink.onStatus = [&](PlaybackStatus s) {
    if (s == PS_COMPLETE && ++rounds < 3) player->play();
  };
  player->play();
  ASSERT_TRUE(turnUntil([&] { return sink.got.size() == 6; }));
  EXPECT_EQ((std::vector<PlaybackStatus>{PS_PLAYING, PS_COMPLETE, PS_PLAYING, PS_COMPLETE,
                                         PS_PLAYING, PS_COMPLETE}),
            sink.got);
}

TEST(AudioPlayerNoServerTest, NoSoundServerLeavesThePlayerUnopened) {
  testsupport::TempDir dir;
  const std::string path = dir.file("ok.wav");
  ASSERT_TRUE(soundtest::writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1,
                                    soundtest::chirp(0.1, 8000, 1)));
  const std::string socket = "unix:" + dir.file("no-such-socket");
  testsupport::ScopedEnv env("PULSE_SERVER", socket.c_str());
  Sink sink;
  auto player = makePlayer(sink, path);
  EXPECT_FALSE(player->player()->isOpened());
  player->play();
  player->stop();
  EXPECT_EQ((std::vector<PlaybackStatus>{PS_ERROR, PS_ERROR}), sink.got);
}

} // namespace
