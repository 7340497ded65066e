// The audio facade: its preferences and their coupling, the level and
// active-speaker filters, volume conversions, device checks' range, the
// active codec and the agent's attachment. The voice engine is not running
// here (its queries answer their defaults).

#include "CallLineFixture.h"

#include "AudioEngine.h"
#include "VoIPException.h"

#include <gtest/gtest.h>

#include <memory>

namespace calltest {
namespace {

// Turns callbacks into text lines in one list, so a test can compare values and order across the
// different kinds of report. The two device check callbacks leave no trace.
class RecordingAgent : public kvx::AudioEngine::Agent {
public:
  void onActiveSpeakerUpdated(unsigned id, unsigned level) override {
    log.push_back("speaker " + std::to_string(id) + " " + std::to_string(level));
  }
  // Only the size is kept, which is enough to tell this overload from the one for a single
  // speaker.
  void onActiveSpeakerUpdated(const std::map<unsigned, int>& m) override {
    log.push_back("speakers " + std::to_string(m.size()));
  }
  void onSpeechLevelsUpdated(unsigned in, unsigned out) override {
    log.push_back("speech " + std::to_string(in) + " " + std::to_string(out));
  }
  void onVolumeLevelsUpdated(int rec, int play) override {
    log.push_back("volume " + std::to_string(rec) + " " + std::to_string(play));
  }
  void onPlayoutDeviceChecked(int, unsigned, bool) override {}
  void onRecordDeviceChecked(int, unsigned) override {}
  std::vector<std::string> log;
};

class AudioEngineFacade : public CallLineTest {
protected:
  // Runs fn with the line's audio facade on the loop.
  template <class Fn> void withAudio(Fn fn) {
    // The facade is looked up inside the loop call, so a test that replaces the line between two
    // calls gets the new line's facade.
    onLoop([&] {
      fn(*line->audioEngine());
      return 0;
    });
  }
};

TEST_F(AudioEngineFacade, NewFacadeDefaults) {
  withAudio([](kvx::AudioEngine& a) {
    EXPECT_TRUE(a.welcomePromptEnabled());
    EXPECT_TRUE(a.allPromptsEnabled());
    EXPECT_FALSE(a.ringingToneEnabled());
    EXPECT_EQ(0u, a.ringingToneTimeout());
    EXPECT_FALSE(a.busyToneEnabled());
    EXPECT_EQ(0u, a.busyToneTimeout());
    EXPECT_EQ(-1, a.activeCodec().payloadType);
    EXPECT_EQ(-1, a.playoutDevice()) << "the voice engine is not running";
    EXPECT_EQ(-1, a.recordDevice());
    EXPECT_FALSE(a.announceSpeechLevels());
    EXPECT_FALSE(a.announceVolumeLevels());
    EXPECT_FALSE(a.announceActiveSpeaker());
    EXPECT_EQ(nullptr, a.agent());
    EXPECT_FALSE(a.isStarted());
    EXPECT_EQ(0, a.playoutVolume());
  });
}

// Switching the ringing tone on turns all prompts off, and switching it off turns them on again;
// the timeout is stored as given in both cases.
TEST_F(AudioEngineFacade, RingingToneSwitchesAllPrompts) {
  struct Step {
    bool enable;
    unsigned timeout;
    bool allPrompts;
  };
  // Steps within a run build on each other. The first run goes off and back on; the second repeats
  // the same enable, which must leave the prompts off and not toggle them.
  const std::vector<std::vector<Step>> runs = {
      {{true, 30, false}, {false, 0, true}},
      {{true, 10, false}, {true, 10, false}},
  };
  for (const auto& run : runs) {
    onLoop([this] {
      // A new line brings a new facade, so a run does not inherit the tone and prompt settings of
      // the one before.
      line.reset(new TestLine());
      return 0;
    });
    withAudio([&](kvx::AudioEngine& a) {
      for (const auto& s : run) {
        a.enableRingingTone(s.enable, s.timeout);
        EXPECT_EQ(s.allPrompts, a.allPromptsEnabled());
        EXPECT_EQ(s.timeout, a.ringingToneTimeout());
        EXPECT_EQ(s.enable, a.ringingToneEnabled());
      }
    });
  }
  // Continues on the second run's line, where the tone is on and the prompts are off. The prompts
  // have to be enabled after the tone, since enabling the tone would switch them off again.
  withAudio([](kvx::AudioEngine& a) {
    a.enableRingingTone(true, 5);
    a.enableAllPrompts(true);
    EXPECT_TRUE(a.allPromptsEnabled()) << "no coupling in that direction";
    EXPECT_TRUE(a.ringingToneEnabled());
    a.enableBusyTone(true, 7);
    EXPECT_TRUE(a.busyToneEnabled());
    EXPECT_EQ(7u, a.busyToneTimeout());
  });
}

TEST_F(AudioEngineFacade, LevelsPassOnlyWhenAnnouncedAndChanged) {
  RecordingAgent agent;
  withAudio([&](kvx::AudioEngine& a) {
    a.setAgent(&agent);
    // This report is dropped, and it must not count as the last known value: the same pair 1, 2 is
    // delivered once announcing is on.
    a.onSpeechLevelsUpdated(1, 2); // not announced
    a.enableSpeechLevelsAnnounce(true);
    a.onSpeechLevelsUpdated(1, 2);
    a.onSpeechLevelsUpdated(1, 2);
    a.onSpeechLevelsUpdated(1, 3);
    // Enabling again forgets the last levels, so the unchanged pair 1, 3 is delivered a second
    // time.
    a.enableSpeechLevelsAnnounce(true);
    a.onSpeechLevelsUpdated(1, 3);
    a.enableVolumeLevelsAnnounce(true);
    // Volumes come in on a scale up to 255 and reach the agent as whole percentages: 255 gives
    // 100, 128 gives 50 and 64 gives 25. The repeated 255, 0 is filtered out.
    a.onVolumeLevelsUpdated(255, 0);
    a.onVolumeLevelsUpdated(255, 0);
    a.onVolumeLevelsUpdated(128, 64);
    a.onActiveSpeakerUpdated({{3, 1}, {1, 9}, {2, 4}}); // not announced
    a.enableActiveSpeakerAnnounce(true);
    // Speakers are announced one by one in ascending id, whatever order they are written in here,
    // and then once as a whole map. The empty map that follows adds no line.
    a.onActiveSpeakerUpdated({{3, 1}, {1, 9}, {2, 4}});
    a.onActiveSpeakerUpdated({});
    a.setAgent(nullptr);
  });
  EXPECT_EQ((std::vector<std::string>{"speech 1 2", "speech 1 3", "speech 1 3", "volume 100 0",
                                      "volume 50 25", "speaker 1 9", "speaker 2 4", "speaker 3 1",
                                      "speakers 3"}),
            agent.log);
}

TEST_F(AudioEngineFacade, ChecksOutsideTheDeviceListThrow) {
  withAudio([](kvx::AudioEngine& a) {
    // With an empty device list even index 0 is out of range; -1 and 2 cover both sides of it.
    for (int device : {-1, 0, 2}) {
      try {
        a.checkPlayoutDevice(device);
        // Reached only when nothing was thrown; without it a missing exception would go unnoticed,
        // as the text is compared in the handler alone.
        ADD_FAILURE() << "no devices, yet device " << device << " was checked";
      } catch (const kvx::VoIPException& e) {
        EXPECT_STREQ("Playout device is out of range", e.what());
      }
      try {
        a.checkRecordDevice(device);
        ADD_FAILURE() << "no devices, yet device " << device << " was checked";
      } catch (const kvx::VoIPException& e) {
        EXPECT_STREQ("Record device is out of range", e.what());
      }
    }
    // These calls have no expectation of their own: with no check running and no file playing they
    // just have to return without throwing.
    a.stopPlayoutDeviceCheck();
    a.stopRecordDeviceCheck();
    a.playFile("", -1, false, 1.0f);
    a.stopPlayingFile();
  });
}

// Without a call there is no channel to act on: the setters answer false, and the getters read
// afterwards still give their initial values.
TEST_F(AudioEngineFacade, NoChannelAnswersDefaults) {
  withAudio([](kvx::AudioEngine& a) {
    EXPECT_FALSE(a.setSoundSharingEnabled(true));
    EXPECT_FALSE(a.setSoundSharingPaused(true));
    EXPECT_FALSE(a.isSoundSharingEnabled());
    EXPECT_FALSE(a.isSoundSharingPaused());
    EXPECT_FALSE(a.setSoftMuteMode(2));
    EXPECT_EQ(0u, a.getSoftMuteMode());
    a.restartAudioDevices();
    // Index 7 lies past the empty codec list. Setting it is not refused; the lookup falls back to
    // payload type -1.
    a.setActiveCodec(7);
    EXPECT_EQ(-1, a.activeCodec().payloadType) << "a stale index gives the default codec";
    EXPECT_EQ("", a.activeCodec().name);
    a.resetActiveCodec();
    EXPECT_TRUE(a.availableCodecs().empty());
    EXPECT_TRUE(a.availablePlayoutDevices().empty());
  });
}

TEST_F(AudioEngineFacade, ReplacedAgentDestroyedLeavesTheNewOneAttached) {
  auto a = std::unique_ptr<RecordingAgent>(new RecordingAgent());
  RecordingAgent b;
  withAudio([&](kvx::AudioEngine& audio) {
    audio.setAgent(a.get());
    audio.setAgent(&b);
    // The first agent is destroyed while the second is attached. A detach that did not compare the
    // pointers would clear the second one here.
    a.reset();
    EXPECT_EQ(&b, audio.agent());
    // Shows that the second agent still gets reports, beyond the pointer being right.
    audio.enableSpeechLevelsAnnounce(true);
    audio.onSpeechLevelsUpdated(4, 5);
  });
  EXPECT_EQ((std::vector<std::string>{"speech 4 5"}), b.log);
  {
    // This agent goes out of scope while still attached, so the facade would be left with a
    // dangling pointer if the agent's destruction did not detach it.
    RecordingAgent c;
    withAudio([&](kvx::AudioEngine& audio) { audio.setAgent(&c); });
  }
  withAudio([](kvx::AudioEngine& audio) {
    EXPECT_EQ(nullptr, audio.agent()) << "a destroyed agent detaches itself";
  });
}

} // namespace
} // namespace calltest
