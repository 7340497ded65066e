#pragma once

// A meeting client over the VoIP tests' recording call line on a real I/O
// thread, with all twelve recording delegates on one record, the own session
// id the line reports in the test's hands, and a ringing timer the test
// fires by hand.

#include "AttendeesController.h"
#include "MeetingAttendee.h"
#include "MeetingClient.h"
#include "Recording.h"
#include "RecordingDelegates.h"
#include "ScreenSharingController.h"
#include "Support/RTClientFixture.h"
#include "VideoController.h"
#include "VoIPClientProxy.h"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace mctest {

// The recording line with the session id the established call reports.
class IdLine : public voiptest::RecordingClient {
public:
  uint32_t sessionID() const override { return id.load(); }
  std::atomic<uint32_t> id{77};
};
using IdProxy = tvrq::VoIPClientProxyT<IdLine>;

// The screen-sharing controller's calls as lines; the presenter is set by
// the test.
class RecordingScreenSharing : public tvrq::ScreenSharingController {
public:
  RecordingScreenSharing(const boost::shared_ptr<tvrq::MeetingClient>& client,
                         meetingtest::CallRecord& record)
      : tvrq::ScreenSharingController(client), m_record(record) {}
  void stopCapturing() override { m_record.add("ss stopCapturing"); }
  bool isActive() const override { return active; }
  bool stopScreenSharing(bool notify) override {
    m_record.add(std::string("ss stopScreenSharing ") + (notify ? "1" : "0"));
    return true;
  }
  void handleScreenSharingMediaStarted() override {
    m_record.add("ss handleScreenSharingMediaStarted");
  }
  void handleScreenSharingMediaStopped() override {
    m_record.add("ss handleScreenSharingMediaStopped");
  }
  tvrq::types::SessionId getPresenterId() const override { return presenter; }
  void performStartSharingSequence(tvrq::types::SessionId id) override {
    m_record.add("ss performStartSharingSequence " + std::to_string(id));
  }
  void onBroadcastStateChanged(bool a, bool b) override {
    m_record.add(std::string("ss onBroadcastStateChanged ") + (a ? "1 " : "0 ") + (b ? "1" : "0"));
  }
  int getWhiteboardMode() const override { return mode; }
  bool isWhiteboardAllowed() const override { return whiteboardAllowed; }
  // What the notification handlers tell the controller.
  void handleHoldStateChanged(bool hold) override {
    m_record.add(std::string("ss handleHoldStateChanged ") + (hold ? "1" : "0"));
  }
  void onBroadcastPromoted(tvrq::types::SessionId id,
                           const tvrq::types::ProposalParams& p) override {
    m_record.add("ss onBroadcastPromoted " + std::to_string(id) +
                 " mode=" + std::to_string(p.mode) + ",from=" + std::to_string(p.from));
  }
  void onAttendeeBroadcastCanceled(tvrq::types::SessionId id) override {
    m_record.add("ss onAttendeeBroadcastCanceled " + std::to_string(id));
  }
  void onAttendeeBroadcastDenied(tvrq::types::SessionId id) override {
    m_record.add("ss onAttendeeBroadcastDenied " + std::to_string(id));
  }
  void onAttendeeBroadcastTimeout(tvrq::types::SessionId id) override {
    m_record.add("ss onAttendeeBroadcastTimeout " + std::to_string(id));
  }
  void onAttendeeBroadcastHangup(tvrq::types::SessionId id) override {
    m_record.add("ss onAttendeeBroadcastHangup " + std::to_string(id));
  }
  void onAttendeeBroadcastRevoked(tvrq::types::SessionId id) override {
    m_record.add("ss onAttendeeBroadcastRevoked " + std::to_string(id));
  }
  void onAttendeeBroadcastStarted(tvrq::types::SessionId id) override {
    m_record.add("ss onAttendeeBroadcastStarted " + std::to_string(id));
  }
  void onAttendeeBroadcastStopped(tvrq::types::SessionId id) override {
    m_record.add("ss onAttendeeBroadcastStopped " + std::to_string(id));
  }
  void handleAttendeeDropped(tvrq::types::SessionId id) override {
    m_record.add("ss handleAttendeeDropped " + std::to_string(id));
  }
  void handleAttendeeMediaChanged(tvrq::types::SessionId id, tvrq::types::MediaFlags now,
                                  tvrq::types::MediaFlags before) override {
    m_record.add("ss handleAttendeeMediaChanged " + std::to_string(id) + " " + std::to_string(now) +
                 " " + std::to_string(before));
  }
  void onAttendeeSubConferenceEnter(tvrq::types::SessionId id, int room) override {
    m_record.add("ss onAttendeeSubConferenceEnter " + std::to_string(id) + " " +
                 std::to_string(room));
  }
  void onAttendeeSubConferenceLeave(tvrq::types::SessionId id) override {
    m_record.add("ss onAttendeeSubConferenceLeave " + std::to_string(id));
  }

  std::atomic<bool> active{false};
  std::atomic<tvrq::types::SessionId> presenter{0};
  std::atomic<int> mode{0};
  std::atomic<bool> whiteboardAllowed{false};

private:
  meetingtest::CallRecord& m_record;
};

// The notification handlers' calls on the video controller as lines
// ("vc ..."), in the record of the screen-sharing controller's.
class RecordingVideoController : public tvrq::VideoController {
public:
  RecordingVideoController(const boost::shared_ptr<tvrq::MeetingClient>& client,
                           meetingtest::CallRecord& record)
      : tvrq::VideoController(client), m_record(record) {}
  void handleAttendeeJoined(tvrq::types::SessionId id) override {
    m_record.add("vc handleAttendeeJoined " + std::to_string(id));
  }
  void handleAttendeeDropped(tvrq::types::SessionId id) override {
    m_record.add("vc handleAttendeeDropped " + std::to_string(id));
  }
  void handleVideoProposal(tvrq::types::SessionId id, bool allowed) override {
    m_record.add("vc handleVideoProposal " + std::to_string(id) + (allowed ? " 1" : " 0"));
  }
  void handleVideoReject() override { m_record.add("vc handleVideoReject"); }
  void handleAttendeeMediaChanged(tvrq::types::SessionId id, unsigned flags,
                                  unsigned before) override {
    m_record.add("vc handleAttendeeMediaChanged " + std::to_string(id) + " " +
                 std::to_string(flags) + " " + std::to_string(before));
  }
  void handleAttendeeSubConferenceEnter(tvrq::types::SessionId id, int room) override {
    m_record.add("vc handleAttendeeSubConferenceEnter " + std::to_string(id) + " " +
                 std::to_string(room));
  }
  void handleAttendeeSubConferenceLeave(tvrq::types::SessionId id) override {
    m_record.add("vc handleAttendeeSubConferenceLeave " + std::to_string(id));
  }

private:
  meetingtest::CallRecord& m_record;
};

class CoreTestClient : public tvrq::MeetingClient {
public:
  using tvrq::MeetingClient::MeetingClient;
  using tvrq::MeetingClient::screenSharingStats;
  using tvrq::MeetingClient::setClientId;
  using tvrq::MeetingClient::setMeetingSessionParameters;
  using tvrq::MeetingClient::setStarted;

  // The armed wait: its length and completion; cancelled ones complete
  // with operation_aborted through the loop, as asio's do.
  unsigned armedMs = 0;
  int arms = 0;
  std::function<void(const boost::system::error_code&)> armed;

  // Where the recording screen-sharing controller writes.
  meetingtest::CallRecord* ssRecord = nullptr;

  // Ends the armed wait as its expiry would.
  void expire() {
    auto done = std::move(armed);
    armed = nullptr;
    if (done) done(boost::system::error_code());
  }

protected:
  boost::shared_ptr<tvrq::ScreenSharingController>
  makeScreenSharingController(const boost::shared_ptr<tvrq::MeetingClient>& self) override {
    return boost::make_shared<RecordingScreenSharing>(self, *ssRecord);
  }
  boost::shared_ptr<tvrq::VideoController>
  makeVideoController(const boost::shared_ptr<tvrq::MeetingClient>& self) override {
    return boost::make_shared<RecordingVideoController>(self, *ssRecord);
  }
  void armRingingTimer(unsigned ms,
                       std::function<void(const boost::system::error_code&)> done) override {
    armedMs = ms;
    ++arms;
    armed = std::move(done);
  }
  void cancelRingingTimer() override {
    auto done = std::move(armed);
    armed = nullptr;
    if (done)
      boost::asio::post(*ioService(), [done] { done(boost::asio::error::operation_aborted); });
  }
};

struct DelegateSet {
  meetingtest::CallRecord record;
  meetingtest::RecordingSessionDelegate session{record};
  meetingtest::RecordingVoIPDelegate voip{record};
  meetingtest::RecordingAttendeeDelegate attendee{record};
  meetingtest::RecordingBundledAttendeeDelegate bundled{record};
  meetingtest::RecordingChatDelegate chat{record};
  meetingtest::RecordingScreenSharingDelegate screenSharing{record};
  meetingtest::RecordingRawRTMessageDelegate raw{record};
  meetingtest::RecordingActiveSpeakerDelegate speaker{record};
  meetingtest::RecordingBroadcasterRecordingDelegate recording{record};
  meetingtest::RecordingBroadcasterPresentationDelegate presentation{record};
  meetingtest::RecordingSPCRecordingDelegate spc{record};
  meetingtest::RecordingVideoDelegate video{record};

  void installOn(tvrq::MeetingClient& c) {
    c.setDelegates(&session, &voip, &attendee, &bundled, &chat, &screenSharing, &raw, &speaker,
                   &recording, &presentation, &spc, &video);
  }
  // The session and VoIP delegates' lines (attendee reports left out).
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const std::string& l : record.lines())
      if (l.rfind("session", 0) == 0 || l.rfind("voip", 0) == 0 || l.rfind("video", 0) == 0)
        out.push_back(l);
    return out;
  }
};

class CoreClient {
public:
  explicit CoreClient(IoThread& io) : m_io(io) {
    client = boost::make_shared<CoreTestClient>(
        &io.io(), [this](tvrq::VoIPClientDelegate* d) -> boost::shared_ptr<kvx::VoIPClient> {
          auto l = boost::make_shared<IdProxy>(d);
          line = l.get();
          return l;
        });
    client->ssRecord = &delegates.record;
    m_io.run([this] {
      client->createMeetingObjects();
      delegates.installOn(*client);
    });
  }
  ~CoreClient() {
    m_io.run([this] {
      client->destroyMeetingObjects();
      client->destroyDelegates();
    });
    m_io.drain();
    client.reset();
  }
  template <class F> void onIo(F f) { m_io.run(f); }
  // The call established as the line reports it, with the own attendee
  // joined with these media flags.
  void establish(tvrq::types::MediaFlags flags = 1) {
    m_io.run([&] { line->onCallStateChanged(kvx::VoIPClient::State(4), false); });
    join(line->id.load(), flags);
  }
  void join(tvrq::types::SessionId id, tvrq::types::MediaFlags flags = 1,
            tvrq::types::CallRole role = tvrq::types::CallRole::Speaker) {
    m_io.run([&] {
      tvrq::MeetingAttendee r(id, "'p" + std::to_string(id) + "'", role, 0,
                              tvrq::types::CallOrigin::Private, flags, "", "", 0, false,
                              tvrq::types::MutePolicy::Off, tvrq::types::MutePolicy::Off,
                              tvrq::types::MutePolicy::Off, 0);
      r.setMeetingClient(client);
      r.setLocalAttendee(id == client->getClientId());
      client->getAttendeesController()->onAttendeeJoined(r);
    });
  }
  void leave(tvrq::types::SessionId id) {
    m_io.run([&] { client->getAttendeesController()->onAttendeeLeft(id, false); });
  }
  std::vector<std::string> calls() const { return delegates.calls(); }
  // The same with the screen-sharing controller's calls.
  std::vector<std::string> callsWithScreenSharing() const {
    std::vector<std::string> out;
    for (const std::string& l : delegates.record.lines())
      if (l.rfind("session", 0) == 0 || l.rfind("voip", 0) == 0 || l.rfind("video", 0) == 0 ||
          l.rfind("ss ", 0) == 0)
        out.push_back(l);
    return out;
  }
  RecordingScreenSharing* ss() const {
    return static_cast<RecordingScreenSharing*>(client->getScreenSharingController().get());
  }
  void clearCalls() { delegates.record.clear(); }

  DelegateSet delegates;
  boost::shared_ptr<CoreTestClient> client;
  IdProxy* line = nullptr;

private:
  IoThread& m_io;
};

} // namespace mctest
