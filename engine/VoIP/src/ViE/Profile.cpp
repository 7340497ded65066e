#include "ViE/Profile.h"

#include "VoIPException.h"

#include <boost/lexical_cast.hpp>

#include <cstdlib>
#include <sstream>

namespace kvx {
namespace ViE {
namespace {

struct Cell {
  uint32_t min, max;
  uint32_t p2pMin, p2pMax; // top layers only; else equal to min, max
  const char* variable;
};

// [class][layer]: layer 0 the class's top layer, 1 its 360p layer, 2 its
// 180p layer.
const Cell kTable[4][3] = {
    {{120, 240, 350, 600, "VX_BITRATE_180P"},
     {120, 240, 350, 600, "VX_BITRATE_180P"},
     {120, 240, 350, 600, "VX_BITRATE_180P"}},
    {{200, 350, 700, 950, "VX_BITRATE_360P"},
     {200, 350, 700, 950, "VX_BITRATE_360P"},
     {120, 180, 120, 180, "VX_BITRATE_180P"}},
    {{350, 600, 1200, 1600, "VX_BITRATE_720P"},
     {180, 240, 180, 240, "VX_BITRATE_360P"},
     {100, 150, 100, 150, "VX_BITRATE_180P"}},
    {{950, 1200, 2000, 3000, "VX_BITRATE_1080P"},
     {240, 460, 240, 460, "VX_BITRATE_360P"},
     {150, 180, 150, 180, "VX_BITRATE_180P"}},
};

// Reference heights: [class] = {non-square, square}.
const uint32_t kReferenceHeight[4][2] = {{240, 240}, {480, 720}, {720, 900}, {1080, 1080}};

bool knownType(int t) {
  return t >= Profile::Low && t <= Profile::Top;
}

void checkType(int t) {
  if (!knownType(t))
    throw VoIPException("Can't init ViE::Profile with unknown type [" + std::to_string(t) + "]");
}

bool square(float aspect) {
  return aspect == 1.0f;
}

// The cell's layer for a quality: Low has one layer for all; Normal's top
// layer serves 720p and 360p; High and Top use the quality as the layer.
int layerOf(Profile::Type t, FlowQuality::Type q) {
  const int qi = static_cast<int>(q);
  switch (t) {
  case Profile::Low:
    return 0;
  case Profile::Normal:
    return qi == FlowQuality::Q180p ? 2 : 0;
  default:
    return qi >= 0 && qi <= 2 ? qi : 0;
  }
}

// An unsigned decimal override; 0 or unset is none. A value that is not a
// number throws the parser's error, for the caller's handler to log.
uint32_t override(const char* variable) {
  const char* v = std::getenv(variable);
  if (!v) return 0;
  return boost::lexical_cast<uint32_t>(v);
}

uint32_t lookup(Profile::Type t, FlowQuality::Type q, bool p2p, bool wantMax) {
  // The four variables are read at every call, whether the cell uses
  // them or not, so a malformed one is always reported.
  const uint32_t o180 = override("VX_BITRATE_180P"), o360 = override("VX_BITRATE_360P"),
                 o720 = override("VX_BITRATE_720P"), o1080 = override("VX_BITRATE_1080P");
  if (!knownType(t)) return wantMax ? 240 : 120;
  const int layer = layerOf(t, q);
  const Cell& c = kTable[t][layer];
  const std::string var = c.variable;
  const uint32_t o = var == "VX_BITRATE_180P"   ? o180
                     : var == "VX_BITRATE_360P" ? o360
                     : var == "VX_BITRATE_720P" ? o720
                                                : o1080;
  if (o) return o;
  const bool top = layer == 0;
  if (p2p && top) return wantMax ? c.p2pMax : c.p2pMin;
  return wantMax ? c.max : c.min;
}

} // namespace

Profile::Profile(Type type, uint32_t width, uint32_t height, uint32_t fps,
                 FlowQuality::Type quality, bool p2p)
    : m_type(type), m_width(width), m_height(height), m_framerate(fps) {
  checkType(type);
  const bool sq = width != 0 && square(static_cast<float>(height) / static_cast<float>(width));
  FlowQuality::Type cell = FlowQuality::Q720p;
  bool p2pCell = p2p;
  switch (type) {
  case Low:
    break;
  case Normal:
    if (quality == FlowQuality::Q180p) {
      if (sq)
        m_width = m_height = 240;
      else
        m_width /= 2, m_height /= 2;
      cell = FlowQuality::Q180p;
      p2pCell = false;
    }
    break;
  case High:
  case Top:
    if (quality == FlowQuality::Q360p || quality == FlowQuality::Q180p) {
      const uint32_t d = type == High ? (quality == FlowQuality::Q360p ? 2 : 4)
                                      : (quality == FlowQuality::Q360p ? 3 : 6);
      m_width /= d, m_height /= d;
      cell = quality;
      p2pCell = false;
    }
    break;
  }
  m_minBitrate = minBitrate(type, cell, p2pCell);
  m_maxBitrate = maxBitrate(type, cell, p2pCell);
}

Profile::Profile(Type type, float aspect) : m_type(type) {
  checkType(type);
  m_height = kReferenceHeight[type][square(aspect) ? 1 : 0];
  m_minBitrate = minBitrate(type, FlowQuality::Q720p, false);
  m_maxBitrate = maxBitrate(type, FlowQuality::Q720p, false);
  m_framerate = framerate(type, false);
}

Profile Profile::find(uint32_t width, uint32_t height, uint32_t fps, FlowQuality::Type quality,
                      bool p2p) {
  const float aspect = static_cast<float>(height) / static_cast<float>(width);
  // The reference heights of Profile(type, aspect), without reading the
  // environment for settings find does not use.
  const int sq = square(aspect) ? 1 : 0;
  const uint32_t low = kReferenceHeight[Low][sq], normal = kReferenceHeight[Normal][sq],
                 high = kReferenceHeight[High][sq];
  Type t = High;
  if (height < (low + normal) / 2)
    t = Low;
  else if (height < (normal + high) / 2)
    t = Normal;
  return Profile(t, width, height, fps, quality, p2p);
}

uint32_t Profile::minBitrate(Type type, FlowQuality::Type quality, bool p2p) {
  return lookup(type, quality, p2p, false);
}

uint32_t Profile::maxBitrate(Type type, FlowQuality::Type quality, bool p2p) {
  return lookup(type, quality, p2p, true);
}

uint32_t Profile::framerate(Type type, bool) {
  if (type != Top) {
    const char* v = std::getenv("VX_VIDEO_FPS");
    if (v) {
      const uint32_t fps = boost::lexical_cast<uint32_t>(v);
      if (fps) return fps;
    }
  }
  return 30;
}

const char* Profile::toString(Type type) {
  switch (type) {
  case Low:
    return "Low";
  case Normal:
    return "Normal";
  case High:
    return "High";
  case Top:
    return "Top";
  }
  return "UNKNOWN";
}

std::string Profile::toString() const {
  std::ostringstream os;
  os << "ViE::Profile(" << toString(m_type) << "): bitrate=[" << m_minBitrate << "," << m_maxBitrate
     << "], fr=" << m_framerate;
  return os.str();
}

} // namespace ViE
} // namespace kvx
