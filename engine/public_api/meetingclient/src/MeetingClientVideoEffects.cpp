// Video effects and the raw video dump of the meeting: the process-wide
// background-effect client, the capture handler that feeds it and the dump,
// and the call line's video facade, which has the handler as its capture
// callback exactly while the dump or the effects need it. All on the
// client's io_context thread; the capture thread only reaches the handler.

#include "MeetingClient.h"

#include "CaptureHandler.h"
#include "Log/Log.h"
#include "VideoEngine.h"
#include "VoIPClient.h"
#include "ipc/client/client.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/weak_ptr.hpp>

namespace tvrq {

namespace {
using VideoEffectsClient = ipc::AClient<webrtc::VideoFrameBuffer>;
} // namespace

bool MeetingClient::configureVideoProcessing(const std::string& name) {
  if (VideoEffectsClient::instance()) {
    VXLOG(Log::FLT, "[effects] VideoEffects client created already");
    return false;
  }
  m_sVideoProcessingName = name;
  if (name.empty()) {
    VXLOG(Log::FLT, "[effects] invalid ipc name specified");
    return false;
  }
  VideoEffectsClient::create(name);
  return VideoEffectsClient::instance() != nullptr;
}

bool MeetingClient::enableVideoProcessing(bool enable) {
  VideoEffectsClient* effects = VideoEffectsClient::instance();
  if (!effects) {
    VXLOG(Log::FLT, "[effects] VideoEffects client not initialized, use configureVideoProcessing");
    return false;
  }
  CaptureHandler* handler = CaptureHandler::instance();
  handler->enableVideoProcessing(enable);
  if (!enable) {
    applyCaptureCallback();
    effects->disconnect();
    if (IVideoNotificationsDelegate* video = getVideoNotificationsDelegate())
      video->videoEffectsStopped();
    return true;
  }
  if (effects->connected()) return true;
  if (effects->connect()) {
    applyCaptureCallback();
    if (IVideoNotificationsDelegate* video = getVideoNotificationsDelegate())
      video->videoEffectsStarted();
    return true;
  }
  // Nothing to forward to: left on, the handler would stay installed (and
  // be asked for every picture) for effects that never started.
  handler->enableVideoProcessing(false);
  if (IVideoNotificationsDelegate* video = getVideoNotificationsDelegate())
    video->videoEffectsStartFailed(static_cast<int>(effects->lastError()));
  VXLOG(Log::WRN, "[effects] connection to ipc api failed");
  return false;
}

void MeetingClient::postProcessVideo(PostProcessing::State state) {
  m_xPostProcessing = state;
  if (state.effect == 0) {
    enableVideoProcessing(false);
    return;
  }
  if (!enableVideoProcessing(true)) return;
  // The exchange area, once there, gets the effect, the background (at most
  // 255 characters), the changed mark and the parameter.
  if (VideoEffectsClient* effects = VideoEffectsClient::instance())
    effects->setEffect(static_cast<uint32_t>(state.effect), state.background, state.parameter);
}

bool MeetingClient::isVideoProcessingInitialized() const {
  return VideoEffectsClient::instance() != nullptr;
}

bool MeetingClient::isVideoProcessingIdle(int seconds) const {
  const VideoEffectsClient* effects = VideoEffectsClient::instance();
  return effects && effects->isIdle(seconds);
}

void MeetingClient::disconnectVideoProcessing() {
  VideoEffectsClient* effects = VideoEffectsClient::instance();
  if (!effects || !effects->connected()) return;
  CaptureHandler::instance()->enableVideoProcessing(false);
  effects->disconnect();
}

void MeetingClient::configureVideoDump(const DumpWriter::Parameters& parameters) {
  CaptureHandler::instance()->configureVideoDump(parameters);
}

void MeetingClient::setVideoDumpLocation(const std::string& path) {
  CaptureHandler::instance()->setDumpLocation(path);
}

void MeetingClient::setVideoDumpMetadata(const std::string& text) {
  CaptureHandler::instance()->setMetadata(text);
}

void MeetingClient::startVideoDumpWrite() {
  CaptureHandler* handler = CaptureHandler::instance();
  // The failure of a later write comes on the capture thread; it is told
  // here, on the client's own thread, while the client lives.
  const boost::weak_ptr<MeetingClient> weak = shared_from_this();
  handler->setDumpFailure([weak](int error) {
    if (const boost::shared_ptr<MeetingClient> self = weak.lock())
      boost::asio::post(*self->ioService(), [self, error] { self->onVideoDumpWriteFailed(error); });
  });
  if (!handler->writeDump()) {
    const int error = handler->dumpError();
    VXLOG(Log::WRN, "[VideoDump] the dump did not start (%d)", error);
    if (IVideoNotificationsDelegate* video = getVideoNotificationsDelegate())
      video->videoDumpStartedFailed(error);
    return;
  }
  applyCaptureCallback();
  if (IVideoNotificationsDelegate* video = getVideoNotificationsDelegate())
    video->videoDumpStarted();
}

void MeetingClient::stopVideoDumpWrite() {
  CaptureHandler::instance()->stopDump();
  applyCaptureCallback();
  if (IVideoNotificationsDelegate* video = getVideoNotificationsDelegate())
    video->videoDumpStopped();
}

void MeetingClient::onVideoDumpWriteFailed(int error) {
  VXLOG(Log::WRN, "[VideoDump] the dump stopped: writing failed (%d)", error);
  applyCaptureCallback();
  if (IVideoNotificationsDelegate* video = getVideoNotificationsDelegate())
    video->videoDumpStoppedFailed(error);
}

void MeetingClient::applyCaptureCallback() {
  // A counted copy, used without the lock: the facade's update may come back
  // into this client.
  const boost::shared_ptr<kvx::VoIPClient> line = getVoIPClient();
  kvx::VideoEngine* video = line ? line->videoEngine() : nullptr;
  if (!video) return;
  CaptureHandler* handler = CaptureHandler::instance();
  video->setCaptureCallback(handler->isCaptureHandlerAvailable() ? handler : nullptr);
  video->update();
}

} // namespace tvrq
