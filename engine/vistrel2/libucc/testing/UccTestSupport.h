#pragma once

// What the chat-client suites share: a listener that records every event as
// a line of text, a chat io_context on its own thread, the scripted chat
// server, and helpers to wait for events and read the server's records.

#include "ASIO/Processor.h"
#include "UCC/Client.h"
#include "UCC/ClientImpl.h"
#include "UCC/Transport.h"
#include "UCP/PKT/BasePacket.h"
#include "Utils/SOM.h"
#include "support/DPServer.h"
#include "support/Transcript.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace ucctest {

using namespace std::chrono_literals;

// Event lines in arrival order; shared by the listener (owned by the client)
// and the test, so that it outlives either. Its matches are by prefix.
class Events {
public:
  void add(const std::string& line) { m_lines.add(line); }
  std::vector<std::string> lines() const { return m_lines.lines(); }
  // Forgets the lines so far (a test that looks at what comes next).
  void clear() { m_lines.clear(); }
  size_t size() const { return m_lines.size(); }
  // Lines starting with prefix.
  std::vector<std::string> with(const std::string& prefix) const {
    return m_lines.withPrefix(prefix);
  }
  size_t count(const std::string& prefix) const { return m_lines.countPrefix(prefix); }
  // Waits for a line starting with prefix at index `from` or later; "" when
  // none came in time.
  std::string wait(const std::string& prefix, std::chrono::milliseconds timeout = 20s,
                   size_t from = 0) const {
    return m_lines
        .waitForLine([&](const std::string& l) { return l.compare(0, prefix.size(), prefix) == 0; },
                     from, timeout)
        .value_or("");
  }
  // Waits until at least n lines start with prefix.
  bool waitCount(const std::string& prefix, size_t n = 1,
                 std::chrono::milliseconds timeout = 20s) const {
    return m_lines.waitForPrefix(prefix, n, timeout);
  }
  // Waits until exactly n lines start with prefix.
  bool waitExactly(const std::string& prefix, size_t n,
                   std::chrono::milliseconds timeout = 20s) const {
    return m_lines.waitUntil(
        [&](const std::vector<std::string>& lines) {
          return size_t(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
                   return l.compare(0, prefix.size(), prefix) == 0;
                 })) == n;
        },
        timeout);
  }
  // The "state N" lines as numbers.
  std::vector<unsigned> states() const {
    std::vector<unsigned> out;
    for (const std::string& l : with("state "))
      out.push_back(static_cast<unsigned>(std::stoul(l.substr(6))));
    return out;
  }
  std::atomic<bool> destroyed{false};

private:
  testsupport::Transcript m_lines;
};

std::string hex64(uint64_t v);

class RecordingListener : public UCC::Client::Listener {
public:
  explicit RecordingListener(std::shared_ptr<Events> events) : m_events(std::move(events)) {}
  void destroyUCCListener() override;
  void onRequestStarted(uint32_t cookie) override;
  void onRequestFinished(uint32_t cookie) override;
  void onServerTime(uint64_t t) override;
  void uccStateChanged(UCC::ConnectionState s) override;
  void uccError(UCC::Error* e) override;
  void uccUserData(uint32_t id, uint64_t version, const void* data, uint32_t length) override;
  void uccUserDataProgress(uint32_t id, UCC::ProgressStatus& s) override;
  void uccOnPersonalInvite(const UCC::PersonalInviteInfo& info) override;
  void uccOnRosterItemUpdated(UCC::ContactInfo::Ptr info) override;
  void uccOnRosterItemRemoved(UCC::ContactInfo::Ptr info) override;
  void uccOnContactStatus(uint64_t uid, uint32_t location, UCC::ContactStatus::Ptr s) override;
  void uccOnContactOff(uint64_t uid, uint32_t location) override;
  void uccRosterChanged() override;
  void loadChatProgress(uint32_t id, UCC::ProgressStatus& s) override;
  void uccStartRoomProgress(uint32_t id, UCC::ProgressStatus& s) override;
  void uccRoomJoinProgress(uint32_t id, UCC::ProgressStatus& s) override;
  void uccRoomKickProgress(uint32_t id, UCC::ProgressStatus& s) override;
  void uccRoomLeaveProgress(uint32_t id, UCC::ProgressStatus& s) override;
  void uccRoomSubjectProgress(uint32_t id, UCC::ProgressStatus& s) override;
  void uccRoomUpdated(const UCC::RoomUpdateInfo& info) override;
  void uccRoomJoined(const UCC::RoomJoinInfo& info) override;
  void uccRoomKick(const UCC::RoomKickInfo& info) override;
  void uccChatGuestJoined(const UCC::GuestJoinLeaveInfo& info) override;
  void uccChatGuestLeave(const UCC::GuestJoinLeaveInfo& info) override;
  void uccChatMessageProgress(uint32_t id, UCC::ProgressStatus& s) override;
  void uccConfInviteProgress(uint32_t id, UCC::ProgressStatus& s) override;
  void uccMessageUserDataProgress(uint32_t id, UCC::ProgressStatus& s) override;
  void uccNotification(RefObj::Ptr<UCC::ChatNotification> n) override;
  void uccChatMessage(RefObj::Ptr<UCC::ChatMessage> m) override;
  void uccMessageUserData(RefObj::Ptr<UCC::MessageUserData> d) override;
  void uccMRS(UCC::MRSNotification& mrs) override;
  void uccMDS(UCC::MDSNotification& mds) override;
  void uccChatConfig(const UCP::ChatID& chatId, uint32_t flags) override;
  void uccChatInfo(const UCP::ChatID& chatId, uint32_t infoType) override;
  void uccConfInvite(UCC::ConfInvite::Ptr invite) override;
  void uccOnPhoneNumberLookupResponse(const UCC::PhoneNumberLookupResponse& r) override;
  void uccHistoryProgress(uint32_t id, uint32_t kind, UCC::ProgressStatus& s) override;
  void uccRecentChatsProgress(uint32_t id, UCC::ProgressStatus& s, uint32_t chatType) override;

  // "<name> <id> state=<n> err=<hex> kind=<n> obj=<cid> ts=<hex> value=<n> text=<t>"
  static std::string progress(const char* name, uint32_t id, const UCC::ProgressStatus& s);

private:
  void add(const std::string& line) { m_events->add(line); }
  std::shared_ptr<Events> m_events;
};

// The scripted chat server's path.
std::string serverScript();

// A chat io_context on its own thread with one client on it.
// How a client signs in to the scripted server on `port`: plain TCP, login
// "al" / "secret" (callers name their own login).
UCC::ConnectionInfo plainLogin(unsigned port);

class ClientFixture : public ::testing::Test {
protected:
  static void SetUpTestSuite() { Utils::SOM::instance()->initAll(); }
  void SetUp() override;
  void TearDown() override;

  // A new client (the previous one is disconnected and dropped first).
  void makeClient(bool keepRoster = false);
  // Ends the client: disconnects, waits for state 0 and lets the core go.
  void dropClient();
  void startServer(const std::vector<std::string>& args = {});
  // Plain TCP to the server, login "al" / "secret".
  UCC::ConnectionInfo info() const;
  void connect(const UCC::ConnectionInfo& i) { client->connect(i); }
  // Connects and waits for state 5.
  ::testing::AssertionResult connectAndLogin(const UCC::ConnectionInfo& i);
  bool waitState(unsigned s, std::chrono::milliseconds timeout = 20s, size_t from = 0) {
    return !events->wait("state " + std::to_string(s), timeout, from).empty();
  }
  // Runs fn on the chat io_context and waits for its result.
  template <class Fn> auto onIO(Fn fn) -> decltype(fn()) { return testsupport::onLoop(loop, fn); }
  UCC::ClientImpl* core() const { return client->core(); }
  // Server "packet" events of a type from index `from` on.
  std::vector<std::string> packets(unsigned type, size_t from = 0) const;

  ASIO::Processor loop{"ucc-test"};
  std::shared_ptr<Events> events;
  RefObj::Ptr<UCC::Client> client;
  std::unique_ptr<testsupport::DPServer> server;
};

} // namespace ucctest
