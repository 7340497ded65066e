#pragma once

// What the suites that send video through the scripted bridge compare: the
// pictures a side sent lately (the scripted camera's, or the moving pictures
// an application hands in) against the picture the other side decoded.

#include "ViE/Types.h"

#include "MediaLayer/VideoConvert.h"
#include "VideoPictures.h"
#include "support/ScriptedCamera.h"

#include <libyuv/convert.h>
#include <libyuv/scale.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <vector>

namespace bridgepictures {

using Pictures = std::vector<vxmedia::RefPtr<vxmedia::I420Buffer>>;

// The best PSNR of a decoded picture against the references, each scaled to
// the picture's size; 0 for a frame without planes.
inline double framePsnr(const kvx::ViE::Frame& frame, const Pictures& refs) {
  using kvx::ViE::Frame;
  const int w = static_cast<int>(frame.width()), h = static_cast<int>(frame.height());
  if (w <= 0 || h <= 0 || !frame.strideBuffer(Frame::PlaneY)) return 0;
  auto planes = vxmedia::I420Buffer::Copy(
      w, h, frame.strideBuffer(Frame::PlaneY), frame.strideSize(Frame::PlaneY),
      frame.strideBuffer(Frame::PlaneU), frame.strideSize(Frame::PlaneU),
      frame.strideBuffer(Frame::PlaneV), frame.strideSize(Frame::PlaneV));
  double best = 0;
  for (const auto& r : refs) {
    auto scaled = vxmedia::I420Buffer::Create(w, h);
    libyuv::I420Scale(r->DataY(), r->StrideY(), r->DataU(), r->StrideU(), r->DataV(), r->StrideV(),
                      r->width(), r->height(), scaled->MutableDataY(), scaled->StrideY(),
                      scaled->MutableDataU(), scaled->StrideU(), scaled->MutableDataV(),
                      scaled->StrideV(), w, h, libyuv::kFilterBox);
    best = std::max(best, mediatest::psnr(*scaled, *planes));
  }
  return best;
}

// The last `count` of the moving pictures handed in so far (`fed` of them).
inline Pictures recentMovingPictures(int w, int h, int fed, int count = 40) {
  Pictures r;
  for (int i = std::max(0, fed - count); i < fed; ++i)
    r.push_back(mediatest::movingPicture(w, h, i));
  return r;
}

// The scripted camera's last `count` MJPEG pictures of that mode, as I420.
inline Pictures recentCameraPictures(const testsupport::ScriptedCamera& camera, int w, int h,
                                     int fps, int count = 40) {
  Pictures r;
  const testsupport::ScriptedCamera::Mode mode{V4L2_PIX_FMT_MJPEG, static_cast<uint32_t>(w),
                                               static_cast<uint32_t>(h),
                                               static_cast<uint32_t>(fps)};
  const int n = camera.delivered();
  for (int i = std::max(0, n - count); i <= n; ++i) {
    // Limited range, as the capture path makes of the camera's JPEG.
    if (auto b = mediatest::limitedI420OfJpeg(testsupport::ScriptedCamera::picture(mode, i), w, h))
      r.push_back(b);
  }
  return r;
}

// The next moving picture as the I420 bytes an application hands in.
inline std::vector<uint8_t> movingPictureBytes(int w, int h, int index) {
  const auto picture = mediatest::movingPicture(w, h, index);
  std::vector<uint8_t> raw(vxmedia::CalcBufferSize(vxmedia::VideoType::kI420, w, h));
  vxmedia::ConvertFromI420(*picture, vxmedia::VideoType::kI420, raw.data(), raw.size());
  return raw;
}

} // namespace bridgepictures
