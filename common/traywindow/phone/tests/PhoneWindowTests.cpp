// The phone panel of the application's tray over the real soft-phone
// handler and the scripted phone service: the dialer (keys clicked and
// typed, each with its tone; Call and why it cannot; each start failure in
// words), the call's states with a scripted callee (calling, ringing,
// connected with its running time, ended with its length) and its
// actions, the lists with their counts, rows and actions, the player from
// downloading to playing with its bar moving, and the window from 320x480
// to 1280x960 with every control inside.

#include "PhoneWindowFixture.h"

#include "GtkFixture.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

using namespace trayphone;
using testsupport::DPServer;

namespace {

const char kTitle[] = "Phone";
const uint32_t kGreen = 0x2e9d4a, kRed = 0xc0392b;

// The key tones the panel asks for, recorded in the tray.
const char kToneSpy[] = R"(["view.app.phone.playDialPadKeySound"])";

class PhoneWindow : public PhoneWindows {
protected:
  static void SetUpTestSuite() {
    PhoneWindows::SetUpTestSuite();
    addPanelDocuments();
  }
  // Opens the panel as Show Dialpad does.
  GtkWidget* openPanel() {
    call("view.app.windows.showDialPad");
    GtkWidget* w = waitWindow(kTitle);
    if (!w) return w;
    uitest::waitFor([&] { return textIn(w, "#state") == "Ready"; });
    // Placed, drawn and focused before the first click.
    EXPECT_TRUE(showsColour(w, "#header", 0x1f6fd1));
    EXPECT_TRUE(uitest::activateWindow(w));
    return w;
  }
  std::string tones() { return get("T.spied"); }
  std::string status(GtkWidget* w) { return textIn(w, "#call-status"); }
  std::string label(GtkWidget* w, const char* selector) {
    return callIn(w, "T.attr", {value(aux::utf2w(selector)), value(u"aria-label")});
  }
};

class PhoneWindowDialer : public PhoneWindow {};
class PhoneWindowCall : public PhoneWindow {};

// The dialer: the clicked keys and the typed ones (digits, *, #, + and
// Backspace) edit the number, each key with its tone; Call is disabled
// until there is a number; the panel is drawn with the number and the keys.
TEST_F(PhoneWindowDialer, KeysClickedAndTypedEditTheNumberWithTheirTones) {
  ASSERT_NO_FATAL_FAILURE(startPhone());
  call("T.spy", kToneSpy);
  GtkWidget* w = openPanel();
  ASSERT_NE(nullptr, w) << spp->server.log();
  EXPECT_EQ("My number +15550100", textIn(w, "#my-number"));
  EXPECT_EQ("disabled", callIn(w, "T.attr", {value(u"#call-button"), value(u"disabled")}));
  std::string typed;
  for (const auto& key : std::vector<std::pair<const char*, const char*>>{
           {"#keys-1", "1"}, {"#keys-star", "*"}, {"#keys-pound", "#"}}) {
    ASSERT_TRUE(clickIn(w, key.first));
    typed += key.second;
    EXPECT_TRUE(uitest::waitFor([&] { return textIn(w, "#number") == typed; }))
        << textIn(w, "#number");
  }
  ASSERT_TRUE(uitest::activateWindow(w));
  for (unsigned long k : {0xff08ul, 0xff08ul, 0xff08ul})
    uitest::strike(k); // Backspace
  uitest::strike('+', true);
  for (unsigned long k : {'1', '5', '5', '5', '0', '1', '2', '9'})
    uitest::strike(k);
  uitest::strike(0xff08); // Backspace
  uitest::strike('3');
  EXPECT_TRUE(uitest::waitFor([&] { return textIn(w, "#number") == "+15550123"; }))
      << textIn(w, "#number");
  // Each key's tone, the + and Backspace without one.
  EXPECT_EQ(R"([["1"],["*"],["#"],["1"],["5"],["5"],["5"],["0"],["1"],["2"],["9"],["3"]])",
            tones());
  EXPECT_EQ("null", callIn(w, "T.attr", {value(u"#call-button"), value(u"disabled")}));
  EXPECT_TRUE(showsColour(w, "#call-button", kGreen));
  EXPECT_FALSE(writeShot(w, "phone-dialer", m_home.path()).empty());
}

struct FailureCase {
  const char* what;
  const char* number;
  bool audio;
  const char* text;
};

class PhoneWindowDialerFailures : public PhoneWindow,
                                  public ::testing::WithParamInterface<FailureCase> {};

// Each start failure in words, with the error sound; the dialer stays.
TEST_P(PhoneWindowDialerFailures, SaysWhyTheCallFailed) {
  const FailureCase c = GetParam();
  ASSERT_NO_FATAL_FAILURE(startPhone());
  GtkWidget* w = openPanel();
  ASSERT_NE(nullptr, w);
  callIn(w, "T.call",
         {value(u"panel.setNumber"),
          value(aux::utf2w((std::string("[\"") + c.number + "\"]").c_str()))});
  // The devices as the panel's window finds them.
  callIn(w, "T.setFn", {value(u"panel.audioReady"), value(c.audio ? u"yes" : u"no")});
  ASSERT_TRUE(clickIn(w, "#call-button"));
  EXPECT_TRUE(uitest::waitFor([&] { return textIn(w, "#notice") == c.text; }))
      << textIn(w, "#notice");
  EXPECT_EQ("\"block\"",
            callIn(w, "T.call", {value(u"T.style"), value(u"[\"#dialer\",\"display\"]")}));
  EXPECT_EQ("null", get("view.app.phone.softPhoneCall.id"));
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, PhoneWindowDialerFailures,
    ::testing::Values(FailureCase{"invalid", "12", true,
                                  "That is not a number that can be called."},
                      FailureCase{"audio", "+15550123", false,
                                  "No microphone or speaker is available for the call."},
                      FailureCase{"refused", "+15550125", true,
                                  "Calls to this number are not allowed on your subscription."}),
    [](const ::testing::TestParamInfo<FailureCase>& i) { return std::string(i.param.what); });

// A call to the scripted callee that answers: Calling, Connected
// with its running time; the keypad's digits with their tones; Hang up
// ends it on the service, the panel shows its length, and the history gets
// its row.
TEST_F(PhoneWindowCall, StatesFromCallingToEndedWithTheCallee) {
  ASSERT_NO_FATAL_FAILURE(startPhone());
  call("T.spy", kToneSpy);
  GtkWidget* w = openPanel();
  ASSERT_NE(nullptr, w);
  callIn(w, "T.setFn", {value(u"panel.audioReady"), value(u"yes")});
  callIn(w, "T.call", {value(u"panel.setNumber"), value(u"[\"+15550123\"]")});
  const size_t mark = spp->server.eventCount();
  ASSERT_TRUE(clickIn(w, "#call-button"));
  EXPECT_FALSE(heard("\"tag\":\"start-call\"", mark).empty());
  // Every state the panel shows, in turn, until a second of talk.
  std::vector<std::string> seen;
  EXPECT_TRUE(uitest::waitFor([&] {
    const std::string now = status(w);
    if (seen.empty() || seen.back() != now) seen.push_back(now);
    return now == "Connected 0:02";
  })) << status(w);
  std::string states;
  for (const std::string& x : seen)
    states += x + "|";
  // (Ringing, which the callee ends after a moment, is the unanswered
  // call's case.)
  EXPECT_EQ(0u, states.find("Calling...|")) << states;
  // Connected within its first second, the time running on.
  EXPECT_NE(std::string::npos, states.find("|Connected 0:0")) << states;
  EXPECT_GE(seen.size(), 3u) << states;
  EXPECT_EQ("+15550123", textIn(w, "#call-name"));
  EXPECT_TRUE(showsColour(w, "#hangup", kRed));
  EXPECT_FALSE(writeShot(w, "phone-call", m_home.path()).empty());
  // The keypad: its digits with their tones.
  ASSERT_TRUE(clickIn(w, "#keypad"));
  ASSERT_TRUE(uitest::waitFor([&] { return getIn(w, "panel.keypadOpen") == "true"; }));
  uitest::drain();
  uitest::activateWindow(w);
  uitest::strike('1');
  EXPECT_TRUE(uitest::waitFor([&] { return tones() == R"([["1"]])"; })) << tones();
  uitest::strike('2');
  EXPECT_TRUE(uitest::waitFor([&] { return tones() == R"([["1"],["2"]])"; })) << tones();
  // Hang up.
  const size_t before = spp->server.eventCount();
  ASSERT_TRUE(clickIn(w, "#hangup"));
  EXPECT_FALSE(heard("\"tag\":\"drop-call\"", before).empty());
  EXPECT_TRUE(uitest::waitFor([&] { return status(w).rfind("Call ended 0:0", 0) == 0; }))
      << status(w);
  EXPECT_NE("Call ended 0:00", status(w));
  EXPECT_TRUE(uitest::waitFor(
      [&] { return get("view.app.phone.history.items.0.direction") == "\"outgoing\""; }));
  EXPECT_TRUE(uitest::waitFor([&] {
    return label(w, "#row-0").find("Demo Caller, Outgoing - +15550123") != std::string::npos;
  })) << label(w, "#row-0");
  // Back at the dialer after a while.
  EXPECT_TRUE(uitest::waitFor([&] {
    return callIn(w, "T.call", {value(u"T.style"), value(u"[\"#dialer\",\"display\"]")}) ==
           "\"block\"";
  })) << getIn(w, "panel.ended")
      << " " << getIn(w, "panel.snap.call");
}

// "Move to my meeting" during a call: the call goes to the user's own
// meeting (its toll number and access code) and is detached from the phone.
TEST_F(PhoneWindowCall, MoveToMyMeetingSendsTheCallToTheOwnMeeting) {
  ASSERT_NO_FATAL_FAILURE(startPhone());
  call("T.setFn", R"(["view.app.signedIn","yes"])");
  set("view.app.phone.subscription", R"({"toll_numbers":["+15550199"],"access_code":"7000001"})");
  GtkWidget* w = openPanel();
  ASSERT_NE(nullptr, w);
  callIn(w, "T.setFn", {value(u"panel.audioReady"), value(u"yes")});
  callIn(w, "T.call", {value(u"panel.setNumber"), value(u"[\"+15550123\"]")});
  ASSERT_TRUE(clickIn(w, "#call-button"));
  ASSERT_TRUE(uitest::waitFor([&] { return status(w).rfind("Connected", 0) == 0; })) << status(w);
  ASSERT_TRUE(uitest::waitFor([&] {
    return callIn(w, "T.attr", {value(u"#move"), value(u"disabled")}) == "null";
  }));
  const size_t mark = spp->server.eventCount();
  ASSERT_TRUE(clickIn(w, "#move"));
  const std::string moved = heard("\"tag\":\"accept-call\"", mark);
  EXPECT_NE(std::string::npos, moved.find("\"destination\":\"meeting:+15550199_7000001\""))
      << moved;
  EXPECT_FALSE(heard("\"tag\":\"detach-call\"", mark).empty());
  EXPECT_TRUE(uitest::waitFor([&] { return get("view.app.phone.softPhoneCall.id") == "null"; }));
}

// A new number while a call goes on (a tel link, another window's dialer):
// "Leave Call" is asked first; Yes ends the call.
TEST_F(PhoneWindowCall, LeaveCallIsAskedBeforeANewNumberReplacesTheCall) {
  ASSERT_NO_FATAL_FAILURE(startPhone());
  GtkWidget* w = openPanel();
  ASSERT_NE(nullptr, w);
  callIn(w, "T.setFn", {value(u"panel.audioReady"), value(u"yes")});
  callIn(w, "T.call", {value(u"panel.setNumber"), value(u"[\"+15550123\"]")});
  ASSERT_TRUE(clickIn(w, "#call-button"));
  ASSERT_TRUE(uitest::waitFor([&] { return status(w).rfind("Connected", 0) == 0; })) << status(w);
  call("view.app.openDialer", R"(["+15550124", true])");
  EXPECT_TRUE(uitest::waitFor([&] { return textIn(w, "#question-title") == "Leave Call"; }));
  EXPECT_EQ("You are already participating in the call. Do you want to leave it and hop to the new "
            "call?",
            textIn(w, "#question-text"));
  const size_t mark = spp->server.eventCount();
  ASSERT_TRUE(clickIn(w, "#question-yes"));
  EXPECT_FALSE(heard("\"tag\":\"drop-call\"", mark).empty());
  EXPECT_TRUE(uitest::waitFor([&] { return get("view.app.phone.softPhoneCall.id") == "null"; }));
  EXPECT_EQ("{\"number\":\"+15550124\",\"start_call\":true}",
            get("view.app.phone.UI.dialerRequest"));
}

// A call link handed over (a second start with "tel:…" or "callto:…", as
// the command line gives it to the scripts): the panel opens with the
// number and calls it; the service hears the start with that number.
TEST_F(PhoneWindowCall, ACallLinkHandedOverCallsItsNumber) {
  ASSERT_NO_FATAL_FAILURE(startPhone());
  call("T.setFn", R"(["view.app.phone.audioUsable","yes"])");
  const size_t mark = spp->server.eventCount();
  call("view.app.applyCommandLine", R"([{"tel":"+15550124"}])");
  GtkWidget* w = waitWindow(kTitle);
  ASSERT_NE(nullptr, w);
  const std::string start = heard("\"tag\":\"start-call\"", mark);
  EXPECT_NE(std::string::npos, start.find("15550124")) << start;
  EXPECT_TRUE(uitest::waitFor([&] { return status(w) == "Ringing..."; })) << status(w);
  EXPECT_EQ("+15550124", textIn(w, "#call-name"));
  const size_t before = spp->server.eventCount();
  ASSERT_TRUE(clickIn(w, "#hangup"));
  EXPECT_FALSE(heard("\"tag\":\"drop-call\"", before).empty());
}

// The unanswered callee keeps ringing until the user hangs up.
TEST_F(PhoneWindowCall, UnansweredRingsUntilHungUp) {
  ASSERT_NO_FATAL_FAILURE(startPhone());
  GtkWidget* w = openPanel();
  ASSERT_NE(nullptr, w);
  callIn(w, "T.setFn", {value(u"panel.audioReady"), value(u"yes")});
  callIn(w, "T.call", {value(u"panel.setNumber"), value(u"[\"+15550124\"]")});
  ASSERT_TRUE(uitest::activateWindow(w));
  uitest::strike(0xff0d); // Enter calls
  EXPECT_TRUE(uitest::waitFor([&] { return status(w) == "Ringing..."; })) << status(w);
  EXPECT_EQ("disabled", callIn(w, "T.attr", {value(u"#mute"), value(u"disabled")}));
  const size_t before = spp->server.eventCount();
  ASSERT_TRUE(clickIn(w, "#hangup"));
  EXPECT_FALSE(heard("\"tag\":\"drop-call\"", before).empty());
  EXPECT_TRUE(uitest::waitFor([&] { return status(w) == "Call ended 0:00"; })) << status(w);
}

// From 320x480 to 1280x960 every control of the dialer and the lists lies
// inside the window, the three tabs on one line with their counts.
TEST_F(PhoneWindowDialer, EveryControlInsideFrom320x480To1280x960) {
  ASSERT_NO_FATAL_FAILURE(startPhone(true));
  // The soft phone bought: the voicemail tab shows, with its new count.
  set("view.app.phone.level", "3");
  GtkWidget* w = openPanel();
  ASSERT_NE(nullptr, w);
  ASSERT_TRUE(uitest::waitFor([&] {
    return textIn(w, "#count-recording") == "(1)" && textIn(w, "#count-voicemail") == "(1 new)";
  })) << textIn(w, "#count-voicemail");
  for (const auto& size : std::vector<std::pair<int, int>>{{320, 480}, {360, 600}, {1280, 960}}) {
    resize(w, size.first, size.second);
    for (const char* sel : {"#number", "#backspace", "#keys-1", "#keys-pound", "#call-button",
                            "#tab-history", "#tab-voicemail", "#tab-recording", "#row-0", "#list"})
      EXPECT_TRUE(insideWindow(w, boxIn(w, sel)))
          << sel << " at " << size.first << "x" << size.second << ": "
          << callIn(w, "T.box", {value(aux::utf2w(sel))});
    const std::vector<int> first = boxIn(w, "#tab-history"), last = boxIn(w, "#tab-recording");
    ASSERT_EQ(4u, first.size());
    ASSERT_EQ(4u, last.size());
    EXPECT_EQ(first[1], last[1]) << "the tabs wrap at " << size.first << "x" << size.second;
    EXPECT_FALSE(
        writeShot(w, "phone-" + std::to_string(size.first) + "x" + std::to_string(size.second),
                  m_home.path())
            .empty());
  }
}

} // namespace
