#pragma once

// The cameras the engine may use and their capture modes: blocked devices
// hidden, each device's native modes read, and a sorted, filtered list of
// them (the mapped capabilities) that the rest of the system shows and
// picks from. Built and queried on the engine thread.

#include "ViE/Types.h"

#include "MediaLayer/RefCount.h"

#include <boost/shared_ptr.hpp>

#include <map>
#include <utility>
#include <vector>

namespace vxmedia {
class VideoCaptureModule;
struct VideoCaptureCapability;
} // namespace vxmedia

namespace kvx {
namespace ViE {

class DeviceInfo;
class Engine;

class DeviceManager {
public:
  // `engine` answers which names are blocked and hears of failbacks; null
  // blocks nothing.
  explicit DeviceManager(Engine* engine);
  ~DeviceManager();

  void reset();
  uint32_t numberOfDevices();
  // False for a blocked or unreadable device; throws VoIPException for an
  // index at or beyond numberOfDevices().
  bool device(uint32_t index, Device& out);
  bool findDeviceByDeviceID(const Device& device, Device& out);
  bool deviceExists(const Device& device);
  uint32_t numberOfDevNativeCapabilities(const Device& device);
  bool devNativeCapability(uint32_t number, const Device& device, DevCapability& out);
  uint32_t numberOfDevCapabilities(const Device& device);
  bool devCapability(uint32_t number, const Device& device, DevCapability& out);
  // The native mode matching `requested` (or, with `exact` false, one to
  // use instead); owned by the caller, null when there is none.
  vxmedia::VideoCaptureCapability*
  deviceNativeCapability(const Device& device, const DevCapability& requested, bool exact);
  vxmedia::RefPtr<vxmedia::VideoCaptureModule> createCaptureModule(const Device& device);

private:
  void buildDevicesCapabilitiesMapping();
  bool isBlocked(const std::string& name) const;

  Engine* m_engine;
  boost::shared_ptr<DeviceInfo> m_info;
  std::map<Device, std::vector<std::pair<uint32_t, uint32_t>>> m_mapping;
};

} // namespace ViE
} // namespace kvx
