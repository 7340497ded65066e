#pragma once

// Where the cloud storage is and how to authenticate to it, and what the
// uploader and downloader share: their states, error kinds and the
// authentication plug-in of their HTTP loader.

#include "ASIO/HTTPLoader.h"

#include <string>

namespace QZV4D {

struct StorageInfo {
  std::string url;          // base URL, no trailing "/"
  std::string containerSid; // container the uploaded files go to
  int authType = 0;         // 1 basic, 2 bearer, anything else none
  std::string authString;   // "user:password" (basic) or the token (bearer)
};

// The states of SCUploader and SCDownloader share their numbers.
enum TransferState : unsigned {
  TransferIdle = 0,
  TransferStarted = 1,
  TransferPreparing = 2,
  TransferTransferring = 3,
  TransferDone = 200,
  TransferFailed = 500,
};

// The first argument of the error reports.
enum ErrorKind : unsigned {
  ErrorOther = 0,
  ErrorLocalFileRead = 1,  // the local file cannot be opened or read
  ErrorLocalFileWrite = 2, // writing the local file failed
  ErrorServer = 3,         // the server answered with an error or unusably
  ErrorNetwork = 4,
};

// The loader's error type (network, server) as an error kind.
unsigned mapLoaderError(unsigned loaderErrorType);

// Splits a basic-authentication string: the first ':' after at least one
// character ends the user name (':' at the start or right after a skipped
// one is skipped); the rest is the password. True when both are non-empty.
bool splitBasicAuth(const std::string& authString, std::string& user, std::string& password);

// A new authentication plug-in for `info`, or null for no authentication.
ASIO::HTTPLoader::Plugin* createAuthPlugin(const StorageInfo& info);

} // namespace QZV4D
