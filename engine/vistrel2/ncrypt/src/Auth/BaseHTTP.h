#pragma once

// Stateless HTTP authentication plug-ins that add their Authorization line
// to every request: Basic (user and password) and Bearer (a token).

#include "ASIO/HTTPLoader.h"

#include <string>

namespace Auth {

class BaseHTTP : public ASIO::HTTPLoader::Plugin {
public:
  BaseHTTP(const std::string& user, const std::string& password);
  ~BaseHTTP() override;

  // Appends "Authorization: Basic " base64(user ':' password) CR LF.
  bool hlpCompleteRequestBuf(std::string& out) override;

  std::string user;
  std::string password;
};

class BearerHTTP : public ASIO::HTTPLoader::Plugin {
public:
  // Raises when the token holds a line break (it would end the header line).
  explicit BearerHTTP(const std::string& token);
  ~BearerHTTP() override;

  // Appends "Authorization: Bearer " token CR LF.
  bool hlpCompleteRequestBuf(std::string& out) override;

  std::string token;
};

} // namespace Auth
