#pragma once

// What the call line's suites share: a VoIP service with a real event loop
// whose sessions are the engine's own (dispatchers that record), a notice
// clock the test advances by hand, every notice handed to the signalling
// engine (taken here instead of the engine), and a call line whose callbacks
// are lines of text. The line lives and is driven on the service's loop, as
// the meeting client drives it.

#include "Recording.h"
#include "VoIPClient.h"
#include "VoIPClientImpl.h"

#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace calltest {

// A notice clock that moves only when told.
class ManualClock : public kvx::NoticeClock {
public:
  std::unique_ptr<Wait> wait(std::chrono::milliseconds delay,
                             std::function<void(bool)> fn) override;
  // Loop thread: moves the clock on and runs the waits that came due, in
  // deadline order.
  void advance(std::chrono::milliseconds by);
  size_t armed() const;

private:
  struct Pending;
  class ManualWait;
  std::chrono::milliseconds m_now{0};
  std::vector<std::shared_ptr<Pending>> m_pending;
};

// The dispatcher of a session, recording mutes.
class MuteDispatcher : public voiptest::RecordingDispatcher {
public:
  using RecordingDispatcher::RecordingDispatcher;
  void muteAudioEngine(bool mute) override { log.add(mute ? "mute 1" : "mute 0"); }
  void serverMuteChanged(bool muted) override { log.add(muted ? "server 1" : "server 0"); }
  void setVideoSettings(const VideoSettings& s) override {
    log.add("videoSettings");
    RecordingDispatcher::setVideoSettings(s);
  }
};

class LineService : public voiptest::RecordingService {
public:
  boost::shared_ptr<kvx::VoIPSession> createSession() override;
  boost::shared_ptr<kvx::MediaDispatcher>
  createMediaDispatcher(const boost::shared_ptr<kvx::VoIPSession>& session) override;
  std::vector<boost::shared_ptr<MuteDispatcher>> muteDispatchers() const;

private:
  mutable std::mutex m_mutex;
  std::vector<boost::shared_ptr<MuteDispatcher>> m_made;
};

// The owner: every callback as a line of text.
class TestLine : public kvx::VoIPClient {
public:
  void onCallStarted(ErrorCode c) override { log.add("started " + std::to_string(c)); }
  void onCallHungUp(ErrorCode c) override { log.add("hungUp " + std::to_string(c)); }
  void onCallMuted(ErrorCode c) override { log.add("muted " + std::to_string(c)); }
  void onCallHeld(ErrorCode c) override { log.add("held " + std::to_string(c)); }
  void onCallStateChanged(State s, bool resumed) override {
    log.add("state " + std::to_string(s) + (resumed ? " resumed" : ""));
  }
  void onRetainedCallStateChanged(State s) override { log.add("retained " + std::to_string(s)); }
  void onMediaStateChanged(MediaType m, State s) override {
    log.add("media " + std::to_string(m) + " " + std::to_string(s));
  }
  void onCallMessage(const std::string& text) override { log.add("rt " + text); }
  void onChatMessage(const ChatMessage& m) override { log.add("chat " + m.from + " " + m.text); }
  voiptest::CallLog log;
};

// A notice as one line: type, media ("1/0/-1" type/mode/codec) and the
// attributes named.
std::string describe(const kvx::SIPNotice& n, const std::vector<std::string>& attributes);

class CallLineTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  template <class Fn> auto onLoop(Fn fn) -> decltype(fn()) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    boost::asio::post(*service->ioService(), [&task] { task(); });
    return result.get();
  }
  // Runs what the loop holds so far (the session's posted callbacks).
  void drain() { service->drain(); }
  void advance(int ms);
  // Notices seen so far (copies), and their lines with these attributes.
  std::vector<kvx::SIPNotice> notices();
  std::vector<std::string> noticeLines(const std::vector<std::string>& attributes = {});
  void clearNotices();
  // A call-state or media-state notice for the line's current session, as
  // the signalling layer reports it, handled on the loop.
  void callState(int state, uint32_t sessionId = 0, bool gateway = false);
  void mediaState(int type, int mode, int state,
                  const std::vector<std::pair<std::string, std::string>>& more = {});
  void rt(const std::string& text);
  kvx::VoIPClientImpl& impl() { return *line->implementation(); }
  boost::shared_ptr<MuteDispatcher> dispatcherOfCurrent();

  std::unique_ptr<LineService> service;
  ManualClock clock;
  std::unique_ptr<TestLine> line;

private:
  std::mutex m_mutex;
  std::vector<kvx::SIPNotice> m_notices;
};

} // namespace calltest
