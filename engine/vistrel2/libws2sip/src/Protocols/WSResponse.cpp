/*
 * Checks a server's answer to an upgrade request and builds the answer a server sends. Checking
 * takes two calls in order: parseResponse reads the header and raises at once for a wrong value,
 * then verify raises for what never came. The three found flags carry the result between them, and
 * expectedAccept must be set before parsing to have an effect. getAcceptKey computes the value
 * that buildOKResponse sends.
 */
#include "Protocols/WSResponse.h"

#include "Exception/Exception.h"
#include "NCrypt/Base64.h"
#include "NCrypt/Hash.h"
#include "Protocols/WSRequest.h"

#include <strings.h>

namespace Protocols {

// Fixed by RFC 6455. Both ends hash the same text, so changing a single character makes the accept
// values differ from those of every other implementation.
const Utils::ConstString WSKeyGUID("258EAFA5-E914-47DA-95CA-C5AB0DC85B11");

namespace {

bool equalsIC(const Utils::EString& s, const char* z, unsigned n) {
  return s.length() == n && strncasecmp(s.data(), z, n) == 0;
}

bool isRedirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

WSResponse::WSResponse() : upgradeFound(false), connectionFound(false), acceptFound(false) {}

WSResponse::~WSResponse() = default;

void WSResponse::parseResponse(const void* data, unsigned size) {
  // Reset so that fields found in an earlier response cannot satisfy verify for this one.
  // expectedAccept is left alone, as it is set before the call.
  upgradeFound = connectionFound = acceptFound = false;
  firstLinePending = true;
  loadData(data, size);
}

void WSResponse::applyFirstLine(Utils::EString& line) {
  HTTP::Response::applyFirstLine(line);
  // A redirect passes here so that the rest of the header, with its Location, is still read;
  // verify raises for it afterwards.
  if (status == 101 || isRedirect(status)) return;
  Exception::raisef("WSResponse::verify() - Bad HTTP Response status %u [%.*s]", status,
                    static_cast<int>(reason.length()), reason.data());
}

void WSResponse::addParam(Utils::EString& name, Utils::EString& value) {
  switch (name.length()) {
  case 7:
    if (!equalsIC(name, "UPGRADE", 7)) return;
    if (!equalsIC(value, "WEBSOCKET", 9))
      Exception::raisef("Bad UPGRADE method [%.*s] in WS Response",
                        static_cast<int>(value.length()), value.data());
    upgradeFound = true;
    return;
  case 10:
    if (!equalsIC(name, "CONNECTION", 10)) return;
    if (!equalsIC(value, "UPGRADE", 7))
      Exception::raisef("Bad CONNECTION method [%.*s] in WS Response",
                        static_cast<int>(value.length()), value.data());
    connectionFound = true;
    return;
  case 20:
    if (!equalsIC(name, "SEC-WEBSOCKET-ACCEPT", 20)) return;
    // A server that did not compute the answer from our key did not read
    // our request as a WebSocket upgrade (RFC 6455 section 4.1).
    if (!expectedAccept.empty() && value != expectedAccept)
      Exception::raisef("WSResponse::verify() - Bad HTTP Response, [Sec-WebSocket-Accept] "
                        "mismatch [%.*s]",
                        static_cast<int>(value.length()), value.data());
    // Also set when there is no expected value to compare with, so the field has to be present in
    // either case.
    acceptFound = true;
    return;
  case 8:
    if (equalsIC(name, "Location", 8)) location = value.str();
    return;
  default:
    return;
  }
}

void WSResponse::verify() {
  // Tested first because a redirect normally lacks the upgrade fields: the error then names the
  // status instead of a missing Upgrade.
  if (isRedirect(status))
    Exception::raisef("WSResponse::verify() - Bad HTTP Response status (redirect) %u [%.*s]",
                      status, static_cast<int>(reason.length()), reason.data());
  if (!upgradeFound)
    Exception::raise("WSResponse::verify() - Bad HTTP Response, [Upgrade] not found");
  if (!connectionFound)
    Exception::raise("WSResponse::verify() - Bad HTTP Response, [Connection] not found");
  if (!acceptFound)
    Exception::raise("WSResponse::verify() - Bad HTTP Response, [Sec-WebSocket-Accept] not found");
}

std::string WSResponse::getAcceptKey(const Utils::EString& key) {
  // The key is hashed as the text received, not decoded to its 16 bytes. A regular key thus gives
  // 24 + 36 = 60 bytes of input.
  NCrypt::SHA1Hash sha;
  sha.update(key.data(), static_cast<int>(key.length()));
  sha.update(WSKeyGUID.data(), static_cast<int>(WSKeyGUID.length()));
  unsigned char digest[NCrypt::SHA1Hash::DigestLength];
  sha.final(digest);
  std::string out;
  NCrypt::Base64StdEnc::append(out, digest, sizeof(digest), true);
  return out;
}

void WSResponse::buildOKResponse(std::string& text, const WSRequest& request,
                                 const std::vector<std::string>& allowedOrigins) {
  text += "HTTP/1.1 101 Switching Protocols\r\n";
  bool allowed = false;
  // The whole string must match, so an origin with a port does not match an entry without one. A
  // request without an Origin is never allowed, even if the list holds an empty entry.
  for (const std::string& o : allowedOrigins)
    allowed = allowed || (!request.origin.empty() && o.size() == request.origin.length() &&
                          strncasecmp(o.data(), request.origin.data(), o.size()) == 0);
  if (allowed) {
    text += "Access-Control-Allow-Credentials: true\r\n"
            "Access-Control-Allow-Headers: content-type\r\n"
            "Access-Control-Allow-Headers: authorization\r\n"
            "Access-Control-Allow-Headers: x-websocket-extensions\r\n"
            "Access-Control-Allow-Headers: x-websocket-version\r\n"
            "Access-Control-Allow-Headers: x-websocket-protocol\r\n"
            "Access-Control-Allow-Origin: ";
    // The request's own spelling is echoed, not the list entry, because a browser compares this
    // value with its origin, and "*" is not accepted together with credentials.
    text.append(request.origin.data(), request.origin.length());
    text += "\r\n";
  }
  text += "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ";
  text += getAcceptKey(request.key);
  text += "\r\n\r\n";
}

} // namespace Protocols
