#pragma once

// The work of the HTTP loader's response fuzz target, shared with the test
// that replays its seed corpus: the bytes of a response (status line, fields,
// then a body of known length, chunked or up to the close) go to the loader's
// receive path as a connection would hand them over, without a socket. The
// same bytes are offered whole and cut into reads; the outcome must not
// depend on the cuts. httpBodyFuzzOne() returns false when an invariant broke.

#include "ASIO/BaseHTTPLoader.h"
#include "ASIO/Error.h"
#include "Exception/Exception.h"
#include "Protocols/HTTP/URL.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace vxfuzz {

class HttpBodySink : public ASIO::BaseHTTPLoader {
public:
  HttpBodySink(boost::asio::io_context& io, bool consume, bool head)
      : BaseHTTPLoader(io, 64), consume(consume) {
    progressive = consume;
    maxBufferedBody = 1u << 20;
    setURL("http://127.0.0.1:8080/start");
    if (head) requestType = Protocols::HTTP::Head;
    responseHeader = createResponseHeader();
    responseHeader->loader = this;
    state = WaitingResponse;
    // Compared with, never used: no data is ever sent in these runs.
    stream = reinterpret_cast<ASIO::IOStream*>(&marker);
  }

  void doProcessNewData(unsigned n) override {
    const unsigned avail = bodyBytesInBuffer();
    if (avail > recvBuffer.size() || n > avail) broken = true;
    delivered.append(recvBuffer.data(), avail);
    recvBuffer.lshift(avail);
  }
  // A redirect is where the run ends: no new connection here.
  void doRestart(bool) override {
    redirectedTo = url->url;
    setState(Closed);
  }
  void onExError(unsigned, int, const char*) override { ++errors; }

  // Offers bytes in reads of at most `cut` bytes, as the connection does
  // with the room the loader asked for; then the peer's orderly close.
  void run(const std::string& bytes, unsigned cut) {
    ASIO::IOStream* s = stream;
    if (recvBuffer.capacity() - recvBuffer.size() < recvBuffer.growStep())
      recvBuffer.reserve(recvBuffer.size() + recvBuffer.growStep());
    void* room = recvBuffer.data() + recvBuffer.size();
    unsigned long roomLen = recvBuffer.capacity() - recvBuffer.size();
    size_t at = 0;
    try {
      while (at < bytes.size()) {
        unsigned long n = bytes.size() - at;
        if (n > cut) n = cut;
        if (n > roomLen) n = roomLen;
        if (n == 0) {
          broken = true;
          return;
        }
        memcpy(room, bytes.data() + at, n);
        at += n;
        void* d = room;
        unsigned long l = n;
        if (!onDataReceived(s, d, l)) return;
        room = d;
        roomLen = l;
      }
      onError(s, 0, ASIO::Error(boost::system::error_code(boost::asio::error::eof)));
    } catch (const Exception& e) {
      // What the connection does with an exception from its protocol.
      onError(s, 0, ASIO::Error(e.what(), -1));
    }
  }

  // The body as far as it was decoded.
  std::string body() const {
    return progressive ? delivered : std::string(recvBuffer.data(), bodyBytesInBuffer());
  }

  bool consume;
  bool broken = false;
  int errors = 0;
  char marker = 0;
  std::string delivered;
  std::string redirectedTo;
};

struct HttpBodyOutcome {
  unsigned state;
  uint64_t bodyReceived;
  std::string body;
  std::string redirectedTo;
  bool broken;
  int errors;
};

inline HttpBodyOutcome httpBodyRun(const std::string& bytes, unsigned cut, bool consume,
                                   bool head) {
  boost::asio::io_context io;
  // No thread runs this loop: the run drives the loader in its place (and
  // what the loader queues is left unrun).
  io.stop();
  HttpBodySink* l = new HttpBodySink(io, consume, head);
  l->run(bytes, cut);
  HttpBodyOutcome o{l->state, l->bodyReceived, l->body(), l->redirectedTo, l->broken, l->errors};
  l->release();
  return o;
}

inline bool httpBodyFuzzOne(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return true;
  // The first byte chooses progressive delivery, HEAD, and the read size.
  const uint8_t mode = data[0];
  const bool consume = mode & 1;
  const bool head = (mode & 2) != 0;
  const unsigned cut = 1u + (mode >> 2) * 5u;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  const HttpBodyOutcome whole = httpBodyRun(bytes, 1u << 30, consume, head);
  const HttpBodyOutcome parts = httpBodyRun(bytes, cut, consume, head);
  for (const HttpBodyOutcome* o : {&whole, &parts}) {
    if (o->broken || o->errors > 1) return false;
    if (o->state == ASIO::BaseHTTPLoader::Completed && o->body.size() != o->bodyReceived)
      return false;
    if (o->state == ASIO::BaseHTTPLoader::Failed && o->errors != 1) return false;
  }
  if (whole.state != parts.state || whole.redirectedTo != parts.redirectedTo) return false;
  if (whole.state == ASIO::BaseHTTPLoader::Completed && whole.body != parts.body) return false;
  return true;
}

} // namespace vxfuzz
