#include "ASIO/ReadBuffer.h"

#include "ASIO/IOStream.h"
#include "Log/Log.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <cstring>

namespace ASIO {

ReadBuffer::ReadBuffer(IOStream* s) : stream(s), buffered(0) {}

ReadBuffer::~ReadBuffer() = default;

void ReadBuffer::requestData(void* data, unsigned size) {
  request.data = data;
  request.size = size;
  request.done = 0;
  if (buffered.size() == 0) return;
  boost::shared_ptr<IOStream> self = stream->selfPtr();
  if (!self) return;
  boost::asio::post(stream->ioService(), [this, self]() mutable { iosProcessBufferedData(self); });
}

void ReadBuffer::iosProcessBufferedData(boost::shared_ptr<IOStream>& s) {
  if (s->isClosed()) return;
  if (buffered.size() == 0 || !hasRequest()) return;
  unsigned n = processData(buffered.data(), buffered.size());
  if (n) buffered.lshift(n);
}

void ReadBuffer::onNewData(const void* data, unsigned size) {
  if (size == 0) return;
  if (buffered.size() > 0) {
    buffered.append(data, size);
    unsigned n = processData(buffered.data(), buffered.size());
    if (n) buffered.lshift(n);
    return;
  }
  unsigned n = processData(static_cast<const char*>(data), size);
  if (n < size) {
    VXLOG(Log::PNC, "ReadBuffer::onNewData() - processed %u from %u bytes", n, size);
    buffered.append(static_cast<const char*>(data) + n, size - n);
  }
}

unsigned ReadBuffer::processData(const char* data, unsigned size) {
  if (!request.data) {
    VXLOG(Log::PNC, "ReadBuffer - no requested data !!!");
    return 0;
  }
  unsigned result = 0;
  while (size > 0 && request.data) {
    unsigned room = request.size - request.done;
    unsigned n = room < size ? room : size;
    if (n) memcpy(static_cast<char*>(request.data) + request.done, data, n);
    bool more = onReaded(n);
    result += n;
    data += n;
    size -= n;
    // A request of zero bytes takes nothing: do not spin on it.
    if (!more || n == 0) break;
  }
  return result;
}

bool ReadBuffer::onReaded(unsigned n) {
  request.done += n;
  if (request.done != request.size && stream->readMode != IOStream::ReadSome) return true;
  void* data = request.data;
  unsigned long len = request.done;
  request.reset();
  if (stream->iosOnDataReceived(data, len)) {
    request.data = data;
    request.size = static_cast<unsigned>(len);
    request.done = 0;
    return true;
  }
  return request.data != nullptr;
}

} // namespace ASIO
