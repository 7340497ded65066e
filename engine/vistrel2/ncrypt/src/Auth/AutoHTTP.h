#pragma once

// Waits for the server's 401 and its WWW-Authenticate fields, picks the best
// scheme it supports (NTLM over Basic), and hands over to that plug-in on a
// new connection.

#include "ASIO/HTTPLoader.h"

#include <string>

namespace Auth {

class AutoHTTP : public ASIO::HTTPLoader::Plugin {
public:
  enum Scheme : int { None = 0, Basic = 1, Ntlm = 2 };

  AutoHTTP(const std::string& user, const std::string& password);
  ~AutoHTTP() override;

  void hlpResponseStatusLine(const Utils::EString& line, unsigned status,
                             const Utils::EString& reason) override;
  void hlpResponseHeaderEntry(const Utils::EString& name, const Utils::EString& value) override;
  bool hlpResponseHeaderParsed() override;

  std::string user;
  std::string password;
  bool challenged;
  int selectedScheme;
  // Off: a Basic challenge is not taken (the caller's URL is plain http to
  // another machine, where the password would travel readable).
  bool basicAllowed = true;
};

} // namespace Auth
