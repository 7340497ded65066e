#include "Auth/BaseHTTP.h"

#include "Exception/Exception.h"
#include "NCrypt/Base64.h"

namespace Auth {

BaseHTTP::BaseHTTP(const std::string& user_, const std::string& password_)
    : user(user_), password(password_) {}

BaseHTTP::~BaseHTTP() = default;

bool BaseHTTP::hlpCompleteRequestBuf(std::string& out) {
  const std::string pair = user + ':' + password;
  out += "Authorization: Basic ";
  NCrypt::Base64StdEnc::append(out, pair.data(), static_cast<unsigned>(pair.size()), true);
  out += "\r\n";
  return false;
}

BearerHTTP::BearerHTTP(const std::string& token_) : token(token_) {
  for (char c : token)
    if (c == '\r' || c == '\n' || c == '\0') Exception::raise("Bearer token with a line break");
}

BearerHTTP::~BearerHTTP() = default;

bool BearerHTTP::hlpCompleteRequestBuf(std::string& out) {
  out += "Authorization: Bearer ";
  out += token;
  out += "\r\n";
  return false;
}

} // namespace Auth
