#pragma once

// Meeting clients with real screen-sharing controllers over an in-process
// screen-sharing engine. The engine delivers on a thread of its own, as the
// real one does: a data message reaches the participant it names (or every
// other one), stamped with the sender's session id; a stream property goes
// from the client the test made host to every other client. Each client's
// registry holds every participant with the room, role and media the test
// gives; the own attendee's screen-sharing media is the test's to set.

#include "AttendeesManager.h"
#include "KVXPacket.h"
#include "MeetingAttendee.h"
#include "MeetingClient.h"
#include "RecordingDelegates.h"
#include "ScreenSharingController.h"
#include "ScreenSharingEngine.h"
#include "Support/RTClientFixture.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace sstest {

using meetingtest::CallRecord;
using tvrq::types::SessionId;
using Bytes = std::vector<unsigned char>;

// The type and a few fields of an encoded packet, for the records.
inline std::string describe(const char* data, int length) {
  tvrq::Buffer in;
  in.assign(data, static_cast<unsigned>(length), true);
  std::ostringstream os;
  try {
    const auto p = tvrq::KVXPacket::deserialize(in);
    os << p->type();
    if (p->type() == tvrq::KVXDirectorPromoteStatusPkt::kType) {
      const auto& s = static_cast<const tvrq::KVXDirectorPromoteStatusPkt&>(*p);
      os << " rcpt=" << s.rcptID() << " status=" << s.status() << " director=" << s.directorID();
    } else if (p->type() == tvrq::KVXDirectorPromotePkt::kType) {
      os << " rcpt=" << static_cast<const tvrq::KVXDirectorPromotePkt&>(*p).rcptID();
    } else if (p->type() == tvrq::KVXWhiteBoardActionPkt::kType) {
      os << " action=" << static_cast<const tvrq::KVXWhiteBoardActionPkt&>(*p).action();
    } else if (p->type() == tvrq::KVXSessionStatusPkt::kType) {
      os << " status=" << static_cast<const tvrq::KVXSessionStatusPkt&>(*p).status();
    }
  } catch (const std::exception&) {
    os << "undecodable";
  }
  return os.str();
}

// A packet's bytes.
inline Bytes encode(const tvrq::KVXPacket& p) {
  tvrq::Buffer out;
  p.serialize(out);
  return Bytes(out.data(), out.data() + out.size());
}

class EngineEndpoint;

// The engine thread and the participants' engines.
class EngineHub {
public:
  EngineHub() : m_guard(m_io.get_executor()), m_thread([this] { m_io.run(); }) {}
  ~EngineHub() {
    m_guard.reset();
    m_thread.join();
  }
  void post(std::function<void()> f) { boost::asio::post(m_io, std::move(f)); }
  // Waits for everything posted so far, and for what that posted.
  void drain() {
    for (int i = 0; i < 3; ++i) {
      std::promise<void> done;
      post([&] { done.set_value(); });
      done.get_future().wait();
    }
  }
  void add(EngineEndpoint* e) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_endpoints.push_back(e);
  }
  std::vector<EngineEndpoint*> endpoints() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_endpoints;
  }
  // The participant whose stream carries the properties.
  std::atomic<SessionId> host{0};

private:
  boost::asio::io_context m_io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_guard;
  std::thread m_thread;
  mutable std::mutex m_mutex;
  std::vector<EngineEndpoint*> m_endpoints;
};

// One participant's engine: what its controller asks is recorded and routed.
class EngineEndpoint : public kvx::ScreenSharingEngine {
public:
  EngineEndpoint(EngineHub& hub, SessionId id, CallRecord& record)
      : kvx::ScreenSharingEngine(Unbound{}), m_hub(hub), m_id(id), m_record(record) {
    hub.add(this);
  }
  ~EngineEndpoint() override { detach(); }

  SessionId id() const { return m_id; }
  void attach(Agent* a) {
    setAgent(a, 1);
    m_agent.store(a);
  }
  void detach() {
    m_agent.store(nullptr);
    setAgent(nullptr, 0);
  }
  Agent* currentAgent() const { return m_agent.load(); }
  // Off where only the routing matters (benchmarks).
  std::atomic<bool> recordTraffic{true};

  bool sendKVXData(const char* data, int length, uint32_t to) override {
    if (recordTraffic)
      m_record.add("engine data to " + std::to_string(to) + " " + describe(data, length));
    auto bytes = std::make_shared<Bytes>(data, data + length);
    const SessionId from = m_id;
    for (EngineEndpoint* e : m_hub.endpoints())
      if (e != this && (to == 0 || e->id() == to))
        m_hub.post([e, bytes, from] { e->deliverData(*bytes, from); });
    return true;
  }
  bool setKVXStreamProperty(uint32_t key, const char* data, int length) override {
    if (m_hub.host.load() != m_id) {
      m_record.add("engine property refused " + describe(data, length));
      return false;
    }
    m_record.add("engine property " + std::to_string(key) + " " + describe(data, length));
    auto bytes = std::make_shared<Bytes>(data, data + length);
    for (EngineEndpoint* e : m_hub.endpoints())
      if (e != this) m_hub.post([e, bytes, key] { e->deliverProperty(key, *bytes); });
    return true;
  }
  void setCursor(const Points& points) override {
    std::ostringstream os;
    os << "engine cursor";
    for (const auto& p : points)
      os << ' ' << p.first << ',' << p.second;
    m_record.add(os.str());
    for (EngineEndpoint* e : m_hub.endpoints())
      if (e != this)
        m_hub.post([e, points] {
          if (Agent* a = e->currentAgent()) a->onCursor(points);
        });
  }
  void setBroadcastSource(uint32_t kind, uint32_t width, uint32_t height) override {
    m_record.add("engine source " + std::to_string(kind) + " " + std::to_string(width) + "x" +
                 std::to_string(height));
  }
  void suspendCapture() override { m_record.add("engine suspend"); }
  void resumeCapture() override { m_record.add("engine resume"); }
  void requestPainter(uint32_t id) override {
    m_record.add("engine painter " + std::to_string(id));
  }

  // Deliveries, on the engine thread.
  void deliverData(const Bytes& bytes, SessionId from) {
    if (Agent* a = currentAgent())
      a->onKVXDataAvailable(reinterpret_cast<const char*>(bytes.data()),
                            static_cast<int>(bytes.size()), from);
  }
  void deliverProperty(uint32_t key, const Bytes& bytes) {
    if (Agent* a = currentAgent())
      a->onKVXPropertyChanged(key, reinterpret_cast<const char*>(bytes.data()),
                              static_cast<int>(bytes.size()));
  }

private:
  EngineHub& m_hub;
  const SessionId m_id;
  CallRecord& m_record;
  std::atomic<Agent*> m_agent{nullptr};
};

// The controller with its timer expiries recorded.
class TestController : public tvrq::ScreenSharingController {
public:
  TestController(const boost::shared_ptr<tvrq::MeetingClient>& client, CallRecord& record)
      : tvrq::ScreenSharingController(client), m_record(record) {}
  using tvrq::ScreenSharingController::captureCursor;
  using tvrq::ScreenSharingController::onCursorCapturingTimer;
  using tvrq::ScreenSharingController::stopStreamTimer;

protected:
  void onStreamStopped(const boost::system::error_code& error) override {
    m_record.add(error ? "stream timer cancelled" : "stream timer expired");
    tvrq::ScreenSharingController::onStreamStopped(error);
  }

private:
  CallRecord& m_record;
};

// The meeting client of one participant: its call line records, its engine
// is the participant's endpoint, and its media requests are recorded.
class SharingClient : public tvrq::MeetingClient {
public:
  SharingClient(boost::asio::io_context& io, EngineEndpoint& engine, CallRecord& record)
      : tvrq::MeetingClient(&io,
                            [](tvrq::VoIPClientDelegate* d) -> boost::shared_ptr<kvx::VoIPClient> {
                              return boost::make_shared<mctest::RecordingLine>(d);
                            }),
        m_engine(engine), m_record(record) {}
  using tvrq::MeetingClient::setClientId;
  using tvrq::MeetingClient::setStarted;

  kvx::ScreenSharingEngine* screenSharingEngine() const override { return &m_engine; }
  void startScreenSharingAgent() override {
    m_record.add("client agent");
    if (const auto ss = getScreenSharingController()) m_engine.attach(ss.get());
  }
  bool startScreenSharingMedia(bool presenter, bool force) override {
    m_record.add(std::string("client media start ") + (presenter ? "1 " : "0 ") +
                 (force ? "1" : "0"));
    return tvrq::MeetingClient::startScreenSharingMedia(presenter, force);
  }
  bool stopScreenSharingMedia() override {
    m_record.add("client media stop");
    return tvrq::MeetingClient::stopScreenSharingMedia();
  }

protected:
  boost::shared_ptr<tvrq::ScreenSharingController>
  makeScreenSharingController(const boost::shared_ptr<tvrq::MeetingClient>& self) override {
    return boost::make_shared<TestController>(self, m_record);
  }

private:
  EngineEndpoint& m_engine;
  CallRecord& m_record;
};

struct Member {
  SessionId id;
  tvrq::types::CallRole role = tvrq::types::CallRole::Speaker;
  int room = -1;
  tvrq::types::MediaFlags flags = 0;
};

// One participant: client, engine and delegate share one record.
class Participant {
public:
  Participant(boost::asio::io_context& io, mctest::IoThread& thread, EngineHub& hub, SessionId id)
      : engine(hub, id, record), m_thread(thread) {
    client = boost::make_shared<SharingClient>(io, engine, record);
    m_thread.run([&] {
      client->createMeetingObjects();
      client->setScreenSharingNotificationsDelegate(&delegate);
      client->setClientId(id);
      client->setStarted(true);
      // No timer runs on its own unless a test asks for it.
      ss()->setStreamTimerPeriodMs(3600 * 1000);
      ss()->setCursorTimerPeriodMs(3600 * 1000);
    });
  }
  ~Participant() {
    quiet();
    m_thread.run([&] {
      client->destroyMeetingObjects();
      client->setScreenSharingNotificationsDelegate(nullptr);
    });
    m_thread.drain();
  }
  // No timer left and nothing more from the engine.
  void quiet() {
    m_thread.run([&] {
      if (const auto c = ss()) {
        c->stopCapturing();
        c->stopStreamTimer();
      }
      engine.detach();
    });
    m_thread.drain();
  }
  Participant(const Participant&) = delete;
  Participant& operator=(const Participant&) = delete;

  SessionId id() const { return engine.id(); }
  boost::shared_ptr<TestController> ss() const {
    return boost::static_pointer_cast<TestController>(client->getScreenSharingController());
  }
  template <class F> void onIo(F f) { m_thread.run(f); }

  // The registry learns of an attendee as the join handler tells it.
  void know(const Member& m) {
    m_thread.run([&] {
      tvrq::MeetingAttendee r(m.id, "'p" + std::to_string(m.id) + "'", m.role, 0,
                              tvrq::types::CallOrigin::Private, m.flags, "", "", 0, false,
                              tvrq::types::MutePolicy::Off, tvrq::types::MutePolicy::Off,
                              tvrq::types::MutePolicy::Off, 0);
      r.setMeetingClient(client);
      r.setLocalAttendee(m.id == id());
      if (m.room != -1) r.setConferenceRoom(m.room);
      client->getAttendeesManager()->addAttendee(r);
    });
  }
  boost::shared_ptr<tvrq::MeetingAttendee> attendee(SessionId who) const {
    return client->getAttendeesManager()->getAttendee(who);
  }
  // The own attendee's screen-sharing media and the call's media state, as
  // the bridge and the call line report them.
  void setMedia(bool on) {
    m_thread.run([&] {
      const auto own = attendee(id());
      const tvrq::types::MediaFlags before = own->getMediaFlags();
      const tvrq::types::MediaFlags bit = tvrq::types::MediaScreenSharing;
      own->setMediaFlags(on ? (before | bit) : (before & ~bit));
      client->onTransportMediaStateChanged(kvx::VoIPClient::MediaType(2),
                                           kvx::VoIPClient::State(on ? 3 : 7));
    });
  }
  // The own attendee's media flags alone (the call's media state unchanged).
  void setFlags(SessionId who, tvrq::types::MediaFlags flags) {
    m_thread.run([&] { attendee(who)->setMediaFlags(flags); });
  }
  // A line of the bridge, as the call line hands it over (client thread).
  void rt(const std::string& text) {
    m_thread.run([&] {
      static_cast<mctest::RecordingLine*>(client->getVoIPClient().get())->onCallMessage(text);
    });
  }
  // What the controller got in a received message, on the engine thread.
  void receive(const Bytes& bytes, SessionId sender) {
    ss()->onKVXDataAvailable(reinterpret_cast<const char*>(bytes.data()),
                             static_cast<int>(bytes.size()), sender);
  }
  void receiveProperty(const Bytes& bytes) {
    ss()->onKVXPropertyChanged(0, reinterpret_cast<const char*>(bytes.data()),
                               static_cast<int>(bytes.size()));
  }
  // Lines of the record that start with one of the prefixes.
  std::vector<std::string> lines(std::initializer_list<const char*> prefixes = {}) const {
    std::vector<std::string> out;
    for (const std::string& l : record.lines()) {
      bool keep = prefixes.size() == 0;
      for (const char* p : prefixes)
        keep = keep || l.rfind(p, 0) == 0;
      if (keep) out.push_back(l);
    }
    return out;
  }

  CallRecord record;
  meetingtest::RecordingScreenSharingDelegate delegate{record};
  EngineEndpoint engine;
  boost::shared_ptr<SharingClient> client;

private:
  mctest::IoThread& m_thread;
};

// Participants on one meeting-client thread and one engine thread; every
// registry knows every member.
class SharingWorld {
public:
  explicit SharingWorld(const std::vector<Member>& members) {
    for (const Member& m : members)
      m_participants.emplace_back(new Participant(io.io(), io, hub, m.id));
    for (auto& p : m_participants)
      for (const Member& m : members)
        p->know(m);
  }
  ~SharingWorld() {
    for (auto& p : m_participants)
      p->quiet();
    settle();
    m_participants.clear();
  }
  Participant& at(SessionId id) {
    for (auto& p : m_participants)
      if (p->id() == id) return *p;
    throw std::runtime_error("no participant " + std::to_string(id));
  }
  // Waits for the engine thread's deliveries and the client thread's work
  // they queued.
  void settle() {
    for (int i = 0; i < 2; ++i) {
      hub.drain();
      io.drain();
    }
  }

  // The presenter starts and gets its media; the others view it.
  void present(SessionId presenter) {
    Participant& p = at(presenter);
    hub.host = presenter;
    p.onIo([&] { p.ss()->onAttendeeBroadcastStarted(presenter); });
    p.setMedia(true);
    for (auto& v : m_participants)
      if (v->id() != presenter) {
        v->onIo([&] { v->ss()->onAttendeeBroadcastStarted(presenter); });
        v->setMedia(true);
      }
    settle();
  }

  mctest::IoThread io;
  EngineHub hub;

private:
  std::vector<std::unique_ptr<Participant>> m_participants;
};

} // namespace sstest
