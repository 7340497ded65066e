#pragma once

// Masks credentials in text that HTTP code writes to the log: secret query
// parameters (tokens, passwords, keys, signatures) and user information of
// URLs, and the values of Authorization, Proxy-Authorization, Cookie and
// Set-Cookie header lines.

#include <string>

namespace ASIO {
namespace HTTPLogMask {

// True for query parameter names whose values are secrets.
bool isSecretParam(const char* name, size_t len);
// The URL (or request target) with secret parameter values and user
// information replaced by "***".
std::string maskURL(const std::string& url);
// An HTTP header block (request or response) with the request target masked
// and credential header values replaced; the authentication scheme word of
// Authorization lines stays ("Authorization: Basic ***"). Whatever follows
// the header block is replaced by a note of its length.
std::string maskHeaderBlock(const char* text, size_t len);
// A body text with the values of secret JSON members ("access_token": "...")
// and of secret form fields (password=...) replaced by "***"; any other text
// passes unchanged.
std::string maskBodySecrets(const std::string& text);

} // namespace HTTPLogMask
} // namespace ASIO
