#pragma once

// A meeting client over the VoIP tests' recording call line, run on a real
// io_context thread: the RT layer's suites send and receive through it.

#include "MeetingClient.h"
#include "RTNotificationsController.h"
#include "RawRTMessagesController.h"
#include "Recording.h"
#include "RecordingDelegates.h"
#include "VoIPClientProxy.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include <future>
#include <string>
#include <thread>
#include <vector>

namespace mctest {

using RecordingLine = tvrq::VoIPClientProxyT<voiptest::RecordingClient>;

// The meeting client with the established flag and the own session id in
// the test's hands; what attendee control tells it is recorded in `hooks`.
class TestMeetingClient : public tvrq::MeetingClient {
public:
  using tvrq::MeetingClient::MeetingClient;
  using tvrq::MeetingClient::setClientId;
  using tvrq::MeetingClient::setStarted;

  bool stopActiveCall() override {
    hooks.add("stopActiveCall");
    return tvrq::MeetingClient::stopActiveCall();
  }
  bool directorPromote(tvrq::types::SessionId id) override {
    hooks.add("directorPromote " + std::to_string(id));
    return tvrq::MeetingClient::directorPromote(id);
  }
  void onAttendeeJoined(tvrq::types::SessionId id) override {
    hooks.add("onAttendeeJoined " + std::to_string(id));
  }
  void onAttendeeLeft(tvrq::types::SessionId id) override {
    hooks.add("onAttendeeLeft " + std::to_string(id));
  }
  void onClientMediaFlagsChanged(tvrq::types::MediaFlags previous) override {
    hooks.add("onClientMediaFlagsChanged " + std::to_string(previous));
  }
  void onClientCustomNameChanged(const std::string& previous, bool fromNetwork) override {
    hooks.add("onClientCustomNameChanged " + previous + " " + (fromNetwork ? "1" : "0"));
  }
  void onClientRoleChanged(tvrq::types::CallRole previous) override {
    hooks.add("onClientRoleChanged " + std::to_string(static_cast<int>(previous)));
  }

  meetingtest::CallRecord hooks;
};

class IoThread {
public:
  IoThread() : m_guard(m_io.get_executor()), m_thread([this] { m_io.run(); }) {}
  ~IoThread() {
    m_guard.reset();
    m_thread.join();
  }
  boost::asio::io_context& io() { return m_io; }
  // Runs `f` on the I/O thread and waits for it (and for what was posted
  // before it).
  template <class F> void run(F f) {
    std::promise<void> done;
    boost::asio::post(m_io, [&] {
      f();
      done.set_value();
    });
    done.get_future().wait();
  }
  void drain() {
    run([] {});
  }

private:
  boost::asio::io_context m_io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_guard;
  std::thread m_thread;
};

class RTClient {
public:
  explicit RTClient(IoThread& io) : m_io(io) {
    client = boost::make_shared<TestMeetingClient>(
        &io.io(), [this](tvrq::VoIPClientDelegate* d) -> boost::shared_ptr<kvx::VoIPClient> {
          auto line = boost::make_shared<RecordingLine>(d);
          this->line = line.get();
          return line;
        });
    m_io.run([this] {
      client->createMeetingObjects();
      client->setStarted(true);
    });
  }
  ~RTClient() {
    m_io.run([this] { client->destroyMeetingObjects(); });
    client.reset();
  }
  boost::shared_ptr<tvrq::RTNotificationsController> rt() const {
    return client->getRTNotificationsController();
  }
  // The bridge's message, as the engine hands it to the line, on the I/O
  // thread.
  void receive(const std::string& text) {
    m_io.run([&] { line->onCallMessage(text); });
  }
  // What the line sent, in order.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const std::string& l : line->log.lines())
      if (l.rfind("sendMessage ", 0) == 0) out.push_back(l.substr(12));
    return out;
  }

  boost::shared_ptr<TestMeetingClient> client;
  RecordingLine* line = nullptr;

private:
  IoThread& m_io;
};

} // namespace mctest
