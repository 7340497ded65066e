#pragma once

// The client's reading and checking of a WebSocket upgrade response, and the
// server's response builder.

#include "Protocols/HTTP/Response.h"
#include "Utils/EString.h"

#include <string>
#include <vector>

namespace Protocols {

class WSRequest;

class WSResponse : public HTTP::Response {
public:
  WSResponse();
  ~WSResponse() override;

  // Clears the flags and reads the header (status line, then fields).
  void parseResponse(const void* data, unsigned size);
  // Accepts 101 and the redirects 301, 302, 303, 307, 308; raises otherwise.
  void applyFirstLine(Utils::EString& line) override;
  // Checks Upgrade and Connection, notes Sec-WebSocket-Accept (compared with
  // expectedAccept when that is set) and keeps Location.
  void addParam(Utils::EString& name, Utils::EString& value) override;
  // Raises for a redirect and for each missing field.
  void verify();

  // Base64 of SHA-1 (key bytes, then the RFC 6455 GUID): 28 characters.
  static std::string getAcceptKey(const Utils::EString& key);
  // The 101 answer to the request, with the Access-Control block when the
  // request's Origin is one of allowedOrigins (compared without regard to
  // case).
  static void buildOKResponse(std::string& text, const WSRequest& request,
                              const std::vector<std::string>& allowedOrigins = {});

  bool upgradeFound;
  bool connectionFound;
  bool acceptFound;
  std::string location;
  // The Sec-WebSocket-Accept value the request's key calls for; empty: any
  // value is accepted.
  std::string expectedAccept;
};

// "258EAFA5-E914-47DA-95CA-C5AB0DC85B11".
extern const Utils::ConstString WSKeyGUID;

} // namespace Protocols
