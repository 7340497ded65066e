/*
 * Lists the cameras through one device information object, hides the blocked ones and maps each
 * device's native modes to a shorter, sorted list. reset() must have produced that object before a
 * query can answer; the constructor calls it, and until it succeeds the queries report nothing.
 * Queries by device go through findDeviceByDeviceID() and so through device(), where blocked names
 * are dropped. The device list is read afresh on each query, but the mapping dates from the last
 * reset(). Nothing here locks, so callers must keep a reset and the queries from overlapping.
 */
#include "ViE/DeviceManager.h"

#include "ViE/DeviceInfo.h"
#include "ViE/Engine.h"
#include "ViE/Factory.h"
#include "VoIPException.h"

#include "Log/Log.h"
#include "MediaLayer/VideoCapture.h"

#include <cstring>
#include <set>

namespace kvx {
namespace ViE {
namespace {

// Multiplied in 64 bits, then cut to 32, so sizes are ordered by the 32-bit value. Shape does not
// count: 1280x720 and 720x1280 both give 921600.
int64_t area(int64_t w, int64_t h) {
  return static_cast<int64_t>(static_cast<int32_t>(w * h));
}

// Best first: larger area, then higher rate, then lower raw format; equal
// in all three is one entry.
struct MappedOrder {
  bool operator()(const DevCapability& a, const DevCapability& b) const {
    const int64_t aa = area(a.width, a.height), ab = area(b.width, b.height);
    if (aa != ab) return aa > ab;
    if (a.fps != b.fps) return a.fps > b.fps;
    return a.rawFormat < b.rawFormat;
  }
};

// The same ranking for native modes. In a set, two modes with equal area, rate and video type
// collapse, and the first inserted stays.
struct NativeOrder {
  bool operator()(const vxmedia::VideoCaptureCapability& a,
                  const vxmedia::VideoCaptureCapability& b) const {
    const int64_t aa = area(a.width, a.height), ab = area(b.width, b.height);
    if (aa != ab) return aa > ab;
    if (a.maxFPS != b.maxFPS) return a.maxFPS > b.maxFPS;
    return static_cast<int>(a.videoType) < static_cast<int>(b.videoType);
  }
};

} // namespace

// The engine is kept as a plain pointer and must outlive the manager. It may be called back from
// within this constructor, when reset() falls back to another capture engine.
DeviceManager::DeviceManager(Engine* engine) : m_engine(engine) {
  VXLOGS(Log::EVT, "ViE::DeviceManager::DeviceManager(" << static_cast<const void*>(this) << ")");
  reset();
}

DeviceManager::~DeviceManager() {
  VXLOGS(Log::EVT, "ViE::DeviceManager::~DeviceManager(" << static_cast<const void*>(this) << ")");
}

// Matches by name, not by id: cameras that share a blocked name are all hidden.
bool DeviceManager::isBlocked(const std::string& name) const {
  return m_engine && m_engine->isDeviceBlocked(name);
}

void DeviceManager::reset() {
  if (m_info) VXLOG(Log::EVT, "Resetting device manager...");
  m_info.reset(Factory::createDeviceInfo());
  VXLOG(Log::INF, "Created device info");
  // Cleared even when no new object was made, since the native numbers in it belong to the old
  // one.
  m_mapping.clear();
  if (m_info) {
    buildDevicesCapabilitiesMapping();
    return;
  }
  // A single step to the next capture engine, not a loop: if that one fails too, the manager stays
  // without device information until another reset().
  PlatformCaptureEngine previous = Factory::platformCaptureEngine(), next = previous;
  if (Factory::nextPlatformCaptureEngine(next)) {
    Factory::setPlatformCaptureEngine(next);
    m_info.reset(Factory::createDeviceInfo());
    // Reported on failure as well as success, and before the mapping is built, so a listener
    // asking this manager for mapped modes now would find none.
    if (m_engine) m_engine->onCaptureEngineFailback(previous, next, static_cast<bool>(m_info));
  }
  if (m_info)
    buildDevicesCapabilitiesMapping();
  else
    VXLOG(Log::FLT, "Failed to create ViE device info");
}

// Blocked devices are counted too, so a caller walking the indexes must skip a false from
// device(), not stop at it.
uint32_t DeviceManager::numberOfDevices() {
  return m_info ? m_info->NumberOfDevices() : 0;
}

bool DeviceManager::device(uint32_t index, Device& out) {
  if (!m_info) {
    VXLOGS(Log::FLT, "[ViE] Failed to get device's info for number="
                         << index << ": device info isn't initialized");
    return false;
  }
  // The count is read again here, so an index taken from an earlier count can throw once a camera
  // has been unplugged.
  if (index >= numberOfDevices()) throw VoIPException("ViE device number is out of range");
  char name[256], uniqueId[1024], productId[128];
  std::memset(name, 0, sizeof name);
  std::memset(uniqueId, 0, sizeof uniqueId);
  std::memset(productId, 0, sizeof productId);
  // One byte short of each buffer: the text stays terminated whatever the
  // device information writes.
  if (m_info->GetDeviceName(index, name, sizeof name - 1, uniqueId, sizeof uniqueId - 1, productId,
                            sizeof productId - 1) != 0) {
    VXLOGS(Log::FLT, "[ViE] Failed to get device's info for number=" << index);
    return false;
  }
  // Filled in before the block check: `out` means something only when the result is true.
  out = Device(uniqueId, name);
  return !isBlocked(name);
}

// Hands back the listed entry, which later calls use for the id instead of the caller's copy.
// `out` is left alone when nothing matches.
bool DeviceManager::findDeviceByDeviceID(const Device& wanted, Device& out) {
  const uint32_t n = numberOfDevices();
  for (uint32_t i = 0; i < n; ++i) {
    Device d;
    try {
      if (!device(i, d)) continue;
    } catch (const VoIPException&) {
      return false; // a camera went meanwhile
    }
    if (d == wanted) {
      out = d;
      return true;
    }
  }
  return false;
}

bool DeviceManager::deviceExists(const Device& device) {
  Device ignored;
  return findDeviceByDeviceID(device, ignored);
}

uint32_t DeviceManager::numberOfDevNativeCapabilities(const Device& device) {
  if (!m_info) {
    VXLOG(Log::FLT,
          "[ViE] Failed to get device's number of capabilities: device info isn't initialized");
    return 0;
  }
  Device found;
  if (!findDeviceByDeviceID(device, found)) return 0;
  const int32_t n = m_info->NumberOfCapabilities(found.id().c_str());
  // A negative count is a failed read and becomes 0, or the cast would turn it into a huge number
  // of modes.
  return n < 0 ? 0 : static_cast<uint32_t>(n);
}

bool DeviceManager::devNativeCapability(uint32_t number, const Device& device, DevCapability& out) {
  if (!m_info) {
    VXLOG(Log::FLT, "[ViE] Failed to get device capability: device info isn't initialized");
    return false;
  }
  Device found;
  if (!findDeviceByDeviceID(device, found)) return false;
  vxmedia::VideoCaptureCapability c;
  if (m_info->GetCapability(found.id().c_str(), number, c) != 0) {
    VXLOGS(Log::FLT,
           "[ViE] Failed to get capability number=" << number << " for device " << found.name());
    return false;
  }
  out.width = static_cast<uint32_t>(c.width);
  out.height = static_cast<uint32_t>(c.height);
  out.fps = static_cast<uint32_t>(c.maxFPS);
  out.rawFormat = RawFormat::convertFromNative(static_cast<int>(c.videoType));
  return true;
}

// Pairs each kept mode's native number with its place in the sorted list. With one format and
// native modes 0: 640x480 at 30, 1: 1280x720 at 30, 2: 1280x720 at 5, 3: 1920x1080 at 30, mode 2
// is dropped and the pairs are (3,0), (1,1), (0,2).
void DeviceManager::buildDevicesCapabilitiesMapping() {
  const uint32_t n = numberOfDevices();
  for (uint32_t i = 0; i < n; ++i) {
    Device d;
    try {
      if (!device(i, d)) continue;
    } catch (const VoIPException&) {
      break;
    }
    // Each mode keeps its native number: a read that fails leaves a gap,
    // and devCapability reads the mode again by that number.
    std::vector<std::pair<uint32_t, DevCapability>> collected;
    const uint32_t count = numberOfDevNativeCapabilities(d);
    for (uint32_t k = 0; k < count; ++k) {
      DevCapability c;
      if (devNativeCapability(k, d, c)) collected.emplace_back(k, c);
    }
    std::set<DevCapability, MappedOrder> sorted;
    // Rates of 1 to 9 are left out, while a rate of 0 is kept.
    for (const auto& c : collected)
      if (c.second.fps == 0 || c.second.fps >= 10) sorted.insert(c.second);
    // Creates the entry even for a device without usable modes, which then counts 0.
    auto& pairs = m_mapping[d];
    pairs.clear();
    VXLOGS(Log::EVT, "Capabilities mapping for device(" << d.name() << "):");
    uint32_t j = 0;
    for (const DevCapability& entry : sorted) {
      // Searched in native order, so of several equal modes the lowest number is paired and the
      // rest are left out.
      for (const auto& native : collected) {
        if (native.second != entry) continue;
        VXLOGS(Log::EVT, " - [" << native.first << ":" << j << "] (" << native.second.toString()
                                << ") -> (" << entry.toString() << ")");
        pairs.emplace_back(native.first, j);
        break;
      }
      ++j;
    }
  }
}

uint32_t DeviceManager::numberOfDevCapabilities(const Device& device) {
  if (!m_info) {
    VXLOG(Log::FLT,
          "[ViE] Failed to get device's number of capabilities: device info isn't initialized");
    return 0;
  }
  Device found;
  if (!findDeviceByDeviceID(device, found)) return 0;
  // A camera that appeared after the last reset() is found above but has no entry here, so it
  // counts 0.
  auto it = m_mapping.find(found);
  return it == m_mapping.end() ? 0 : static_cast<uint32_t>(it->second.size());
}

// Turns the mapped number back into the native one and reads that mode live. With the pairs (3,0),
// (1,1), number 0 reads native mode 3.
bool DeviceManager::devCapability(uint32_t number, const Device& device, DevCapability& out) {
  if (!m_info) {
    VXLOG(Log::FLT, "[ViE] Failed to get device capability: device info isn't initialized");
    return false;
  }
  Device found;
  if (!findDeviceByDeviceID(device, found)) return false;
  auto it = m_mapping.find(found);
  if (it == m_mapping.end()) return false;
  for (const auto& p : it->second)
    if (p.second == number) return devNativeCapability(p.first, found, out);
  return false;
}

// The frame rate plays no part in the match. With `exact` the first match in native order is
// returned; without it matches are passed over, so the result differs from the request in size or
// format.
vxmedia::VideoCaptureCapability*
DeviceManager::deviceNativeCapability(const Device& device, const DevCapability& requested,
                                      bool exact) {
  if (!m_info) {
    VXLOG(Log::FLT,
          "[ViE] Failed to get device's native capability: device info isn't initialized");
    return nullptr;
  }
  Device found;
  if (!findDeviceByDeviceID(device, found)) return nullptr;
  const int32_t n = m_info->NumberOfCapabilities(found.id().c_str());
  if (n < 0) {
    VXLOGS(Log::FLT, "[ViE] Failed to get native capability for device [" << found.name() << "]");
    return nullptr;
  }
  const int wanted = RawFormat::convertToNative(requested.rawFormat);
  std::set<vxmedia::VideoCaptureCapability, NativeOrder> others;
  for (int32_t k = 0; k < n; ++k) {
    vxmedia::VideoCaptureCapability c;
    if (m_info->GetCapability(found.id().c_str(), static_cast<uint32_t>(k), c) != 0) continue;
    const bool match = c.width == static_cast<int32_t>(requested.width) &&
                       c.height == static_cast<int32_t>(requested.height) &&
                       static_cast<int>(c.videoType) == wanted;
    if (match) {
      if (exact) return new vxmedia::VideoCaptureCapability(c);
      continue;
    }
    others.insert(c);
  }
  if (exact) return nullptr;
  // The set runs from largest to smallest, so the first hit in each pass is the biggest that fits,
  // at its highest rate. For 1280x720, a 1280x720 mode in another format wins over 640x480 in the
  // requested one, and a larger mode is never chosen.
  const int64_t requestedArea = area(requested.width, requested.height);
  // Same or smaller size in another pixel format first, then a smaller
  // size in the requested one.
  for (const auto& c : others)
    if (area(c.width, c.height) <= requestedArea && static_cast<int>(c.videoType) != wanted)
      return new vxmedia::VideoCaptureCapability(c);
  // Strictly smaller here: the requested format at equal area, such as 720x1280 for 1280x720, is
  // refused.
  for (const auto& c : others)
    if (area(c.width, c.height) < requestedArea && static_cast<int>(c.videoType) == wanted)
      return new vxmedia::VideoCaptureCapability(c);
  return nullptr;
}

vxmedia::RefPtr<vxmedia::VideoCaptureModule> DeviceManager::createCaptureModule(const Device& d) {
  if (!m_info) return nullptr;
  // Only a listed camera: a blocked one (or one gone since) is never opened,
  // whoever asks for it by id.
  Device found;
  if (!findDeviceByDeviceID(d, found)) return nullptr;
  return Factory::createCaptureModule(m_info->getCaptureEngine(found.id().c_str()),
                                      found.id().c_str());
}

} // namespace ViE
} // namespace kvx
