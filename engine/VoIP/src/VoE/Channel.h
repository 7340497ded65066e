#pragma once

// A voice channel of the voice engine, as the engine drives it: made with
// its id by Engine::createChannel, ticked every second, told about ended
// file sources and device changes; it removes itself from the engine when
// destroyed. The call-media side of the channel builds on this base.

#include "MediaLayer/AudioProcessing.h"
#include "MediaLayer/WebRTCNames.h"

#include <cstdint>

namespace kvx {
namespace VoE {

class FileSource;

class Channel {
public:
  explicit Channel(uint32_t id);
  virtual ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  uint32_t id() const { return m_uId; }
  virtual void onTimerEvent() {}
  virtual void fileSourceEnded(FileSource* source) { (void)source; }
  // The channel's audio processing, or null.
  virtual webrtc::AudioProcessing* apm() const { return nullptr; }
  virtual void setPlayoutDevice(int index, bool start) { (void)index, (void)start; }
  virtual void setRecordDevice(int index, bool start) { (void)index, (void)start; }

private:
  const uint32_t m_uId;
};

} // namespace VoE
} // namespace kvx
