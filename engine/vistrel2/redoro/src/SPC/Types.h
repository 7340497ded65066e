#pragma once

// Value types the application hands to the soft-phone client.

#include "SPC/Misc.h"

#include <string>

namespace SPC {

struct DeviceInfo {
  std::string appId;
  std::string appUID;
  std::string stdToken;
  std::string voipToken;
};

struct ConnectInfo {
  std::string url;
  std::string app;
  std::string phone;
  std::string myName;
  std::string subscriptionId;
  std::string subscriptionToken;
  std::string ua;
  DeviceInfo device;
};

struct LookupRequest {
  std::string id;
  std::string number;
  std::string mode; // LM_CALL or LM_SMS
  bool profile = false;
  bool price = false;
};

struct LookupResponse {
  std::string id;
  std::string request;
  std::string response;
  std::string inCountry;
  std::string callPrice;
  std::string smsPrice;
  std::string name;
  std::string profile;
  std::string status;
};

struct StartCallRequest {
  std::string local; // empty: my number
  std::string to;
  DestinationType destinationType = DT_NONE;
  std::string destination;
  std::string remoteName;
  std::string remoteProfile;
  unsigned long transferCallId = 0;
};

// True for the schemes that run over TLS ("https", "wss", any case).
bool isSecureScheme(const std::string& url);

} // namespace SPC
