#pragma once

// A meeting client behind a real call line on a VoIP service (the SDK's I/O
// thread is the service's loop, as in the program), with the recording
// delegates: its session announces as the engine's own does, its media
// dispatcher is the product's when asked for.

#include "AttendeesManager.h"
#include "MediaDispatcher.h"
#include "MediaEncryption.h"
#include "MeetingAttendee.h"
#include "ResourcesManager.h"
#include "Support/CoreClientFixture.h"
#include "VoIPClientImpl.h"
#include "support/TempDir.h"

#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <sndfile.h>

#include <atomic>
#include <cmath>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mctest {

// A session that announces as the engine's own does (the recording one
// keeps its announcements) and finds its line in the registry.
class LiveSession : public voiptest::RecordingSession {
public:
  void announceActiveSpeaker(const std::map<unsigned, int>& levels) override {
    kvx::VoIPSession::announceActiveSpeaker(levels);
  }
  void announceSpeechLevels(unsigned input, unsigned output) override {
    kvx::VoIPSession::announceSpeechLevels(input, output);
  }
  void announceVolumeLevels(unsigned mic, unsigned speaker) override {
    kvx::VoIPSession::announceVolumeLevels(mic, speaker);
  }
  kvx::VoIPClient* client() const override { return kvx::VoIPSession::client(); }
  unsigned attrUnsigned(const std::string& name) const override {
    if (name == "SESSION_ID") return sessionId;
    return voiptest::RecordingSession::attrUnsigned(name);
  }
  // The bridge's id of the session, as the call's answer gives it.
  std::atomic<unsigned> sessionId{7};
};

// The welcome prompt of the folder given.
class LivePrompts : public kvx::ResourcesManager {
public:
  explicit LivePrompts(const std::string& dir) { init(dir); }
};

class LiveService : public voiptest::RecordingService {
public:
  explicit LiveService(const std::string& dir) : m_resources(dir) {}
  // The product's dispatcher for every session made after this is set.
  bool realDispatcher = false;
  boost::shared_ptr<kvx::MediaDispatcher>
  createMediaDispatcher(const boost::shared_ptr<kvx::VoIPSession>& session) override {
    if (realDispatcher) return boost::make_shared<kvx::MediaDispatcher>(session);
    return voiptest::RecordingService::createMediaDispatcher(session);
  }
  boost::shared_ptr<kvx::VoIPSession> createSession() override {
    auto s = boost::make_shared<LiveSession>();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_made.push_back(s);
    return s;
  }
  kvx::ResourcesManager* resourcesManager() override { return &m_resources; }

private:
  LivePrompts m_resources;
  std::mutex m_mutex;
  std::vector<boost::shared_ptr<LiveSession>> m_made;
};

using LiveLine = tvrq::VoIPClientProxyT<kvx::VoIPClient>;

// Writes a mono 16-bit WAV of a 1 kHz tone at half of full scale.
inline void writeTone(const std::string& path, double seconds, int rate = 48000) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(nullptr, f);
  std::vector<int16_t> d(static_cast<size_t>(seconds * rate));
  for (size_t i = 0; i < d.size(); ++i)
    d[i] = static_cast<int16_t>(16000 * std::sin(2 * M_PI * 1000 * i / rate));
  sf_write_short(f, d.data(), static_cast<sf_count_t>(d.size()));
  sf_close(f);
}

inline std::string hexOf(const std::vector<unsigned char>& v) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : v) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

// The test client with the video controller itself (not the handlers'
// recording one).
class LiveTestClient : public CoreTestClient {
public:
  using CoreTestClient::CoreTestClient;

protected:
  boost::shared_ptr<tvrq::VideoController>
  makeVideoController(const boost::shared_ptr<tvrq::MeetingClient>& self) override {
    return boost::make_shared<tvrq::VideoController>(self);
  }
};

// The meeting client on the service's loop (the SDK's I/O thread is the
// VoIP service's), with a real call line and the recording delegates.
class LiveClientTest : public ::testing::Test {
protected:
  void startClient(bool realDispatcher = false) {
    writeTone(dir.file("welcome.wav"), 1.0);
    kvx::MediaEncryption::initLibrary();
    service.reset(new LiveService(dir.path() + "/"));
    service->realDispatcher = realDispatcher;
    onLoop([&] {
      client = boost::make_shared<LiveTestClient>(
          service->ioService(),
          [this](tvrq::VoIPClientDelegate* d) -> boost::shared_ptr<kvx::VoIPClient> {
            auto l = boost::make_shared<LiveLine>(d);
            line = l.get();
            return l;
          });
      client->ssRecord = &delegates.record;
      client->createMeetingObjects();
      delegates.installOn(*client);
      client->setAttendeeNotificationsDelegate(&attendee);
      client->setBundledAttendeeNotificationsDelegate(&bundled);
      client->setStarted(true);
      client->setClientId(7);
    });
  }
  void TearDown() override {
    if (client) {
      onLoop([&] {
        client->destroyMeetingObjects();
        client->destroyDelegates();
        client.reset();
      });
    }
    if (service) service->drain();
    service.reset();
  }
  template <class Fn> auto onLoop(Fn fn) -> decltype(fn()) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    boost::asio::post(*service->ioService(), [&task] { task(); });
    return result.get();
  }
  void join(tvrq::types::SessionId id) {
    onLoop([&] {
      tvrq::MeetingAttendee r(id, "'p" + std::to_string(id) + "'", tvrq::types::CallRole::Speaker,
                              0, tvrq::types::CallOrigin::Private, 1, "", "", 0, false,
                              tvrq::types::MutePolicy::Off, tvrq::types::MutePolicy::Off,
                              tvrq::types::MutePolicy::Off, 0);
      r.setMeetingClient(client);
      client->getAttendeesController()->onAttendeeJoined(r);
    });
  }
  boost::shared_ptr<kvx::VoIPSession> lineSession() {
    return onLoop([&] { return line->implementation()->session; });
  }
  std::vector<std::string> voipLines(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : delegates.record.lines())
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }

  testsupport::TempDir dir;
  std::unique_ptr<LiveService> service;
  mctest::DelegateSet delegates;
  meetingtest::RecordingAttendeeDelegate attendee;
  meetingtest::RecordingBundledAttendeeDelegate bundled;
  boost::shared_ptr<LiveTestClient> client;
  LiveLine* line = nullptr;
};

} // namespace mctest
