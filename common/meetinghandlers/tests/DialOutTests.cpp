// The meeting's dial-outs: phone calls through the session and the bridge's
// reports (the state table, replacement of earlier calls with a PIN, drops,
// timeouts), and team-chat invitations through the real team client and
// the scripted chat server (a second user accepting, declining, the
// invitation timing out, a re-invite, the user joining). Every timeout runs
// on the manager's injected steady clock: no case waits for one.

#include "HandlerFixture.h"
#include "TeamClientFixture.h"

#include "UI/handlers/DialOutAttendeeManager.h"

#include "Team/TeamClient.h"
#include "UCC/UI/ObjectInfo.h"
#include "UCC/UI/PersonalInvite.h"

#include <chrono>

namespace dialouttest {

using namespace handlertest;
using std::chrono::seconds;
typedef DialOutAttendeeManager M;

class DialOut : public HandlerTest {
protected:
  void SetUp() override {
    HandlerTest::SetUp();
    manager.reset(new M(nullptr, &host, [this] { return now; }));
  }
  void TearDown() override {
    manager.reset();
    HandlerTest::TearDown();
  }
  // The records as "id state" in order.
  std::string records() const {
    std::string out;
    for (const auto& d : manager->getAll())
      out += (out.empty() ? "" : " ") + d->getIdWithType() + ":" + std::to_string(d->state);
    return out;
  }
  // A phone call requested and reported started by the bridge.
  void call(tvrq::types::SessionId id, const std::string& number, const std::string& pin) {
    EXPECT_TRUE(manager->PSTNDialout(number, "did", "code", pin));
    manager->OnDialoutStarted(id);
  }

  M::TimePoint now = M::TimePoint() + std::chrono::hours(1);
  std::unique_ptr<M> manager;
};

TEST_F(DialOut, BridgeStatesMapToRowStates) {
  const M::DialOutState table[] = {M::Ringing,  M::Ringing,  M::Answer, M::Expired,
                                   M::NoAnswer, M::NoAnswer, M::Failed, M::Failed,
                                   M::Busy,     M::Failed,   M::Failed, M::Failed};
  for (int s = 0; s < 12; ++s)
    EXPECT_EQ(table[s], M::fromBridgeState(s)) << s;
  EXPECT_EQ(M::Failed, M::fromBridgeState(-1));
  // Through the report, on a real record.
  call(7, "5550100", "1");
  for (int s : {2, 8, 10, 1}) {
    manager->OnDialoutState(7, static_cast<tvrq::types::DialoutState>(s));
    EXPECT_EQ(M::fromBridgeState(s), manager->getAll().front()->state) << s;
  }
}

TEST_F(DialOut, PhoneCallComesWithTheBridgeReportAndFollowsIt) {
  EXPECT_TRUE(manager->PSTNDialout("5550100", "did", "code", "1234"));
  EXPECT_EQ(std::vector<std::string>{"dialout 5550100 did code 1234"}, session->calls);
  EXPECT_TRUE(manager->getAll().empty()) << "nothing until the bridge reports the call";
  manager->OnDialoutStarted(7);
  EXPECT_EQ(
      std::vector<std::string>{"sync dialout.joined {\"id\":\"pstn_7\",\"name\":\"5550100\"}"},
      host.events);
  EXPECT_FALSE(manager->changed()) << "the bridge's first state report brings the row";
  EXPECT_EQ("pstn_7:1", records());
  // Ringing and answered calls never time out here.
  now += seconds(3600);
  EXPECT_FALSE(manager->update());
  manager->OnDialoutState(7, tvrq::types::DialoutState::Busy);
  EXPECT_TRUE(manager->changed());
  EXPECT_TRUE(manager->update());
  now += seconds(30);
  EXPECT_FALSE(manager->update()) << "30 s is not more than 30 s";
  EXPECT_EQ("pstn_7:5", records());
  now += seconds(1);
  host.clear();
  EXPECT_TRUE(manager->update());
  EXPECT_EQ("", records());
  EXPECT_EQ(std::vector<std::string>{"dialout.left {\"id\":\"pstn_7\"}"}, host.events);
  // A confirmed call: the callee is an attendee now; the row goes next update.
  call(8, "5550101", "1");
  manager->OnDialoutState(8, tvrq::types::DialoutState::Confirm);
  EXPECT_TRUE(manager->update());
  EXPECT_EQ("", records());
}

TEST_F(DialOut, ACallWithAPinReplacesEarlierCallsWithAPin) {
  call(1, "100", "p");
  call(2, "200", "");
  host.clear();
  call(3, "300", "p");
  EXPECT_EQ("pstn_2:1 pstn_3:1", records());
  EXPECT_EQ((std::vector<std::string>{"dialout.left {\"id\":\"pstn_1\"}",
                                      "sync dialout.joined {\"id\":\"pstn_3\",\"name\":\"300\"}"}),
            host.events);
  EXPECT_FALSE(static_cast<const M::PSTNDialOutData&>(*manager->getAll()[1]).isInviteDialout());
  EXPECT_TRUE(static_cast<const M::PSTNDialOutData&>(*manager->getAll()[0]).isInviteDialout());
  // A call without a PIN keeps them all.
  call(4, "400", "");
  EXPECT_EQ("pstn_2:1 pstn_3:1 pstn_4:1", records());
}

TEST_F(DialOut, DroppedCallsGo) {
  call(7, "100", "");
  session->calls.clear();
  // Ringing: the bridge is asked to end it; the row waits for its report.
  EXPECT_TRUE(manager->dropPSTNDialOut(7));
  EXPECT_EQ(std::vector<std::string>{"dialoutDrop 7"}, session->calls);
  EXPECT_TRUE(manager->changed());
  EXPECT_TRUE(manager->update());
  EXPECT_EQ("pstn_7:1", records());
  manager->OnDialoutState(7, tvrq::types::DialoutState::Cancel);
  host.clear();
  EXPECT_TRUE(manager->update()) << "cancelled: expired at the first update after the report";
  EXPECT_EQ("", records());
  EXPECT_EQ(std::vector<std::string>{"dialout.left {\"id\":\"pstn_7\"}"}, host.events);
  // Past answer: finished at once.
  call(8, "100", "");
  manager->OnDialoutState(8, tvrq::types::DialoutState::NoAnswer);
  host.clear();
  session->calls.clear();
  EXPECT_TRUE(manager->dropPSTNDialOut(8));
  EXPECT_TRUE(session->calls.empty());
  EXPECT_EQ(std::vector<std::string>{"dialout.left {\"id\":\"pstn_8\"}"}, host.events);
  EXPECT_EQ("", records());
  // Unknown ids.
  EXPECT_FALSE(manager->dropPSTNDialOut(99));
  manager->update();
  manager->OnDialoutState(99, tvrq::types::DialoutState::Busy);
  EXPECT_FALSE(manager->changed());
}

TEST_F(DialOut, WithoutSessionOrTeamClient) {
  call(7, "100", "");
  noSession();
  host.clear();
  EXPECT_TRUE(manager->PSTNDialout("200", "", "", ""));
  EXPECT_EQ(1u, session->calls.size()) << "only the first request reached a session";
  // A ringing call without a session: only marked changed, the record stays.
  manager->update();
  EXPECT_TRUE(manager->dropPSTNDialOut(7));
  EXPECT_TRUE(manager->changed());
  EXPECT_EQ("pstn_7:1", records());
  EXPECT_FALSE(static_cast<const M::PSTNDialOutData&>(*manager->getAll()[0]).cancelled);
  // No team client: nothing created, nothing marked.
  manager->update();
  EXPECT_EQ(0, manager->dialOut({5, 6}, "{}"));
  EXPECT_FALSE(manager->changed());
  EXPECT_FALSE(manager->dropDialOut(5));
  EXPECT_FALSE(manager->onAttendeeJoined(uint64_t(5)));
  EXPECT_TRUE(host.events.empty());
}

// Team-chat dial-outs through the real team client (user 11) and a second
// user (22) on the scripted chat server.
class DialOutTeamChat : public teamtest::TeamClientFixture {
protected:
  void SetUp() override {
    teamtest::TeamClientFixture::SetUp();
    startServer();
    addPeer(22);
    makeTeam();
    connectTeam();
    client->inviteTimeScalePercent = 1;
    for (uint64_t uid : {22u, 33u})
      know(uid);
    manager.reset(new M(client, &host, [this] { return now; }));
  }
  void TearDown() override {
    manager.reset();
    teamtest::TeamClientFixture::TearDown();
  }
  void know(uint64_t uid) {
    uint64_t id = uid;
    UCC::UI::AUserInfo* i = new UCC::UI::AUserInfo(id, nullptr);
    i->info.uid = uid;
    i->info.groups.push_back(1);
    i->info.displayName = "User " + std::to_string(uid);
    i->info.email = "u" + std::to_string(uid) + "@example.org";
    i->resolved = true;
    client->teamUserList()->syncUserInfo(i);
    i->release();
  }
  const M::TeamChatDialOutData* record(uint64_t uid) const {
    for (const auto& d : manager->getAll())
      if (d->getType() == M::DialOutData::TeamChat && d->id == uid)
        return static_cast<const M::TeamChatDialOutData*>(d.get());
    return nullptr;
  }
  // The second user answers the invitation with a status.
  void answer(const std::string& id, uint32_t status) {
    UCC::PersonalInviteInfo r;
    r.peerUID = 11;
    r.uuid = id;
    r.status = status;
    peers[22].client->sendPersonalInvite(r);
  }

  M::TimePoint now = M::TimePoint() + std::chrono::hours(1);
  meetingdoubles::RecordingHost host;
  std::unique_ptr<M> manager;
};

TEST_F(DialOutTeamChat, InvitationAnsweredThroughTheChatServer) {
  // (the second user's status, the row's state after it; 0: the row went)
  const std::pair<uint32_t, int> table[] = {{2, 0}, {3, M::Rejected}};
  for (const auto& c : table) {
    SCOPED_TRACE(c.first);
    host.clear();
    const size_t mark = server->eventCount();
    EXPECT_EQ(1, manager->dialOut({22}, "{\"meeting_url\":\"m\"}"));
    EXPECT_EQ(
        std::vector<std::string>{"sync dialout.joined {\"id\":\"user_22\",\"name\":\"User 22\"}"},
        host.events);
    ASSERT_NE(nullptr, record(22));
    EXPECT_EQ("u22@example.org", record(22)->secondText);
    const std::string id = record(22)->inviteId;
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(server->waitEvent("\"ev\":\"personal\"", std::chrono::seconds(10), mark).size())
        << server->log();
    EXPECT_TRUE(manager->update());
    answer(id, c.first);
    ASSERT_TRUE(teamtest::pumpUntil([&] { return manager->changed(); })) << server->log();
    if (c.second) {
      ASSERT_NE(nullptr, record(22));
      EXPECT_EQ(c.second, record(22)->state);
      now += seconds(31);
      EXPECT_TRUE(manager->update());
      EXPECT_EQ(nullptr, record(22));
      EXPECT_EQ("dialout.left {\"id\":\"user_22\"}", host.events.back());
    } else {
      EXPECT_EQ(nullptr, record(22)) << "accepted: gone without an event";
      EXPECT_EQ(1u, host.events.size());
    }
  }
}

TEST_F(DialOutTeamChat, InvitationTimesOutAndIsSentAgain) {
  EXPECT_EQ(2, manager->dialOut({22, 33, 44}, "{\"m\":1}"));
  const std::string first = record(22)->inviteId;
  // Still ringing: inviting again changes nothing.
  EXPECT_EQ(0, manager->dialOut({22}, "{\"m\":1}"));
  EXPECT_EQ(first, record(22)->inviteId);
  // The model's own timer (30 s scaled down) ends the invitation.
  ASSERT_TRUE(teamtest::pumpUntil([&] { return record(22)->state == M::Expired; }));
  // Once it ran out the user is invited afresh, with a fresh time.
  now += seconds(5);
  EXPECT_EQ(0, manager->dialOut({22}, "{\"m\":1}"));
  EXPECT_EQ(M::Ringing, record(22)->state);
  EXPECT_EQ(now, record(22)->time);
  EXPECT_NE(first, record(22)->inviteId);
  EXPECT_FALSE(record(22)->inviteId.empty());
  // Dropped: the invitation is withdrawn and the row goes.
  host.clear();
  const std::string second = record(22)->inviteId;
  EXPECT_TRUE(manager->dropDialOut(22));
  EXPECT_EQ(nullptr, client->findPersonalInvite(second));
  EXPECT_EQ(nullptr, record(22));
  EXPECT_EQ(std::vector<std::string>{"dialout.left {\"id\":\"user_22\"}"}, host.events);
  EXPECT_FALSE(manager->dropDialOut(22));
}

TEST_F(DialOutTeamChat, RingingWithoutInvitationTimesOut) {
  EXPECT_EQ(1, manager->dialOut({22}, ""));
  EXPECT_TRUE(record(22)->inviteId.empty()) << "empty data sends no invitation";
  EXPECT_TRUE(manager->update());
  now += seconds(30);
  EXPECT_FALSE(manager->update());
  now += seconds(1);
  EXPECT_TRUE(manager->update());
  EXPECT_EQ(M::NoAnswer, record(22)->state);
  // Inviting again only restarts the ringing.
  now += seconds(10);
  EXPECT_EQ(0, manager->dialOut({22}, ""));
  EXPECT_EQ(M::Ringing, record(22)->state);
  EXPECT_EQ(now, record(22)->time);
  now += seconds(31);
  EXPECT_TRUE(manager->update());
  now += seconds(31);
  host.clear();
  EXPECT_TRUE(manager->update());
  EXPECT_EQ(nullptr, record(22));
  EXPECT_EQ(std::vector<std::string>{"dialout.left {\"id\":\"user_22\"}"}, host.events);
  // Left ringing without any update for more than 60 s: straight to expired.
  EXPECT_EQ(1, manager->dialOut({33}, ""));
  now += seconds(61);
  EXPECT_TRUE(manager->update());
  EXPECT_EQ(nullptr, record(33));
}

TEST_F(DialOutTeamChat, CallStatesJoinsAndTheClientGoing) {
  EXPECT_EQ(2, manager->dialOut({22, 33}, ""));
  manager->update();
  manager->onTeamChatUserCallState(nullptr, 22, UCC::UCS_JOINED);
  EXPECT_FALSE(manager->changed());
  manager->onTeamChatUserCallState(nullptr, 22, UCC::UCS_MISSING);
  EXPECT_EQ(M::Rejected, record(22)->state);
  manager->onTeamChatUserCallState(nullptr, 33, UCC::UCS_DECLINED);
  EXPECT_EQ(M::Rejected, record(33)->state);
  manager->update();
  EXPECT_TRUE(manager->onAttendeeJoined(uint64_t(22)));
  EXPECT_EQ(nullptr, record(22));
  EXPECT_FALSE(manager->onAttendeeJoined(uint64_t(22)));
  // The client announces its removal: the manager leaves its listeners and
  // sends no invitations from then on; drops still remove the rows.
  const size_t with = client->observerCount();
  client->raise([this](Team::TeamClientListener* l) { l->onTeamClientWillRemove(client); });
  EXPECT_EQ(with - 1, client->observerCount());
  EXPECT_EQ(0, manager->dialOut({22}, ""));
  EXPECT_TRUE(manager->dropDialOut(33));
  manager.reset();
  EXPECT_EQ(with - 1, client->observerCount());
  // A manager of a live client leaves its listeners when it goes.
  manager.reset(new M(client, &host, [this] { return now; }));
  EXPECT_EQ(with, client->observerCount());
  manager.reset();
  EXPECT_EQ(with - 1, client->observerCount());
}

TEST_F(DialOutTeamChat, ScriptsDropInsideTheJoinedEvent) {
  // The scripts handle "dialout.joined" before the call returns; a script
  // dropping the new row from there leaves the manager consistent.
  struct DroppingHost : meetingdoubles::RecordingHost {
    M* manager = nullptr;
    void SendEventSync(const std::u16string& name, const sciter::value& d) override {
      RecordingHost::SendEventSync(name, d);
      if (manager) manager->dropDialOut(22);
    }
  } dropping;
  M m(client, &dropping, [this] { return now; });
  dropping.manager = &m;
  EXPECT_EQ(2, m.dialOut({22, 33}, "{\"m\":1}"));
  ASSERT_EQ(1u, m.getAll().size());
  EXPECT_EQ(33u, m.getAll()[0]->id);
  EXPECT_EQ(
      std::vector<std::string>({"sync dialout.joined {\"id\":\"user_22\",\"name\":\"User 22\"}",
                                "dialout.left {\"id\":\"user_22\"}",
                                "sync dialout.joined {\"id\":\"user_33\",\"name\":\"User 33\"}"}),
      dropping.events);
}

} // namespace dialouttest
