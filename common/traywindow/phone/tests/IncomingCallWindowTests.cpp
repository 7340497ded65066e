// The incoming-call window of the application's tray over the real
// soft-phone handler and the scripted phone service: a ring opens it above
// the other windows without taking the focus, with the caller's contact name
// or bare number and the answers the phone controller offers (outside or in
// a meeting); Accept, Decline, Enter and Escape answer; the service's end of
// the ring closes it and leaves a missed call; a second ring while one rings
// is never shown; a silent call opens nothing.

#include "PhoneWindowFixture.h"

#include "GtkFixture.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

using namespace trayphone;
using testsupport::DPServer;

namespace {

const char kTitle[] = "Incoming call";
const uint32_t kGreen = 0x2e9d4a, kRed = 0xc0392b, kBlue = 0x1f6fd1;

class IncomingCallWindow : public PhoneWindows {
protected:
  static void SetUpTestSuite() {
    PhoneWindows::SetUpTestSuite();
    for (const char* path : {"incoming_call.html"})
      uifix::addDocument(path, probed(path));
    addPanelDocuments();
  }
  // Rings the phone; the call's id on the service.
  std::string ring(const std::string& number, const std::string& name = "") {
    const std::string a =
        service(R"({"cmd":"ring","number":")" + number + R"(","name":")" + name + "\"}");
    return DPServer::field(a, "id");
  }
  std::string shown(GtkWidget* w, const char* id) { return textIn(w, std::string("#") + id); }
  bool offered(GtkWidget* w, const char* id) {
    return callIn(w, "T.attr", {value(std::u16string(u"#") + aux::utf2w(id)), value(u"class")}) !=
           "off";
  }
};

struct RingCase {
  const char* what;
  bool contact;   // the number is in the phone contacts
  bool inMeeting; // a meeting the user hosts is open
  const char* name;
  const char* second;
};

class IncomingCallWindowRings : public IncomingCallWindow,
                                public ::testing::WithParamInterface<RingCase> {};

// The ring's window: who calls and what can be done, above the other windows
// and without the focus; the buttons drawn in their colours; a picture of it
// for people to look at. Decline drops the call on the service and closes
// the window, and the history keeps a missed call, its row named as the
// window named the caller.
TEST_P(IncomingCallWindowRings, ShowsTheCallerAndTheAnswersOffered) {
  const RingCase c = GetParam();
  ASSERT_NO_FATAL_FAILURE(startPhone());
  if (c.contact) set("view.app.phoneContacts", R"({"+15550123":{"name":"Demo Caller"}})");
  if (c.inMeeting) {
    // A meeting of the user's own is open.
    call("T.setFn", R"(["view.app.signedIn","yes"])");
    set("view.app.session",
        R"({"state":"connected","meetingId":"7000001","attendees":{},"chat":[],"host":true})");
  }
  const std::string id = ring("+15550123");
  ASSERT_FALSE(id.empty());
  GtkWidget* w = waitWindow(kTitle);
  ASSERT_NE(nullptr, w) << spp->server.log();
  EXPECT_TRUE(uitest::waitFor([&] { return shown(w, "name") == c.name; })) << shown(w, "name");
  EXPECT_EQ(c.second, shown(w, "number"));
  EXPECT_EQ(!c.inMeeting, offered(w, "accept"));
  EXPECT_EQ(c.inMeeting, offered(w, "accept-leave"));
  EXPECT_EQ(c.inMeeting, offered(w, "merge"));
  EXPECT_TRUE(offered(w, "decline"));
  // Above the others, and the focus stays where it was.
  GdkWindow* gw = gtk_widget_get_window(w);
  ASSERT_NE(nullptr, gw);
  EXPECT_TRUE(gdk_window_get_state(gw) & GDK_WINDOW_STATE_ABOVE);
  EXPECT_FALSE(gtk_window_get_focus_on_map(GTK_WINDOW(w)));
  EXPECT_FALSE(gtk_window_is_active(GTK_WINDOW(w)));
  // The answers in their colours, inside the window.
  for (const char* b : {"#decline", c.inMeeting ? "#accept-leave" : "#accept"})
    EXPECT_TRUE(insideWindow(w, boxIn(w, b)))
        << b << " " << callIn(w, "T.box", {value(aux::utf2w(b))}) << " in "
        << gtk_widget_get_allocated_width(w) << "x" << gtk_widget_get_allocated_height(w);
  EXPECT_TRUE(showsColour(w, "#decline", kRed));
  EXPECT_TRUE(showsColour(w, c.inMeeting ? "#accept-leave" : "#accept", kGreen));
  if (c.inMeeting) EXPECT_TRUE(showsColour(w, "#merge", kBlue));
  EXPECT_FALSE(writeShot(w, std::string("incoming-call-") + c.what, m_home.path()).empty());

  // Declined: the service hears it, the window goes, a missed call stays.
  const size_t mark = spp->server.eventCount();
  ASSERT_TRUE(clickIn(w, "#decline"));
  const std::string drop = heard("\"tag\":\"drop-call\"", mark);
  EXPECT_NE(std::string::npos, drop.find("\"id\":\"" + id + "\"")) << drop << " id " << id;
  EXPECT_TRUE(waitGone(kTitle));
  EXPECT_TRUE(uitest::waitFor(
      [&] { return get("view.app.phone.history.items.0.status") == "\"not_answered\""; }));
  EXPECT_EQ("null", get("view.app.phone.incomingCall.id"));
  // The history's row names the caller as the window did (the service
  // gave the call no name).
  // (Opened as the tray opens it: in a meeting the dialer stays shut.)
  call("view.app.openWindow", R"(["phone",{}])");
  GtkWidget* panel = waitWindow("Phone");
  ASSERT_NE(nullptr, panel);
  const std::string row = std::string(c.name) + ", Missed";
  auto label = [&] { return callIn(panel, "T.attr", {value(u"#row-0"), value(u"aria-label")}); };
  EXPECT_TRUE(uitest::waitFor([&] { return label().rfind(row, 0) == 0; })) << label();
}

INSTANTIATE_TEST_SUITE_P(
    Calls, IncomingCallWindowRings,
    ::testing::Values(RingCase{"number", false, false, "+15550123", ""},
                      RingCase{"contact", true, false, "Demo Caller", "+15550123"},
                      RingCase{"meeting", true, true, "Demo Caller", "+15550123"}),
    [](const ::testing::TestParamInfo<RingCase>& i) { return std::string(i.param.what); });

// A second ring while one rings is dropped at once and never shown; the
// service's end of the first closes the window, and the missed call and the
// voicemail it left reach the lists.
TEST_F(IncomingCallWindow, ASecondRingIsNeverShownAndTheEndOfTheRingClosesIt) {
  ASSERT_NO_FATAL_FAILURE(startPhone());
  const std::string first = ring("+15550123", "Demo Caller");
  GtkWidget* w = waitWindow(kTitle);
  ASSERT_NE(nullptr, w) << spp->server.log();
  const size_t mark = spp->server.eventCount();
  const std::string second = ring("+15550124");
  const std::string drop = heard("\"tag\":\"drop-call\"", mark);
  EXPECT_NE(std::string::npos, drop.find("\"id\":\"" + second + "\"")) << drop;
  uitest::drain();
  EXPECT_EQ("+15550123", shown(w, "name"));
  EXPECT_EQ(w, windowTitled(kTitle));

  service(R"({"cmd":"hangup","id":")" + first + "\"}");
  EXPECT_TRUE(waitGone(kTitle));
  EXPECT_TRUE(uitest::waitFor([&] { return get("view.app.phone.voicemail.items.length") == "1"; }))
      << spp->server.log();
  EXPECT_EQ("\"not_answered\"", get("view.app.phone.history.items.0.status"));
  EXPECT_EQ("true", get("view.app.phone.history.items.0.showNew"));
}

// Focused, the window answers from the keyboard: Enter accepts (the service
// hears accept-call and the call becomes the phone's call), Escape declines.
TEST_F(IncomingCallWindow, EnterAcceptsAndEscapeDeclinesWhenFocused) {
  ASSERT_NO_FATAL_FAILURE(startPhone());
  for (const bool enter : {false, true}) {
    const std::string id = ring("+15550123");
    GtkWidget* w = waitWindow(kTitle);
    ASSERT_NE(nullptr, w) << spp->server.log();
    ASSERT_TRUE(uitest::activateWindow(w));
    const size_t mark = spp->server.eventCount();
    uitest::strike(enter ? 0xff0d : 0xff1b);
    const std::string got =
        heard(enter ? "\"tag\":\"accept-call\"" : "\"tag\":\"drop-call\"", mark);
    EXPECT_NE(std::string::npos, got.find("\"id\":\"" + id + "\"")) << got;
    EXPECT_TRUE(waitGone(kTitle));
    if (!enter) {
      // Declined, the call opens nothing.
      uitest::drain();
      EXPECT_EQ(nullptr, windowTitled("Phone"));
      continue;
    }
    EXPECT_TRUE(uitest::waitFor(
        [&] { return get("view.app.phone.softPhoneCall.id") == "\"" + id + "\""; }));
    // Answered here, the call shows in the phone panel, with its Hang up;
    // closed, the panel comes back from Show Dialpad with the call, and
    // asks nothing (no question about leaving it).
    for (const char* how : {"answered", "Show Dialpad"}) {
      SCOPED_TRACE(how);
      if (std::string(how) == "Show Dialpad") {
        call("view.app.closeWindow", R"(["phone"])");
        ASSERT_TRUE(waitGone("Phone"));
        call("view.app.windows.showDialPad");
      }
      GtkWidget* panel = waitWindow("Phone");
      ASSERT_NE(nullptr, panel);
      EXPECT_TRUE(uitest::waitFor([&] {
        const std::vector<int> b = boxIn(panel, "#hangup");
        return b.size() == 4 && b[2] > 0 && b[3] > 0;
      })) << textIn(panel, "#call-actions");
      const std::string question = get("view.app.pendingPhoneQuestion");
      EXPECT_TRUE(question == "null" || question == "undefined") << question;
    }
  }
}

// At the window's minimum a long name keeps to its one line: below the
// lines, down to the buttons, only the window's own colour shows.
TEST_F(IncomingCallWindow, ALongNameKeepsToItsLineAtTheMinimum) {
  ASSERT_NO_FATAL_FAILURE(startPhone());
  ring("+15550125", "Someone With A Rather Long Name Indeed");
  GtkWidget* w = waitWindow(kTitle);
  ASSERT_NE(nullptr, w) << spp->server.log();
  gtk_window_resize(GTK_WINDOW(w), 300, 150);
  std::vector<int> number, accept;
  ASSERT_TRUE(uitest::waitFor([&] {
    number = boxIn(w, "#number"), accept = boxIn(w, "#accept");
    return gtk_widget_get_allocated_width(w) == 300 && number.size() == 4 && accept.size() == 4 &&
           (shown(w, "name") + shown(w, "number")).find("Rather Long") != std::string::npos;
  })) << shown(w, "name")
      << " / " << shown(w, "number");
  uitest::drain();
  // (Down to the buttons' border, just above Accept's content.)
  const std::vector<int> gap = {number[0], number[1] + number[3], number[2],
                                accept[1] - 2 - number[1] - number[3]};
  ASSERT_GT(gap[3], 0);
  EXPECT_EQ(1.0, colourShare(w, gap, 0x1d2733, 8)) << ::testing::PrintToString(gap);
}

// Incoming calls not allowed: the ring is silent and opens no window.
TEST_F(IncomingCallWindow, ASilentCallOpensNothing) {
  ASSERT_NO_FATAL_FAILURE(startPhone());
  call("view.app.setPreference", R"(["phone.accept_incoming_calls","off"])");
  call("T.watch", R"(["ui.incoming_call.silent"])");
  ring("+15550123");
  ASSERT_TRUE(uitest::waitFor([&] { return get("T.seen") != "{}"; }));
  uitest::drain();
  EXPECT_EQ(nullptr, windowTitled(kTitle));
}

} // namespace
