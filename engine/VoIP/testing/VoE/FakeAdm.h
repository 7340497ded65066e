/*
 * Answers from public fields that a test fills in beforehand, and appends callback registration,
 * termination, device selection and stream control to one list, so a test can compare their order
 * across playout and recording. Init and the volume setters leave no entry there; their effect
 * shows only in initialized, speaker and mic. Each stream must be initialised before it is
 * started, and stopping it undoes both steps.
 */
#pragma once

// A device module with scripted device names and volumes that records the
// calls it gets.

#include "MediaLayer/AudioDeviceModule.h"
#include "MediaLayer/RefCount.h"
#include "MediaLayer/WebRTCNames.h"

#include <cstdio>
#include <string>
#include <vector>

namespace voetest {

class FakeAdm : public webrtc::AudioDeviceModule {
public:
  std::vector<std::string> playout, record; // entry 0 is the pseudo-device
  uint32_t speakerMax = 65535, micMax = 65535;
  uint32_t speaker = 0, mic = 0;
  // A nonzero value makes calls report failure: maxResult for both maximum queries, setResult for
  // device selection and both volume setters, initResult for Init.
  int maxResult = 0, setResult = 0, initResult = 0;
  bool initialized = false;
  std::vector<std::string> calls;
  // Not owned. It holds the last registered callback, and registering null clears it.
  webrtc::AudioTransport* transport = nullptr;

  int32_t RegisterAudioCallback(webrtc::AudioTransport* t) override {
    transport = t;
    calls.push_back(t ? "RegisterAudioCallback" : "RegisterAudioCallback(null)");
    return 0;
  }
  int32_t Init() override {
    initialized = initResult == 0;
    return initResult;
  }
  int32_t Terminate() override {
    calls.push_back("Terminate");
    initialized = false;
    return 0;
  }
  bool Initialized() const override { return initialized; }
  // The pseudo-device counts too, so a list with one real device answers 2.
  int16_t PlayoutDevices() override { return static_cast<int16_t>(playout.size()); }
  int16_t RecordingDevices() override { return static_cast<int16_t>(record.size()); }
  int32_t PlayoutDeviceName(uint16_t i, char* n, char* g) override {
    return name(playout, i, n, g);
  }
  int32_t RecordingDeviceName(uint16_t i, char* n, char* g) override {
    return name(record, i, n, g);
  }
  int32_t SetPlayoutDevice(uint16_t i) override { return log("SetPlayoutDevice", i, setResult); }
  int32_t SetRecordingDevice(uint16_t i) override {
    return log("SetRecordingDevice", i, setResult);
  }
  // Each stream's state as a module keeps it: stopped, initialised, running.
  int32_t InitPlayout() override {
    playoutInitialised = true;
    return log("InitPlayout");
  }
  bool PlayoutIsInitialized() const override { return playoutInitialised; }
  int32_t StartPlayout() override {
    // A start without a prior init is logged and returns 0, but playing stays false.
    playing = playoutInitialised;
    return log("StartPlayout");
  }
  int32_t StopPlayout() override {
    playing = playoutInitialised = false;
    return log("StopPlayout");
  }
  bool Playing() const override { return playing; }
  int32_t InitRecording() override {
    recordingInitialised = true;
    return log("InitRecording");
  }
  bool RecordingIsInitialized() const override { return recordingInitialised; }
  int32_t StartRecording() override {
    recording = recordingInitialised;
    return log("StartRecording");
  }
  int32_t StopRecording() override {
    recording = recordingInitialised = false;
    return log("StopRecording");
  }
  bool Recording() const override { return recording; }
  bool playoutInitialised = false, playing = false;
  bool recordingInitialised = false, recording = false;
  int32_t SpeakerVolume(uint32_t* v) const override {
    *v = speaker;
    return 0;
  }
  int32_t SetSpeakerVolume(uint32_t v) override {
    // Stored even when setResult reports a failure, and not limited to speakerMax.
    speaker = v;
    return setResult;
  }
  int32_t MaxSpeakerVolume(uint32_t* v) const override {
    *v = speakerMax;
    return maxResult;
  }
  int32_t MicrophoneVolume(uint32_t* v) const override {
    *v = mic;
    return 0;
  }
  int32_t SetMicrophoneVolume(uint32_t v) override {
    mic = v;
    return setResult;
  }
  int32_t MaxMicrophoneVolume(uint32_t* v) const override {
    *v = micMax;
    return maxResult;
  }

private:
  static int32_t name(const std::vector<std::string>& l, uint16_t i, char* n, char* g) {
    // A bad index leaves both buffers untouched.
    if (i >= l.size()) return -1;
    // Both buffers must hold 128 bytes; a longer name is cut to 127 characters and its terminator.
    std::snprintf(n, 128, "%s", l[i].c_str());
    std::snprintf(g, 128, "id%u", i);
    return 0;
  }
  int32_t log(const char* what, int arg = -1, int result = 0) {
    // A negative arg means the call has none: index 2 gives "SetPlayoutDevice(2)", the default
    // gives "InitPlayout".
    calls.push_back(arg >= 0 ? std::string(what) + "(" + std::to_string(arg) + ")" : what);
    return result;
  }
};

} // namespace voetest
