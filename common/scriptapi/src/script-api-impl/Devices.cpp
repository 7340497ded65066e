/*
 * Turns script calls for device tests and short sounds into calls on the voice feature of the
 * current meeting session. Each function runs inside guarded() and asks voip() for the feature
 * anew; without one it skips the work and still gives its normal answer. A result of true
 * therefore does not prove that a test started or a sound was heard.
 */
#include "script-api-impl/Devices.h"

#include "Mootline/Devices.h"
#include "SDK/SdkAPI.h"
#include "UIValue/TextConvert.h"
#include "script-api-impl/Guard.h"

#include <map>
#include <string>

using sciter::value;
using scriptapi::guarded;

namespace {

// Null when there is no session, so every caller tests the result before using it.
tvrq::meeting::MeetingVoIPFeature* voip() {
  auto session = SdkAPI::session();
  return session ? session->voip() : nullptr;
}

// 1-based device numbers; 0 or less: the system's default.
int deviceIndex(int device, bool playout) {
  // Script device 3 becomes index 2. The defaults read below are already indexes and are passed on
  // unshifted.
  if (device >= 1) return device - 1;
  auto client = SdkAPI::instance()->meetingClient();
  auto configuration = client ? client->configuration() : nullptr;
  // Without a client or its configuration the default is unknown, and -1 is handed on in its
  // place.
  if (!configuration) return -1;
  return playout ? configuration->getDefaultPlayoutDevice()
                 : configuration->getDefaultRecordDevice();
}

// Maps the text of a key to its sound file, "7" to "7.wav" for example. The map is built on the
// first call and shared by later ones.
const std::map<std::string, std::string>& dialPadSounds() {
  static const std::map<std::string, std::string> sounds = [] {
    std::map<std::string, std::string> m;
    for (char c = '0'; c <= '9'; ++c)
      m[std::string(1, c)] = std::string(1, c) + ".wav";
    m["#"] = "pound.wav";
    m["*"] = "star.wav";
    return m;
  }();
  return sounds;
}

} // namespace

value sapi_devicesCheck_checkPlayoutDevice(int device) {
  return guarded("checkPlayoutDevice", value(true), [&] {
    // Resolved before the voice feature is looked up, because the default comes from the meeting
    // client's configuration and needs no session.
    const int index = deviceIndex(device, true);
    if (auto* v = voip()) v->checkPlayoutDevice(index);
    return value(true);
  });
}

value sapi_devicesCheck_checkRecordDevice(int device) {
  return guarded("checkRecordDevice", value(true), [&] {
    const int index = deviceIndex(device, false);
    if (auto* v = voip()) v->checkRecordDevice(index);
    return value(true);
  });
}

value sapi_devicesCheck_checkPlayoutDeviceByName(value name) {
  return guarded("checkPlayoutDeviceByName", value(true), [&] {
    // The system's default device name goes along with the requested one, and is looked up only
    // when there is a voice feature to receive it.
    if (auto* v = voip())
      v->checkPlayoutDeviceByName(json::to_string(name),
                                  aux::w2utf(os::devices()->GetDefaultPlayoutDeviceName()));
    return value(true);
  });
}

value sapi_devicesCheck_checkRecordDeviceByName(value name) {
  return guarded("checkRecordDeviceByName", value(true), [&] {
    if (auto* v = voip())
      v->checkRecordDeviceByName(json::to_string(name),
                                 aux::w2utf(os::devices()->GetDefaultRecordDeviceName()));
    return value(true);
  });
}

value sapi_devicesCheck_stopDevicesCheck() {
  return guarded("stopDevicesCheck", value(true), [] {
    if (auto* v = voip()) v->stopDevicesCheck();
    return value(true);
  });
}

value sapi_playNewMessageSound() {
  return guarded("playNewMessageSound", [] {
    if (auto* v = voip()) v->playFile("new_message.wav", -1, false, 1.0f);
    return value();
  });
}

value sapi_playConferenceStartedSound(bool loop, double volume) {
  return guarded("playConferenceStartedSound", [&] {
    if (auto* v = voip()) v->playFile("ringing.wav", -1, loop, static_cast<float>(volume));
    return value();
  });
}

value sapi_stopConferenceStartedSound() {
  return guarded("stopConferenceStartedSound", [] {
    if (auto* v = voip()) v->stopPlayingFile();
    return value();
  });
}

value sapi_playDialPadKeySound(value key) {
  return guarded("playDialPadKeySound", value(false), [&] {
    const auto& sounds = dialPadSounds();
    const auto it = sounds.find(json::to_string(key));
    // Only the texts 0 to 9, # and * are known. Anything else, such as "12" or an empty key,
    // answers false and plays nothing.
    if (it == sounds.end()) return value(false);
    if (auto* v = voip()) v->playFile(it->second, -1, false, 1.0f);
    return value(true);
  });
}
