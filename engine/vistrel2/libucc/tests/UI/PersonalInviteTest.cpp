// Personal invitations between two UI clients through the scripted server:
// time-out values and expiry on both sides, answers and withdrawal, and
// statuses from someone who is not a party.

#include "UIClientSupport.h"

namespace {

using namespace uitest;
using UCC::UI::APersonalInvite;

class PersonalInvite : public UIFixture {
protected:
  void TearDown() override {
    endUsers();
    UIFixture::TearDown();
  }
  // Both clients disconnected and gone (disconnect first: a chat loop
  // stopped with a live connection leaks); the loops keep running.
  void endUsers() {
    for (TestClient* c : {uiClient.get(), peer.get()})
      if (c)
        onUI([&] {
          c->disconnect();
          return 0;
        });
    drain();
    onUI([&] {
      peer.reset();
      uiClient.reset();
      return 0;
    });
    uiEvents = std::make_shared<Events>();
  }
  // 11 (uiClient) and 22 (peer), both ready.
  void twoUsers() {
    startServer();
    makeUI();
    peerEvents = std::make_shared<Events>();
    onUI([&] {
      peer.reset(new TestClient(loop.ioService(), ui, peerEvents));
      peer->uiThread = uiThread;
      peer->init("key2", false);
      uiClient->connect(as(11), false);
      peer->connect(as(22), false);
      return 0;
    });
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return uiEvents->count("chats ready") && peerEvents->count("chats ready"); }));
  }
  // 11 invites 22 as a user's sendInvite does; the invitation's id.
  std::string invite(uint32_t lifetime) {
    return onUI([&] {
      UCC::PersonalInviteInfo info;
      info.peerUID = 22;
      info.senderUID = 11;
      uiClient->netClient->ui_getUUID(info.uuid);
      info.data = R"({"meeting_url":"m"})";
      info.lifetime = lifetime;
      info.status = 1;
      APersonalInvite* i = uiClient->createPersonalInvite(info, true);
      uiClient->addPersonalInvite(i);
      i->release();
      uiClient->netClient->uccClient->sendPersonalInvite(info);
      return info.uuid;
    });
  }
  bool waitLine(const std::shared_ptr<Events>& ev, const std::string& line) {
    return ev->waitCount(line);
  }
  size_t held(TestClient* c) {
    return onUI([&] { return c->personalInvites.size(); });
  }

  std::unique_ptr<TestClient> peer;
  std::shared_ptr<Events> peerEvents;
};

TEST_F(PersonalInvite, TimeOutsOfASentAndAReceivedInvitation) {
  // (side whose timer is shortened, status it reports, status the other side reports)
  for (bool senderExpires : {false, true}) {
    twoUsers();
    onUI([&] {
      (senderExpires ? uiClient : peer)->inviteTimeScalePercent = 1;
      return 0;
    });
    const std::string id = invite(30);
    EXPECT_EQ(32000u, onUI([&] { return uiClient->findPersonalInvite(id)->timer->startValueMs; }));
    ASSERT_TRUE(waitLine(peerEvents, "invite-new " + id + " from=11 to=22 "));
    EXPECT_EQ(1u, peerEvents->count("invite-new " + id +
                                    " from=11 to=22 data={\"meeting_url\":\"m\"} timer=30000"));
    // The shortened side reports 6 and tells the other side 5.
    auto& mine = senderExpires ? uiEvents : peerEvents;
    auto& theirs = senderExpires ? peerEvents : uiEvents;
    ASSERT_TRUE(waitLine(mine, "invite-removed " + id + " 6"));
    ASSERT_TRUE(waitLine(theirs, "invite-removed " + id + " 5"));
    const std::string sent = server->waitEvent("\"status\":5");
    EXPECT_NE(sent.find("\"uuid\":\"" + id + "\""), std::string::npos) << sent;
    EXPECT_EQ(0u, held(uiClient.get()));
    EXPECT_EQ(0u, held(peer.get()));
    endUsers();
    server.reset();
  }
}

TEST_F(PersonalInvite, AnswersEndTheInvitationOnBothSides) {
  // (who answers: 0 the invited user, 1 the inviting one; call; status)
  const std::vector<std::tuple<int, std::string, uint32_t>> table{
      {0, "accept", 2}, {0, "decline", 3}, {1, "cancel", 4}};
  for (const auto& c : table) {
    twoUsers();
    const std::string id = invite(0);
    ASSERT_TRUE(waitLine(peerEvents, "invite-new " + id));
    EXPECT_EQ(1u, peerEvents->count("invite-new " + id +
                                    " from=11 to=22 data={\"meeting_url\":\"m\"} timer=0"));
    TestClient* answering = std::get<0>(c) ? uiClient.get() : peer.get();
    const std::string call = std::get<1>(c);
    const bool readable = onUI([&] {
      APersonalInvite* i = answering->findPersonalInvite(id);
      if (call == "accept") i->accept();
      if (call == "decline") i->decline();
      if (call == "cancel") i->cancel();
      // Gone from the client, still readable in this call chain.
      return answering->findPersonalInvite(id) == nullptr && i->id == id;
    });
    EXPECT_TRUE(readable) << call;
    auto& other = std::get<0>(c) ? peerEvents : uiEvents;
    auto& own = std::get<0>(c) ? uiEvents : peerEvents;
    ASSERT_TRUE(waitLine(other, "invite-removed " + id + " " + std::to_string(std::get<2>(c))))
        << call;
    drain();
    EXPECT_EQ(0u, own->count("invite-removed ")) << "the answering side reports nothing";
    EXPECT_EQ(0u, held(uiClient.get()));
    EXPECT_EQ(0u, held(peer.get()));
    endUsers();
    server.reset();
  }
}

TEST_F(PersonalInvite, AStatusFromSomeoneElseIsDropped) {
  twoUsers();
  const std::string id = invite(0);
  ASSERT_TRUE(waitLine(peerEvents, "invite-new " + id));
  // User 33 learnt the id and tries to withdraw the invitation.
  auto ev = std::make_shared<Events>();
  RefObj::Ptr<UCC::Client> stranger(
      new UCC::Client(loop.ioService(), new RecordingListener(ev), false), RefCounting::Adopt);
  stranger->connect(as(33));
  ASSERT_FALSE(ev->wait("state 5").empty());
  UCC::PersonalInviteInfo r;
  r.peerUID = 22;
  r.uuid = id;
  r.status = 4;
  const size_t mark = server->eventCount();
  stranger->sendPersonalInvite(r);
  ASSERT_FALSE(server->waitEvent("\"ev\":\"personal\"", 10s, mark).empty());
  // Then the real inviter cancels: only that ends it.
  drain();
  EXPECT_EQ(1u, held(peer.get()));
  onUI([&] {
    uiClient->findPersonalInvite(id)->cancel();
    return 0;
  });
  ASSERT_TRUE(waitLine(peerEvents, "invite-removed " + id + " 4"));
  EXPECT_EQ(1u, peerEvents->count("invite-removed "));
  stranger->disconnect();
  testsupport::waitFor([&] { return !ev->states().empty() && ev->states().back() == 0; }, 10s);
  stranger.reset();
  testsupport::waitFor([&] { return ev->destroyed.load(); }, 10s);
}

TEST_F(PersonalInvite, LongLifetimesDoNotWrap) {
  makeUI();
  onUI([&] {
    UCC::PersonalInviteInfo info;
    info.peerUID = 22;
    info.senderUID = 0;
    info.uuid = "x";
    info.lifetime = 0xFFFFFFFFu;
    RefObj::Ptr<APersonalInvite> i(uiClient->createPersonalInvite(info, true), RefCounting::Adopt);
    EXPECT_EQ((uint64_t{0xFFFFFFFFu} + 2) * 1000, i->timer->startValueMs);
    EXPECT_EQ(0xFFFFFFFFu, i->timer->lastStart()) << "the wait is capped, not wrapped";
    return 0;
  });
}

} // namespace
