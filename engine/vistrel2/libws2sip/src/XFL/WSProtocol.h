#pragma once

// The WebSocket protocol of one XFL connection: completes the upgrade, then
// hands each received text message (reassembled when the peer sent it in
// fragments) to its session's parser.

#include "Protocols/WEBSocket.h"

#include <string>

namespace XFL {

class WSSession;

class WSProtocol : public Protocols::WEBSocket {
public:
  WSProtocol(unsigned initialSize, unsigned bufferLimit);
  ~WSProtocol() override;

  void onHandShakeCompleted() override;
  void onClose(ASIO::IOStream* stream) override;
  void onFrameData(unsigned opcode, void* data, unsigned size) override;
  void onEmptyFrame(unsigned opcode) override;
  // The peer closed with "going away" (1001).
  virtual void onAway();

  // Not owned; set by the layer that binds the connection to a session.
  WSSession* session;

private:
  void deliverText(void* data, unsigned size);
  void appendFragment(const void* data, unsigned size);

  // The parts of a text message sent in fragments, until its final frame.
  std::string m_fragments;
  bool m_fragmenting;
};

} // namespace XFL
