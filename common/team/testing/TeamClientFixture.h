/*
 * Turns the client's events into text lines that a test compares with an expected list. Each case
 * starts a new TEAM thread and gets two dispatchers, one for the mixer and one for the client. The
 * test then makes the client, online or offline, adds a recorder to it and pumps the main loop
 * until the awaited lines arrive. Teardown goes the other way: client, mixer's dispatcher, thread,
 * then the client's dispatcher.
 */
#pragma once

// The team-chat client in tests: made as the presence handler makes it (on
// TEAM, its own dispatcher, handed to the chat mixer), its UI side on the
// test thread's GLib loop, and a listener that records what reaches it.

#include "TeamTestSupport.h"

#include "UIClientSupport.h"

#include "ChatMixer.h"
#include "Team/TeamChat.h"
#include "Team/TeamClient.h"
#include "ThreadDispatcher.h"
#include "UCC/UI/ChatInfo.h"
#include "UCC/UI/MessagesManager.h"
#include "UCC/UI/ObjectInfo.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace teamtest {

// Records what reaches it as lines; the lines of several listeners of one
// case go to one shared log, each line tagged with the listener's name.
class TeamRecorder : public Team::TeamClientListener {
public:
  // The log is borrowed and must outlive the recorder. Several recorders may share one, which
  // keeps the order of events between them.
  TeamRecorder(std::vector<std::string>* log, std::string name) : log(log), name(std::move(name)) {}
  // A recorder named "l" that is told of user 22 declining, state 1, writes "l state 22 1".
  void add(const std::string& l) { log->push_back(name + " " + l); }
  void onTeamClientWillRemove(Team::TeamClient*) override { add("will-remove"); }
  void onTeamClientConnectionChanged(UCC::ConnectionState s) override {
    add("conn " + std::to_string(s));
  }
  void onTeamClientError(UCC::Error* e) override { add("error " + e->message); }
  void onTeamClientRecentLoaded(unsigned n) override { add("recent " + std::to_string(n)); }
  void onTeamClientChatPlaced(Team::TeamChat* c, int previous) override {
    // The chat can be null here, and then the line reads "placed null" with history=0. Otherwise
    // history shows how much of a history load is still pending at the moment of the event.
    add("placed " + (c ? UCC::UI::logCid(c->chatId()) : std::string("null")) + " " +
        std::to_string(previous) +
        " history=" + std::to_string(c ? c->messages.historyPending : 0));
  }
  void onTeamClientUserPulled(Team::TeamUser* u) override {
    // Pulled messages start with the same word: a number after it is a user's id (0 for a null
    // user), while a message gives its text.
    add("pulled " + std::to_string(u ? u->uid() : 0));
  }
  void onUploadProgress(UCC::UI::AttachmentUploader*, unsigned long bytes) override {
    add("upload " + std::to_string(bytes));
  }
  void onDownloadError(UCC::UI::AttachmentDownloader*, unsigned code, int,
                       const std::string& m) override {
    add("download-error " + std::to_string(code) + " " + m);
  }
  void onTeamChatNewMessage(Team::TeamChat* c, UCC::UI::AMessage* m, bool history) override {
    add("new " + UCC::UI::logCid(c->chatId()) + " " + m->text + (history ? " history" : ""));
  }

  static std::string cid(Team::TeamChat* c) { return c ? UCC::UI::logCid(c->chatId()) : "null"; }
  void onTeamChatCallBusy(Team::TeamChat* c, UCC::UI::ACallInfo*) override {
    add("busy " + cid(c));
  }
  void onTeamChatCallRestarted(Team::TeamChat* c, UCC::UI::ACallInfo*) override {
    add("restarted " + cid(c));
  }
  void onTeamChatCallStarted(Team::TeamChat* c, UCC::UI::ACallInfo*) override {
    add("started " + cid(c));
  }
  void onTeamChatStartCallFail(Team::TeamChat* c, UCC::UI::ACallInfo*, unsigned code,
                               const std::string& m) override {
    // The code is written in decimal, so 0x800193 reads 8389011. The brackets keep an empty
    // message visible, as in "8388613 []".
    add("call-fail " + cid(c) + " " + std::to_string(code) + " [" + m + "]");
  }
  void onTeamChatCallDeclined(Team::TeamChat* c, UCC::UI::ACallInfo*) override {
    add("declined " + cid(c));
  }
  void onTeamChatCallFinished(Team::TeamChat* c, UCC::UI::ACallInfo*) override {
    add("finished " + cid(c));
  }
  void onTeamChatUserCallState(Team::TeamChat*, unsigned long uid, UCC::UserCallState s) override {
    add("state " + std::to_string(uid) + " " + std::to_string(s));
  }
  void onTeamChatMRSChanged(Team::TeamChat*, UCC::UI::AMember* m) override {
    add("mrs " + std::to_string(m->user->uid()));
  }
  void onTeamChatRecentMRSChanged(Team::TeamChat*, UCC::UI::AMember* m) override {
    add("recent-mrs " + std::to_string(m->user->uid()));
  }
  void onTeamChatMessagePulled(Team::TeamChat*, UCC::UI::AMessage* m) override {
    add("pulled " + m->text);
  }
  void onTeamChatHistoryPulled(Team::TeamChat*, unsigned n, bool top) override {
    // "top" means the batch is older than its anchor, "bottom" that it is newer.
    add("batch " + std::to_string(n) + (top ? " top" : " bottom"));
  }
  void onTeamChatHistoryLoaded(Team::TeamChat* c, unsigned n) override {
    add("history " + cid(c) + " " + std::to_string(n));
  }
  void onTeamChatMessageChanged(Team::TeamChat* c, UCC::UI::AMessage* m) override {
    add("changed " + cid(c) + " " + m->text);
  }
  void onTeamChatSearchNewMessage(Team::TeamChat*, UCC::UI::AMessage* m, int type) override {
    add("hit " + m->text + " " + std::to_string(type));
  }
  void onTeamChatSearchFinished(Team::TeamChat*, unsigned n, int type) override {
    add("search-done " + std::to_string(n) + " " + std::to_string(type));
  }
  void onTeamChatRemoved(Team::TeamChat* c) override { add("removed " + cid(c)); }

  std::vector<std::string>* log;
  std::string name;
  // Run from inside the next event (a listener changing the set).
  std::function<void()> action;
};

// Base for cases that need a whole client. SetUp() makes none: the test calls makeTeam() and then
// connectTeam(), or makeOffline() alone, and TearDown() drops whatever client is left.
class TeamClientFixture : public uitest::UIFixture {
protected:
  void SetUp() override {
    uitest::UIFixture::SetUp();
    // Calls left over from an earlier case run now, before this case has anything they could
    // disturb.
    drainMain();
    // The name is read only when the thread is constructed, so an old instance has to go before
    // setName() can take effect.
    Team::TeamClientThread::release();
    Team::TeamClientThread::setName("TEAM");
    Team::TeamClientThread::instance()->start();
    Team::TeamClientThread::instance()->wait4Run();
    // Every dispatcher() call gives a separate object, so the mixer's and the client's have
    // separate owners and lifetimes.
    mixerDispatcher = ThreadDispatcher::instance()->dispatcher();
    ChatMixer::instance()->setDispatcher(mixerDispatcher);
    dispatcher.reset(ThreadDispatcher::instance()->dispatcher());
  }
  void TearDown() override {
    // The client goes while TEAM still runs and its dispatcher still exists. That dispatcher is
    // deleted only after the thread has been stopped and released, so it outlives both of its
    // users.
    dropTeam();
    ChatMixer::instance()->setDispatcher(nullptr);
    drainMain();
    Team::TeamClientThread::instance()->stop(true);
    Team::TeamClientThread::release();
    dispatcher.reset();
    drainMain();
    uitest::UIFixture::TearDown();
  }
  boost::asio::io_context& teamIO() { return Team::TeamClientThread::instance()->ioService(); }
  // Passes on what fn returns, so a test can read as well as change state that belongs to TEAM.
  template <class Fn> auto onTeam(Fn fn) -> decltype(fn()) {
    return testsupport::onLoop(*Team::TeamClientThread::instance(), fn);
  }
  // The client as the presence handler makes it: on TEAM, with its own
  // dispatcher, handed to the chat mixer.
  void makeTeam(bool attach = true) {
    // The dispatcher is only lent to the client. The fixture holds one client at a time: call
    // dropTeam() before making another, since the pointer is overwritten.
    client = new Team::TeamClient(teamIO(), dispatcher.get());
    // With attach false the mixer never hears of this client, and dropTeam() then leaves the mixer
    // as it is.
    if (attach) ChatMixer::instance()->replaceTeamChatClient(client, false);
    client->reconnectScalePercent = 1;
    client->init("key", false);
  }
  // A client that knows its user id (11) but has no connection.
  void makeOffline() {
    makeTeam();
    // The id is kept twice: the network side's copy is written on TEAM, the UI side's on the test
    // thread.
    onTeam([this] { client->netClient->myUID = 11; });
    client->myUID = 11;
  }
  // Needs makeTeam() first and a running server. A failed ASSERT_TRUE leaves only this method, so
  // the calling test carries on with a client that isn't ready.
  void connectTeam() {
    client->connect(as(11), false);
    ASSERT_TRUE(pumpUntil([this] { return client->ready; }));
  }
  // Does nothing without a client, so a test may drop it early and TearDown() can still call this.
  void dropTeam() {
    if (!client) return;
    // Detached first, so that taking the client down no longer goes through the lent dispatcher.
    client->setDispatcher(nullptr);
    // The mixer may hold another client or none. It is cleared only if it holds this one, and
    // before the delete, so it isn't left with a dangling pointer.
    if (ChatMixer::instance()->tcClient == client)
      ChatMixer::instance()->replaceTeamChatClient(nullptr, false);
    client->disconnect();
    delete client;
    client = nullptr;
    // Calls queued before or during the disconnect run here, when the client is already deleted
    // and the pointer null.
    drainMain();
  }
  // A chat info as the model hands one to the UI side.
  static UCC::UI::AChatInfo* chatInfo(const UCP::ChatID& id, std::vector<uint64_t> members = {}) {
    // The caller gets a reference and must release() it once the info has been handed on, as after
    // syncChatInfo().
    UCC::UI::AChatInfo* info = new UCC::UI::AChatInfo(id, id.type());
    // Each member starts with a default read status, which a test may overwrite before handing the
    // info on. An id listed twice still gives one member.
    for (uint64_t m : members)
      info->info.members[m] = UCC::MRSInfo();
    info->resolved = true;
    return info;
  }

  IThreadDispatcher* mixerDispatcher = nullptr; // the mixer owns it
  std::unique_ptr<IThreadDispatcher> dispatcher;
  // Owned by the fixture, and null before makeTeam() and after dropTeam().
  Team::TeamClient* client = nullptr;
  std::vector<std::string> log;
};

} // namespace teamtest
