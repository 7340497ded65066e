#pragma once

// The server's reading of a WebSocket upgrade request, and the client's
// request builder. The kept fields are views into the received header bytes,
// valid only while the header is being handled.

#include "Protocols/HTTP/Request.h"
#include "Utils/EString.h"

#include <string>

namespace Protocols {

class WEBSocket;

class WSRequest : public HTTP::Request {
public:
  explicit WSRequest(WEBSocket* socket);
  ~WSRequest() override;

  // Keeps Origin, User-Agent and Sec-WebSocket-Key; hands every other field
  // to the socket's onHTTPParam.
  void addParam(Utils::EString& name, Utils::EString& value) override;

  // Draws a new key into `key` and writes the upgrade request into `text`.
  static void buildRequest(std::string& text, const char* path, const char* host, std::string& key);
  // 16 bytes from the cryptographically strong random source, in padded
  // standard Base64 (24 characters). Raises when the source fails.
  static std::string newKey();

  WEBSocket* socket;
  Utils::EString key;
  Utils::EString origin;
  Utils::EString userAgent;
};

} // namespace Protocols
