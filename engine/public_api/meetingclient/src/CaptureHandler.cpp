#include "CaptureHandler.h"
#include "Utils/ThreadAnnotations.h"

#include "I420FrameBuffer.h"
#include "MediaLayer/VideoFrame.h"
#include "ipc/client/client.h"

namespace tvrq {

namespace {

using EffectClient = ipc::AClient<webrtc::VideoFrameBuffer>;

// Bytes of the picture's three planes, strides included.
size_t pictureBytes(const vxmedia::I420Buffer& b) {
  return static_cast<size_t>(b.StrideY()) * b.height() +
         (static_cast<size_t>(b.StrideU()) + b.StrideV()) * b.ChromaHeight();
}

} // namespace

CaptureHandler* CaptureHandler::instance() {
  // A function-local static: made once even when two threads ask first.
  static CaptureHandler handler;
  return &handler;
}

bool CaptureHandler::onCapturedVideoFrame(const vxmedia::RefPtr<vxmedia::I420Buffer>& buffer,
                                          int64_t /*timestampUs*/) {
  DumpFailure failed;
  int error = 0;
  bool keep = true;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_mutex);
    if (!buffer) return true;
    if (m_dumpActive) {
      VideoProcessing::I420FrameBuffer picture;
      picture.y = buffer->DataY();
      picture.u = buffer->DataU();
      picture.v = buffer->DataV();
      picture.width = buffer->width();
      picture.height = buffer->height();
      picture.strideY = buffer->StrideY();
      picture.strideU = buffer->StrideU();
      picture.strideV = buffer->StrideV();
      DumpWriter& writer = DumpWriter::instance();
      if (!writer.write(picture)) {
        // The dump ends here, once: retrying every later picture would only
        // repeat the failure and its log line at the camera's rate.
        error = writer.lastError();
        writer.stop();
        m_dumpActive = false;
        failed = m_dumpFailure;
      }
    }
    if (m_processingEnabled)
      if (EffectClient* client = EffectClient::instance())
        keep = !client->onCapturedVideoFrame(buffer.get(), pictureBytes(*buffer));
  }
  if (failed) failed(error);
  return keep;
}

bool CaptureHandler::isCaptureHandlerAvailable() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_dumpActive || m_processingEnabled;
}

bool CaptureHandler::isDumpActive() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_dumpActive;
}

bool CaptureHandler::isVideoProcessingEnabled() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return m_processingEnabled;
}

void CaptureHandler::enableVideoProcessing(bool enabled) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_processingEnabled = enabled;
}

void CaptureHandler::configureVideoDump(const DumpWriter::Parameters& parameters) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  DumpWriter::instance().configure(parameters);
}

void CaptureHandler::setDumpLocation(const std::string& folder) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  DumpWriter::instance().configure({folder, std::string()});
}

void CaptureHandler::setMetadata(const std::string& text) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  DumpWriter::instance().setMetadata(text);
}

bool CaptureHandler::writeDump() {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  // A dump whose file did not open is no dump: set, the flag would keep
  // the callback installed for pictures that can only fail.
  m_dumpActive = DumpWriter::instance().start();
  return m_dumpActive;
}

void CaptureHandler::stopDump() {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  DumpWriter::instance().stop();
  m_dumpActive = false;
}

int CaptureHandler::dumpError() const {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  return DumpWriter::instance().lastError();
}

void CaptureHandler::setDumpFailure(DumpFailure failure) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_dumpFailure = std::move(failure);
}

} // namespace tvrq
