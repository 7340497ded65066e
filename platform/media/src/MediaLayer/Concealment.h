#pragma once

// Packet-loss concealment for the codecs without their own: repeats the last
// pitch period of the received audio (found by autocorrelation), fading it
// out over a long loss, and blends back into the audio that follows.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vxmedia {

class Concealment {
public:
  explicit Concealment(int sampleRate);
  // Received audio: blended with the concealment when it follows a loss,
  // then kept as history.
  void received(int16_t* samples, size_t n);
  // Fills n samples for lost audio.
  void conceal(int16_t* out, size_t n);

private:
  void remember(const int16_t* samples, size_t n);
  size_t findPitch() const;

  int m_rate;
  size_t m_minPitch, m_maxPitch, m_span;
  std::vector<int16_t> m_history; // the latest samples, oldest first
  std::vector<int16_t> m_period;  // the cycle being repeated
  size_t m_pos = 0;
  size_t m_missing = 0; // concealed samples since the last good ones
  float m_gain = 1.f;
};

} // namespace vxmedia
