#pragma once

// Snapshot streams show the user's own screen: 350 to 360 are thumbnails of
// monitors 0 to 10 in the dialog that selects what to share, 400 previews
// what is being shared. Each is a listener of the desktop-capture thread:
// the thread asks whether it wants a picture (only while an element shows
// it, at most about once every 1.2 s), captures the stream's configuration
// and hands it the image, which the stream pushes straight into each video
// destination (no shared video source). Snapshot streams live, and stay
// capture listeners, for the life of the process.

#include "VideoLib/video-source.h"
#include "proxies/ScreenCaptureProxy.h"

#include <cstdint>

class KVXScreenImage;

namespace video {

class snapshot_stream : public stream, public tvrq::capture::ScreenCaptureListener {
public:
  static constexpr unsigned kFirstMonitor = 350, kLastMonitor = 360, kPreview = 400;
  static constexpr uint32_t kInterval = 1200; // ms between captures at the least

  static bool isSupported(unsigned id) {
    return (id >= kFirstMonitor && id <= kLastMonitor) || id == kPreview;
  }
  // The registered stream of the id, made (and registered with the screen
  // capture) on first use; null for other ids.
  static snapshot_stream* instance(unsigned id);
  static void unsubscribe_from(istream_observer* observer);

  uint32_t getSource() const override { return m_source; }

  // The desktop-capture thread.
  bool isReadyForDC() override;
  void onKVXDCTImageCaptured(const KVXScreenImage* image, uint32_t ms) override;
  // Records the shown area; true when its size changed. Under the stream's lock.
  bool setSnapshotSize(const KVXScreenImage* image);

  // The millisecond clock (Utils::HRClock::msec64 unless set; tests set theirs).
  typedef uint64_t (*Clock)();
  static void setClock(Clock clock);
  // The copy buffer's size in bytes (tests).
  int64_t copyCapacity();

protected:
  explicit snapshot_stream(unsigned id);
  ~snapshot_stream() override;

private:
  static uint32_t now();

  const uint32_t m_source;
  uint32_t m_lastCapture = 0; // the capture thread's
  uint8_t* m_copy = nullptr;  // C allocator
  int64_t m_copyCapacity = 0;
};

} // namespace video
