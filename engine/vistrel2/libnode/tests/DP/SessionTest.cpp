// Sessions: the cache by name, deletion on the session's own loop after the
// last child object, and the result codes of the public operations.

#include "SessionTestSupport.h"

#include "DP/DataImpl.h"
#include "DP/KVXStream.h"
#include "DP/NetworkManager.h"
#include "DP/Node.h"
#include "DP/NodeInfoImpl.h"
#include "DP/P2PPackets.h"
#include "DP/SessionMgr.h"

#include <functional>

using namespace SessionTest;

namespace {

// A network manager that is only compared, never asked for anything.
class IdleNetworkManager : public DP::NetworkManager {
public:
  // A session that asked this manager for a connection would get a null stream. The cache test
  // uses only the object's address, to tell which manager a session holds.
  uint32_t getLocalIp(ASIO::IOStream*) override { return 0; }
  boost::shared_ptr<ASIO::IOStream> createConnection(const std::string&, unsigned,
                                                     const std::string&, const std::string&,
                                                     unsigned, unsigned, boost::asio::io_context&,
                                                     Protocols::IProtocol*) override {
    return nullptr;
  }
};

// Notes the deletion of a session and the thread it ran on.
struct DeleteWatch {
  // Atomic because the test thread polls it while the deleting thread sets it.
  std::atomic<bool> deleted{false};
  std::mutex mutex;
  std::thread::id thread;

  // The observer captures this watch by pointer, so the watch must outlive the session. The thread
  // id is stored before the flag is raised, so whoever has seen the flag true also reads the final
  // id.
  void watch(DP::SessionImpl* s) {
    s->setDestroyObserver([this](const DP::SessionImpl*) {
      std::lock_guard<std::mutex> lock(mutex);
      thread = std::this_thread::get_id();
      deleted.store(true);
    });
  }
  bool waitDeleted() {
    return testsupport::waitFor([this] { return deleted.load(); });
  }
  // Meaningful only after waitDeleted() has returned true. Before that the id is
  // default-constructed, matches no running thread, and a comparison with the loop's id fails.
  std::thread::id on() {
    std::lock_guard<std::mutex> lock(mutex);
    return thread;
  }
};

// The downcast is unchecked and gives the tests holdCount(), ioc() and the destroy observer. Each
// retain has to be matched by a releaseSession(), or the session keeps its owner's hold.
DP::SessionImpl* retain(const std::string& name, Loop& loop, DP::NetworkManager* nm = nullptr) {
  return static_cast<DP::SessionImpl*>(DP::Session::retainSession(name, loop.ioService(), nm));
}

class SessionCacheTest : public ::testing::Test {
protected:
  void SetUp() override { initStatics(); }
  DP::SessionMgr& mgr() { return *DP::SessionMgr::instance(); }
  Loop m_loop;
};

TEST_F(SessionCacheTest, TheSameSessionComesBackByName) {
  // The cache is reached through a single instance, so a name shared with another test could hand
  // back that test's session.
  const std::string name = uniqueName("cache");
  IdleNetworkManager first, second;
  DP::SessionImpl* s1 = retain(name, m_loop, &first);
  DeleteWatch w1;
  w1.watch(s1);
  EXPECT_EQ(&first, s1->networkManager());
  EXPECT_EQ(name, s1->name());

  // With false the session goes to the cache instead of being deleted. The next line polls for it,
  // so the test does not depend on caching being finished when the release returns.
  DP::Session::releaseSession(s1, false);
  ASSERT_TRUE(testsupport::waitFor([&] { return mgr().cached(name) == s1; }));
  // Caching drops the manager pointer, so an idle session does not keep pointing at an object its
  // last user owned.
  EXPECT_EQ(nullptr, s1->networkManager());

  // Back from the cache, with the new network manager and the first loop.
  Loop other;
  DP::SessionImpl* again = retain(name, other, &second);
  EXPECT_EQ(s1, again);
  EXPECT_EQ(&second, again->networkManager());
  EXPECT_EQ(&m_loop.ioService(), &again->ioc());
  // Taking a session out empties its slot. That is why the next retain of the same name, with s1
  // still in use, has to build a new one.
  EXPECT_EQ(nullptr, mgr().cached(name));

  // The name is in use, not cached: a second session is made.
  DP::SessionImpl* s2 = retain(name, m_loop);
  DeleteWatch w2;
  w2.watch(s2);
  EXPECT_NE(s1, s2);

  // With true the cache is bypassed and the owner's hold simply goes, so both sessions are deleted
  // though they share a name.
  DP::Session::releaseSession(s1, true);
  DP::Session::releaseSession(s2, true);
  EXPECT_TRUE(w1.waitDeleted());
  EXPECT_TRUE(w2.waitDeleted());
  // s1 was last retained with the other loop, yet it must die on the loop it was created with.
  EXPECT_EQ(m_loop.threadId(), w1.on());
}

TEST_F(SessionCacheTest, ReleasingTwoOfOneNameKeepsOnlyTheLater) {
  const std::string name = uniqueName("twice");
  DP::SessionImpl* s1 = retain(name, m_loop);
  DP::SessionImpl* s2 = retain(name, m_loop);
  ASSERT_NE(s1, s2);
  DeleteWatch w1, w2;
  w1.watch(s1);
  w2.watch(s2);

  // Waiting until s1 is in the slot before s2 is released fixes which of the two is the later one.
  DP::Session::releaseSession(s1, false);
  ASSERT_TRUE(testsupport::waitFor([&] { return mgr().cached(name) == s1; }));
  DP::Session::releaseSession(s2, false);
  ASSERT_TRUE(testsupport::waitFor([&] { return mgr().cached(name) == s2; }));
  // The earlier one lost the owner's hold and nothing else held it.
  EXPECT_TRUE(w1.waitDeleted());
  EXPECT_EQ(m_loop.threadId(), w1.on());
  // Lets work already queued on the loop run first, so a deletion of s2 posted by mistake would
  // show in the next check.
  m_loop.drain();
  EXPECT_FALSE(w2.deleted.load());

  // The flush runs on the test thread and drops the cache's hold, the last one on s2. The deletion
  // must still take place on the session's loop.
  DP::Session::flushSessionsCache();
  EXPECT_EQ(nullptr, mgr().cached(name));
  EXPECT_TRUE(w2.waitDeleted());
  EXPECT_EQ(m_loop.threadId(), w2.on());
}

// Each kind of child object keeps its session until it is gone; the last
// release, from whatever thread, has the session deleted on its own loop.
TEST_F(SessionCacheTest, DeletedOnItsLoopOnlyAfterTheLastChild) {
  struct Case {
    const char* what;
    // Makes a child of the session; returns how to drop it.
    std::function<std::function<void()>(DP::SessionImpl*, Loop&)> make;
  } cases[] = {
      {"node data",
       [](DP::SessionImpl* s, Loop&) -> std::function<void()> {
         // The data object is created and released on the test thread, so the last hold on the
         // session goes away off its loop.
         auto* d = new DP::NodeDataImpl(s, new DP::Packets::P2PNodeData(3, "abc"));
         return [d] { d->release(); };
       }},
      {"stream data",
       [](DP::SessionImpl* s, Loop&) -> std::function<void()> {
         auto* d = new DP::StrmDataImpl(s, new DP::Packets::P2PStrmData(2, "ab"));
         return [d] { d->release(); };
       }},
      {"reliable data",
       [](DP::SessionImpl* s, Loop&) -> std::function<void()> {
         auto* d = new DP::StrmRDataImpl(s, new DP::Packets::P2PStrmRData(1, "a"));
         return [d] { d->release(); };
       }},
      {"node information",
       [](DP::SessionImpl* s, Loop& loop) -> std::function<void()> {
         // The node and its information are built on the loop. Adopt takes over the reference the
         // new node starts with instead of adding one, so the local pointer gives it up when the
         // lambda ends.
         DP::NodeInfoImpl* info = onLoop(loop, [s] {
           RefObj::Ptr<DP::Node> node(new DP::Node(s, 77), RefCounting::Adopt);
           return new DP::NodeInfoImpl(s, node.get());
         });
         // The comma expression makes the lambda return 0 whatever release() returns. The loop is
         // captured by reference, so the drop must run while the loop is alive.
         return [info, &loop] { onLoop(loop, [info] { return info->release(), 0; }); };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DP::SessionImpl* s = retain(uniqueName("child"), m_loop);
    DeleteWatch w;
    w.watch(s);
    std::function<void()> drop = c.make(s, m_loop);
    // One hold is the owner's and one the child's. The release below takes the count from 2 to 1,
    // and drop() removes the last.
    EXPECT_EQ(2, s->holdCount());
    DP::Session::releaseSession(s, true);
    // Reading s is still valid here because the child holds it. After drop() the pointer must not
    // be touched, and only the watch is asked.
    ASSERT_TRUE(testsupport::waitFor([&] { return s->holdCount() == 1; }));
    m_loop.drain();
    EXPECT_FALSE(w.deleted.load());
    drop();
    EXPECT_TRUE(w.waitDeleted());
    EXPECT_EQ(m_loop.threadId(), w.on());
  }
}

class SessionCodesTest : public ::testing::Test {
protected:
  void SetUp() override {
    initStatics();
    m_server.start();
  }
  DPServer m_server;
};

TEST_F(SessionCodesTest, StartAndStopCodes) {
  Client d;
  // This listener is offered to a session that is already running. The refusal must leave it
  // unregistered, so it hears nothing of the later stops.
  RecordingListener other;
  EXPECT_EQ(2, d->stop());
  EXPECT_EQ(0, d->start(&d.listener()));
  EXPECT_EQ(1, d->start(&other));
  EXPECT_TRUE(d->isStarted());
  EXPECT_EQ(0, d->stop());
  // Checked without waiting, so the listener must have been told by the time stop() returns.
  EXPECT_EQ(1, d.listener().destroyedCount());
  EXPECT_EQ(2, d->stop());
  EXPECT_FALSE(d->isStarted());
  // A stopped session may start again.
  EXPECT_EQ(0, d->start(&d.listener()));
  EXPECT_EQ(0, d->stop());
  EXPECT_EQ(0, other.destroyedCount());
}

TEST_F(SessionCodesTest, OperationsWithoutALink) {
  Client c;
  ASSERT_EQ(0, c->start(&c.listener()));
  // The session is started but has no link. The expected codes also fix the order of checks:
  // startStream names an unknown conference yet answers 2 for the missing link, while
  // leaveConference and the two sends look up the conference first and answer 3.
  struct Case {
    const char* what;
    std::function<int()> call;
    int expected;
  } cases[] = {
      {"join2Conference", [&] { return c->join2Conference("room"); }, 2},
      {"leaveConference unknown", [&] { return c->leaveConference(1); }, 3},
      {"startStream", [&] { return c->startStream(1, 1, "s"); }, 2},
      {"stopStream", [&] { return c->stopStream(1, 1); }, 2},
      {"replaceServerConnection", [&] { return c->replaceServerConnection(nullptr, nullptr); }, 2},
      {"sendNodeData unknown conference",
       [&] { return onLoop(c.loop(), [&] { return c->sendNodeData(1, 2, "x", 1); }); }, 3},
      {"sendDCNodeData unknown conference",
       [&] { return onLoop(c.loop(), [&] { return c->sendDCNodeData(1, "n", "x", 1); }); }, 3},
      {"disconnect", [&] { return c->disconnect(); }, 0},
  };
  for (const Case& k : cases)
    EXPECT_EQ(k.expected, k.call()) << k.what;
  EXPECT_FALSE(c->isConnected());
  EXPECT_EQ(nullptr, c->kvxStream(1, 1));
  EXPECT_EQ(0u, c->myNodeDid());
}

TEST_F(SessionCodesTest, OperationsInAConference) {
  Client a, b;
  ASSERT_FALSE(a.connect(m_server, "NodeA").empty());
  ASSERT_FALSE(b.connect(m_server, "NodeB").empty());
  const unsigned cnf = a.join(m_server, "room");
  ASSERT_EQ(cnf, b.join(m_server, "room"));
  // A must know B before the table runs, or the send to b.did() would answer 3 for an unknown node
  // instead of 2 for a missing path.
  ASSERT_TRUE(
      a.listener().waitFor("addNewNode " + std::to_string(b.did()) + " " + std::to_string(cnf)));
  ASSERT_EQ(0, b->startStream(cnf, 1, "theirs"));
  ASSERT_TRUE(testsupport::waitFor([&] { return !a.listener().matching("strmStarted ").empty(); }));
  const std::string started = a.listener().matching("strmStarted ").front();
  // The stream id is the last word of the notification: "strmStarted 7 12" gives 12.
  const unsigned theirs = static_cast<unsigned>(std::stoul(started.substr(started.rfind(' ') + 1)));

  // Remembers where the server's log stands, so the scan at the end sees only events from the
  // table onwards.
  const size_t mark = m_server.eventCount();
  RecordingListener other;
  // Adding 1000 to a real id gives one that is not in use. The stopStream rows separate an unknown
  // conference or stream (3) from a known stream that belongs to another node (4).
  struct Case {
    const char* what;
    std::function<int()> call;
    int expected;
  } cases[] = {
      {"start again", [&] { return a->start(&other); }, 1},
      {"connect again",
       [&] { return a->connectToServer("127.0.0.1", static_cast<int>(m_server.port()), "A", 5); },
       1},
      {"replaceServerConnection", [&] { return a->replaceServerConnection(nullptr, nullptr); }, 2},
      {"join2Conference", [&] { return a->join2Conference("room2"); }, 0},
      {"leaveConference unknown", [&] { return a->leaveConference(cnf + 1000); }, 3},
      {"startStream unknown conference", [&] { return a->startStream(cnf + 1000, 1, "x"); }, 3},
      {"stopStream unknown stream", [&] { return a->stopStream(cnf, theirs + 1000); }, 3},
      {"stopStream unknown conference", [&] { return a->stopStream(cnf + 1000, theirs); }, 3},
      {"stopStream of another node's stream", [&] { return a->stopStream(cnf, theirs); }, 4},
      {"sendNodeData unknown conference",
       [&] {
         return onLoop(a.loop(), [&] { return a->sendNodeData(cnf + 1000, b.did(), "x", 1); });
       },
       3},
      {"sendNodeData unknown node",
       [&] { return onLoop(a.loop(), [&] { return a->sendNodeData(cnf, 4242, "x", 1); }); }, 3},
      {"sendNodeData without connection or proxy",
       [&] { return onLoop(a.loop(), [&] { return a->sendNodeData(cnf, b.did(), "x", 1); }); }, 2},
      {"sendDCNodeData unknown conference",
       [&] { return onLoop(a.loop(), [&] { return a->sendDCNodeData(cnf + 1000, "B", "x", 1); }); },
       3},
      {"sendDCNodeData without proxy",
       [&] { return onLoop(a.loop(), [&] { return a->sendDCNodeData(cnf, "B", "x", 1); }); }, 2},
  };
  for (const Case& k : cases)
    EXPECT_EQ(k.expected, k.call()) << k.what;
  // A test stream is no screen stream.
  EXPECT_EQ(nullptr, a->kvxStream(cnf, theirs));
  EXPECT_EQ(nullptr, a->kvxStream(cnf, theirs + 1000));

  // The own stream can be stopped; the refused stop sent nothing.
  ASSERT_EQ(0, a->startStream(cnf, 1, "mine"));
  const std::string mine =
      m_server.waitEvent("\"ev\":\"strmStart\",\"did\":" + std::to_string(a.did()));
  ASSERT_FALSE(mine.empty());
  // startStream() returns a result code, not the id, so the id is read from the server's event.
  const unsigned mineId = static_cast<unsigned>(DPServer::uintField(mine, "strm"));
  // A has to learn of its own stream first; a stop sent earlier would name a stream it does not
  // know yet.
  ASSERT_TRUE(
      a.listener().waitFor("strmStarted " + std::to_string(cnf) + " " + std::to_string(mineId)));
  EXPECT_EQ(0, a->stopStream(cnf, mineId));
  EXPECT_TRUE(
      a.listener().waitFor("strmStoped " + std::to_string(cnf) + " " + std::to_string(mineId)));
  EXPECT_TRUE(
      b.listener().has("strmStarted " + std::to_string(cnf) + " " + std::to_string(theirs)));
  // Each stop packet from A must carry the conference id directly followed by the id of A's own
  // stream. One naming B's stream would lack that byte sequence and fail.
  for (const std::string& e : m_server.findEvents({"\"ev\":\"packet\""}, mark)) {
    if (DPServer::uintField(e, "did") == a.did() && DPServer::uintField(e, "type") == 0x104) {
      EXPECT_NE(std::string::npos, e.find(DPServer::hex(u32(cnf) + u32(mineId))))
          << "a stop of another stream was sent: " << e;
    }
  }
  EXPECT_FALSE(
      b.listener().has("strmStoped " + std::to_string(cnf) + " " + std::to_string(theirs)));
}

} // namespace
