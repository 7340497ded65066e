#pragma once

// A WebSocket endpoint (RFC 6455, version 13) as a protocol on an I/O
// stream. It performs the HTTP/1.1 upgrade as client or server, then reads
// and writes frames and runs the closing handshake. Frames are parsed and
// unmasked in place in the receive buffer and handed one by one to the
// subclass (fragments are not reassembled here). The largest frame accepted
// is the buffer limit given to the constructor.

#include "Protocols/BufferedStream.h"
#include "Utils/EString.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Utils {
class Buffer;
class IMutableBuffer;
class StrBuffer;
} // namespace Utils

namespace Protocols {

class WSRequest;

class WEBSocket : public BufferedStream {
public:
  enum ReadState : unsigned {
    ReadHttpRequest = 1,
    ReadHttpResponse = 2,
    ReadFrameHeader = 3,
    ReadExtLength = 4,
    ReadMaskAndData = 5,
    ReadData = 6,
  };
  enum Flags : unsigned { CloseReceived = 1, Client = 2, DumpHeaders = 4, HandshakeHeld = 8 };
  enum WsState : unsigned {
    WsIdle = 0,
    WsRequestSent = 1,
    WsOpen = 2,
    WsCloseSent = 3,
    WsCloseWritten = 4,
  };
  enum Opcode : unsigned {
    OpContinuation = 0,
    OpText = 1,
    OpBinary = 2,
    OpClose = 8,
    OpPing = 9,
    OpPong = 10,
  };
  // An upgrade header that has not ended within this many bytes is refused.
  static constexpr unsigned MaxHttpHeader = 16384;
  // The send-queue bound of a link: well above the largest legitimate burst
  // (frames resent after a reconnect, batched flushes, media), so that only
  // a peer that stops reading reaches it; the link then closes.
  static constexpr unsigned DefaultSendQueueLimit = 16u << 20;

  // The bound that new links take (any thread; 0: unbounded).
  static void setDefaultSendQueueLimit(unsigned bytes);
  static unsigned defaultSendQueueLimit();

  WEBSocket(unsigned initialSize, unsigned bufferLimit);
  ~WEBSocket() override;

  unsigned onNewData(void* data, unsigned size) override;
  void onConnected(ASIO::IOStream* stream) override;
  void onStreamDetached(ASIO::IOStream* stream) override;

  // Server: the answer to an upgrade request; null sends none.
  virtual Utils::IBuffer* buildHTTPResponse(WSRequest& request);
  // Client: checks the upgrade response header (raises on failure).
  virtual void verifyHTTPResponse(void* data, unsigned size);
  virtual void onHandShakeCompleted();
  // Every non-empty frame payload, control frames included.
  virtual void onFrameData(unsigned opcode, void* data, unsigned size) = 0;
  // Every frame with an empty payload.
  virtual void onEmptyFrame(unsigned opcode);
  virtual void onReceiveFrame(void* data, unsigned size);
  // Server: the request's header fields that WSRequest does not keep.
  virtual void onHTTPParam(Utils::EString& name, Utils::EString& value);
  void onAllBuffersWriten(ASIO::IOStream* stream) override;
  void onError(ASIO::IOStream* stream, unsigned op, const ASIO::Error& error) override;

  // Client: sends the upgrade request for path on host.
  void sendHTTPRequest(const char* path, const char* host);
  // One frame; masked when this end is the client. Refused (logged) unless open.
  void sendFrame(bool fin, unsigned opcode, const void* data, unsigned size);
  // Starts the closing handshake (or closes when there was no handshake).
  void doCloseWS(ASIO::IOStream* stream);
  // Server: a 404 answer; also posts the stream's close.
  Utils::StrBuffer* build404Response(const Utils::EString& server, const Utils::EString& body);
  void dumpHeader();

  // Writes one complete frame into the buffer (its used length is set). A
  // masked frame gets a fresh key from the cryptographic random source.
  static void createFrame(Utils::IMutableBuffer* buffer, bool fin, unsigned opcode, bool mask,
                          const void* data, unsigned size);
  // The same into a heap buffer, reached without a call per step.
  static void createFrame(Utils::Buffer* buffer, bool fin, unsigned opcode, bool mask,
                          const void* data, unsigned size);
  // dst[i] = src[i] XOR key[i mod 4] for n bytes; dst may equal src.
  static void applyMask(void* dst, const void* src, size_t n, const uint8_t key[4]);
  // Whether masking may use the processor's 32-byte vector steps (on by
  // default where it has them; off, the portable form runs, as on a
  // processor without them). Answers the previous setting.
  static bool useWideMask(bool on);

  unsigned readState;
  bool frameFin;
  unsigned frameOpcode;
  bool frameMasked;
  unsigned payloadLength;
  uint8_t maskKey[4];
  unsigned flags;
  unsigned wsState;
  std::string userAgent;
  // Server side: the origins (as a browser sends them, "https://host:port")
  // whose pages may use this endpoint with credentials. Only such an Origin
  // is answered with the Access-Control block; echoing any Origin with
  // credentials allowed would let every site's pages in. Empty by default.
  std::vector<std::string> allowedOrigins;
  // Client: the Sec-WebSocket-Key of the request sent.
  std::string requestKey;
  // Given to the link's lowest stream when it comes up, unless that stream
  // has a bound of its own (0: none). The default setting at construction.
  unsigned sendQueueLimit;

private:
  class PongBuffer;
  friend class PongBuffer;

  // Answers a ping; while an earlier pong still waits to be written the
  // answer is held back, the newest replacing the one held (RFC 6455 5.5.3).
  void sendPong(const void* data, unsigned size);
  void sendHeldPong();

  unsigned readHttpHeader(uint8_t* data, unsigned size);
  unsigned readPayload(uint8_t* payload, unsigned consumed);
  void completeHandshake();
  void expectFrameHeader();

  // Inside onNewData: the end of the bytes taken by the step being handled,
  // so that a detach during a dispatch leaves only the unread bytes behind.
  const char* m_stepEnd;
  // The pong handed to the stream and not yet written (or refused).
  PongBuffer* m_pongInQueue;
  bool m_pongHeld;
  std::string m_heldPong;
};

} // namespace Protocols
