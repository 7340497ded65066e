#include "ASIO/HTTPProxyTransport.h"

#include "Exception/Exception.h"
#include "Log/Log.h"
#include "Protocols/HTTP/Header.h"
#include "Protocols/HTTP/Response.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace ASIO {

HTTPProxyTransport::HTTPProxyTransport(boost::asio::io_context& ioContext_,
                                       Protocols::IProtocol* upper)
    : IOTransport(ioContext_, "HTTPProxyTransport", upper), targetPort(0), replyBuffer(0) {}

HTTPProxyTransport::~HTTPProxyTransport() = default;

void HTTPProxyTransport::requestData(void*, unsigned) {
  Exception::raise("HTTPProxyTransport::requestData() - not allowed");
}

void HTTPProxyTransport::sendBuffer(Utils::IBuffer* buffer) {
  // The buffer is ours in every case: free it before refusing.
  if (buffer) buffer->destroyBuffer();
  Exception::raise("HTTPProxyTransport::sendBuffer() - not allowed");
}

void HTTPProxyTransport::onConnected(IOStream* lower) {
  if (isClosed()) {
    // Closed while the lower stream was still connecting: nobody wants the
    // tunnel any more.
    VXLOG(Log::DBG, "%s[%p]::onConnected() - transport was closed", name, static_cast<void*>(this));
    lower->close();
    return;
  }
  IOTransport::onConnected(lower);
  Utils::StrBuffer* req = new Utils::StrBuffer();
  req->catf("CONNECT %s:%u HTTP/1.1\r\nHost: %s:%u\r\n\r\n", targetHost.c_str(), targetPort,
            targetHost.c_str(), targetPort);
  lower->sendBuffer(req);
  VXLOG(Log::DBG, "%s[%p]::onConnected(%p)", name, static_cast<void*>(this),
        static_cast<void*>(lower));
  if (replyBuffer.capacity() < ReplyCapacity) replyBuffer.reserve(ReplyCapacity);
  lower->readMode = ReadSome;
  lower->requestData(replyBuffer.data(), replyBuffer.capacity());
}

bool HTTPProxyTransport::onDataReceived(IOStream* lower, void*& data, unsigned long& len) {
  VXLOG(Log::DBG, "%s[%p]::onDataReceived(%u):\n%.*s", name, static_cast<void*>(this),
        static_cast<unsigned>(len), static_cast<int>(len), static_cast<const char*>(data));
  const unsigned room = replyBuffer.capacity() - replyBuffer.size();
  if (len > room)
    Exception::raisef("%s[%p]::onDataReceived() - %lu bytes outside the reply buffer", name,
                      static_cast<void*>(this), len);
  replyBuffer.resizeMutableBuffer(replyBuffer.size() + static_cast<unsigned>(len));
  const unsigned n = Protocols::HTTP::Header::getHeaderSize(replyBuffer.data(), replyBuffer.size());
  if (n == 0) {
    if (replyBuffer.size() >= replyBuffer.capacity())
      Exception::raisef("HTTP Proxy response too large[%u]:\r\n%.*s", replyBuffer.size(),
                        static_cast<int>(replyBuffer.size()), replyBuffer.data());
    data = replyBuffer.data() + replyBuffer.size();
    len = replyBuffer.capacity() - replyBuffer.size();
    return true;
  }
  VXLOG(Log::DBG, "Found HTTP Proxy response. Size: %u (in %u readed bytes)", n,
        replyBuffer.size());
  Protocols::HTTP::Response response;
  response.loadData(replyBuffer.data(), n);
  if (response.status != 200) {
    std::string text = "HTTP Proxy decline connection to [";
    text += targetHost;
    text += ":";
    text += std::to_string(targetPort);
    text += "] with status ";
    text += std::to_string(response.status);
    text += ", reason: ";
    text += response.reason.str();
    Exception::raise(text);
  }
  // Whatever the proxy sent after its answer belongs to the tunnel.
  if (replyBuffer.size() > n) lower->returnData(replyBuffer.data() + n, replyBuffer.size() - n);
  replyBuffer.freeData();
  boost::shared_ptr<IOStream> lowerRef = lower->selfPtr();
  boost::shared_ptr<IOStream> self = selfPtr();
  boost::asio::post(ioContext, [lowerRef, self] { completeProxyConnection(lowerRef, self); });
  return false;
}

void HTTPProxyTransport::completeProxyConnection(const boost::shared_ptr<IOStream>& lower,
                                                 const boost::shared_ptr<IOStream>& transportRef) {
  HTTPProxyTransport* transport = static_cast<HTTPProxyTransport*>(transportRef.get());
  if (!lower || !transport || lower->isClosed() || transport->isClosed()) {
    VXLOG(Log::DBG, "completeProxyConnection(%p, %p) - stream or/and transport was closed",
          static_cast<void*>(lower.get()), static_cast<void*>(transport));
    return;
  }
  Protocols::IProtocol* upper = transport->protocol;
  transport->protocol = nullptr;
  lower->protocol = upper;
  // Forgets the lower stream and drops the self reference; transportRef
  // keeps the object until this call returns.
  transport->destroyProtocol(lower.get());
  if (upper) upper->onConnected(lower.get());
}

} // namespace ASIO
