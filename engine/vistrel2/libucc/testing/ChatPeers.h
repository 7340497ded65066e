#pragma once

// Other users of the scripted chat server, as protocol clients on a chat
// loop of the test: each records its events, can say something or send a
// notification in its private chat with the user under test, and is
// disconnected (and waited for) before it goes. The chat-model fixtures and
// the end-to-end suites of the windows share them.

#include "UccTestSupport.h"

#include "UCC/Chat.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace ucctest {

class ChatPeers {
public:
  struct Peer {
    RefObj::Ptr<UCC::Client> client;
    std::shared_ptr<Events> ev;
  };
  // The listener of a new peer; it records into the peer's events.
  using MakeListener = std::function<UCC::Client::Listener*(std::shared_ptr<Events>)>;

  // `login` gives the connection of user `uid`, read when the peer is added.
  ChatPeers(ASIO::Processor& loop, std::function<UCC::ConnectionInfo(uint64_t)> login)
      : m_loop(loop), m_login(std::move(login)) {}
  ~ChatPeers() { clear(); }
  ChatPeers(const ChatPeers&) = delete;
  ChatPeers& operator=(const ChatPeers&) = delete;

  // Connects user `uid` and waits for its session (state 5).
  ::testing::AssertionResult add(uint64_t uid, const MakeListener& make = nullptr) {
    Peer& p = m_peers[uid];
    p.ev = std::make_shared<Events>();
    UCC::Client::Listener* l = make ? make(p.ev) : new RecordingListener(p.ev);
    p.client =
        RefObj::Ptr<UCC::Client>(new UCC::Client(m_loop.ioService(), l, false), RefCounting::Adopt);
    UCC::ConnectionInfo i = m_login(uid);
    i.login = std::to_string(uid);
    p.client->connect(i);
    if (p.ev->wait("state 5").empty())
      return ::testing::AssertionFailure()
             << "peer " << uid << " has no session: " << ::testing::PrintToString(p.ev->lines());
    return ::testing::AssertionSuccess();
  }
  static void drop(Peer& p) {
    if (!p.client) return;
    p.client->disconnect();
    testsupport::waitFor([&] { return !p.ev->states().empty() && p.ev->states().back() == 0; },
                         10s);
    p.client.reset();
    testsupport::waitFor([&] { return p.ev->destroyed.load(); }, 10s);
  }
  // Disconnects and forgets every peer.
  void clear() {
    for (auto& p : m_peers)
      drop(p.second);
    m_peers.clear();
  }
  // Runs fn with peer `uid`'s protocol chat of its private chat with `to`.
  template <class Fn> void withChat(uint64_t uid, uint64_t to, Fn fn) {
    Peer& p = m_peers[uid];
    const UCP::ChatID chat(std::min(to, uid), std::max(to, uid));
    p.ev->wait("load-chat " + std::to_string(p.client->loadChat(chat, 0)));
    std::unique_ptr<UCC::BaseChat> c(p.client->findChat(chat));
    ASSERT_TRUE(c);
    fn(c.get());
  }
  // Peer `uid` says `text` in its private chat with `to`.
  void say(uint64_t uid, const std::string& text, uint64_t to) {
    withChat(uid, to, [&](UCC::BaseChat* c) { c->sendMessage(text, ""); });
  }
  // Peer `uid` sends the notification `json` in its private chat with `to`.
  void notify(uint64_t uid, const std::string& json, uint64_t to) {
    withChat(uid, to, [&](UCC::BaseChat* c) { c->sendNotification(json, false); });
  }

  Peer& operator[](uint64_t uid) { return m_peers[uid]; }
  const Peer& at(uint64_t uid) const { return m_peers.at(uid); }

private:
  ASIO::Processor& m_loop;
  std::function<UCC::ConnectionInfo(uint64_t)> m_login;
  std::map<uint64_t, Peer> m_peers;
};

} // namespace ucctest
