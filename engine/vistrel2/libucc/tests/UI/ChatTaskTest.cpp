// The chat event tasks through the resolver's queue, with the connection
// flags set by hand and chats resolved in place of a server answer: what
// each task applies on the network side and hands to the UI chat.

#include "UIClientSupport.h"

#include "UCC/UI/RequestTracker.h"
#include "UCC/UI/Resolver.h"

#include <boost/asio/post.hpp>

#include <future>

namespace {

using namespace uitest;
using UCC::UI::AChatInfo;
using UCP::ChatID;

class ChatTask : public UIFixture {
protected:
  void SetUp() override {
    UIFixture::SetUp();
    makeUI();
    onIO([&] {
      nc()->loggedIn = nc()->connected = true;
      nc()->myUID = 11;
      return 0;
    });
    onUI([&] {
      uiClient->ready = true;
      return 0;
    });
  }
  void TearDown() override {
    onIO([&] {
      res()->abortAllTasks();
      nc()->loggedIn = nc()->connected = false;
      return 0;
    });
    UIFixture::TearDown();
  }
  UCC::UI::NetClient* nc() const { return uiClient->netClient; }
  UCC::UI::Resolver* res() const { return nc()->resolver.get(); }
  // A chat known and resolved, its copy on the UI (io thread).
  AChatInfo* known(const ChatID& id) {
    AChatInfo* c = res()->requestChat(id, 0);
    c->loaded = c->resolved = true;
    return c;
  }
  // Runs what the queue can run now and lets the UI see it.
  void settle() {
    onIO([&] {
      res()->runTasks();
      return 0;
    });
    drain();
  }
  static RefObj::Ptr<UCC::ChatMessage> message(const ChatID& id, const std::string& text,
                                               uint64_t ts, bool history = false,
                                               uint32_t requestId = 0) {
    RefObj::Ptr<UCC::ChatMessage> m(new UCC::ChatMessage(), RefCounting::Adopt);
    m->chatId = id;
    m->text = text;
    m->ts = ts;
    m->editTs = ts;
    m->fromHistory = history;
    m->requestId = requestId;
    return m;
  }
  void put(UCC::UI::ResolvTask* t) {
    onIO([&] {
      res()->putTask(t);
      return 0;
    });
  }

  const ChatID chat{11, 22};
  const ChatID room{0x1000000000000001ull, 5};
};

TEST_F(ChatTask, MessagesWithoutATimeGetLocalIndicesAndDoNotMoveTheChat) {
  onIO([&] { return known(chat) != nullptr; });
  const uint32_t base = UCC::UI::MessageTask::s_localIndex.load();
  for (const char* t : {"a", "b"}) {
    auto m = message(chat, t, 0);
    put(new UCC::UI::MessageTask(m));
  }
  auto m = message(chat, "c", 0x700000001ull);
  put(new UCC::UI::MessageTask(m));
  settle();
  const auto msgs = ui_with("msg ");
  ASSERT_EQ(3u, msgs.size());
  EXPECT_EQ("msg P:B:16 a ts=" + hex64(base + 1), msgs[0]);
  EXPECT_EQ("msg P:B:16 b ts=" + hex64(base + 2), msgs[1]);
  EXPECT_EQ("msg P:B:16 c ts=700000001", msgs[2]);
  // Only the timed message moved the chat and the sync time.
  EXPECT_EQ((std::vector<std::string>{"touch P:B:16 700000001"}), ui_with("touch "));
  EXPECT_EQ(0x700000001ull, onUI([&] { return uiClient->syncTime; }));
  EXPECT_EQ(0x700000001ull, onIO([&] { return res()->findChat(chat)->lastActivity; }));
}

TEST_F(ChatTask, StepsInARowShareOnePostedCallAndKeepTheirPlaceAmongOtherCalls) {
  onIO([&] { return known(chat) != nullptr; });
  settle();
  // The UI thread is held, so that every call posted below is still queued
  // when the next one comes.
  std::promise<void> release;
  std::shared_future<void> held = release.get_future().share();
  boost::asio::post(ui.ioService(), [held] { held.wait(); });
  const uint32_t before = uiClient->posts.load();
  std::vector<RefObj::Ptr<UCC::ChatMessage>> ms;
  for (const char* t : {"a", "b", "c", "d"})
    ms.push_back(message(chat, t, 0x100ull * (ms.size() + 1)));
  onIO([&] {
    for (size_t i = 0; i < 3; ++i)
      res()->putTask(new UCC::UI::MessageTask(ms[i]));
    res()->runTasks();
    // Another call to the UI between the steps: the next step follows it.
    res()->findChat(chat)->touch(0x350, true, nc());
    res()->putTask(new UCC::UI::MessageTask(ms[3]));
    res()->runTasks();
    return 0;
  });
  // The first three steps, the touch, the last step.
  EXPECT_EQ(before + 3, uiClient->posts.load());
  release.set_value();
  drain();
  std::vector<std::string> seen;
  for (const auto& l : uiEvents->lines())
    if (l.compare(0, 4, "msg ") == 0 || l.compare(0, 6, "touch ") == 0) seen.push_back(l);
  EXPECT_EQ(
      (std::vector<std::string>{"touch P:B:16 100", "msg P:B:16 a ts=100", "touch P:B:16 200",
                                "msg P:B:16 b ts=200", "touch P:B:16 300", "msg P:B:16 c ts=300",
                                "touch P:B:16 350", "touch P:B:16 400", "msg P:B:16 d ts=400"}),
      seen);
  // Each task went with its step.
  EXPECT_EQ(0u, onIO([&] { return res()->taskCount(); }));
}

TEST_F(ChatTask, BusyChangesRideWithTheStepsAroundThemInTheirOrder) {
  onIO([&] { return known(chat) != nullptr; });
  settle();
  ASSERT_EQ(0, onUI([&] { return uiClient->busyCount; }));
  std::promise<void> release;
  std::shared_future<void> held = release.get_future().share();
  boost::asio::post(ui.ioService(), [held] { held.wait(); });
  const uint32_t before = uiClient->posts.load();
  const size_t seenBefore = uiEvents->lines().size();
  RefObj::Ptr<UCC::ChatMessage> a = message(chat, "a", 0x100), b = message(chat, "b", 0x200);
  onIO([&] {
    res()->putTask(new UCC::UI::MessageTask(a));
    res()->runTasks();
    nc()->io_incIO(); // a request starts
    res()->putTask(new UCC::UI::MessageTask(b));
    res()->runTasks();
    nc()->io_decIO(); // and ends
    nc()->io_incIO();
    nc()->io_decIO();
    return 0;
  });
  // One posted call for the steps and the four changes.
  EXPECT_EQ(before + 1, uiClient->posts.load());
  // A call posted by another way starts a batch of its own after it.
  onIO([&] {
    res()->findChat(chat)->touch(0x350, true, nc());
    nc()->io_incIO();
    return 0;
  });
  EXPECT_EQ(before + 3, uiClient->posts.load());
  release.set_value();
  drain();
  std::vector<std::string> seen;
  const std::vector<std::string> all = uiEvents->lines();
  for (size_t i = seenBefore; i < all.size(); ++i)
    if (all[i].compare(0, 4, "msg ") == 0 || all[i].compare(0, 6, "touch ") == 0 ||
        all[i] == "busy" || all[i] == "idle")
      seen.push_back(all[i]);
  // Every change on the UI thread where it was handed over, each edge of
  // the count reported.
  EXPECT_EQ((std::vector<std::string>{"touch P:B:16 100", "msg P:B:16 a ts=100", "busy",
                                      "touch P:B:16 200", "msg P:B:16 b ts=200", "idle", "busy",
                                      "idle", "touch P:B:16 350", "busy"}),
            seen);
  EXPECT_EQ(1, onUI([&] { return uiClient->busyCount; }));
  onIO([&] {
    nc()->io_decIO();
    return 0;
  });
  drain();
  EXPECT_EQ(0, onUI([&] { return uiClient->busyCount; }));
  EXPECT_EQ("idle", uiEvents->lines().back());
}

TEST_F(ChatTask, HistoryMessagesKeepTheSyncTimeAndTrackedOnesAreConsumed) {
  onIO([&] { return known(chat) != nullptr; });
  auto taken = std::make_shared<std::vector<std::string>>();
  onUI([&] {
    uiClient->requestTrackers.putRequestTracker(new UCC::UI::F2RequestTracker(
        77, [](const UCC::ProgressStatus&) {},
        [taken](const UCC::UI::MessageInfo& i) {
          taken->push_back(static_cast<const UCC::UI::TextMessageInfo&>(i).message->text);
        }));
    return 0;
  });
  auto old = message(chat, "old", 0x800000000ull, true);
  put(new UCC::UI::MessageTask(old));
  auto found = message(chat, "found", 0x900000000ull, true, 77);
  put(new UCC::UI::MessageTask(found));
  settle();
  EXPECT_EQ((std::vector<std::string>{"msg P:B:16 old ts=800000000 load"}), ui_with("msg "));
  EXPECT_EQ((std::vector<std::string>{"found"}), onUI([&] { return *taken; }));
  EXPECT_NE(0x800000000ull, onUI([&] { return uiClient->syncTime; }));
}

TEST_F(ChatTask, AnUnresolvedChatHoldsBackLaterTasks) {
  onIO([&] { return known(chat) != nullptr; });
  auto first = message(room, "room", 1);
  put(new UCC::UI::MessageTask(first)); // unknown room: waits
  auto second = message(chat, "private", 2);
  put(new UCC::UI::MessageTask(second));
  drain();
  EXPECT_TRUE(ui_with("msg ").empty());
  EXPECT_EQ(3u, onIO([&] { return res()->taskCount(); })); // unlock, room, private
  onIO([&] {
    AChatInfo* r = res()->findChat(room);
    r->loaded = r->resolved = true;
    return 0;
  });
  settle();
  EXPECT_EQ(
      (std::vector<std::string>{"msg G:1000000000000001:5 room ts=1", "msg P:B:16 private ts=2"}),
      ui_with("msg "));
}

TEST_F(ChatTask, JoinsAndLeaves) {
  onIO([&] {
    AChatInfo* r = known(room);
    r->info.members[11] = {};
    r->info.members[22] = {};
    r->info.version = 10;
    return 0;
  });
  UCC::RoomJoinInfo j;
  j.chatId = room;
  j.version = 11;
  j.uid = 33;
  j.addedBy = 22;
  j.replaces = 22;
  put(new UCC::UI::JoinTask(j)); // replaces 22 by 33
  UCC::RoomKickInfo k;
  k.chatId = room;
  k.version = 12;
  k.uid = 33;
  k.kickedBy = 11;
  k.fromHistory = true;
  put(new UCC::UI::LeaveTask(k)); // a loaded leave keeps the members
  settle();
  EXPECT_EQ((std::set<uint64_t>{11, 33}), onIO([&] {
              std::set<uint64_t> m;
              res()->findChat(room)->getMembersUIDs(m);
              return m;
            }));
  std::vector<std::string> events;
  for (const auto& l : uiEvents->lines())
    if (l.compare(0, 5, "join ") == 0 || l.compare(0, 6, "leave ") == 0) events.push_back(l);
  EXPECT_EQ((std::vector<std::string>{"join G:1000000000000001:5 22 33 22",
                                      "leave G:1000000000000001:5 33 11 0 load"}),
            events);
  // The signed-in user joining makes the chat resolve again.
  j.version = 13;
  j.uid = 11;
  j.replaces = 0;
  onIO([&] {
    res()->findChat(room)->info.members.erase(11);
    return 0;
  });
  put(new UCC::UI::JoinTask(j));
  EXPECT_FALSE(onIO([&] { return res()->findChat(room)->resolved; }));
  EXPECT_EQ(1u, onIO([&] { return res()->unresolvedChatCount(); }));
}

TEST_F(ChatTask, GuestsRoomUpdatesAndSmallEvents) {
  onIO([&] {
    AChatInfo* r = known(room);
    r->info.version = 1;
    return 0;
  });
  settle(); // the room is unlocked and shown
  ASSERT_EQ(1u, uiEvents->count("ci chats G:1000000000000001:5 "));
  UCC::GuestJoinLeaveInfo g;
  g.chatId = room;
  g.guestId = 7;
  g.name = "Gu";
  put(new UCC::UI::GuestJoinTask(g));
  g.guestId = 8;
  put(new UCC::UI::GuestJoinTask(g));
  settle();
  EXPECT_EQ(2u, uiEvents->count("guest G:1000000000000001:5 "));
  UCC::GuestJoinLeaveInfo gone = g;
  gone.guestId = 7;
  put(new UCC::UI::GuestLeaveTask(gone));
  UCC::RoomUpdateInfo u;
  u.chatId = room;
  u.subject = "New";
  u.version = 2;
  put(new UCC::UI::RoomUpdateTask(u));
  put(new UCC::UI::ChatActivateTask(room, false));
  UCC::MDSNotification mds;
  mds.chatId = room;
  mds.messageTs = 5;
  mds.status = "delivered";
  put(new UCC::UI::MDSTask(mds));
  EXPECT_TRUE(mds.status.empty()) << "moved out";
  settle();
  EXPECT_EQ((std::vector<std::string>{"guest-gone G:1000000000000001:5 7"}),
            ui_with("guest-gone "));
  EXPECT_EQ(1u, uiEvents->count("ci chats G:1000000000000001:5 v=2 title=New "));
  EXPECT_EQ((std::vector<std::string>{"active G:1000000000000001:5 0"}), ui_with("active "));
  EXPECT_EQ((std::vector<std::string>{"mds G:1000000000000001:5 5 delivered"}), ui_with("mds "));
}

TEST_F(ChatTask, AGuestThatLeavesBeforeItWasShownNeverReachesTheUI) {
  // The room is not resolved yet: its unlock task and the guest tasks wait.
  UCC::GuestJoinLeaveInfo g;
  g.chatId = room;
  g.guestId = 9;
  put(new UCC::UI::GuestJoinTask(g));
  put(new UCC::UI::GuestLeaveTask(g));
  onIO([&] {
    AChatInfo* r = res()->findChat(room);
    r->loaded = r->resolved = true;
    return 0;
  });
  settle();
  EXPECT_EQ(1u, uiEvents->count("ci chats G:1000000000000001:5 "));
  EXPECT_EQ(0u, uiEvents->count("guest"));
  EXPECT_EQ(nullptr, onIO([&] { return res()->findGuest(room, 9); }));
}

TEST_F(ChatTask, AnAbortedUnlockTaskUnlocksWithoutACopy) {
  const uint32_t before = uiClient->posts.load();
  onIO([&] {
    known(chat); // its unlock task is queued, not run
    res()->abortAllTasks();
    EXPECT_TRUE(res()->findChat(chat)->unlocked);
    return 0;
  });
  drain();
  EXPECT_EQ(before, uiClient->posts.load());
  EXPECT_EQ(0u, uiEvents->count("ci "));
}

TEST_F(ChatTask, RecentChatsAskForEachChatThenReachTheList) {
  UCC::ProgressStatus item(UCC::PS_ITEM);
  item.objectId = chat;
  item.timestamp = 0x300000000ull;
  UCC::ProgressStatus done(UCC::PS_DONE);
  done.value = 1;
  onIO([&] {
    UCC::UI::RecentChatsTask::onStatus(item, 1, nc());
    UCC::UI::RecentChatsTask::onStatus(done, 1, nc());
    EXPECT_EQ(0x300000000ull, res()->findChat(chat)->lastActivity);
    res()->findChat(chat)->loaded = res()->findChat(chat)->resolved = true;
    return 0;
  });
  settle();
  EXPECT_EQ((std::vector<std::string>{"recent chats state=3"}), ui_with("recent "));
  const auto lines = uiEvents->lines();
  // The chat came before the list's end.
  EXPECT_LT(
      std::find_if(lines.begin(), lines.end(),
                   [](const std::string& l) { return l.compare(0, 15, "ci chats P:B:16") == 0; }),
      std::find(lines.begin(), lines.end(), "recent chats state=3"));
}

} // namespace
