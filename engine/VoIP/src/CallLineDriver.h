#pragma once

// The operations of a call line that the network inspector's call tests
// (the bandwidth test) need: set its border controller, its media, start
// and hang up its call, and how the call got through. The call-line layer
// installs the implementation it has; the tests are call lines whose
// operations go through it and whose callbacks it delivers.

#include "VoIPClient.h"

#include <set>
#include <string>

namespace kvx {

class CallLineDriver {
public:
  virtual ~CallLineDriver();

  virtual void setSBCURL(VoIPClient* line, const std::string& url) = 0;
  virtual void addMedia(VoIPClient* line, const std::set<VoIPClient::MediaInfo>& media) = 0;
  virtual void startCall2(VoIPClient* line, const std::string& number, uint32_t sessionId,
                          uint32_t key, bool chat) = 0;
  virtual void hangUpCall(VoIPClient* line, bool active, bool retained) = 0;
  virtual int callConnectedMethod(const VoIPClient* line) const = 0;

  // The installed driver (null: none; the call tests then fail to start).
  static CallLineDriver* instance();
  static void install(CallLineDriver* driver);
};

} // namespace kvx
