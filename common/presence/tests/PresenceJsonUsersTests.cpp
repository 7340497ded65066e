// The presence handler's user and member objects, on model objects of a
// chat network side that never connects (signed in as user 11).

#include "UI/handlers/PresenceUI.h"

#include "PresenceModelSupport.h"
#include "UIValue/TextConvert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace presencejsonuserstest {

using sciter::value;

// Collects the keys in the order the object yields them, for a comparison of names and order at
// once.
std::vector<std::string> userMemberNames(const value& v) {
  std::vector<std::string> names;
  v.each([&](const value& key, const value&) {
    names.push_back(aux::w2utf(key.to_string()));
    return true;
  });
  return names;
}
// The JSON form keeps the quotes of strings, so the checks separate the text "42" from the number
// 42.
std::string userMember(const value& v, const char* name) {
  return aux::w2utf(v.get_item(value(name)).to_string(sciter::ConvertJsonLiteral));
}

// A member object begins with these same names in this order; its test copies the list and appends
// to it.
const std::vector<std::string> kUserMembers = {"id",       "jid",     "name",   "firstName",
                                               "lastName", "email",   "online", "online_status",
                                               "removed",  "favorite"};

// Each test gets a model of its own, with its loop thread started before the body runs and joined
// after it.
class PresenceJsonUsers : public ::testing::Test, public presencemodel::OfflineModel {};

TEST_F(PresenceJsonUsers, AUserObjectInItsOrder) {
  RefObj::Ptr<UCC::UI::AUser> u = user(18446744073709551615ull, 3, {7});
  u->favorite = true;
  const value v = CPresenceUI::serializeUser(u.get());
  EXPECT_EQ(kUserMembers, userMemberNames(v));
  // The id is the number kept in the user's info and stays an integer; the 64-bit uid travels as
  // text in jid.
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

// A status other than 0 counts as online, so 5 and 100 do and 0 does not. A user without groups
// counts as removed, as the rows for 0 and 42 show, unless it is the signed-in user: 11 has no
// groups either and is not removed.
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
    // The user is a temporary that lets go of its reference at the end of this statement, so the
    // checks below read the finished value without it.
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
  // Different from val, so that swapped members would show in the text expected below.
  m->mrs.ts = 6;
  value v = CPresenceUI::serializeMember(m.get());
  std::vector<std::string> names = kUserMembers;
  names.push_back("typing");
  names.push_back("mrs");
  EXPECT_EQ(names, userMemberNames(v));
  EXPECT_EQ("false", userMember(v, "typing"));
  EXPECT_EQ("{\"val\":\"00000000000000000005\",\"ts\":\"00000000000000000006\"}",
            userMember(v, "mrs"));
  // Starting the typing timeout is what turns typing on; the member is then serialized again to
  // pick up the change.
  m->setTypingTimeout(100);
  v = CPresenceUI::serializeMember(m.get());
  EXPECT_EQ("true", userMember(v, "typing"));
  EXPECT_EQ("\"42\"", userMember(v, "jid"));
  EXPECT_TRUE(CPresenceUI::serializeMember(nullptr).is_undefined());
}

} // namespace presencejsonuserstest
