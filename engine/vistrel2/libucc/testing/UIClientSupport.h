#pragma once

// The UI chat client in tests: the chat io_context and a UI thread (a second
// io_context on its own thread, no GTK), a client subclass that records its
// events and whose lists record what the client tells them.

#include "ChatPeers.h"
#include "UccTestSupport.h"

#include "UCC/Chat.h"
#include "UCC/UI/AChat.h"
#include "UCC/UI/AClient.h"
#include "UCC/UI/CallInfo.h"
#include "UCC/UI/ChatInfo.h"
#include "UCC/UI/ChatTasks.h"
#include "UCC/UI/ChatsLists.h"
#include "UCC/UI/LogText.h"
#include "UCC/UI/Message.h"
#include "UCC/UI/MessageInfo.h"
#include "UCC/UI/NetClient.h"
#include "UCC/UI/PersonalInvite.h"
#include "UCC/UI/Users.h"

#include <boost/asio/post.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <thread>

namespace uitest {

using namespace ucctest;

// A UI chat that records what the model hands it ("msg", "join", "leave",
// "mrs", "guest", "invite", "note", "active", "mds", "mud" lines) and every
// slot the chat model calls ("slot <cid> <name> ..." lines); the chat's own
// handling runs as well.
class RecordingChat : public UCC::UI::AChat {
public:
  RecordingChat(UCC::UI::AChatInfo* info, UCC::UI::NetClient* nc, std::shared_ptr<Events> ev)
      : AChat(info, nc), m_ev(ev) {}
  std::string cid() const { return UCC::UI::logCid(chatId()); }
  // The line is written before the chat's own handling, so slot lines caused by that handling come
  // after it. The other overrides that pass a call on keep the same order.
  void syncGuestInfo(UCC::UI::AGuestInfo* g) override {
    m_ev->add("guest " + cid() + " " + std::to_string(g->guestId) + " " + g->name);
    AChat::syncGuestInfo(g);
  }
  void removeGuest(UCC::UI::AGuestInfo* g) override {
    m_ev->add("guest-gone " + cid() + " " + std::to_string(g->guestId));
    AChat::removeGuest(g);
  }
  void updateMRS(uint64_t uid, const UCC::MRSInfo& m) override {
    m_ev->add("mrs " + cid() + " " + std::to_string(uid) + " " + hex64(m.val));
    AChat::updateMRS(uid, m);
  }
  void onConfInvite(UCC::ConfInvite* i) override {
    // An invite from user 12 ends in 12, and its cancellation in 12 cancel.
    m_ev->add("invite " + cid() + " " + std::to_string(i->senderUID) +
              (i->cancelled ? " cancel" : ""));
    AChat::onConfInvite(i);
  }
  // The recorded line is all that happens here: AChat's version is not called. Slots that still
  // need the model's own work, such as onStartCallFail and onMessageSent, call it after recording.
  void onCallUpdated(UCC::UI::ACallInfo*) override { slot("call-updated"); }
  void onCallStarted(UCC::UI::ACallInfo* c, UCC::UI::AChat* base) override {
    slot("call-started " + std::to_string(c->invite->timestamp) + (base ? " base" : ""));
  }
  void onCallFinished(UCC::UI::ACallInfo* c) override {
    slot("call-finished " + std::to_string(c->invite->timestamp));
  }
  void onUserCallState(uint64_t uid, int state) override {
    slot("user-call-state " + std::to_string(uid) + " " + std::to_string(state));
  }
  void onStartCallFail(UCC::UI::ACallInfo* c, uint32_t code, const std::string& text) override {
    slot("call-fail " + hex64(code) + " " + text);
    AChat::onStartCallFail(c, code, text);
  }
  // Only type 3 shows its text; a message of type 1 is recorded as type1.
  static std::string textOf(UCC::UI::AMessage* m) {
    return m->type == 3 ? m->text : "type" + std::to_string(m->type);
  }
  void onNewMessage(UCC::UI::AMessage* m, bool history) override {
    slot("new " + hex64(m->ts) + " " + textOf(m) + (history ? " hist" : ""));
  }
  void onMessageChanged(UCC::UI::AMessage* m) override {
    slot("changed " + hex64(m->ts) + " " + textOf(m));
  }
  // Both timestamps are recorded, so a test can match the sent message with the line written under
  // its previous timestamp.
  void onMessageSent(UCC::UI::AMessage* m, uint64_t previous) override {
    slot("sent " + hex64(m->ts) + " from " + hex64(previous) + " " + m->text);
    AChat::onMessageSent(m, previous);
  }
  void onHistoryLoaded(uint32_t n) override { slot("history " + std::to_string(n)); }
  void onLoadHistoryFailed(uint32_t code, const std::string& text) override {
    slot("history-fail " + hex64(code) + " " + text);
  }
  void onNotification(UCC::BaseMessage* n) override {
    m_ev->add("note " + cid() + " " + n->text);
    AChat::onNotification(n);
  }
  void setActiveFlag(bool a) override {
    m_ev->add("active " + cid() + " " + (a ? "1" : "0"));
    AChat::setActiveFlag(a);
  }
  void onMessage(const UCC::UI::MessageInfo& i, bool load) override {
    std::string l = load ? " load" : "";
    // The type decides the cast: only a TEXT entry is read as a TextMessageInfo. Of the others,
    // type 1 is written as join and the rest as leave. A join with users 12, 11 and 0 that comes
    // from loading ends in 12 11 0 load.
    if (i.type == UCC::UI::MessageInfo::TEXT) {
      const auto& t = static_cast<const UCC::UI::TextMessageInfo&>(i);
      m_ev->add("msg " + cid() + " " + t.message->text + " ts=" + hex64(i.ts) + l);
    } else {
      m_ev->add(std::string(i.type == 1 ? "join " : "leave ") + cid() + " " +
                std::to_string(i.user1) + " " + std::to_string(i.user2) + " " +
                std::to_string(i.user3) + l);
    }
    AChat::onMessage(i, load);
  }
  void updateMDS(UCC::UI::MDSTask* t) override {
    m_ev->add("mds " + cid() + " " + hex64(t->messageTs) + " " + t->status);
    AChat::updateMDS(t);
  }
  void onMessageUserData(const UCC::MessageUserData& d) override {
    m_ev->add("mud " + cid() + " " + hex64(d.ts) + " " + d.data);
    AChat::onMessageUserData(d);
  }

  // Slots.
  void slot(const std::string& what) { m_ev->add("slot " + cid() + " " + what); }
  static std::string uidOf(UCC::UI::AMember* m) { return std::to_string(m->user->uid()); }
  void onMemberAdded(UCC::UI::AMember* m) override { slot("member+ " + uidOf(m)); }
  void onMemberRemoved(UCC::UI::AMember* m) override { slot("member- " + uidOf(m)); }
  void onTypingChanged(UCC::UI::AMember* m) override { slot("typing " + uidOf(m)); }
  void onMRSChanged(UCC::UI::AMember* m) override {
    slot("mrs-changed " + uidOf(m) + " " + hex64(m->mrs.val));
  }
  void onMyMRSUpdated() override { slot("my-mrs " + hex64(messages.myMRS.val)); }
  void onChatConfigChanged() override { slot("config " + std::to_string(info->info.flags)); }
  void onGuestAdded(UCC::UI::AGuest* g) override { slot("guest+ " + std::to_string(g->guestId())); }
  void onGuestUpdated(UCC::UI::AGuest* g) override {
    slot("guest~ " + std::to_string(g->guestId()));
  }
  void onGuestRemoved(UCC::UI::AGuest* g) override {
    slot("guest- " + std::to_string(g->guestId()));
  }
  void onStarted() override { slot("started"); }
  void onResolved() override { slot("resolved"); }
  void onTitleChanged() override { slot("title " + info->info.title); }
  void onFavoritesChanged() override {
    slot(std::string("favorite ") + (info->info.favorite ? "1" : "0"));
  }
  void onActiveChanged() override { slot("active-changed"); }
  void onChatRemoved() override { slot("removed"); }

private:
  std::shared_ptr<Events> m_ev;
};

// A main chat list that records the client's calls ("<list> connected",
// "ready", "disconnected"), every chat information it is given ("ci <list>
// ...") and its slots ("placed <cid> <previous position> <position>",
// "order <list>", "loaded <list> <count>", "load-fail <list> <code>").
class RecordingList : public UCC::UI::AChatsList {
public:
  // The name goes into the lines because the chats list and the channels list write to the same
  // Events.
  RecordingList(UCC::UI::NetClient* nc, std::shared_ptr<Events> ev, std::string name)
      : AChatsList(nc), m_ev(ev), m_name(name) {}
  UCC::UI::AChat* createChat(UCC::UI::AChatInfo* info, UCC::UI::NetClient* nc) override {
    // Chats that the model makes through this list record into the list's own Events.
    return new RecordingChat(info, nc, m_ev);
  }
  void onClientConnected() override {
    m_ev->add(m_name + " connected");
    AChatsList::onClientConnected();
  }
  // The line is written before AChatsList does its part, so a thread that sees it may be ahead of
  // that work.
  void onClientReady() override {
    m_ev->add(m_name + " ready");
    AChatsList::onClientReady();
  }
  void onClientDisconnected() override {
    m_ev->add(m_name + " disconnected");
    AChatsList::onClientDisconnected();
  }
  UCC::UI::AChat* syncChatInfo(UCC::UI::AChatInfo* c) override {
    std::string members;
    // The comma goes before each member but the first, so members 11 and 12 give 11,12 and a chat
    // without members gives nothing after the equals sign.
    for (const auto& m : c->info.members)
      members += (members.empty() ? "" : ",") + std::to_string(m.first);
    m_ev->add("ci " + m_name + " " + UCC::UI::logCid(c->info.id) +
              " v=" + std::to_string(c->info.version) + " title=" + c->info.title +
              " fav=" + (c->info.favorite ? "1" : "0") + " members=" + members +
              " guests=" + std::to_string(c->info.guests.size()));
    return AChatsList::syncChatInfo(c);
  }
  void touchChat(UCC::UI::AChat* c, uint64_t la) override {
    m_ev->add("touch " + UCC::UI::logCid(c->chatId()) + " " + hex64(la));
    AChatsList::touchChat(c, la);
  }
  void dropChat(UCC::UI::AChat* c) override {
    m_ev->add("drop " + UCC::UI::logCid(c->chatId()));
    AChatsList::dropChat(c);
  }
  void onRecentDone(const UCC::ProgressStatus& s) override {
    m_ev->add("recent " + m_name + " state=" + std::to_string(s.state));
    AChatsList::onRecentDone(s);
  }
  // The chat already holds its new position at this point, so the old one comes as an argument.
  void onChatPlaced(UCC::UI::AChat* c, int previous) override {
    m_ev->add("placed " + UCC::UI::logCid(c->chatId()) + " " + std::to_string(previous) + " " +
              std::to_string(c->position));
  }
  void onListOrderChanged() override { m_ev->add("order " + m_name); }
  void onRecentLoaded(uint32_t count) override {
    m_ev->add("loaded " + m_name + " " + std::to_string(count));
    AChatsList::onRecentLoaded(count);
  }
  void onRecentLoadFail(uint32_t code, const std::string& text) override {
    m_ev->add("load-fail " + m_name + " " + std::to_string(code) + " " + text);
  }
  // The display order as chat ids.
  std::string order() const {
    std::string out;
    for (UCC::UI::AChat* c = head; c; c = c->next)
      out += (out.empty() ? "" : " ") + UCC::UI::logCid(c->chatId());
    return out;
  }

private:
  std::shared_ptr<Events> m_ev;
  std::string m_name;
};

// A user that records its favourite changes ("user-fav <uid> 0|1").
class RecordingUser : public UCC::UI::AUser {
public:
  RecordingUser(UCC::UI::AUserInfo* i, UCC::UI::NetClient* nc, std::shared_ptr<Events> ev)
      : AUser(i, nc), m_ev(ev) {}
  // setFavorites changes the flag before it calls this, so the line shows the new value. A change
  // made with notify false leaves no line.
  void onFavoritesChanged() override {
    m_ev->add("user-fav " + std::to_string(uid()) + (favorite ? " 1" : " 0"));
  }

private:
  std::shared_ptr<Events> m_ev;
};

// Users as the model shows them ("user <uid> [<display name>] phone=..").
class RecordingUsers : public UCC::UI::AUsersList {
public:
  RecordingUsers(UCC::UI::NetClient* nc, std::shared_ptr<Events> ev) : AUsersList(nc), m_ev(ev) {}
  // The base list calls this for synced copies and for users made on demand by findByUID, so
  // temporary users record as well.
  UCC::UI::AUser* createUser(UCC::UI::AUserInfo* i, UCC::UI::NetClient* nc) override {
    return new RecordingUser(i, nc, m_ev);
  }
  // Shows the copy as it was handed over, since the base call comes later. A missing display name
  // is still [] here, and my own user still has the status it arrived with.
  void syncUserInfo(UCC::UI::AUserInfo* u) override {
    m_ev->add("user " + std::to_string(u->info.uid) + " [" + u->info.displayName +
              "] phone=" + u->info.phone + " status=" + std::to_string(u->status->code) +
              " groups=" + std::to_string(u->info.groups.size()));
    AUsersList::syncUserInfo(u);
  }
  void onUserAdded(UCC::UI::AUser* u) override { m_ev->add("user+ " + std::to_string(u->uid())); }
  void onUserChanged(UCC::UI::AUser* u) override {
    // The user is refiled before this call, so one that has just lost its last group is no longer
    // among the regular users and gets the tmp mark.
    m_ev->add("user~ " + std::to_string(u->uid()) + (regularUsers.count(u->uid()) ? "" : " tmp"));
  }
  void onTmpUserChanged(UCC::UI::AUser* u) override {
    m_ev->add("tmp~ " + std::to_string(u->uid()));
  }

private:
  std::shared_ptr<Events> m_ev;
};

// Holds the UI loop by reference, so the loop must outlive the client.
class TestClient : public UCC::UI::AClient {
public:
  TestClient(boost::asio::io_context& chat, ASIO::Processor& ui, std::shared_ptr<Events> ev,
             bool withChannels = true, uint32_t clientFlags = 1)
      : AClient(chat, clientFlags), m_ui(ui), m_ev(ev), m_withChannels(withChannels) {}
  // destroy runs here and not in the base destructor, because virtual calls made during it still
  // reach this class's overrides.
  ~TestClient() override { destroy(); }

  UCC::UI::BaseChatsList* createChatsList(UCC::UI::NetClient* nc) override {
    return new RecordingList(nc, m_ev, "chats");
  }
  UCC::UI::BaseChatsList* createChannelsList(UCC::UI::NetClient* nc) override {
    // Returning null gives a client without a channels list.
    return m_withChannels ? new RecordingList(nc, m_ev, "channels") : nullptr;
  }
  UCC::UI::BaseChatsList* createConfChatsList(UCC::UI::NetClient*) override { return nullptr; }
  UCC::UI::AUsersList* createUsersList(UCC::UI::NetClient* nc) override {
    return new RecordingUsers(nc, m_ev);
  }
  void ioPostUICall(const boost::function<void()>& fn) override {
    // Atomic, so a test may read the count from its own thread while calls are being posted.
    posts.fetch_add(1);
    // post only queues the call, even when the caller is already on the UI thread, so fn does not
    // run inside the caller.
    boost::asio::post(m_ui.ioService(), fn);
  }
  void onConnectionChanged(UCC::ConnectionState s) override {
    // The mark shows up in the recorded line when the call came on a thread other than the UI
    // thread.
    m_ev->add("conn " + std::to_string(s) + (onUIThread() ? "" : " off-thread"));
  }
  void onError(UCC::Error* e) override {
    m_ev->add("error " + e->message + " " + hex64(e->code) + " " + e->details);
  }
  void onIOChanged(bool busy) override { m_ev->add(busy ? "busy" : "idle"); }
  void onLookupPhoneNumber4MessageResponse(const UCC::PhoneNumberLookupResponse& r) override {
    m_ev->add("lookup " + r.number + " " + r.text2);
  }
  void onNewPersonalInvite(UCC::UI::APersonalInvite* i) override {
    // An invite without a timer is recorded as timer=0.
    m_ev->add("invite-new " + i->id + " from=" + std::to_string(i->fromUID()) +
              " to=" + std::to_string(i->toUID()) + " data=" + i->data +
              " timer=" + std::to_string(i->timer ? i->timer->startValueMs : 0));
  }
  void onPersonalInviteRemoved(UCC::UI::APersonalInvite* i, uint32_t status) override {
    m_ev->add("invite-removed " + i->id + " " + std::to_string(status));
  }
  // Needs uiThread to be set first: a default thread id equals that of no running thread, so the
  // answer would be false everywhere.
  bool onUIThread() const { return std::this_thread::get_id() == uiThread; }

  std::atomic<uint32_t> posts{0};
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
    uiThread = onUI([] { return std::this_thread::get_id(); });
  }
  void TearDown() override {
    peers.clear();
    dropUI();
    ui.stop(true);
    ClientFixture::TearDown();
  }
  // Protocol clients of other users on the chat loop.
  void addPeer(uint64_t uid) { ASSERT_TRUE(peers.add(uid)); }
  template <class Fn> void withPeerChat(uint64_t uid, uint64_t to, Fn fn) {
    peers.withChat(uid, to, fn);
  }
  void say(uint64_t uid, const std::string& text, uint64_t to = 11) { peers.say(uid, text, to); }
  void notify(uint64_t uid, const std::string& json, uint64_t to = 11) {
    peers.notify(uid, json, to);
  }
  // Connects the UI client as user 11 and waits until its lists are ready.
  void connectUI(bool reconnect = false) {
    onUI([&] { uiClient->connect(as(11), reconnect); });
    ASSERT_TRUE(uiEvents->waitCount("chats ready"));
  }
  // Disconnects first: a chat loop stopped with a live connection leaks.
  void disconnectUI() {
    onUI([&] { uiClient->disconnect(); });
    uiEvents->waitCount("conn 0");
    drain();
  }
  // The line may come from the middle of a UI-thread call that records more
  // after it: one turn of the UI loop lets that call finish first.
  bool waitUI(const std::string& line, size_t count = 1) {
    const bool seen = uiEvents->waitCount(line, count);
    onUI([] { return 0; });
    return seen;
  }
  template <class Fn> auto onUI(Fn fn) -> decltype(fn()) { return testsupport::onLoop(ui, fn); }
  // clientFlags: bit 0 resolves the members of chats too.
  void makeUI(bool withChannels = true, uint32_t clientFlags = 1) {
    onUI([&] {
      uiClient.reset(new TestClient(loop.ioService(), ui, uiEvents, withChannels, clientFlags));
      uiClient->uiThread = uiThread;
      uiClient->reconnectScalePercent = 1;
      uiClient->init("key", false);
    });
  }
  void dropUI() {
    if (uiClient) onUI([&] { uiClient.reset(); });
  }
  UCC::ConnectionInfo as(uint64_t uid) const {
    UCC::ConnectionInfo i = info();
    i.login = std::to_string(uid);
    return i;
  }
  // Lines of the UI events that start with prefix, in order.
  std::vector<std::string> ui_with(const std::string& p) const { return uiEvents->with(p); }
  // Lets both loops run what is queued on them now, io first.
  void drain() {
    onIO([] { return 0; });
    onUI([] { return 0; });
    onIO([] { return 0; });
    onUI([] { return 0; });
  }

  // Declared before uiClient and peers: members are destroyed in reverse order, so the loop goes
  // after both.
  ASIO::Processor ui{"ucc-ui"};
  std::thread::id uiThread;
  std::shared_ptr<Events> uiEvents;
  std::unique_ptr<TestClient> uiClient;
  // The login function uses this fixture, so the peers must not outlive it.
  ucctest::ChatPeers peers{loop, [this](uint64_t uid) { return as(uid); }};
};

} // namespace uitest
