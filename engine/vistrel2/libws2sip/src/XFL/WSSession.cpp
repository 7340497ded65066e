/*
 * Wraps session text in WebSocket frames and gives it to the current connection. Numbered frames
 * are built here but queued by the base class, while acknowledgements and top-level elements go
 * straight out and are lost if no connection exists.
 */
#include "XFL/WSSession.h"

#include "ASIO/IOStream.h"
#include "Log/Log.h"
#include "Log/SecretMask.h"
#include "Protocols/WEBSocket.h"
#include "Utils/Buffer.h"
#include "XFL/OutFrame.h"
#include "XFL/WSProtocol.h"

#include <cstdio>

namespace XFL {

WSSession::WSSession(bool client_) : client(client_) {}

WSSession::~WSSession() = default;

OutFrame* WSSession::createOutFrame(const char* text, unsigned length, unsigned id) {
  OutFrame* frame = new OutFrame(id, 0);
  try {
    Protocols::WEBSocket::createFrame(frame, true, Protocols::WEBSocket::OpText, client, text,
                                      length);
  } catch (...) {
    // The frame's destructor is private, so it is freed by dropping the single reference it starts
    // with.
    frame->destroyBuffer();
    throw;
  }
  return frame;
}

void WSSession::onACKReceived(unsigned k) {
  BaseSession::onACKReceived(k);
  // Only the server answers; if both ends did, each acknowledgement would trigger another without
  // end. Acks carried inside data frames bypass this override.
  if (client || !connection) return;
  sendACK();
  VXLOG(Log::IO2, "XFL::WSSession[%p] do ACK %u <-> %u with connection %p",
        static_cast<void*>(this), k, lastInId, static_cast<void*>(connection.get()));
}

void WSSession::sendACK() {
  if (!connection) return;
  char text[32];
  int n = snprintf(text, sizeof(text), "<ack lrfId=\"%u\" />", lastInId);
  // A plain buffer is enough, as a lost acknowledgement is covered by any later one with an equal
  // or higher number.
  Utils::Buffer* b = new Utils::Buffer();
  try {
    Protocols::WEBSocket::createFrame(b, true, Protocols::WEBSocket::OpText, client, text,
                                      static_cast<unsigned>(n));
  } catch (...) {
    b->destroyBuffer();
    throw;
  }
  connection->sendBuffer(b);
  if (client)
    VXLOG(Log::IO2, "XFL::WSSession[%p] sent data to [%p]: %s", static_cast<void*>(this),
          static_cast<void*>(connection.get()), text);
}

void WSSession::sendL0XML(const std::string& text) {
  Protocols::WEBSocket* ws =
      connection ? dynamic_cast<Protocols::WEBSocket*>(connection->protocol) : nullptr;
  if (!ws) {
    VXLOG(Log::FLT, "XFL::WSSession[%p] drop out data: %s", static_cast<void*>(this),
          Log::maskSecrets(text).c_str());
    return;
  }
  ws->sendFrame(true, Protocols::WEBSocket::OpText, text.data(),
                static_cast<unsigned>(text.size()));
  VXLOG(Log::IO2, "XFL::WSSession[%p] sent data to [%p]: %s", static_cast<void*>(this),
        static_cast<void*>(connection.get()), Log::maskSecrets(text).c_str());
}

bool WSSession::doCloseWS() {
  if (!connection) return false;
  if (WSProtocol* p = dynamic_cast<WSProtocol*>(connection->protocol)) p->doCloseWS(nullptr);
  // Unlike resetConnection, this leaves the protocol on the stream. When its onClose arrives
  // later, detachConnection finds no connection or a different one and changes nothing.
  // Unacknowledged frames stay queued.
  boost::shared_ptr<ASIO::IOStream> s;
  s.swap(connection);
  s->flushAndPostClose();
  return true;
}

} // namespace XFL
