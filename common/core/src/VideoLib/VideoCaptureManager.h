#pragma once

// The camera capture users of the meeting windows. Declared here with what
// shutdown uses; the video library's part completes it.

namespace VideoLib {

class VideoCaptureManager {
public:
  static VideoCaptureManager* instance();
  // Destroys the manager (once, at shutdown).
  static void release();

private:
  VideoCaptureManager() = default;
  static VideoCaptureManager* s_Instance;
};

} // namespace VideoLib
