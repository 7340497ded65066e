// The presence handler's user and member objects, on model objects of a
// chat network side that never connects (signed in as user 11).

#include "UI/handlers/PresenceUI.h"

#include "UCC/ContactStatus.h"
#include "UCC/UI/AClient.h"
#include "UCC/UI/NetClient.h"
#include "UCC/UI/ObjectInfo.h"
#include "UCC/UI/Users.h"
#include "UIValue/TextConvert.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace presencejsonuserstest {

// The chat loop of the network side on its own thread (its close waits
// for that thread).
struct ChatLoop {
  ChatLoop() : guard(io.get_executor()), thread([this] { io.run(); }) {}
  ~ChatLoop() {
    guard.reset();
    thread.join();
  }
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard;
  std::thread thread;
};

using sciter::value;

std::vector<std::string> userMemberNames(const value& v) {
  std::vector<std::string> names;
  v.each([&](const value& key, const value&) {
    names.push_back(aux::w2utf(key.to_string()));
    return true;
  });
  return names;
}
std::string userMember(const value& v, const char* name) {
  return aux::w2utf(v.get_item(value(name)).to_string(sciter::ConvertJsonLiteral));
}

const std::vector<std::string> kUserMembers = {"id",       "jid",     "name",   "firstName",
                                               "lastName", "email",   "online", "online_status",
                                               "removed",  "favorite"};

// A chat client that is never connected: its network side names the
// signed-in user, nothing more.
class OfflineChatClient : public UCC::UI::AClient {
public:
  explicit OfflineChatClient(boost::asio::io_context& io) : AClient(io, 0) {}
  ~OfflineChatClient() override { destroy(); }
  UCC::UI::BaseChatsList* createChatsList(UCC::UI::NetClient*) override { return nullptr; }
  UCC::UI::BaseChatsList* createChannelsList(UCC::UI::NetClient*) override { return nullptr; }
  UCC::UI::BaseChatsList* createConfChatsList(UCC::UI::NetClient*) override { return nullptr; }
  void ioPostUICall(const boost::function<void()>&) override {}
  void onConnectionChanged(UCC::ConnectionState) override {}
  void onError(UCC::Error*) override {}
};

class PresenceJsonUsers : public ::testing::Test {
protected:
  PresenceJsonUsers() : client(loop.io), net(client.netClient) { net->myUID = 11; }
  RefObj::Ptr<UCC::UI::AUser> user(uint64_t uid, int status, std::vector<uint64_t> groups) {
    RefObj::Ptr<UCC::UI::AUserInfo> info(new UCC::UI::AUserInfo(uid, nullptr), RefCounting::Adopt);
    info->info.displayName = "Bo \xc3\xa9";
    info->info.firstName = "Bo";
    info->info.lastName = "E";
    info->info.email = "bo@example.com";
    info->info.groups = groups;
    UCC::ContactStatus* s = new UCC::ContactStatus();
    s->code = static_cast<UCC::ContactStatusCode>(status);
    info->status = RefObj::ConstPtr<UCC::ContactStatus>(s, RefCounting::Adopt);
    return RefObj::Ptr<UCC::UI::AUser>(new UCC::UI::AUser(info.get(), net.get()),
                                       RefCounting::Adopt);
  }
  ChatLoop loop;
  OfflineChatClient client;
  RefObj::Ptr<UCC::UI::NetClient> net;
};

TEST_F(PresenceJsonUsers, AUserObjectInItsOrder) {
  RefObj::Ptr<UCC::UI::AUser> u = user(18446744073709551615ull, 3, {7});
  u->favorite = true;
  const value v = CPresenceUI::serializeUser(u.get());
  EXPECT_EQ(kUserMembers, userMemberNames(v));
  EXPECT_EQ(std::to_string(u->info->number), userMember(v, "id"));
  EXPECT_TRUE(v.get_item(value("id")).is_int());
  EXPECT_EQ("\"18446744073709551615\"", userMember(v, "jid"));
  EXPECT_EQ(u"Bo \u00e9", v.get_item(value("name")).to_string());
  EXPECT_EQ("\"Bo\"", userMember(v, "firstName"));
  EXPECT_EQ("\"E\"", userMember(v, "lastName"));
  EXPECT_EQ("\"bo@example.com\"", userMember(v, "email"));
  EXPECT_EQ("true", userMember(v, "online"));
  EXPECT_EQ("3", userMember(v, "online_status"));
  EXPECT_EQ("false", userMember(v, "removed"));
  EXPECT_EQ("true", userMember(v, "favorite"));
  EXPECT_TRUE(CPresenceUI::serializeUser(nullptr).is_undefined());
}

TEST_F(PresenceJsonUsers, OnlineRemovedAndIdTextsByTable) {
  struct Row {
    uint64_t uid;
    int status;
    std::vector<uint64_t> groups;
    const char *jid, *online, *removed;
  };
  for (const Row& r :
       {Row{0, 0, {}, "\"0\"", "false", "true"}, Row{42, 100, {}, "\"42\"", "true", "true"},
        Row{42, 5, {1, 2}, "\"42\"", "true", "false"},
        Row{11, 0, {}, "\"11\"", "false", "false"}}) {
    const value v = CPresenceUI::serializeUser(user(r.uid, r.status, r.groups).get());
    EXPECT_EQ(r.jid, userMember(v, "jid")) << r.uid;
    EXPECT_EQ(r.online, userMember(v, "online")) << r.uid << " " << r.status;
    EXPECT_EQ(std::to_string(r.status), userMember(v, "online_status"));
    EXPECT_EQ(r.removed, userMember(v, "removed")) << r.uid << " (the signed-in user is 11)";
  }
}

TEST_F(PresenceJsonUsers, AMemberIsItsUserWithTypingAndItsReadStatus) {
  RefObj::Ptr<UCC::UI::AUser> u = user(42, 1, {1});
  RefObj::Ptr<UCC::UI::AMember> m(new UCC::UI::AMember(u.get()), RefCounting::Adopt);
  m->mrs.val = 5;
  m->mrs.ts = 6;
  value v = CPresenceUI::serializeMember(m.get());
  std::vector<std::string> names = kUserMembers;
  names.push_back("typing");
  names.push_back("mrs");
  EXPECT_EQ(names, userMemberNames(v));
  EXPECT_EQ("false", userMember(v, "typing"));
  EXPECT_EQ("{\"val\":\"00000000000000000005\",\"ts\":\"00000000000000000006\"}",
            userMember(v, "mrs"));
  m->setTypingTimeout(100);
  v = CPresenceUI::serializeMember(m.get());
  EXPECT_EQ("true", userMember(v, "typing"));
  EXPECT_EQ("\"42\"", userMember(v, "jid"));
  EXPECT_TRUE(CPresenceUI::serializeMember(nullptr).is_undefined());
}

} // namespace presencejsonuserstest
