/*
 * Supplies the client ends and the common setup for tests that share screens through a scripted
 * server. A Side runs its client on its own loop, and the client and its streams write their
 * callbacks to the Side's journal, where the test thread waits for them. Participant streams also
 * keep a copy of each decoded image under a mutex. ScreenShare starts the server and the codec
 * thread and, at the end, waits for the session count to fall back. Sides must be destroyed before
 * ScreenShare::TearDown, because it stops the codec thread and counts their sessions.
 */
#include "ScreenShareFixture.h"

#include "DP/KVXStream.h"
#include "DP/SessionImpl.h"
#include "Log/Log.h"
#include "WhiteBoard/Image.h"

#include "support/Process.h"

#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <cstring>
#include <future>

namespace sstest {

std::string hexOf(const void* data, size_t size) {
  return DPServer::hex(data, size);
}

// TestParticipant

TestParticipant::TestParticipant(Vistrel::AClient* client, Journal& journal)
    : AParticipantStream(client), m_journal(journal) {}

// Takes the image, the commit state and the probe pixel in one locked step, so a test can tell
// which commit state belonged to which pixels.
void TestParticipant::app_onNewImageReceived() {
  const Vistrel::Decoder::Image& img = decoder().image();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_image = Screen(static_cast<int>(img.width), static_cast<int>(img.height));
  // Copied row by row because the decoder's rows are stride bytes apart, while the copy is packed:
  // a width of 64 takes 256 bytes from each row.
  for (unsigned y = 0; y < img.height; ++y)
    std::memcpy(&m_image.px[static_cast<size_t>(y) * img.width], img.pixels + y * img.stride,
                static_cast<size_t>(img.width) * 4);
  ++m_frames;
  m_commits.push_back(commitState());
  if (m_probeX >= 0 && m_probeX < m_image.w && m_probeY >= 0 && m_probeY < m_image.h)
    m_probes.emplace_back(commitState(), m_image.at(m_probeX, m_probeY));
}

// Affects images received from now on; samples already taken stay. A position outside the image,
// or a negative one, yields no samples.
void TestParticipant::setProbe(int x, int y) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_probeX = x;
  m_probeY = y;
}

std::vector<std::pair<WhiteBoard::PainterDrawState, uint32_t>> TestParticipant::probes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_probes;
}

void TestParticipant::app_onCursorPos(const void* data, uint32_t size) {
  m_journal.add("cursor " + hexOf(data, size));
}

void TestParticipant::app_onStreamAppData(const char* data, uint32_t size) {
  m_journal.add("appData " + hexOf(data, size));
}

void TestParticipant::app_onStreamProperty(uint32_t key, const void* data, uint32_t size) {
  m_journal.add("property " + std::to_string(key) + " " + hexOf(data, size));
}

void TestParticipant::app_onRemotePainterID(uint32_t id) {
  m_journal.add("painterId " + std::to_string(id));
  AParticipantStream::app_onRemotePainterID(id);
}

void TestParticipant::app_onDrawInfoResolved(const WhiteBoard::Painter::DrawInfo& info) {
  m_journal.add("drawInfo " + std::to_string(info.x) + " " + std::to_string(info.y) + " " +
                std::to_string(info.owner) + " " + std::to_string(info.distance));
}

void TestParticipant::app_onWhiteBoardImageChanged() {
  m_journal.add("wbChanged");
}

Screen TestParticipant::image() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_image;
}

uint64_t TestParticipant::frames() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_frames;
}

std::vector<WhiteBoard::PainterDrawState> TestParticipant::commitsAtImages() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_commits;
}

// Blocks until fn has run on the app side. That wait is what makes capturing fn and done by
// reference valid.
void TestParticipant::onApp(const std::function<void()>& fn) {
  std::promise<void> done;
  runOnApp([&] {
    fn();
    done.set_value();
  });
  done.get_future().wait();
}

// TestWBHost

TestWBHost::TestWBHost(Vistrel::AClient* client, const char* name, uint32_t painterId, int32_t w,
                       int32_t h, Journal& journal)
    : AWBHostStream(client, name, painterId, w, h), m_journal(journal) {}

void TestWBHost::app_onDrawInfoResolved(const WhiteBoard::Painter::DrawInfo& info) {
  m_journal.add("hostDrawInfo " + std::to_string(info.x) + " " + std::to_string(info.y) + " " +
                std::to_string(info.owner) + " " + std::to_string(info.distance));
}

void TestWBHost::app_onWhiteBoardImageChanged() {
  m_journal.add("hostWbChanged");
}

// TestDCHost

TestDCHost::TestDCHost(Vistrel::AClient* client, const char* name, Journal& journal)
    : DesktopCaptureStream(client, name), m_journal(journal) {}

void TestDCHost::app_onWhiteBoardImageChanged() {
  // Written before the hook runs, so the hook already finds the line in the journal.
  m_journal.add("hostWbChanged");
  if (onBoardChanged) onBoardChanged();
}

void TestDCHost::app_onDrawInfoResolved(const WhiteBoard::Painter::DrawInfo& info) {
  m_journal.add("hostDrawInfo " + std::to_string(info.x) + " " + std::to_string(info.y) + " " +
                std::to_string(info.owner) + " " + std::to_string(info.distance));
}

// TestClient

TestClient::TestClient(boost::asio::io_context& ioc, Journal& journal, Vistrel::ATaskThread* codec)
    : AClient(ioc), m_journal(journal), m_codec(codec) {}

// Sets the flag in the owning Side, whose destructor waits for it before its members go.
TestClient::~TestClient() {
  if (destroyed) destroyed->store(true);
}

// The new object's first reference goes to the caller, and the list adds a second one. The codec
// thread is set before binding, so the stream has it by the time records can arrive.
Vistrel::ADPStream* TestClient::createParticipantStream(DP::KVXStream* kvx, uint32_t type) {
  m_journal.add("participant " + std::string(kvx->name()) + " type " + std::to_string(type));
  TestParticipant* p = new TestParticipant(this, m_journal);
  p->setAppThread(m_codec.get());
  p->attachKVXStream(kvx);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_participants.emplace_back(p); // the owner's reference
  return p;                       // and the caller's
}

void TestClient::onError(uint32_t kind, int32_t code, const char* text) {
  m_journal.add("error " + std::to_string(kind) + " " + std::to_string(code) + " " + text);
  if (errorHook) errorHook(kind);
}

void TestClient::onConferenceJoined() {
  m_journal.add("joined " + std::to_string(conferenceId()));
}

void TestClient::onDisconnected() {
  m_journal.add("disconnected");
}

void TestClient::onDataFrom(uint32_t sessionId, const char* data, uint32_t size) {
  m_journal.add("dataFrom " + std::to_string(sessionId) + " " + hexOf(data, size));
}

void TestClient::configureDPSession(DP::Session* session) {
  ++sessionsMade;
  // The observer captures the shared counter and not this client, because a session may be deleted
  // after the client is gone.
  std::shared_ptr<std::atomic<int>> gone = sessionsGone;
  static_cast<DP::SessionImpl*>(session)->setDestroyObserver(
      [gone](const DP::SessionImpl*) { ++*gone; });
}

std::vector<RefObj::Ptr<TestParticipant>> TestClient::participants() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_participants;
}

// The swap happens under the lock, but the references are released after it, so no stream
// destructor runs while m_mutex is held.
void TestClient::dropParticipants() {
  std::vector<RefObj::Ptr<TestParticipant>> gone;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    gone.swap(m_participants);
  }
}

// Side

Side::Side(const std::string& name, uint32_t sid, Vistrel::ATaskThread* codec)
    : loop("SSTEST"), nodeName(name), sessionId(sid) {
  SessionTest::initStatics();
  client = run([&] {
    RefObj::Ptr<TestClient> c(new TestClient(loop.ioService(), journal, codec), RefCounting::Adopt);
    c->myNodeName = name;
    c->mySessionId = sid;
    // Points into this Side, so the Side must outlive the client.
    c->destroyed = &m_destroyed;
    // Sessions die with this side's loop: none may wait in the cache.
    c->keepSessionCached = false;
    return c;
  });
}

Side::~Side() {
  // Read now, since the client is gone by the time the counts are compared. The shared pointer
  // keeps the second counter alive.
  const int made = client->sessionsMade.load();
  std::shared_ptr<std::atomic<int>> gone = client->sessionsGone;
  run([&] {
    // Cleared first, so that an error raised while disconnecting cannot call back into a test that
    // is ending.
    client->errorHook = nullptr;
    client->disconnect();
    client->dropParticipants();
    owned.clear();
    return 0;
  });
  // Queued app-side work of the streams finishes before the client goes.
  for (int i = 0; i < 3 && !m_destroyed.load(); ++i) {
    loop.drain();
    run([&] {
      client.reset();
      return 0;
    });
  }
  if (!waitFor([&] { return m_destroyed.load(); }, 20s))
    ADD_FAILURE() << nodeName << ": the client was not deleted";
  // Its sessions are deleted on this loop, before the loop goes.
  if (!waitFor([&] { return gone->load() >= made; }, 20s))
    ADD_FAILURE() << nodeName << ": " << made - gone->load() << " sessions not deleted";
}

void Side::connect(DPServer& server, const std::string& conference) {
  // Returns once the connect call was made, not when the conference is joined; waitJoined is for
  // that.
  run([&] {
    client->connect("127.0.0.1", server.port(), conference);
    return 0;
  });
}

bool Side::waitJoined(std::chrono::milliseconds timeout) {
  return journal.waitFor("joined ", 1, timeout);
}

// Gives the first participant created and still held, or a null pointer if none appears in time.
RefObj::Ptr<TestParticipant> Side::participant(std::chrono::milliseconds timeout) {
  RefObj::Ptr<TestParticipant> p;
  waitFor(
      [&] {
        std::vector<RefObj::Ptr<TestParticipant>> all = client->participants();
        if (all.empty()) return false;
        p = all.front();
        return true;
      },
      timeout);
  return p;
}

uint32_t Side::did() {
  // Yields 0 while the client has no session.
  return run([&] { return client->dpSession() ? client->dpSession()->myNodeDid() : 0u; });
}

// ScreenShare

void ScreenShare::SetUp() {
  std::string out;
  // The skip leaves only this function. A derived SetUp has to check IsSkipped itself, and
  // TearDown still runs, with codec null.
  if (testsupport::Process::run({"node", "--version"}, &out, 10s) != 0)
    GTEST_SKIP() << "node (Node.js) is not installed: the scripted DP server cannot run";
  ::setenv("VX_DP_P2PPORT", "0", 1);
  SessionTest::initStatics();
  // The baseline for TearDown, so sessions left from earlier tests are not charged to this one.
  sessionsAtStart = DP::SessionImpl::s_count.load();
  server.start();
  ASSERT_NE(0u, server.port());
  codec = RefObj::Ptr<Vistrel::StdTaskThread>(new Vistrel::StdTaskThread("KVXCodec"),
                                              RefCounting::Adopt);
  codec->start();
}

void ScreenShare::TearDown() {
  if (codec) {
    codec->stop(true);
    codec.reset();
  }
  // Cached sessions would still count as alive, so the cache is emptied before waiting. The count
  // may end below the baseline when older sessions go too.
  DP::Session::flushSessionsCache();
  if (!waitFor([&] { return DP::SessionImpl::s_count.load() <= sessionsAtStart; }, 20s))
    ADD_FAILURE() << "sessions left: " << DP::SessionImpl::s_count.load() - sessionsAtStart;
  ::unsetenv("VX_DP_P2PPORT");
}

Screen pictureOf(WhiteBoard::Painter& painter) {
  // Held for the whole copy, so the picture cannot change between rows.
  Utils::LockGuard<Utils::Mutex> lock(painter.mutex());
  const ARGB::Image& px = painter.picture().pixels();
  Screen s(px.width, px.height);
  for (int y = 0; y < px.height; ++y)
    std::memcpy(&s.px[static_cast<size_t>(y) * px.width], px.row(y),
                static_cast<size_t>(px.width) * 4);
  return s;
}

Screen reduced(const Screen& s) {
  return testsupport::referenceDecode(s, 5);
}

} // namespace sstest
