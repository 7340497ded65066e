/*
 * Checks how DeviceManager translates public device indexes to the audio module's own, scales
 * volumes, and orders its stop, select, initialise and start calls. Most tests hand a FakeAdm to a
 * manager, then read the manager's answers or adm->calls, the fake's record of calls. Module entry
 * 0 can name the default device; the place where that name is found among the other entries, D in
 * the comments below, decides the index mapping. Tests change the fake's fields midway to stage
 * failures or a new device list, and clear adm->calls so that the next step is compared alone.
 */
#include "VoE/DeviceManager.h"
#include "Log/LogCapture.h"
#include "VoE/FakeAdm.h"

#include <gtest/gtest.h>

namespace {

using kvx::VoE::DeviceManager;
using voetest::FakeAdm;

// Gives playout and recording the same names. The test keeps its own reference, so the fake can
// still be read after the manager is destroyed.
rtc::scoped_refptr<FakeAdm> fake(std::vector<std::string> names) {
  rtc::scoped_refptr<FakeAdm> adm(new rtc::RefCountedObject<FakeAdm>());
  adm->playout = names;
  adm->record = names;
  return adm;
}

// Entry 0 names "Speakers X", found at module index 2. The public list leaves entry 0 out and
// moves that device to the front, so public 0 is module 2 and public 1 is module 1.
TEST(DeviceManager, DefaultFoundByNameAndListedFirst) {
  auto adm = fake({"default: Speakers X", "Headset", "Speakers X"});
  DeviceManager dm(adm);
  EXPECT_EQ(2, dm.osxlinDefaultPlayoutDevice());
  EXPECT_EQ((std::vector<std::string>{"Speakers X", "Headset"}), dm.playoutDevices());
  EXPECT_EQ(-1, dm.playoutDevice());
  dm.setPlayoutDevice(0, false);
  EXPECT_EQ(0, dm.playoutDevice());
  // Second to last, because one more call follows the selection even when start is false.
  EXPECT_EQ("SetPlayoutDevice(2)", adm->calls[adm->calls.size() - 2]);
  dm.setPlayoutDevice(1, true);
  EXPECT_EQ(1, dm.playoutDevice());
  EXPECT_EQ((std::vector<std::string>{"StopPlayout", "SetPlayoutDevice(1)", "InitPlayout",
                                      "StartPlayout"}),
            std::vector<std::string>(adm->calls.end() - 4, adm->calls.end()));
  // Past the list's end: the default.
  dm.setPlayoutDevice(5, false);
  EXPECT_EQ(0, dm.playoutDevice());
}

// Public 0 is D itself, indexes from 1 to D - 1 stay as they are, and those from D upwards move up
// by one to step over D: with D = 2, public 1 stays 1 and public 2 becomes 3. Module entry 0 is
// never the result. A D of -1 means no default was found.
TEST(DeviceManager, IndexMappingTable) {
  // D = 2 with devices at module 1..4.
  const int toModule[] = {2, 1, 3, 4};
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(toModule[p], DeviceManager::publicToModule(p, 2)) << p;
    EXPECT_EQ(p, DeviceManager::moduleToPublic(toModule[p], 2)) << p;
  }
  EXPECT_EQ(3, DeviceManager::publicToModule(3, -1));
  EXPECT_EQ(3, DeviceManager::moduleToPublic(3, -1));
}

TEST(DeviceManager, OneEntryOnlyAndNoDefaultFound) {
  auto one = fake({"default"});
  DeviceManager a(one);
  EXPECT_TRUE(a.playoutDevices().empty());
  // The default index is 0 although the list is empty, so a default of 0 does not prove that there
  // is an element to read. With no entries at all it is -1.
  EXPECT_EQ(0, a.defaultPlayoutDevice());
  auto none = fake({});
  DeviceManager b(none);
  EXPECT_EQ(-1, b.defaultRecordDevice());
  EXPECT_EQ(-1, b.osxlinDefaultRecordDevice());
  // No name inside entry 0: indexes pass through; the list keeps module order.
  auto odd = fake({"default", "A", "B"});
  DeviceManager c(odd);
  EXPECT_EQ(-1, c.osxlinDefaultRecordDevice());
  EXPECT_EQ((std::vector<std::string>{"A", "B"}), c.recordDevices());
  c.setRecordDevice(1, false);
  EXPECT_EQ(1, c.recordDevice());
  // An empty name occurs in every name.
  auto empty = fake({"default: A", "B", "", "A"});
  DeviceManager d(empty);
  // The lowest matching index wins: 2, ahead of the "A" at 3. "B" at 1 does not occur in entry 0.
  EXPECT_EQ(2, d.osxlinDefaultPlayoutDevice());
}

TEST(DeviceManager, VolumeTable) {
  auto adm = fake({"default: S", "S"});
  DeviceManager dm(adm);
  struct Case {
    unsigned set;
    uint32_t device;
  };
  // Public 0..255 is spread over the device's 0..65535, a factor of 257: 128 * 257 = 32896.
  for (const Case& c : {Case{255, 65535}, Case{128, 32896}, Case{0, 0}}) {
    dm.setSpeakerVolume(c.set);
    EXPECT_EQ(c.device, adm->speaker) << c.set;
  }
  struct Read {
    uint32_t device;
    unsigned pub;
  };
  // Reading divides by the same 257 and truncates: 32768 / 257 is 127.5, giving 127. A device
  // value above the maximum, 70000, is capped at 255 instead of giving 272.
  for (const Read& r : {Read{32768, 127}, Read{65535, 255}, Read{70000, 255}, Read{0, 0}}) {
    adm->mic = r.device;
    EXPECT_EQ(r.pub, dm.micVolume()) << r.device;
  }
}

TEST(DeviceManager, UnreadableMaximumGivesZero) {
  LogTest::ScopedCapture capture(Log::FLT);
  auto adm = fake({"default: S", "S"});
  adm->maxResult = -1;
  DeviceManager dm(adm);
  adm->speaker = 1000;
  // With no maximum there is no scale to convert with, so a device volume of 1000 reads as 0.
  EXPECT_EQ(0u, dm.speakerVolume());
  dm.setMicVolume(200);
  EXPECT_EQ(0u, adm->mic);
  auto texts = capture->texts();
  // One message per failed attempt: the read above and the set.
  ASSERT_EQ(2u, texts.size());
  EXPECT_EQ("Failed to getplayout device max volume", texts[0]);
  EXPECT_EQ("Failed to getrecord device max volume", texts[1]);
}

// The error code is logged, not returned, and the sequence still runs through to the start. The
// idx in the message is the module's index, 1, not the public 0 that was passed.
TEST(DeviceManager, FailedSetStillInitialisesAndStarts) {
  LogTest::ScopedCapture capture(Log::FLT);
  auto adm = fake({"default: S", "S"});
  adm->setResult = 7;
  DeviceManager dm(adm);
  dm.setRecordDevice(0, true);
  EXPECT_EQ("StartRecording", adm->calls.back());
  EXPECT_EQ(std::vector<std::string>{"Failed to set record device with idx=1 (code=7)"},
            capture->texts());
}

TEST(DeviceManager, DestructionStopsAndTerminates) {
  auto adm = fake({"default: S", "S"});
  { DeviceManager dm(adm); }
  // The whole record is compared, so construction itself leaves no entry in it. Both streams stop
  // before the callback is unregistered, and Terminate comes last.
  EXPECT_EQ((std::vector<std::string>{"StopRecording", "StopPlayout", "RegisterAudioCallback(null)",
                                      "Terminate"}),
            adm->calls);
}

// What a choice does to the module: each row a choice (public index,
// start) after the ones above it, and the calls it makes. The device open
// is kept: choosing it again (each window's reset, a restart) neither stops
// nor opens it again.
TEST(DeviceManager, TheDeviceInUseIsKeptUnlessAnotherIsChosen) {
  struct Row {
    const char* what;
    int index;
    bool start;
    std::vector<std::string> calls;
  };
  // Public 0 is module 2 here and public 1 is module 1. Choosing another device stops the running
  // stream even when start is false; the device is left initialised, so starting it later takes a
  // single call.
  const std::vector<Row> rows = {
      {"first choice",
       0,
       true,
       {"StopRecording", "SetRecordingDevice(2)", "InitRecording", "StartRecording"}},
      {"the same, started", 0, true, {}},
      {"the same, not started", 0, false, {}},
      {"another device, not started",
       1,
       false,
       {"StopRecording", "SetRecordingDevice(1)", "InitRecording"}},
      {"that device started", 1, true, {"StartRecording"}},
      {"the default again",
       0,
       true,
       {"StopRecording", "SetRecordingDevice(2)", "InitRecording", "StartRecording"}},
  };
  auto adm = fake({"default: Mic X", "Headset", "Mic X"});
  DeviceManager dm(adm);
  for (const Row& r : rows) {
    adm->calls.clear();
    dm.setRecordDevice(r.index, r.start);
    EXPECT_EQ(r.calls, adm->calls) << r.what;
    EXPECT_EQ(r.index, dm.recordDevice()) << r.what;
  }
  // Another device under the same index (the list changed): opened again.
  adm->record = {"default: Mic Y", "Headset", "Mic Y"};
  adm->calls.clear();
  // Public index 0 and module index 2 are the same as before and only the name differs, so
  // comparing indexes alone would keep the old device open.
  dm.setRecordDevice(0, true);
  EXPECT_EQ((std::vector<std::string>{"StopRecording", "SetRecordingDevice(2)", "InitRecording",
                                      "StartRecording"}),
            adm->calls);
  // A stream the module stopped on its own is started, not opened again.
  adm->recording = false;
  adm->calls.clear();
  // Whether the stream runs is checked apart from which device was chosen, so the missing start is
  // the one step made up.
  dm.setRecordDevice(0, true);
  EXPECT_EQ(std::vector<std::string>{"StartRecording"}, adm->calls);
  // The playout side alike.
  dm.setPlayoutDevice(1, true);
  adm->calls.clear();
  dm.setPlayoutDevice(1, true);
  EXPECT_TRUE(adm->calls.empty());
}

// A device whose selection failed must not count as the one in use, even though StartRecording was
// called for it. Otherwise the second choice would make no calls, like the row "the same, started"
// above.
TEST(DeviceManager, AChoiceThatFailedIsTriedAgain) {
  LogTest::ScopedCapture capture(Log::FLT);
  auto adm = fake({"default: S", "S"});
  adm->setResult = 7;
  DeviceManager dm(adm);
  dm.setRecordDevice(0, true);
  adm->setResult = 0;
  adm->calls.clear();
  dm.setRecordDevice(0, true);
  EXPECT_EQ((std::vector<std::string>{"StopRecording", "SetRecordingDevice(1)", "InitRecording",
                                      "StartRecording"}),
            adm->calls);
}

TEST(DeviceManager, NoModule) {
  // Installed before the manager, because the message is logged during construction.
  LogTest::ScopedCapture capture(Log::FLT);
  DeviceManager dm{rtc::scoped_refptr<webrtc::AudioDeviceModule>()};
  EXPECT_EQ(std::vector<std::string>{"Failed to create AudioDeviceModule"}, capture->texts());
  EXPECT_EQ(-1, dm.defaultPlayoutDevice());
  EXPECT_TRUE(dm.recordDevices().empty());
  EXPECT_EQ(0u, dm.speakerVolume());
  // Without a module the choice is dropped, and the current device stays at -1.
  dm.setPlayoutDevice(0, true);
  EXPECT_EQ(-1, dm.playoutDevice());
}

} // namespace
