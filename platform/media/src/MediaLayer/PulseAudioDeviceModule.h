#pragma once

// The device module on a PulseAudio server: device lists and volumes through
// one control connection kept for the process (made anew when the server
// goes away), playout and capture on two threads with blocking streams of
// 10 ms (48 kHz, stereo out, mono in).

#include "MediaLayer/AudioDeviceModule.h"
#include "Utils/ThreadAnnotations.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vxmedia {

class PulseAudioDeviceModule : public AudioDeviceModule {
public:
  struct Device {
    std::string name;        // server name (the identifier)
    std::string description; // what people see
  };
  struct DeviceList {
    std::vector<Device> devices;
    std::string defaultName; // empty when the server has none
  };

  PulseAudioDeviceModule();
  ~PulseAudioDeviceModule() override;

  int32_t RegisterAudioCallback(AudioTransport* transport) override;
  int32_t Init() override;
  int32_t Terminate() override;
  bool Initialized() const override { return m_initialized; }

  int16_t PlayoutDevices() override;
  int16_t RecordingDevices() override;
  int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                            char guid[kAdmMaxGuidSize]) override;
  int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                              char guid[kAdmMaxGuidSize]) override;
  int32_t SetPlayoutDevice(uint16_t index) override;
  int32_t SetRecordingDevice(uint16_t index) override;

  int32_t InitPlayout() override;
  bool PlayoutIsInitialized() const override { return m_playInit; }
  int32_t StartPlayout() override;
  int32_t StopPlayout() override;
  bool Playing() const override { return m_playing; }
  int32_t InitRecording() override;
  bool RecordingIsInitialized() const override { return m_recInit; }
  int32_t StartRecording() override;
  int32_t StopRecording() override;
  bool Recording() const override { return m_recording; }

  int32_t SpeakerVolume(uint32_t* volume) const override;
  int32_t SetSpeakerVolume(uint32_t volume) override;
  int32_t MaxSpeakerVolume(uint32_t* maxVolume) const override;
  int32_t MicrophoneVolume(uint32_t* volume) const override;
  int32_t SetMicrophoneVolume(uint32_t volume) override;
  int32_t MaxMicrophoneVolume(uint32_t* maxVolume) const override;

  // Sinks (playout) or sources without monitors (recording); false when the
  // server cannot be reached.
  static bool ListDevices(bool playout, DeviceList* list);
  // The labels the lists show: descriptions, made unique with the server
  // name when two would be confused.
  static std::vector<std::string> Labels(const DeviceList& list);

private:
  // Server name of module index `index` (0: the default, resolved now).
  std::string resolve(bool playout, int index) const;
  int32_t deviceName(bool playout, uint16_t index, char* name, char* guid);
  void playoutLoop(std::string device);
  void recordLoop(std::string device);
  int32_t startThread(bool playout);
  int16_t count(bool playout);
  int32_t volume(bool playout, uint32_t* volume) const;
  int32_t setVolume(bool playout, uint32_t volume);
  static int32_t maxVolume(uint32_t* maxVolume);

  bool m_initialized = false;
  int m_playIndex = 0, m_recIndex = 0;
  bool m_playInit = false, m_recInit = false;
  std::atomic<bool> m_playing{false}, m_recording{false};
  // A stream's thread, its own stop flag and whether it has ended. A stop
  // does not wait for a thread still blocked in its stream (a device that
  // stalls holds its read or write for as long as it likes): the thread is
  // retired, delivers nothing more, and is joined once it has ended.
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> run, done;
  };
  void retire(Worker& worker) VX_REQUIRES(m_startMutex);
  void joinEnded(bool all) VX_REQUIRES(m_startMutex);
  Worker m_playWorker VX_GUARDED_BY(m_startMutex), m_recWorker VX_GUARDED_BY(m_startMutex);
  std::vector<Worker> m_retired VX_GUARDED_BY(m_startMutex);
  Utils::Mutex m_callbackMutex;
  AudioTransport* m_transport VX_GUARDED_BY(m_callbackMutex) = nullptr;
  Utils::Mutex m_startMutex;
  Utils::Mutex m_listMutex; // the lists of the last count
  DeviceList m_playList, m_recList VX_GUARDED_BY(m_listMutex);
  bool m_havePlayList VX_GUARDED_BY(m_listMutex) = false, m_haveRecList = false;
};

} // namespace vxmedia
