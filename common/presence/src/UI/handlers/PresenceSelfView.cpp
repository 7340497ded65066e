// The self view: the camera preview stream (source 256) while the scripts
// show it, and its first picture and stop as presence events. The stream
// calls its observers on the video engine's threads; the handler only posts
// from there.

#include "UI/handlers/PresenceUI.h"

#include "Log/Log.h"
#include "Mootline/Posting.h"
#include "VideoLib/VideoCaptureManager.h"

#include <memory>

sciter::value CPresenceUI::UIPresenceStartVideoPreview() {
  VideoLib::VideoCaptureManager* capture = VideoLib::VideoCaptureManager::instance();
  // No camera: nothing is watched or started.
  if (capture->GetCaptureDevices().empty()) return sciter::value(false);
  video::video_stream* self = video::video_stream::instance(video::video_stream::kSelf, true);
  if (!self) return sciter::value(false);
  self->add(this);
  capture->StartCapturing(false);
  // Restarted, so that the first picture is reported anew.
  self->stop();
  self->start();
  return sciter::value(true);
}

sciter::value CPresenceUI::UIPresenceStopVideoPreview() {
  video::video_stream* self = video::video_stream::instance(video::video_stream::kSelf, false);
  if (VideoLib::VideoCaptureManager::instance()->StopCapturing(true) == 0 && self) self->stop();
  if (self) self->remove(this);
  return sciter::value(true);
}

namespace {

// A call for the main thread that does nothing once its handler is gone
// (the handler's token expires with it, on that same thread).
template <class Fn> void selfViewPost(const std::weak_ptr<int>& alive, Fn fn) {
  os::post_to_main_thread([alive, fn] {
    if (alive.lock()) fn();
  });
}

} // namespace

void CPresenceUI::streamFirstFrame(uint32_t source, uint32_t width, uint32_t height) {
  selfViewPost(m_alive,
               [this, source, width, height] { onStreamFirstFrame(source, width, height); });
}

void CPresenceUI::streamStopped(uint32_t source) {
  selfViewPost(m_alive, [this, source] { onStreamStopped(source); });
}

void CPresenceUI::onStreamFirstFrame(uint32_t source, uint32_t width, uint32_t height) {
  VXLOG(Log::INF, "CPresenceUI::onStreamFirstFrame sourceName = %u width = %u height = %u", source,
        width, height);
  if (!m_host || source != video::video_stream::kSelf) return;
  sciter::value data = sciter::value::make_map();
  data.set_item("width", sciter::value(static_cast<int>(width)));
  data.set_item("height", sciter::value(static_cast<int>(height)));
  raise(u"presence.video.self.started", data);
}

void CPresenceUI::onStreamStopped(uint32_t source) {
  VXLOG(Log::INF, "CPresenceUI::onStreamStopped sourceName = %u", source);
  if (!m_host || source != video::video_stream::kSelf) return;
  raise(u"presence.video.self.stopped", sciter::value());
}
