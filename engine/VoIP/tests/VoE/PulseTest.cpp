// The voice engine, the file player and the device check against a private
// PulseAudio daemon (null sinks with monitors, a sine source). Kept out of
// the ThreadSanitizer run.

#include "AudioCheckChannel.h"
#include "Log/Log.h"
#include "Log/LogCapture.h"
#include "Recording.h"
#include "ResourcesManager.h"
#include "VoE/DeviceManager.h"
#include "VoE/Engine.h"
#include "VoE/Player.h"
#include "VoIPException.h"
#include "support/Process.h"
#include "support/PulseAudio.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using kvx::VoE::Engine;
using kvx::VoE::Player;

void writeTone(const std::string& path, double seconds, int rate = 48000,
               double amplitude = 16000) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(nullptr, f);
  std::vector<int16_t> d(static_cast<size_t>(seconds * rate));
  for (size_t i = 0; i < d.size(); ++i)
    d[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * 1000 * i / rate));
  sf_write_short(f, d.data(), static_cast<sf_count_t>(d.size()));
  sf_close(f);
}

double toneCorrelation(const int16_t* d, size_t n, double freq, int rate) {
  double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0, yy = 0;
  for (size_t i = 0; i < n; ++i) {
    double a = 2 * M_PI * freq * i / rate, s = std::sin(a), c = std::cos(a), y = d[i];
    ss += s * s, cc += c * c, sc += s * c, ys += y * s, yc += y * c, yy += y * y;
  }
  double det = ss * cc - sc * sc;
  if (det <= 0 || yy <= 0) return 0;
  double A = (ys * cc - yc * sc) / det, B = (yc * ss - ys * sc) / det;
  return std::sqrt(std::max(0.0, (A * ys + B * yc) / yy));
}

// The first number after "Volume:" in pactl's volume line.
long volumeOf(const std::string& pactlOutput) {
  std::smatch m;
  if (std::regex_search(pactlOutput, m, std::regex("Volume: [a-z-]+: *([0-9]+)")))
    return std::stol(m[1]);
  return -1;
}

class VoEPulse : public ::testing::Test {
protected:
  void SetUp() override {
    std::string missing = testsupport::PulseAudio::missingTools();
    if (!missing.empty()) GTEST_SKIP() << "needs PulseAudio tools: " << missing;
    m_pulse.start();
    Engine::create();
    ASSERT_TRUE(Engine::instance()->isStarted());
  }
  void TearDown() override {
    Engine::destroy();
    m_pulse.stop();
  }
  testsupport::PulseAudio m_pulse;
  testsupport::TempDir m_dir;
};

TEST_F(VoEPulse, DefaultDeviceFollowsTheServerAndVolumesReadBack) {
  auto e = Engine::instance();
  EXPECT_EQ((std::vector<std::string>{"Null-Output", "Other-Output"}), e->playoutDevices());
  EXPECT_EQ(0, e->defaultPlayoutDevice());
  m_pulse.pactl({"set-default-sink", "othersink"});
  EXPECT_EQ((std::vector<std::string>{"Other-Output", "Null-Output"}), e->playoutDevices());
  auto rec = e->recordDevices();
  ASSERT_EQ(1u, rec.size()); // monitors are not microphones
  EXPECT_EQ(0, e->defaultRecordDevice());

  // Index 0 is the default (othersink now): volumes go there.
  e->setPlayoutDevice(0, false);
  EXPECT_EQ(0, e->playoutDevice());
  e->setSpeakerVolume(128);
  EXPECT_EQ(128u, e->speakerVolume());
  EXPECT_EQ(32897, volumeOf(m_pulse.pactl({"get-sink-volume", "othersink"})));
  EXPECT_NE(32897, volumeOf(m_pulse.pactl({"get-sink-volume", "nullsink"})));
  m_pulse.pactl({"set-sink-volume", "othersink", "16384"});
  EXPECT_EQ(63u, e->speakerVolume()); // (16384 * 255 + 127) / 65536
  e->setMicVolume(255);
  EXPECT_EQ(255u, e->micVolume());
  EXPECT_EQ(65536, volumeOf(m_pulse.pactl({"get-source-volume", "sine"})));

  // Public 1 is the other sink; reading the selection back maps it again.
  e->setPlayoutDevice(1, false);
  EXPECT_EQ(1, e->playoutDevice());
  e->setSpeakerVolume(255);
  EXPECT_EQ(65536, volumeOf(m_pulse.pactl({"get-sink-volume", "nullsink"})));
  e->setPlayoutDevice(7, false);
  EXPECT_EQ(0, e->playoutDevice());
}

// The number the server will give its next client: one more than the
// highest client index it lists (pactl's own connection among them).
long nextClient(testsupport::PulseAudio& pulse) {
  std::istringstream in(pulse.pactl({"list", "short", "clients"}));
  long highest = -1;
  for (std::string line; std::getline(in, line);) {
    std::istringstream cols(line);
    long index;
    if (cols >> index) highest = std::max(highest, index);
  }
  return highest + 1;
}

// The call's level timer reads both volumes four times a second: the reads
// share one connection to the server instead of opening their own (each
// read made two), and the connection is made anew once the server went
// away.
TEST_F(VoEPulse, VolumeReadsKeepOneServerConnection) {
  auto e = Engine::instance();
  e->setPlayoutDevice(0, false);
  e->setSpeakerVolume(128);
  e->setMicVolume(255);
  const long before = nextClient(m_pulse);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(128u, e->speakerVolume());
    EXPECT_EQ(255u, e->micVolume());
  }
  // nextClient's own pactl took the number `before`.
  EXPECT_EQ(before + 1, nextClient(m_pulse)) << "connections were made for the reads";

  m_pulse.stop();
  m_pulse.start();
  m_pulse.pactl({"set-sink-volume", "nullsink", "16384"});
  EXPECT_EQ(63u, e->speakerVolume()); // (16384 * 255 + 127) / 65536
  EXPECT_EQ((std::vector<std::string>{"Null-Output", "Other-Output"}), e->playoutDevices());
}

// The first column of the `pactl list short` line whose second column is
// `name` ("" when none is).
std::string shortIndexOf(const std::string& listing, const std::string& name) {
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    std::istringstream cols(line);
    std::string index, second;
    if (cols >> index >> second && second == name) return index;
  }
  return "";
}

// A machine without a microphone: the server records from a sink's monitor
// by default. That monitor is then the record device listed, public index 0
// selects and records from it, and the selection is found in the list (a
// voice channel checks just that before it says which device it uses).
TEST_F(VoEPulse, TheMonitorRecordedFromByDefaultIsTheListedMicrophone) {
  m_pulse.pactl({"unload-module", "module-sine-source"});
  m_pulse.pactl({"set-default-source", "nullsink.monitor"});
  auto e = Engine::instance();
  const std::vector<std::string> rec = e->recordDevices();
  ASSERT_EQ(1u, rec.size()); // the other sink's monitor is still left out
  EXPECT_NE(std::string::npos, rec[0].find("Null-Output")) << rec[0];
  EXPECT_EQ(0, e->defaultRecordDevice());
  {
    LogTest::ScopedCapture cap(Log::FLT | Log::EVT);
    e->setRecordDevice(0, false);
    EXPECT_EQ(0, e->recordDevice()); // queued behind the change: it is done
    std::vector<std::string> said;
    for (const std::string& t : cap->texts())
      if (t.find("record device") != std::string::npos) said.push_back(t);
    EXPECT_EQ(std::vector<std::string>{"Set record device to [" + rec[0] + "]"}, said);
  }

  kvx::VoE::DeviceManager channelDevices; // as each voice channel has its own
  channelDevices.setRecordDevice(0, true);
  const std::vector<std::string> listed = channelDevices.recordDevices();
  const int selected = channelDevices.recordDevice();
  ASSERT_EQ(1u, listed.size());
  EXPECT_EQ(0, selected);
  const std::string monitor =
      shortIndexOf(m_pulse.pactl({"list", "short", "sources"}), "nullsink.monitor");
  ASSERT_FALSE(monitor.empty());
  EXPECT_TRUE(testsupport::waitFor(
      [&] {
        std::istringstream in(m_pulse.pactl({"list", "short", "source-outputs"}));
        for (std::string line; std::getline(in, line);) {
          std::istringstream cols(line);
          std::string index, source;
          if (cols >> index >> source && source == monitor) return true;
        }
        return false;
      },
      std::chrono::seconds(5)))
      << m_pulse.pactl({"list", "short", "source-outputs"});
}

// A microphone that stalled (its device delivers nothing: here a source over
// a suspended sink's monitor, whose reads block) is left at once when
// another is chosen: the choice runs on the voice engine's thread, which
// also carries the call's transport, and must not wait for the stalled
// read. The other microphone is recorded from right away.
TEST_F(VoEPulse, AStalledMicrophoneIsLeftAtOnceForAnother) {
  m_pulse.pactl({"load-module", "module-null-sink", "sink_name=stucksink"});
  m_pulse.pactl({"load-module", "module-remap-source", "master=stucksink.monitor",
                 "source_name=stuckmic", "source_properties=device.description=Stuck-Mic"});
  m_pulse.pactl({"suspend-sink", "stucksink", "1"});
  kvx::VoE::DeviceManager devices;
  const std::vector<std::string> listed = devices.recordDevices();
  // The two microphones: the stalled one and the fixture's sine source.
  int stuck = -1, other = -1;
  for (size_t i = 0; i < listed.size(); ++i)
    (listed[i].find("Stuck-Mic") != std::string::npos ? stuck : other) = static_cast<int>(i);
  ASSERT_EQ(2u, listed.size()) << ::testing::PrintToString(listed);
  ASSERT_GE(stuck, 0) << ::testing::PrintToString(listed);
  ASSERT_GE(other, 0) << ::testing::PrintToString(listed);
  devices.setRecordDevice(stuck, true);
  const std::string stuckIndex =
      shortIndexOf(m_pulse.pactl({"list", "short", "sources"}), "stuckmic");
  auto recordsFrom = [&](const std::string& source) {
    std::istringstream in(m_pulse.pactl({"list", "short", "source-outputs"}));
    for (std::string line; std::getline(in, line);) {
      std::istringstream cols(line);
      std::string index, from;
      if (cols >> index >> from && from == source) return true;
    }
    return false;
  };
  ASSERT_TRUE(testsupport::waitFor([&] { return recordsFrom(stuckIndex); }));

  std::mutex m;
  std::condition_variable cv;
  bool chosen = false;
  std::thread choice([&] {
    devices.setRecordDevice(other, true);
    std::lock_guard<std::mutex> lock(m);
    chosen = true;
    cv.notify_all();
  });
  bool left = false;
  {
    std::unique_lock<std::mutex> lock(m);
    left = cv.wait_for(lock, std::chrono::seconds(20), [&] { return chosen; });
  }
  // Whatever happened, the stalled device goes on (its read returns) so
  // that nothing stays blocked.
  m_pulse.pactl({"suspend-sink", "stucksink", "0"});
  choice.join();
  EXPECT_TRUE(left) << "choosing another microphone waited for the stalled one";
  EXPECT_EQ(other, devices.recordDevice());
  // The other microphone (the fixture's sine source) has its stream.
  const std::string sine = shortIndexOf(m_pulse.pactl({"list", "short", "sources"}), "sine");
  ASSERT_FALSE(sine.empty());
  EXPECT_TRUE(testsupport::waitFor([&] { return recordsFrom(sine); }))
      << m_pulse.pactl({"list", "short", "source-outputs"});
}

struct Heard {
  bool ended = false, removed = false, right = false;
  double played = 0;
  int blocks = 0, tone = 0;
  unsigned ranDry = 0, levelAfter = 1;
};

// Plays the file once while recording the monitor.
Heard playOnce(testsupport::PulseAudio& pulse, const std::string& wav) {
  Heard h;
  const unsigned dryBefore = pulse.underruns();
  auto player = std::make_shared<Player>();
  player->setPlayoutDevice(0);
  testsupport::PulseAudio::Recording rec("nullsink.monitor", 48000);
  const auto start = std::chrono::steady_clock::now();
  player->startPlayingFile(wav, false, 1.0f);
  EXPECT_TRUE(player->isPlayingFile());
  std::chrono::steady_clock::time_point ended;
  h.ended = testsupport::waitFor(
      [&] {
        if (player->isPlayingFile()) return false;
        ended = std::chrono::steady_clock::now();
        return true;
      },
      std::chrono::seconds(10));
  if (!h.ended) return h;
  h.played = std::chrono::duration<double>(ended - start).count();
  // The pipeline goes with the end: no stream stays on the server.
  h.removed = testsupport::waitFor(
      [&] {
        return pulse.pactl({"list", "short", "sink-inputs"}).empty();
      },
      std::chrono::seconds(5));
  h.ranDry = pulse.underruns() - dryBefore;
  h.levelAfter = player->speechOutputLevel();
  auto samples = rec.finish();
  // The loud stretch of the recording is the file's tone, 10 ms by 10 ms
  // (a whole-second fit would fail on any phase step a starved scheduler
  // puts in the stream; the blocks show that the sound is the tone).
  size_t first = 0;
  while (first < samples.size() && std::abs(samples[first]) < 2000)
    ++first;
  for (size_t at = first + 960; at + 480 <= first + 48000 + 960 && at + 480 <= samples.size();
       at += 480) {
    ++h.blocks;
    if (toneCorrelation(samples.data() + at, 480, 1000, 48000) > 0.9) ++h.tone;
  }
  h.right = h.blocks == 100 && h.tone >= h.blocks * 9 / 10;
  return h;
}

// A run that ran dry on the server while the tone is off (the machine did
// not schedule the output thread for longer than the stream's buffer holds)
// is played again, four times at most: the voice output keeps only 60 ms in
// the server, so two starved cores empty it far more often than they empty
// a file player's.
TEST_F(VoEPulse, PlayedFileIsHeardOnTheMonitorAndEnds) {
  const std::string wav = m_dir.file("tone.wav");
  writeTone(wav, 1.5);
  const Heard h = testsupport::playAgainIfRanDry(
      [&] {
        Heard run = playOnce(m_pulse, wav);
        if (!run.right)
          std::cout << run.tone << " of " << run.blocks << " blocks were the tone, ran dry "
                    << run.ranDry << " times\n";
        return run;
      },
      5);
  ASSERT_TRUE(h.ended);
  EXPECT_GE(h.played, 1.4);
  EXPECT_LE(h.played, 6.0); // wide: CI runs on two loaded cores
  EXPECT_TRUE(h.removed);
  EXPECT_EQ(100, h.blocks) << "a second of tone after the first loud sample";
  EXPECT_GE(h.tone, h.blocks * 9 / 10)
      << h.tone << " of " << h.blocks << " blocks are the tone; ran dry " << h.ranDry << " times";
  EXPECT_EQ(0u, h.levelAfter);
}

// The file source's end reaches the engine (the player's sources carry id 0,
// which names no channel); by then the player reports the file as done, and
// its end-of-file check takes the stream off the server about one check
// period later. The server's own remove event shows the teardown.
TEST_F(VoEPulse, TeardownFollowsTheFileSourceEndEvent) {
  using Clock = std::chrono::steady_clock;
  const std::string wav = m_dir.file("tone.wav");
  writeTone(wav, 1.5);

  std::mutex mutex;
  std::condition_variable cond;
  std::vector<uint32_t> ends;
  Clock::time_point endAt;
  Engine::setFileSourceEndHook([&](uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex);
    if (ends.empty()) endAt = Clock::now();
    ends.push_back(id);
    cond.notify_all();
  });
  struct Unhook {
    ~Unhook() { Engine::setFileSourceEndHook(nullptr); }
  } unhook;

  // The server's stream events, stamped as they arrive.
  std::string events;
  Clock::time_point removedAt;
  testsupport::Process subscribe;
  testsupport::Process::Options o;
  o.stdoutSink = [&](const char* d, size_t n) {
    std::lock_guard<std::mutex> lock(mutex);
    events.append(d, n);
    if (removedAt == Clock::time_point() &&
        events.find("'remove' on sink-input") != std::string::npos)
      removedAt = Clock::now();
    cond.notify_all();
  };
  subscribe.start({"pactl", "subscribe"}, o);
  // The subscription is live once it reports another client coming.
  ASSERT_TRUE(testsupport::waitFor(
      [&] {
        m_pulse.pactl({"info"});
        std::lock_guard<std::mutex> lock(mutex);
        return events.find("'new' on client") != std::string::npos;
      },
      std::chrono::seconds(10)));

  auto player = std::make_shared<Player>();
  player->setPlayoutDevice(0);
  player->startPlayingFile(wav, false, 1.0f);
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cond.wait_for(lock, std::chrono::seconds(10), [&] {
      return events.find("'new' on sink-input") != std::string::npos;
    })) << events;
    ASSERT_TRUE(cond.wait_for(lock, std::chrono::seconds(10), [&] { return !ends.empty(); }));
  }
  // The source flags its end before it tells the engine.
  EXPECT_FALSE(player->isPlayingFile());
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cond.wait_for(lock, std::chrono::seconds(10), [&] {
      return removedAt != Clock::time_point();
    })) << events;
    EXPECT_EQ(std::vector<uint32_t>{0u}, ends);
    // The test made no call since the start: the end alone took the stream
    // off. How long that took (one 100 ms check period plus the server's
    // and the scheduler's delays; the check can also run between the end
    // and the engine's handling of it) is the machine's, so it is shown,
    // not bounded.
    const double afterEnd = std::chrono::duration<double>(removedAt - endAt).count();
    std::cout << "stream removed " << afterEnd * 1000 << " ms after the end event\n";
  }
  subscribe.stop();
  EXPECT_FALSE(player->isPlayingFile());
  // One end per file: nothing more came for it.
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(1u, ends.size());
}

TEST_F(VoEPulse, LoopingFileRunsUntilStoppedAndStopRecordingStopsIt) {
  const std::string wav = m_dir.file("short.wav");
  writeTone(wav, 0.2, 44100);
  auto player = std::make_shared<Player>();
  player->setPlayoutDevice(0);
  player->startPlayingFile(wav, true, 0.5f);
  std::this_thread::sleep_for(std::chrono::milliseconds(500)); // past two ends of the file
  EXPECT_TRUE(player->isPlayingFile());
  // The meter reads zero for a moment after each end of the file.
  EXPECT_TRUE(testsupport::waitFor([&] { return player->speechOutputLevel() > 0; },
                                   std::chrono::seconds(2)));
  // Starting again replaces the file but keeps the pipeline.
  player->startPlayingFile(wav, true, 1.0f);
  EXPECT_TRUE(player->isPlayingFile());
  player->stopRecording();
  EXPECT_FALSE(player->isPlayingFile());
  EXPECT_THROW(player->startPlayingFile(m_dir.file("missing.wav"), false, 1.0f),
               kvx::VoIPException);
  EXPECT_FALSE(player->isPlayingFile());
}

TEST_F(VoEPulse, RecordingReadsTheMicrophoneLevel) {
  auto player = std::make_shared<Player>();
  player->setRecordDevice(0);
  player->startRecording();
  EXPECT_TRUE(testsupport::waitFor([&] { return player->speechInputLevel() > 0; },
                                   std::chrono::seconds(5)));
  player->stopRecording();
  EXPECT_EQ(0u, player->speechInputLevel());
}

// The welcome prompt is the file given; the resources folder is its folder.
class Resources : public kvx::ResourcesManager {
public:
  explicit Resources(const std::string& welcome) {
    init(welcome.substr(0, welcome.rfind('/') + 1));
  }
};

class Service : public voiptest::RecordingService {
public:
  explicit Service(const std::string& welcome) : m_resources(welcome) {}
  kvx::ResourcesManager* resourcesManager() override { return &m_resources; }

private:
  Resources m_resources;
};

class Agent : public kvx::AudioEngine::Agent {
public:
  void onActiveSpeakerUpdated(unsigned, unsigned) override {}
  void onActiveSpeakerUpdated(const std::map<unsigned, int>&) override {}
  void onAudioRingingTerminated(bool) override {}
  void onRecordDeviceInitError(int) override {}
  void onSpeechLevelsUpdated(unsigned, unsigned) override {}
  void onVolumeLevelsUpdated(int, int) override {}
  void onPlayoutDeviceChecked(int device, unsigned level, bool finished) override {
    std::lock_guard<std::mutex> lock(mutex);
    playout.push_back({device, level, finished});
  }
  void onRecordDeviceChecked(int device, unsigned level) override {
    std::lock_guard<std::mutex> lock(mutex);
    record.push_back({device, level, false});
  }
  struct Report {
    int device;
    unsigned level;
    bool finished;
  };
  std::vector<Report> playoutReports() {
    std::lock_guard<std::mutex> lock(mutex);
    return playout;
  }
  std::vector<Report> recordReports() {
    std::lock_guard<std::mutex> lock(mutex);
    return record;
  }
  std::mutex mutex;
  std::vector<Report> playout, record;
};

TEST_F(VoEPulse, DeviceCheckReportsLevelsAndTheEndOnce) {
  const std::string wav = m_dir.file("welcome.wav");
  writeTone(wav, 1.0);
  Service service(wav);
  Agent agent;
  auto playout = std::make_shared<kvx::AudioCheckChannel>();
  playout->setAgent(&agent);
  playout->checkPlayoutDevice(1);
  auto record = std::make_shared<kvx::AudioCheckChannel>();
  record->setAgent(&agent);
  record->checkRecordDevice(0);
  ASSERT_TRUE(testsupport::waitFor(
      [&] {
        auto r = agent.playoutReports();
        return !r.empty() && r.back().finished;
      },
      std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300)); // no second end comes
  auto reports = agent.playoutReports();
  int ends = 0;
  unsigned loudest = 0;
  for (size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(1, reports[i].device);
    ends += reports[i].finished;
    loudest = std::max(loudest, reports[i].level);
    if (i > 0 && !reports[i].finished)
      EXPECT_NE(reports[i - 1].level, reports[i].level); // a level is reported when it changes
  }
  EXPECT_EQ(1, ends);
  EXPECT_EQ(0u, reports.back().level);
  EXPECT_GE(loudest, 3u); // a tone at half of full scale
  ASSERT_TRUE(testsupport::waitFor(
      [&] {
        for (auto& r : agent.recordReports())
          if (r.level > 0) return true;
        return false;
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(0, agent.recordReports().front().device);
  record->pause();
  record->resume();
  record->stop();
  record->stop();
  playout->stop();
  const size_t count = agent.recordReports().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(count, agent.recordReports().size());
  service.drain();
}

} // namespace
