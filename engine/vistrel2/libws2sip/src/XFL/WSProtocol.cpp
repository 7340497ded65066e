/*
 * Connects a WebSocket stream to an XFL session. A completed handshake attaches the stream to the
 * session, which makes the session resend its queue. Text payloads then go through onFrameData to
 * deliverText and on to the session's parser, directly or after the fragments have been joined.
 * Closing the stream unbinds the session first and then detaches it. Without a session, incoming
 * data is logged and dropped.
 */
#include "XFL/WSProtocol.h"

#include "ASIO/IOStream.h"
#include "Exception/Exception.h"
#include "Log/Log.h"
#include "Log/SecretMask.h"
#include "XFL/BaseFrameParser.h"
#include "XFL/WSSession.h"

#include <cstring>

namespace XFL {

WSProtocol::WSProtocol(unsigned initialSize, unsigned bufferLimit_)
    : Protocols::WEBSocket(initialSize, bufferLimit_), session(nullptr), m_fragmenting(false) {}

WSProtocol::~WSProtocol() = default;

void WSProtocol::onHandShakeCompleted() {
  Protocols::WEBSocket::onHandShakeCompleted();
  if (session && stream) session->attachConnection(stream);
}

void WSProtocol::onClose(ASIO::IOStream* s) {
  IProtocol::onClose(s);
  if (session) {
    WSSession* ss = session;
    // The pointer is cleared before the detach, so nothing that runs during it can reach the
    // session through this protocol.
    session = nullptr;
    ss->detachConnection(s);
  }
}

void WSProtocol::onAway() {}

void WSProtocol::appendFragment(const void* data, unsigned size) {
  // The whole message must fit the limit a single frame has.
  if (size > bufferLimit || m_fragments.size() > bufferLimit - size)
    Exception::raisef("XFL::WSProtocol[%p] fragmented message larger than %u bytes",
                      static_cast<void*>(this), bufferLimit);
  m_fragments.append(static_cast<const char*>(data), size);
}

void WSProtocol::deliverText(void* data, unsigned size) {
  if (!session) {
    VXLOG(Log::FLT,
          "XFL::WSSession[%p] received frame data, but session not assigned. Type %u (%u bytes) "
          "from [%p]:%s",
          static_cast<void*>(this), 1u, size, static_cast<void*>(stream),
          Log::maskSecrets(static_cast<const char*>(data), size).c_str());
    return;
  }
  BaseFrameParser* parser = session->getParser();
  if (parser) parser->parseFrame(data, size);
}

// Frames without payload still move the fragment state: an empty first part opens a message and an
// empty final part delivers what was collected. An empty part in the middle changes nothing, and
// an empty unfragmented text is ignored.
void WSProtocol::onEmptyFrame(unsigned opcode) {
  // Only the end of a fragmented message matters among empty frames.
  if (opcode == OpText && !frameFin) {
    m_fragments.clear();
    m_fragmenting = true;
  } else if (opcode == OpContinuation && m_fragmenting && frameFin) {
    std::string message;
    message.swap(m_fragments);
    m_fragmenting = false;
    deliverText(message.empty() ? nullptr : &message[0], static_cast<unsigned>(message.size()));
  }
}

void WSProtocol::onFrameData(unsigned opcode, void* data, unsigned size) {
  if (!session) {
    VXLOG(Log::FLT,
          "XFL::WSSession[%p] received frame data, but session not assigned. Type %u (%u bytes) "
          "from [%p]:%s",
          static_cast<void*>(this), opcode, size, static_cast<void*>(stream),
          Log::maskSecrets(static_cast<const char*>(data), size).c_str());
    return;
  }
  // A server session leaves incoming acknowledgements out of this log. The size test comes first
  // so that memcmp never reads past a short payload.
  if (Log::Logger::isEnabled(Log::IO1) &&
      (session->client || (size > 4 && memcmp(data, "<ack", 4) != 0)))
    VXLOG(Log::IO1, "XFL::WSSession[%p] on receive frame data %u (%u bytes) from [%p]:%s",
          static_cast<void*>(this), opcode, size, static_cast<void*>(stream),
          Log::maskSecrets(static_cast<const char*>(data), size).c_str());

  switch (opcode) {
  case OpText:
    if (!frameFin) {
      // The first part of a fragmented message: the rest follows in
      // continuation frames, and only the whole is XML.
      m_fragments.clear();
      m_fragmenting = true;
      appendFragment(data, size);
      return;
    }
    // A complete text message discards a fragmented one that was never finished.
    m_fragmenting = false;
    m_fragments.clear();
    deliverText(data, size);
    return;
  case OpContinuation:
    if (!m_fragmenting) {
      VXLOG(Log::WRN, "XFL::WSSession[%p] ignore continuation frame without a message",
            static_cast<void*>(this));
      return;
    }
    appendFragment(data, size);
    if (frameFin) {
      // The text moves to a local and the state is cleared before parsing, so the members are
      // ready for the next message whatever the parser's handlers do.
      std::string message;
      message.swap(m_fragments);
      m_fragmenting = false;
      deliverText(&message[0], static_cast<unsigned>(message.size()));
    }
    return;
  case OpClose: {
    // The close code is two bytes, high byte first: 0x03 0xE9 gives 3 * 256 + 233 = 1001. A
    // shorter payload counts as code 0. The session is not detached here; that happens in onClose.
    unsigned code =
        size >= 2 ? (unsigned(static_cast<uint8_t*>(data)[0]) << 8) | static_cast<uint8_t*>(data)[1]
                  : 0;
    if (code == 1001) {
      VXLOG(Log::DBG, "XFL::WSSession[%p] user leave or reload the page (con: %p)",
            static_cast<void*>(this), static_cast<void*>(stream));
      onAway();
    } else {
      VXLOG(Log::DBG, "XFL::WSSession[%p] receive CLOSE frame with code %u (con: %p)",
            static_cast<void*>(this), code, static_cast<void*>(stream));
    }
    return;
  }
  default:
    VXLOG(Log::WRN, "XFL::WSSession[%p] ignore frame type %u", static_cast<void*>(this), opcode);
    return;
  }
}

} // namespace XFL
