// The chat mixer with both clients, as start-up and the two handlers set it
// up: the team client on TEAM against the scripted chat server and the soft
// phone against the scripted SPP server, every UI-side call on the GLib
// loop of the test's thread. One list by activity over team chats and SMS
// chats, a page that waits for both lists, the deferred pull run after it,
// look-ups by team-chat id and by number, and the search through a team
// chat's members.

#include "TeamClientFixture.h"

#include "ChatMixer.h"
#include "Support/PhoneOnServer.h"
#include "support/DPServer.h"

#include <ctime>

namespace {

using ChatsMixer::AChatProxy;

std::string entryName(AChatProxy* p) {
  if (p->spChat) return "sms:" + p->spChat->key();
  if (p->tcChat) return "team:" + ChatMixer::cid2str(p->tcChat->chatId());
  return "?";
}

class BothClientsRecorder : public ChatMixerListener {
public:
  void onMixerChatAdded(AChatProxy* p, uint32_t, bool) override {
    lines.push_back("added " + entryName(p));
  }
  void onMixerRecentLoaded(uint32_t count) override {
    lines.push_back("recent " + std::to_string(count));
  }
  void onMixerChatPulled(AChatProxy* p) override { lines.push_back("pulled " + entryName(p)); }
  void onMixerRecentPulled(uint32_t count, bool top) override {
    lines.push_back("pulled-end " + std::to_string(count) + (top ? " top" : " bottom"));
  }
  void onTeamChatNewMessage(Team::TeamChat*, UCC::UI::AMessage* m, bool) override {
    lines.push_back("team-message " + m->text);
  }
  std::vector<std::string> lines;
};

class ChatMixerBothClients : public teamtest::TeamClientFixture {
protected:
  void SetUp() override {
    teamtest::TeamClientFixture::SetUp();
    phones.reset(new phonetest::PhoneOnServer);
    spp = &phones->server;
    ChatMixer::instance()->add(&recorder);
  }
  void TearDown() override {
    ChatMixer* mixer = ChatMixer::instance();
    phones->drop();
    phone = nullptr;
    mixer->remove(&recorder);
    spp = nullptr;
    phones.reset();
    teamtest::TeamClientFixture::TearDown();
  }
  void connectPhone() { phone = phones->connect(ChatMixer::instance(), teamIO()); }
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    for (AChatProxy* p = ChatMixer::instance()->head; p; p = p->next)
      out.push_back(entryName(p));
    return out;
  }
  bool seen(const std::string& line) {
    return std::find(recorder.lines.begin(), recorder.lines.end(), line) != recorder.lines.end();
  }

  std::unique_ptr<phonetest::PhoneOnServer> phones;
  testsupport::DPServer* spp = nullptr; // the service of phones
  softphone::Phone* phone = nullptr;
  BothClientsRecorder recorder;
};

TEST_F(ChatMixerBothClients, OneListByActivityOverBothClients) {
  startServer();
  for (uint64_t u : {22, 33})
    addPeer(u);
  say(22, "older");
  say(33, "newer");
  ASSERT_TRUE(server->commandOk(R"({"cmd":"directory"})"));
  // SMS chats around the team chats' activity (now): one newer, one older.
  const unsigned now = static_cast<unsigned>(time(nullptr));
  ASSERT_TRUE(spp->commandOk(R"({"cmd":"sms-chats","chats":[{"remote":"15550001001","lastTime":)" +
                             std::to_string(now + 3600) +
                             R"(},{"remote":"15550001002","lastTime":1000}]})"));
  makeTeam();
  connectTeam();
  connectPhone();
  ChatMixer* mixer = ChatMixer::instance();
  // The page asks both clients; a pull meanwhile waits for the page's end.
  EXPECT_TRUE(mixer->pullHistory(10));
  EXPECT_FALSE(mixer->pullHistoryFrom("", 3));
  ASSERT_TRUE(teamtest::pumpUntil([&] { return seen("pulled-end 3 top"); }))
      << ::testing::PrintToString(recorder.lines) << spp->log();
  const std::string newer = "team:" + ChatMixer::cid2str(UCP::ChatID(11, 33));
  const std::string older = "team:" + ChatMixer::cid2str(UCP::ChatID(11, 22));
  EXPECT_EQ(listed(),
            (std::vector<std::string>{"sms:15550001001", newer, older, "sms:15550001002"}));
  // The deferred pull ran right after the page's end, over the merged list.
  auto at = std::find(recorder.lines.begin(), recorder.lines.end(), "recent 4");
  ASSERT_NE(at, recorder.lines.end()) << ::testing::PrintToString(recorder.lines);
  EXPECT_EQ(std::vector<std::string>(at, recorder.lines.end()),
            (std::vector<std::string>{"recent 4", "pulled sms:15550001001", "pulled " + newer,
                                      "pulled " + older, "pulled-end 3 top"}));

  // Look-ups by team-chat id and by number; paging from a team chat's id.
  ASSERT_NE(mixer->chatByID(UCP::ChatID(11, 33)), nullptr);
  EXPECT_EQ(entryName(mixer->chatBy(newer.substr(5))), newer);
  EXPECT_EQ(entryName(mixer->chatBy("+1 555 000 1002")), "sms:15550001002");
  const size_t before = recorder.lines.size();
  EXPECT_TRUE(mixer->pullHistoryTo(older.substr(5), 5));
  EXPECT_EQ(std::vector<std::string>(recorder.lines.begin() + before, recorder.lines.end()),
            (std::vector<std::string>{"pulled " + newer, "pulled sms:15550001001",
                                      "pulled-end 2 bottom"}));

  // A team chat's own messages reach the mixer's listeners.
  say(22, "later");
  ASSERT_TRUE(teamtest::pumpUntil([&] { return seen("team-message later"); }));

  // The search: a team chat through its members for "all" and "private",
  // not for "group"; an SMS chat by its digits.
  Team::TeamChat* chat22 = mixer->chatByID(UCP::ChatID(11, 22));
  ASSERT_NE(chat22, nullptr);
  std::list<UCC::UI::AUser*> users;
  chat22->findUsers("", users, false, false, false);
  ASSERT_FALSE(users.empty());
  const std::string member = users.front()->info->info.displayName;
  auto find = [&](const std::string& text, const std::string& kind) {
    std::list<AChatProxy*> out;
    mixer->findChats(text, out, kind, false, false, false);
    std::vector<std::string> names;
    for (AChatProxy* p : out)
      names.push_back(entryName(p));
    return names;
  };
  EXPECT_EQ(find("15550001002", "all"), std::vector<std::string>{"sms:15550001002"});
  ASSERT_FALSE(member.empty()) << "the directory names the members";
  {
    const std::vector<std::string> all = find(member, "all");
    EXPECT_NE(std::find(all.begin(), all.end(), older), all.end()) << member;
    const std::vector<std::string> privates = find(member, "private");
    EXPECT_NE(std::find(privates.begin(), privates.end(), older), privates.end()) << member;
    const std::vector<std::string> groups = find(member, "group");
    EXPECT_EQ(std::find(groups.begin(), groups.end(), older), groups.end()) << member;
  }
}

} // namespace

namespace {

TEST_F(ChatMixerBothClients, OlderPullRunningOutLoadsTheRestFromTheServer) {
  startServer();
  for (uint64_t u : {22, 33})
    addPeer(u);
  say(22, "older");
  say(33, "newer");
  ASSERT_TRUE(server->commandOk(R"({"cmd":"directory"})"));
  ASSERT_TRUE(
      spp->commandOk(R"({"cmd":"sms-chats","chats":[{"remote":"15550001003","lastTime":1000}]})"));
  makeTeam();
  connectTeam();
  connectPhone();
  ChatMixer* mixer = ChatMixer::instance();
  // A page of one: the newest team chat and the SMS list (loaded whole).
  EXPECT_TRUE(mixer->pullHistory(1));
  ASSERT_TRUE(teamtest::pumpUntil([&] { return seen("recent 2"); }))
      << ::testing::PrintToString(recorder.lines);
  const std::string newer = "team:" + ChatMixer::cid2str(UCP::ChatID(11, 33));
  const std::string older = "team:" + ChatMixer::cid2str(UCP::ChatID(11, 22));
  ASSERT_EQ(listed(), (std::vector<std::string>{newer, "sms:15550001003"}));
  EXPECT_FALSE(mixer->isAllChatsLoaded());
  // Three asked after the newest, one known: it is reported, the rest is
  // asked of the server and no end is reported yet.
  const size_t at = recorder.lines.size();
  EXPECT_TRUE(mixer->pullHistoryFrom(newer.substr(5), 3));
  EXPECT_EQ(std::vector<std::string>(recorder.lines.begin() + at, recorder.lines.end()),
            std::vector<std::string>{"pulled sms:15550001003"});
  EXPECT_NE(0u, mixer->pendingLoads);
  ASSERT_TRUE(teamtest::pumpUntil([&] { return seen("recent 1"); }))
      << ::testing::PrintToString(recorder.lines);
  EXPECT_EQ(std::vector<std::string>(recorder.lines.begin() + at, recorder.lines.end()),
            (std::vector<std::string>{"pulled sms:15550001003", "added " + older, "recent 1"}));
  EXPECT_EQ(listed(), (std::vector<std::string>{newer, older, "sms:15550001003"}));
  EXPECT_TRUE(mixer->isAllChatsLoaded());
}

} // namespace
