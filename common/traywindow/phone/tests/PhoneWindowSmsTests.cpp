// The phone panel's text messages over the scripted phone service's SMS
// conversations: "Message" on a row opens the conversation with that
// number (looked up, then placed by the presence handler), its history
// shows, a line typed and sent with Enter reaches the service and shows
// "Sent", the remote's answer comes in; a line the service refuses shows
// "Not sent" and goes again with Retry; a number the service does not allow says so; Escape goes
// back to the phone.

#include "PhoneWindowFixture.h"

#include "GtkFixture.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

using namespace trayphone;

namespace {

const uint32_t kOwnLine = 0xe3f1e6, kFailedLine = 0xfbe3e0;

// Letters, digits and blanks typed through the X server's test keyboard.
void typeText(const std::string& text) {
  for (char c : text) {
    const bool upper = c >= 'A' && c <= 'Z';
    uitest::strike(static_cast<unsigned long>(upper ? c - 'A' + 'a' : c), upper);
  }
}

class PhoneWindowSms : public PhoneWindows {
protected:
  static void SetUpTestSuite() {
    PhoneWindows::SetUpTestSuite();
    addPanelDocuments();
  }
  // The soft phone bought, with one conversation on the service: the demo
  // caller's question and the own answer.
  void startWithConversation(int smsStatus = 2) {
    ASSERT_NO_FATAL_FAILURE(startPhone(true));
    set("view.app.phone.level", "3");
    ASSERT_NE(std::string::npos,
              service(R"({"cmd":"lookup","answers":{"+15550199":{"response":"","status":"deny"}}})")
                  .find("\"ok\""));
    ASSERT_NE(std::string::npos,
              service(R"({"cmd":"sms-chats","smsStatus":)" + std::to_string(smsStatus) +
                      R"(,"chats":[{"remote":"+15550123","lastTime":1767000300,"messages":[)"
                      R"({"id":"s1","dir":"in","startTime":1767000120,"text":"Call me back?"},)"
                      R"({"id":"s2","dir":"out","startTime":1767000300,"text":"Will do."}]}]})")
                  .find("\"ok\""));
  }
  GtkWidget* openPanel() {
    call("view.app.windows.showDialPad");
    GtkWidget* w = waitWindow("Phone");
    if (!w) return w;
    uitest::waitFor([&] { return textIn(w, "#state") == "Ready"; });
    EXPECT_TRUE(uitest::activateWindow(w));
    return w;
  }
  // "Message" from the row menu of the number's history row.
  void message(GtkWidget* w, const std::string& number) {
    callIn(w, "T.call",
           {value(u"panel.openMenu"),
            value(aux::utf2w(("[\"history\",\"" + historyId(number) + "\"]").c_str()))});
    ASSERT_EQ("block", callIn(w, "T.style", {value(u"#menu-message"), value(u"display")}));
    callIn(w, "T.call", {value(u"panel.menuAction"), value(u"[\"message\"]")});
  }
  std::string historyId(const std::string& number) {
    for (int i = 0; i < 5; ++i)
      if (get("view.app.phone.history.items." + std::to_string(i) + ".record.remoteNumber") ==
          "\"" + number + "\"")
        return get("view.app.phone.history.items." + std::to_string(i) + ".id").substr(1, 4);
    return "4002";
  }
  std::string history(GtkWidget* w) { return textIn(w, "#sms-history"); }
};

TEST_F(PhoneWindowSms, MessageOpensTheConversationSendsAndShowsEachLinesState) {
  ASSERT_NO_FATAL_FAILURE(startWithConversation());
  GtkWidget* w = openPanel();
  ASSERT_NE(nullptr, w);
  ASSERT_TRUE(uitest::waitFor([&] { return get("view.app.phone.history.items.length") == "2"; }));
  ASSERT_NO_FATAL_FAILURE(message(w, "+15550123"));
  // The lookup, then the conversation with its history in place of the
  // dialer and the lists.
  EXPECT_TRUE(uitest::waitFor([&] {
    const std::string h = history(w);
    return h.find("Call me back?") != std::string::npos && h.find("Will do.") != std::string::npos;
  })) << history(w)
      << "\n"
      << spp->server.log();
  EXPECT_EQ("Messages with Demo Caller", textIn(w, "#sms-title"));
  EXPECT_EQ("none", callIn(w, "T.style", {value(u"#dialer"), value(u"display")}));
  EXPECT_EQ("none", callIn(w, "T.style", {value(u"#list"), value(u"display")}));
  EXPECT_TRUE(uitest::waitFor([&] { return showsColour(w, ".sms-line.self", kOwnLine); }));
  EXPECT_FALSE(writeShot(w, "phone-sms", m_home.path()).empty());
  // The field takes the compose row up to Send, the same few pixels
  // apart narrow or wide (the boxes are their contents').
  std::vector<int> gaps;
  for (const std::pair<int, int>& size : std::vector<std::pair<int, int>>{{320, 480}, {800, 700}}) {
    SCOPED_TRACE(size.first);
    resize(w, size.first, size.second);
    std::vector<int> text, send;
    EXPECT_TRUE(uitest::waitFor([&] {
      text = boxIn(w, "#sms-text"), send = boxIn(w, "#sms-send");
      return text.size() == 4 && send.size() == 4 && send[0] + send[2] <= size.first &&
             send[0] > size.first / 2;
    })) << ::testing::PrintToString(text)
        << " " << ::testing::PrintToString(send);
    if (text.size() != 4 || send.size() != 4) continue;
    gaps.push_back(send[0] - text[0] - text[2]);
    EXPECT_GT(gaps.back(), 0);
    EXPECT_LE(gaps.back(), 40) << ::testing::PrintToString(text) << " "
                               << ::testing::PrintToString(send);
    EXPECT_EQ(gaps.front(), gaps.back());
  }

  // Typed and sent with Enter (digits go into the text, not the dialer):
  // the service has it, the line says Sent, the answer comes in.
  const size_t mark = spp->server.eventCount();
  ASSERT_TRUE(clickIn(w, "#sms-text"));
  typeText("See you at 10");
  uitest::strike(0xff0d);
  const std::string sent = heard(R"("tag":"send-sms")", mark);
  EXPECT_NE(std::string::npos, sent.find("\"text\":\"See you at 10\"")) << sent;
  EXPECT_TRUE(uitest::waitFor([&] { return history(w).find("Sent") != std::string::npos; }))
      << history(w);
  EXPECT_TRUE(uitest::waitFor([&] {
    return history(w).find("Got it: See you at 10") != std::string::npos;
  })) << history(w);
  EXPECT_EQ("\"\"", getIn(w, "panel.number")) << "digits reached the dialer";

  // Escape goes back to the phone.
  uitest::strike(0xff1b);
  EXPECT_TRUE(uitest::waitFor([&] {
    return callIn(w, "T.style", {value(u"#dialer"), value(u"display")}) == "block";
  }));
  EXPECT_EQ("none", callIn(w, "T.style", {value(u"#sms-history"), value(u"display")}));
}

// A line the service refuses shows "Not sent" in its own colour, and its
// Retry sends it again in its place; a number that may not get messages
// says so.
TEST_F(PhoneWindowSms, RefusedLinesAndNumbersSaySo) {
  ASSERT_NO_FATAL_FAILURE(startWithConversation(3));
  GtkWidget* w = openPanel();
  ASSERT_NE(nullptr, w);
  ASSERT_TRUE(uitest::waitFor([&] { return get("view.app.phone.history.items.length") == "2"; }));
  ASSERT_NO_FATAL_FAILURE(message(w, "+15550123"));
  ASSERT_TRUE(uitest::waitFor([&] { return history(w).find("Will do.") != std::string::npos; }))
      << history(w);
  callIn(w, "T.call", {value(u"panel.conversation.view.send"), value(u"[\"Refused line\"]")});
  EXPECT_TRUE(uitest::waitFor([&] {
    const std::string h = history(w);
    return h.find("Refused line") != std::string::npos && h.find("Not sent") != std::string::npos;
  })) << history(w);
  EXPECT_TRUE(uitest::waitFor([&] { return showsColour(w, ".sms-line.failed", kFailedLine); }));

  // Retry once the service takes messages again: the line goes in its own
  // place and shows once, sent; the service keeps one copy, not the
  // refused one beside it.
  ASSERT_NE(std::string::npos, service(R"({"cmd":"sms-status","status":2})").find("\"ok\""));
  const size_t mark = spp->server.eventCount();
  ASSERT_TRUE(clickIn(w, ".sms-line.failed .sms-retry")) << history(w);
  const std::string again = heard(R"("tag":"send-sms")", mark);
  EXPECT_NE(std::string::npos, again.find("\"text\":\"Refused line\"")) << again;
  EXPECT_TRUE(uitest::waitFor([&] {
    const std::string h = history(w);
    const size_t first = h.find("Refused line");
    return first != std::string::npos && h.find("Refused line", first + 1) == std::string::npos &&
           h.find("Not sent") == std::string::npos && h.find("Sent") != std::string::npos;
  })) << history(w);
  EXPECT_TRUE(uitest::waitFor([&] {
    const std::string chats = service(R"({"cmd":"sms-state"})");
    const size_t first = chats.find("Refused line");
    return first != std::string::npos && chats.find("Refused line", first + 1) == std::string::npos;
  })) << service(R"({"cmd":"sms-state"})");

  callIn(w, "T.call", {value(u"panel.conversation.open"), value(u"[\"+15550199\"]")});
  EXPECT_TRUE(uitest::waitFor([&] {
    return history(w).find("Messages to this number are not allowed.") != std::string::npos;
  })) << history(w);
}

} // namespace
