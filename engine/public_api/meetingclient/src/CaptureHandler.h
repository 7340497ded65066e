#pragma once

// The one capture callback the meeting client gives the video engine: it
// copies every captured camera picture into the raw video dump while one
// runs, and forwards it to the background-effect client while video
// processing is on. One instance in the process; one plain mutex serialises
// the capture path with the configuration calls, so a dump is never
// started, stopped or reconfigured in the middle of a picture. The handler
// never installs or removes itself: the meeting client does, as long as
// isCaptureHandlerAvailable() says it is needed.

#include "DumpWriter.h"
#include "Utils/ThreadAnnotations.h"
#include "ViE/Types.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace tvrq {

class CaptureHandler : public kvx::ViE::CaptureCallback {
public:
  // Told, once per dump, that its writes failed and it has ended; called on
  // the capture thread with the handler's mutex released, with the system's
  // error number of the failure.
  using DumpFailure = std::function<void(int error)>;

  // Made at the first call (safe against concurrent first calls) and kept
  // until the process ends.
  static CaptureHandler* instance();

  // Capture thread: the dump copy first, then the effect client. False (the
  // picture taken over: neither shown nor sent) only when the effect client
  // replaced it.
  bool onCapturedVideoFrame(const vxmedia::RefPtr<vxmedia::I420Buffer>& buffer,
                            int64_t timestampUs) override;

  // A dump runs or video processing is on.
  bool isCaptureHandlerAvailable() const;
  bool isDumpActive() const;
  bool isVideoProcessingEnabled() const;
  void enableVideoProcessing(bool enabled);

  void configureVideoDump(const DumpWriter::Parameters& parameters);
  // The folder alone: the file-name prefix goes back to the default.
  void setDumpLocation(const std::string& folder);
  void setMetadata(const std::string& text);
  // Opens the dump's first file; false, and no dump, when it cannot be
  // opened (dumpError() then says why).
  bool writeDump();
  void stopDump();
  // The system's error number of the dump's last failure.
  int dumpError() const;
  // Replaces the receiver of write failures (empty: nobody is told).
  void setDumpFailure(DumpFailure failure);

private:
  CaptureHandler() = default;
  ~CaptureHandler() override = default;
  CaptureHandler(const CaptureHandler&) = delete;
  CaptureHandler& operator=(const CaptureHandler&) = delete;

  mutable Utils::Mutex m_mutex;
  bool m_processingEnabled VX_GUARDED_BY(m_mutex) = false;
  bool m_dumpActive VX_GUARDED_BY(m_mutex) = false;
  DumpFailure m_dumpFailure VX_GUARDED_BY(m_mutex);
};

} // namespace tvrq
