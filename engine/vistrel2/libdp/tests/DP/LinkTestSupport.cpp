/*
 * Implements the recording protocol, the hex helpers and the dialling of a test link. The
 * protocol's callbacks write into a shared LinkEvents under its mutex, while the test thread polls
 * the same object. Calls on the connection itself go through onLoop, so that they run on the
 * loop's thread.
 */
#include "DP/LinkTestSupport.h"

#include "ASIO/Error.h"

#include <cstdio>
#include <thread>

namespace DPLinkTest {

bool RecordingProtocol::applyPacket(DP::Packets::BasePacket* packet) {
  {
    // The lock ends before the base protocol runs. The mutex is not recursive, so an override such
    // as onPong, if reached from there, would otherwise block on it.
    std::lock_guard<std::mutex> lock(events->mutex);
    events->applied.push_back(packet->type());
    events->bodies.push_back(hexOf(packet->bufferData(), packet->bufferSize()));
  }
  switch (packet->type()) {
  case 0x1: // the base table: KeepAlive, Ready, Bye, Ping, Pong, StartTLS
  case 0x9:
  case 0xA:
  case 0xB:
  case 0xC:
  case 0xA03:
    return DP::ControlProtocol::applyPacket(packet);
  default: // control packets: recorded only
    return true;
  }
}

void RecordingProtocol::onPong(unsigned rtt) {
  DP::ControlProtocol::onPong(rtt);
  std::lock_guard<std::mutex> lock(events->mutex);
  events->rtts.push_back(rtt);
}

void RecordingProtocol::onError(ASIO::IOStream* s, unsigned op, const ASIO::Error& error) {
  {
    std::lock_guard<std::mutex> lock(events->mutex);
    events->errors.push_back(error.message());
  }
  DP::ControlProtocol::onError(s, op, error);
}

void RecordingProtocol::onClose(ASIO::IOStream* s) {
  // The base class goes first, so a test that sees the count rise knows the base handling of the
  // close has finished.
  DP::ControlProtocol::onClose(s);
  std::lock_guard<std::mutex> lock(events->mutex);
  ++events->closed;
}

std::string hexOf(const void* data, size_t size) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < size; ++i) {
    snprintf(b, sizeof b, "%02X", static_cast<const uint8_t*>(data)[i]);
    if (i) out += ' ';
    out += b;
  }
  return out;
}

// Any character that is not a hex digit is skipped, even between the two digits of a byte, and an
// unpaired last digit is dropped. For "1C" the value is 1 * 16 + 12 = 28.
std::string bytes(const std::string& hex) {
  std::string out;
  int nibbles = 0;
  unsigned v = 0;
  for (char c : hex) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      continue;
    v = v * 16 + static_cast<unsigned>(d);
    if (++nibbles == 2) {
      out += static_cast<char>(v);
      nibbles = 0;
      v = 0;
    }
  }
  return out;
}

void RawLinkTest::dial(Protocols::IProtocol* protocol, const char* name) {
  conn.reset(new ASIO::ClientConnection(ctx(), protocol, name));
  onLoop(loop, [this] {
    conn->connect(0x7F000001u, static_cast<int>(listener.port()), 5);
    return 0;
  });
  peer = listener.accept();
  ASSERT_TRUE(peer.valid());
  // The raw end can be accepted before the client side has handled its own completion, so the
  // state is polled on the loop.
  ASSERT_TRUE(waitFor([this] {
    return onLoop(loop, [this] { return conn->getState() == ASIO::IOStream::Connected; });
  }));
}

void RawLinkTest::TearDown() {
  // The close needs a running loop, so the base TearDown, which stops it, comes last. There is no
  // connection if dial was never reached.
  if (conn)
    onLoop(loop, [this] {
      conn->close();
      return 0;
    });
  conn.reset();
  LoopTest::TearDown();
}

} // namespace DPLinkTest
