/*
 * Puts the UI chat client under test on two loops and turns what it reports into text lines that
 * tests can wait for and compare. The fixture builds the client on its UI loop; the client then
 * creates the lists, and the main list creates a chat for each new chat information it receives.
 * Callbacks at each of these levels write to one shared Events object, so the lines give a single
 * order across chats, lists, users and connection changes. Client state is reached through onUI,
 * and the client has to be dropped while both loops still exist.
 */
#pragma once

// The UI chat client in tests: the chat io_context and a UI thread (a second
// io_context on its own thread, no GTK), a client subclass that records its
// events and whose lists record what the client tells them.

#include "UccTestSupport.h"

#include "UCC/UI/AChat.h"
#include "UCC/UI/AClient.h"
#include "UCC/UI/ChatInfo.h"
#include "UCC/UI/ChatTasks.h"
#include "UCC/UI/ChatsLists.h"
#include "UCC/UI/LogText.h"
#include "UCC/UI/MessageInfo.h"
#include "UCC/UI/NetClient.h"
#include "UCC/UI/PersonalInvite.h"

#include <boost/asio/post.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <thread>

namespace uitest {

using namespace ucctest;

// A UI chat that records what the model hands it ("msg", "join", "leave",
// "mrs", "guest", "invite", "note", "active", "mds", "mud" lines).
class RecordingChat : public UCC::UI::AChat {
public:
  // The shared pointer keeps the event log alive for as long as a chat may still write to it.
  RecordingChat(const UCP::ChatID& id, std::shared_ptr<Events> ev) : AChat(id), m_ev(ev) {}
  std::string cid() const { return UCC::UI::logCid(chatId); }
  void syncGuestInfo(UCC::UI::AGuestInfo* g) override {
    m_ev->add("guest " + cid() + " " + std::to_string(g->guestId) + " " + g->name);
  }
  void removeGuest(UCC::UI::AGuestInfo* g) override {
    m_ev->add("guest-gone " + cid() + " " + std::to_string(g->guestId));
  }
  void updateMRS(uint64_t uid, const UCC::MRSInfo& m) override {
    m_ev->add("mrs " + cid() + " " + std::to_string(uid) + " " + hex64(m.val));
  }
  void onConfInvite(UCC::ConfInvite* i) override {
    m_ev->add("invite " + cid() + " " + std::to_string(i->senderUID));
  }
  void onNotification(UCC::BaseMessage* n) override { m_ev->add("note " + cid() + " " + n->text); }
  void setActiveFlag(bool a) override { m_ev->add("active " + cid() + " " + (a ? "1" : "0")); }
  // Only the TEXT type may be cast to TextMessageInfo; for the others, type 1 gives a "join" line
  // and the rest a "leave" line. The text stands before the stamp, so a test can match "msg P:B:16
  // first" without knowing the time. A true load flag adds " load" at the end.
  void onMessage(const UCC::UI::MessageInfo& i, bool load) override {
    std::string l = load ? " load" : "";
    if (i.type == UCC::UI::MessageInfo::TEXT) {
      const auto& t = static_cast<const UCC::UI::TextMessageInfo&>(i);
      m_ev->add("msg " + cid() + " " + t.message->text + " ts=" + hex64(i.ts) + l);
    } else {
      m_ev->add(std::string(i.type == 1 ? "join " : "leave ") + cid() + " " +
                std::to_string(i.user1) + " " + std::to_string(i.user2) + " " +
                std::to_string(i.user3) + l);
    }
  }
  void updateMDS(UCC::UI::MDSTask* t) override {
    m_ev->add("mds " + cid() + " " + hex64(t->messageTs) + " " + t->status);
  }
  void onMessageUserData(const UCC::MessageUserData& d) override {
    m_ev->add("mud " + cid() + " " + hex64(d.ts) + " " + d.data);
  }

private:
  std::shared_ptr<Events> m_ev;
};

// A chat list that records the client's calls and keeps one recording chat
// per chat information it was given ("ci <list> ..." lines).
class RecordingList : public UCC::UI::BaseChatsList {
public:
  RecordingList(std::shared_ptr<Events> ev, std::string name) : m_ev(ev), m_name(name) {}
  void onClientConnected() override { m_ev->add(m_name + " connected"); }
  void onClientReady() override { m_ev->add(m_name + " ready"); }
  void onClientDisconnected() override { m_ev->add(m_name + " disconnected"); }
  uint32_t calcSize() const override { return 3; }
  // The pointer is borrowed: the map keeps the reference, and an unknown id gives null.
  UCC::UI::AChat* findByChatID(const UCP::ChatID& id) override {
    auto it = chats.find(id);
    return it == chats.end() ? nullptr : it->second.get();
  }
  // A repeated call for the same id keeps the existing chat object but still adds a line, so tests
  // can count updates. Adopt hands the new object's first reference to the map. Members 11 and 22
  // are written as "members=11,22", and an empty set as "members=".
  void syncChatInfo(UCC::UI::AChatInfo* c) override {
    if (!chats.count(c->info.id))
      chats[c->info.id] =
          RefObj::Ptr<RecordingChat>(new RecordingChat(c->info.id, m_ev), RefCounting::Adopt);
    std::string members;
    for (const auto& m : c->info.members)
      members += (members.empty() ? "" : ",") + std::to_string(m.first);
    m_ev->add("ci " + m_name + " " + UCC::UI::logCid(c->info.id) +
              " v=" + std::to_string(c->info.version) + " title=" + c->info.title +
              " fav=" + (c->info.favorite ? "1" : "0") + " members=" + members +
              " guests=" + std::to_string(c->info.guests.size()));
  }
  void touchChat(UCC::UI::AChat* c, uint64_t la) override {
    m_ev->add("touch " + UCC::UI::logCid(c->chatId) + " " + hex64(la));
  }
  void dropChat(UCC::UI::AChat* c) override {
    // The line is written before the erase, which may release the last reference to c.
    m_ev->add("drop " + UCC::UI::logCid(c->chatId));
    chats.erase(c->chatId);
  }
  void onRecentDone(const UCC::ProgressStatus& s) override {
    m_ev->add("recent " + m_name + " state=" + std::to_string(s.state));
  }

  std::map<UCP::ChatID, RefObj::Ptr<RecordingChat>> chats;

private:
  std::shared_ptr<Events> m_ev;
  std::string m_name;
};

// Users as the model shows them ("user <uid> [<display name>] phone=..").
class RecordingUsers : public UCC::UI::AUsersList {
public:
  RecordingUsers(UCC::UI::NetClient* nc, std::shared_ptr<Events> ev) : AUsersList(nc), m_ev(ev) {}
  void syncUserInfo(UCC::UI::AUserInfo* u) override {
    // The brackets keep an empty display name visible as "[]" and mark where a name with spaces
    // ends.
    m_ev->add("user " + std::to_string(u->info.uid) + " [" + u->info.displayName +
              "] phone=" + u->info.phone + " status=" + std::to_string(u->status->code) +
              " groups=" + std::to_string(u->info.groups.size()));
  }

private:
  std::shared_ptr<Events> m_ev;
};

// Keeps a reference to the UI processor, which must therefore outlive the client.
class TestClient : public UCC::UI::AClient {
public:
  TestClient(boost::asio::io_context& chat, ASIO::Processor& ui, std::shared_ptr<Events> ev,
             bool withChannels = true)
      : AClient(chat, 1), m_ui(ui), m_ev(ev), m_withChannels(withChannels) {}
  // Called here rather than left to the base destructor, because virtual calls made during
  // destroy() still reach this class's overrides only while this part of the object exists.
  ~TestClient() override { destroy(); }

  UCC::UI::BaseChatsList* createChatsList(UCC::UI::NetClient*) override {
    return new RecordingList(m_ev, "chats");
  }
  UCC::UI::BaseChatsList* createChannelsList(UCC::UI::NetClient*) override {
    // Without channels there is no list at all, rather than an empty one, so no "channels" lines
    // appear.
    return m_withChannels ? new RecordingList(m_ev, "channels") : nullptr;
  }
  UCC::UI::BaseChatsList* createConfChatsList(UCC::UI::NetClient*) override { return nullptr; }
  UCC::UI::AUsersList* createUsersList(UCC::UI::NetClient* nc) override {
    return new RecordingUsers(nc, m_ev);
  }
  // The function is queued and never run inside this call, even when the caller is already on the
  // UI thread. The counter is atomic since calls may come from another thread than the one reading
  // it.
  void ioPostUICall(const boost::function<void()>& fn) override {
    posts.fetch_add(1);
    boost::asio::post(m_ui.ioService(), fn);
  }
  void onConnectionChanged(UCC::ConnectionState s) override {
    // The suffix marks a callback that arrived on the wrong thread. It comes last, so a test
    // matching only the start of the line will not notice it.
    m_ev->add("conn " + std::to_string(s) + (onUIThread() ? "" : " off-thread"));
  }
  void onError(UCC::Error* e) override {
    // The code is written in hex between message and details, as in "error Resolve objects 1 Zero
    // objects was resolved".
    m_ev->add("error " + e->message + " " + hex64(e->code) + " " + e->details);
  }
  void onIOChanged(bool busy) override { m_ev->add(busy ? "busy" : "idle"); }
  void onLookupPhoneNumber4MessageResponse(const UCC::PhoneNumberLookupResponse& r) override {
    m_ev->add("lookup " + r.number + " " + r.text2);
  }
  void onNewPersonalInvite(UCC::UI::APersonalInvite* i) override {
    m_ev->add("invite-new " + i->id + " from=" + std::to_string(i->fromUID()) +
              " to=" + std::to_string(i->toUID()) + " data=" + i->data +
              " timer=" + std::to_string(i->timer ? i->timer->startValueMs : 0));
  }
  void onPersonalInviteRemoved(UCC::UI::APersonalInvite* i, uint32_t status) override {
    m_ev->add("invite-removed " + i->id + " " + std::to_string(status));
  }
  bool onUIThread() const { return std::this_thread::get_id() == uiThread; }

  std::atomic<uint32_t> posts{0};
  // Until the fixture sets this, it equals no running thread's id, and onUIThread() is false
  // everywhere.
  std::thread::id uiThread;

private:
  ASIO::Processor& m_ui;
  std::shared_ptr<Events> m_ev;
  bool m_withChannels;
};

class UIFixture : public ClientFixture {
protected:
  void SetUp() override {
    ClientFixture::SetUp();
    ui.start();
    ui.wait4Run();
    uiEvents = std::make_shared<Events>();
    // Read by a task on the UI loop itself, so the loop must already be running.
    uiThread = onUI([] { return std::this_thread::get_id(); });
  }
  void TearDown() override {
    // The order matters: dropping the client needs a running UI loop, and the client also uses the
    // base fixture's loop, which is torn down last.
    dropUI();
    ui.stop(true);
    ClientFixture::TearDown();
  }
  template <class Fn> auto onUI(Fn fn) -> decltype(fn()) { return testsupport::onLoop(ui, fn); }
  void makeUI(bool withChannels = true) {
    // Construction, settings and init run as one UI task, so nothing else on that loop sees a
    // half-prepared client. The thread id is set before init so that callbacks from then on are
    // judged correctly.
    onUI([&] {
      uiClient.reset(new TestClient(loop.ioService(), ui, uiEvents, withChannels));
      uiClient->uiThread = uiThread;
      uiClient->reconnectScalePercent = 1;
      uiClient->init("key", false);
    });
  }
  void dropUI() {
    // Destroys the client on the UI thread; a second call, or one without a client, does nothing.
    if (uiClient) onUI([&] { uiClient.reset(); });
  }
  // Same connection details with another login: uid 22 logs in as "22".
  UCC::ConnectionInfo as(uint64_t uid) const {
    UCC::ConnectionInfo i = info();
    i.login = std::to_string(uid);
    return i;
  }
  // Lines of the UI events that start with prefix, in order.
  std::vector<std::string> ui_with(const std::string& p) const { return uiEvents->with(p); }
  // Lets both loops run what is queued on them now, io first.
  void drain() {
    // The second round catches replies: an io task posts to the UI, that UI task posts back to io,
    // and its result returns to the UI. Longer chains, timers and server traffic are not covered,
    // so tests wait for those separately.
    onIO([] { return 0; });
    onUI([] { return 0; });
    onIO([] { return 0; });
    onUI([] { return 0; });
  }

  ASIO::Processor ui{"ucc-ui"};
  std::thread::id uiThread;
  std::shared_ptr<Events> uiEvents;
  // Declared after the UI processor, so it would also be destroyed before it.
  std::unique_ptr<TestClient> uiClient;
};

} // namespace uitest
