/*
 * Drives a call line on the service's event loop and records what it reports, with time moved by
 * hand. Calls from the test thread post a task through onLoop and block until it has run; the
 * clock has no lock and relies on that, while the notice and dispatcher lists, which the test
 * thread reads directly, are guarded by mutexes. Simulated signalling goes straight into the
 * line's handlers, and drain() then runs the work they posted. SetUp builds the service, clock,
 * sink and line in that order; TearDown destroys the line first, while the others still stand.
 */
#include "CallLineFixture.h"

#include "OLCManager.h"
#include "SIPEngine.h"
#include "VoIPSession.h"

#include <boost/make_shared.hpp>

#include <algorithm>

namespace calltest {

// Shared by the clock's list and the caller's handle, so a cancel after the wait has run touches
// live memory and changes nothing.
struct ManualClock::Pending {
  std::chrono::milliseconds deadline;
  std::function<void(bool)> fn;
  bool cancelled = false;
};

// Destroying the handle does not cancel: the list's own reference keeps the wait armed.
class ManualClock::ManualWait : public Wait {
public:
  explicit ManualWait(std::shared_ptr<Pending> p) : m_pending(std::move(p)) {}
  // As a cancelled steady timer, the callback still runs, told so.
  void cancel() override { m_pending->cancelled = true; }

private:
  std::shared_ptr<Pending> m_pending;
};

std::unique_ptr<kvx::NoticeClock::Wait> ManualClock::wait(std::chrono::milliseconds delay,
                                                          std::function<void(bool)> fn) {
  auto p = std::make_shared<Pending>();
  p->deadline = m_now + delay;
  p->fn = std::move(fn);
  m_pending.push_back(p);
  return std::unique_ptr<Wait>(new ManualWait(p));
}

// The clock jumps to its final time before any callback runs. With advance(1000) from 0, a
// callback due at 200 that arms 300 more gets deadline 1300 and stays pending. Cancelled waits run
// here too, even when their deadline is still ahead.
void ManualClock::advance(std::chrono::milliseconds by) {
  m_now += by;
  // Each round searches afresh because a callback may arm or cancel waits. Equal deadlines run in
  // the order they were armed.
  for (;;) {
    auto due = m_pending.end();
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it)
      if ((*it)->cancelled || (*it)->deadline <= m_now)
        if (due == m_pending.end() || (*it)->deadline < (*due)->deadline) due = it;
    if (due == m_pending.end()) return;
    auto p = *due;
    // Erased before the call, since a callback that arms a new wait can reallocate the list and
    // invalidate the iterator.
    m_pending.erase(due);
    // The callback holds the timer, which holds the wait: drop it after the
    // call, or the three keep each other.
    auto fn = std::move(p->fn);
    p->fn = nullptr;
    fn(p->cancelled);
  }
}

size_t ManualClock::armed() const {
  return static_cast<size_t>(
      std::count_if(m_pending.begin(), m_pending.end(),
                    [](const std::shared_ptr<Pending>& p) { return !p->cancelled; }));
}

boost::shared_ptr<kvx::VoIPSession> LineService::createSession() {
  return boost::make_shared<kvx::VoIPSession>();
}

boost::shared_ptr<kvx::MediaDispatcher>
LineService::createMediaDispatcher(const boost::shared_ptr<kvx::VoIPSession>& session) {
  auto d = boost::make_shared<MuteDispatcher>(session);
  std::lock_guard<std::mutex> lock(m_mutex);
  // The reference kept here lets a test read a dispatcher's log after its session has let go of
  // it.
  m_made.push_back(d);
  return d;
}

std::vector<boost::shared_ptr<MuteDispatcher>> LineService::muteDispatchers() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_made;
}

// Type 3 with two media gives "3 [1/0/-1,2/0/-1]"; a requested attribute the notice lacks adds
// nothing.
std::string describe(const kvx::SIPNotice& n, const std::vector<std::string>& attributes) {
  std::string s = std::to_string(n.type());
  if (!n.media().empty()) {
    s += " [";
    bool first = true;
    for (const auto& m : n.media()) {
      if (!first) s += ",";
      first = false;
      s += std::to_string(m.type) + "/" + std::to_string(m.mode) + "/" + std::to_string(m.codec);
    }
    s += "]";
  }
  for (const auto& a : attributes)
    if (n.hasAttribute(a)) s += " " + a + "=" + n.attribute(a);
  return s;
}

void CallLineTest::SetUp() {
  service.reset(new LineService());
  kvx::NoticeClock::install(&clock);
  kvx::SIPEngine::setNoticeSink([this](const kvx::SIPNotice& n) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_notices.push_back(n);
  });
  onLoop([this] {
    line.reset(new TestLine());
    return 0;
  });
}

void CallLineTest::TearDown() {
  onLoop([this] {
    line.reset();
    // A timer the line left armed fires into nothing.
    clock.advance(std::chrono::milliseconds(1000));
    return 0;
  });
  // Lets work already posted finish while the sink, which captures this fixture, is still
  // installed.
  drain();
  kvx::SIPEngine::setNoticeSink(nullptr);
  kvx::NoticeClock::install(nullptr);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_notices.clear();
  }
  service.reset();
  kvx::OLCManager::cleanup();
}

void CallLineTest::advance(int ms) {
  onLoop([this, ms] {
    clock.advance(std::chrono::milliseconds(ms));
    return 0;
  });
}

std::vector<kvx::SIPNotice> CallLineTest::notices() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_notices;
}

std::vector<std::string> CallLineTest::noticeLines(const std::vector<std::string>& attributes) {
  std::vector<std::string> out;
  for (const auto& n : notices())
    out.push_back(describe(n, attributes));
  return out;
}

void CallLineTest::clearNotices() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_notices.clear();
}

void CallLineTest::callState(int state, uint32_t sessionId, bool gateway) {
  onLoop([&] {
    kvx::VoIPNotice n;
    n.setAttribute("call_state", state);
    // A zero id leaves the attribute out instead of sending 0.
    if (sessionId) n.setAttribute("session_id", static_cast<int>(sessionId));
    if (gateway) n.setAttribute("use_gateway", 1);
    line->onCallStateChangedHandler(n, impl().session);
    return 0;
  });
  drain();
}

void CallLineTest::mediaState(int type, int mode, int state,
                              const std::vector<std::pair<std::string, std::string>>& more) {
  onLoop([&] {
    kvx::VoIPNotice n;
    n.setAttribute("media_type", type);
    n.setAttribute("media_mode", mode);
    n.setAttribute("media_state", state);
    for (const auto& a : more)
      n.setAttribute(a.first, a.second);
    line->onMediaStateChangedHandler(n);
    return 0;
  });
  drain();
}

void CallLineTest::rt(const std::string& text) {
  onLoop([&] {
    line->onCallMessageHandler(text);
    return 0;
  });
  drain();
  // Work posted during the first drain is queued behind it, so a second pass is needed to run it.
  drain();
}

boost::shared_ptr<MuteDispatcher> CallLineTest::dispatcherOfCurrent() {
  // Null when the session has no dispatcher or one of another type.
  return onLoop([this] {
    return boost::dynamic_pointer_cast<MuteDispatcher>(
        kvx::OLCManager::instance()->mediaDispatcherBySession(impl().session));
  });
}

} // namespace calltest
