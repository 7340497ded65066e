// Meeting chat: the CHAT-SEND forms per target kind, the role lists, the
// bridge's answers per message id (sent, failed with the bridge's code, 255
// at tear-down), messages that cannot be sent, and incoming messages passed
// on unchanged.

#include "ChatController.h"
#include "RTNotificationsController.h"
#include "Support/NotifFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mcchattest {

using Lines = std::vector<std::string>;
using mctest::NotifWorld;

// Runs each test against a fresh NotifWorld. Sending goes through the client's real chat
// controller on the io thread, and w.rt() plays the bridge's answers, so a test can check both the
// lines sent and the delegate calls that follow.
class MeetingChat : public ::testing::Test {
protected:
  boost::shared_ptr<tvrq::ChatController> chat() const { return w.c.client->getChatController(); }
  Lines chatCalls() const { return w.calls({"onMessage"}); }
  NotifWorld w;
};

struct RoleCase {
  unsigned flags;
  const char* list;
};

// The bits are 1 for Moderator, 2 for Speaker and 4 for Listener, and higher bits are ignored. So
// 0xFFFFFFF9, which has bit 1 set but neither 2 nor 4, gives "Moderator", and 8 gives an empty
// list just as 0 does.
TEST_F(MeetingChat, RoleListsFollowTheFlagsInTheirFixedOrder) {
  const RoleCase cases[] = {{7, "Moderator,Speaker,Listener"},
                            {5, "Moderator,Listener"},
                            {6, "Speaker,Listener"},
                            {2, "Speaker"},
                            {1, "Moderator"},
                            {4, "Listener"},
                            {0, ""},
                            {8, ""},
                            {0xFFFFFFF9u, "Moderator"}};
  for (const RoleCase& c : cases)
    EXPECT_EQ(c.list, chat()->getAttendeesGroupString(c.flags)) << c.flags;
}

// One send per row. The kind picks the controller method, and with it what the target means: a
// session id, a room number that may be negative, or a mask of role bits.
struct SendCase {
  const char* name;
  int kind; // 0 private, 1 room, 2 broadcast
  long long target;
  std::string text;
  const char* line; // as sent, under message id 12
};

TEST_F(MeetingChat, EachTargetKindHasItsArguments) {
  const SendCase cases[] = {
      {"room 3", 1, 3, "hi", "CHAT-SEND 12 SC:3 aGk="},
      {"room -1", 1, -1, "hi", "CHAT-SEND 12 SC:-1 aGk="},
      {"private", 0, 1234, "hi", "CHAT-SEND 12 1234 aGk="},
      {"roles 5", 2, 5, "hi", "CHAT-SEND 12 Moderator,Listener aGk="},
      {"roles 7", 2, 7, "a b", "CHAT-SEND 12 Moderator,Speaker,Listener YSBi"},
      // Bytes as the caller hands them (UTF-8 here), padded.
      {"private utf-8", 0, 4294967295LL, "\xc3\xa9", "CHAT-SEND 12 4294967295 w6k="},
      {"line break", 1, 0, "a\r\nb", "CHAT-SEND 12 SC:0 YQ0KYg=="},
  };
  for (const SendCase& c : cases) {
    const size_t before = w.sent().size();
    w.c.onIo([&] {
      if (c.kind == 0)
        chat()->sendPrivateMessage(static_cast<tvrq::types::SessionId>(c.target), c.text, 12);
      else if (c.kind == 1)
        chat()->sendRoomMessage(static_cast<int>(c.target), c.text, 12);
      else
        chat()->sendBroadcastMessage(static_cast<unsigned>(c.target), c.text, 12);
    });
    // The text travels as padded Base64 of its bytes: "hi" becomes aGk=, and the four bytes of
    // "a\r\nb" become YQ0KYg==, so a line break cannot split the command line.
    EXPECT_EQ(Lines{c.line}, w.sentSince(before)) << c.name;
    // Each row reuses message id 12, so its answer has to come in before the next row sends. The
    // seven answers are also what the final count of delegate calls rests on.
    w.rt("RESPONSE 12 0");
  }
  EXPECT_EQ(7u, chatCalls().size());
}

TEST_F(MeetingChat, AnswersReachTheDelegateUnderTheMessageId) {
  w.c.onIo([&] {
    chat()->sendRoomMessage(3, "hi", 12);
    chat()->sendPrivateMessage(5, "hi", 13);
    chat()->sendBroadcastMessage(1, "hi", 14);
  });
  // The answers come in one message and out of sending order, so they can be matched by id only.
  // Code 2 reaches the delegate as it is, while 9 is reported as 255.
  w.rt("RESPONSE 13 2 \"not allowed\"\r\nRESPONSE 12 0\r\nRESPONSE 14 9");
  EXPECT_EQ(Lines({"onMessageSendFailed 13 2", "onMessageSent 12", "onMessageSendFailed 14 255"}),
            chatCalls());
  EXPECT_TRUE(w.c.client->getRTNotificationsController()->pendingIds().empty());
}

TEST_F(MeetingChat, AMessageWithoutAnswerFailsWith255AtTearDown) {
  w.c.onIo([&] {
    chat()->sendRoomMessage(3, "hi", 12);
    chat()->sendRoomMessage(4, "hi", 15);
  });
  EXPECT_TRUE(chatCalls().empty());
  w.c.onIo([&] { w.c.client->destroyMeetingObjects(); });
  EXPECT_EQ(Lines({"onMessageSendFailed 12 255", "onMessageSendFailed 15 255"}), chatCalls());
}

// A zero session id, an empty text, or a mask that names no known role (0 or 8) is refused before
// anything is sent. The delegate still hears of each message id, so a caller is not left waiting.
TEST_F(MeetingChat, AMessageThatCannotBeSentFailsAtOnceWith255) {
  const size_t before = w.sent().size();
  w.c.onIo([&] {
    chat()->sendPrivateMessage(0, "hi", 21);
    chat()->sendPrivateMessage(5, "", 22);
    chat()->sendRoomMessage(3, "", 23);
    chat()->sendBroadcastMessage(0, "hi", 24);
    chat()->sendBroadcastMessage(8, "hi", 25);
    chat()->sendBroadcastMessage(7, "", 26);
  });
  EXPECT_TRUE(w.sentSince(before).empty());
  EXPECT_EQ(Lines({"onMessageSendFailed 21 255", "onMessageSendFailed 22 255",
                   "onMessageSendFailed 23 255", "onMessageSendFailed 24 255",
                   "onMessageSendFailed 25 255", "onMessageSendFailed 26 255"}),
            chatCalls());
}

TEST_F(MeetingChat, AReceivedMessageIsPassedOnUnchanged) {
  w.c.onIo([&] {
    chat()->onMessageReceived(9, tvrq::types::ChatMessageType::BroadcastSC, std::string("a\0b", 3));
  });
  // The length is given because the text holds a null byte, at which a plain C string would end:
  // 22 characters of prefix and 3 of message make 25.
  EXPECT_EQ(Lines({std::string("onMessageReceived 9 2 a\0b", 25)}), chatCalls());
}

} // namespace mcchattest
