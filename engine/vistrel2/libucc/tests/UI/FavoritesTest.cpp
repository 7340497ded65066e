// Favourite chats kept in user-data record 1 on the scripted server and
// shared by two devices of one user: the record's bytes, changes made
// offline, copies pushed both ways, a refused update and how often lists
// are sent.

#include "UIClientSupport.h"

#include "UCC/UI/FavoritesMgr.h"

namespace {

using namespace uitest;
using UCC::UI::FavoritesMgr;
using UCP::ChatID;

class Favorites : public UIFixture {
protected:
  void TearDown() override {
    for (auto* c : {&uiClient, &other})
      if (*c) {
        TestClient* t = c->get();
        onUI([&] {
          t->disconnect();
          return 0;
        });
      }
    drain();
    if (other)
      onUI([&] {
        other.reset();
        return 0;
      });
    UIFixture::TearDown();
  }
  void makeOther() {
    otherEvents = std::make_shared<Events>();
    onUI([&] {
      other.reset(new TestClient(loop.ioService(), ui, otherEvents));
      other->uiThread = uiThread;
      other->init("key2", false);
      return 0;
    });
  }
  void connect(TestClient* c, std::shared_ptr<Events> ev) {
    onUI([&] {
      c->connect(as(11), false);
      return 0;
    });
    ASSERT_TRUE(ev->waitCount("chats ready"));
  }
  void mark(TestClient* c, const ChatID& id, bool on) {
    onUI([&] {
      c->netClient->favorites.ui_setChat(id, on);
      return 0;
    });
  }
  FavoritesMgr& fav(TestClient* c) { return c->netClient->favorites; }
  std::set<ChatID> favorites(TestClient* c) {
    return onIO([&] { return fav(c).favoriteIds; });
  }
  // The "data" of the server's "user-data" events, from index `from`.
  std::vector<std::string> stored(size_t from = 0) {
    std::vector<std::string> out;
    for (const auto& e : server->findEvents({"\"ev\":\"user-data\""}, from))
      out.push_back(testsupport::DPServer::field(e, "data"));
    return out;
  }

  std::unique_ptr<TestClient> other;
  std::shared_ptr<Events> otherEvents;
  const ChatID a{11, 22};
  const ChatID b{11, 33};
};

TEST_F(Favorites, RecordBytes) {
  EXPECT_EQ("", FavoritesMgr::pack({}));
  const std::string two = FavoritesMgr::pack({ChatID(11, 22), ChatID(0x1000000000000001ull, 3)});
  EXPECT_EQ("0b000000000000001600000000000000"
            "01000000000000100300000000000000",
            testsupport::DPServer::hex(two));
  // Whole entries only.
  EXPECT_EQ(2u, FavoritesMgr::unpack(two.data(), 32).size());
  EXPECT_EQ(1u, FavoritesMgr::unpack(two.data(), 31).size());
  EXPECT_EQ(0u, FavoritesMgr::unpack(two.data(), 15).size());
  EXPECT_EQ(ChatID(0x1000000000000001ull, 3), FavoritesMgr::unpack(two.data(), 32)[1]);
}

TEST_F(Favorites, TwoDevicesShareTheRecord) {
  startServer();
  ASSERT_TRUE(server->commandOk(R"({"cmd":"directory","users":[{"uid":22},{"uid":33}]})"));
  makeUI();
  makeOther();
  connect(uiClient.get(), uiEvents);
  connect(other.get(), otherEvents);
  const size_t mark0 = server->eventCount();
  mark(uiClient.get(), b, true);
  mark(uiClient.get(), a, true);
  // Each mark sent the whole list in ascending id order (the second once
  // the first was answered).
  ASSERT_TRUE(testsupport::waitFor([&] { return stored(mark0).size() == 2; }));
  EXPECT_EQ((std::vector<std::string>{"0b000000000000002100000000000000",
                                      "0b000000000000001600000000000000"
                                      "0b000000000000002100000000000000"}),
            stored(mark0));
  // The other device got the pushed copy and shows both chats as favourites.
  ASSERT_TRUE(testsupport::waitFor([&] {
    return favorites(other.get()) == std::set<ChatID>{a, b};
  }));
  ASSERT_TRUE(otherEvents->waitCount("ci chats P:B:16 "));
  ASSERT_TRUE(testsupport::waitFor([&] {
    const auto l = otherEvents->with("ci chats P:B:16 ");
    return !l.empty() && l.back().find(" fav=1 ") != std::string::npos;
  }));
  const uint64_t version = onIO([&] { return fav(uiClient.get()).version; });
  EXPECT_EQ(version, onIO([&] { return fav(other.get()).version; }));
  EXPECT_NE(0u, version);
  EXPECT_TRUE(onIO([&] { return fav(uiClient.get()).addedIds.empty(); }));
  // And back: the other device unmarks a chat.
  const size_t mark1 = server->eventCount();
  mark(other.get(), a, false);
  ASSERT_TRUE(testsupport::waitFor([&] { return stored(mark1).size() == 1; }));
  EXPECT_EQ("0b000000000000002100000000000000", stored(mark1)[0]);
  ASSERT_TRUE(
      testsupport::waitFor([&] { return favorites(uiClient.get()) == std::set<ChatID>{b}; }));
  ASSERT_TRUE(testsupport::waitFor([&] {
    const auto l = uiEvents->with("ci chats P:B:16 ");
    return !l.empty() && l.back().find(" fav=0 ") != std::string::npos;
  }));
  EXPECT_EQ(2u, onIO([&] { return fav(uiClient.get()).sendCount; }));
  EXPECT_EQ(1u, onIO([&] { return fav(other.get()).sendCount; }));
}

TEST_F(Favorites, OfflineMarksGoOutAtConnectAndARefusedListWaitsForACopy) {
  startServer();
  ASSERT_TRUE(server->commandOk(R"({"cmd":"directory","users":[{"uid":22},{"uid":33}]})"));
  // Another device stores a record first.
  makeOther();
  connect(other.get(), otherEvents);
  mark(other.get(), b, true);
  ASSERT_TRUE(testsupport::waitFor([&] { return stored().size() == 1; }));
  // This device marks a chat while offline: its chat info shows it at once,
  // nothing is sent.
  makeUI();
  mark(uiClient.get(), a, true);
  EXPECT_EQ(std::set<ChatID>{a}, favorites(uiClient.get()));
  EXPECT_EQ(0u, onIO([&] { return fav(uiClient.get()).sendCount; }));
  onUI([&] {
    other->disconnect();
    return 0;
  });
  const size_t mark0 = server->eventCount();
  connect(uiClient.get(), uiEvents);
  // At the connection the list goes out quoting version 0 and is refused
  // (the stored copy is newer); the copy pushed at the login is merged with
  // the pending mark and the merged list goes out once more.
  ASSERT_TRUE(testsupport::waitFor([&] { return stored(mark0).size() == 1; }));
  EXPECT_EQ(1u, server->findEvents({"\"ev\":\"user-data-stale\""}, mark0).size());
  EXPECT_EQ("0b000000000000001600000000000000"
            "0b000000000000002100000000000000",
            stored(mark0)[0]);
  EXPECT_EQ((std::set<ChatID>{a, b}), favorites(uiClient.get()));
  ASSERT_TRUE(testsupport::waitFor(
      [&] { return onIO([&] { return fav(uiClient.get()).addedIds.empty(); }); }));
  EXPECT_EQ(2u, onIO([&] { return fav(uiClient.get()).sendCount; }));
}

TEST_F(Favorites, ChangesWhileAnUpdateIsUnderWaySurvive) {
  // No server: the manager is driven by hand on the chat loop.
  makeUI();
  onIO([&] {
    FavoritesMgr& f = fav(uiClient.get());
    f.doAddChat(a);
    f.sentIds = {a};
    f.pendingRequest = 5; // {a} is under way
    f.doAddChat(b);       // added meanwhile
    f.doDelChat(a);       // removed meanwhile
    // A copy from another device without either change.
    const std::string pushed = FavoritesMgr::pack({a});
    f.onNewUserData(7, pushed.data(), static_cast<uint32_t>(pushed.size()));
    EXPECT_EQ(std::set<ChatID>{b}, f.favoriteIds);
    EXPECT_EQ(std::set<ChatID>{b}, f.addedIds);
    EXPECT_EQ(std::set<ChatID>{a}, f.deletedIds);
    // The answer confirms the sent list; the later changes stay.
    UCC::ProgressStatus ok(UCC::PS_DONE);
    ok.timestamp = 9;
    f.onProgress(5, ok);
    EXPECT_EQ(std::set<ChatID>{b}, f.favoriteIds);
    EXPECT_EQ(9u, f.version);
    EXPECT_EQ(std::set<ChatID>{a}, f.deletedIds);
    // An answer for another request changes nothing.
    f.pendingRequest = 6;
    f.onProgress(5, ok);
    EXPECT_EQ(6u, f.pendingRequest);
    // A refusal with no newer copy: nothing is sent until one comes.
    UCC::ProgressStatus refused(UCC::PS_FAILED);
    refused.errorCode = 0x800199;
    f.copySinceSend = false;
    f.onProgress(6, refused);
    EXPECT_TRUE(f.waitForCopy);
    EXPECT_EQ(0u, f.pendingRequest);
    f.pendingRequest = 0;
    return 0;
  });
}

} // namespace
