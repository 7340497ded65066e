#pragma once

// Recording implementations of the call-line and media interfaces for the
// VoIP engine's tests: each records the calls it gets as lines of text, and
// the service runs a real event loop for the posted steps.

#include "ASIO/Processor.h"
#include "MediaDispatcher.h"
#include "MediaEngine.h"
#include "RTFilter.h"
#include "SBCInfo.h"
#include "SessionController.h"
#include "ViE/Channel.h"
#include "VoIPClient.h"
#include "VoIPService.h"
#include "VoIPSession.h"

#include "support/Transcript.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace voiptest {

// Lines of text appended from any thread.
using CallLog = testsupport::Transcript;

// A gate a thread waits at until the test opens it.
class Latch {
public:
  void open();
  void wait();
  bool isOpen() const;

private:
  mutable std::mutex m_mutex;
  std::condition_variable m_cond;
  bool m_open = false;
};

// A stand-in line for suites of the session, registry and media layers: it
// registers nothing itself and records the requests it gets instead of
// calling.
class RecordingClient : public kvx::VoIPClient {
public:
  RecordingClient() : kvx::VoIPClient(Unbound()) {}
  void onCallStarted(ErrorCode) override {}
  void onCallHungUp(ErrorCode) override {}
  void onCallStateChanged(State, bool) override {}
  void onMediaStateChanged(MediaType, State) override {}
  void setSBCURL(const std::string& url) override { log.add("setSBCURL " + url); }
  void addMedia(const std::set<MediaInfo>&) override { log.add("addMedia"); }
  void startCall2(const std::string& number, uint32_t, uint32_t, bool) override {
    log.add("startCall2 " + number);
  }
  void hangUpCall(bool, bool) override { log.add("hangUpCall"); }
  int callConnectedMethod() const override { return 1; }
  kvx::AudioEngine* audioEngine() override { return nullptr; }
  kvx::VideoEngine* videoEngine() override { return nullptr; }
  unsigned nextRTCommandId() override { return ++m_rtId; }
  void sendMessage(const std::string& text) override { log.add("sendMessage " + text); }
  CallLog log;

private:
  std::atomic<unsigned> m_rtId{0};
};

class RecordingSession : public kvx::VoIPSession {
public:
  RecordingSession();
  void callStarted(ErrorCode code) override { log.add("callStarted " + std::to_string(code)); }
  void callHungUp(ErrorCode code) override { log.add("callHungUp " + std::to_string(code)); }
  void callHeld(ErrorCode code, bool held) override {
    log.add("callHeld " + std::to_string(code) + (held ? " 1" : " 0"));
  }
  void DTMFSent(ErrorCode code) override { log.add("DTMFSent " + std::to_string(code)); }
  void messageSent(ErrorCode code, const std::string& requestId) override {
    log.add("messageSent " + std::to_string(code));
    if (!requestId.empty()) log.add("messageFailed " + std::to_string(code) + " " + requestId);
  }
  void chatMessageSent(ErrorCode code) override {
    log.add("chatMessageSent " + std::to_string(code));
  }
  void callStateChanged(const kvx::VoIPNotice&) override { log.add("callStateChanged"); }
  void mediaStateChanged(const kvx::VoIPNotice&) override { log.add("mediaStateChanged"); }
  void mediaEndpointChanged(const kvx::VoIPNotice&) override { log.add("mediaEndpointChanged"); }
  void messageReceived(const kvx::VoIPNotice&) override { log.add("messageReceived"); }
  void chatMessageReceived(const kvx::VoIPNotice&) override { log.add("chatMessageReceived"); }
  void close() override {
    ++closes;
    log.add("close");
  }
  void markAsTestSession() override { test = true; }
  bool isTestSession() const override { return test; }
  void setTestQualityRatio(double r) override { m_ratio = r; }
  double testQualityRatio() const override { return m_ratio; }
  std::string testMediaEndpoint(int mediaType) const override;
  void setTestMediaEndpoint(int mediaType, const std::string& endpoint);
  std::string gwURL() const override;
  void setGwURL(const std::string& url) override;
  std::string ipv6Prefix() const override;
  void setIpv6Prefix(const std::string& prefix) override;
  void announceActiveSpeaker(const std::map<unsigned, int>&) override { log.add("speakers"); }
  void announceSpeechLevels(unsigned, unsigned) override {}
  void announceVolumeLevels(unsigned, unsigned) override {}
  unsigned attrUnsigned(const std::string& name) const override;
  kvx::VoIPClient* client() const override;
  void propagateOnCallMessage(const std::string& text) override { log.add("rt " + text); }

  CallLog log;
  std::atomic<int> closes{0};
  std::atomic<bool> test{false};

private:
  std::atomic<double> m_ratio{0};
  mutable std::mutex m_mutex;
  std::string m_gwURL;
  std::string m_ipv6Prefix;
  std::map<int, std::string> m_testEndpoints;
};

class RecordingDispatcher : public kvx::MediaDispatcher {
public:
  explicit RecordingDispatcher(const boost::shared_ptr<kvx::VoIPSession>& session)
      : kvx::MediaDispatcher(session), m_session(session) {}
  void addEngine(uint32_t type, const boost::shared_ptr<kvx::MediaEngine>& engine) override;
  void removeEngine(uint32_t type) override;
  void removeAllEngines() override;
  void setupAudioEngine(const kvx::UdpEndpoint&, int, bool) override { log.add("setupAudio"); }
  void setupVideoEngine(const kvx::UdpEndpoint&) override { log.add("setupVideo"); }
  void setupControlEngine(const kvx::UdpEndpoint&) override { log.add("setupControl"); }
  void holdAudioEngine(bool) override { log.add("holdAudio"); }
  void sendDTMF(const std::string& d) override { log.add("DTMF " + d); }
  void audioRingingTerminated(bool) override {}
  void videoStreamingStatusChanged(bool) override {}
  void videoOveruseUpdated(int) override {}
  void videoPresentersChainUpdated(kvx::ViE::ViewLayout, const std::vector<unsigned>&,
                                   unsigned long) override {}
  void videoPresentersStackUpdated(kvx::ViE::ViewLayout, unsigned) override {}
  void videoRewindingEnded() override {}
  void videoRenderFramesAvailable() override {}
  void videoStartCaptureDeviceFailure(const kvx::ViE::Device&, const kvx::ViE::DevCapability&,
                                      bool) override {}
  boost::shared_ptr<kvx::MediaEngine> engine(uint32_t type) const override;
  VideoSettings videoSettings() const override { return m_video; }
  void setVideoSettings(const VideoSettings& s) override { m_video = s; }
  void onVideoMediaStateChanged(bool) override {}
  void muteAudioEngine(bool) override {}
  void serverMuteChanged(bool) override {}
  void onCallStateChanged(kvx::VoIPClient::State) override {}
  void onParticipantJoined(const kvx::SessionController::Participant&, bool) override {}
  void onParticipantLeft(const kvx::SessionController::Participant&, bool) override {}
  kvx::VoIPClient* sessionClient() const override { return nullptr; }
  void close() override;

  CallLog log;
  // Runs inside close(), e.g. to come back into the registry.
  std::function<void()> closeHook;
  std::atomic<int> closes{0};

private:
  mutable std::mutex m_mutex;
  boost::shared_ptr<kvx::VoIPSession> m_session;
  std::map<uint32_t, boost::shared_ptr<kvx::MediaEngine>> m_engines;
  VideoSettings m_video;
};

// A media engine with a fixed local port whose stop() can be held at a
// latch.
class RecordingEngine : public kvx::MediaEngine {
public:
  RecordingEngine(uint32_t type, unsigned port) : kvx::MediaEngine(type), m_port(port) {}
  unsigned localReceivePort() const override { return m_port; }
  void stop() override;
  // stop() waits at the gate once set.
  std::shared_ptr<Latch> gate;
  CallLog* log = nullptr;
  std::atomic<int> stops{0};

private:
  unsigned m_port;
};

class RecordingVideoChannel : public kvx::ViE::Channel {
public:
  explicit RecordingVideoChannel(unsigned port) : Channel(0), m_port(port) {}
  unsigned localReceivePort() const override { return m_port; }
  void setup(const Config&) override {}
  void renderFrames(std::map<unsigned, boost::shared_ptr<kvx::ViE::Frame>>&, unsigned&) override {}
  void onVideoFramesAnnounced() override {}
  void participantUpdated(unsigned) override {}
  void stop() override {
    ++stops;
    kvx::MediaEngine::stop();
  }
  std::atomic<int> stops{0};

private:
  unsigned m_port;
};

// The service: a real event loop, a codec table, sessions and dispatchers
// that record, engines with increasing ports. Installed while it lives.
class RecordingService : public kvx::VoIPService {
public:
  RecordingService();
  ~RecordingService() override;

  void setProxyAddress(const std::string&) override {}
  bool running() const override { return true; }
  boost::asio::io_context* ioService() override { return m_loop ? &m_loop->ioService() : nullptr; }
  std::vector<kvx::VoE::Codec> codecs() const override;
  std::string getAppName() const override { return "test"; }
  std::string getAppVersion() const override { return "1.0"; }
  std::string getOSName() const override { return "linux"; }
  bool directTCPEnabled() const override { return true; }
  bool proxyUsageEnabled() const override { return false; }
  std::string proxyAddress() const override { return std::string(); }
  kvx::ResourcesManager* resourcesManager() override { return nullptr; }
  void onSIPEngineStarted() override {}
  void onSIPEngineStopped() override {}
  boost::shared_ptr<kvx::VoIPSession> createSession() override;
  boost::shared_ptr<kvx::MediaDispatcher>
  createMediaDispatcher(const boost::shared_ptr<kvx::VoIPSession>& session) override;
  boost::shared_ptr<kvx::MediaEngine> createVoiceChannel() override;
  boost::shared_ptr<kvx::MediaEngine> createEchoEngine() override;
  boost::shared_ptr<kvx::ViE::Channel> createVideoChannel() override;
  boost::shared_ptr<kvx::MediaEngine> createMediaEngine(uint32_t type,
                                                        const std::string& localAddress) override;
  boost::shared_ptr<kvx::MediaEncryption>
  createMediaEncryption(const kvx::CryptoSuite& local, const kvx::CryptoSuite& remote) override;

  // What a made SRTP context was made from: the keys and types of the
  // local and remote suites' first entries.
  struct Encryption {
    int localType = 0;
    int remoteType = 0;
    std::vector<unsigned char> localKey;
    std::vector<unsigned char> remoteKey;
  };
  // The record behind a context this service made (null for others).
  static const Encryption* encryptionOf(const boost::shared_ptr<kvx::MediaEncryption>& e);

  // Runs the posted steps so far (waits until the loop reached this point).
  void drain();

  void setCodecs(const std::vector<kvx::VoE::Codec>& codecs);
  // The usual table: ISAC/16000 103, opus 120, G722 9, PCMU 0, PCMA 8.
  static std::vector<kvx::VoE::Codec> usualCodecs();

  CallLog log;
  // Engines made so far, in order.
  std::vector<boost::shared_ptr<kvx::MediaEngine>> engines() const;
  // Sessions and dispatchers made so far.
  std::vector<boost::shared_ptr<RecordingSession>> sessions() const;
  std::vector<boost::shared_ptr<RecordingDispatcher>> dispatchers() const;
  // When set, new engines' stop() waits at it.
  std::shared_ptr<Latch> stopGate;

private:
  std::unique_ptr<ASIO::Processor> m_loop;
  mutable std::mutex m_mutex;
  std::vector<kvx::VoE::Codec> m_codecs;
  std::vector<boost::shared_ptr<kvx::MediaEngine>> m_engines;
  std::vector<boost::shared_ptr<RecordingSession>> m_sessions;
  std::vector<boost::shared_ptr<RecordingDispatcher>> m_dispatchers;
  unsigned m_nextPort = 40000;
};

} // namespace voiptest
