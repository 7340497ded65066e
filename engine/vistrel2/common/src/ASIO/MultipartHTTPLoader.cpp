#include "ASIO/MultipartHTTPLoader.h"

#include "ASIO/IOStream.h"
#include "Exception/Exception.h"
#include "Log/Log.h"
#include "Utils/Buffer.h"

namespace ASIO {

MultipartHTTPLoader::MultipartHTTPLoader(boost::asio::io_context& ioContext_, Plugin* plugin_,
                                         unsigned growStep)
    : HTTPLoader(ioContext_, plugin_, growStep), queueTarget(256 * 1024), m_totalLength(-1),
      m_prepared(false), m_bodyDone(false) {}

MultipartHTTPLoader::~MultipartHTTPLoader() = default;

bool MultipartHTTPLoader::prepare() {
  requestType = Protocols::HTTP::Post;
  body.clear();
  m_totalLength = form.prepareToSend();
  m_prepared = true;
  m_bodyDone = false;
  contentType = "multipart/form-data; boundary=" + form.boundary;
  return m_totalLength >= 0;
}

void MultipartHTTPLoader::generateRequestHdr(std::string& out, long) {
  HTTPLoader::generateRequestHdr(out, m_totalLength);
}

void MultipartHTTPLoader::completeRequestBuf(std::string& out) {
  // The body follows piece by piece; `body` stays empty.
  HTTPLoader::completeRequestBuf(out);
}

void MultipartHTTPLoader::sendRequest() {
  // Every attempt (a redirect, an authentication round) sends the body
  // anew; the first may use what prepare() measured before run().
  if (!m_prepared && !prepare()) {
    const char* why = form.failedPart ? form.failedPart->errorText.c_str() : "no body";
    Exception::raisef("Multipart body not available: %s", why);
  }
  if (m_totalLength < 0) Exception::raise("Multipart body not available");
  m_prepared = false;
  HTTPLoader::sendRequest();
  sendMore();
}

void MultipartHTTPLoader::onAllBuffersWriten(IOStream* s) {
  HTTPLoader::onAllBuffersWriten(s);
  try {
    sendMore();
  } catch (const std::exception& e) {
    raiseLoadError(NetworkError, -1, e.what());
  }
}

void MultipartHTTPLoader::sendMore() {
  if (!stream || m_bodyDone) return;
  if (state != WaitingResponse && state != SendingRequest) return;
  while (stream->bytesInSendQueue() < queueTarget) {
    Utils::Buffer* piece = form.nextBuffer();
    if (!piece) {
      m_bodyDone = true;
      if (form.failedPart) onBodyFailed();
      return;
    }
    const unsigned length = piece->bufferSize();
    stream->sendBuffer(piece);
    onBodyPieceQueued(length);
    // The hook may have ended the load.
    if (!stream || (state != WaitingResponse && state != SendingRequest)) return;
  }
}

void MultipartHTTPLoader::onBodyPieceQueued(unsigned) {}

void MultipartHTTPLoader::onBodyFailed() {
  std::string text = "Upload failed: " + form.failedPart->errorText;
  raiseLoadError(NetworkError, -1, text.c_str());
}

} // namespace ASIO
