#pragma once

// Serves read requests of a stream whose input bytes are produced by the
// stream itself (decrypted records, unwrapped frames) rather than read from a
// socket. Bytes that no request can take are kept, in order, for the next one.

#include "Utils/Buffer.h"

#include <boost/shared_ptr.hpp>

namespace ASIO {

class IOStream;

// A pending read: destination, requested size, bytes already placed.
struct DataRequest {
  DataRequest() : data(nullptr), size(0), done(0) {}
  void reset() {
    data = nullptr;
    size = 0;
    done = 0;
  }

  void* data;
  unsigned size;
  unsigned done;
};

class ReadBuffer {
public:
  explicit ReadBuffer(IOStream* stream);
  virtual ~ReadBuffer();
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;

  // Sets the pending request; kept bytes are handed out later from the loop.
  void requestData(void* data, unsigned size);
  // Bytes produced by the stream.
  void onNewData(const void* data, unsigned size);
  // Copies into the pending request(s); returns the number of bytes consumed.
  unsigned processData(const char* data, unsigned size);
  // n more bytes were placed; hands a complete block to the stream. True when
  // a request is pending afterwards.
  bool onReaded(unsigned n);
  void iosProcessBufferedData(boost::shared_ptr<IOStream>& stream);

  bool hasRequest() const { return request.data != nullptr; }
  // Room left in the pending request.
  unsigned requestRoom() const { return request.size - request.done; }

  DataRequest request;
  IOStream* stream;
  Utils::Buffer buffered;
};

} // namespace ASIO
