#pragma once

// The video channel's send stream, as far as the camera state announcements
// go: the video engine implements it.

namespace kvx {
namespace ViE {

class SendStream {
public:
  virtual ~SendStream() = default;
  // Starts the camera capture module and sets the send quality, then
  // announces the camera as on (EventsBroadcaster::onCameraStateChanged).
  virtual void createCaptureModule() = 0;
  // Stops and resets the capture module; announces the camera as off when
  // `announce` is set.
  virtual void destroyCaptureModule(bool announce) = 0;
};

} // namespace ViE
} // namespace kvx
