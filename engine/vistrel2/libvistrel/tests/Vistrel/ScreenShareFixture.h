#pragma once

// Screen-sharing clients end to end: each client on its own event loop with
// its own DP session, all connected to the scripted DP server
// (tests/peers/dp/dp-server.js); participants decode on one shared codec
// task thread. The owners here only record what reaches their hooks.

#include "EndToEndFixture.h"
#include "SessionTestSupport.h"

#include "Vistrel/AClient.h"
#include "Vistrel/AHostStream.h"
#include "Vistrel/AParticipantStream.h"
#include "Vistrel/DesktopCaptureStream.h"
#include "Vistrel/TaskThread.h"

#include "support/ScreenContent.h"
#include "support/Transcript.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sstest {

using namespace std::chrono_literals;
using testsupport::DPServer;
using testsupport::onLoop;
using testsupport::Screen;
using testsupport::waitFor;

// Lines of what happened, in order, from any thread, asked for by their
// beginning ("frame " counts every frame line).
class Journal {
public:
  void add(const std::string& line) { m_lines.add(line); }
  std::vector<std::string> lines() const { return m_lines.lines(); }
  size_t count(const std::string& prefix) const { return m_lines.countPrefix(prefix); }
  bool has(const std::string& prefix) const { return count(prefix) > 0; }
  bool waitFor(const std::string& prefix, size_t n = 1,
               std::chrono::milliseconds timeout = 20s) const {
    return m_lines.waitForPrefix(prefix, n, timeout);
  }
  void clear() { m_lines.clear(); }

private:
  testsupport::Transcript m_lines;
};

std::string hexOf(const void* data, size_t size);

class TestParticipant : public Vistrel::AParticipantStream {
public:
  TestParticipant(Vistrel::AClient* client, Journal& journal);

  void app_onNewImageReceived() override;
  void app_onCursorPos(const void* data, uint32_t size) override;
  void app_onStreamAppData(const char* data, uint32_t size) override;
  void app_onStreamProperty(uint32_t key, const void* data, uint32_t size) override;
  void app_onRemotePainterID(uint32_t id) override;
  void app_onDrawInfoResolved(const WhiteBoard::Painter::DrawInfo& info) override;
  void app_onWhiteBoardImageChanged() override;

  // Copies made on the app side.
  Screen image() const;
  uint64_t frames() const;
  // The commit state in force at each decoded image.
  std::vector<WhiteBoard::PainterDrawState> commitsAtImages() const;
  // Runs fn on the app side and waits (the stream's task thread).
  void onApp(const std::function<void()>& fn);
  // From now on each decoded image records its commit state with the pixel
  // at (x, y).
  void setProbe(int x, int y);
  std::vector<std::pair<WhiteBoard::PainterDrawState, uint32_t>> probes() const;

private:
  Journal& m_journal;
  mutable std::mutex m_mutex;
  int m_probeX = -1, m_probeY = -1;
  std::vector<std::pair<WhiteBoard::PainterDrawState, uint32_t>> m_probes;
  Screen m_image;
  uint64_t m_frames = 0;
  std::vector<WhiteBoard::PainterDrawState> m_commits;
};

class TestWBHost : public Vistrel::AWBHostStream {
public:
  TestWBHost(Vistrel::AClient* client, const char* name, uint32_t painterId, int32_t w, int32_t h,
             Journal& journal);
  void app_onDrawInfoResolved(const WhiteBoard::Painter::DrawInfo& info) override;
  void app_onWhiteBoardImageChanged() override;

private:
  Journal& m_journal;
};

// The desktop host; the owner's hook for a changed whiteboard runs on the
// capture thread (where the application draws the board over the screen).
class TestDCHost : public Vistrel::DesktopCaptureStream {
public:
  TestDCHost(Vistrel::AClient* client, const char* name, Journal& journal);
  void app_onWhiteBoardImageChanged() override;
  void app_onDrawInfoResolved(const WhiteBoard::Painter::DrawInfo& info) override;
  std::function<void()> onBoardChanged;

private:
  Journal& m_journal;
};

class TestClient : public Vistrel::AClient {
public:
  TestClient(boost::asio::io_context& ioc, Journal& journal, Vistrel::ATaskThread* codec);
  ~TestClient() override;

  Vistrel::ADPStream* createParticipantStream(DP::KVXStream* kvx, uint32_t type) override;
  void onError(uint32_t kind, int32_t code, const char* text) override;
  void onConferenceJoined() override;
  void onDisconnected() override;
  void onDataFrom(uint32_t sessionId, const char* data, uint32_t size) override;
  void configureDPSession(DP::Session* session) override;

  // Sessions this client retained, and those deleted since (on the loop).
  std::atomic<int> sessionsMade{0};
  std::shared_ptr<std::atomic<int>> sessionsGone = std::make_shared<std::atomic<int>>(0);

  // Called from onError (client loop) when set.
  std::function<void(uint32_t kind)> errorHook;
  // Participants made so far (the owner's references); the caller holds the
  // client's loop or the lock.
  std::vector<RefObj::Ptr<TestParticipant>> participants() const;
  void dropParticipants();
  std::atomic<bool>* destroyed = nullptr;

private:
  Journal& m_journal;
  RefObj::Ptr<Vistrel::ATaskThread> m_codec;
  mutable std::mutex m_mutex;
  std::vector<RefObj::Ptr<TestParticipant>> m_participants;
};

// One user: a loop, a client and what reached its hooks.
class Side {
public:
  Side(const std::string& nodeName, uint32_t sessionId, Vistrel::ATaskThread* codec);
  // Disconnects, lets every stream go and waits for the client's deletion.
  ~Side();
  Side(const Side&) = delete;
  Side& operator=(const Side&) = delete;

  template <class Fn> auto run(Fn fn) -> decltype(fn()) { return onLoop(loop, std::move(fn)); }
  void connect(DPServer& server, const std::string& conference);
  bool waitJoined(std::chrono::milliseconds timeout = 20s);
  // The first participant stream, waiting for it.
  RefObj::Ptr<TestParticipant> participant(std::chrono::milliseconds timeout = 20s);
  uint32_t did();

  SessionTest::Loop loop;
  Journal journal;
  RefObj::Ptr<TestClient> client;
  // Streams the test made and owns (released at teardown on the loop).
  std::vector<RefObj::Ptr<Vistrel::ADPStream>> owned;
  const std::string nodeName;
  const uint32_t sessionId;

private:
  std::atomic<bool> m_destroyed{false};
};

// The scripted server and the codec thread; Node.js needed (else skipped).
class ScreenShare : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  DPServer server;
  RefObj::Ptr<Vistrel::StdTaskThread> codec;
  int32_t sessionsAtStart = 0;
};

// The pixels of a painter's picture as a screen.
Screen pictureOf(WhiteBoard::Painter& painter);
// What a participant shows of a host picture: reduced to 5 bits.
Screen reduced(const Screen& s);

} // namespace sstest
