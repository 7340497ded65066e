// The session's ring-tone and prompt player against a private PulseAudio
// daemon: the name resolved through the service's resources, the voice
// engine's playout device switched to the chosen one while the file plays
// and given back on stop, the stream on the chosen sink. Kept out of the
// ThreadSanitizer run with the other PulseAudio suites.

#include "Log/LogLines.h"
#include "Recording.h"
#include "ResourcesManager.h"
#include "VoE/Engine.h"
#include "VoIPException.h"
#include "VoIPSession.h"
#include "support/PulseAudio.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kvx::VoE::Engine;

void writeTone(const std::string& path, double seconds) {
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(nullptr, f);
  std::vector<int16_t> d(static_cast<size_t>(seconds * info.samplerate));
  for (size_t i = 0; i < d.size(); ++i)
    d[i] = static_cast<int16_t>(16000 * std::sin(2 * M_PI * 1000 * i / info.samplerate));
  sf_write_short(f, d.data(), static_cast<sf_count_t>(d.size()));
  sf_close(f);
}

// Ring tones are looked up in the resources folder, and first in a custom
// folder when one is set.
class Service : public voiptest::RecordingService {
public:
  kvx::ResourcesManager* resourcesManager() override { return &resources; }
  kvx::ResourcesManager resources;
};

class VoIPSessionImplAudioPlayer : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string missing = testsupport::PulseAudio::missingTools();
    if (!missing.empty()) GTEST_SKIP() << "needs PulseAudio tools: " << missing;
    m_pulse.start();
    Engine::create();
    ASSERT_TRUE(Engine::instance()->isStarted());
    ASSERT_EQ((std::vector<std::string>{"Null-Output", "Other-Output"}),
              Engine::instance()->playoutDevices());
    for (const char* folder : {"res", "custom"})
      ASSERT_EQ(0, mkdir(m_dir.file(folder).c_str(), 0700)) << folder;
    service.resources.init(m_dir.file("res") + "/");
  }
  void TearDown() override {
    Engine::destroy();
    m_pulse.stop();
  }

  // The sink names of the streams playing now.
  std::vector<std::string> playingSinks() {
    std::map<std::string, std::string> names;
    std::istringstream sinks(m_pulse.pactl({"list", "short", "sinks"}));
    for (std::string index, name, rest; sinks >> index >> name && std::getline(sinks, rest);)
      names[index] = name;
    std::vector<std::string> out;
    std::istringstream inputs(m_pulse.pactl({"list", "short", "sink-inputs"}));
    for (std::string index, sink, rest; inputs >> index >> sink && std::getline(inputs, rest);)
      out.push_back(names.count(sink) ? names[sink] : "?" + sink);
    return out;
  }
  bool playingOn(const std::vector<std::string>& sinks) {
    return testsupport::waitFor([&] { return playingSinks() == sinks; }, std::chrono::seconds(10));
  }
  // What the streams are, with the engine's faults, for a failure message.
  std::string why() {
    std::string s = ::testing::PrintToString(playingSinks());
    for (const std::string& l : m_faults.all())
      s += "\n" + l;
    return s;
  }

  testsupport::PulseAudio m_pulse;
  testsupport::TempDir m_dir;
  Service service;
  vietest::LogLines m_faults{0x7};
};

TEST_F(VoIPSessionImplAudioPlayer, PlaysOnTheChosenDeviceAndGivesTheSavedOneBack) {
  writeTone(m_dir.file("res/ring.wav"), 0.3);
  Engine::instance()->setPlayoutDevice(0, true);
  auto player = std::make_shared<kvx::AudioPlayer>();
  EXPECT_EQ(0, player->savedDevice());
  EXPECT_EQ(-1, player->device());

  player->playFile(1, "ring.wav", true, 1.0f);
  EXPECT_EQ(1, player->device());
  EXPECT_EQ(1, Engine::instance()->playoutDevice());
  // Looping: the stream stays on the other sink past the file's end.
  ASSERT_TRUE(playingOn({"othersink"})) << why();
  // The looped tone reaches the sink's monitor. How much of a stretch holds
  // it depends on how well the machine schedules the output thread (starved
  // cores leave gaps, even silent stretches): half-second recordings are
  // taken until one holds 10 ms of it.
  size_t loud = 0, stretches = 0;
  EXPECT_TRUE(testsupport::waitFor(
      [&] {
        testsupport::PulseAudio::Recording rec("othersink.monitor", 48000);
        if (!testsupport::waitFor([&] { return rec.samples() >= 24000; }, std::chrono::seconds(5)))
          return false;
        ++stretches;
        loud = 0;
        for (int16_t s : rec.finish())
          loud += std::abs(s) >= 2000;
        return loud >= 480;
      },
      std::chrono::seconds(20)))
      << "the tone is not heard on the chosen sink: " << loud << " loud samples in the last of "
      << stretches << " half seconds";

  player->stop();
  EXPECT_EQ(-1, player->device());
  EXPECT_EQ(0, Engine::instance()->playoutDevice());
  EXPECT_TRUE(playingOn({})) << why();
  // A second stop changes nothing.
  Engine::instance()->setPlayoutDevice(1, true);
  player->stop();
  EXPECT_EQ(1, Engine::instance()->playoutDevice());
  EXPECT_EQ(-1, player->device());
}

TEST_F(VoIPSessionImplAudioPlayer, ACustomToneWinsAndTheDestructorStops) {
  // Only the custom folder has the tone: a resources-folder path would not
  // play.
  service.resources.setCustomPath(m_dir.file("custom") + "/");
  writeTone(service.resources.customPath() + "ring.wav", 0.3);
  Engine::instance()->setPlayoutDevice(1, true);
  {
    kvx::AudioPlayer player;
    EXPECT_EQ(1, player.savedDevice());
    player.playFile(0, "ring.wav", true, 0.5f);
    EXPECT_EQ(0, Engine::instance()->playoutDevice());
    ASSERT_TRUE(playingOn({"nullsink"})) << why();
  }
  EXPECT_EQ(1, Engine::instance()->playoutDevice());
  EXPECT_TRUE(playingOn({})) << why();
}

TEST_F(VoIPSessionImplAudioPlayer, AFileThatCannotPlayThrowsAndStopStillRestores) {
  Engine::instance()->setPlayoutDevice(1, true);
  kvx::AudioPlayer player;
  EXPECT_THROW(player.playFile(0, "missing.wav", false, 1.0f), kvx::VoIPException);
  EXPECT_EQ(0, Engine::instance()->playoutDevice());
  player.stop();
  EXPECT_EQ(1, Engine::instance()->playoutDevice());
  EXPECT_EQ(-1, player.device());
  EXPECT_TRUE(playingSinks().empty());
}

TEST_F(VoIPSessionImplAudioPlayer, ANewFileReplacesThePlayingOne) {
  writeTone(m_dir.file("res/a.wav"), 0.3);
  writeTone(m_dir.file("res/b.wav"), 0.3);
  Engine::instance()->setPlayoutDevice(0, true);
  kvx::AudioPlayer player;
  player.playFile(0, "a.wav", true, 1.0f);
  ASSERT_TRUE(playingOn({"nullsink"})) << why();
  // The earlier player goes without a stop: its stream goes with it.
  player.playFile(1, "b.wav", true, 1.0f);
  EXPECT_EQ(1, player.device());
  ASSERT_TRUE(playingOn({"othersink"})) << why();
  player.stop();
  EXPECT_EQ(0, Engine::instance()->playoutDevice());
  EXPECT_TRUE(playingOn({})) << why();
}

} // namespace
