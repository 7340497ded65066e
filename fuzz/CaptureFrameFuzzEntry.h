#pragma once

// The work of the capture frame fuzz target, shared with the test that
// replays its seed corpus: one dequeued camera buffer as the driver
// describes it (14-byte header: width and height as 16-bit, video type,
// rotation in quarter turns, buffer length and bytes used as 32-bit, all
// little-endian), then the buffer's bytes. The buffer is as long as the
// driver says (up to 4 MB); what follows the header fills its start.
// Returns false when an invariant broke.

#include "MediaLayer/V4l2Capture.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vxfuzz {

inline bool captureFrameFuzzOne(const uint8_t* data, size_t size) {
  if (size < 14) return true;
  auto u16 = [&](size_t at) { return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8; };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  vxmedia::VideoCaptureCapability format;
  format.width = static_cast<int32_t>(u16(0));
  format.height = static_cast<int32_t>(u16(2));
  format.videoType = static_cast<vxmedia::VideoType>(data[4] % 16);
  const vxmedia::VideoRotation rotations[] = {vxmedia::kVideoRotation_0, vxmedia::kVideoRotation_90,
                                              vxmedia::kVideoRotation_180,
                                              vxmedia::kVideoRotation_270};
  const vxmedia::VideoRotation rotation = rotations[data[5] % 4];
  const size_t length = std::min<size_t>(u32(6), size_t(4) << 20);
  const size_t used = u32(10);
  std::vector<uint8_t> buffer(length);
  // A driver may say its buffer is empty: then there is nothing to copy
  // (and no storage to copy into).
  if (length) std::memcpy(buffer.data(), data + 14, std::min(length, size - 14));
  static vxmedia::I420BufferPool pool(2);
  vxmedia::RefPtr<vxmedia::I420Buffer> out;
  if (!vxmedia::V4l2Capture::convertCaptured(buffer.data(), used, length, format, rotation, pool,
                                             &out))
    return true;
  // A picture came out: it has the driver's size, turned by the rotation.
  if (!out || used > length) return false;
  const bool swap =
      rotation == vxmedia::kVideoRotation_90 || rotation == vxmedia::kVideoRotation_270;
  return out->width() == (swap ? format.height : format.width) &&
         out->height() == (swap ? format.width : format.height);
}

} // namespace vxfuzz
