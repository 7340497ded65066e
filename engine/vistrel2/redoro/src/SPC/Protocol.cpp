#include "SPC/Protocol.h"

#include "ASIO/Error.h"
#include "ASIO/IOStream.h"
#include "Log/Log.h"
#include "Protocols/HTTP/URL.h"
#include "SPC/AClient.h"
#include "SPC/NetClient.h"

#include <cstring>

namespace SPC {

Protocol::Protocol(NetClient* nc, const Protocols::HTTP::URL& url)
    : XFL::WSProtocol(1400, 32768), netClient(nc), notFoundSeen(false) {
  requestTarget = url.path.length() ? url.path.str() : std::string("/");
  url.generateHostValue(hostValue);
}

Protocol::~Protocol() = default;

void Protocol::onConnected(ASIO::IOStream* s) {
  XFL::WSProtocol::onConnected(s);
  if (!netClient) {
    s->postClose(true);
    return;
  }
  s->setIOTimeOut(netClient->connector.ioTimeoutSec, 4);
  NCInternal::io_setState(netClient, AClient::Connected);
  sendHTTPRequest(requestTarget.c_str(), hostValue.c_str());
}

void Protocol::verifyHTTPResponse(void* data, unsigned size) {
  static const char NotFound[] = "HTTP/1.1 404";
  if (size >= sizeof(NotFound) - 1 && memcmp(data, NotFound, sizeof(NotFound) - 1) == 0)
    notFoundSeen = true;
  XFL::WSProtocol::verifyHTTPResponse(data, size);
}

void Protocol::onHandShakeCompleted() {
  if (netClient && netClient->connector.onConnected()) {
    session = &netClient->connector.session;
    XFL::WSProtocol::onHandShakeCompleted();
    return;
  }
  if (stream) stream->postClose(true);
}

void Protocol::onError(ASIO::IOStream* s, unsigned op, const ASIO::Error& error) {
  XFL::WSProtocol::onError(s, op, error);
  if (!netClient) return;
  if (notFoundSeen && !netClient->connector.sessionId.empty()) {
    NCInternal::io_onError(netClient, 4, 404, "Session not found");
    netClient->io_onServerLost();
    return;
  }
  NCInternal::io_onError(netClient, 3, error.code(), error.message());
}

void Protocol::onClose(ASIO::IOStream* s) {
  XFL::WSProtocol::onClose(s);
  if (netClient) netClient->connector.onConnectionClosed(this);
}

bool Protocol::onIOIdle(int, int) {
  if (wsState == WsOpen && session && session->connection) session->sendACK();
  return false;
}

void Protocol::onFrameData(unsigned opcode, void* data, unsigned size) {
  // Cut off from the client (closing): what the server still sends before
  // its close is nobody's.
  if (!session) return;
  XFL::WSProtocol::onFrameData(opcode, data, size);
}

void Protocol::resetNC() {
  netClient = nullptr;
  session = nullptr;
}

bool Protocol::tryShutDown() {
  resetNC();
  if (!stream) return false;
  doCloseWS(stream);
  return true;
}

} // namespace SPC
