#pragma once

// Real call sessions over the recording service: a line and an audio facade
// that record what the session hands them, and a dispatcher that records the
// controller's participant reports.

#include "AudioEngine.h"
#include "OLCManager.h"
#include "Recording.h"
#include "SessionController.h"
#include "VoIPSession.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sessiontest {

// The facade notifications of a line's audio engine, as its agent hears
// them (volumes in percent).
class RecordingAudio : public kvx::AudioEngine {
public:
  class Agent : public kvx::AudioEngine::Agent {
  public:
    void onActiveSpeakerUpdated(unsigned, unsigned) override {}
    void onActiveSpeakerUpdated(const std::map<unsigned, int>& levels) override {
      std::string s = "speakers";
      for (const auto& e : levels)
        s += " " + std::to_string(e.first) + "=" + std::to_string(e.second);
      log->add(s);
    }
    void onSpeechLevelsUpdated(unsigned in, unsigned out) override {
      log->add("speech " + std::to_string(in) + " " + std::to_string(out));
    }
    void onVolumeLevelsUpdated(int mic, int speaker) override {
      log->add("volume " + std::to_string(mic) + " " + std::to_string(speaker));
    }
    void onPlayoutDeviceChecked(int, unsigned, bool) override {}
    void onRecordDeviceChecked(int, unsigned) override {}
    voiptest::CallLog* log = nullptr;
  };
  // Bound to no session: announcing is switched on here, not in a session.
  RecordingAudio() : kvx::AudioEngine(nullptr) {
    enableSpeechLevelsAnnounce(true);
    enableVolumeLevelsAnnounce(true);
    enableActiveSpeakerAnnounce(true);
    setAgent(&m_agent);
  }
  void setLog(voiptest::CallLog* log) { m_agent.log = log; }

private:
  Agent m_agent;
};

// A line recording every entry point and callback the session calls, each
// with the thread it ran on checked by the test.
class Line : public voiptest::RecordingClient {
public:
  Line() { audio.setLog(&log); }
  uint32_t sessionID() const override { return sid.load(); }
  kvx::AudioEngine* audioEngine() override { return &audio; }

  void onCallStartedHandler(ErrorCode c) override { add("started " + std::to_string(c)); }
  void onCallHeldHandler(ErrorCode c, bool held) override {
    add("held " + std::to_string(c) + (held ? " 1" : " 0"));
  }
  void onCallStateChangedHandler(const kvx::VoIPNotice& n,
                                 const boost::shared_ptr<kvx::VoIPSession>&) override {
    add("state " + (n.hasAttribute("call_state") ? n.attribute("call_state") : std::string()));
  }
  void onMediaStateChangedHandler(const kvx::VoIPNotice&) override { add("mediaState"); }
  void onMediaEndpointChangedHandler(const kvx::VoIPNotice&) override { add("endpoint"); }
  void onCallMessageHandler(const std::string& text) override { add("message " + text); }
  void onCallTerminateDetailsHandler(const kvx::VoIPNotice&) override { add("terminate"); }
  void onCallHungUp(ErrorCode c) override { add("hungUp " + std::to_string(c)); }
  void onCallMuted(ErrorCode c) override { add("muted " + std::to_string(c)); }
  void onDTMFSent(ErrorCode c) override { add("dtmf " + std::to_string(c)); }
  void onMessageSent(ErrorCode c) override { add("messageSent " + std::to_string(c)); }
  void onChatMessageSent(ErrorCode c) override { add("chatSent " + std::to_string(c)); }
  void onCallStateChanged(State s, bool f) override {
    add("callState " + std::to_string(s) + (f ? " 1" : " 0"));
  }
  void onRetainedCallStateChanged(State s) override { add("retainedState " + std::to_string(s)); }
  void onMediaStateChanged(MediaType t, State s) override {
    add("media " + std::to_string(t) + " " + std::to_string(s));
  }
  void onCallMessage(const std::string& text) override { add("rt " + text); }
  void onChatMessage(const ChatMessage& m) override { add("chat " + m.from + " " + m.text); }
  void onBroadcastStateChanged(MediaType t, bool enabled, bool presenter) override {
    add("broadcast " + std::to_string(t) + (enabled ? " 1" : " 0") + (presenter ? " 1" : " 0"));
  }

  // Lines added on another thread than `thread` (when set).
  std::atomic<int> offThread{0};
  std::thread::id thread;
  std::atomic<uint32_t> sid{0};
  RecordingAudio audio;

private:
  void add(const std::string& line) {
    if (thread != std::thread::id() && std::this_thread::get_id() != thread) ++offThread;
    log.add(line);
  }
};

// Takes `engines` around each report, as the real dispatcher takes its lock
// around its engines (which ask the controller for its participants under
// it).
class ReportDispatcher : public voiptest::RecordingDispatcher {
public:
  using voiptest::RecordingDispatcher::RecordingDispatcher;
  void onParticipantJoined(const kvx::SessionController::Participant& p, bool bundle) override {
    std::lock_guard<std::mutex> lock(engines);
    log.add("joined " + std::to_string(p.id) + (bundle ? " 1" : " 0"));
  }
  void onParticipantLeft(const kvx::SessionController::Participant& p, bool bundle) override {
    std::lock_guard<std::mutex> lock(engines);
    log.add("left " + std::to_string(p.id) + (bundle ? " 1" : " 0"));
  }
  std::mutex engines;
  void onCallStateChanged(kvx::VoIPClient::State s) override {
    log.add("callState " + std::to_string(s));
  }
};

// The recording service making real sessions and reporting dispatchers.
class SessionService : public voiptest::RecordingService {
public:
  boost::shared_ptr<kvx::VoIPSession> createSession() override {
    return boost::shared_ptr<kvx::VoIPSession>(new kvx::VoIPSession());
  }
  boost::shared_ptr<kvx::MediaDispatcher>
  createMediaDispatcher(const boost::shared_ptr<kvx::VoIPSession>& session) override {
    auto d = boost::shared_ptr<ReportDispatcher>(new ReportDispatcher(session));
    std::lock_guard<std::mutex> lock(m_lock);
    made.push_back(d);
    return d;
  }
  boost::shared_ptr<ReportDispatcher> dispatcher(size_t i) {
    std::lock_guard<std::mutex> lock(m_lock);
    return made.at(i);
  }

private:
  std::mutex m_lock;
  std::vector<boost::shared_ptr<ReportDispatcher>> made;
};

} // namespace sessiontest
