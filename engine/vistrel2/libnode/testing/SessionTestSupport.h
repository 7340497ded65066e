#pragma once

// Sessions on their own event loops, connected to the scripted DP server
// (tests/peers/dp/dp-server.js), for the session, client and client-server
// protocol suites: a loop thread per session, a listener that records every
// event as text, and helpers that wait for events and tear a session down
// and wait for its deletion (noting the deleting thread).

#include "ASIO/Processor.h"
#include "DP/IEventListener.h"
#include "DP/SessionImpl.h"

#include "support/DPServer.h"
#include "support/Transcript.h"
#include "support/Wait.h"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace SessionTest {

using namespace std::chrono_literals;
using testsupport::DPServer;
using testsupport::onLoop;
using testsupport::waitFor;

// Makes the process-wide singletons (session manager, shared packets).
void initStatics();

// An ASIO::Processor started at construction and stopped at destruction.
class Loop {
public:
  explicit Loop(const char* name = "DPTEST");
  ~Loop();
  boost::asio::io_context& ioService() { return m_processor.ioService(); }
  std::thread::id threadId() const { return m_threadId; }
  // Runs every handler posted so far (and what they post, `rounds` deep).
  void drain(int rounds = 3);

private:
  ASIO::Processor m_processor;
  std::thread::id m_threadId;
};

// Records every event as a line ("state 3", "cnfJoined 201", ...).
class RecordingListener : public DP::IEventListener {
public:
  void detstroyEventListener() override { ++m_destroyed; }

  void onSrvConnectionChanged(unsigned state) override;
  void onCnfJoined(unsigned cnfId) override;
  void onCnfKicked(unsigned cnfId) override;
  void onCnfDeclined(const char* name, const char* reason) override;
  void onAddNewNode(unsigned did, unsigned cnfId) override;
  void onGetNodeInfo(unsigned did, unsigned cnfId) override;
  void onNodeLeave(unsigned did, unsigned cnfId) override;
  void onNodeData(unsigned senderDid, RefObj::Ptr<DP::Data>& data) override;
  void onDCNodeData(const Utils::EString& senderName, const void* data, unsigned size) override;
  void onStrmStarted(unsigned cnfId, unsigned strmId) override;
  void onStrmJoined(unsigned cnfId, unsigned strmId) override;
  void onStrmData(unsigned cnfId, unsigned strmId) override;
  void onStrmRData(unsigned cnfId, unsigned strmId) override;
  void onStrmStoped(unsigned cnfId, unsigned strmId) override;
  void onStrmDeclined(unsigned cnfId, const char* name, const char* reason) override;

  std::vector<std::string> events() const { return m_events.lines(); }
  // Events that start with prefix, in order.
  std::vector<std::string> matching(const std::string& prefix) const {
    return m_events.withPrefix(prefix);
  }
  bool has(const std::string& line) const { return m_events.has(line); }
  // Waits until the line was recorded.
  bool waitFor(const std::string& line, std::chrono::milliseconds timeout = 10s) const {
    return m_events.waitFor(line, timeout);
  }
  // Waits until `n` lines start with prefix.
  bool waitForPrefix(const std::string& prefix, size_t n,
                     std::chrono::milliseconds timeout = 20s) const {
    return m_events.waitForPrefix(prefix, n, timeout);
  }
  // The server-link states, in order.
  std::vector<unsigned> states() const;
  int destroyedCount() const { return m_destroyed.load(); }
  void clear() { m_events.clear(); }

private:
  void add(const std::string& line) { m_events.add(line); }

  testsupport::Transcript m_events;
  std::atomic<int> m_destroyed{0};
};

// One session on its own loop, with a recording listener. The session comes
// from the cache under a name unique to the process.
class Client {
public:
  explicit Client(const std::string& name = std::string());
  // Stops and destroys the session (when still held) and waits for its
  // deletion.
  ~Client();

  DP::SessionImpl* session() { return m_session; }
  DP::SessionImpl* operator->() { return m_session; }
  RecordingListener& listener() { return m_listener; }
  Loop& loop() { return m_loop; }

  // start(), connectToServer to the server and wait for state 3; returns the
  // server's "hello" event for this node ("" when it did not come).
  std::string connect(DPServer& server, const std::string& nodeName);
  // join2Conference and wait for onCnfJoined; the conference id (0 on failure).
  unsigned join(DPServer& server, const std::string& conference);
  unsigned did() { return m_session->myNodeDid(); }

  // stop() and releaseSession(destroy), then waits for the deletion.
  void destroy();
  bool deleted() const { return m_deleted.load(); }
  std::thread::id deletedOn() const;

private:
  Loop m_loop;
  RecordingListener m_listener;
  DP::SessionImpl* m_session;
  std::atomic<bool> m_deleted{false};
  mutable std::mutex m_mutex;
  std::thread::id m_deletedOn;
};

// A name no other session of the process uses.
std::string uniqueName(const char* prefix);

// A DP packet as the hex text the server's "send" command takes.
std::string packetHex(unsigned type, const std::string& body);
std::string u32(uint32_t v);
std::string u16(uint16_t v);

} // namespace SessionTest
