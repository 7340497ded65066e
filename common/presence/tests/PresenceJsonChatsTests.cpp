// The presence handler's chat, call and chat-mixer entry objects, on
// model objects of a chat client that never connects (signed in as 11).

#include "UI/handlers/PresenceUI.h"

#include "ChatsMixer/AChatsMixer.h"
#include "ChatsMixer/TCAdapters.h"
#include "PresenceModelSupport.h"
#include "UCC/ConfInvite.h"
#include "UCC/UI/AChat.h"
#include "UCC/UI/CallInfo.h"
#include "UCC/UI/ChatInfo.h"
#include "UIValue/TextConvert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace presencejsonchatstest {

using sciter::value;

// Member names in the order the object yields them, so a comparison checks order as well as
// presence. Returning true from the callback keeps the walk going.
std::vector<std::string> chatMemberNames(const value& v) {
  std::vector<std::string> names;
  v.each([&](const value& key, const value&) {
    names.push_back(aux::w2utf(key.to_string()));
    return true;
  });
  return names;
}
// The value as a JSON literal, which keeps its type visible: a text comes back in quotes, a number
// or boolean without them.
std::string chatMember(const value& v, const char* name) {
  return aux::w2utf(v.get_item(value(name)).to_string(sciter::ConvertJsonLiteral));
}

// A packed stamp with the seconds in the upper 32 bits. The "timestamp" member shows the whole
// number, while "seconds" shows only the upper half, 1700000000.
const uint64_t kActivity = (uint64_t(1700000000) << 32) | 5;

// Builds chats, members and calls directly in the model, with no server traffic. The tests then
// change single fields and look at what the serializers make of them.
class PresenceJsonChats : public ::testing::Test, public presencemodel::OfflineModel {
protected:
  // The type decides the kind of chat: the tests pass 2 for a group and 1 for a private chat. The
  // quotes in the title make the JSON escaping visible.
  RefObj::Ptr<ChatsMixer::ATCChat> chat(const UCP::ChatID& id, uint32_t type) {
    // Adopt takes over the reference that new created. This local pointer lets go at return, so
    // the chat has to keep the info alive by itself.
    RefObj::Ptr<UCC::UI::AChatInfo> info(new UCC::UI::AChatInfo(id, type), RefCounting::Adopt);
    info->info.title = "Ops \"room\"";
    info->lastActivity = kActivity;
    return RefObj::Ptr<ChatsMixer::ATCChat>(new ChatsMixer::ATCChat(info.get(), net.get()),
                                            RefCounting::Adopt);
  }
  // A member the chat holds (its list owns the reference).
  void addMember(UCC::UI::AChat* c, uint64_t uid) {
    auto* m = new UCC::UI::AMember(user(uid, 1, {1}).get());
    // Appends at the tail of the doubly linked list, so "items" comes out in the order of the
    // calls. The first member becomes head and tail at once.
    m->prev = c->membersTail;
    if (c->membersTail)
      c->membersTail->next = m;
    else
      c->membersHead = m;
    c->membersTail = m;
    // Membership is recorded twice, in the linked list and in this map by user id, and both must
    // name the same users.
    c->info->info.members[uid] = UCC::MRSInfo();
  }
  // A team-chat call the chat holds.
  UCC::UI::ACallInfo* call(UCC::UI::AChat* c, bool mine, uint32_t state, uint32_t mud) {
    RefObj::Ptr<UCC::ConfInvite> invite(new UCC::ConfInvite(), RefCounting::Adopt);
    invite->chatId = c->chatId();
    // The sender and the mine flag have to agree, as "from" and "self" of the call object are both
    // checked against them.
    invite->senderUID = mine ? kMe : 42;
    invite->mine = mine;
    invite->timestamp = (uint64_t(1700000100) << 32) | 2;
    invite->callUUID = "uuid-1";
    // The conference details travel as JSON text inside the invitation. The call object gives them
    // back as members of its own, with "conf_ac" renamed to "access_code".
    invite->callInfo = R"({"tcc_id":"t1","online_id":"o1","conf_ac":"123","pin":"9","token":"k"})";
    auto* info = new UCC::UI::TCCCallInfo(invite.get());
    // These two numbers decide "joined" and "ringing"; CallStatesByTable lists the combinations.
    info->userCallState = state;
    info->mudValue = mud;
    c->callInfo = info;
    return info;
  }
};

TEST_F(PresenceJsonChats, AGroupChatInItsOrderWithMembersAndCall) {
  RefObj::Ptr<ChatsMixer::ATCChat> c = chat(UCP::ChatID(0x1000000000000001ull, 77), 2);
  c->position = 3;
  addMember(c.get(), kMe);
  addMember(c.get(), 42);
  // The own read mark is set level with the last activity, which makes "has_unread" false. The
  // private chat below leaves the mark alone and is unread.
  c->messages.myMRS.val = kActivity;
  call(c.get(), false, 0, 0);
  const value v = CPresenceUI::serializeChat(c.get());
  // The exact list fixes the order too: "items" and "call" come last, and each is left out when
  // there is nothing to show.
  EXPECT_EQ((std::vector<std::string>{"position", "runtime_id", "is_group", "is_private", "jid",
                                      "title", "timestamp", "seconds", "in_chat", "has_call",
                                      "favorite", "removed", "mute", "has_unread", "unread_count",
                                      "peer_jid", "mrs", "items", "call"}),
            chatMemberNames(v));
  EXPECT_EQ("3", chatMember(v, "position"));
  EXPECT_EQ(std::to_string(c->info->number), chatMember(v, "runtime_id"));
  EXPECT_EQ("true", chatMember(v, "is_group"));
  EXPECT_EQ("false", chatMember(v, "is_private"));
  EXPECT_EQ("\"" + CPresenceUI::CID_2_STR(c->chatId()) + "\"", chatMember(v, "jid"));
  EXPECT_EQ("\"Ops \\\"room\\\"\"", chatMember(v, "title"));
  EXPECT_EQ("\"" + CPresenceUI::ID2STR(kActivity) + "\"", chatMember(v, "timestamp"));
  EXPECT_EQ("\"00000000001700000000\"", chatMember(v, "seconds"));
  EXPECT_EQ("true", chatMember(v, "in_chat"));
  EXPECT_EQ("true", chatMember(v, "has_call"));
  for (const char* no : {"favorite", "removed", "mute", "has_unread"})
    EXPECT_EQ("false", chatMember(v, no)) << no;
  EXPECT_EQ("0", chatMember(v, "unread_count"));
  EXPECT_EQ("\"\"", chatMember(v, "peer_jid"));
  // Only val was set above, so ts stays at its zero text.
  EXPECT_EQ("{\"val\":\"" + CPresenceUI::ID2STR(kActivity) + "\",\"ts\":\"00000000000000000000\"}",
            chatMember(v, "mrs"));
  const value items = v.get_item(value("items"));
  ASSERT_EQ(2u, items.length());
  EXPECT_EQ("\"11\"", chatMember(items.get_item(size_t(0)), "jid"));
  EXPECT_EQ("\"42\"", chatMember(items.get_item(size_t(1)), "jid"));
  EXPECT_EQ("false", chatMember(items.get_item(size_t(1)), "typing"));

  const value callObject = v.get_item(value("call"));
  EXPECT_EQ(
      (std::vector<std::string>{"jid", "id", "seconds", "from", "joined", "self", "ciid", "tcc_id",
                                "online_id", "access_code", "pin", "token", "started", "ringing"}),
      chatMemberNames(callObject));
  EXPECT_EQ(chatMember(v, "jid"), chatMember(callObject, "jid"));
  // The call's id is the invitation's full timestamp as twenty digits, and "seconds" is the upper
  // half of the same number.
  EXPECT_EQ("\"" + CPresenceUI::ID2STR((uint64_t(1700000100) << 32) | 2) + "\"",
            chatMember(callObject, "id"));
  EXPECT_EQ("\"00000000001700000100\"", chatMember(callObject, "seconds"));
  EXPECT_EQ("\"42\"", chatMember(callObject, "from"));
  EXPECT_EQ("\"uuid-1\"", chatMember(callObject, "ciid")) << "the invitation's name";
  EXPECT_EQ("\"t1\"", chatMember(callObject, "tcc_id"));
  EXPECT_EQ("\"o1\"", chatMember(callObject, "online_id"));
  EXPECT_EQ("\"123\"", chatMember(callObject, "access_code"));
  EXPECT_EQ("\"9\"", chatMember(callObject, "pin"));
  EXPECT_EQ("\"k\"", chatMember(callObject, "token"));
  // The invitation has no edit timestamp yet, so the call has not started. It rings because it
  // came from someone else and both state numbers are 0.
  EXPECT_EQ("false", chatMember(callObject, "started"));
  EXPECT_EQ("true", chatMember(callObject, "ringing"));
}

TEST_F(PresenceJsonChats, APrivateChatWithoutMembersOrCall) {
  // A private chat's id is made of the two user ids. The peer is the word that is not the
  // signed-in user, here 42.
  RefObj::Ptr<ChatsMixer::ATCChat> c = chat(UCP::ChatID(kMe, 42), 1);
  // This flag bit is what the "removed" member reports.
  c->flags |= 1;
  c->setMuted(true);
  const value v = CPresenceUI::serializeChat(c.get());
  const std::vector<std::string> names = chatMemberNames(v);
  EXPECT_EQ("mrs", names.back()) << "no items (undefined), no call";
  EXPECT_TRUE(v.get_item(value("items")).is_undefined());
  EXPECT_EQ("false", chatMember(v, "is_group"));
  EXPECT_EQ("true", chatMember(v, "is_private"));
  EXPECT_EQ("\"42\"", chatMember(v, "peer_jid"));
  EXPECT_EQ("true", chatMember(v, "in_chat")) << "one of its two parties";
  EXPECT_EQ("false", chatMember(v, "has_call"));
  // Activity after the own read mark: unread (no message counted).
  EXPECT_EQ("true", chatMember(v, "has_unread"));
  EXPECT_EQ("0", chatMember(v, "unread_count"));
  EXPECT_EQ("true", chatMember(v, "removed"));
  EXPECT_EQ("true", chatMember(v, "mute"));
  EXPECT_TRUE(CPresenceUI::serializeChat(nullptr).is_undefined());
}

// "joined" needs state 2. "ringing" needs a call from another user with state 0 and mud 0;
// changing any one of the three stops it, as the second, fourth and fifth rows show.
TEST_F(PresenceJsonChats, CallStatesByTable) {
  struct Row {
    bool mine;
    uint32_t state, mud;
    const char *joined, *self, *ringing;
  };
  for (const Row& r :
       {Row{false, 0, 0, "false", "false", "true"}, Row{false, 0, 1, "false", "false", "false"},
        Row{false, 2, 0, "true", "false", "false"}, Row{false, 1, 0, "false", "false", "false"},
        Row{true, 0, 0, "false", "true", "false"}}) {
    RefObj::Ptr<ChatsMixer::ATCChat> c = chat(UCP::ChatID(0x1000000000000001ull, 78), 2);
    UCC::UI::ACallInfo* info = call(c.get(), r.mine, r.state, r.mud);
    const value v = CPresenceUI::serializeCall(c.get(), info);
    EXPECT_EQ(r.joined, chatMember(v, "joined")) << r.state;
    EXPECT_EQ(r.self, chatMember(v, "self"));
    EXPECT_EQ(r.ringing, chatMember(v, "ringing")) << r.mine << r.state << r.mud;
    EXPECT_EQ(r.mine ? "\"11\"" : "\"42\"", chatMember(v, "from"));
    // A nonzero edit timestamp marks the call as started, whatever the row's state and sender are.
    info->invite->editTimestamp = 1;
    EXPECT_EQ("true", chatMember(CPresenceUI::serializeCall(c.get(), info), "started"));
  }
  // A chat with the zero id yields no call object, even though the call info itself is complete. A
  // null chat or null info gives undefined as well.
  RefObj::Ptr<ChatsMixer::ATCChat> unknown = chat(UCP::ChatID(), 2);
  UCC::UI::ACallInfo* info = call(unknown.get(), false, 0, 0);
  EXPECT_TRUE(CPresenceUI::serializeCall(unknown.get(), info).is_undefined());
  EXPECT_TRUE(CPresenceUI::serializeCall(unknown.get(), nullptr).is_undefined());
  EXPECT_TRUE(CPresenceUI::serializeCall(nullptr, info).is_undefined());
}

// talk2JSON gives the members of serializeChat in their order and puts "object_id" last, as a
// twenty-digit text.
TEST_F(PresenceJsonChats, AMixerEntryIsItsChatWithItsObjectNumber) {
  RefObj::Ptr<ChatsMixer::ATCChat> c = chat(UCP::ChatID(0x1000000000000001ull, 79), 2);
  {
    // The chat is declared outside this block, so it outlives the entry that refers to it.
    ChatsMixer::AChatProxy entry(nullptr, c.get());
    const value v = CPresenceUI::talk2JSON(&entry);
    std::vector<std::string> names = chatMemberNames(v);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ("position", names.front());
    EXPECT_EQ("object_id", names.back());
    EXPECT_EQ("\"" + CPresenceUI::ID2STR(entry.objectId) + "\"", chatMember(v, "object_id"));
  }
  // An entry without a chat still has its object number, so the result is an object with that one
  // member. Only a null entry gives undefined.
  ChatsMixer::AChatProxy none(nullptr, nullptr);
  const value v = CPresenceUI::talk2JSON(&none);
  EXPECT_EQ(std::vector<std::string>{"object_id"}, chatMemberNames(v));
  EXPECT_TRUE(CPresenceUI::talk2JSON(nullptr).is_undefined());
}

} // namespace presencejsonchatstest
