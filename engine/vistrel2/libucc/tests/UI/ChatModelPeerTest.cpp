// What the chat model needs of the scripted chat server, seen through the
// protocol client: resolve requests for users and chats with their special
// answers, refused user-data updates, relayed personal invitations and
// chat-information pushes.

#include "UccTestSupport.h"

#include "UCC/BaseRequest.h"
#include "UCC/ClientImpl.h"
#include "UCP/PKT/Packets.h"

#include <boost/asio/post.hpp>

#include <array>
#include <future>

namespace {

using namespace ucctest;
using UCP::ChatID;

std::string cidHex(const ChatID& id) {
  uint8_t b[16];
  id.save(b);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t c : b) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Member records (user id, read value, read stamp), little-endian, as hex.
std::string membersHex(const std::vector<std::array<uint64_t, 3>>& members) {
  std::string out;
  for (const auto& m : members)
    for (uint64_t v : m)
      for (int i = 0; i < 8; ++i) {
        char b[3];
        snprintf(b, sizeof(b), "%02x", static_cast<unsigned>((v >> (8 * i)) & 0xff));
        out += b;
      }
  return out;
}

// The answer of one resolve request as text: "ok" and one line per entry
// ("k=value", "-" for a delimiter), or "error <code> <text>".
class ProbeResolve : public UCC::BaseRequest {
public:
  ProbeResolve(UCC::ClientImpl* c, std::promise<std::vector<std::string>>* done)
      : BaseRequest("ProbeResolve", c, new UCP::PKT::ResolveRequest(128u)), m_done(done) {}
  UCP::PKT::ResolveRequest* req() { return static_cast<UCP::PKT::ResolveRequest*>(packet); }

  void onOk(UCP::PKT::Ok* ok) override {
    std::vector<std::string> out{"ok"};
    for (auto it = ok->begin(); it.isValid(); it.next()) {
      if (it.isMarker()) {
        out.push_back("-");
        continue;
      }
      std::string v;
      switch (it.type()) {
      case UCP::KT_U32:
        v = std::to_string(it.u32());
        break;
      case UCP::KT_U64:
        v = hex64(it.u64());
        break;
      case UCP::KT_CHATID:
        v = cidHex(it.cid());
        break;
      default: {
        it.getStr(v);
        if (it.key() == 50) { // member records: hex
          std::string h;
          for (unsigned char c : v) {
            char b[3];
            snprintf(b, sizeof(b), "%02x", c);
            h += b;
          }
          v = h;
        }
      }
      }
      out.push_back(std::to_string(it.key()) + "=" + v);
    }
    m_done->set_value(out);
  }
  void onError(UCC::ProgressStatus& s) override {
    m_done->set_value({"error " + hex64(s.errorCode) + " " + s.errorText});
  }

private:
  std::promise<std::vector<std::string>>* m_done;
};

class ChatModelPeer : public ClientFixture {
protected:
  UCC::ConnectionInfo as(uint64_t uid) const {
    UCC::ConnectionInfo i = info();
    i.login = std::to_string(uid);
    return i;
  }
  std::vector<std::string> resolve(const std::vector<uint64_t>& users,
                                   const std::vector<ChatID>& chats) {
    std::promise<std::vector<std::string>> done;
    auto f = done.get_future();
    boost::asio::post(loop.ioService(), [&] {
      ProbeResolve* r = new ProbeResolve(core(), &done);
      for (uint64_t u : users)
        r->req()->addUser(u);
      for (const ChatID& c : chats)
        r->req()->addChat(c);
      r->exec();
    });
    if (f.wait_for(20s) != std::future_status::ready) return {"timeout"};
    return f.get();
  }
  RefObj::Ptr<UCC::Client> second(std::shared_ptr<Events> ev, uint64_t uid) {
    RefObj::Ptr<UCC::Client> c(new UCC::Client(loop.ioService(), new RecordingListener(ev), false),
                               RefCounting::Adopt);
    c->connect(as(uid));
    return c;
  }
  void drop(RefObj::Ptr<UCC::Client>& c, const std::shared_ptr<Events>& ev) {
    c->disconnect();
    testsupport::waitFor([&] { return !ev->states().empty() && ev->states().back() == 0; }, 10s);
    c.reset();
    testsupport::waitFor([&] { return ev->destroyed.load(); }, 10s);
  }

  const ChatID room{0x1000000000000005ull, 0x77};
};

TEST_F(ChatModelPeer, ResolveAnswersUserAndChatRecords) {
  startServer();
  ASSERT_TRUE(server->commandOk(
      R"({"cmd":"directory","users":[{"uid":22,"name":"Bo Ode","first":"Bo","last":"Ode",)"
      R"("email":"bo@x","phone":"+100","profile":"{}"}],"chats":[{"cid":")" +
      cidHex(room) +
      R"(","version":5,"title":"Team","uuid":"u-1","flags":3,"lastActivity":"0x6000000000000001",)"
      R"("members":[{"uid":11,"val":"0x600000000","ts":"0x700000000"},22],)"
      R"("guests":[{"id":7,"idText":"g7","name":"Gu"}]}]})"));
  ASSERT_TRUE(connectAndLogin(as(11)));
  // Unknown user 99 and the private chat of 33 and 44 are left out.
  const auto r = resolve({22, 99}, {room, ChatID(11, 22), ChatID(33, 44)});
  const std::vector<std::string> expected{
      "ok", "65=16", "3=Bo Ode", "8=Bo", "9=Ode", "10=bo@x", "72=+100", "67={}", "-",
      "22=" + cidHex(room), "11=6000000000000001", "13=5", "14=Team", "40=u-1", "56=3",
      "24=600000000", "51=700000000",
      "50=" + membersHex({{11, 0x600000000ull, 0x700000000ull}, {22, 0, 0}}), "30=1", "4=7",
      "26=g7", "3=Gu", "-", "-", "-",
      // The private chat: its two halves as members, version 1.
      "22=" + cidHex(ChatID(11, 22)), "13=1", "50=" + membersHex({{11, 0, 0}, {22, 0, 0}}), "-"};
  EXPECT_EQ(expected, r);
  const std::string ev = server->waitEvent("\"ev\":\"resolve\"");
  EXPECT_NE(ev.find(R"("users":["22","99"])"), std::string::npos) << ev;
}

TEST_F(ChatModelPeer, ResolveAnswersUsersAlone) {
  startServer();
  ASSERT_TRUE(connectAndLogin(as(11)));
  // A user known only by a login: a record with the id alone.
  EXPECT_EQ((std::vector<std::string>{"ok", "65=b", "-"}), resolve({11}, {}));
}

TEST_F(ChatModelPeer, ResolveSpecialAnswersInOrder) {
  startServer();
  ASSERT_TRUE(connectAndLogin(as(11)));
  ASSERT_TRUE(
      server->commandOk(R"({"cmd":"resolve-answer","answers":[{"mode":"empty"},{"mode":"partial"},)"
                        R"({"mode":"error","code":503,"text":"Busy"}]})"));
  const ChatID a(11, 22), b(11, 33);
  EXPECT_EQ((std::vector<std::string>{"ok"}), resolve({}, {a, b}));
  const auto partial = resolve({}, {a, b});
  ASSERT_GE(partial.size(), 2u);
  EXPECT_EQ("22=" + cidHex(a), partial[1]);
  EXPECT_EQ(partial.end(), std::find(partial.begin(), partial.end(), "22=" + cidHex(b)));
  // Server codes reach the request with the failure bit.
  EXPECT_EQ((std::vector<std::string>{"error 8001f7 Busy"}), resolve({}, {a}));
  // Then whole answers again.
  const auto full = resolve({}, {a, b});
  EXPECT_NE(full.end(), std::find(full.begin(), full.end(), "22=" + cidHex(b)));
}

TEST_F(ChatModelPeer, UserDataUpdateQuotingAnOldVersionIsRefused) {
  startServer();
  ASSERT_TRUE(connectAndLogin(as(11)));
  const std::string body(16, 'x');
  const uint32_t first = client->setUserData(1, 0, body.data(), body.size());
  const std::string ok = events->wait("userdata-progress " + std::to_string(first) + " ");
  ASSERT_NE(ok.find("state=3"), std::string::npos) << ok;
  const uint64_t v1 =
      testsupport::DPServer::uintField(server->waitEvent("\"ev\":\"user-data\""), "version");
  // Version 0 again: the stored copy is newer.
  const uint32_t stale = client->setUserData(1, 0, body.data(), body.size());
  const std::string refused = events->wait("userdata-progress " + std::to_string(stale) + " ");
  EXPECT_NE(refused.find("state=4 err=800199"), std::string::npos) << refused;
  EXPECT_NE(refused.find("text=Version expired"), std::string::npos) << refused;
  EXPECT_FALSE(server->waitEvent("\"ev\":\"user-data-stale\"").empty());
  const uint32_t current = client->setUserData(1, v1, body.data(), body.size());
  const std::string ok2 = events->wait("userdata-progress " + std::to_string(current) + " ");
  EXPECT_NE(ok2.find("state=3"), std::string::npos) << ok2;
}

TEST_F(ChatModelPeer, PersonalInvitationsReachTheTargetAndTheSendersOtherDevices) {
  startServer();
  ASSERT_TRUE(connectAndLogin(as(11)));
  auto peerEv = std::make_shared<Events>();
  auto mineEv = std::make_shared<Events>();
  auto peer = second(peerEv, 22);
  auto mine = second(mineEv, 11);
  ASSERT_FALSE(peerEv->wait("state 5").empty());
  ASSERT_FALSE(mineEv->wait("state 5").empty());
  UCC::PersonalInviteInfo i;
  i.peerUID = 22;
  i.uuid = "inv-1";
  i.data = "{\"meeting_url\":\"x\"}";
  i.lifetime = 30;
  i.status = 1;
  client->sendPersonalInvite(i);
  const std::string got = peerEv->wait("invite ");
  EXPECT_EQ("invite peer=16 sender=b uuid=inv-1 data={\"meeting_url\":\"x\"} lifetime=30 status=1",
            got);
  EXPECT_EQ(got, mineEv->wait("invite "));
  // The answer goes back the same way.
  UCC::PersonalInviteInfo a;
  a.peerUID = 11;
  a.uuid = "inv-1";
  a.status = 2;
  peer->sendPersonalInvite(a);
  EXPECT_EQ("invite peer=b sender=16 uuid=inv-1 data= lifetime=0 status=2",
            events->wait("invite "));
  EXPECT_EQ(0u, peerEv->with("invite ").size() - 1);
  drop(peer, peerEv);
  drop(mine, mineEv);
}

TEST_F(ChatModelPeer, ChatInfoPushesReachTheMembers) {
  startServer();
  ASSERT_TRUE(connectAndLogin(as(11)));
  ASSERT_TRUE(server->commandOk(R"({"cmd":"chat-info","cid":")" + cidHex(ChatID(11, 22)) +
                                R"(","infoType":3})"));
  const std::string got = events->wait("chat-info ");
  EXPECT_NE(got.find(" 3"), std::string::npos) << got;
  ASSERT_TRUE(server->commandOk(R"({"cmd":"chat-info","cid":")" + cidHex(room) +
                                R"(","infoType":1,"uids":[11]})"));
  ASSERT_TRUE(events->waitExactly("chat-info ", 2));
  EXPECT_NE(events->with("chat-info ").back().find(" 1"), std::string::npos);
}

} // namespace
