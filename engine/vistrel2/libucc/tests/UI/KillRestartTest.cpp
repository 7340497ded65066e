// Two chat accounts as processes of their own (the chat driver program),
// A (user 11) and B (user 22), exchange 10,000 messages through the scripted
// chat server, 100 of them files through the scripted storage service, a
// reaction on every tenth. A is killed (SIGKILL) three times: with sends the
// server stored but never answered (its link muted), with sends queued while
// offline, and while a file goes up after the server stored its provisional
// part (the storage there never answers). Each time A comes back on the same
// outbox. At the end both page their whole history in and must equal what
// the server holds: every text a driver accepted exactly once, the reactions
// and the ready file metas the same.

#include "UccTestSupport.h"

#include "QZV4D/StorageSupport.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "JSON/Entry.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace killrestart {

using namespace std::chrono_literals;
using testsupport::DPServer;

// What a driver process reported, counted as its lines arrive.
class DriverEvents {
public:
  struct Item {
    std::string ts, text, meta, emoji;
    bool mine = false;
  };
  void feed(const char* data, size_t n) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_partial.append(data, n);
    size_t start = 0, nl;
    while ((nl = m_partial.find('\n', start)) != std::string::npos) {
      line(m_partial.substr(start, nl - start));
      start = nl + 1;
    }
    m_partial.erase(0, start);
    m_cond.notify_all();
  }
  size_t count(const std::string& ev) {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_counts[ev];
  }
  bool waitCount(const std::string& ev, size_t n, std::chrono::milliseconds limit = 120s) {
    std::unique_lock<std::mutex> g(m_mutex);
    return m_cond.wait_for(g, limit, [&] { return m_counts[ev] >= n; });
  }
  // Texts of one event kind, in order.
  std::vector<std::string> texts(const std::string& ev) {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_texts[ev];
  }
  std::vector<Item> items() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_items;
  }
  bool waitReceived(const std::string& text, std::chrono::milliseconds limit = 120s) {
    std::unique_lock<std::mutex> g(m_mutex);
    return m_cond.wait_for(g, limit, [&] { return m_received.count(text) > 0; });
  }

private:
  void line(const std::string& l) {
    JSON::Object d;
    try {
      d.parse(Utils::EString(l));
    } catch (const std::exception&) {
    }
    const std::string ev = d.string("ev");
    if (ev.empty()) {
      ++m_counts["bad-line"];
      return;
    }
    ++m_counts[ev];
    const std::string text = d.string("text");
    if (d.value("text")) m_texts[ev].push_back(text);
    if (ev == "received") m_received.insert(text);
    if (ev == "reacted" && d.boolean("ok", false)) ++m_counts["reacted-ok"];
    if (ev == "item") {
      Item i;
      i.ts = d.string("ts");
      i.text = text;
      i.meta = d.string("meta");
      i.emoji = d.string("emoji");
      i.mine = d.boolean("mine", false);
      m_items.push_back(i);
    }
  }
  std::mutex m_mutex;
  std::condition_variable m_cond;
  std::string m_partial;
  std::map<std::string, size_t> m_counts;
  std::map<std::string, std::vector<std::string>> m_texts;
  std::set<std::string> m_received;
  std::vector<Item> m_items;
};

// One life of a driver process.
class Driver {
public:
  Driver(unsigned port, uint64_t uid, uint64_t peer, const std::string& outbox,
         const std::string& storage)
      : ev(std::make_shared<DriverEvents>()) {
    testsupport::Process::Options o;
    std::shared_ptr<DriverEvents> e = ev;
    o.stdoutSink = [e](const char* data, size_t n) { e->feed(data, n); };
    proc.start({VX_UCC_CHAT_DRIVER, "--port", std::to_string(port), "--uid", std::to_string(uid),
                "--peer", std::to_string(peer), "--outbox", outbox, "--storage", storage},
               o);
  }
  ~Driver() {
    if (proc.started()) proc.stop(SIGKILL, 1s);
  }
  void send(const std::string& json) { EXPECT_TRUE(proc.writeStdin(json + "\n")) << json; }
  void kill() {
    ::kill(proc.pid(), SIGKILL);
    EXPECT_EQ(128 + SIGKILL, proc.wait(30s));
  }
  void quit() {
    send(R"({"cmd":"quit"})");
    EXPECT_EQ(0, proc.wait(60s)) << proc.output(testsupport::Process::Stderr).substr(0, 4000);
  }
  testsupport::Process proc;
  std::shared_ptr<DriverEvents> ev;
};

// A storage address that takes connections and never answers.
class SilentListener {
public:
  SilentListener() {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(m_fd, 8) == 0 &&
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      m_port = ntohs(a.sin_port);
  }
  ~SilentListener() { close(m_fd); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
  int m_fd = -1;
  unsigned m_port = 0;
};

constexpr uint32_t kMessages = 10000;
constexpr uint32_t kWindow = 200;

class KillRestart : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(storage().ok(R"({"cmd":"reset"})"));
    server.start({"--quiet", "1"});
    outboxA = dir.file("a.outbox");
    outboxB = dir.file("b.outbox");
  }
  StorageTest::StoragePeer& storage() { return StorageTest::StoragePeer::shared(); }
  std::unique_ptr<Driver> startDriver(uint64_t uid, const std::string& storageURL) {
    std::unique_ptr<Driver> d(new Driver(server.port(), uid, uid == 11 ? 22 : 11,
                                         uid == 11 ? outboxA : outboxB, storageURL));
    EXPECT_TRUE(d->ev->waitCount("ready", 1, 60s)) << "driver " << uid << " not ready";
    return d;
  }
  static bool isFile(uint32_t i) { return i % 100 == 50; }
  static std::string label(uint32_t i) {
    return isFile(i) ? "f" + std::to_string(i) + ".txt" : "m" + std::to_string(i);
  }
  // Message i's command.
  std::string command(uint32_t i) {
    if (!isFile(i)) return R"({"cmd":"send","text":")" + label(i) + "\"}";
    const std::string path = dir.file(label(i));
    StorageTest::writeFile(path, "bytes of " + label(i) + std::string(i % 700, 'x'));
    return R"({"cmd":"file","path":")" + path + "\"}";
  }
  // The next message from A alone.
  void sendA() {
    a->send(command(next++));
    ++issuedA;
  }
  // The next `count` messages, A and B in turn, at most kWindow of each
  // unconfirmed; then each reacts to every tenth message of the other.
  void exchange(uint32_t count) {
    const uint32_t from = next;
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t i = next++;
      const bool fromB = k % 2;
      Driver& d = fromB ? *b : *a;
      size_t& issued = fromB ? issuedB : issuedA;
      senderB[i] = fromB;
      ASSERT_TRUE(d.ev->waitCount("sent", issued + 1 > kWindow ? issued + 1 - kWindow : 0))
          << "window of " << (fromB ? "B" : "A") << " at " << i;
      d.send(command(i));
      ++issued;
    }
    ASSERT_TRUE(a->ev->waitCount("sent", issuedA)) << a->ev->count("sent") << " of " << issuedA;
    ASSERT_TRUE(b->ev->waitCount("sent", issuedB)) << b->ev->count("sent") << " of " << issuedB;
    for (uint32_t i = from; i < next; ++i) {
      if (i % 10 != 5) continue;
      Driver& receiver = senderB[i] ? *a : *b;
      ASSERT_TRUE(receiver.ev->waitReceived(label(i))) << label(i);
      receiver.send(R"({"cmd":"react","text":")" + label(i) + R"(","code":)" +
                    std::to_string(1 + i % 7) + "}");
      ++reactions;
    }
    // Every reaction is stored before anything is killed.
    ASSERT_TRUE(server.waitForEvents({"\"ev\":\"reaction\""}, reactions, 0, 120s));
  }
  uint64_t stored() { return DPServer::uintField(server.command(R"({"cmd":"history"})"), "count"); }
  // The server answers once it stores at least `n` items (0 when the time
  // ran out first).
  uint64_t storedAtLeast(uint64_t n, std::chrono::seconds limit) {
    return DPServer::uintField(
        server.command(R"({"cmd":"history","atLeast":)" + std::to_string(n) + "}", limit), "count");
  }
  // A restarted driver counts its confirmations anew.
  void restartA(const std::string& storageURL) {
    a = startDriver(11, storageURL);
    issuedA = 0;
  }

  testsupport::TempDir dir;
  DPServer server{ucctest::serverScript()};
  std::string outboxA, outboxB;
  std::unique_ptr<Driver> a, b;
  size_t issuedA = 0, issuedB = 0, reactions = 0;
  uint32_t next = 0; // the next message's number
  std::map<uint32_t, bool> senderB;
  // What every life of A accepted, and B.
  std::vector<std::string> acceptedA;
  size_t reactedA = 0;
};

TEST_F(KillRestart, TwoProcessesEndEqualToTheServer) {
  const auto began = std::chrono::steady_clock::now();
  const std::string storageURL = storage().url();
  a = startDriver(11, storageURL);
  b = startDriver(22, storageURL);
  // A's link, for the mute.
  const std::string login = server.waitEvent("\"login\":\"11\"");
  ASSERT_FALSE(login.empty());
  const uint64_t linkA = DPServer::uintField(login, "link");
  ASSERT_NO_FATAL_FAILURE(exchange(3000));
  auto keep = [&] {
    for (const std::string& t : a->ev->texts("accepted"))
      acceptedA.push_back(t);
    reactedA += a->ev->count("reacted-ok");
  };

  // 1. Sends the server stores but never answers.
  ASSERT_TRUE(server.commandOk(R"({"cmd":"mute","link":)" + std::to_string(linkA) + "}"));
  const uint64_t before = stored();
  const size_t confirmed = a->ev->count("sent");
  for (int k = 0; k < 20; ++k)
    sendA();
  ASSERT_TRUE(a->ev->waitCount("accepted", issuedA));
  ASSERT_GE(storedAtLeast(before + 20, 60s), before + 20);
  EXPECT_EQ(confirmed, a->ev->count("sent"));
  keep();
  a->kill();

  // 2. Sends queued while offline.
  restartA(storageURL);
  ASSERT_NO_FATAL_FAILURE(exchange(2960));
  a->send(R"({"cmd":"offline"})");
  const uint64_t online = stored();
  for (int k = 0; k < 20; ++k)
    sendA();
  ASSERT_TRUE(a->ev->waitCount("accepted", issuedA));
  keep();
  a->kill();
  EXPECT_EQ(online, stored());

  // 3. Killed while a file goes up, its provisional part stored: A sends
  // until its message is a file.
  SilentListener silent;
  restartA(silent.url());
  // The offline messages go out again.
  ASSERT_TRUE(a->ev->waitCount("sent", 20)) << a->ev->count("sent");
  issuedA = 20;
  const size_t mark = server.eventCount();
  while (!isFile(next))
    sendA();
  sendA();
  ASSERT_TRUE(server.waitForEvents({"\"ev\":\"transaction\""}, 1, mark, 60s));
  ASSERT_TRUE(a->ev->waitCount("sent", issuedA));
  keep();
  a->kill();

  // 4. Back with the storage: the file goes up again and commits; the rest.
  restartA(storageURL);
  ASSERT_TRUE(a->ev->waitCount("up-finished", 1));
  ASSERT_NO_FATAL_FAILURE(exchange(kMessages - next));
  keep();
  ASSERT_EQ(kMessages, next);
  // Every upload committed (the server answers once none is open).
  ASSERT_EQ(0u,
            DPServer::uintField(server.command(R"({"cmd":"open-attachments","atMost":0})", 120s),
                                "count", UINT64_MAX));

  // Both page everything in and equal the server.
  a->send(R"({"cmd":"history"})");
  b->send(R"({"cmd":"history"})");
  ASSERT_TRUE(a->ev->waitCount("history-end", 1));
  ASSERT_TRUE(b->ev->waitCount("history-end", 1));
  const std::string answer = server.command(R"({"cmd":"store"})");
  JSON::Object store;
  ASSERT_NO_THROW(store.parse(Utils::EString(answer))) << answer.substr(0, 200);
  const JSON::Array* list = store.array("items");
  ASSERT_TRUE(list) << answer.substr(0, 200);
  std::map<std::string, DriverEvents::Item> held;
  std::map<std::string, int> times;
  size_t files = 0;
  for (const JSON::Entry* e : *list) {
    ASSERT_EQ(JSON::EntryObject, e->type);
    const JSON::Object& v = *static_cast<const JSON::Object*>(e);
    DriverEvents::Item i;
    i.ts = v.string("ts");
    i.meta = v.string("meta");
    i.text = v.string("text");
    if (i.text.empty() && !i.meta.empty()) {
      const size_t at = i.meta.find("\"name\":\"");
      i.text =
          at == std::string::npos ? "" : i.meta.substr(at + 8, i.meta.find('"', at + 8) - at - 8);
      ++files;
      EXPECT_EQ(std::string::npos, i.meta.find("pending")) << i.meta;
      EXPECT_EQ(std::string::npos, i.meta.find("failed")) << i.meta;
    }
    std::set<std::string> emoji;
    if (const JSON::Object* r = v.object("reactions"))
      for (const JSON::Object::Member& m : *r)
        emoji.insert(m.nameStr() + ":" + static_cast<const JSON::Value*>(m.entry)->text.str());
    for (const std::string& x : emoji)
      i.emoji += (i.emoji.empty() ? "" : ",") + x;
    ++times[i.text];
    held[i.ts] = i;
  }
  // Every accepted text exactly once, and nothing else.
  std::vector<std::string> accepted = acceptedA;
  for (const std::string& t : b->ev->texts("accepted"))
    accepted.push_back(t);
  EXPECT_EQ(kMessages, accepted.size());
  for (const std::string& t : accepted)
    EXPECT_EQ(1, times[t]) << t;
  EXPECT_EQ(accepted.size(), held.size());
  EXPECT_EQ(100u, files);
  EXPECT_EQ(reactions, b->ev->count("reacted-ok") + reactedA);
  // Each side's history is the server's.
  for (Driver* d : {a.get(), b.get()}) {
    const auto items = d->ev->items();
    EXPECT_EQ(held.size(), items.size());
    size_t reacted = 0;
    for (const DriverEvents::Item& i : items) {
      auto it = held.find(i.ts);
      if (it == held.end()) {
        ADD_FAILURE() << "not on the server: " << i.ts << " " << i.text;
        continue;
      }
      EXPECT_EQ(it->second.text, i.text) << i.ts;
      EXPECT_EQ(it->second.meta, i.meta) << i.ts;
      std::set<std::string> mineEmoji;
      size_t from = 0;
      while (from < i.emoji.size()) {
        size_t comma = i.emoji.find(',', from);
        if (comma == std::string::npos) comma = i.emoji.size();
        mineEmoji.insert(i.emoji.substr(from, comma - from));
        from = comma + 1;
      }
      std::string joined;
      for (const std::string& e : mineEmoji)
        joined += (joined.empty() ? "" : ",") + e;
      EXPECT_EQ(it->second.emoji, joined) << i.ts << " " << i.text;
      reacted += !joined.empty();
    }
    EXPECT_EQ(reactions, reacted);
  }
  a->quit();
  b->quit();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::printf("KillRestart: %u messages, 3 kills, %.1f s\n", kMessages, seconds);
}

} // namespace killrestart
