#pragma once

// What the voice-channel suites share: the voice engine with a long tick
// (tests tick channels by hand), the VoIP service with tone and prompt
// files, sessions with a settable participant table and a dispatcher that
// records ring-back ends, the SIP engine's notices as the channel hands
// them over, and RTP packets built by hand.

#include "MTE/MTEFixture.h"
#include "ResourcesManager.h"
#include "SIPNotice.h"
#include "VoE/Channel.h"
#include "VoE/Engine.h"
#include "support/TempDir.h"

#include <boost/shared_ptr.hpp>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace voetest {

class ChannelSession : public mtetest::P2PSession {
public:
  // The session controller learns the participants as the bridge tells
  // them: joins, media changes and drops against the table set before, and
  // the end of the initial list the first time.
  void setParticipants(const std::map<uint32_t, kvx::SessionController::Participant>& p);
  // Two-way relay of peer-to-peer lines, when set.
  std::function<void(const std::string&)> onRT;

private:
  std::mutex m_mutex;
  bool m_listed = false;
  std::map<uint32_t, kvx::SessionController::Participant> m_table;
};

class ChannelDispatcher : public voiptest::RecordingDispatcher {
public:
  using voiptest::RecordingDispatcher::RecordingDispatcher;
  void audioRingingTerminated(bool busy) override {
    log.add(std::string("ringingTerminated ") + (busy ? "1" : "0"));
  }
};

// The tones and prompts of the folder given.
class Resources : public kvx::ResourcesManager {
public:
  explicit Resources(const std::string& dir) { init(dir); }
};

class ChannelService : public mtetest::Service {
public:
  explicit ChannelService(const std::string& dir) : m_resources(dir) {}
  kvx::ResourcesManager* resourcesManager() override { return &m_resources; }
  boost::shared_ptr<kvx::VoIPSession> createSession() override;
  boost::shared_ptr<kvx::MediaDispatcher>
  createMediaDispatcher(const boost::shared_ptr<kvx::VoIPSession>& session) override;
  std::vector<boost::shared_ptr<ChannelDispatcher>> channelDispatchers() const;

private:
  Resources m_resources;
  mutable std::mutex m_lock;
  std::vector<boost::shared_ptr<ChannelDispatcher>> m_made;
};

// Writes a mono 16-bit WAV of a tone.
void writeTone(const std::string& path, double seconds, double freq = 1000, int rate = 48000);
// An RTP packet: version 2, the payload type, sequence, timestamp, SSRC,
// contributing sources, then `payload` bytes of 0xFF.
std::string rtp(uint8_t pt, uint16_t seq, uint32_t ts, uint32_t ssrc,
                const std::vector<uint32_t>& csrcs = {}, size_t payload = 160);

class ChannelTest : public mtetest::MTETest {
protected:
  void SetUp() override;
  void TearDown() override;

  // Runs fn on the voice engine's thread and waits for it.
  template <class Fn> auto onEngine(Fn fn) -> decltype(fn()) {
    struct Ref {
      boost::asio::io_context& ctx;
      boost::asio::io_context& ioService() { return ctx; }
    } ref{kvx::VoE::Engine::instance()->ioService()};
    return testsupport::onLoop(ref, std::move(fn));
  }
  // A channel of the engine for a new registered session.
  boost::shared_ptr<kvx::VoE::Channel> makeChannel(boost::shared_ptr<ChannelSession>* session);
  // The index of the engine's codec of that name.
  int codecIndex(const std::string& name) const;
  kvx::VoE::Channel::Config config(unsigned bridgePort, const std::string& codec) const;
  // Notices the channels handed to the SIP engine, as "type report".
  std::vector<std::pair<int, std::string>> notices() const;
  // Builds the device manager each channel gets (a scripted module unless
  // a suite says otherwise).
  virtual std::shared_ptr<kvx::VoE::DeviceManager> makeDeviceManager();

  testsupport::TempDir dir;
  voiptest::RecordingClient line;
  ChannelService* channelService = nullptr; // owned as `service`
  std::vector<boost::shared_ptr<kvx::VoE::Channel>> channels;

private:
  mutable std::mutex m_noticeMutex;
  std::vector<std::pair<int, std::string>> m_notices;
};

} // namespace voetest
