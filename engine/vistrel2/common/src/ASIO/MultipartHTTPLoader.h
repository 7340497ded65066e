#pragma once

// An HTTP loader that uploads a multipart/form-data body (text fields and
// files of any size) piece by piece: the header names the whole length, the
// pieces follow one by one as the connection drains, so memory stays bounded.
// A part that fails while being sent (a file that turned out shorter than
// measured, a read error) fails the load.

#include "ASIO/HTTPLoader.h"
#include "Protocols/HTTP/MultipartFormData.h"

namespace ASIO {

class MultipartHTTPLoader : public HTTPLoader {
public:
  MultipartHTTPLoader(boost::asio::io_context& ioContext, Plugin* plugin, unsigned growStep);
  ~MultipartHTTPLoader() override;

  // Opens the parts and measures the body (requestType becomes Post); false
  // when a part failed (form.failedPart). Called by the first request when
  // not called before.
  bool prepare();

  void generateRequestHdr(std::string& out, long contentLength) override;
  void completeRequestBuf(std::string& out) override;
  void sendRequest() override;
  void onAllBuffersWriten(IOStream* s) override;

  // The body length measured by the last prepare(); -1 when it failed.
  long bodyLength() const { return m_totalLength; }

  Protocols::HTTP::MultipartFormData form;
  // Bytes kept queued in the stream while the body goes out.
  unsigned queueTarget;

protected:
  // A piece of `length` bytes was handed to the connection.
  virtual void onBodyPieceQueued(unsigned length);
  // The form could not produce the rest of the body (form.failedPart says
  // why); by default the load fails with a network error.
  virtual void onBodyFailed();

private:
  void sendMore();
  long m_totalLength;
  bool m_prepared;
  bool m_bodyDone;
};

} // namespace ASIO
