// Dispatch of script calls over the four meeting handlers in the meeting
// window's order (session, attendee, call, chat), from one table of every
// method with its argument count: each name is taken by exactly its handler
// and only with its count; other counts, other case, a longer or shorter
// name are taken by none. And a handler gone between the posting of a
// notification and its delivery hears nothing (AddressSanitizer watches).

#include "HandlerFixture.h"

#include "TR3/Delegates/ChatNotificationsDelegate.h"
#include "TR3/Delegates/SessionNotificationsDelegate.h"
#include "TR3/Delegates/VoIPNotificationsDelegate.h"
#include "UI/handlers/AttendeeUI.h"
#include "UI/handlers/ChatUI.h"
#include "UI/handlers/SessionUI.h"
#include "UI/handlers/VoIPUI.h"

#include <cctype>
#include <set>

namespace dispatchtest {

using namespace handlertest;

struct Row {
  const char* handler;
  const char* name;
  unsigned argc;
};

const Row kRows[] = {
    {"session", "muteGroup", 1},
    {"session", "holdGroup", 1},
    {"session", "getGroupState", 1},
    {"session", "qaMode", 1},
    {"session", "isQAMode", 0},
    {"session", "qaTalkNext", 0},
    {"session", "qaClearQueue", 0},
    {"session", "toggleLock", 0},
    {"session", "isLocked", 0},
    {"session", "setModerator", 1},
    {"session", "providePassword", 1},
    {"session", "conferenceAttributeSet", 2},
    {"session", "setSsPolicyAttribute", 1},
    {"session", "getSsPolicyAttribute", 0},
    {"session", "stopBroadcaster", 0},
    {"session", "createRooms", 1},
    {"session", "updateRooms", 1},
    {"session", "closeAllRooms", 0},
    {"session", "setClickThru", 2},
    {"session", "setClipboardSharingActive", 1},
    {"attendee", "dropAttendee", 1},
    {"attendee", "muteAttendee", 2},
    {"attendee", "muteSelf", 3},
    {"attendee", "holdAttendee", 2},
    {"attendee", "holdSelf", 2},
    {"attendee", "setAttendeeCustomNameAndNumber", 3},
    {"attendee", "setAttendeeCustomName", 2},
    {"attendee", "setAttendeeCallingNumber", 2},
    {"attendee", "qaRequest", 2},
    {"attendee", "qaAllowTalk", 2},
    {"attendee", "isStrictMute", 1},
    {"attendee", "isSelfMute", 1},
    {"attendee", "isActualMute", 1},
    {"attendee", "isBundled", 1},
    {"attendee", "lobbyAdmitReject", 2},
    {"attendee", "getWaitingList", 0},
    {"attendee", "reactWithEmoji", 1},
    {"attendee", "setAttendeeRole", 2},
    {"attendee", "getAttendeeExtraRole", 1},
    {"attendee", "enterSubconferenceAttendee", 2},
    {"attendee", "leaveSubconferenceAttendee", 1},
    {"attendee", "setRoomTimeout", 3},
    {"attendee", "deleteRoomTimer", 1},
    {"voip", "startAudioCall", 1},
    {"voip", "stopAudioCall", 0},
    {"voip", "toggleMute", 0},
    {"voip", "toggleRecording", 0},
    {"voip", "setSoftMute", 1},
    {"voip", "getSoftMute", 0},
    {"voip", "sendDTMFCommand", 1},
    {"voip", "enableSendVolume", 1},
    {"voip", "announceActiveSpeaker", 2},
    {"voip", "getActiveSpeaker", 0},
    {"voip", "getActiveSpeakers", 1},
    {"voip", "startSpcRecording", 3},
    {"voip", "stopSpcRecording", 0},
    {"chat", "sendPrivateMessage", 3},
    {"chat", "sendBroadcastMessage", 2},
    {"chat", "sendRoomMessage", 2},
};

class HandlerDispatch : public HandlerTest {
protected:
  void SetUp() override {
    HandlerTest::SetUp();
    // No session: every method is then harmless whatever its arguments.
    noSession();
    sessionUi.reset(new CSessionUI(&host));
    attendeeUi.reset(new CAttendeeUI(&host));
    voipUi.reset(new CVoIPUI(&host));
    chatUi.reset(new CChatUI(&host));
  }
  void TearDown() override {
    chatUi.reset();
    voipUi.reset();
    attendeeUi.reset();
    sessionUi.reset();
    HandlerTest::TearDown();
  }
  // The chain as the meeting window offers a call: the first handler that
  // takes it answers; "" when none does.
  std::string offer(const char* name, unsigned argc) {
    std::vector<value> argv(argc, value(1));
    value r;
    if (sessionUi->on_script_call(nullptr, name, argc, argv.data(), r)) return "session";
    if (attendeeUi->on_script_call(nullptr, name, argc, argv.data(), r)) return "attendee";
    if (voipUi->on_script_call(nullptr, name, argc, argv.data(), r)) return "voip";
    if (chatUi->on_script_call(nullptr, name, argc, argv.data(), r)) return "chat";
    return "";
  }
  std::unique_ptr<CSessionUI> sessionUi;
  std::unique_ptr<CAttendeeUI> attendeeUi;
  std::unique_ptr<CVoIPUI> voipUi;
  std::unique_ptr<CChatUI> chatUi;
};

TEST_F(HandlerDispatch, EachNameIsTakenByItsHandlerOnlyWithItsCount) {
  std::set<std::string> names;
  for (const Row& r : kRows) {
    EXPECT_TRUE(names.insert(r.name).second) << r.name << " is unique across the chain";
    EXPECT_EQ(r.handler, offer(r.name, r.argc)) << r.name;
    if (r.argc > 0) EXPECT_EQ("", offer(r.name, r.argc - 1)) << r.name;
    EXPECT_EQ("", offer(r.name, r.argc + 1)) << r.name << ": extra arguments are never ignored";
    std::string other = r.name;
    other[0] = static_cast<char>(std::toupper(other[0]));
    EXPECT_EQ("", offer(other.c_str(), r.argc)) << other;
    EXPECT_EQ("", offer((std::string(r.name) + "X").c_str(), r.argc));
    EXPECT_EQ("",
              offer(std::string(r.name).substr(0, std::string(r.name).size() - 1).c_str(), r.argc));
  }
  EXPECT_EQ("", offer("muteGroupX", 1));
  EXPECT_EQ("", offer("", 0));
  value untouched(u"kept");
  EXPECT_FALSE(chatUi->on_script_call(nullptr, nullptr, 0, nullptr, untouched));
  EXPECT_EQ(u"kept", untouched.to_string());
}

TEST_F(HandlerDispatch, AStringWhereAnIntegerIsExpectedReadsAsTheDefault) {
  scope.reset();
  scope.reset(new meetingdoubles::SessionScope(session));
  value r;
  value argv[] = {text("2")};
  ASSERT_TRUE(sessionUi->on_script_call(nullptr, "muteGroup", 1, argv, r));
  ASSERT_TRUE(attendeeUi->on_script_call(nullptr, "reactWithEmoji", 1, argv, r));
  EXPECT_EQ((std::vector<std::string>{"muteGroup 0 2", "reactWithEmoji 0"}), session->calls);
}

// Through the real adaptors: the notification is posted on an SDK thread,
// the handler goes before the GTK side runs it, and only the one left
// hears it.
TEST_F(HandlerDispatch, AHandlerDestroyedBeforeDeliveryReceivesNothing) {
  RecordingHost other;
  std::unique_ptr<CSessionUI> gone(new CSessionUI(&other));
  std::unique_ptr<CVoIPUI> goneVoip(new CVoIPUI(&other));
  std::unique_ptr<CChatUI> goneChat(new CChatUI(&other));
  std::thread sdk([this] {
    wiring->sessionDelegate->sessionLocked();
    wiring->voipDelegate->voipMuted();
    wiring->chatDelegate->onMessageSent(4);
  });
  sdk.join();
  gone.reset();
  goneVoip.reset();
  goneChat.reset();
  drain();
  EXPECT_TRUE(other.events.empty());
  EXPECT_EQ((std::vector<std::string>{"session.locked {}", "call.muted {}",
                                      R"(chat.message_sent {"requestId":4})"}),
            host.events);
}

} // namespace dispatchtest
