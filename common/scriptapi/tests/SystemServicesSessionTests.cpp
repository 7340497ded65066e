// The device tests and short sounds through the recording voice feature of
// the core's doubles, and their answers without a session. Cases with a
// session run in a process of their own: they start the SDK.

#include "Support/SessionCore.h"

#include "Mootline/Devices.h"
#include "script-api-impl/Devices.h"

using namespace coretest;
using sciter::value;

namespace {

std::vector<std::string> voipCalls() {
  return sessioncore::callsOf({"voip."});
}

// The answer of the key sound tells whether the key is known, not whether anything was played: "5"
// gives true and "A" false, though neither makes a call without a session. The device checks
// answer true in the same way.
TEST(SystemServicesWithoutSession, ChecksAndKnownKeysAnswerTrueAndPlayNothing) {
  // This case shares its process with others, so calls recorded earlier have to go before the list
  // can be expected empty.
  coredoubles::clearCalls();
  EXPECT_EQ(sapi_devicesCheck_checkPlayoutDevice(0), value(true));
  EXPECT_EQ(sapi_devicesCheck_checkRecordDevice(2), value(true));
  EXPECT_EQ(sapi_devicesCheck_checkPlayoutDeviceByName(value(u"Speakers")), value(true));
  EXPECT_EQ(sapi_devicesCheck_checkRecordDeviceByName(value(u"Mic")), value(true));
  EXPECT_EQ(sapi_devicesCheck_stopDevicesCheck(), value(true));
  EXPECT_TRUE(sapi_playNewMessageSound().is_undefined());
  EXPECT_EQ(sapi_playDialPadKeySound(value(u"5")), value(true));
  EXPECT_EQ(sapi_playDialPadKeySound(value(u"A")), value(false));
  EXPECT_TRUE(voipCalls().empty());
}

using SystemServicesSession = sessioncore::SessionTest;

// Script device numbers are one higher than those of the voice feature: 1 becomes 0 and 3 becomes
// 2. Zero and the negative -2 select the default device, here 3 for playout and 4 for recording.
TEST_F(SystemServicesSession, DeviceChecksAndSoundsReachTheVoiceFeature) {
  if (!testsupport::runsInOwnProcess()) return;
  // The two defaults differ from each other and from the shifted numbers 0 and 2, so a mix-up
  // shows in the call list.
  coredoubles::answers().defaultPlayout = 3;
  coredoubles::answers().defaultRecord = 4;
  EXPECT_EQ(sapi_devicesCheck_checkPlayoutDevice(0), value(true));
  EXPECT_EQ(sapi_devicesCheck_checkPlayoutDevice(1), value(true));
  EXPECT_EQ(sapi_devicesCheck_checkRecordDevice(-2), value(true));
  EXPECT_EQ(sapi_devicesCheck_checkRecordDevice(3), value(true));
  EXPECT_EQ(sapi_devicesCheck_checkPlayoutDeviceByName(value(u"Speakers")), value(true));
  EXPECT_EQ(sapi_devicesCheck_checkRecordDeviceByName(value(u"Mic")), value(true));
  EXPECT_EQ(sapi_devicesCheck_stopDevicesCheck(), value(true));
  sapi_playNewMessageSound();
  sapi_playConferenceStartedSound(true, 0.5);
  sapi_stopConferenceStartedSound();
  // "#" and "*" map to files with spelled-out names, pound.wav and star.wav, while a digit names
  // its file itself, as in 0.wav.
  EXPECT_EQ(sapi_playDialPadKeySound(value(u"#")), value(true));
  EXPECT_EQ(sapi_playDialPadKeySound(value(u"*")), value(true));
  EXPECT_EQ(sapi_playDialPadKeySound(value(u"0")), value(true));
  EXPECT_EQ(sapi_playDialPadKeySound(value(u"A")), value(false));
  // The key must be a single character: "11" is refused although "1" alone is a digit.
  EXPECT_EQ(sapi_playDialPadKeySound(value(u"11")), value(false));
  // The checks by name pass the system's default device name along as a second argument. It
  // depends on the machine, so it is asked for here instead of being written into the expected
  // list.
  const std::string defaultPlayout = aux::w2utf(os::devices()->GetDefaultPlayoutDeviceName());
  const std::string defaultRecord = aux::w2utf(os::devices()->GetDefaultRecordDeviceName());
  // The whole list is compared, so order counts and the two refused keys must leave no entry. In
  // the ringing.wav entry the last two fields, 1 and 0.5, are the arguments given to
  // sapi_playConferenceStartedSound.
  EXPECT_EQ(
      voipCalls(),
      (std::vector<std::string>{
          "voip.checkPlayoutDevice 3", "voip.checkPlayoutDevice 0", "voip.checkRecordDevice 4",
          "voip.checkRecordDevice 2", "voip.checkPlayoutDeviceByName Speakers | " + defaultPlayout,
          "voip.checkRecordDeviceByName Mic | " + defaultRecord, "voip.stopDevicesCheck",
          "voip.playFile new_message.wav -1 0 1", "voip.playFile ringing.wav -1 1 0.5",
          "voip.stopPlayingFile", "voip.playFile pound.wav -1 0 1", "voip.playFile star.wav -1 0 1",
          "voip.playFile 0.wav -1 0 1"}));
}

} // namespace
