// The meeting chat handler: the three sends and their request ids, the local
// copy of a private message, received messages as display markup, storage
// files passed as they came (read as JSON literals only), and the seeds of
// the chat-text fuzz target replayed through the same decision.

#include "HandlerFixture.h"

#include "UI/handlers/ChatUI.h"
#include "fuzz/MeetingChatFuzzEntry.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace chatuitest {

using namespace handlertest;

// The handler sits between two recorders: what it sends lands in session->calls, and what it tells
// the page lands in host.events, with the values in host.data. Tests compare these lists whole
// where order and count matter. The client id 3 set here reappears as the sender of local copies
// and as the receiver of private messages.
class ChatUI : public HandlerTest {
protected:
  void SetUp() override {
    HandlerTest::SetUp();
    session->clientId = 3;
    ui.reset(new CChatUI(&host));
  }
  void TearDown() override {
    // The handler was given a pointer to host, so it goes before the base fixture is torn down.
    ui.reset();
    HandlerTest::TearDown();
  }
  std::unique_ptr<CChatUI> ui;
};

TEST_F(ChatUI, SendsReachTheChatAndAnswerTheRequestId) {
  // Each send answers the current number and moves it on, so four sends give 40 to 43 whichever
  // kind they are.
  session->nextRequest = 40;
  EXPECT_EQ("40", json(call(*ui, "sendPrivateMessage", {value(7), text("hi <b>"), value(false)})));
  EXPECT_EQ("41", json(call(*ui, "sendBroadcastMessage", {value(3), text("all")})));
  EXPECT_EQ("42", json(call(*ui, "sendRoomMessage", {value(0), text("room")})));
  // Arguments of the wrong type are not refused: the text "7" is not parsed and gives receiver 0,
  // while the number 12 is sent as the text "12".
  EXPECT_EQ("43", json(call(*ui, "sendPrivateMessage", {text("7"), value(12), value(0)})));
  EXPECT_EQ((std::vector<std::string>{"chat.private 7 hi <b>", "chat.broadcast 3 all",
                                      "chat.room 0 room", "chat.private 0 12"}),
            session->calls);
  EXPECT_TRUE(host.events.empty()) << "returnBack false or 0: no local copy";
}

TEST_F(ChatUI, APrivateMessageIsCopiedBackUnlessDeclined) {
  // Undefined, null, the text "no" and the number 2 all still produce a copy; the declining
  // values, false and 0, are in the test before.
  for (value back : {value(true), value(), value::null(), text("no"), value(2)}) {
    host.clear();
    call(*ui, "sendPrivateMessage", {value(7), text("a<b"), back});
    // The copy names the own id 3 as sender and 7 as receiver, and its text is escaped, whereas
    // the session is handed the text as typed. Clearing host in each round makes this exactly one
    // event per send.
    EXPECT_EQ(
        std::vector<std::string>{
            R"(chat.message_received_from {"sessionId":3,"to":7,"type":0,"message":"a&lt;b"})"},
        host.events)
        << json(back);
  }
}

TEST_F(ChatUI, ReceivedMessagesBecomeMarkup) {
  ui->onMessageReceivedFrom(9, tvrq::types::ChatMessageType::Broadcast, "see www.example.com\nnow");
  ui->onMessageReceivedFrom(9, tvrq::types::ChatMessageType::Private, "");
  ui->onMessageReceivedFrom(9, tvrq::types::ChatMessageType::Private, "x < y & z");
  ASSERT_EQ(3u, host.events.size());
  // The type follows the sender directly in this pattern, so a "to" between them would break the
  // match.
  EXPECT_NE(std::string::npos, host.events[0].find(R"("sessionId":9,"type":1,"message":)"))
      << "a broadcast carries no \"to\"";
  EXPECT_NE(std::string::npos, host.events[0].find("href='http://www.example.com'"));
  EXPECT_NE(std::string::npos, host.events[0].find("<br>now"));
  // An empty message still produces an event, and "to" is the session's own client id.
  EXPECT_EQ(R"(chat.message_received_from {"sessionId":9,"to":3,"type":0,"message":""})",
            host.events[1]);
  EXPECT_EQ(
      R"(chat.message_received_from {"sessionId":9,"to":3,"type":0,"message":"x &lt; y &amp; z"})",
      host.events[2]);
  // No active session: nothing.
  session->active = false;
  host.clear();
  ui->onMessageReceivedFrom(9, tvrq::types::ChatMessageType::Private, "late");
  EXPECT_TRUE(host.events.empty());
}

TEST_F(ChatUI, AStorageFileArrivesAsItCameAndOnlyThatType) {
  // The markup in the name would be altered by escaping, so the exact comparison below shows
  // whether the text was passed through unchanged.
  const std::string file =
      R"j({"type":"TARVEX.STORAGE.FILE","name":"<img src=x onerror=alert(1)>","url":"javascript:alert(1)","size":12})j";
  ui->onMessageReceivedFrom(9, tvrq::types::ChatMessageType::Private, file);
  ASSERT_EQ(1u, host.data.size());
  EXPECT_EQ(aux::utf2w(file.c_str()), host.data[0].get_item("message").to_string());
  const std::string other = R"({"type":"OTHER","name":"<b>"})";
  ui->onMessageReceivedFrom(9, tvrq::types::ChatMessageType::Private, other);
  // An object of the same shape with another type goes the ordinary way, so its "<" must not reach
  // the page as it stands.
  EXPECT_EQ(std::string::npos, json(host.data[1].get_item("message")).find('<'));
  // Text that merely looks like script stays text.
  for (const char* t :
       {"TARVEX.STORAGE.FILE", R"({"type":"TARVEX.STORAGE.FILE")", R"(["TARVEX.STORAGE.FILE"])",
        "function(){return {type:'TARVEX.STORAGE.FILE'}}()"}) {
    // The four texts are the bare type name, an object without its closing brace, an array holding
    // the name, and a function that would return a matching object if it were run.
    EXPECT_FALSE(CChatUI::isStorageFile(aux::utf2w(t))) << t;
  }
  EXPECT_TRUE(CChatUI::isStorageFile(u"{\"type\":\"TARVEX.STORAGE.FILE\"}"));
}

TEST_F(ChatUI, ConfirmationsAndFailures) {
  ui->onMessageSent(40);
  // The second number is the reason, which is passed on as it came.
  ui->onMessageSendFailed(41, 3);
  EXPECT_EQ((std::vector<std::string>{R"(chat.message_sent {"requestId":40})",
                                      R"(chat.message_sent_failed {"requestId":41,"reason":3})"}),
            host.events);
}

TEST_F(ChatUI, WithoutAnActiveSessionNothingIsSent) {
  session->active = false;
  EXPECT_TRUE(call(*ui, "sendBroadcastMessage", {value(3), text("x")}).is_undefined());
  // Here a local copy is asked for, and the empty event list below shows that none is made when
  // nothing was sent.
  EXPECT_TRUE(call(*ui, "sendPrivateMessage", {value(3), text("x"), value(true)}).is_undefined());
  EXPECT_TRUE(call(*ui, "sendRoomMessage", {value(3), text("x")}).is_undefined());
  EXPECT_TRUE(session->calls.empty());
  EXPECT_TRUE(host.events.empty());
}

// The fuzz target's seeds, each through the display-text decision.
TEST(ChatUIFuzzReplay, SeedsPassTheDisplayTextOracle) {
  const std::filesystem::path dir =
      std::filesystem::path(VX_SOURCE_DIR) / "fuzz/corpus/meeting_chat";
  size_t seeds = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    // Binary mode keeps the seed bytes free of line-end translation.
    std::ifstream in(e.path(), std::ios::binary);
    // The extra parentheses around the first iterator stop this line from being read as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(
        vxfuzz::meetingChatFuzzOne(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
        << e.path();
    ++seeds;
  }
  // Without a minimum, an empty folder would pass with no seed tried. A missing folder fails
  // earlier, because directory_iterator throws.
  EXPECT_GE(seeds, 5u);
}

} // namespace chatuitest
