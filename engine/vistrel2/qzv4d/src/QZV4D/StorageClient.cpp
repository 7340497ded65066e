#include "QZV4D/StorageClient.h"

#include "ASIO/BaseHTTPLoader.h"
#include "Auth/BaseHTTP.h"
#include "Log/Log.h"

namespace QZV4D {

unsigned mapLoaderError(unsigned loaderErrorType) {
  switch (loaderErrorType) {
  case ASIO::BaseHTTPLoader::NetworkError:
    return ErrorNetwork;
  case ASIO::BaseHTTPLoader::ServerError:
    return ErrorServer;
  default:
    return ErrorOther;
  }
}

bool splitBasicAuth(const std::string& authString, std::string& user, std::string& password) {
  user.clear();
  password.clear();
  size_t start = 0;
  for (size_t i = 0; i < authString.size(); ++i) {
    if (authString[i] != ':') continue;
    if (i == start) {
      // Nothing since the last skipped ':': skip this one too.
      start = i + 1;
      continue;
    }
    user = authString.substr(start, i - start);
    password = authString.substr(i + 1);
    return !password.empty();
  }
  return false;
}

ASIO::HTTPLoader::Plugin* createAuthPlugin(const StorageInfo& info) {
  switch (info.authType) {
  case 1: {
    std::string user, password;
    if (splitBasicAuth(info.authString, user, password)) return new Auth::BaseHTTP(user, password);
    VXLOG(Log::PNC, "Storage auth string is unusable for basic authentication");
    return new Auth::BaseHTTP(info.authString, std::string());
  }
  case 2:
    return new Auth::BearerHTTP(info.authString);
  default:
    return nullptr;
  }
}

} // namespace QZV4D
