#pragma once

// The V4L2 cameras: every node that can capture video (metadata and output
// nodes are skipped), named by its card, identified by its bus, with the
// discrete modes its driver lists for the pixel formats the layer converts.

#include "MediaLayer/VideoCapture.h"

#include <map>
#include <string>
#include <vector>

namespace vxmedia {

class V4l2DeviceInfo : public VideoCaptureModule::DeviceInfo {
public:
  struct Node {
    std::string path;
    std::string card;
    std::string bus;
  };
  // The capture nodes, in node order.
  static std::vector<Node> captureNodes();
  // The node with that bus, or false.
  static bool findNode(const char* uniqueId, Node* node);
  // The modes a node's driver lists.
  static std::vector<VideoCaptureCapability> readModes(const std::string& path);
  static VideoType videoTypeOf(uint32_t fourcc);
  static uint32_t fourccOf(VideoType type);

  uint32_t NumberOfDevices() override;
  int32_t GetDeviceName(uint32_t deviceNumber, char* name, uint32_t nameLength, char* uniqueId,
                        uint32_t uniqueIdLength, char* productId,
                        uint32_t productIdLength) override;
  int32_t NumberOfCapabilities(const char* uniqueId) override;
  int32_t GetCapability(const char* uniqueId, uint32_t number,
                        VideoCaptureCapability& capability) override;
  int32_t GetOrientation(const char* uniqueId, VideoRotation& orientation) override;
  int32_t GetBestMatchedCapability(const char* uniqueId, const VideoCaptureCapability& requested,
                                   VideoCaptureCapability& resulting) override;
  int32_t DisplayCaptureSettingsDialogBox(const char*, const char*, void*, uint32_t,
                                          uint32_t) override {
    return -1;
  }

private:
  // Modes read once per device and device-info object.
  const std::vector<VideoCaptureCapability>* modes(const char* uniqueId);
  std::map<std::string, std::vector<VideoCaptureCapability>> m_modes;
};

} // namespace vxmedia
