#pragma once

// The operations of a call line that the network inspector's call tests
// (the bandwidth and the VoIP services tests) need: set its border
// controller, its media, start and hang up its call, and how the call got
// through. The call-line layer installs the implementation it has; the tests
// are call lines whose operations go through it and whose callbacks it
// delivers.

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

// A call line whose operations go through the installed driver. It registers
// with the call-line registry (which makes its session) when built, sets its
// border controller, and unregisters when destroyed. Throws when no driver
// is installed.
class DrivenCallLine : public VoIPClient {
public:
  explicit DrivenCallLine(const std::string& sbcUrl);
  ~DrivenCallLine() override;

  void setSBCURL(const std::string& url) override;
  void addMedia(const std::set<MediaInfo>& media) override;
  void startCall2(const std::string& number, uint32_t sessionId, uint32_t key, bool chat) override;
  void hangUpCall(bool active, bool retained) override;
  // 1 without a driver.
  int callConnectedMethod() const override;
  AudioEngine* audioEngine() override { return nullptr; }
  VideoEngine* videoEngine() override { return nullptr; }
  unsigned nextRTCommandId() override { return ++m_rtCommandId; }
  void sendMessage(const std::string&) override {}

private:
  unsigned m_rtCommandId = 0;
};

} // namespace kvx
