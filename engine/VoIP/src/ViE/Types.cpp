#include "ViE/Types.h"

#include "Log/Log.h"
#include "VoIPException.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace kvx {
namespace ViE {
namespace {

struct RawRow {
  const char* name;
  int native;
  int bits;
};

// Indexed by RawFormat::Type.
const RawRow kRaw[] = {
    {"I420", 1, 12},     {"YV12", 10, 12}, {"YUY2", 9, 16},   {"UYVY", 11, 16},
    {"IYUV", 2, 12},     {"NV12", 14, 12}, {"NV21", 13, 12},  {"ARGB", 5, 32},
    {"ABGR", 4, 32},     {"RGB24", 3, 24}, {"RGB565", 7, 16}, {"ARGB4444", 6, 16},
    {"ARGB1555", 8, 16}, {"BGRA", 15, 32}, {"MJPEG", 12, 0},  {"Unknown", 0, 0},
};

// Guards the table index: a value outside the enum is redirected to the last row instead of
// reading past the array. Unknown itself is excluded too, which leads to the same row.
bool known(RawFormat::Type t) {
  return static_cast<int>(t) >= 0 && static_cast<int>(t) < RawFormat::Unknown;
}

} // namespace

// ---- raw formats, rotations, qualities -----------------------------------------

const char* RawFormat::toString(Type t) {
  return kRaw[known(t) ? t : Unknown].name;
}

int RawFormat::convertToNative(Type t) {
  return kRaw[known(t) ? t : Unknown].native;
}

// Reverse search of the same table, which works because the native numbers of the known formats
// are all distinct. ARGB maps to 5, and 5 finds row 7, ARGB again.
RawFormat::Type RawFormat::convertFromNative(int native) {
  for (int t = 0; t < Unknown; ++t)
    if (native != 0 && kRaw[t].native == native) return static_cast<Type>(t);
  return Unknown;
}

int RawFormat::bitsPerPixel(Type t) {
  return kRaw[known(t) ? t : Unknown].bits;
}

const char* CaptureRotation::toString(Type t) {
  switch (t) {
  case R0:
    return "0";
  case R90:
    return "90";
  case R180:
    return "180";
  case R270:
    return "270";
  }
  return "Unknown";
}

// An angle other than the listed ones becomes 0, so a value cast from an arbitrary integer can't
// pass through.
int CaptureRotation::convertToNative(Type t) {
  return t == R90 || t == R180 || t == R270 ? static_cast<int>(t) : 0;
}

CaptureRotation::Type CaptureRotation::convertFromNative(int n) {
  return n == 90 || n == 180 || n == 270 ? static_cast<Type>(n) : R0;
}

std::string Size::toString() const {
  return std::to_string(width) + "," + std::to_string(height);
}

const char* FlowQuality::toString(Type t) {
  switch (t) {
  case Q720p:
    return "720p";
  case Q360p:
    return "360p";
  case Q180p:
    return "180p";
  }
  return "Unknown";
}

int FlowQuality::typeToImageSize(Type t) {
  switch (t) {
  case Q720p:
    return 3;
  case Q360p:
    return 9;
  case Q180p:
    return 12;
  }
  return 0;
}

// Not a strict inverse of typeToImageSize: every code except 3 and 9, including its 0 for an
// unknown quality, comes back as Q180p.
FlowQuality::Type FlowQuality::imageSizeToType(int code) {
  return code == 3 ? Q720p : code == 9 ? Q360p : Q180p;
}

int FlowQuality::typeToNumOfStreams(int t) {
  switch (t) {
  case Q720p:
    return 3;
  case Q360p:
    return 2;
  case Q180p:
    return 1;
  }
  return 0;
}

FlowQuality::Type FlowQuality::sizeToType(const Size& s) {
  // Only tells square pictures from the rest; after that the height alone decides. 640x360 is
  // Q360p, 960x540 is still Q360p because that limit is exclusive, and 720x720 is Q360p because
  // squares need 1080 for Q720p. A zero width gives infinity or NaN, which fails the equality and
  // takes the non-square limits.
  const float r = static_cast<float>(s.height) / static_cast<float>(s.width);
  if (r == 1.0f) return s.height >= 1080 ? Q720p : s.height >= 360 ? Q360p : Q180p;
  return s.height > 540 ? Q720p : s.height >= 289 ? Q360p : Q180p;
}

// ---- codec, capability, device ---------------------------------------------------

int Codec::plType() const {
  switch (type) {
  case VP8:
    return 120;
  case VP9:
    return 121;
  case H264:
    return 122;
  }
  return -1;
}

const char* Codec::plName() const {
  switch (type) {
  case VP8:
    return "VP8";
  case VP9:
    return "VP9";
  case H264:
    return "H264";
  }
  return "UNKNOWN";
}

int Codec::convertTypeToNative(Type t) {
  switch (t) {
  case VP8:
    return 1;
  case VP9:
    return 2;
  case H264:
    return 3;
  }
  return -1;
}

std::string Codec::toString() const {
  std::ostringstream os;
  os << "(type=" << plName() << ", w=" << width << ", h=" << height << ", min_kbps=" << minKbps
     << ", max_kbps=" << maxKbps << ", fps=" << fps << ", fmt=" << RawFormat::toString(rawFormat)
     << ", rt=" << CaptureRotation::toString(rotation) << ")";
  return os.str();
}

std::string DevCapability::toString() const {
  std::ostringstream os;
  os << "(w=" << width << ", h=" << height << ", fps=" << fps
     << ", fmt=" << RawFormat::toString(rawFormat) << ", rot=" << static_cast<int>(rotation) << ")";
  return os.str();
}

// The max-quality flag takes no part, so devices that differ only in it are equal.
bool Device::operator==(const Device& o) const {
  if (m_id == o.m_id) return true;
  return m_productId == o.m_productId && m_name == o.m_name;
}

// ---- stream source ------------------------------------------------------------------

namespace {
// Valid slots are 0 to 24. Throwing from here inside a constructor means no StreamSource with a
// bad slot comes out of it.
uint32_t checkedSlot(uint32_t slot) {
  if (slot > 24) throw VoIPException("Unknown stream's source type [" + std::to_string(slot) + "]");
  return slot;
}
} // namespace

// The owner word packs two fields: the low 28 bits are the owner and bit 31 is the bss flag; bits
// 28 to 30 are dropped. With s 0x03000001, owner word 0x80000005 and t -1 the result is slot 3,
// owner 5, bss true.
StreamSource::StreamSource(uint32_t s, uint32_t ownerWord, int t)
    : ssrc(s), owner(ownerWord & 0x0FFFFFFF),
      type(checkedSlot(t < 0 ? s >> 24 : static_cast<uint32_t>(t))), bss((ownerWord >> 31) != 0) {}

StreamSource::StreamSource(uint32_t s, const std::vector<uint32_t>& csrcs) : ssrc(s) {
  if (csrcs.size() != 1 && csrcs.size() != 2) throw VoIPException("Empty CSRC list");
  type = checkedSlot(s >> 24);
  // Only the first entry is read, with the same packing as the owner word; a second one is
  // accepted but ignored.
  owner = csrcs[0] & 0x0FFFFFFF;
  bss = (csrcs[0] >> 31) != 0;
}

std::string StreamSource::toString() const {
  std::ostringstream os;
  // The hex mode of a stream sticks, so it is switched back to decimal before the owner is
  // written.
  os << "(type=" << type << ", ssrc=0x" << std::hex << ssrc << std::dec << ", owner=" << owner
     << ", bss=" << (bss ? 1 : 0) << ")";
  return os.str();
}

// ---- frame buffer ----------------------------------------------------------------------

FrameBuffer::FrameBuffer(const uint8_t* data, uint64_t size, RawFormat::Type rawFormat,
                         uint32_t width, uint32_t height)
    : m_external(data), m_size(size), m_rawFormat(rawFormat), m_width(width), m_height(height) {
  // With size 0 no copy exists and data() returns the external pointer. A null source with a size
  // still allocates, leaving the bytes unset.
  if (size) {
    m_copy.reset(new uint8_t[size]);
    if (data) std::memcpy(m_copy.get(), data, size);
  }
}

void FrameBuffer::assignData(const uint8_t* data, uint64_t size) {
  // data() prefers the own copy, so it must go before the new pointer can show. Other buffers
  // sharing that array keep it alive. The caller must keep `data` valid; format and dimensions
  // stay as they were.
  m_copy.reset();
  m_external = data;
  m_size = size;
}

// ---- rate meter ---------------------------------------------------------------------------

int64_t ValueRate::steadyNowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

ValueRate::ValueRate(unsigned windowSeconds, Clock clock)
    : m_window(windowSeconds), m_clock(clock ? clock : &ValueRate::steadyNowUs) {}

void ValueRate::update(int value) {
  const int64_t now = m_clock();
  const uint64_t windowMs = uint64_t(m_window) * 1000;
  if (!m_samples.empty()) {
    const int64_t diff = m_updated && now > m_lastUpdateUs ? (now - m_lastUpdateUs) / 1000 : 0;
    const uint32_t e = static_cast<uint32_t>(std::min<int64_t>(diff, 0xFFFFFFFF));
    // The newest sample's step becomes e: the oldest one's age is the sum
    // of all steps. Samples older than the window go from the back, so an
    // update costs what it removes, not the window's length.
    m_samples.front().stepMs = e;
    m_totalMs += e;
    while (!m_samples.empty() && m_totalMs > windowMs) {
      m_totalMs -= m_samples.back().stepMs;
      m_sum -= m_samples.back().value;
      m_samples.pop_back();
    }
    if (m_samples.empty()) m_totalMs = m_sum = 0;
  }
  m_samples.push_front(Sample{0, value});
  m_sum += value;
  m_lastUpdateUs = now;
  m_updated = true;
}

int ValueRate::rate() const {
  return static_cast<int>(fractionalRate());
}

int ValueRate::rateNow() const {
  return static_cast<int>(fractionalRateNow());
}

double ValueRate::fractionalRate() const {
  return rateOver(0);
}

double ValueRate::fractionalRateNow() const {
  if (m_samples.empty()) return 0;
  const int64_t now = m_clock();
  return rateOver(m_updated && now > m_lastUpdateUs ? uint64_t(now - m_lastUpdateUs) / 1000 : 0);
}

double ValueRate::rateOver(uint64_t idleMs) const {
  if (m_samples.empty()) return 0;
  const uint64_t windowMs = uint64_t(m_window) * 1000;
  // Every sample inside the window, as after an update: the kept sum. A
  // video's meters are read at each of its pictures, and the walk over a
  // window's samples showed among the drawing thread's costliest functions.
  if (idleMs + m_totalMs < windowMs) {
    const uint64_t span = idleMs + m_totalMs;
    if (span <= 1000) return 0;
    return static_cast<double>(m_sum) / (static_cast<double>(span) / 1000.0);
  }
  auto it = m_samples.begin();
  uint64_t span = idleMs + it->stepMs;
  if (span >= windowMs) return 0;
  int64_t sum = it->value;
  for (++it; it != m_samples.end(); ++it) {
    if (span + it->stepMs >= windowMs) break;
    span += it->stepMs;
    sum += it->value;
  }
  if (span <= 1000) return 0;
  return static_cast<double>(sum) / (static_cast<double>(span) / 1000.0);
}

void ValueRate::reset() {
  m_samples.clear();
  m_totalMs = 0;
  m_sum = 0;
  m_updated = false;
  m_lastUpdateUs = 0;
}

void FrameDelays::add(uint32_t ms) {
  ++m_counts[std::min(ms / kStepMs, kSteps)];
  ++m_count;
  m_longest = std::max(m_longest, ms);
}

void FrameDelays::merge(const FrameDelays& o) {
  for (uint32_t i = 0; i <= kSteps; ++i)
    m_counts[i] += o.m_counts[i];
  m_count += o.m_count;
  m_longest = std::max(m_longest, o.m_longest);
}

void FrameDelays::clear() {
  *this = FrameDelays();
}

uint32_t FrameDelays::percentile(double share) const {
  if (m_count == 0) return 0;
  // The smallest step with at least ceil(share * count) intervals up to it.
  const double wanted = std::max(1.0, std::ceil(std::min(1.0, std::max(0.0, share)) * m_count));
  uint64_t seen = 0;
  for (uint32_t i = 0; i < kSteps; ++i) {
    seen += m_counts[i];
    if (static_cast<double>(seen) >= wanted) return i * kStepMs;
  }
  return m_longest;
}

// ---- statistics -----------------------------------------------------------------------------

void CaptureStats::forceOveruse() {
  // Negative means unknown and is left alone. The result is truncated, 30 becoming 14, and a
  // repeated call shrinks it again, to 6.
  if (pre_rate >= 0) pre_rate = static_cast<int32_t>(pre_rate * 0.49);
  if (post_rate >= 0) post_rate = static_cast<int32_t>(post_rate * 0.49);
}

void RenderStats::addStream(double decodeRate, double renderRate, int q) {
  if (q < 0) return;
  if (q > 2) throw VoIPException("Quality type(" + std::to_string(q) + ") is out of range");
  Flow& f = flows[q];
  f.decodeRate += decodeRate;
  f.renderRate += renderRate;
  ++f.count;
  if (f.decodeRate != 0) {
    const double r = f.renderRate / f.decodeRate * 100.0;
    f.ratio = static_cast<float>(static_cast<int>(r + 0.5)) / 100.0f;
  }
}

void RenderStats::forceOveruse() {
  for (Flow& f : flows)
    if (f.decodeRate != 0 && f.count != 0) {
      f.ratio = 0.49f;
      f.renderRate = f.decodeRate * 0.49;
    }
}

bool RenderStats::operator==(const RenderStats& o) const {
  // Raw rates are not compared: 30/15 and 60/30 match when the counts do. The allowed limits and
  // the overused flag are ignored as well.
  for (int i = 0; i < 3; ++i)
    if (flows[i].ratio != o.flows[i].ratio || flows[i].count != o.flows[i].count) return false;
  return quality == o.quality && streams == o.streams;
}

std::string RenderStats::toString() const {
  std::ostringstream os;
  os << "q=[" << FlowQuality::toString(quality) << "/" << FlowQuality::toString(allowedQuality)
     << "], s=[" << streams << "/" << allowedStreams << "]";
  for (int i = 0; i < 3; ++i) {
    const Flow& f = flows[i];
    if (!f.count) continue;
    os << ", " << FlowQuality::toString(static_cast<FlowQuality::Type>(i)) << "=" << f.decodeRate
       << "/" << f.renderRate << "/" << f.ratio << ":" << f.count;
  }
  return os.str();
}

// ---- free functions ---------------------------------------------------------------------------

bool p2pCodecSettings(Codec::Type& codec, unsigned& width, unsigned& height) {
  const char* value = std::getenv("VX_P2P_CODEC");
  if (!value) return false;
  const std::string v(value);
  const size_t cut = v.find('_');
  // Splits at the first underscore; a value without one, or with nothing after it, is refused
  // without a log entry.
  if (cut == std::string::npos || cut + 1 == v.size()) return false;
  const std::string name = v.substr(0, cut), size = v.substr(cut + 1);
  // Names are case-sensitive. `codec` is written before the size is checked, so callers may rely
  // on the outputs only when the result is true.
  if (name == "VP8")
    codec = Codec::VP8;
  else if (name == "VP9")
    codec = Codec::VP9;
  else if (name == "H264")
    codec = Codec::H264;
  else {
    VXLOGS(Log::FLT, "Wrong P2P codec(" << name << "): supported values are VP8,VP9,H264");
    return false;
  }
  if (size == "VGA" || size == "480p") {
    width = 640, height = 480;
  } else if (size == "HD" || size == "720p") {
    width = 1280, height = 720;
  } else if (size == "FHD" || size == "1080p") {
    width = 1920, height = 1080;
  } else {
    VXLOGS(Log::FLT,
           "Wrong P2P format(" << size << "): supported values are VGA,HD,FHD or 480p,720p,1080p");
    return false;
  }
  return true;
}

unsigned mteChannelTypeToChannelTransportType(int rank) {
  // Exact matches, not ranges: 60000 gives 2, but 50000 gives 0.
  switch (rank) {
  case 80000:
    return 1;
  case 60000:
    return 2;
  case 40000:
    return 3;
  case 20000:
    return 4;
  }
  return 0;
}

} // namespace ViE
} // namespace kvx
