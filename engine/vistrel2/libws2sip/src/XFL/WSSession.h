#pragma once

// An XFL session over WebSocket: frames become WebSocket text frames (masked
// when this end is the client), acknowledgements are sent on request, and a
// server session answers every acknowledgement it receives with its own.

#include "XFL/BaseSession.h"

#include <string>

namespace XFL {

class WSSession : public BaseSession {
public:
  explicit WSSession(bool client);
  ~WSSession() override;

  OutFrame* createOutFrame(const char* text, unsigned length, unsigned id) override;
  void onACKReceived(unsigned lastReceivedId) override;

  // Acknowledges lastInId now; nothing without a connection.
  void sendACK();
  // One text frame outside the numbering (not queued, not resent).
  void sendL0XML(const std::string& text);
  // Starts the WebSocket closing handshake and lets go of the connection;
  // false without a connection.
  bool doCloseWS();

  bool client;
};

} // namespace XFL
