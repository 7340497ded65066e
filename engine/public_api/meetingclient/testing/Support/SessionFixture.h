#pragma once

// A meeting client session on a real io_context thread whose meeting
// clients are the core suites' (recording call line, recording
// screen-sharing and video controllers), with the twelve recording
// delegates handed over through a delegates getter, as the application's
// provider does. configure() and cleanUp() run the session's own steps on
// the I/O thread; the session's client can be joined to the scripted RT
// bridge.

#include "MeetingClientSession.h"
#include "Support/CoreClientFixture.h"
#include "Support/RtBridgeRun.h"
#include "proxies/DelegatesProvider.h"

#include "CallSync.h"

#include <boost/make_shared.hpp>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace mctest {

// The getter over one set of recording delegates; the session delegate can
// be replaced by the test.
class SetGetter : public tvrq::IDelegatesGetter {
public:
  explicit SetGetter(DelegateSet& d) : m_d(d) {}
  tvrq::IActiveSpeakerNotificationsDelegate* getSpeakersDelegate() override { return &m_d.speaker; }
  tvrq::IAttendeeNotificationsDelegate* getAttendeeDelegate() override { return &m_d.attendee; }
  tvrq::IBundledAttendeeNotificationsDelegate* getBundledAttendeeDelegate() override {
    return &m_d.bundled;
  }
  tvrq::IBroadcasterRecordingNotificationsDelegate* getRecordingBroadcasterDelegate() override {
    return &m_d.recording;
  }
  tvrq::IBroadcasterPresentationNotificationsDelegate*
  getPresentationBroadcasterDelegate() override {
    return &m_d.presentation;
  }
  tvrq::IChatNotificationsDelegate* getChatDelegate() override { return &m_d.chat; }
  tvrq::IRawRTMessageNotificationsDelegate* getRawRTMessageDelegate() override { return &m_d.raw; }
  tvrq::IScreenSharingNotificationsDelegate* getScreenDelegate() override {
    return &m_d.screenSharing;
  }
  tvrq::ISessionNotificationsDelegate* getSessionDelegate() override {
    return session ? session : &m_d.session;
  }
  tvrq::IVideoNotificationsDelegate* getVideoDelegate() override { return &m_d.video; }
  tvrq::IVoIPNotificationsDelegate* getVoIPDelegate() override { return &m_d.voip; }
  tvrq::ISPCRecordingNotificationsDelegate* getSPCRecordingDelegate() override { return &m_d.spc; }
  tvrq::ISessionNotificationsDelegate* session = nullptr;

private:
  DelegateSet& m_d;
};

class SessionWorld {
public:
  explicit SessionWorld(tvrq::types::SessionId own = 2000) : ownId(own) {
    session = boost::make_shared<tvrq::MeetingClientSession>();
    session->setIOService(&io.io());
    session->setClientFactory([this](boost::asio::io_context* ctx) {
      auto c = boost::make_shared<CoreTestClient>(
          ctx, [this](tvrq::VoIPClientDelegate* d) -> boost::shared_ptr<kvx::VoIPClient> {
            auto l = boost::make_shared<IdProxy>(d);
            std::lock_guard<std::mutex> lock(m_mutex);
            lines.push_back(l);
            return l;
          });
      c->ssRecord = &delegates.record;
      ++made;
      return c;
    });
    session->setDelegatesProvider(&getter);
  }
  ~SessionWorld() {
    if (session) cleanUp();
    io.drain();
    session.reset();
  }

  // The session's configuration on the I/O thread, the call established
  // under the own id.
  void configure() {
    io.run([&] {
      session->configureClient();
      client()->setClientId(ownId);
      client()->setStarted(true);
    });
  }
  // The clean-up job as the session's clean-up hands it over.
  void cleanUp() {
    tvrq::call::sync<void>(
        &io.io(), [s = session]() { s->onCleanUp(); }, boost::chrono::seconds(5));
  }
  CoreTestClient* client() const {
    return static_cast<CoreTestClient*>(session->meetingClient().get());
  }
  // The line of the newest client.
  boost::shared_ptr<IdProxy> line() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return lines.empty() ? nullptr : lines.back();
  }
  // RT text the newest client sent.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    const auto l = line();
    if (!l) return out;
    for (const std::string& s : l->log.lines())
      if (s.rfind("sendMessage ", 0) == 0) out.push_back(s.substr(12));
    return out;
  }
  void rt(const std::string& text) {
    io.run([&] { line()->onCallMessage(text); });
  }
  void join(tvrq::types::SessionId id, tvrq::types::MediaFlags flags = 1,
            tvrq::types::AudioKey key = 0,
            tvrq::types::CallOrigin origin = tvrq::types::CallOrigin::Private) {
    io.run([&] {
      tvrq::MeetingAttendee r(id, "'p" + std::to_string(id) + "'", tvrq::types::CallRole::Speaker,
                              key, origin, flags, "", "", 0, false, tvrq::types::MutePolicy::Off,
                              tvrq::types::MutePolicy::Off, tvrq::types::MutePolicy::Off, 0);
      const auto c = session->meetingClient();
      r.setMeetingClient(c);
      r.setLocalAttendee(id == c->getClientId());
      c->getAttendeesController()->onAttendeeJoined(r);
    });
  }

  const tvrq::types::SessionId ownId;
  IoThread io;
  DelegateSet delegates;
  SetGetter getter{delegates};
  boost::shared_ptr<tvrq::MeetingClientSession> session;
  std::vector<boost::shared_ptr<IdProxy>> lines;
  std::atomic<int> made{0};

private:
  std::mutex m_mutex;
};

// The scripted bridge joined to the session's newest client: the bridge's
// messages go in as its call line delivers them, what the client sent goes
// to the bridge, until neither side has more.
class SessionBridge {
public:
  explicit SessionBridge(SessionWorld& w) : m_w(w) { bridge.start(); }
  bool cmd(const std::string& json) {
    const std::string answer = bridge.command(json);
    if (answer.find("\"ev\":\"ok\"") != std::string::npos) return true;
    ADD_FAILURE() << json << " answered '" << answer << "'; the bridge wrote: " << bridge.log();
    return false;
  }
  void pump() {
    pumpRtBridge(
        bridge, m_events, m_sent, [&](const std::string& text) { m_w.rt(text); },
        [&](size_t from) {
          const std::vector<std::string> all = m_w.sent();
          return from >= all.size() ? std::vector<std::string>()
                                    : std::vector<std::string>(all.begin() + from, all.end());
        },
        outLines, inLines);
  }

  testsupport::DPServer bridge{std::string(VX_SOURCE_DIR) + "/tests/peers/rtbridge/rtbridge.js"};
  std::vector<std::string> outLines; // every line the bridge sent
  std::vector<std::string> inLines;  // every line the client sent

private:
  SessionWorld& m_w;
  size_t m_events = 0;
  size_t m_sent = 0;
};

} // namespace mctest
