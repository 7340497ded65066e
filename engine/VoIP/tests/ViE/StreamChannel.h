#pragma once

// A video channel for the stream suites: a real renderer, an id, and a
// record of what the send stream reports to its channel (send qualities,
// start failures) that a test can wait for.

#include "ViE/Channel.h"
#include "ViE/Renderer.h"

#include <boost/make_shared.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace vietest {

class StreamChannel : public kvx::ViE::Channel {
public:
  explicit StreamChannel(uint32_t channelId, uint32_t sessionId = 0x123) : Channel(channelId) {
    m_config.sessionID = sessionId;
    m_renderer = boost::make_shared<class kvx::ViE::Renderer>(this);
  }
  void setup(const Config&) override {}
  void renderFrames(std::map<unsigned, boost::shared_ptr<kvx::ViE::Frame>>&, unsigned&) override {}
  void onVideoFramesAnnounced() override {}
  void participantUpdated(unsigned) override {}
  void stop() override {}

  void onSendQualityChanged(int quality) override {
    std::lock_guard<std::mutex> l(mutex);
    qualities.push_back(quality);
    changed.notify_all();
  }
  void onStartSendStreamFailure(const kvx::ViE::Device& device,
                                const kvx::ViE::DevCapability& capability, bool flag) override {
    std::lock_guard<std::mutex> l(mutex);
    failures.push_back({device, capability, flag});
    changed.notify_all();
  }
  std::vector<int> sentQualities() {
    std::lock_guard<std::mutex> l(mutex);
    return qualities;
  }
  size_t failureCount() {
    std::lock_guard<std::mutex> l(mutex);
    return failures.size();
  }

  struct Failure {
    kvx::ViE::Device device;
    kvx::ViE::DevCapability capability;
    bool flag;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> qualities;
  std::vector<Failure> failures;
};

} // namespace vietest
