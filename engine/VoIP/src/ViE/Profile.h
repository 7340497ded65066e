#pragma once

// Encoder settings of one sent video layer: the camera picture's class
// (Low, Normal, High, Top, by height), the layer's size, its bitrate range
// in kbit/s from the class table (peer-to-peer rates for the top layer of a
// direct call; VX_BITRATE_* override a cell) and its frame rate.

#include "ViE/Types.h"

#include <cstdint>
#include <string>

namespace kvx {
namespace ViE {

class Profile {
public:
  enum Type : int { Low = 0, Normal = 1, High = 2, Top = 3 };

  // One layer's settings; throws VoIPException for an unknown type.
  Profile(Type type, uint32_t width, uint32_t height, uint32_t fps, FlowQuality::Type quality,
          bool p2p);
  // A class's reference profile for a picture of height / width `aspect`
  // (only its height is used).
  Profile(Type type, float aspect);

  // Classifies the size (never Top) and builds the layer's profile.
  static Profile find(uint32_t width, uint32_t height, uint32_t fps, FlowQuality::Type quality,
                      bool p2p);
  static uint32_t minBitrate(Type type, FlowQuality::Type quality, bool p2p);
  static uint32_t maxBitrate(Type type, FlowQuality::Type quality, bool p2p);
  // VX_VIDEO_FPS when set, non-zero and the class is not Top; else 30.
  static uint32_t framerate(Type type, bool p2p);
  static const char* toString(Type type);

  Type type() const { return m_type; }
  uint32_t width() const { return m_width; }
  uint32_t height() const { return m_height; }
  uint32_t minBitrate() const { return m_minBitrate; }
  uint32_t maxBitrate() const { return m_maxBitrate; }
  uint32_t framerate() const { return m_framerate; }
  std::string toString() const;

private:
  Type m_type;
  uint32_t m_width = 0;
  uint32_t m_height = 0;
  uint32_t m_minBitrate = 0;
  uint32_t m_maxBitrate = 0;
  uint32_t m_framerate = 0;
};

} // namespace ViE
} // namespace kvx
