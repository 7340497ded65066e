/*
 * Reads upgrade request fields on the server side and writes the upgrade request on the client
 * side. Fields come one at a time through addParam, which stores three of them and passes the rest
 * to the owning socket. The client path needs no object: buildRequest draws a key, puts it in the
 * request and hands it back to the caller.
 */
#include "Protocols/WSRequest.h"

#include "Exception/Exception.h"
#include "Log/Log.h"
#include "NCrypt/Base64.h"
#include "Protocols/WEBSocket.h"
#include "Utils/strutils.h"

#include <openssl/rand.h>

#include <strings.h>

namespace Protocols {

namespace {

bool equalsIC(const Utils::EString& s, const char* z, unsigned n) {
  return s.length() == n && strncasecmp(s.data(), z, n) == 0;
}

} // namespace

WSRequest::WSRequest(WEBSocket* socket_) : socket(socket_) {}

WSRequest::~WSRequest() = default;

void WSRequest::addParam(Utils::EString& name, Utils::EString& value) {
  // The length picks the one name worth comparing, so a field costs at most one comparison. A
  // repeated field replaces the value kept before.
  switch (name.length()) {
  case 6:
    if (equalsIC(name, "origin", 6)) {
      origin = value;
      return;
    }
    break;
  case 10:
    if (equalsIC(name, "user-agent", 10)) {
      userAgent = value;
      return;
    }
    break;
  case 17:
    if (equalsIC(name, "sec-websocket-key", 17)) {
      key = value;
      VXLOGS(Log::DBG, "WebSocket KEY: '" << value.str() << "'");
      return;
    }
    break;
  default:
    break;
  }
  // Also reached by a name that merely shares a length with a kept one, such as "accept" with
  // "origin" (6).
  if (socket) socket->onHTTPParam(name, value);
}

std::string WSRequest::newKey() {
  unsigned char raw[16];
  if (RAND_bytes(raw, sizeof(raw)) != 1)
    Exception::raise("WSRequest::newKey() - no random bytes for Sec-WebSocket-Key");
  std::string key;
  NCrypt::Base64StdEnc::append(key, raw, sizeof(raw), true);
  return key;
}

void WSRequest::buildRequest(std::string& text, const char* path, const char* host,
                             std::string& key) {
  key = newKey();
  Utils::strcatf(text,
                 "GET %s HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nHost: "
                 "%s\r\nPragma: no-cache\r\nCache-Control: no-cache\r\nSec-WebSocket-Key: "
                 "%s\r\nSec-WebSocket-Version: 13\r\n\r\n",
                 path, host, key.c_str());
}

} // namespace Protocols
