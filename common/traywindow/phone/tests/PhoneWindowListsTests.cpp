// The phone panel's lists and player over the scripted phone service's
// seeded history (two missed calls in a row from one number, an outgoing
// call), voicemail (new, with transcript) and recording: the new counts
// while the panel is hidden and when it opens, the merged "(2)", the row
// menu's delete, copy and "Clear all", and a voicemail played from
// downloading to playing with its bar moving, its tone at a private
// PulseAudio sink and its transcript shown.

#include "PhoneWindowFixture.h"

#include "GtkFixture.h"
#include "UIDoubles.h"
#include "support/PulseAudio.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cmath>
#include <string>
#include <vector>

using namespace trayphone;

namespace {

class PhoneWindowLists : public PhoneWindows {
protected:
  static void SetUpTestSuite() {
    PhoneWindows::SetUpTestSuite();
    addPanelDocuments();
    uifix::addDocument("home.html", probed("home.html"));
    for (const char* path : {"tis/app/TrayShell.js", "tis/updatesui/updatesuicontroller.js"})
      uifix::addDocument(path, traytest::uiSource(path));
  }
  // The seeded lists in the tray, the soft phone bought (voicemail shows).
  void startSeeded() {
    ASSERT_NO_FATAL_FAILURE(startPhone(true));
    ASSERT_TRUE(uitest::waitFor([&] {
      return get("view.app.phone.history.items.length") == "2" &&
             get("view.app.phone.history.items.1.count") == "2" &&
             get("view.app.phone.voicemail.items.length") == "1" &&
             get("view.app.phone.recordings.items.length") == "1";
    })) << spp->server.log();
    set("view.app.phone.level", "3");
  }
  GtkWidget* openPanel() {
    call("view.app.windows.showDialPad");
    GtkWidget* w = waitWindow("Phone");
    if (!w) return w;
    uitest::waitFor([&] { return textIn(w, "#state") == "Ready"; });
    EXPECT_TRUE(showsColour(w, "#header", 0x1f6fd1));
    EXPECT_TRUE(uitest::activateWindow(w));
    return w;
  }
  std::string label(GtkWidget* w, const std::string& selector) {
    return callIn(w, "T.attr", {value(aux::utf2w(selector.c_str())), value(u"aria-label")});
  }
  std::string counts() { return get("view.app.phone.UI.state.new_events"); }
  // The popup shown (a menu): an undecorated window of the tray's with no
  // title; null when none.
  static GtkWidget* popupWindow() {
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
      GtkWindow* t = GTK_WINDOW(l->data);
      if (gtk_widget_get_mapped(GTK_WIDGET(t)) && !gtk_window_get_title(t) &&
          !gtk_window_get_decorated(t))
        found = GTK_WIDGET(t);
    }
    g_list_free(all);
    return found;
  }
  static constexpr uint32_t kMenuFrame = 0x9aa8ba;
  // Clicks, waiting for the element first.
  bool click(GtkWidget* w, const std::string& selector) {
    return uitest::waitFor([&] { return !boxIn(w, selector).empty(); }) && clickIn(w, selector);
  }
};

// Counts while hidden: the two missed calls of one number count 2 and the
// new voicemail 1, the recording never; opening the panel (History shown)
// sets History's to 0. The row shows the merged "(2)" as missed; deleting
// it deletes both calls on the service; its menu shows whole (no
// scrollbar); Copy number puts the number on the clipboard and says so;
// Clear all, asked first, empties the list, which then says so.
TEST_F(PhoneWindowLists, CountsMergedRowsDeleteCopyAndClearAll) {
  ASSERT_NO_FATAL_FAILURE(startSeeded());
  EXPECT_EQ(R"({"all":3,"history":2,"voicemail":1})", counts());
  GtkWidget* w = openPanel();
  ASSERT_NE(nullptr, w);
  EXPECT_EQ(R"({"all":1,"history":0,"voicemail":1})", counts());
  EXPECT_EQ("(1 new)", textIn(w, "#count-voicemail"));
  EXPECT_EQ("(1)", textIn(w, "#count-recording"));
  // Newest call first: the two missed ones merged, then the outgoing call
  // of an hour before (which the service lists first, as changed last).
  EXPECT_TRUE(uitest::waitFor([&] {
    return label(w, "#row-0").find("Demo Caller (2), Missed") == 0;
  })) << label(w, "#row-0");
  EXPECT_EQ(0u, label(w, "#row-1").find("+15550124, Outgoing")) << label(w, "#row-1");
  EXPECT_NE(std::string::npos,
            callIn(w, "T.attr", {value(u"#row-0"), value(u"class")}).find("missed"));
  EXPECT_FALSE(writeShot(w, "phone-history", m_home.path()).empty());

  // Copy number from the row's menu.
  ASSERT_TRUE(click(w, "#row-0 .more"));
  ASSERT_TRUE(uitest::waitFor([&] { return getIn(w, "panel.menuFor.id") != "undefined"; }));
  // The menu shows whole in its popup: its frame on every edge, no
  // scrollbar over its right one.
  GtkWidget* menu = nullptr;
  ASSERT_TRUE(uitest::waitFor([&] { return (menu = popupWindow()) != nullptr; }));
  EXPECT_FALSE(writeShot(menu, "phone-row-menu", m_home.path()).empty());
  const int mw = gtk_widget_get_allocated_width(menu), mh = gtk_widget_get_allocated_height(menu);
  for (const std::vector<int>& edge : std::vector<std::vector<int>>{
           {0, 0, mw, 1}, {0, mh - 1, mw, 1}, {0, 0, 1, mh}, {mw - 1, 0, 1, mh}})
    EXPECT_GT(colourShare(menu, edge, kMenuFrame, 8), 0.9)
        << ::testing::PrintToString(edge) << " of " << mw << "x" << mh;
  // (The menu is a popup window of its own: its entry's action is taken as
  // a click on it would take it.)
  callIn(w, "T.call", {value(u"panel.copy"), value(u"[\"+15550123\"]")});
  EXPECT_TRUE(uitest::waitFor([&] { return textIn(w, "#notice") == "Copied"; }))
      << textIn(w, "#notice");
  gchar* copied = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  EXPECT_STREQ("+15550123", copied);
  g_free(copied);

  // Delete from the keyboard: both merged calls go.
  const size_t mark = spp->server.eventCount();
  ASSERT_TRUE(clickIn(w, "#row-0"));
  EXPECT_TRUE(uitest::waitFor([&] {
    return callIn(w, "T.focused", {value(u"data-id")}) == "4002";
  })) << callIn(w, "T.focused", {value(u"data-id")});
  uitest::strike(0xffff); // Delete
  EXPECT_FALSE(heard(R"("tag":"chi-delete","attrs":{"callId":"4002"})", mark).empty())
      << spp->server.log();
  EXPECT_FALSE(heard(R"("tag":"chi-delete","attrs":{"callId":"4001"})", mark).empty());
  EXPECT_TRUE(uitest::waitFor([&] { return get("view.app.phone.history.items.length") == "1"; }));

  // Clear all, asked first.
  ASSERT_TRUE(click(w, "#clear-all"));
  EXPECT_TRUE(uitest::waitFor([&] { return textIn(w, "#question-title") == "Clear all"; }));
  ASSERT_TRUE(click(w, "#question-yes"));
  const std::string cleared = heard(R"("tag":"chi-clear")", mark);
  EXPECT_FALSE(cleared.empty()) << cleared;
  EXPECT_TRUE(uitest::waitFor([&] {
    return callIn(w, "T.style", {value(u"#empty"), value(u"display")}) == "block";
  })) << callIn(w, "T.style", {value(u"#empty"), value(u"display")});
  EXPECT_EQ("No calls yet.", textIn(w, "#empty"));
  EXPECT_EQ("(0)", textIn(w, "#count-history"))
      << get("view.app.phone.history.items.length") << " "
      << get("view.app.phone.history.items.0.id") << " " << get("view.app.phone.history.items.1.id")
      << cleared;

  // A long history of calls of one time (the service's clock gives whole
  // seconds): the rows keep the service's order, which an array sort alone
  // need not keep.
  std::string calls = "[";
  for (int i = 0; i < 600; ++i)
    calls +=
        std::string(i ? "," : "") + R"({"id":"c)" + std::to_string(i) +
        R"(","direction":"outgoing","status":"answered","remoteNumber":"+15550124","count":1})";
  call("view.app.phone.history.items.push", calls + "]");
  const std::string rows = get("view.app.phoneSnapshot().lists.history");
  set("view.app.phone.history.items.length", "0");
  size_t at = 0;
  for (int i = 0; i < 600; ++i) {
    const size_t next = rows.find(R"("id":"c)" + std::to_string(i) + "\"", at);
    ASSERT_NE(std::string::npos, next) << "c" << i << " not after c" << i - 1;
    at = next;
  }
}

// Home's Phone entry: there once the phone is, with the count of its new
// items; a click opens the panel, and the count follows what it shows.
TEST_F(PhoneWindowLists, HomesPhoneEntryCountsNewItemsAndOpensThePanel) {
  ASSERT_NO_FATAL_FAILURE(startSeeded());
  call("view.app.showHome", R"([""])");
  GtkWidget* home = waitWindow("Quorivox");
  ASSERT_NE(nullptr, home);
  EXPECT_TRUE(uitest::waitFor([&] { return textIn(home, "#phone_count") == "3"; }))
      << textIn(home, "#phone_count");
  EXPECT_EQ("Phone", textIn(home, "#phone_label"));
  // The count is a red mark inside the entry.
  EXPECT_TRUE(
      uitest::waitFor([&] { return colourShare(home, boxIn(home, "#phone"), 0xb3261e) > 0.05; }));
  ASSERT_TRUE(uitest::activateWindow(home));
  ASSERT_TRUE(clickIn(home, "#phone"));
  ASSERT_NE(nullptr, waitWindow("Phone"));
  // History is shown: its two missed calls are seen, the voicemail is not.
  EXPECT_TRUE(uitest::waitFor([&] { return textIn(home, "#phone_count") == "1"; }))
      << textIn(home, "#phone_count");
}

// The tray's menu with the phone: Show Dialpad is offered once the phone
// is there, meeting or not; in the phone call's own session (no meeting
// window) Leave Meeting says Hang Up, the meeting's commands are not
// offered, and Show brings up the call's panel; after the call Show
// Dialpad stays.
TEST_F(PhoneWindowLists, TheTrayOffersTheDialPadWithThePhoneAndTheCallInItsSession) {
  uidoubles::platformCalls().clear();
  ASSERT_NO_FATAL_FAILURE(startSeeded());
  const auto seen = [](const std::string& prefix) {
    for (const std::string& c : uidoubles::platformCalls())
      if (c.rfind(prefix, 0) == 0) return true;
    return false;
  };
  EXPECT_TRUE(uitest::waitFor([&] { return seen("registerHotKey Show Dialpad "); }));
  EXPECT_FALSE(seen("registerHotKey Show Chat "));
  uidoubles::platformCalls().clear();
  set("view.app.session.softphone", "true");
  // The call's session starts (the phone controller keeps it: a call of
  // its own is on its way to it).
  set("view.app.phone.upgrading", "true");
  call("view.app.dispatch", R"(["session.started",{}])");
  ASSERT_EQ("true", get("view.app.isInMeeting()"));
  EXPECT_TRUE(seen("notifyPhoneCall 1"));
  for (const char* meetingOnly : {"registerHotKey Show Chat ", "registerHotKey Invite Others ",
                                  "registerHotKey Show Attendee List "})
    EXPECT_FALSE(seen(meetingOnly)) << meetingOnly;
  call("view.app.notifyAppActivated", "[true]");
  EXPECT_NE(nullptr, waitWindow("Phone"));
  uidoubles::platformCalls().clear();
  call("view.app.dispatch", R"(["session.ended",{}])");
  EXPECT_TRUE(seen("notifyPhoneCall 0"));
  EXPECT_FALSE(seen("removeHotKey 160 ")) << "Show Dialpad goes with the call";
}

class PhoneWindowPlayback : public PhoneWindowLists {};

// The strongest frequency of mono 16-bit samples among a few candidates
// (Goertzel power).
double power(const std::vector<int16_t>& s, int rate, double freq) {
  const double k = 2 * std::cos(2 * M_PI * freq / rate);
  double a = 0, b = 0;
  for (int16_t x : s) {
    const double c = x + k * a - b;
    b = a, a = c;
  }
  return a * a + b * b - k * a * b;
}

// A voicemail played from the list: Downloading, then Playing with the bar
// moving, its 660 Hz tone at the sink, the transcript shown; the bar seeks
// on a click.
TEST_F(PhoneWindowPlayback, FromDownloadingToPlayingWithTheBarMovingAndTheToneHeard) {
  testsupport::PulseAudio pulse;
  try {
    pulse.start();
  } catch (const std::exception& e) {
    GTEST_SKIP() << e.what();
  }
  ASSERT_NO_FATAL_FAILURE(startSeeded());
  GtkWidget* w = openPanel();
  ASSERT_NE(nullptr, w);
  ASSERT_TRUE(click(w, "#tab-voicemail"));
  EXPECT_TRUE(uitest::waitFor([&] {
    return label(w, "#row-0").find("Demo Caller, +1 5550123") == 0;
  })) << label(w, "#row-0");
  // Opening the list took its count off.
  EXPECT_TRUE(uitest::waitFor([&] { return counts() == R"({"all":0,"history":0,"voicemail":0})"; }))
      << counts();
  testsupport::PulseAudio::Recording sink("nullsink.monitor", 16000);
  std::vector<std::string> seen;
  call("T.spy", R"(["view.app.toPhoneWindows"])");
  ASSERT_TRUE(click(w, "#row-0 .main"));
  EXPECT_TRUE(uitest::waitFor([&] {
    const std::string st = textIn(w, "#player-status");
    if (seen.empty() || seen.back().substr(0, 8) != st.substr(0, 8)) seen.push_back(st);
    return st.rfind("Playing - 0:01", 0) == 0;
  })) << textIn(w, "#player-status");
  std::string states;
  for (const std::string& x : seen)
    states += x + "|";
  EXPECT_NE(std::string::npos, states.find("|Playing")) << states;
  // Downloading, then the downloaded file paused and playing, each shown.
  const std::string spied = get("T.spied");
  EXPECT_NE(std::string::npos,
            spied.find(R"(["playback.status",1],["playback.status",3],["playback.status",2])"))
      << spied;
  EXPECT_FALSE(heard(R"("path":"/media/vm1.mp3")", 0).empty());
  // The bar moves.
  const std::string width = callIn(w, "T.style", {value(u"#bar-fill"), value(u"width")});
  EXPECT_TRUE(uitest::waitFor([&] {
    return callIn(w, "T.style", {value(u"#bar-fill"), value(u"width")}) != width;
  })) << width;
  EXPECT_TRUE(uitest::waitFor([&] {
    return textIn(w, "#transcript").find("Transcript: Hello, this is Demo Caller.") == 0;
  })) << textIn(w, "#transcript");
  EXPECT_FALSE(writeShot(w, "phone-voicemail", m_home.path()).empty());
  // The tone at the sink.
  const std::vector<int16_t> heardSamples = sink.finish();
  ASSERT_GT(heardSamples.size(), 8000u);
  const double tone = power(heardSamples, 16000, 660), other = power(heardSamples, 16000, 440);
  EXPECT_GT(tone, 20 * other) << tone << " " << other;
  // A click at the bar's end seeks there.
  const std::vector<int> bar = boxIn(w, "#bar");
  ASSERT_EQ(4u, bar.size());
  ASSERT_TRUE(uitest::clickAt(w, bar[0] + bar[2] * 3 / 4, bar[1] + bar[3] / 2));
  EXPECT_TRUE(uitest::waitFor([&] {
    return textIn(w, "#player-status").find(" - 0:03 / 0:04") != std::string::npos ||
           textIn(w, "#player-status").rfind("Played", 0) == 0;
  })) << textIn(w, "#player-status");
}

} // namespace
