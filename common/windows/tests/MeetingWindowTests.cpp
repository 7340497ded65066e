// The application's meeting document in the real meeting window under the
// private X server, as people use it: the control bar (microphone with its
// states and failures, a host's strict mute, the camera's failures in
// words, the layout switch, Leave that keeps its place), the attendee rows
// with their state and one count, the keyboard's row selection and its
// menu, the video tiles with names, mute state and the speaker's frame and
// no black box, the chat panel (the newest line in view, the "new messages"
// mark, delivery marks and retry, private lines, the chat policy), the
// leave question of the close button and Ctrl+W, the connection's state (a
// lost link, a lost session joined again or not), and the window's sizes.
// Clicks and keys go through the X server or GTK; the pixels are read back
// from the X server. The handlers' events come from the fake session behind
// the SDK facade's seam (the notifications given to the event wiring's
// delegates on an SDK thread) or, where the handler is not the subject,
// straight into the document's event function. Screenshots go to
// VX_SCREENSHOT_DIR when it names a folder, else to the test's temporary
// folder.

#include "HandlerDoubles.h"
#include "KVXApplicationEvents.h"
#include "MeetingDoubles.h"
#include "UIFixture.h"
#include "WindowSuite.h"

#include "KVXScreenImage.h"
#include "Singleton.h"
#include "TR3/Delegates/AttendeeNotificationsDelegate.h"
#include "TR3/Delegates/ChatNotificationsDelegate.h"
#include "TR3/Delegates/ScreenSharingNotificationsDelegate.h"
#include "TR3/Delegates/SessionNotificationsDelegate.h"
#include "TR3/Delegates/VoIPNotificationsDelegate.h"
#include "UI/dom_behaviors/behavior_topmost.h"
#include "UI/windows/MainWindow.h"
#include "UI/windows/OtherWindows.h"
#include "UI/windows/behavior_window_factory.h"
#include "UIEngine/Engine.h"
#include "UIValue/TextConvert.h"
#include "VideoLib/ScreenSharingObserver.h"
#include "VideoLib/VideoCaptureManager.h"
#include "VideoLib/video-source.h"
#include "WhiteBoard/LocalPainter.h"
#include "video/whiteboard_stream.h"

#include "support/TempDir.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace meetingwindowtest {

using sciter::value;

// A probe of the document: boxes, texts, classes and an evaluator.
const char* kProbe = R"(<script>
function boxOf(s) { var e = document.querySelector(s); return e ? JSON.stringify(e.box()) : '[]'; }
function boxes() {var o=[];var ids=['page','session','middle','attendees','attendee-panel','attendee-list','chat','chat-list','chat-entry','stage','video','controls'];for(var i=0;i<ids.length;++i){var e=document.getElementById(ids[i]);o.push(ids[i]+':'+(e?e.box():'none'));}return o.join(' ');}
// The test's actions on the document ("name:argument"; "|" splits two).
var acts = {
  attr: function (a) { var p = a.split('|'), e = $(p[0]); return e ? String(e.getAttribute(p[1])) : '(none)'; },
  has: function (a) { var p = a.split('|'), e = $(p[0]); return e ? e.hasAttribute(p[1]) : '(none)'; },
  focus: function (s) { return $(s).focus(); },
  set: function (a) { var p = a.split('|'); $(p[0]).value = p.slice(1).join('|'); return true; },
  value: function (s) { return $(s).value; },
  scroll: function (a) { var p = a.split('|'); $(p[0]).scrollTop = Number(p[1]); return true; },
  later: function (ms) { meeting.setClock(function () { return Date.now() + Number(ms); }); return meeting.check(); },
  menu: function (i) { return meeting.rows.menu(Number(i)); },
  layout: function (l) { return meeting.setLayout(l); },
  camera: function (on) { return meeting.setCamera(on === 'on'); },
  send: function () { return meeting.chat.send(); },
  choose: function (id) { return meeting.chat.choose(Number(id)); },
  panel: function (name) { return meeting.setPanel(name, false); },
  shortcut: function (id) { return meeting.shortcut({ id: Number(id) }); },
  app: function (a) { var p = a.split('|'); return meeting.fromApplication(p[0], p[1] ? JSON.parse(p[1]) : {}); },
  share: function (a) { var p = a.split('|'); return meeting.share[p[0]](p.length > 1 ? Number(p[1]) : undefined); },
  canned: function () { return cannedScreens(); },
  hostmenu: function () { return meeting.host.open(); },
  fold: function () { meeting.more.fold(); return true; },
  stats: function (a) {
    if (a === 'canned') return meeting.stats.useSource(cannedStats);
    if (a === 'none') return meeting.stats.useSource(function () { return null; });
    return meeting.stats[a]();
  },
  focused: function () { var f = document.activeElement; return f ? f.textContent : ''; },
  // meeting.people's and meeting.rooms' functions ("people:rename|7").
  people: function (a) { return partCall(meeting.people, a); },
  rooms: function (a) { return partCall(meeting.rooms, a); },
  peopleState: function (key) { return JSON.stringify(JSON.parse(meeting.state()).people[key]); },
  // How the meeting was reached, as the application tells it ("number|code").
  room: function (a) {
    var p = a.split('|');
    meeting.parts.app = { meetingRoom: function () { return { phoneNumber: p[0], accessCode: p[1] }; } };
    return true;
  },
};
// Two monitors with a window each (one listed on both), and a window of
// this program, as the screenShare namespace lists them; what the picker
// selects is recorded.
var shareCalls = [];
function cannedScreens() {
  function desktop() { return { id: 'desktop', name: 'Desktop', filename: '', shared: true, type: 'desktop' }; }
  var editor = { id: 11, name: 'Editor', filename: '/usr/bin/editor', shared: true, type: 'app' };
  meeting.share.useSource({
    getWindowsToShare: function () {
      return { shareNew: true, sharedMonitor: 1, monitor_names: ['DP-1', 'HDMI-2'],
               monitors: [[desktop(), editor, { id: 13, name: 'Meeting', filename: '/usr/bin/self', shared: false,
                                                type: 'ourself' }],
                          [desktop(), { id: 12, name: 'Terminal', filename: '/usr/bin/term', shared: false,
                                        type: 'app' }, editor]] };
    },
    setWindowsToShare: function (mode, s) { shareCalls.push('set ' + mode + ' ' + JSON.stringify(s)); return true; },
    setScreenToShare: function (i) { shareCalls.push('screen ' + i); return true; } });
  return true;
}
function partCall(part, a) {
  var p = a.split('|');
  try { return part[p[0]](p.length > 1 ? JSON.parse(p[1]) : undefined); } catch (e) { return 'error ' + e; }
}
function shareCallsText() { return shareCalls.join('\n'); }
// Video statistics as the script API gives them, the sent frame rate one
// higher at each read; empty figures where the engine has none.
var statsReads = 0;
function cannedStats() {
  var none = { frame_resolution: '', fps: '', bitrate: '', fraction_lost: '', transmitted_bytes: '' };
  var m = { out_720: { frame_resolution: '1280x720', fps: 24 + (++statsReads), bitrate: '1150Kb/s', fraction_lost: 2 },
            out_360: { frame_resolution: '640x360', fps: 15, bitrate: '400Kb/s', fraction_lost: '' },
            out_180: none, out_bitrate: '1.5Mb/s', out_all: '12.0MB', in_bitrate: '300Kb/s', in_all: '3.1MB',
            ss_in: '', ss_out: '', ss_in_bitrate: '', ss_out_bitrate: '', source_frame: '1280x720',
            scaled_frame: '960x540', source_rate: 30, pre_enc_rate: 30, post_enc_rate: 28 };
  for (var i = 0; i < 25; ++i) m['in_' + i] = none;
  m.in_0 = { frame_resolution: '320x180', fps: 15, bitrate: '300Kb/s', fraction_lost: '' };
  return m;
}
// The statistics' rows as "cell|cell|...", one a line.
function statsRows() {
  var rows = $('#stats-table').children, out = [];
  for (var i = 0; i < rows.length; ++i) {
    var c = rows[i].children, cells = [];
    for (var j = 0; j < c.length; ++j) cells.push(c[j].textContent);
    out.push(cells.join('|'));
  }
  return out.join('\n');
}
function act(what) {
  var at = what.indexOf(':'), r = acts[what.substring(0, at)](what.substring(at + 1));
  return r === undefined ? 'undefined' : String(r);
}
function textOf(s) { var e = document.querySelector(s); return e ? e.textContent : '(none)'; }
function textsOf(s) {
  var r = document.querySelectorAll(s), out = [];
  for (var i = 0; i < r.length; ++i) out.push(r[i].textContent);
  return JSON.stringify(out);
}
function classOf(s) { var e = document.querySelector(s); return e ? String(e.getAttribute('class')) : '(none)'; }
// Where a button is seen to start and end: its box with padding and border.
function edgesOf(s) {
  var e = document.querySelector(s), b = e ? e.box() : null;
  if (!b) return '[]';
  function px(n) { return parseInt(e.getStyle(n), 10) || 0; }
  return JSON.stringify([b[0] - px('padding-left') - px('border-left-width'),
                         b[0] + b[2] + px('padding-right') + px('border-right-width')]);
}
function titleOf(s) { var e = document.querySelector(s); return e ? String(e.getAttribute('title')) : '(none)'; }
// The attendee rows whose name is not in view beside its icons: wrapped
// under the row or cut to fewer than four letters.
function hiddenNames() {
  var r = document.querySelectorAll('#attendee-list .attendee'), out = [];
  for (var i = 0; i < r.length; ++i) {
    var rb = r[i].box(), who = r[i].querySelector('.who'), n = r[i].querySelector('.who .name');
    if (!who || !n) continue;
    var wb = who.box(), letters = n.textContent.replace(/\u2026$/, '').length;
    if (wb[1] >= rb[1] + rb[3] || letters < Math.min(4, n.textContent.length)) out.push(r[i].textContent);
  }
  return JSON.stringify(out);
}
function hiddenOf(s) { var e = document.querySelector(s); return e ? String(e.hasAttribute('hidden')) : '(none)'; }
function stateOf(key) { var v = JSON.parse(meeting.state())[key]; return typeof v === 'string' ? v : JSON.stringify(v); }
// Events as the handlers raise them: [[name, data], ...].
function feed(json) {
  var list = JSON.parse(json);
  for (var i = 0; i < list.length; ++i) meeting.deliver(list[i][0], list[i][1]);
  return true;
}
</script>)";

class MeetingWindowTest : public windowsuite::MeetingDocumentTest {
protected:
  MeetingWindowTest() : MeetingDocumentTest(kProbe) {}
  void arrange(meetingdoubles::FakeSession& s) override { s.attendee(5).name = "Me Myself"; }
  void SetUp() override {
    MeetingDocumentTest::SetUp();
    const char* dir = std::getenv("VX_SCREENSHOT_DIR");
    shots = dir && *dir ? dir : temp.path();
  }

  // The meeting window at a size, shown and laid out, in a joined session
  // (own id 5) when asked.
  uifix::Window* openMeeting(int width = 1100, int height = 700, bool joined = true) {
    uifix::Window* w = open("meeting.html");
    GtkWidget* top = gtk_widget_get_toplevel(w->get_hwnd());
    gtk_window_resize(GTK_WINDOW(top), width, height);
    uitest::waitFor([&] {
      int x = 0, y = 0;
      gtk_window_get_size(GTK_WINDOW(top), &x, &y);
      return x == width && y == height;
    });
    uitest::drain();
    if (joined) {
      fromSdk([this] {
        wiring->sessionDelegate->sessionStarted();
        wiring->sessionDelegate->sessionJoined();
        wiring->bundledAttendeeDelegate->onAttendeeJoined(5);
      });
      EXPECT_TRUE(uitest::waitFor([&] {
        return state(w, "session") == "connected" &&
               eval(w, "meeting.json").find(R"("order":[5)") != std::string::npos;
      }));
    }
    return w;
  }
  template <class F> void fromSdk(F step) {
    std::thread t(step);
    t.join();
  }
  std::string eval(uifix::Window* w, const std::string& function, const value& arg = value()) {
    const value v = w->call(function.c_str(), arg);
    return v.is_string() ? aux::w2utf(std::u16string(v.get_chars())) : uifix::json(v);
  }
  // One of the probe's actions, "name:argument".
  std::string run(uifix::Window* w, const std::string& what) {
    return eval(w, "act", value(aux::utf2w(what.c_str())));
  }
  std::string state(uifix::Window* w, const char* key) { return eval(w, "stateOf", value(key)); }
  std::string text(uifix::Window* w, const char* selector) {
    return eval(w, "textOf", value(selector));
  }
  std::string classOf(uifix::Window* w, const char* selector) {
    return eval(w, "classOf", value(selector));
  }
  bool becomes(uifix::Window* w, const char* key, const std::string& want) {
    return uitest::waitFor([&] { return state(w, key) == want; });
  }
  bool hidden(uifix::Window* w, const char* selector) {
    return eval(w, "hiddenOf", value(selector)) == "true";
  }
  void feed(uifix::Window* w, const std::string& json) {
    ASSERT_EQ("true", eval(w, "feed", value(aux::utf2w(json.c_str())))) << json;
  }
  // [x, y, width, height] of the element in the window.
  std::vector<int> box(uifix::Window* w, const char* selector) {
    const value v =
        sciter::parse_json_literal(aux::utf2w(eval(w, "boxOf", value(selector)).c_str()));
    std::vector<int> b;
    for (size_t i = 0; v.is_array() && i < v.length(); ++i)
      b.push_back(v.get_item(static_cast<int>(i)).get(0));
    return b;
  }
  // Waits until the X server shows the colour at a point of the element.
  bool shows(uifix::Window* w, const char* selector, uint32_t rgb, int dx = 3, int dy = 3) {
    return uitest::waitFor([&] {
      const std::vector<int> b = box(w, selector);
      return b.size() == 4 && uitest::pixelAt(w->get_hwnd(), b[0] + dx, b[1] + dy) == rgb;
    });
  }
  // Pixels of a colour inside the element's box, as the X server shows them.
  int pixelsOf(uifix::Window* w, const char* selector, uint32_t rgb) {
    const std::vector<int> b = box(w, selector);
    if (b.size() != 4 || b[2] <= 0 || b[3] <= 0) return 0;
    const std::vector<uint32_t> r = uitest::region(w->get_hwnd(), b[0], b[1], b[2], b[3]);
    return static_cast<int>(std::count(r.begin(), r.end(), rgb));
  }
  // Pixels near a colour (each channel within 40) inside the element's box.
  int pixelsNear(uifix::Window* w, const char* selector, uint32_t rgb) {
    const std::vector<int> b = box(w, selector);
    if (b.size() != 4 || b[2] <= 0 || b[3] <= 0) return 0;
    int n = 0;
    for (uint32_t p : uitest::region(w->get_hwnd(), b[0], b[1], b[2], b[3])) {
      bool near = true;
      for (int s = 0; s < 24; s += 8)
        near = near && std::abs(static_cast<int>((p >> s) & 0xFF) -
                                static_cast<int>((rgb >> s) & 0xFF)) <= 40;
      n += near;
    }
    return n;
  }
  bool click(uifix::Window* w, const char* selector) {
    uitest::drain();
    const std::vector<int> b = box(w, selector);
    if (b.size() != 4 || b[2] <= 0 || b[3] <= 0) return false;
    const bool done = uitest::clickAt(w->get_hwnd(), b[0] + b[2] / 2, b[1] + b[3] / 2);
    uitest::drain();
    return done;
  }
  // Clicks until what the click does shows: a click the X server lost
  // (a busy machine) is given again, one that arrived is not.
  bool clickFor(uifix::Window* w, const char* selector, const std::function<bool()>& done) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!click(w, selector)) return false;
      if (uitest::waitFor(done)) return true;
    }
    return false;
  }
  // A key as GTK delivers it to the window, with its modifiers.
  void key(uifix::Window* w, unsigned keyval, unsigned modifiers = 0) {
    uitest::sendKey(gtk_widget_get_toplevel(w->get_hwnd()), keyval, modifiers, true);
    uitest::drain();
  }
  bool calledWith(const std::string& call) {
    std::lock_guard<std::mutex> lock(session->callsLock);
    return std::find(session->calls.begin(), session->calls.end(), call) != session->calls.end();
  }
  size_t callCount(const std::string& call) {
    std::lock_guard<std::mutex> lock(session->callsLock);
    return static_cast<size_t>(std::count(session->calls.begin(), session->calls.end(), call));
  }
  void screenshot(uifix::Window* w, const std::string& name) {
    uitest::drain();
    GdkWindow* gw = gtk_widget_get_window(w->get_hwnd());
    GdkPixbuf* p =
        gdk_pixbuf_get_from_window(gw, 0, 0, gdk_window_get_width(gw), gdk_window_get_height(gw));
    ASSERT_TRUE(p);
    EXPECT_TRUE(gdk_pixbuf_save(p, (shots + "/" + name + ".png").c_str(), "png", nullptr, nullptr));
    g_object_unref(p);
  }
  // The element's box (grown by `pad` on each side) alone, small, for people.
  void picture(uifix::Window* w, const char* selector, const std::string& name, int pad = 0,
               int most = 10000) {
    uitest::drain();
    const std::vector<int> b = box(w, selector);
    ASSERT_EQ(4u, b.size());
    GdkWindow* gw = gtk_widget_get_window(w->get_hwnd());
    const int x = std::max(0, b[0] - pad), y = std::max(0, b[1] - pad);
    const int width = std::min(gdk_window_get_width(gw) - x, b[2] + 2 * pad);
    const int height = std::min({gdk_window_get_height(gw) - y, b[3] + 2 * pad, most});
    GdkPixbuf* p = gdk_pixbuf_get_from_window(gw, x, y, width, height);
    ASSERT_TRUE(p);
    EXPECT_TRUE(gdk_pixbuf_save(p, (shots + "/" + name + ".png").c_str(), "png", nullptr, nullptr));
    g_object_unref(p);
  }
  // Three attendees beside the own one, as the attendee handler reports
  // their joins.
  void threeAttendees(uifix::Window* w) {
    feed(
        w,
        R"([["attendee.joined", {"sessionId": 7, "attendee": {"id": 7, "name": "Ann Host", "role": 1,
                 "mute": false, "mediaFlags": 5, "hold": false}}],
                ["attendee.joined", {"sessionId": 8, "attendee": {"id": 8, "name": "Bo Muted", "role": 2,
                 "mute": true, "mute_strict": true, "mediaFlags": 1, "hold": false}}],
                ["attendee.joined", {"sessionId": 9, "attendee": {"id": 9, "name": "Cy Waiting", "role": 2,
                 "mute": false, "mediaFlags": 1, "hold": true}}]])");
  }

  testsupport::TempDir temp;
  std::string shots;
};

const uint32_t kMuted = 0xb3261e, kLive = 0x3b4a5e, kStrict = 0x6b1a14, kOn = 0x2e9d4a,
               kPending = 0x9a6700, kLeave = 0xd23c3c, kBar = 0x1d2733, kTile = 0x2a3442;

// ---- the control bar ----

class MeetingControlBar : public MeetingWindowTest {};

TEST_F(MeetingControlBar, TheMicrophoneMutesTheSessionAndTheCallAndShowsEachState) {
  uifix::Window* w = openMeeting();
  session->callActive = true;
  fromSdk([this] { wiring->voipDelegate->voipStarted(); });
  ASSERT_TRUE(uitest::waitFor([&] { return state(w, "call") == "on"; }));
  EXPECT_EQ("on", state(w, "mic"));
  EXPECT_TRUE(shows(w, "#mic", kLive));
  EXPECT_EQ("Mute (Ctrl+D)", run(w, "attr:#mic|title"));

  // A click mutes the own attendee in the conference and the call's
  // microphone; the bar waits for their answers.
  ASSERT_TRUE(clickFor(w, "#mic", [&] { return calledWith("attendee 5 muteWithPrompt 0"); }));
  EXPECT_TRUE(calledWith("voip.toggleClientMute"));
  EXPECT_EQ("pending", state(w, "mic"));
  fromSdk([this] {
    session->attendee(5).muted = true;
    session->attendee(5).selfMute = 1;
    wiring->voipDelegate->voipMuted();
    wiring->bundledAttendeeDelegate->onAttendeeMuteStateChanged(5, tvrq::types::MutePolicy(1),
                                                                tvrq::types::MutePolicy(0),
                                                                tvrq::types::MutePolicy(0), true);
  });
  ASSERT_TRUE(uitest::waitFor([&] { return state(w, "mic") == "off"; })) << state(w, "mic");
  EXPECT_TRUE(shows(w, "#mic", kMuted));
  EXPECT_EQ("Unmute", text(w, "#mic-label"));
  screenshot(w, "meeting-bar-muted");
  picture(w, "#controls", "meeting-bar", 8);

  // Ctrl+D unmutes both again.
  key(w, GDK_KEY_d, GDK_CONTROL_MASK);
  EXPECT_TRUE(uitest::waitFor([&] { return calledWith("attendee 5 unmuteWithPrompt 0"); }));
  EXPECT_EQ(2u, callCount("voip.toggleClientMute"));
  fromSdk([this] {
    session->attendee(5).muted = false;
    session->attendee(5).selfMute = 0;
    wiring->voipDelegate->voipUnmuted();
    wiring->bundledAttendeeDelegate->onAttendeeMuteStateChanged(5, tvrq::types::MutePolicy(0),
                                                                tvrq::types::MutePolicy(0),
                                                                tvrq::types::MutePolicy(0), false);
  });
  ASSERT_TRUE(uitest::waitFor([&] { return state(w, "mic") == "on"; }));
  EXPECT_TRUE(shows(w, "#mic", kLive));

  // The host mutes this attendee: a strict mute, shown as such, which a
  // click does not try to lift (and says so); the call's microphone follows.
  fromSdk([this] {
    session->attendee(5).muted = true;
    session->attendee(5).moderatorMute = 1;
    wiring->bundledAttendeeDelegate->onAttendeeMuteStateChanged(5, tvrq::types::MutePolicy(0),
                                                                tvrq::types::MutePolicy(1),
                                                                tvrq::types::MutePolicy(0), true);
  });
  ASSERT_TRUE(uitest::waitFor([&] { return state(w, "mic") == "strict"; })) << state(w, "mic");
  EXPECT_EQ(3u, callCount("voip.toggleClientMute"));
  EXPECT_TRUE(shows(w, "#mic", kStrict));
  EXPECT_EQ("Muted by the host", text(w, "#mic-label"));
  ASSERT_TRUE(clickFor(w, "#mic", [&] {
    return text(w, "#notice") == "The host muted you; only the host can unmute you";
  }));
  EXPECT_EQ(1u, callCount("attendee 5 unmuteWithPrompt 0"));
  screenshot(w, "meeting-bar-strict");

  // A failure of the call's mute is said in the bar.
  fromSdk([this] { wiring->voipDelegate->voipMuteChangeFailed(3); });
  EXPECT_TRUE(uitest::waitFor([&] {
    return text(w, "#notice") == "Your microphone could not be switched";
  })) << text(w, "#notice");
  closeWindow(w);
}

// The tray's hot keys reach the window by their ids: the mute state's
// (which the in-meeting command and the preferences' shortcut share) acts as
// the microphone button, the attendee list's and the chat's bring their
// folded panels back.
TEST_F(MeetingControlBar, TheTraysHotKeysActAsTheBarDoes) {
  uifix::Window* w = openMeeting();
  session->callActive = true;
  fromSdk([this] { wiring->voipDelegate->voipStarted(); });
  ASSERT_TRUE(uitest::waitFor([&] { return state(w, "call") == "on"; }));
  EXPECT_EQ("true", run(w, "shortcut:153"));
  EXPECT_TRUE(uitest::waitFor([&] { return calledWith("attendee 5 muteWithPrompt 0"); }));
  EXPECT_TRUE(calledWith("voip.toggleClientMute"));
  EXPECT_EQ("pending", state(w, "mic"));

  run(w, "panel:attendees");
  run(w, "panel:chat");
  EXPECT_EQ("collapsed", classOf(w, "#attendees"));
  EXPECT_EQ("collapsed", classOf(w, "#chat"));
  EXPECT_EQ("true", run(w, "shortcut:162"));
  EXPECT_EQ("", classOf(w, "#attendees"));
  EXPECT_EQ("true", run(w, "shortcut:163"));
  EXPECT_EQ("", classOf(w, "#chat"));
  // An id the window has no action for does nothing.
  EXPECT_EQ("false", run(w, "shortcut:999"));
  EXPECT_EQ("pending", state(w, "mic"));
  closeWindow(w);
}

// A call that started before the window could hear of it (its document
// still loading): the microphone button mutes the call too, not only the
// conference's line.
TEST_F(MeetingControlBar, AMuteReachesACallTheWindowDidNotSeeStart) {
  uifix::Window* w = openMeeting();
  session->callActive = true;
  ASSERT_EQ("none", state(w, "call"));
  ASSERT_TRUE(clickFor(w, "#mic", [&] { return calledWith("attendee 5 muteWithPrompt 0"); }));
  EXPECT_TRUE(uitest::waitFor([&] { return calledWith("voip.toggleClientMute"); }));
  fromSdk([this] { wiring->voipDelegate->voipMuted(); });
  EXPECT_TRUE(uitest::waitFor([&] { return state(w, "call") == "on"; })) << state(w, "call");
  // Unmuted again, the call follows.
  ASSERT_TRUE(clickFor(w, "#mic", [&] { return calledWith("attendee 5 unmuteWithPrompt 0"); }));
  EXPECT_TRUE(uitest::waitFor([&] { return callCount("voip.toggleClientMute") == 2; }));
  closeWindow(w);
}

// The call's mute is a toggle whose flag turns over at each answer: the
// bridge's report of the self mute coming before the call's answer asks
// nothing more (a second toggle then would read the old flag and open the
// line again); a call unmuted behind the window's back while it is muted is
// muted again; an unanswered toggle is asked again after its wait.
TEST_F(MeetingControlBar, OneCallMuteToggleAtATimeTowardsTheChosenState) {
  uifix::Window* w = openMeeting();
  session->callActive = true;
  fromSdk([this] { wiring->voipDelegate->voipStarted(); });
  ASSERT_TRUE(uitest::waitFor([&] { return state(w, "call") == "on"; }));
  ASSERT_TRUE(clickFor(w, "#mic", [&] { return calledWith("attendee 5 muteWithPrompt 0"); }));
  EXPECT_TRUE(uitest::waitFor([&] { return callCount("voip.toggleClientMute") == 1; }));
  const auto selfMute = [this](bool on) {
    fromSdk([this, on] {
      session->attendee(5).muted = on;
      session->attendee(5).selfMute = on ? 1 : 0;
      wiring->bundledAttendeeDelegate->onAttendeeMuteStateChanged(
          5, tvrq::types::MutePolicy(on ? 1 : 0), tvrq::types::MutePolicy(0),
          tvrq::types::MutePolicy(0), on);
    });
  };
  // The bridge answers first.
  selfMute(true);
  ASSERT_TRUE(uitest::waitFor([&] { return state(w, "mic") == "off"; })) << state(w, "mic");
  fromSdk([this] { wiring->voipDelegate->voipMuted(); });
  ASSERT_TRUE(uitest::waitFor([&] { return state(w, "callMuted") == "true"; }));
  EXPECT_EQ(1u, callCount("voip.toggleClientMute"));
  EXPECT_EQ("off", state(w, "mic"));

  // Unmuted by someone else while the window is muted: muted again, once.
  fromSdk([this] { wiring->voipDelegate->voipUnmuted(); });
  EXPECT_TRUE(uitest::waitFor([&] { return callCount("voip.toggleClientMute") == 2; }));
  fromSdk([this] { wiring->voipDelegate->voipMuted(); });
  ASSERT_TRUE(uitest::waitFor([&] { return state(w, "callMuted") == "true"; }));
  EXPECT_EQ(2u, callCount("voip.toggleClientMute"));

  // Unmute: one toggle; its answer does not come, and the bridge's report
  // asks nothing more meanwhile; past the wait it is asked again.
  ASSERT_TRUE(clickFor(w, "#mic", [&] { return calledWith("attendee 5 unmuteWithPrompt 0"); }));
  EXPECT_TRUE(uitest::waitFor([&] { return callCount("voip.toggleClientMute") == 3; }));
  selfMute(false);
  ASSERT_TRUE(uitest::waitFor([&] { return state(w, "selfMuted") == "false"; }));
  run(w, "later:0");
  EXPECT_EQ(3u, callCount("voip.toggleClientMute"));
  run(w, "later:6000");
  EXPECT_EQ(4u, callCount("voip.toggleClientMute"));
  run(w, "later:0");
  fromSdk([this] { wiring->voipDelegate->voipUnmuted(); });
  ASSERT_TRUE(uitest::waitFor([&] { return state(w, "mic") == "on"; })) << state(w, "mic");
  EXPECT_EQ(4u, callCount("voip.toggleClientMute"));
  closeWindow(w);
}

TEST_F(MeetingControlBar, TheCameraSaysInWordsWhyItDidNotStart) {
  uifix::Window* w = openMeeting();
  ASSERT_TRUE(clickFor(w, "#camera", [&] { return state(w, "camera") == "starting"; }))
      << state(w, "camera");
  EXPECT_TRUE(shows(w, "#camera", kPending));
  // No device: off again, and the bar says why.
  feed(w, R"([["video.device_start_failed", {"no_picture": false}]])");
  EXPECT_EQ("off", state(w, "camera"));
  EXPECT_EQ("No camera found", text(w, "#notice"));
  EXPECT_TRUE(shows(w, "#camera", kLive));
  EXPECT_EQ("true", hidden(w, "#tilebox-256") ? "true" : "false") << "no black tile";
  screenshot(w, "meeting-bar-no-camera");

  // A start that never brings a picture is given up with the same word
  // (the clock moved past the wait).
  ASSERT_TRUE(clickFor(w, "#camera", [&] { return state(w, "camera") == "starting"; }));
  run(w, "later:16000");
  EXPECT_EQ("off", state(w, "camera"));
  EXPECT_EQ("No camera found", text(w, "#notice"));
  run(w, "later:0");

  // With a picture it is on (green), and Ctrl+E switches it off.
  key(w, GDK_KEY_e, GDK_CONTROL_MASK);
  EXPECT_EQ("starting", state(w, "camera"));
  feed(w, R"([["video.view_started", {"source": 256, "width": 320, "height": 180}]])");
  EXPECT_EQ("on", state(w, "camera"));
  EXPECT_TRUE(shows(w, "#camera", kOn));
  EXPECT_EQ("Stop camera (Ctrl+E)", run(w, "attr:#camera|title"));
  key(w, GDK_KEY_e, GDK_CONTROL_MASK);
  EXPECT_EQ("off", state(w, "camera"));
  closeWindow(w);
}

TEST_F(MeetingControlBar, LeaveKeepsItsPlaceWhenTheBarAndTheStageChange) {
  uifix::Window* w = openMeeting();
  ASSERT_TRUE(shows(w, "#leave", kLeave, 2, 2));
  const std::vector<int> leave = box(w, "#leave");
  ASSERT_EQ(4u, leave.size());
  // Its right end at the window's.
  const std::vector<int> bar = box(w, "#controls");
  EXPECT_LE(bar[0] + bar[2] - (leave[0] + leave[2]), 20);
  // A shared screen, a long notice, the gallery and the camera do not move it.
  ASSERT_TRUE(clickFor(w, "#layout", [&] { return state(w, "layout") == "gallery"; }));
  EXPECT_EQ("Sidebar", text(w, "#layout-label"));
  feed(w, R"([["screenSharing.viewer.started", {"width": 1280, "height": 720}],
              ["call.start_failed", {}]])");
  EXPECT_EQ("false", hidden(w, "#screen-control") ? "true" : "false");
  EXPECT_EQ("The audio could not start", text(w, "#notice"));
  ASSERT_TRUE(clickFor(w, "#camera", [&] { return state(w, "camera") == "starting"; }));
  EXPECT_EQ(leave, box(w, "#leave"));
  screenshot(w, "meeting-bar-sharing");
  // The clipboard switch says what it is and its state, and a click says
  // what it did.
  EXPECT_EQ("Share clipboard", text(w, "#clipboard-label"));
  EXPECT_EQ("false", run(w, "attr:#clipboard|aria-pressed"));
  EXPECT_TRUE(shows(w, "#clipboard", kLive, 2, 2));
  ASSERT_TRUE(clickFor(w, "#clipboard", [&] { return classOf(w, "#clipboard") == "on"; }));
  EXPECT_TRUE(shows(w, "#clipboard", kOn, 2, 2));
  EXPECT_EQ("true", run(w, "attr:#clipboard|aria-pressed"));
  EXPECT_EQ("Clipboard sharing on", text(w, "#notice"));
  EXPECT_EQ(leave, box(w, "#leave"));
  closeWindow(w);
}

// ---- attendees ----

class MeetingAttendeeRows : public MeetingWindowTest {};

TEST_F(MeetingAttendeeRows, EachRowShowsItsStateAndTheCountIsOne) {
  uifix::Window* w = openMeeting();
  threeAttendees(w);
  EXPECT_EQ(R"(["Me Myself","Ann HostHost","Bo Muted","on holdCy Waiting"])",
            eval(w, "textsOf", value("#attendee-list .attendee")));
  EXPECT_EQ("Attendees (4)", text(w, "#attendees-title"));
  // Bo's row carries the muted microphone (red), Ann's the camera.
  EXPECT_TRUE(uitest::waitFor(
      [&] { return pixelsOf(w, "#attendee-list .attendee:nth-child(3)", kMuted) > 5; }));
  EXPECT_EQ(0, pixelsOf(w, "#attendee-list .attendee:nth-child(2)", kMuted));
  // Mute changes reach the row.
  feed(w, R"([["attendee.mute_state_changed", {"sessionId": 7, "mute": true, "mute_strict": false}],
              ["attendee.mute_state_changed", {"sessionId": 8, "mute": false, "mute_strict": false}]])");
  EXPECT_TRUE(uitest::waitFor(
      [&] { return pixelsOf(w, "#attendee-list .attendee:nth-child(2)", kMuted) > 5; }));
  EXPECT_EQ(0, pixelsOf(w, "#attendee-list .attendee:nth-child(3)", kMuted));
  // A rename and a leave: one count still.
  feed(w, R"([["attendee.custom_name_changed", {"sessionId": 9, "customName": "Cy Renamed"}],
              ["attendee.left", {"sessionId": 8}]])");
  EXPECT_EQ(R"(["Me Myself","Ann HostHost","on holdCy Renamed"])",
            eval(w, "textsOf", value("#attendee-list .attendee")));
  EXPECT_EQ("Attendees (3)", text(w, "#attendees-title"));
  // A name too long for the row ends in an ellipsis before the state icons,
  // which keep their place; the whole name is the row's tooltip.
  const std::vector<int> icons = box(w, "#attendee-list .attendee:nth-child(2) .state");
  const std::string longName = "Annabelle Featherstonehaugh-Cholmondeley of Little Snoring";
  feed(w, R"([["attendee.custom_name_changed", {"sessionId": 7, "customName": ")" + longName +
              R"("}]])");
  ASSERT_TRUE(uitest::waitFor([&] {
    const std::string t = text(w, "#attendee-list .attendee:nth-child(2) .name");
    return t.size() > 3 && t.compare(t.size() - 3, 3, "\u2026") == 0;
  })) << text(w, "#attendee-list .attendee:nth-child(2) .name");
  EXPECT_EQ(longName, run(w, "attr:#attendee-list .attendee:nth-child(2)|title"));
  const std::vector<int> who = box(w, "#attendee-list .attendee:nth-child(2) .who");
  EXPECT_EQ(icons, box(w, "#attendee-list .attendee:nth-child(2) .state"));
  ASSERT_EQ(4u, who.size());
  EXPECT_LE(who[0] + who[2], icons[0]);
  EXPECT_GT(who[0] + who[2], icons[0] - 40) << "cut no more than needed";
  EXPECT_EQ("Host", text(w, "#attendee-list .attendee:nth-child(2) .tag"));
  // A caller on the phone: its row has the phone mark, the others none.
  feed(w, R"([["attendee.joined", {"sessionId": 10, "attendee": {"id": 10, "name": "Dee Caller",
               "role": 2, "mute": false, "mediaFlags": 1, "hold": false, "origin": 2}}]])");
  EXPECT_EQ("Attendees (4)", text(w, "#attendees-title"));
  EXPECT_EQ("On the phone", run(w, "attr:#attendee-list .attendee:nth-child(4) .state img|title"));
  EXPECT_EQ("Camera on", run(w, "attr:#attendee-list .attendee:nth-child(2) .state img|title"));
  EXPECT_EQ("Microphone on", run(w, "attr:#attendee-list .attendee:nth-child(3) .state img|title"));
  EXPECT_TRUE(uitest::waitFor(
      [&] { return pixelsOf(w, "#attendee-list .attendee:nth-child(4) .state", 0x5b6776) > 5; }));
  screenshot(w, "meeting-attendees");
  picture(w, "#attendees", "meeting-list", 0, 180);
  closeWindow(w);
}

TEST_F(MeetingAttendeeRows, TheKeyboardSelectsARowAndItsMenuMutesTheAttendee) {
  uifix::Window* w = openMeeting();
  // This attendee is the host.
  feed(w, R"([["attendee.role_changed", {"sessionId": 5, "role": 1}]])");
  threeAttendees(w);
  run(w, "focus:#attendee-list");
  key(w, GDK_KEY_Down);
  key(w, GDK_KEY_Down);
  EXPECT_EQ("1", state(w, "selected"));
  EXPECT_NE(std::string::npos,
            classOf(w, "#attendee-list .attendee:nth-child(2)").find("selected"));
  key(w, GDK_KEY_Down);
  key(w, GDK_KEY_Return);
  EXPECT_EQ("8", state(w, "menu"));
  EXPECT_FALSE(hidden(w, "#row-menu"));
  EXPECT_EQ("Unmute", text(w, "#menu-mute"));
  screenshot(w, "meeting-attendee-menu");
  // Escape closes it; the menu key opens it again; its focused entry
  // unmutes the attendee through the attendee handler.
  key(w, GDK_KEY_Escape);
  EXPECT_TRUE(hidden(w, "#row-menu"));
  key(w, GDK_KEY_Menu);
  EXPECT_FALSE(hidden(w, "#row-menu"));
  session->attendee(8);
  key(w, GDK_KEY_Return);
  EXPECT_TRUE(uitest::waitFor([&] { return calledWith("attendee 8 unmute"); }));
  EXPECT_TRUE(hidden(w, "#row-menu"));
  // A participant may not mute others: the entry is disabled for them.
  feed(w, R"([["attendee.role_changed", {"sessionId": 5, "role": 2}]])");
  run(w, "menu:1");
  EXPECT_EQ("true", run(w, "has:#menu-mute|disabled"));
  closeWindow(w);
}

// ---- video tiles ----

class MeetingTiles : public MeetingWindowTest {};

TEST_F(MeetingTiles, TilesNameTheirAttendeeOnceShowMuteAndSpeakerAndNeverABlackBox) {
  uifix::Window* w = openMeeting();
  threeAttendees(w);
  // Two sources present; both show Ann (the primary and a secondary).
  feed(w, R"([["video.presenting.changed", {"streams_mask": 7, "streams_mask_orig": 7}],
              ["video.presenter.changed", {"source": 0, "sessionId": 7, "blackScreen": false}],
              ["video.presenter.changed", {"source": 1, "sessionId": 7, "blackScreen": false}],
              ["video.presenter.changed", {"source": 2, "sessionId": 8, "blackScreen": false}]])");
  EXPECT_EQ("[0]", state(w, "tiles"));
  EXPECT_EQ("Ann Host", text(w, "#tilebox-0 .who"));
  // No picture yet: the name and initials on the tile's plain colour.
  EXPECT_TRUE(shows(w, "#tilebox-0", kTile, 40, 40));
  EXPECT_EQ("AH", text(w, "#tilebox-0 .initials"));
  // The bar's notice over the stage (the attendees folded away) leaves
  // every tile's name band readable.
  const auto bandsClear = [&](const std::vector<const char*>& bands) {
    const std::vector<int> n = box(w, "#notice");
    EXPECT_EQ(4u, n.size());
    for (const char* band : bands) {
      const std::vector<int> b = box(w, band);
      ASSERT_EQ(4u, b.size()) << band;
      ASSERT_EQ(4u, n.size());
      EXPECT_TRUE(n[0] >= b[0] + b[2] || b[0] >= n[0] + n[2] || n[1] >= b[1] + b[3] ||
                  b[1] >= n[1] + n[3])
          << band << " lies under the notice";
    }
  };
  run(w, "panel:attendees");
  feed(w, R"([["attendee.mute_failed", {"sessionId": 8}]])");
  EXPECT_EQ("Bo Muted: could not be muted or unmuted", state(w, "notice"));
  uitest::drain();
  bandsClear({"#tilebox-0 .name"});
  screenshot(w, "meeting-tile-notice");
  run(w, "layout:gallery");
  EXPECT_EQ("[0,2]", state(w, "tiles")) << "each attendee once";
  EXPECT_EQ("Bo Muted", text(w, "#tilebox-2 .who"));
  uitest::drain();
  bandsClear({"#tilebox-0 .name", "#tilebox-2 .name"});
  // Bo is muted: his tile's microphone is struck (red); Ann speaks: her
  // tile has the speaker's green frame.
  EXPECT_TRUE(uitest::waitFor([&] { return pixelsNear(w, "#tilebox-2 .name", 0xff8a80) > 3; }));
  EXPECT_EQ(0, pixelsNear(w, "#tilebox-0 .name", 0xff8a80));
  session->activeSpeaker = 7;
  session->attendee(7).level = 9;
  EXPECT_TRUE(uitest::waitFor(
      [&] { return classOf(w, "#tilebox-0").find("speaking") != std::string::npos; }));
  // The frame lies around the box's content.
  EXPECT_TRUE(shows(w, "#tilebox-0", kOn, -1, 20));
  // A picture that stops leaves the name on the plain colour, not black.
  feed(w, R"([["video.view_started", {"source": 2, "width": 320, "height": 180}],
              ["video.view_stopped", {"source": 2}]])");
  EXPECT_EQ("[0,2]", state(w, "tiles"));
  EXPECT_TRUE(hidden(w, "#tile-2"));
  EXPECT_TRUE(shows(w, "#tilebox-2", kTile, 40, 40));
  // An attendee whose camera goes off while the view runs: the name on the
  // plain colour, not its last picture standing still; on again, the
  // picture.
  feed(w, R"([["video.view_started", {"source": 0, "width": 320, "height": 180}]])");
  EXPECT_TRUE(uitest::waitFor([&] { return !hidden(w, "#tile-0"); }));
  feed(w, R"([["attendee.media_changed", {"sessionId": 7, "flags": 1}]])");
  EXPECT_TRUE(uitest::waitFor([&] { return hidden(w, "#tile-0"); }));
  EXPECT_FALSE(hidden(w, "#tilebox-0 .initials"));
  EXPECT_TRUE(shows(w, "#tilebox-0", kTile, 40, 40));
  feed(w, R"([["attendee.media_changed", {"sessionId": 7, "flags": 5}]])");
  EXPECT_TRUE(uitest::waitFor([&] { return !hidden(w, "#tile-0"); }));
  EXPECT_TRUE(hidden(w, "#tilebox-0 .initials"));
  // The own camera joins as a tile of its own.
  run(w, "camera:on");
  feed(w, R"([["video.view_started", {"source": 256, "width": 320, "height": 180}]])");
  EXPECT_EQ("[0,2,256]", state(w, "tiles"));
  EXPECT_EQ("You", text(w, "#tilebox-256 .who"));
  screenshot(w, "meeting-tiles");
  // The chain gives source 0's place to an attendee who sends no video and
  // puts Ann on source 1, whose stream runs: her tile is source 1's, not
  // source 0's last picture of her, which no longer moves.
  feed(w, R"([["video.presenter.changing", {"source": 0, "sessionId": 9}],
              ["video.presenter.changing", {"source": 1, "sessionId": 7}]])");
  EXPECT_EQ("[1,2,256]", state(w, "tiles"));
  EXPECT_EQ("Ann Host", text(w, "#tilebox-1 .who"));
  // Back in the sidebar the primary source is the stage, as before.
  run(w, "layout:sidebar");
  EXPECT_EQ("[0,256]", state(w, "tiles"));
  closeWindow(w);
}

// ---- the chat panel ----

class MeetingChatPanel : public MeetingWindowTest {
protected:
  void lines(uifix::Window* w, int from, int to) {
    std::string json = "[";
    for (int i = from; i <= to; ++i)
      json += std::string(i > from ? "," : "") +
              R"(["chat.message_received_from", {"sessionId": 7, "type": 1, "message": "Line )" +
              std::to_string(i) + R"("}])";
    feed(w, json + "]");
  }
  // Whether the element lies wholly inside the chat list's visible box.
  bool inView(uifix::Window* w, const char* selector) {
    uitest::drain();
    const std::vector<int> l = box(w, "#chat-list"), e = box(w, selector);
    return l.size() == 4 && e.size() == 4 && e[1] >= l[1] && e[1] + e[3] <= l[1] + l[3];
  }
};

TEST_F(MeetingChatPanel, FiftyLinesKeepTheNewestInViewUntilTheUserScrollsUp) {
  uifix::Window* w = openMeeting();
  threeAttendees(w);
  lines(w, 1, 50);
  EXPECT_TRUE(uitest::waitFor([&] { return inView(w, "#chat-list .message:last-child"); }));
  EXPECT_EQ("Line 50", text(w, "#chat-list .message:last-child .text"));
  EXPECT_EQ("Ann Host", text(w, "#chat-list .message:last-child .from"));
  EXPECT_EQ(5u, text(w, "#chat-list .message:last-child .time").size()) << "hh:mm";
  EXPECT_TRUE(hidden(w, "#chat-new"));
  screenshot(w, "meeting-chat-end");
  // Scrolled up by the user: new lines leave the view where it is and the
  // mark says they came; a click on it goes to the end.
  run(w, "scroll:#chat-list|0");
  uitest::drain();
  lines(w, 51, 52);
  EXPECT_FALSE(hidden(w, "#chat-new"));
  EXPECT_EQ("2 new messages \xe2\x86\x93", text(w, "#chat-new"));
  EXPECT_FALSE(inView(w, "#chat-list .message:last-child"));
  EXPECT_TRUE(inView(w, "#chat-list .message:first-child"));
  screenshot(w, "meeting-chat-scrolled-up");
  ASSERT_TRUE(
      clickFor(w, "#chat-new", [&] { return inView(w, "#chat-list .message:last-child"); }));
  EXPECT_TRUE(hidden(w, "#chat-new"));
  closeWindow(w);
}

TEST_F(MeetingChatPanel, OwnLinesShowTheirDeliveryAndAFailedOneIsRetried) {
  uifix::Window* w = openMeeting();
  threeAttendees(w);
  // Enter sends; Shift+Enter breaks the line in the box.
  run(w, "focus:#chat-input");
  run(w, "set:#chat-input|see https://example.com/agenda");
  key(w, GDK_KEY_Return, GDK_SHIFT_MASK);
  EXPECT_EQ("see https://example.com/agenda\n", run(w, "value:#chat-input"));
  run(w, "set:#chat-input|see https://example.com/agenda");
  key(w, GDK_KEY_Return);
  EXPECT_TRUE(uitest::waitFor(
      [&] { return calledWith("chat.broadcast 7 see https://example.com/agenda"); }));
  EXPECT_EQ("", run(w, "value:#chat-input"));
  EXPECT_EQ(R"([{"text":"see https://example.com/agenda","state":"sending","to":0}])",
            state(w, "own"));
  EXPECT_EQ("https://example.com/agenda", run(w, "attr:#chat-list .message:last-child a|href"));
  // Its request id (the fake's first) comes back sent.
  fromSdk([this] { wiring->chatDelegate->onMessageSent(1); });
  EXPECT_TRUE(uitest::waitFor(
      [&] { return text(w, "#chat-list .message:last-child .delivery") == "sent"; }));

  // A private line to Ann, chosen from her row's menu, fails: "not
  // delivered" and a retry that sends it again.
  run(w, "menu:1");
  ASSERT_TRUE(clickFor(w, "#menu-private", [&] { return state(w, "recipient") == "7"; }));
  run(w, "set:#chat-input|just for you");
  key(w, GDK_KEY_Return);
  EXPECT_TRUE(uitest::waitFor([&] { return calledWith("chat.private 7 just for you"); }));
  EXPECT_EQ("to Ann Host (private)", text(w, "#chat-list .message:last-child .private"));
  fromSdk([this] { wiring->chatDelegate->onMessageSendFailed(2, 4); });
  EXPECT_TRUE(uitest::waitFor(
      [&] { return text(w, "#chat-list .message:last-child .delivery") == "not delivered"; }));
  EXPECT_FALSE(hidden(w, "#chat-list .message:last-child .retry"));
  screenshot(w, "meeting-chat-delivery");
  picture(w, "#chat", "meeting-chat");
  ASSERT_TRUE(clickFor(w, "#chat-list .message:last-child .retry",
                       [&] { return callCount("chat.private 7 just for you") == 2; }));
  EXPECT_EQ("sending\xe2\x80\xa6", text(w, "#chat-list .message:last-child .delivery"));
  // No answer in time: not delivered either.
  run(w, "later:16000");
  EXPECT_EQ("not delivered", text(w, "#chat-list .message:last-child .delivery"));
  closeWindow(w);
}

// At the window's first size (the narrow chat panel): a long link and a
// long word wrap inside the panel, the link whole in its address; the own
// private line's head (name, time, to whom) stays one line, its delivery
// mark and Retry under the text.
TEST_F(MeetingChatPanel, LongWordsWrapAndTheOwnPrivateHeadFitsAtTheFirstSize) {
  uifix::Window* w = openMeeting(900, 600);
  threeAttendees(w);
  const std::string link =
      "https://plans.example/kite/a/rather/long/path/to/the/agenda/of/the/week/that/comes/"
      "after/the/next/one?week=52&day=tuesday&room=blue&floor=3&building=north&seats=12";
  feed(w, R"([["chat.message_received_from", {"sessionId": 7, "type": 1, "message": "Short"}],
              ["chat.message_received_from", {"sessionId": 7, "type": 1,
               "message": "see <a href=')" +
              link + "' target='_blank'>" + link + R"(</a> please"}],
              ["chat.message_received_from", {"sessionId": 7, "type": 1,
               "message": "call )" +
              std::string(120, '7') + R"("}]])");
  uitest::drain();
  const std::vector<int> list = box(w, "#chat-list"),
                         shortText = box(w, ".message:nth-child(1) .text");
  ASSERT_EQ(4u, list.size());
  ASSERT_EQ(4u, shortText.size());
  for (const char* line : {".message:nth-child(2) .text", ".message:nth-child(3) .text"}) {
    SCOPED_TRACE(line);
    const std::vector<int> t = box(w, line);
    ASSERT_EQ(4u, t.size());
    EXPECT_LE(t[0] + t[2], list[0] + list[2]);
    // Wrapped: four lines at least (unbroken, the long word takes one line
    // and runs past the panel's edge).
    EXPECT_GE(t[3], 4 * shortText[3]) << t[3] << " against a line's " << shortText[3];
  }
  EXPECT_EQ(link, run(w, "attr:.message:nth-child(2) a|href"));
  EXPECT_EQ(link, text(w, ".message:nth-child(2) a"));
  EXPECT_GT(pixelsNear(w, ".message:nth-child(2) .text", 0x1a5fb4), 0);

  // Private lines with someone of a long name: received, then sent from
  // the row's menu and not yet delivered. Each head is one line and says
  // "(private)" inside the panel.
  feed(w, R"([["attendee.joined", {"sessionId": 10, "attendee": {"id": 10,
               "name": "Alexandra Demo-Participant", "role": 2, "mute": false, "mediaFlags": 1,
               "hold": false}}],
              ["chat.message_received_from", {"sessionId": 10, "type": 0, "message": "psst"}]])");
  run(w, "choose:10");
  run(w, "set:#chat-input|just for you");
  key(w, GDK_KEY_Return);
  EXPECT_TRUE(uitest::waitFor([&] { return calledWith("chat.private 10 just for you"); }));
  // (The whole name in the mark's tooltip.)
  EXPECT_EQ("to Alexandra Demo-Participant (private)",
            run(w, "attr:#chat-list .message:last-child .private|title"));
  const auto oneLine = [&](const char* line) {
    SCOPED_TRACE(line);
    uitest::drain();
    const std::string headOf = std::string(line) + " .head";
    const std::vector<int> head = box(w, headOf.c_str()),
                           received = box(w, ".message:nth-child(1) .head");
    ASSERT_EQ(4u, head.size());
    ASSERT_EQ(4u, received.size());
    EXPECT_LT(head[3], 2 * received[3]) << head[3] << " against a one-line head's " << received[3];
    EXPECT_LE(head[0] + head[2], list[0] + list[2]);
    // "(private)" in its colour, whole: its ink ends before the head does.
    const std::vector<uint32_t> r =
        uitest::region(w->get_hwnd(), head[0], head[1], list[0] + list[2] - head[0], head[3]);
    int right = -1;
    for (size_t i = 0; i < r.size(); ++i)
      if (r[i] == 0x8a3ffc)
        right = std::max(right, static_cast<int>(i % (list[0] + list[2] - head[0])));
    EXPECT_GT(right, 0) << "no private mark";
    // (Cut by the panel's edge, its ink runs to the head's last pixels.)
    EXPECT_LT(right, head[2] - 12)
        << "the private mark cut at the panel's edge: " << right << " of " << head[2];
  };
  oneLine(".message:nth-last-child(2)");
  for (int failed = 0; failed < 2; ++failed) {
    SCOPED_TRACE(failed ? "not delivered" : "sending");
    if (failed) {
      fromSdk([this] { wiring->chatDelegate->onMessageSendFailed(1, 4); });
      ASSERT_TRUE(uitest::waitFor([&] { return !hidden(w, ".message:last-child .retry"); }));
    }
    oneLine(".message:last-child");
  }
  picture(w, "#chat", "meeting-chat-narrow");
  closeWindow(w);
}

TEST_F(MeetingChatPanel, TheChatPolicyStopsTheComposeBoxWithAWord) {
  uifix::Window* w = openMeeting();
  threeAttendees(w);
  feed(w,
       R"([["session.chatPolicyChanged", {"publicMessageToAll": false, "privateMessageToAll": false,
                                             "privateMessageToHost": true}]])");
  EXPECT_EQ("The host allows no messages to everyone", text(w, "#chat-policy"));
  run(w, "set:#chat-input|hello all");
  run(w, "send:");
  EXPECT_FALSE(calledWith("chat.broadcast 7 hello all"));
  // To the host it may go.
  run(w, "choose:7");
  EXPECT_TRUE(hidden(w, "#chat-policy"));
  run(w, "send:");
  EXPECT_TRUE(uitest::waitFor([&] { return calledWith("chat.private 7 hello all"); }));
  feed(w, R"([["session.chatEnabled", {"enabled": false, "textOnly": false}]])");
  EXPECT_EQ("The host turned the chat off", text(w, "#chat-policy"));
  EXPECT_EQ("true", run(w, "has:#chat-input|disabled"));
  closeWindow(w);
}

// ---- leaving ----

class MeetingLeave : public MeetingWindowTest {
protected:
  // The title bar's close button, as the window manager asks.
  void closeButton(uifix::Window* w) {
    GtkWidget* top = gtk_widget_get_toplevel(w->get_hwnd());
    GdkEvent* e = gdk_event_new(GDK_DELETE);
    e->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(top)));
    e->any.send_event = TRUE;
    gtk_main_do_event(e);
    gdk_event_free(e);
    uitest::drain();
  }
};

TEST_F(MeetingLeave, TheCloseButtonAndCtrlWAskAndLeaveEndsTheSession) {
  uifix::Window* w = openMeeting();
  closeButton(w);
  ASSERT_TRUE(w->get_hwnd()) << "the window stays";
  EXPECT_TRUE(gtk_widget_get_visible(gtk_widget_get_toplevel(w->get_hwnd())));
  EXPECT_FALSE(hidden(w, "#leave-question"));
  EXPECT_EQ("Leave the meeting?", text(w, "#leave-text"));
  EXPECT_TRUE(shows(w, "#leave-confirm", kLeave, 2, 2));
  screenshot(w, "meeting-leave-question");
  // Stay (Escape) keeps the meeting; Ctrl+W asks again; Leave ends it.
  key(w, GDK_KEY_Escape);
  EXPECT_TRUE(hidden(w, "#leave-question"));
  EXPECT_FALSE(calledWith("close"));
  key(w, GDK_KEY_w, GDK_CONTROL_MASK);
  EXPECT_FALSE(hidden(w, "#leave-question"));
  ASSERT_TRUE(clickFor(w, "#leave-stay", [&] { return hidden(w, "#leave-question"); }));
  EXPECT_FALSE(calledWith("close"));
  key(w, GDK_KEY_w, GDK_CONTROL_MASK);
  ASSERT_TRUE(clickFor(w, "#leave-confirm", [&] { return calledWith("close"); }));
  EXPECT_EQ("true", state(w, "left"));
  closeWindow(w);
}

TEST_F(MeetingLeave, WithoutASessionTheCloseButtonClosesAndLeaveIsAtOnce) {
  uifix::Window* w = openMeeting();
  ASSERT_TRUE(clickFor(w, "#leave", [&] { return calledWith("close"); }));
  EXPECT_TRUE(hidden(w, "#leave-question")) << "Leave asks nothing";
  fromSdk([this] { wiring->sessionDelegate->sessionEnded(); });
  ASSERT_TRUE(uitest::waitFor([&] { return state(w, "session") == "ended"; }));
  EXPECT_EQ("Not connected", text(w, "#session-state"));
  // Ended: the close button closes the window.
  m_windows.erase(std::remove(m_windows.begin(), m_windows.end(), w), m_windows.end());
  w->add_ref();
  closeButton(w);
  EXPECT_TRUE(uitest::waitFor([&] { return w->get_hwnd() == nullptr; }));
  w->release();
  w->release();
}

// ---- sizes ----

class MeetingWindowSizes : public MeetingWindowTest,
                           public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(MeetingWindowSizes, EveryControlIsInsideTheWindow) {
  const int width = GetParam().first, height = GetParam().second;
  uifix::Window* w = openMeeting(width, height);
  threeAttendees(w);
  feed(
      w,
      R"([["chat.message_received_from", {"sessionId": 7, "type": 1, "message": "Welcome, everyone"}]])");
  for (const char* id : {"#mic", "#camera", "#layout", "#show-attendees", "#show-chat", "#check",
                         "#leave", "#chat-input", "#chat-to", "#attendee-filter", "#attendee-list",
                         "#chat-list", "#stage", "#session-state"}) {
    SCOPED_TRACE(id);
    const std::vector<int> b = box(w, id);
    ASSERT_EQ(4u, b.size());
    EXPECT_GT(b[2], 0);
    EXPECT_GT(b[3], 0);
    EXPECT_GE(b[0], 0);
    EXPECT_GE(b[1], 0);
    EXPECT_LE(b[0] + b[2], width);
    EXPECT_LE(b[1] + b[3], height);
  }
  // No control overlaps Leave.
  const std::vector<int> leave = box(w, "#leave"), check = box(w, "#check");
  EXPECT_LT(check[0] + check[2], leave[0]);
  // The bar at the window's bottom; the stage takes what the panels leave.
  EXPECT_TRUE(uitest::waitFor(
      [&] { return uitest::pixelAt(w->get_hwnd(), width / 2, height - 2) == kBar; }));
  EXPECT_TRUE(shows(w, "#leave", kLeave, 2, 2));
  EXPECT_EQ(kBar, uitest::pixelAt(w->get_hwnd(), 2, height - 2));
  screenshot(w, "meeting-" + std::to_string(width) + "x" + std::to_string(height));
  const int stage = box(w, "#stage")[2];
  run(w, "panel:chat");
  run(w, "panel:attendees");
  uitest::drain();
  EXPECT_EQ(width, box(w, "#stage")[2]);
  EXPECT_GT(box(w, "#stage")[2], stage);
  closeWindow(w);
}

INSTANTIATE_TEST_SUITE_P(Sizes, MeetingWindowSizes,
                         ::testing::Values(std::make_pair(640, 420), std::make_pair(1600, 1000)));

// ---- whether the window is in the meeting ----

class ConnectionStateInWindows : public MeetingWindowTest {
protected:
  void say(uifix::Window* w, const char* line) {
    run(w, std::string("set:#chat-input|") + line);
    run(w, "send:");
  }
  std::string delivery(uifix::Window* w, const char* which = "last-child") {
    return text(w, (std::string("#chat-list .message:") + which + " .delivery").c_str());
  }
};

// The link to the border controller drops and comes back: the header says
// "Reconnecting…" and the list is marked as not current meanwhile; a line
// written then waits for the link (the session resends it) and is sent.
TEST_F(ConnectionStateInWindows, ALostLinkSaysReconnectingUntilItIsBack) {
  uifix::Window* w = openMeeting();
  threeAttendees(w);
  fromSdk([this] { wiring->sessionDelegate->sessionConnectionChanged(false); });
  ASSERT_TRUE(becomes(w, "connection", "reconnecting"));
  EXPECT_EQ("Reconnecting\xe2\x80\xa6", text(w, "#session-state"));
  EXPECT_EQ("reconnecting", classOf(w, "#session-state"));
  EXPECT_EQ("stale", classOf(w, "#attendee-list"));
  EXPECT_FALSE(hidden(w, "#attendees-stale"));
  EXPECT_EQ("Not current while reconnecting", text(w, "#attendees-stale"));
  EXPECT_TRUE(hidden(w, "#rejoin"));
  say(w, "while away");
  EXPECT_TRUE(uitest::waitFor([&] { return calledWith("chat.broadcast 7 while away"); }));
  EXPECT_EQ("sending\xe2\x80\xa6", delivery(w));
  // Its time for an answer waits while the link is down (a retry would
  // send it twice).
  run(w, "later:16000");
  EXPECT_EQ("sending\xe2\x80\xa6", delivery(w));
  screenshot(w, "meeting-reconnecting");
  picture(w, "#session", "meeting-header-reconnecting");

  fromSdk([this] { wiring->sessionDelegate->sessionConnectionChanged(true); });
  ASSERT_TRUE(becomes(w, "connection", "connected"));
  EXPECT_EQ("Connected", text(w, "#session-state"));
  EXPECT_EQ("", classOf(w, "#attendee-list"));
  EXPECT_TRUE(hidden(w, "#attendees-stale"));
  // It counts again from the link's return.
  run(w, "later:16000");
  EXPECT_EQ("sending\xe2\x80\xa6", delivery(w));
  fromSdk([this] { wiring->chatDelegate->onMessageSent(1); });
  EXPECT_TRUE(uitest::waitFor([&] { return delivery(w) == "sent"; }));
  closeWindow(w);
}

// The session itself is lost: every own line still unanswered says "not
// delivered" with its retry; the application's new start says
// "Reconnecting…", its failure "The meeting was lost" with Rejoin; nothing
// is sent meanwhile; the new session's start is back in the meeting with
// the new session's attendees.
TEST_F(ConnectionStateInWindows, ALostSessionMarksItsUnansweredLinesAndOffersRejoin) {
  uifix::Window* w = openMeeting();
  threeAttendees(w);
  say(w, "first");
  say(w, "second");
  fromSdk([this] { wiring->chatDelegate->onMessageSent(1); });
  EXPECT_TRUE(uitest::waitFor([&] { return delivery(w, "first-child") == "sent"; }));
  // The application joins again and hears the new start before this
  // window has even seen the old session's end: still reconnecting.
  run(w, R"(app:meeting.connection|{"state":"reconnecting","text":"Reconnecting"})");
  run(w, R"(app:meeting.connection|{"state":"connected","text":""})");
  feed(w, R"([["session.terminated", {}]])");
  ASSERT_TRUE(becomes(w, "connection", "reconnecting"));
  EXPECT_EQ("Reconnecting\xe2\x80\xa6", text(w, "#session-state"));
  EXPECT_EQ("not delivered", delivery(w));
  EXPECT_FALSE(hidden(w, "#chat-list .message:last-child .retry"));
  EXPECT_EQ("sent", delivery(w, "first-child")) << "answered already";
  EXPECT_EQ("stale", classOf(w, "#attendee-list"));
  // Nothing goes out while there is no session: the box keeps the text.
  say(w, "nobody hears");
  EXPECT_FALSE(calledWith("chat.broadcast 7 nobody hears"));
  EXPECT_EQ("nobody hears", run(w, "value:#chat-input"));
  EXPECT_EQ("Not connected: the message was not sent", state(w, "notice"));

  run(w, R"(app:meeting.connection|{"state":"lost","text":"The meeting was lost"})");
  ASSERT_TRUE(becomes(w, "connection", "lost"));
  EXPECT_EQ("The meeting was lost", text(w, "#session-state"));
  EXPECT_EQ("ended", classOf(w, "#session-state"));
  EXPECT_FALSE(hidden(w, "#rejoin"));
  EXPECT_EQ("Rejoin", text(w, "#rejoin"));
  EXPECT_EQ("Not current", text(w, "#attendees-stale"));
  screenshot(w, "meeting-lost");
  picture(w, "#session", "meeting-header-lost");
  // Without an application to join again, the click says so.
  ASSERT_TRUE(clickFor(w, "#rejoin",
                       [&] { return state(w, "notice") == "The meeting could not be joined"; }));
  EXPECT_EQ("lost", state(w, "connection"));

  // Joined again (the application's new start): in the meeting, the list
  // the new session's.
  fromSdk([this] {
    wiring->sessionDelegate->sessionStarted();
    wiring->bundledAttendeeDelegate->onAttendeeJoined(5);
  });
  ASSERT_TRUE(becomes(w, "connection", "connected"));
  EXPECT_EQ("Connected", text(w, "#session-state"));
  EXPECT_TRUE(hidden(w, "#rejoin"));
  EXPECT_EQ("", classOf(w, "#attendee-list"));
  EXPECT_TRUE(uitest::waitFor([&] {
    return eval(w, "meeting.json").find(R"("order":[5])") != std::string::npos;
  })) << eval(w, "meeting.json");
  closeWindow(w);
}

// ---- the own sharing ----

const uint32_t kShareBlue = 0x1a5fb4, kShareGrey = 0x5b6776, kSharePaused = 0x9a6700,
               kChosenRow = 0xdbe9fb, kHandOver = 0x5b3fa8;

class MeetingOwnShare : public MeetingWindowTest {
protected:
  // The picker opened from the bar over the canned two-monitor list.
  void openPicker(uifix::Window* w) {
    ASSERT_EQ("true", run(w, "canned:"));
    ASSERT_TRUE(clickFor(w, "#share", [&] { return !hidden(w, "#share-picker"); }));
  }
  std::string share(uifix::Window* w, const char* key) {
    const value v = sciter::parse_json_literal(aux::utf2w(state(w, "share").c_str()));
    const value f = v.get_item(key);
    return f.is_string() ? aux::w2utf(std::u16string(f.get_chars())) : uifix::json(f);
  }
  bool shareBecomes(uifix::Window* w, const char* key, const std::string& want) {
    return uitest::waitFor([&] { return share(w, key) == want; });
  }
  // Starts sharing the chosen picker row; the session hears startPresenting.
  void startChosen(uifix::Window* w) {
    {
      // A click the engine took for a double click is given again.
      std::lock_guard<std::mutex> lock(session->callsLock);
      session->calls.erase(
          std::remove(session->calls.begin(), session->calls.end(), "screen startPresenting"),
          session->calls.end());
    }
    ASSERT_TRUE(clickFor(w, "#picker-share", [&] { return calledWith("screen startPresenting"); }));
    EXPECT_TRUE(hidden(w, "#share-picker"));
  }
  void presenting(uifix::Window* w) {
    fromSdk([this] {
      wiring->screenSharingDelegate->screenSharingPresentingWillStart();
      wiring->screenSharingDelegate->screenSharingPresentingStarted();
    });
    ASSERT_TRUE(shareBecomes(w, "state", "on"));
    session->screenActive = true;
  }
  // Stop asked for and the session's answer: nothing shared any more.
  void stopSharing(uifix::Window* w) {
    run(w, "share:stop");
    session->screenActive = false;
    fromSdk([this] { wiring->screenSharingDelegate->screenSharingPresentingStopped(); });
    ASSERT_TRUE(shareBecomes(w, "state", "off"));
  }
};

TEST_F(MeetingOwnShare, ThePickerListsScreensAndWindowsAndSharingShowsEachState) {
  uifix::Window* w = openMeeting();
  openPicker(w);
  // Each screen by its name, the other programs' windows once each by
  // title (this program's left out), the whiteboard; the screen shared
  // last is chosen.
  EXPECT_EQ("[\"Screen 1 \u2014 DP-1\",\"Screen 2 \u2014 "
            "HDMI-2\",\"Editor\",\"Terminal\",\"Whiteboard\"]",
            eval(w, "textsOf", value("#picker-list .pick")));
  EXPECT_EQ("1", share(w, "chosen"));
  EXPECT_TRUE(uitest::waitFor([&] { return pixelsOf(w, "#picker-list", kChosenRow) > 300; }));
  screenshot(w, "meeting-share-picker");
  picture(w, "#picker-box", "meeting-picker", 2);
  // The arrows move the choice, the sound goes with it where it can.
  run(w, "focus:#picker-list");
  key(w, GDK_KEY_Down);
  key(w, GDK_KEY_Down);
  EXPECT_EQ("3", share(w, "chosen"));
  ASSERT_TRUE(clickFor(w, "#picker-sound", [&] { return share(w, "sound") == "true"; }));
  EXPECT_TRUE(calledWith("voip.setSoundSharingEnabled 1"));
  startChosen(w);
  // Terminal alone on the second monitor, nothing opened later.
  EXPECT_EQ(
      "set global "
      R"({"sharedMonitor":1,"shareNew":false,"monitors":[[{"id":"desktop","type":"desktop","shared":false},)"
      R"({"id":11,"type":"app","shared":false},{"id":13,"type":"ourself","shared":false}],)"
      R"([{"id":"desktop","type":"desktop","shared":false},{"id":12,"type":"app","shared":true},)"
      R"({"id":11,"type":"app","shared":false}]]})"
      "\nscreen 1",
      eval(w, "shareCallsText"));
  EXPECT_TRUE(calledWith("screen setScreenMode"));
  // Starting: a grey strip, then blue with what is shared.
  EXPECT_TRUE(shows(w, "#share-bar", kShareGrey, 300, 3));
  EXPECT_EQ("Starting\u2026", text(w, "#share-text"));
  EXPECT_TRUE(shows(w, "#share", kPending, 2, 2));
  presenting(w);
  EXPECT_EQ("You are sharing Terminal", text(w, "#share-text"));
  EXPECT_TRUE(shows(w, "#share-bar", kShareBlue, 300, 3));
  EXPECT_TRUE(shows(w, "#share", kMuted, 2, 2)) << "the bar's button stops";
  // The own screen is not shown back.
  feed(w, R"([["screenSharing.viewer.started", {"width": 1280, "height": 720}]])");
  EXPECT_TRUE(hidden(w, "#screen"));
  EXPECT_FALSE(hidden(w, "#video"));
  screenshot(w, "meeting-sharing");
  picture(w, "#share-bar", "meeting-share-bar");
  // Pause and Resume follow the session's answers.
  ASSERT_TRUE(clickFor(w, "#share-pause", [&] { return calledWith("screen togglePause"); }));
  EXPECT_EQ("on", share(w, "state")) << "paused only when the session says so";
  fromSdk([this] { wiring->screenSharingDelegate->screenSharingPaused(); });
  ASSERT_TRUE(shareBecomes(w, "state", "paused"));
  EXPECT_TRUE(shows(w, "#share-bar", kSharePaused, 300, 3));
  EXPECT_EQ("Resume", text(w, "#share-pause"));
  fromSdk([this] { wiring->screenSharingDelegate->screenSharingUnpaused(); });
  ASSERT_TRUE(shareBecomes(w, "state", "on"));
  EXPECT_EQ("Pause", text(w, "#share-pause"));
  // The sound off and on again.
  EXPECT_EQ("Sound on", text(w, "#share-sound"));
  ASSERT_TRUE(
      clickFor(w, "#share-sound", [&] { return calledWith("voip.setSoundSharingPaused 1"); }));
  EXPECT_EQ("Sound off", text(w, "#share-sound"));
  // Stop: stopping until the session says it stopped; the sound goes too.
  ASSERT_TRUE(clickFor(w, "#share-stop", [&] { return calledWith("screen stop"); }));
  EXPECT_EQ("Stopping\u2026", text(w, "#share-text"));
  session->screenActive = false;
  fromSdk([this] {
    wiring->screenSharingDelegate->screenSharingPresentingWillStop();
    wiring->screenSharingDelegate->screenSharingPresentingStopped();
  });
  ASSERT_TRUE(shareBecomes(w, "state", "off"));
  EXPECT_TRUE(hidden(w, "#share-bar"));
  EXPECT_TRUE(calledWith("voip.setSoundSharingEnabled 0"));
  EXPECT_TRUE(shows(w, "#share", kLive, 2, 2));
  EXPECT_EQ("", state(w, "notice")) << "an asked-for stop needs no word";
  closeWindow(w);
}

TEST_F(MeetingOwnShare, EachFailureIsSaidInWordsAndTheWhiteboardNeedsNoScreen) {
  uifix::Window* w = openMeeting();
  const struct {
    const char* what;
    std::function<void()> sdk;
    const char* notice;
    const char* after; // the sharing's state after the failure
  } cases[] = {
      {"refused", [this] { wiring->screenSharingDelegate->screenSharingStartFailed(0); },
       "Your screen could not be shared", "off"},
      {"presenting refused",
       [this] {
         wiring->screenSharingDelegate->screenSharingPresentingWillStart();
         wiring->screenSharingDelegate->screenSharingPresentingStartFailed(1);
       },
       "Presenting could not start", "off"},
      {"stop refused",
       [this] {
         session->screenActive = true;
         wiring->screenSharingDelegate->screenSharingPresentingStarted();
         wiring->screenSharingDelegate->screenSharingPresentingStopFailed(2);
       },
       "Your sharing could not be stopped", "on"},
      {"ended by the host",
       [this] {
         wiring->screenSharingDelegate->screenSharingPresentingStarted();
         wiring->screenSharingDelegate->screenSharingRevoked(5);
       },
       "The host stopped your sharing", "off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard<std::mutex> lock(session->callsLock);
      session->calls.clear();
    }
    stopSharing(w);
    openPicker(w);
    startChosen(w);
    fromSdk(c.sdk);
    EXPECT_TRUE(uitest::waitFor([&] { return state(w, "notice") == c.notice; }))
        << state(w, "notice");
    EXPECT_EQ(c.after, share(w, "state"));
    EXPECT_EQ(std::string(c.after) == "off", hidden(w, "#share-bar"));
  }
  stopSharing(w);
  // No answer at all: said after 15 s.
  openPicker(w);
  startChosen(w);
  run(w, "later:15000");
  EXPECT_EQ("Your screen could not be shared: no answer from the meeting", state(w, "notice"));
  EXPECT_EQ("off", share(w, "state"));
  run(w, "later:0");
  // A call that cannot share its sound says so and keeps the switch off.
  session->soundSharingAnswer = false;
  openPicker(w);
  ASSERT_TRUE(clickFor(w, "#picker-sound", [&] { return share(w, "soundRefused") == "true"; }));
  EXPECT_EQ("false", share(w, "sound"));
  EXPECT_EQ("Sound cannot be shared here", text(w, "#picker-sound-note"));
  EXPECT_EQ("true", run(w, "has:#picker-sound|disabled"));
  // The whiteboard: no screen selected, the session in whiteboard mode.
  run(w, "share:choose|4");
  const std::string before = eval(w, "shareCallsText");
  startChosen(w);
  EXPECT_TRUE(calledWith("screen setWhiteboardMode")) << state(w, "share");
  EXPECT_EQ(before, eval(w, "shareCallsText"));
  presenting(w);
  EXPECT_EQ("You are sharing Whiteboard", text(w, "#share-text"));
  // Escape closes the picker without sharing.
  stopSharing(w);
  openPicker(w);
  key(w, GDK_KEY_Escape);
  EXPECT_TRUE(hidden(w, "#share-picker"));
  EXPECT_EQ("off", share(w, "state"));
  // While someone else shares, one screen at a time is said; once that
  // stream stopped (the presenter's id may stay), the picker opens.
  session->presenterId = 7;
  session->attendee(7);
  fromSdk([this] { wiring->screenSharingDelegate->screenSharingStreamStarted(7); });
  EXPECT_TRUE(clickFor(w, "#share", [&] { return state(w, "notice") == "#7 is sharing now"; }))
      << state(w, "notice");
  EXPECT_TRUE(hidden(w, "#share-picker"));
  fromSdk([this] { wiring->screenSharingDelegate->screenSharingStreamStopped(7); });
  EXPECT_TRUE(clickFor(w, "#share", [&] { return !hidden(w, "#share-picker"); }));
  closeWindow(w);
}

// ---- the hand-over of presenting ----

class MeetingPresenterHandOver : public MeetingOwnShare {
protected:
  // The own attendee is the host, with three others.
  uifix::Window* openAsHost(int width = 1100, int height = 700) {
    uifix::Window* w = openMeeting(width, height);
    threeAttendees(w);
    feed(w, R"([["attendee.role_changed", {"sessionId": 5, "role": 1}]])");
    EXPECT_EQ("1", state(w, "role"));
    return w;
  }
  // The row menu of the attendee in list row `index`, the item chosen by
  // the arrows and Enter (a menu just moved may not be laid out yet for a
  // click).
  void byKeys(uifix::Window* w, int index, const char* item) {
    ASSERT_EQ("true", run(w, "menu:" + std::to_string(index)));
    ASSERT_FALSE(hidden(w, item)) << item;
    const std::string want = text(w, item);
    for (int i = 0; i < 12 && run(w, "focused:") != want; ++i)
      key(w, GDK_KEY_Down);
    ASSERT_EQ(want, run(w, "focused:"));
    key(w, GDK_KEY_Return);
  }
  // The row menu of the attendee in list row `index`, the item clicked.
  void fromMenu(uifix::Window* w, int index, const char* item) {
    ASSERT_EQ("true", run(w, "menu:" + std::to_string(index)));
    ASSERT_FALSE(hidden(w, item)) << item;
    ASSERT_TRUE(click(w, item));
  }
};

TEST_F(MeetingPresenterHandOver, TheHostOffersPresentingWaitsAndEachOutcomeEndsTheWait) {
  uifix::Window* w = openAsHost();
  // Ann (list row 1): made presenter, then the wait with her name.
  fromMenu(w, 1, "#menu-presenter");
  ASSERT_TRUE(uitest::waitFor([&] { return calledWith("screen promoteAsPresenter 7"); }));
  EXPECT_FALSE(hidden(w, "#handover"));
  EXPECT_EQ("Waiting for Ann Host\u2026", text(w, "#handover-text"));
  EXPECT_TRUE(shows(w, "#handover", kHandOver, 300, 3));
  picture(w, "#stage", "meeting-handover", 0, 80);
  session->promotionState = 2;
  run(w, "later:0");
  EXPECT_EQ("Ann Host accepted; the sharing is starting\u2026", text(w, "#handover-text"));
  session->promotionState = 1;
  // Cancel withdraws it; the session's answer ends the wait.
  ASSERT_TRUE(clickFor(w, "#handover-cancel",
                       [&] { return calledWith("screen cancelPresenterPromotion"); }));
  fromSdk([this] { wiring->screenSharingDelegate->screenSharingPromotionCanceled(7); });
  EXPECT_TRUE(uitest::waitFor([&] { return hidden(w, "#handover"); }));
  EXPECT_EQ("The offer to Ann Host was withdrawn", state(w, "notice"));

  // Each other end of an offer to Bo (row 2, with control) in its own line.
  const struct {
    const char* what;
    std::function<void()> sdk;
    const char* line;
  } outcomes[] = {
      {"declined", [this] { wiring->screenSharingDelegate->screenSharingPromotionFailed(0); },
       "Bo Muted declined to present"},
      {"no answer", [this] { wiring->screenSharingDelegate->screenSharingPromotionTimeout(8); },
       "Bo Muted did not answer in time"},
      {"accepted, never started",
       [this] { wiring->screenSharingDelegate->screenSharingPromotionAcceptanceTimeout(); },
       "Bo Muted accepted but did not start sharing"},
      {"stopped", [this] { wiring->screenSharingDelegate->screenSharingPromotionStopped(8); },
       "The hand-over to Bo Muted was stopped"},
      {"left", [this] { wiring->screenSharingDelegate->screenSharingPromotionUserDropped(8); },
       "Bo Muted left the meeting"},
      {"presents",
       [this] {
         session->presenterId = 8;
         session->attendee(8); // a presenter the session knows
         wiring->screenSharingDelegate->screenSharingPromotionSuccess();
         wiring->screenSharingDelegate->screenSharingStreamStarted(8);
       },
       "Bo Muted is presenting now"},
  };
  for (const auto& o : outcomes) {
    SCOPED_TRACE(o.what);
    {
      std::lock_guard<std::mutex> lock(session->callsLock);
      session->calls.clear();
    }
    fromMenu(w, 2, "#menu-presenter-control");
    ASSERT_TRUE(
        uitest::waitFor([&] { return calledWith("screen promoteAsPresenterAndTakeControl 8"); }));
    ASSERT_FALSE(hidden(w, "#handover"));
    fromSdk(o.sdk);
    EXPECT_TRUE(uitest::waitFor([&] { return hidden(w, "#handover"); }));
    EXPECT_EQ(o.line, state(w, "notice"));
  }

  // Bo presents: the strip over his screen has Take back and Stop
  // presenter; his row's menu has them too.
  feed(w, R"([["screenSharing.viewer.started", {"width": 1280, "height": 720}]])");
  EXPECT_FALSE(hidden(w, "#viewer-bar"));
  EXPECT_EQ("Bo Muted is sharing", text(w, "#viewer-text"));
  ASSERT_TRUE(
      clickFor(w, "#viewer-take-back", [&] { return calledWith("screen takeBackPresenting"); }));
  ASSERT_TRUE(
      clickFor(w, "#viewer-stop-presenter", [&] { return calledWith("screen stopPresenter"); }));
  ASSERT_EQ("true", run(w, "menu:2"));
  EXPECT_TRUE(hidden(w, "#menu-presenter"));
  EXPECT_FALSE(hidden(w, "#menu-stop-presenter"));
  EXPECT_FALSE(hidden(w, "#menu-take-back"));
  // The arrows walk the menu's usable items.
  key(w, GDK_KEY_Down);
  key(w, GDK_KEY_Down);
  EXPECT_EQ("Stop presenter", run(w, "focused:"));
  key(w, GDK_KEY_Escape);
  EXPECT_TRUE(hidden(w, "#row-menu"));

  // A participant sees none of it.
  feed(w, R"([["attendee.role_changed", {"sessionId": 5, "role": 2}]])");
  EXPECT_TRUE(hidden(w, "#viewer-take-back"));
  EXPECT_TRUE(hidden(w, "#viewer-stop-presenter"));
  ASSERT_EQ("true", run(w, "menu:1"));
  for (const char* item :
       {"#menu-presenter", "#menu-presenter-control", "#menu-stop-presenter", "#menu-take-back"})
    EXPECT_TRUE(hidden(w, item)) << item;
  EXPECT_EQ("false", run(w, "share:offer|7"));
  EXPECT_FALSE(calledWith("screen promoteAsPresenter 7"));
  closeWindow(w);
}

// "Taking presenting back…" lasts as long as the take-back: it ends when
// the own presenting starts, and a take-back that fails says so.
TEST_F(MeetingPresenterHandOver, TakingBackIsSaidUntilTheOwnPresentingStartsOrFails) {
  // (At the window's first size.)
  uifix::Window* w = openAsHost(900, 600);
  const struct {
    const char* what;
    std::function<void()> sdk;
    const char* notice;
    const char* state;
  } ends[] = {
      {"started",
       [this] {
         session->presenterId = 5;
         wiring->screenSharingDelegate->screenSharingPresentingStarted();
       },
       "", "on"},
      {"failed", [this] { wiring->screenSharingDelegate->screenSharingPresentingStartFailed(1); },
       "Presenting could not start", "off"},
  };
  for (const auto& e : ends) {
    SCOPED_TRACE(e.what);
    session->presenterId = 8;
    session->attendee(8);
    fromSdk([this] { wiring->screenSharingDelegate->screenSharingStreamStarted(8); });
    feed(w, R"([["screenSharing.viewer.started", {"width": 1280, "height": 720}]])");
    {
      std::lock_guard<std::mutex> lock(session->callsLock);
      session->calls.clear();
    }
    ASSERT_TRUE(
        clickFor(w, "#viewer-take-back", [&] { return calledWith("screen takeBackPresenting"); }));
    EXPECT_EQ("Taking presenting back\u2026", state(w, "notice"));
    fromSdk(e.sdk);
    EXPECT_TRUE(uitest::waitFor([&] {
      return share(w, "state") == e.state && state(w, "notice") == e.notice;
    })) << state(w, "share")
        << " " << state(w, "notice");
    if (std::string(e.state) == "on") {
      // The own sharing goes on, paused and back: no word of a take-back.
      fromSdk([this] { wiring->screenSharingDelegate->screenSharingPaused(); });
      EXPECT_TRUE(shareBecomes(w, "state", "paused"));
      EXPECT_EQ("", state(w, "notice"));
      // The paused strip's words end inside it: its last 16 px are plain
      // amber (words cut at its edge run to its last pixels).
      EXPECT_TRUE(shows(w, "#share-bar", kSharePaused, 300, 3));
      const std::vector<int> bar = box(w, "#share-bar");
      ASSERT_EQ(4u, bar.size());
      const std::vector<uint32_t> end =
          uitest::region(w->get_hwnd(), bar[0] + bar[2] - 16, bar[1] + 4, 16, bar[3] - 8);
      EXPECT_EQ(end.size(), static_cast<size_t>(std::count(end.begin(), end.end(), kSharePaused)))
          << text(w, "#share-text");
      stopSharing(w);
    }
  }
  closeWindow(w);
}

TEST_F(MeetingPresenterHandOver, MadePresenterIsToldAndThePickerOpens) {
  uifix::Window* w = openMeeting();
  ASSERT_EQ("true", run(w, "canned:"));
  const struct {
    tvrq::types::ProposalParams proposal;
    const char* line;
  } cases[] = {
      {{0, 0}, "You were made presenter: choose what to share"},
      {{2, 7}, "You were made presenter; #7 may control your screen"},
      {{1, 7}, "Presenting came back to you: choose what to share"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    run(w, "share:close");
    fromSdk([&] { wiring->screenSharingDelegate->screenSharingPromotedAsPresenter(c.proposal); });
    EXPECT_TRUE(uitest::waitFor([&] { return !hidden(w, "#share-picker"); }));
    EXPECT_EQ(c.line, state(w, "notice"));
    EXPECT_EQ("picking", share(w, "state"));
  }
  startChosen(w);
  presenting(w);
  EXPECT_EQ("You are sharing Screen 2 \u2014 HDMI-2", text(w, "#share-text"));
  closeWindow(w);
}

// At the smallest size Stop and Take back stay in view.
TEST_F(MeetingPresenterHandOver, StopAndTakeBackStayInViewAtTheSmallestSize) {
  uifix::Window* w = openAsHost(640, 420);
  openPicker(w);
  for (const char* id : {"#picker-share", "#picker-cancel", "#picker-sound", "#picker-list"}) {
    const std::vector<int> b = box(w, id);
    ASSERT_EQ(4u, b.size()) << id;
    EXPECT_GE(b[0], 0) << id;
    EXPECT_LE(b[0] + b[2], 640) << id;
    EXPECT_LE(b[1] + b[3], 420) << id;
  }
  screenshot(w, "meeting-share-picker-640x420");
  startChosen(w);
  presenting(w);
  const std::vector<int> stop = box(w, "#share-stop");
  ASSERT_EQ(4u, stop.size());
  EXPECT_GT(stop[2], 0);
  EXPECT_LE(stop[0] + stop[2], 640);
  screenshot(w, "meeting-sharing-640x420");
  stopSharing(w);
  session->presenterId = 7;
  feed(w, R"([["screenSharing.viewer.started", {"width": 1280, "height": 720}]])");
  for (const char* id : {"#viewer-take-back", "#viewer-stop-presenter"}) {
    const std::vector<int> b = box(w, id);
    ASSERT_EQ(4u, b.size()) << id;
    EXPECT_GT(b[2], 0) << id;
    EXPECT_LE(b[0] + b[2], 640) << id;
  }
  screenshot(w, "meeting-viewer-640x420");
  closeWindow(w);
}

// ---- the host's controls ----

class MeetingHostControls : public MeetingPresenterHandOver {};

TEST_F(MeetingHostControls, OnlyTheHostHasThemAndEachReachesTheSessionOrSaysWhyNot) {
  uifix::Window* w = openMeeting();
  threeAttendees(w);
  // A participant has none of them, but sees a recording the host started
  // (the header's red mark) and its end.
  EXPECT_TRUE(hidden(w, "#host"));
  EXPECT_EQ("false", run(w, "hostmenu:"));
  EXPECT_TRUE(hidden(w, "#host-menu"));
  EXPECT_TRUE(hidden(w, "#recording"));
  fromSdk([this] { wiring->sessionDelegate->sessionRecordingStarted(201); });
  ASSERT_TRUE(uitest::waitFor([&] { return pixelsNear(w, "#recording", 0xb3261e) > 20; }));
  EXPECT_EQ("\xE2\x97\x8F Recording", text(w, "#recording"));
  EXPECT_TRUE(hidden(w, "#host"));
  fromSdk([this] { wiring->sessionDelegate->sessionRecordingStopped(201); });
  ASSERT_TRUE(uitest::waitFor([&] { return hidden(w, "#recording"); }));
  feed(w, R"([["attendee.role_changed", {"sessionId": 5, "role": 1}]])");
  EXPECT_FALSE(hidden(w, "#host"));
  const struct {
    const char* item;
    const char* call;
    const char* notice;
  } cases[] = {
      {"#host-mute-relaxed", "muteGroup 2 2", "Everyone was muted; they may unmute themselves"},
      {"#host-mute-strict", "muteGroup 1 2", "Everyone was muted"},
      {"#host-unmute", "muteGroup 0 2", "Everyone was unmuted"},
      {"#host-hold", "holdGroup 1 2", "Everyone was put on hold"},
      {"#host-lock", "toggleLock", ""},
      {"#host-record", "toggleRecording", ""},
  };
  bool pictured = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    {
      std::lock_guard<std::mutex> lock(session->callsLock);
      session->calls.clear();
    }
    run(w, "later:0");
    ASSERT_TRUE(clickFor(w, "#host", [&] { return !hidden(w, "#host-menu"); }));
    if (!pictured) {
      pictured = true;
      screenshot(w, "meeting-host-menu");
      picture(w, "#host-menu", "meeting-host-menu-small", 2);
    }
    ASSERT_TRUE(clickFor(w, c.item, [&] { return calledWith(c.call); }));
    EXPECT_TRUE(hidden(w, "#host-menu"));
    if (*c.notice) EXPECT_EQ(c.notice, state(w, "notice"));
  }
  // The lock and the recording follow the session's events; refusals are
  // said with the bridge's words.
  fromSdk([this] { wiring->sessionDelegate->sessionLocked(); });
  ASSERT_TRUE(uitest::waitFor([&] { return !hidden(w, "#locked"); }));
  EXPECT_EQ("Unlock the meeting", text(w, "#host-lock"));
  fromSdk([this] { wiring->sessionDelegate->sessionUnlockFailed(3, "refused by the bridge"); });
  EXPECT_TRUE(uitest::waitFor([&] {
    return state(w, "notice") == "The meeting could not be unlocked: refused by the bridge";
  })) << state(w, "notice");
  fromSdk([this] { wiring->sessionDelegate->sessionRecordingStarted(201); });
  ASSERT_TRUE(uitest::waitFor([&] { return !hidden(w, "#recording"); }));
  EXPECT_EQ("Stop recording", text(w, "#host-record"));
  fromSdk([this] { wiring->sessionDelegate->sessionRecordingStopped(201); });
  ASSERT_TRUE(uitest::waitFor([&] { return hidden(w, "#recording"); }));
  fromSdk([this] { wiring->sessionDelegate->sessionRecordingStartFailed(5, "no storage left"); });
  EXPECT_TRUE(uitest::waitFor([&] {
    return state(w, "notice") == "The recording could not start: no storage left";
  })) << state(w, "notice");
  // Escape closes the menu; a host made participant loses the controls.
  ASSERT_TRUE(clickFor(w, "#host", [&] { return !hidden(w, "#host-menu"); }));
  key(w, GDK_KEY_Escape);
  EXPECT_TRUE(hidden(w, "#host-menu"));
  feed(w, R"([["attendee.role_changed", {"sessionId": 5, "role": 2}]])");
  EXPECT_TRUE(hidden(w, "#host"));
  closeWindow(w);
}

// The call's voice stops arriving (the media path went quiet): the header
// says "Audio interrupted" and a moving picture is marked frozen, until
// the voice flows again; a held call or an ended one says nothing of it.
TEST_F(ConnectionStateInWindows, AStoppedMediaPathSaysAudioInterruptedAndMarksThePicture) {
  uifix::Window* w = openMeeting();
  threeAttendees(w);
  feed(w, R"([["call.started", {}],
              ["video.presenting.changed", {"streams_mask": 1, "streams_mask_orig": 1}],
              ["video.presenter.changed", {"source": 0, "sessionId": 7, "blackScreen": false}],
              ["video.view_started", {"source": 0, "width": 320, "height": 180}]])");
  EXPECT_TRUE(hidden(w, "#audio-state"));
  EXPECT_TRUE(hidden(w, "#tilebox-0 .frozen"));
  fromSdk([this] { wiring->sessionDelegate->sessionAudioFlowChanged(false); });
  ASSERT_TRUE(becomes(w, "audio", "interrupted"));
  EXPECT_FALSE(hidden(w, "#audio-state"));
  EXPECT_EQ("Audio interrupted", text(w, "#audio-state"));
  EXPECT_FALSE(hidden(w, "#tilebox-0 .frozen"));
  EXPECT_EQ("Picture frozen", text(w, "#tilebox-0 .frozen"));
  screenshot(w, "meeting-audio-interrupted");
  picture(w, "#session", "meeting-header-audio-interrupted");
  // On hold, the hold is what the window says.
  feed(w, R"([["call.media_on_hold", {"onHold": true}]])");
  EXPECT_TRUE(hidden(w, "#audio-state"));
  feed(w, R"([["call.media_on_hold", {"onHold": false}]])");
  EXPECT_FALSE(hidden(w, "#audio-state"));

  fromSdk([this] { wiring->sessionDelegate->sessionAudioFlowChanged(true); });
  ASSERT_TRUE(becomes(w, "audio", "flowing"));
  EXPECT_TRUE(hidden(w, "#audio-state"));
  EXPECT_TRUE(hidden(w, "#tilebox-0 .frozen"));
  // Stopped again, then the call ends: nothing left saying it.
  fromSdk([this] { wiring->sessionDelegate->sessionAudioFlowChanged(false); });
  ASSERT_TRUE(becomes(w, "audio", "interrupted"));
  feed(w, R"([["call.stopped", {}]])");
  EXPECT_TRUE(becomes(w, "audio", "flowing"));
  EXPECT_TRUE(hidden(w, "#audio-state"));
  closeWindow(w);
}

// ---- remote control ----

class MeetingRemoteControl : public MeetingPresenterHandOver {};

TEST_F(MeetingRemoteControl, TheViewerAsksAndControlsAndThePresenterAllowsDeclinesAndTakesBack) {
  // Wide enough for the bar's control button (narrower, it folds into More).
  uifix::Window* w = openMeeting(1280, 700);
  threeAttendees(w);
  session->presenterId = 7;
  session->attendee(7);
  feed(w, R"([["screenSharing.viewer.started", {"width": 1280, "height": 720}]])");
  ASSERT_FALSE(hidden(w, "#screen-control"));
  // Asked: pending until the presenter lets this viewer in; then the frame
  // and the words, and Release lets go.
  ASSERT_TRUE(
      clickFor(w, "#screen-control", [&] { return calledWith("screen directorRequest 7"); }));
  EXPECT_EQ("Control requested\u2026", text(w, "#screen-control-label"));
  fromSdk([this] { wiring->screenSharingDelegate->screenSharingDirectorPromote(7, 5); });
  ASSERT_TRUE(uitest::waitFor([&] { return calledWith("screen directorPromoteStatus 7 2"); }));
  EXPECT_EQ("You control Ann Host\u2019s screen", state(w, "notice"));
  EXPECT_EQ("Release control", text(w, "#screen-control-label"));
  EXPECT_TRUE(shows(w, "#screen-control", kOn, 2, 2)) << "the bar's control button in green";
  picture(w, "#stage", "meeting-in-control", 0, 120);
  // In control, a key goes to the presenter; once the control ends (let go
  // here, or ended by the presenter) keys are the window's again.
  const auto keysSent = [&] {
    std::lock_guard<std::mutex> lock(session->callsLock);
    return std::count_if(session->calls.begin(), session->calls.end(), [](const std::string& c) {
      return c.rfind("screen directorKeyboardData ", 0) == 0;
    });
  };
  const auto keySentOnlyIf = [&](bool controlling) {
    const auto before = keysSent();
    // The key reaches the document, and its call the session, before
    // key() returns (so that none can still come).
    key(w, GDK_KEY_x);
    if (controlling)
      EXPECT_EQ(before + 2, keysSent()) << "the press and the release";
    else
      EXPECT_EQ(before, keysSent()) << "a key sent with the control over";
  };
  keySentOnlyIf(true);
  ASSERT_TRUE(clickFor(w, "#screen-control",
                       [&] { return calledWith("screen directorPromoteStatus 7 4"); }));
  EXPECT_EQ("Request control", text(w, "#screen-control-label"));
  EXPECT_EQ("", classOf(w, "#screen")) << "no frame";
  keySentOnlyIf(false);
  EXPECT_EQ(1u, callCount("screen directorRequest 7")) << "the release asked for no control";
  // Refused: said.
  ASSERT_TRUE(clickFor(w, "#screen-control", [&] {
    return text(w, "#screen-control-label") == "Control requested\u2026";
  }));
  feed(w, R"([["screenSharing.director_promote_status", {"who": 7, "toWhom": 5, "status": 3}]])");
  EXPECT_EQ("Ann Host declined your request to control the screen", state(w, "notice"));
  EXPECT_EQ("Request control", text(w, "#screen-control-label"));
  // In control, the presenter takes it back: said.
  fromSdk([this] { wiring->screenSharingDelegate->screenSharingDirectorPromote(7, 5); });
  ASSERT_TRUE(
      uitest::waitFor([&] { return text(w, "#screen-control-label") == "Release control"; }));
  fromSdk([this] { wiring->screenSharingDelegate->screenSharingPresenterTakeControl(); });
  EXPECT_TRUE(uitest::waitFor([&] {
    return state(w, "notice") == "Ann Host took back the control";
  })) << state(w, "notice");
  keySentOnlyIf(false);
  // In control again, the presenter ends it by its status (its Take back).
  fromSdk([this] { wiring->screenSharingDelegate->screenSharingDirectorPromote(7, 5); });
  ASSERT_TRUE(
      uitest::waitFor([&] { return text(w, "#screen-control-label") == "Release control"; }));
  keySentOnlyIf(true);
  fromSdk([this] { wiring->screenSharingDelegate->screenSharingDirectorPromoteStatus(7, 5, 4); });
  EXPECT_TRUE(uitest::waitFor([&] {
    return text(w, "#screen-control-label") == "Request control";
  })) << state(w, "notice");
  keySentOnlyIf(false);

  // The presenter's side: Bo asks; Escape declines, Allow lets him in, the
  // strip's Take back ends it.
  fromSdk([this] { wiring->screenSharingDelegate->screenSharingDirectorRequest(8, 5); });
  ASSERT_TRUE(uitest::waitFor([&] { return !hidden(w, "#control-ask"); }));
  EXPECT_EQ("Bo Muted asks to control your screen", text(w, "#control-ask-text"));
  screenshot(w, "meeting-control-prompt");
  picture(w, "#control-ask-box", "meeting-control-prompt-small", 2);
  key(w, GDK_KEY_Escape);
  EXPECT_TRUE(uitest::waitFor([&] { return calledWith("screen directorPromoteStatus 8 3"); }));
  EXPECT_TRUE(hidden(w, "#control-ask"));
  fromSdk([this] { wiring->screenSharingDelegate->screenSharingDirectorRequest(8, 5); });
  ASSERT_TRUE(uitest::waitFor([&] { return !hidden(w, "#control-ask"); }));
  ASSERT_TRUE(
      clickFor(w, "#control-allow", [&] { return calledWith("screen directorPromote 8"); }));
  EXPECT_TRUE(hidden(w, "#control-ask"));
  EXPECT_FALSE(hidden(w, "#control-bar"));
  EXPECT_EQ("Bo Muted controls your screen", text(w, "#control-text"));
  EXPECT_TRUE(shows(w, "#control-bar", 0x2e7d32, 200, 3));
  // Renamed meanwhile: the strip says the new name.
  feed(w, R"([["attendee.custom_name_changed", {"sessionId": 8, "customName": "Bo Loud"}]])");
  EXPECT_EQ("Bo Loud controls your screen", text(w, "#control-text"));
  ASSERT_TRUE(clickFor(w, "#control-take-back",
                       [&] { return calledWith("screen directorPromoteStatus 8 4"); }));
  EXPECT_TRUE(hidden(w, "#control-bar"));
  EXPECT_EQ("You took back the control of your screen", state(w, "notice"));
  closeWindow(w);
}

// ---- the bar folded into More ----

// The bar's controls in their order (Leave apart).
const char* const kBarControls[] = {"#mic",    "#camera",         "#share",     "#host",
                                    "#layout", "#show-attendees", "#show-chat", "#clipboard",
                                    "#check",  "#screen-control", "#hand",      "#react"};

class MeetingBarMore : public MeetingPresenterHandOver {
protected:
  // The host, over Ann's shared screen: every control of the bar is there.
  uifix::Window* openFull(int width, int height) {
    uifix::Window* w = openAsHost(width, height);
    session->presenterId = 7;
    feed(w, R"([["screenSharing.viewer.started", {"width": 1280, "height": 720}]])");
    EXPECT_FALSE(hidden(w, "#screen-control"));
    EXPECT_FALSE(hidden(w, "#host"));
    run(w, "fold:");
    return w;
  }
  std::vector<std::string> folded(uifix::Window* w) {
    const value v = sciter::parse_json_literal(aux::utf2w(state(w, "more").c_str()));
    std::vector<std::string> out;
    const value f = v.get_item("folded");
    for (size_t i = 0; f.is_array() && i < f.length(); ++i)
      out.push_back("#" + aux::w2utf(std::u16string(f.get_item(static_cast<int>(i)).get_chars())));
    return out;
  }
};

// At each size every control is either in the bar, whole and left of
// Leave, or an item of the More menu; More is there only when needed.
TEST_F(MeetingBarMore, EachControlIsInTheBarOrInMoreAtEverySize) {
  // The host's bar over a shared screen has every control; a
  // participant's, without a screen, fewer: at 1080 they fit before Leave
  // but for More (which holds the statistics).
  const struct {
    int width, height;
    bool folds, host;
  } sizes[] = {{640, 420, true, true},
               {1100, 700, true, true},
               {1600, 1000, false, true},
               {1080, 700, true, false}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + (size.host ? " host" : " participant"));
    uifix::Window* w =
        size.host ? openFull(size.width, size.height) : openMeeting(size.width, size.height);
    if (!size.host) run(w, "fold:");
    const std::vector<std::string> inMore = folded(w);
    EXPECT_EQ(size.folds, !inMore.empty());
    EXPECT_FALSE(hidden(w, "#more")) << "More holds the video statistics";
    const std::vector<int> leave = box(w, "#leave");
    ASSERT_EQ(4u, leave.size());
    EXPECT_LE(leave[0] + leave[2], size.width);
    int right = 0;
    std::string lastShown;
    for (const char* id : kBarControls) {
      SCOPED_TRACE(id);
      const bool folds = std::find(inMore.begin(), inMore.end(), id) != inMore.end();
      if (!size.host && hidden(w, id)) continue; // the host's, and the viewer's
      const std::vector<int> b = box(w, id);
      ASSERT_EQ(4u, b.size());
      if (folds) {
        EXPECT_EQ(0, b[2]) << "a folded control leaves the bar";
        continue;
      }
      EXPECT_GT(b[2], 0);
      EXPECT_GE(b[0], right) << "in the bar's order";
      EXPECT_LT(b[0] + b[2], leave[0]);
      EXPECT_LE(b[1] + b[3], size.height);
      right = b[0] + b[2];
      lastShown = id;
    }
    const std::vector<int> m = box(w, "#more");
    ASSERT_EQ(4u, m.size());
    EXPECT_GE(m[0], right);
    EXPECT_LT(m[0] + m[2], leave[0]);
    // As seen: the last control, More and Leave apart, their paddings and
    // borders too.
    const value seen = sciter::parse_json_literal(
        aux::utf2w(eval(w, "edgesOf", value(aux::utf2w(lastShown.c_str()))).c_str()));
    const value moreSeen =
        sciter::parse_json_literal(aux::utf2w(eval(w, "edgesOf", value("#more")).c_str()));
    const value leaveSeen =
        sciter::parse_json_literal(aux::utf2w(eval(w, "edgesOf", value("#leave")).c_str()));
    ASSERT_TRUE(seen.is_array() && moreSeen.is_array() && leaveSeen.is_array());
    EXPECT_LT(seen.get_item(1).get(0), moreSeen.get_item(0).get(0)) << lastShown;
    EXPECT_LT(moreSeen.get_item(1).get(0), leaveSeen.get_item(0).get(0));
    if (size.folds) {
      // The microphone, camera and share are the last to fold.
      for (const char* first : {"#mic", "#camera", "#share"})
        EXPECT_EQ(inMore.end(), std::find(inMore.begin(), inMore.end(), first)) << first;
      EXPECT_EQ("#react", inMore.back()) << "the bar's end folds first";
      ASSERT_TRUE(clickFor(w, "#more", [&] { return !hidden(w, "#more-menu"); }));
      // One item a folded control, with its words, inside the window.
      for (const std::string& id : inMore) {
        const std::string item = "#more-" + id.substr(1);
        const std::vector<int> b = box(w, item.c_str());
        ASSERT_EQ(4u, b.size()) << item;
        EXPECT_GT(b[2], 0) << item;
        EXPECT_GE(b[0], 0) << item;
        EXPECT_LE(b[0] + b[2], size.width) << item;
        EXPECT_GE(b[1], 0) << item;
      }
      if (std::find(inMore.begin(), inMore.end(), "#screen-control") != inMore.end())
        EXPECT_EQ("Request control", text(w, "#more-screen-control .words"));
      screenshot(w,
                 "meeting-more-" + std::to_string(size.width) + (size.host ? "" : "-participant"));
      picture(w, "#more-menu", "meeting-more-menu-small", 2);
      key(w, GDK_KEY_Escape);
      EXPECT_TRUE(hidden(w, "#more-menu"));
    }
    closeWindow(w);
  }
}

// A folded control acts from its item, by the mouse and by the keyboard,
// and its state shows on the item; wide again, it is back in the bar.
TEST_F(MeetingBarMore, AFoldedControlActsFromItsItemByMouseAndKeys) {
  uifix::Window* w = openFull(1000, 700);
  const std::vector<std::string> inMore = folded(w);
  ASSERT_FALSE(inMore.empty());
  ASSERT_NE(inMore.end(), std::find(inMore.begin(), inMore.end(), "#screen-control"));
  // By the mouse: Request control asks the presenter and its item says so.
  ASSERT_TRUE(clickFor(w, "#more", [&] { return !hidden(w, "#more-menu"); }));
  ASSERT_TRUE(
      clickFor(w, "#more-screen-control", [&] { return calledWith("screen directorRequest 7"); }));
  EXPECT_TRUE(hidden(w, "#more-menu"));
  EXPECT_TRUE(uitest::waitFor([&] { return classOf(w, "#more") == "pending"; }))
      << "More shows the folded control's pending state";
  ASSERT_TRUE(clickFor(w, "#more", [&] { return !hidden(w, "#more-menu"); }));
  EXPECT_EQ("Control requested\u2026", text(w, "#more-screen-control .words"));
  EXPECT_EQ("more-item pending", classOf(w, "#more-screen-control"));
  key(w, GDK_KEY_Escape);
  ASSERT_TRUE(hidden(w, "#more-menu"));
  // By the keys: More focused, Enter opens at the first item, End and
  // Up walk the menu, Enter chooses.
  ASSERT_EQ("true", run(w, "focus:#more"));
  key(w, GDK_KEY_Return);
  ASSERT_TRUE(uitest::waitFor([&] { return !hidden(w, "#more-menu"); }));
  EXPECT_EQ(text(w, ("#more-" + inMore.front().substr(1) + " .words").c_str()), run(w, "focused:"));
  const auto check = std::find(inMore.begin(), inMore.end(), "#check");
  ASSERT_NE(inMore.end(), check) << "Check connection folds at 1000";
  for (size_t i = 0; i < static_cast<size_t>(check - inMore.begin()); ++i)
    key(w, GDK_KEY_Down);
  EXPECT_EQ("Check connection", run(w, "focused:"));
  key(w, GDK_KEY_Return);
  EXPECT_TRUE(uitest::waitFor([&] { return !hidden(w, "#check-connection"); }));
  EXPECT_TRUE(hidden(w, "#more-menu"));
  key(w, GDK_KEY_Escape);
  // Wider: nothing folded, every control back in the bar.
  GtkWidget* top = gtk_widget_get_toplevel(w->get_hwnd());
  gtk_window_resize(GTK_WINDOW(top), 1600, 700);
  ASSERT_TRUE(uitest::waitFor([&] { return folded(w).empty(); }));
  EXPECT_GT(box(w, "#screen-control")[2], 0);
  closeWindow(w);
}

// ---- a picture of what is shared ----

class MeetingSnapshot : public MeetingOwnShare {
protected:
  void TearDown() override {
    tvrq::Singleton<ScreenSharingObserver>::instance()->stop();
    MeetingOwnShare::TearDown();
  }
  // The save dialog the window opened, once it shows.
  GtkWidget* saveDialog() {
    GtkWidget* dialog = nullptr;
    uitest::waitFor([&] {
      GList* all = gtk_window_list_toplevels();
      for (GList* l = all; l; l = l->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)) &&
            std::string(gtk_window_get_title(GTK_WINDOW(l->data))) == "Save picture")
          dialog = GTK_WIDGET(l->data);
      g_list_free(all);
      return dialog != nullptr;
    });
    return dialog;
  }
  // Save picture clicked; the capture's next picture is `image`.
  void saveAs(uifix::Window* w, const KVXScreenImage& image, const std::string& name) {
    ScreenSharingObserver* o = tvrq::Singleton<ScreenSharingObserver>::instance();
    ASSERT_TRUE(
        clickFor(w, "#share-save", [&] { return text(w, "#share-save") == "Saving\u2026"; }));
    ASSERT_TRUE(o->hasPendingRequest());
    fromSdk([&] { o->onKVXDCTImageCaptured(&image, 0); });
    GtkWidget* dialog = saveDialog();
    ASSERT_TRUE(dialog);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), temp.path().c_str());
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), name.c_str());
    ASSERT_TRUE(uitest::waitFor([&] {
      gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
      const bool ok = chosen && temp.path() + "/" + name == chosen;
      g_free(chosen);
      return ok;
    }));
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  }
};

// Save picture: no picture within its wait says so; a picture is saved
// where the user chose, as PNG or JPEG by the name's ending, and the PNG
// read back is the picture.
TEST_F(MeetingSnapshot, APictureOfWhatIsSharedIsSavedAsTheNameSays) {
  uifix::Window* w = openMeeting();
  EXPECT_TRUE(hidden(w, "#share-save")) << "nothing shared, nothing to save";
  openPicker(w);
  startChosen(w);
  presenting(w);
  ASSERT_TRUE(uitest::waitFor([&] { return !hidden(w, "#share-save"); }));
  EXPECT_EQ("Save picture", text(w, "#share-save"));
  ScreenSharingObserver* o = tvrq::Singleton<ScreenSharingObserver>::instance();
  o->start();
  // No picture comes: said, and Save picture is there again.
  ASSERT_TRUE(clickFor(w, "#share-save", [&] { return o->hasPendingRequest(); }));
  EXPECT_TRUE(uitest::waitFor([&] { return state(w, "notice") == "No picture yet"; }))
      << state(w, "notice");
  EXPECT_EQ("Save picture", text(w, "#share-save"));

  // A picture with rows longer than its width: saved as its pixels.
  const uint32_t width = 67, height = 41, pad = 3;
  std::vector<uint32_t> px(size_t(width + pad) * height, 0xFF00FF00u);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      px[size_t(y) * (width + pad) + x] =
          0xFF000000u | (y * 5) << 16 | (x * 3) << 8 | ((x + y) & 0xFF);
  KVXScreenImage image;
  image.pixels = px.data();
  image.width = width, image.height = height, image.stride = (width + pad) * 4;
  image.cropRight = int32_t(width), image.cropBottom = int32_t(height);
  saveAs(w, image, "shared.png");
  const std::string png = temp.path() + "/shared.png";
  ASSERT_TRUE(uitest::waitFor([&] { return state(w, "notice") == "Picture saved: shared.png"; }))
      << state(w, "notice");
  GError* error = nullptr;
  GdkPixbuf* read = gdk_pixbuf_new_from_file(png.c_str(), &error);
  ASSERT_TRUE(read) << (error ? error->message : "");
  ASSERT_EQ(int(width), gdk_pixbuf_get_width(read));
  ASSERT_EQ(int(height), gdk_pixbuf_get_height(read));
  const int channels = gdk_pixbuf_get_n_channels(read), stride = gdk_pixbuf_get_rowstride(read);
  const guchar* data = gdk_pixbuf_get_pixels(read);
  int differ = 0;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const guchar* p = data + y * stride + x * channels;
      const uint32_t want = px[size_t(y) * (width + pad) + x];
      differ +=
          p[0] != ((want >> 16) & 0xFF) || p[1] != ((want >> 8) & 0xFF) || p[2] != (want & 0xFF);
    }
  g_object_unref(read);
  EXPECT_EQ(0, differ);

  // A JPEG by its name's ending.
  saveAs(w, image, "shared.jpg");
  ASSERT_TRUE(uitest::waitFor([&] { return state(w, "notice") == "Picture saved: shared.jpg"; }))
      << state(w, "notice");
  std::ifstream jpeg(temp.path() + "/shared.jpg", std::ios::binary);
  char magic[3] = {};
  jpeg.read(magic, 3);
  EXPECT_EQ(std::string("\xFF\xD8\xFF", 3), std::string(magic, 3));
  stopSharing(w);
  EXPECT_TRUE(uitest::waitFor([&] { return hidden(w, "#share-save"); }));
  closeWindow(w);
}

// The presenter of a screen has no board of its own here (its screen is
// never shown back): the sharing strip lets the others draw, shows whether
// they may and clears what they drew; a shared whiteboard is drawn on.
class MeetingWhiteboardStrip : public MeetingOwnShare {
protected:
  void afterWindows() override { video::whiteboard_stream::release(500); }
};

TEST_F(MeetingWhiteboardStrip, APresentersStripLetsOthersDrawAndItsWhiteboardIsShown) {
  uifix::Window* w = openMeeting();
  openPicker(w);
  startChosen(w);
  presenting(w);
  RefObj::Ptr<WhiteBoard::Painter> p(new WhiteBoard::LocalPainter(3, 5, 1280, 720, 0xFFFFFFFF));
  p->release();
  fromSdk([&] { wiring->screenSharingDelegate->screenSharingRequestedPainterReady(p); });
  ASSERT_TRUE(uitest::waitFor([&] { return !hidden(w, "#share-draw"); }));
  EXPECT_TRUE(hidden(w, "#screen")) << "the own screen is not shown back";
  EXPECT_TRUE(hidden(w, "#board-tools"));
  EXPECT_EQ("Let others draw", text(w, "#share-draw"));
  ASSERT_TRUE(clickFor(w, "#share-draw",
                       [&] { return calledWith("screen setRemoteWhiteboardAllowed 1"); }));
  fromSdk([this] { wiring->screenSharingDelegate->screenSharingWhiteboardAllowed(true); });
  ASSERT_TRUE(uitest::waitFor([&] { return text(w, "#share-draw") == "Stop others drawing"; }));
  EXPECT_EQ("on", classOf(w, "#share-draw"));
  picture(w, "#share-bar", "meeting-share-strip-draw");
  ASSERT_TRUE(clickFor(w, "#share-clear",
                       [&] { return state(w, "notice") == "All drawings were cleared"; }));
  stopSharing(w);
  fromSdk([this] { wiring->screenSharingDelegate->screenSharingStreamStopped(5); });
  EXPECT_TRUE(uitest::waitFor([&] { return hidden(w, "#share-draw"); }));

  // A shared whiteboard: shown to draw on, with its tools.
  openPicker(w);
  run(w, "share:choose|4");
  startChosen(w);
  presenting(w);
  // The session's presenter: its painter's whole page is shown.
  session->screenPresenter = true;
  fromSdk([&] { wiring->screenSharingDelegate->screenSharingRequestedPainterReady(p); });
  ASSERT_TRUE(uitest::waitFor([&] { return !hidden(w, "#board-tools"); }));
  EXPECT_FALSE(hidden(w, "#screen-board"));
  EXPECT_TRUE(uitest::waitFor([&] { return hidden(w, "#share-draw"); }))
      << "the tools have Let others draw";
  EXPECT_FALSE(hidden(w, "#board-let-draw"));
  const std::vector<int> page = box(w, "#screen-board");
  ASSERT_EQ(4u, page.size());
  EXPECT_TRUE(shows(w, "#screen-board", 0xFFFFFF, page[2] / 2, page[3] / 2))
      << "the painter's white page";
  screenshot(w, "meeting-own-whiteboard");
  stopSharing(w);
  EXPECT_TRUE(uitest::waitFor([&] { return hidden(w, "#board-tools"); }));
  closeWindow(w);
}

// ---- the video statistics ----

class VideoStatisticsWindow : public MeetingWindowTest {};

// From More: each sent layer, each received tile by its attendee's name,
// the totals, the sharing's delay and the camera's rates, "–" for what the
// engine does not have; read again each second; Escape closes it.
TEST_F(VideoStatisticsWindow, ItShowsEachStreamByNameReadsEachSecondAndSaysDashForNothing) {
  uifix::Window* w = openMeeting();
  threeAttendees(w);
  ASSERT_EQ("true", run(w, "stats:canned"));
  feed(w, R"([["video.presenter.changed", {"source": 0, "sessionId": 7, "blackScreen": false}]])");
  ASSERT_TRUE(clickFor(w, "#more", [&] { return !hidden(w, "#more-menu"); }));
  EXPECT_EQ("Video statistics", text(w, "#more-video-stats .words"));
  ASSERT_TRUE(clickFor(w, "#more-video-stats", [&] { return !hidden(w, "#video-stats"); }));
  EXPECT_TRUE(hidden(w, "#more-menu"));
  EXPECT_EQ("Video statistics", text(w, "#stats-title"));
  const auto rows = [&] { return eval(w, "statsRows"); };
  ASSERT_TRUE(uitest::waitFor([&] {
    return rows().find("Sent 720|1280x720|") != std::string::npos;
  })) << rows();
  const std::string first = rows();
  const std::string dash = "\u2013";
  for (const std::string& want :
       {std::string("Sent 360|640x360|15|400Kb/s|") + dash,
        "Sent 180|" + dash + "|" + dash + "|" + dash + "|" + dash,
        std::string("Ann Host|320x180|15|300Kb/s|") + dash,
        std::string("Sending in all|1.5Mb/s (12.0MB)"),
        std::string("Receiving in all|300Kb/s (3.1MB)"), "Screen sharing sent|" + dash,
        "Screen sharing delay|" + dash, std::string("Camera picture|1280x720 \u2192 960x540"),
        std::string("Camera frames/s|30 / 30 / 28")})
    EXPECT_NE(std::string::npos, first.find(want)) << want << "\n" << first;
  picture(w, "#stats-box", "meeting-video-statistics-small", 2);
  // The sharing's delay as the handler tells it.
  feed(w, R"([["screenSharing.statistic_update", {"delay": 180}]])");
  EXPECT_NE(std::string::npos, rows().find("Screen sharing delay|180 ms")) << rows();
  // Read again each second: the sent rate moves.
  const std::string reads = state(w, "stats");
  EXPECT_TRUE(uitest::waitFor([&] {
    return rows().find("Sent 720|1280x720|") != std::string::npos && rows() != first &&
           state(w, "stats") != reads;
  })) << rows();
  key(w, GDK_KEY_Escape);
  EXPECT_TRUE(hidden(w, "#video-stats"));
  // Without figures at all (no video yet): said, every figure a dash.
  ASSERT_EQ("true", run(w, "stats:none"));
  ASSERT_EQ("true", run(w, "stats:open"));
  EXPECT_TRUE(uitest::waitFor([&] { return text(w, "#stats-note") == "No video statistics yet"; }));
  EXPECT_NE(std::string::npos, rows().find("Sent 720|" + dash + "|")) << rows();
  key(w, GDK_KEY_Escape);
  EXPECT_TRUE(hidden(w, "#video-stats"));
  // The application asks for it (its showVideoStatistics): opened, read.
  ASSERT_EQ("true", run(w, "stats:canned"));
  run(w, "app:video_statistics");
  EXPECT_FALSE(hidden(w, "#video-stats"));
  EXPECT_TRUE(uitest::waitFor([&] {
    return rows().find("Sent 720|1280x720|") != std::string::npos;
  })) << rows();
  closeWindow(w);
}

// ---- the host's people: the row menu, the lobby, raised hands, reactions ----

class MeetingPeopleControls : public MeetingPresenterHandOver {
protected:
  // The session knows the three attendees the events announce.
  void arrange(meetingdoubles::FakeSession& s) override {
    MeetingPresenterHandOver::arrange(s);
    const struct {
      tvrq::types::SessionId id;
      const char* name;
    } people[] = {{7, "Ann Host"}, {8, "Bo Muted"}, {9, "Cy Waiting"}};
    for (const auto& p : people) {
      s.attendee(p.id).name = p.name;
      s.attendee(p.id).primary = p.name;
    }
    s.attendee(5).primary = "Me Myself";
  }
  void clearCalls() {
    std::lock_guard<std::mutex> lock(session->callsLock);
    session->calls.clear();
  }
  // A waiting or asking row's name is shown in its row, left of its
  // buttons (not pushed under them out of sight in a narrow list).
  void expectNameBesideItsButtons(uifix::Window* w, const std::string& list) {
    const std::vector<int> row = box(w, (list + " .asking").c_str());
    const std::vector<int> who = box(w, (list + " .asking .who").c_str());
    const std::vector<int> yes = box(w, (list + " .asking button.yes").c_str());
    ASSERT_EQ(4u, row.size());
    ASSERT_EQ(4u, who.size());
    ASSERT_EQ(4u, yes.size());
    EXPECT_GT(who[2], 20) << "the name has room";
    EXPECT_GE(who[1], row[1]);
    EXPECT_LE(who[1] + who[3], row[1] + row[3]) << "the name below its row";
    EXPECT_LE(who[0] + who[2], yes[0]) << "the name under the buttons";
  }
  // A panel's whole title (its tooltip: the words may be cut in a narrow
  // list), after checking that the count shows whole.
  std::string panelTitle(uifix::Window* w, const std::string& panel) {
    const std::string whole = eval(w, "titleOf", value(aux::utf2w((panel + " .title").c_str())));
    const std::string count = text(w, (panel + " .title .count").c_str());
    EXPECT_FALSE(count.empty());
    EXPECT_EQ(whole.size() - count.size(), whole.rfind(count)) << whole << " / " << count;
    return whole;
  }
  // A panel's title text and its buttons side by side in the title row.
  void expectTitleBesideItsButtons(uifix::Window* w, const char* title,
                                   const std::vector<const char*>& buttons) {
    const std::vector<int> t = box(w, title);
    ASSERT_EQ(4u, t.size());
    EXPECT_GT(t[2], 40) << "the title has room";
    for (const char* b : buttons) {
      const std::vector<int> at = box(w, b);
      ASSERT_EQ(4u, at.size());
      EXPECT_LE(t[0] + t[2], at[0]) << b << " over the title";
      EXPECT_LT(at[1], t[1] + t[3]) << b << " under the title";
    }
  }
  // The question over the window answered by its first button.
  void answerYes(uifix::Window* w, const std::function<bool()>& done) {
    ASSERT_FALSE(hidden(w, "#people-question"));
    ASSERT_TRUE(uitest::waitFor([&] {
      const std::vector<int> b = box(w, "#people-yes");
      return b.size() == 4 && b[2] > 0 && b[3] > 0;
    }));
    ASSERT_TRUE(clickFor(w, "#people-yes", done));
  }
  // A click once the element is laid out (a box just shown has none yet).
  bool clickShown(uifix::Window* w, const char* selector) {
    if (!uitest::waitFor([&] {
          const std::vector<int> b = box(w, selector);
          return b.size() == 4 && b[2] > 0 && b[3] > 0;
        }))
      return false;
    return click(w, selector);
  }
  bool noticeBecomes(uifix::Window* w, const std::string& want) {
    return uitest::waitFor([&] { return state(w, "notice") == want; });
  }
  std::string people(uifix::Window* w, const char* key) {
    return run(w, std::string("peopleState:") + key);
  }
};

TEST_F(MeetingPeopleControls, TheRowMenuRenamesMakesHostAndRemovesAfterAsking) {
  uifix::Window* w = openAsHost();
  // Rename: an empty name is refused in words; Enter renames.
  byKeys(w, 1, "#menu-rename");
  EXPECT_EQ("Rename Ann Host", text(w, "#people-text"));
  EXPECT_EQ("Ann Host", run(w, "value:#people-input"));
  run(w, "set:#people-input|   ");
  answerYes(w, [&] { return text(w, "#people-note") == "Enter a name"; });
  EXPECT_FALSE(hidden(w, "#people-question"));
  run(w, "set:#people-input|Ann  Chair");
  picture(w, "#people-box", "meeting-rename-small", 2);
  key(w, GDK_KEY_Return);
  ASSERT_TRUE(uitest::waitFor([&] { return calledWith("attendee 7 setCustomName Ann Chair"); }));
  EXPECT_TRUE(hidden(w, "#people-question"));
  EXPECT_EQ("Renaming Ann Host\u2026", state(w, "notice"));
  session->attendee(7).name = "Ann Chair";
  fromSdk([this] {
    wiring->bundledAttendeeDelegate->onAttendeeCustomNameChanged(7, "Ann Chair", true);
  });
  EXPECT_TRUE(noticeBecomes(w, "Renamed to Ann Chair")) << state(w, "notice");

  // Make host, then participant again: the menu item follows the role.
  byKeys(w, 2, "#menu-role");
  EXPECT_TRUE(uitest::waitFor([&] { return calledWith("attendee 8 requestRole 1"); }));
  fromSdk([this] {
    wiring->bundledAttendeeDelegate->onAttendeeRoleChanged(8, tvrq::types::CallRole::Moderator);
  });
  EXPECT_TRUE(noticeBecomes(w, "Bo Muted is a host now")) << state(w, "notice");
  ASSERT_EQ("true", run(w, "menu:2"));
  EXPECT_EQ("Make participant", text(w, "#menu-role"));
  key(w, GDK_KEY_Escape);
  byKeys(w, 2, "#menu-role");
  EXPECT_TRUE(uitest::waitFor([&] { return calledWith("attendee 8 requestRole 2"); }));

  // Remove asks first: Escape keeps Cy; a refusal, then the leave, in words.
  byKeys(w, 3, "#menu-drop");
  EXPECT_EQ("Remove Cy Waiting from the meeting?", text(w, "#people-text"));
  EXPECT_TRUE(shows(w, "#people-yes", kLeave, 3, 3)) << "Remove in red";
  screenshot(w, "meeting-remove-question");
  key(w, GDK_KEY_Escape);
  EXPECT_TRUE(hidden(w, "#people-question"));
  EXPECT_FALSE(calledWith("attendee 9 drop"));
  byKeys(w, 3, "#menu-drop");
  answerYes(w, [&] { return calledWith("attendee 9 drop"); });
  fromSdk([this] { wiring->bundledAttendeeDelegate->onAttendeeDropFailed(9, 4); });
  EXPECT_TRUE(noticeBecomes(w, "Cy Waiting could not be removed (reason 4)")) << state(w, "notice");
  byKeys(w, 3, "#menu-drop");
  answerYes(w, [&] { return callCount("attendee 9 drop") == 2; });
  fromSdk([this] {
    session->removeAttendee(9);
    wiring->bundledAttendeeDelegate->onAttendeeLeft(9);
  });
  EXPECT_TRUE(noticeBecomes(w, "Cy Waiting was removed from the meeting")) << state(w, "notice");
  EXPECT_TRUE(uitest::waitFor(
      [&] { return eval(w, "meeting.json").find(R"("order":[5,7,8])") != std::string::npos; }));

  // No answer in time: said.
  byKeys(w, 2, "#menu-rename");
  run(w, "set:#people-input|Bo Quiet");
  answerYes(w, [&] { return calledWith("attendee 8 setCustomName Bo Quiet"); });
  run(w, "later:11000");
  EXPECT_EQ("Bo Muted could not be renamed", state(w, "notice"));
  run(w, "later:0");

  // A participant renames only itself.
  feed(w, R"([["attendee.role_changed", {"sessionId": 5, "role": 2}]])");
  ASSERT_EQ("true", run(w, "menu:1"));
  for (const char* item : {"#menu-rename", "#menu-role", "#menu-drop", "#menu-hangup"})
    EXPECT_TRUE(hidden(w, item)) << item;
  key(w, GDK_KEY_Escape);
  ASSERT_EQ("true", run(w, "menu:0"));
  EXPECT_FALSE(hidden(w, "#menu-rename"));
  EXPECT_EQ("Change my name\u2026", text(w, "#menu-rename"));
  EXPECT_EQ("false", run(w, "people:remove|7"));
  closeWindow(w);
}

TEST_F(MeetingPeopleControls, TheLobbyLetsPeopleInOrRefusesThemAndTheWaitingUserIsTold) {
  // The window's first size (the attendee list at its narrowest).
  uifix::Window* w = openAsHost(900, 600);
  // The host turns the lobby on; the session's mode is what the menu says.
  ASSERT_TRUE(clickFor(w, "#host", [&] { return !hidden(w, "#host-menu"); }));
  EXPECT_EQ("Let new people wait in the lobby", text(w, "#host-lobby"));
  ASSERT_TRUE(clickFor(w, "#host-lobby", [&] { return calledWith("setLobbyMode 2"); }));
  EXPECT_EQ("Turning the lobby on\u2026", state(w, "notice"));
  fromSdk([this] { wiring->sessionDelegate->sessionLobbyMode(tvrq::types::LobbyMode::Wait); });
  EXPECT_TRUE(noticeBecomes(w, "New people now wait in the lobby")) << state(w, "notice");
  EXPECT_EQ("Let new people in at once", text(w, "#host-lobby"));

  // Two knock: both wait, each with Admit and Refuse.
  for (tvrq::types::SessionId id : {21u, 22u})
    session->attendee(id).lobby = true;
  session->attendee(21).name = "Lee Knocking";
  session->attendee(22).name = "Max Knocking";
  fromSdk([this] {
    wiring->bundledAttendeeDelegate->onAttendeeJoined(21);
    wiring->bundledAttendeeDelegate->onAttendeeJoined(22);
  });
  ASSERT_TRUE(uitest::waitFor([&] { return !hidden(w, "#lobby-panel"); }));
  EXPECT_EQ("Waiting to join (2)", panelTitle(w, "#lobby-panel"));
  EXPECT_EQ(R"(["Refuse","Admit","Refuse","Admit"])",
            eval(w, "textsOf", value("#lobby-list .asking button")));
  // The names, cut in the narrow list, whole in the rows' tooltips.
  EXPECT_EQ("Lee Knocking", eval(w, "titleOf", value("#lobby-list .asking:nth-child(1)")));
  EXPECT_EQ("Max Knocking", eval(w, "titleOf", value("#lobby-list .asking:nth-child(2)")));
  EXPECT_EQ(0u, text(w, "#lobby-list .asking .who .name").find("Lee"));
  EXPECT_TRUE(shows(w, "#lobby-panel", 0xfff4d6, 3, 3));
  EXPECT_TRUE(shows(w, "#lobby-list .asking button.yes", 0x2e7d32, 3, 3));
  expectNameBesideItsButtons(w, "#lobby-list");
  expectTitleBesideItsButtons(w, "#lobby-title", {"#lobby-admit-all"});
  picture(w, "#attendees", "meeting-lobby-small", 0, 200);
  ASSERT_TRUE(clickFor(w, "#lobby-list .asking button.yes",
                       [&] { return calledWith("attendee 21 lobbyAdmit"); }));
  EXPECT_EQ("Letting Lee Knocking in\u2026", state(w, "notice"));
  fromSdk([this] {
    session->attendee(21).lobby = false;
    wiring->bundledAttendeeDelegate->onAttendeeLobbyAdmit(21);
  });
  EXPECT_TRUE(noticeBecomes(w, "Lee Knocking was let in")) << state(w, "notice");
  EXPECT_EQ("Waiting to join (1)", panelTitle(w, "#lobby-panel"));
  ASSERT_TRUE(clickFor(w, "#lobby-list .asking button.no",
                       [&] { return calledWith("attendee 22 lobbyReject"); }));
  fromSdk([this] {
    session->attendee(22).lobby = false;
    wiring->bundledAttendeeDelegate->onAttendeeLobbyReject(22);
  });
  EXPECT_TRUE(noticeBecomes(w, "Max Knocking was not let in")) << state(w, "notice");
  EXPECT_TRUE(hidden(w, "#lobby-panel"));
  // No answer to the lobby's switch: said.
  ASSERT_TRUE(clickFor(w, "#host", [&] { return !hidden(w, "#host-menu"); }));
  ASSERT_TRUE(clickFor(w, "#host-lobby", [&] { return calledWith("setLobbyMode 1"); }));
  run(w, "later:11000");
  EXPECT_EQ("The lobby could not be switched", state(w, "notice"));
  run(w, "later:0");

  // The waiting user's own view: told, then let in; or refused.
  fromSdk([this] {
    session->attendee(5).lobby = true;
    wiring->sessionDelegate->sessionJoined();
  });
  ASSERT_TRUE(uitest::waitFor([&] { return !hidden(w, "#lobby-wait"); }));
  EXPECT_EQ("Waiting for the host to let you in", text(w, "#lobby-wait-text"));
  EXPECT_TRUE(hidden(w, "#lobby-panel")) << "the own wait is no row to admit";
  EXPECT_EQ("Leave", run(w, "focused:"));
  screenshot(w, "meeting-lobby-waiting");
  picture(w, "#lobby-wait-box", "meeting-lobby-waiting-small", 2);
  fromSdk([this] { wiring->sessionDelegate->sessionLobbyAdmit(); });
  EXPECT_TRUE(uitest::waitFor([&] { return hidden(w, "#lobby-wait"); }));
  EXPECT_EQ("The host let you in", state(w, "notice"));
  fromSdk([this] { wiring->sessionDelegate->sessionJoined(); });
  ASSERT_TRUE(uitest::waitFor([&] { return !hidden(w, "#lobby-wait"); }));
  fromSdk([this] { wiring->sessionDelegate->sessionLobbyReject(); });
  EXPECT_TRUE(uitest::waitFor(
      [&] { return text(w, "#lobby-wait-text") == "The host did not let you in"; }));
  ASSERT_TRUE(clickFor(w, "#lobby-wait-leave", [&] { return hidden(w, "#lobby-wait"); }));
  closeWindow(w);
}

// A waiting name too long for the lobby's row ends in an ellipsis before
// Refuse and Admit (the whole name in the row's tooltip), at the window's
// smallest size and again, longer, in the wider list of a wide window;
// the buttons stay in the list and let the guest in.
TEST_F(MeetingPeopleControls, ALongWaitingNameEndsInAnEllipsisBeforeItsButtons) {
  uifix::Window* w = openAsHost(640, 420);
  const std::string whole = "Lobby Guest From The Front Desk";
  session->attendee(23).lobby = true;
  session->attendee(23).name = whole;
  fromSdk([this] { wiring->bundledAttendeeDelegate->onAttendeeJoined(23); });
  ASSERT_TRUE(uitest::waitFor([&] { return !hidden(w, "#lobby-panel"); }));
  std::string before;
  for (const std::pair<int, int>& size :
       std::vector<std::pair<int, int>>{{640, 420}, {1400, 800}}) {
    SCOPED_TRACE(size.first);
    GtkWidget* top = gtk_widget_get_toplevel(w->get_hwnd());
    gtk_window_resize(GTK_WINDOW(top), size.first, size.second);
    std::string shown;
    EXPECT_TRUE(uitest::waitFor([&] {
      shown = text(w, "#lobby-list .asking .who .name");
      return shown != before && shown.size() > 4 && shown.substr(shown.size() - 3) == "\u2026";
    })) << shown;
    EXPECT_EQ(0u, whole.find(shown.substr(0, shown.size() - 3))) << shown;
    EXPECT_LT(before.size(), shown.size()) << "the wider list shows more of the name";
    before = shown;
    EXPECT_EQ(whole, eval(w, "titleOf", value("#lobby-list .asking")));
    expectNameBesideItsButtons(w, "#lobby-list");
    const std::vector<int> list = box(w, "#lobby-list");
    ASSERT_EQ(4u, list.size());
    for (const char* b : {"#lobby-list .asking button.yes", "#lobby-list .asking button.no"}) {
      const std::vector<int> at = box(w, b);
      ASSERT_EQ(4u, at.size()) << b;
      EXPECT_GE(at[0], list[0]) << b;
      EXPECT_LE(at[0] + at[2], list[0] + list[2]) << b;
    }
  }
  ASSERT_TRUE(clickFor(w, "#lobby-list .asking button.yes",
                       [&] { return calledWith("attendee 23 lobbyAdmit"); }));
  closeWindow(w);
}

TEST_F(MeetingPeopleControls, RaisedHandsTalkInTurnAndTheHostClearsThem) {
  uifix::Window* w = openAsHost(900, 600);
  // The host starts questions and answers.
  ASSERT_TRUE(clickFor(w, "#host", [&] { return !hidden(w, "#host-menu"); }));
  EXPECT_EQ("Start questions and answers", text(w, "#host-qa"));
  ASSERT_TRUE(clickFor(w, "#host-qa", [&] { return calledWith("setQAMode 1"); }));
  fromSdk([this] { wiring->sessionDelegate->sessionQAModeChanged(true); });
  EXPECT_TRUE(noticeBecomes(w, "Questions and answers: raise your hand to talk"))
      << state(w, "notice");
  EXPECT_EQ("End questions and answers", text(w, "#host-qa"));
  // Ann and Bo raise their hands: listed in order, marked on their rows.
  fromSdk([this] {
    wiring->bundledAttendeeDelegate->onAttendeeQARequestChanged(7, true);
    wiring->bundledAttendeeDelegate->onAttendeeQARequestChanged(8, true);
  });
  ASSERT_TRUE(uitest::waitFor([&] { return !hidden(w, "#hands-panel"); }));
  EXPECT_EQ("Raised hands (2)", panelTitle(w, "#hands-panel"));
  EXPECT_EQ(R"(["AllowAnn Host","AllowBo Muted"])",
            eval(w, "textsOf", value("#hands-list .asking")));
  // Both rows say so: Bo's beside his shortened name; Ann's, with the Host
  // tag, has no room for it beside enough of her name: its tooltip.
  EXPECT_EQ("[\"Me MyselfHost\",\"Ann HostHost\",\"Bo M\u2026 \u00b7 hand raised\",\"on holdCy "
            "Waiting\"]",
            eval(w, "textsOf", value("#attendee-list .attendee")));
  EXPECT_EQ("Ann Host \u00b7 hand raised",
            eval(w, "titleOf", value("#attendee-list .attendee:nth-child(2)")));
  EXPECT_EQ("[]", eval(w, "hiddenNames"));
  expectNameBesideItsButtons(w, "#hands-list");
  expectTitleBesideItsButtons(w, "#hands-title", {"#hands-next", "#hands-clear"});
  picture(w, "#attendees", "meeting-hands-small", 0, 200);
  // The host's own hand too: its row (name, note, Host, icons) has no room
  // for the note; the name stays in view and the note goes to its tooltip.
  fromSdk([this] { wiring->bundledAttendeeDelegate->onAttendeeQARequestChanged(5, true); });
  ASSERT_TRUE(uitest::waitFor([&] { return panelTitle(w, "#hands-panel") == "Raised hands (3)"; }));
  EXPECT_EQ("[]", eval(w, "hiddenNames")) << eval(w, "textsOf", value("#attendee-list .attendee"));
  fromSdk([this] { wiring->bundledAttendeeDelegate->onAttendeeQARequestChanged(5, false); });
  ASSERT_TRUE(uitest::waitFor([&] { return panelTitle(w, "#hands-panel") == "Raised hands (2)"; }));
  // Allow lets Ann talk; Talk next and Clear reach the session.
  ASSERT_TRUE(clickFor(w, "#hands-list .asking button.yes",
                       [&] { return calledWith("attendee 7 qaAllowTalk 1"); }));
  fromSdk([this] {
    wiring->bundledAttendeeDelegate->onAttendeeQARequestChanged(7, false);
    wiring->bundledAttendeeDelegate->onAttendeeQATalkChanged(7, true);
  });
  EXPECT_TRUE(noticeBecomes(w, "Ann Host may talk now")) << state(w, "notice");
  EXPECT_EQ(R"(["StopAnn Hosttalking","AllowBo Muted"])",
            eval(w, "textsOf", value("#hands-list .asking")));
  EXPECT_EQ("Raised hands (1)", panelTitle(w, "#hands-panel"));
  ASSERT_TRUE(clickFor(w, "#hands-list .asking button.no",
                       [&] { return calledWith("attendee 7 qaAllowTalk 0"); }));
  ASSERT_TRUE(clickFor(w, "#hands-next", [&] { return calledWith("qaTalkNext"); }));
  ASSERT_TRUE(clickFor(w, "#hands-clear", [&] { return calledWith("qaClearQueue"); }));
  fromSdk([this] {
    wiring->bundledAttendeeDelegate->onAttendeeQATalkChanged(7, false);
    wiring->bundledAttendeeDelegate->onAttendeeQARequestChanged(8, false);
  });
  EXPECT_TRUE(uitest::waitFor([&] { return hidden(w, "#hands-panel"); }));

  // A participant's own hand: pending, raised, then let to talk; no
  // answer in time is said.
  feed(w, R"([["attendee.role_changed", {"sessionId": 5, "role": 2}]])");
  EXPECT_EQ("Raise hand", text(w, "#hand-label"));
  ASSERT_TRUE(clickFor(w, "#hand", [&] { return calledWith("attendee 5 qaRequest 1"); }));
  EXPECT_TRUE(shows(w, "#hand", kPending, 2, 2));
  fromSdk([this] { wiring->bundledAttendeeDelegate->onAttendeeQARequestChanged(5, true); });
  EXPECT_TRUE(noticeBecomes(w, "Your hand is raised")) << state(w, "notice");
  EXPECT_EQ("Lower hand", text(w, "#hand-label"));
  EXPECT_TRUE(shows(w, "#hand", kOn, 2, 2));
  EXPECT_TRUE(hidden(w, "#hands-panel")) << "only the host lets people talk";
  fromSdk([this] { wiring->bundledAttendeeDelegate->onAttendeeQATalkChanged(5, true); });
  EXPECT_TRUE(noticeBecomes(w, "The host lets you talk now")) << state(w, "notice");
  EXPECT_EQ("You may talk", text(w, "#hand-label"));
  fromSdk([this] { wiring->bundledAttendeeDelegate->onAttendeeQATalkChanged(5, false); });
  EXPECT_TRUE(noticeBecomes(w, "Your turn to talk ended")) << state(w, "notice");
  ASSERT_TRUE(clickFor(w, "#hand", [&] { return callCount("attendee 5 qaRequest 1") == 2; }));
  run(w, "later:11000");
  EXPECT_EQ("Your hand could not be raised or lowered", state(w, "notice"));
  closeWindow(w);
}

TEST_F(MeetingPeopleControls, ReactionsShowOnTheRowsAndNarrowTheList) {
  // Wide enough for React in the bar (narrower, it folds into More).
  uifix::Window* w = openMeeting(1280, 700);
  threeAttendees(w);
  // The bar's React: a menu of reactions over the bar, by keys too.
  ASSERT_TRUE(clickFor(w, "#react", [&] { return !hidden(w, "#react-menu"); }));
  EXPECT_EQ(R"(["Yes","Funny","Wow","Love it","Great","Sad","Take back my reaction"])",
            eval(w, "textsOf", value("#react-menu button")));
  EXPECT_EQ("Yes", run(w, "focused:"));
  picture(w, "#react-menu", "meeting-reactions-small", 2);
  key(w, GDK_KEY_Down);
  key(w, GDK_KEY_Down);
  key(w, GDK_KEY_Down);
  EXPECT_EQ("Love it", run(w, "focused:"));
  key(w, GDK_KEY_Return);
  ASSERT_TRUE(uitest::waitFor([&] { return calledWith("reactWithEmoji 4"); }));
  EXPECT_TRUE(hidden(w, "#react-menu"));
  EXPECT_EQ("You reacted: Love it", state(w, "notice"));
  // Everyone's reactions (the application passes them on): on the rows,
  // counted over the list; a count narrows the list to who reacted so.
  run(w, R"(app:attendee.reaction.changed|{"sessionId": 5, "code": 4})");
  run(w, R"(app:attendee.reaction.changed|{"sessionId": 7, "code": 4})");
  run(w, R"(app:attendee.reaction.changed|{"sessionId": 8, "code": 2})");
  ASSERT_FALSE(hidden(w, "#reactions-bar"));
  EXPECT_EQ(R"(["1","2"])", eval(w, "textsOf", value("#reactions-bar button")));
  EXPECT_EQ("Show only who reacted: Love it",
            run(w, "attr:#reactions-bar button:last-child|title"));
  EXPECT_GT(pixelsNear(w, "#attendee-list", 0x1a5fb4), 30) << "the rows' reaction marks";
  ASSERT_TRUE(
      clickFor(w, "#reactions-bar button:last-child", [&] { return people(w, "filter") == "4"; }));
  EXPECT_EQ("on", classOf(w, "#reactions-bar button:last-child"));
  ASSERT_TRUE(
      clickFor(w, "#reactions-bar button:last-child", [&] { return people(w, "filter") == "0"; }));
  // Taken back: the own mark goes; Escape closes the menu.
  ASSERT_TRUE(clickFor(w, "#react", [&] { return !hidden(w, "#react-menu"); }));
  ASSERT_TRUE(
      clickFor(w, "#react-menu button:last-child", [&] { return calledWith("reactWithEmoji 0"); }));
  EXPECT_EQ("Your reaction was taken back", state(w, "notice"));
  ASSERT_TRUE(clickFor(w, "#react", [&] { return !hidden(w, "#react-menu"); }));
  EXPECT_TRUE(run(w, "has:#react-menu button:last-child|disabled") == "true");
  key(w, GDK_KEY_Escape);
  EXPECT_TRUE(hidden(w, "#react-menu"));
  closeWindow(w);
}

// ---- a phone called into the meeting, breakout rooms ----

class MeetingBreakoutRooms : public MeetingPeopleControls {
protected:
  void arrange(meetingdoubles::FakeSession& s) override {
    MeetingPeopleControls::arrange(s);
    s.useRealSeats();
  }
};

TEST_F(MeetingBreakoutRooms, ACalledPhoneShowsHowItGoesAndHangsUp) {
  uifix::Window* w = openAsHost();
  // Without the meeting's dial-in number the call is not tried.
  ASSERT_TRUE(clickFor(w, "#host", [&] { return !hidden(w, "#host-menu"); }));
  ASSERT_TRUE(clickFor(w, "#host-dialout", [&] { return !hidden(w, "#people-question"); }));
  EXPECT_EQ("Call a phone into the meeting", text(w, "#people-text"));
  run(w, "set:#people-input|call me");
  answerYes(w, [&] {
    return text(w, "#people-note") == "Enter a phone number: digits, a + at the start";
  });
  run(w, "set:#people-input|+1 (555) 010-0199");
  answerYes(w, [&] {
    return text(w, "#people-note") == "This meeting has no dial-in number to call from";
  });
  run(w, "room:18005550100|7000001");
  screenshot(w, "meeting-dial-out");
  answerYes(w, [&] { return calledWith("dialout +15550100199 18005550100 7000001 "); });
  EXPECT_TRUE(hidden(w, "#people-question"));
  EXPECT_EQ("Calling +15550100199\u2026", state(w, "notice"));
  // The bridge reports the call: its row says how it goes.
  fromSdk([this] {
    wiring->sessionDelegate->dialoutStarted(30000);
    wiring->sessionDelegate->dialoutState(30000, tvrq::types::DialoutState::Ringing);
  });
  // The row's whole words are its tooltip when the name is cut.
  const auto row = [&] {
    const std::string title = run(w, "attr:#attendee-list .dialout|title");
    if (title != "null" && title != "(none)") return title;
    const value v = sciter::parse_json_literal(
        aux::utf2w(eval(w, "textsOf", value("#attendee-list .dialout")).c_str()));
    return v.is_array() && v.length() == 1 ? aux::w2utf(std::u16string(v.get_item(0).get_chars()))
                                           : std::string();
  };
  EXPECT_TRUE(uitest::waitFor([&] { return row() == "Calling +15550100199 \u00b7 Ringing"; }))
      << row();
  fromSdk(
      [this] { wiring->sessionDelegate->dialoutState(30000, tvrq::types::DialoutState::Answer); });
  EXPECT_TRUE(uitest::waitFor([&] { return row() == "Calling +15550100199 \u00b7 Answered"; }))
      << row();
  picture(w, "#attendees", "meeting-dial-out-row-small", 0, 200);
  // Its row's menu hangs up (only that).
  // The call's row follows the attendees the session lists (the own one).
  ASSERT_EQ("true", run(w, "menu:1")) << eval(w, "meeting.lists.json");
  EXPECT_TRUE(hidden(w, "#menu-mute"));
  EXPECT_TRUE(hidden(w, "#menu-presenter"));
  ASSERT_FALSE(hidden(w, "#menu-hangup"));
  ASSERT_TRUE(clickFor(w, "#menu-hangup", [&] { return calledWith("dialoutDrop 30000"); }));
  EXPECT_EQ("Hanging up\u2026", state(w, "notice"));
  // A call the bridge cannot make is said.
  fromSdk([this] { wiring->sessionDelegate->dialoutFailed(3); });
  EXPECT_TRUE(noticeBecomes(w, "The call to +15550100199 could not be made")) << state(w, "notice");
  closeWindow(w);
}

TEST_F(MeetingBreakoutRooms, TheHostMakesRoomsMovesPeopleInAndOutAndClosesThem) {
  uifix::Window* w = openAsHost();
  ASSERT_TRUE(clickFor(w, "#host", [&] { return !hidden(w, "#host-menu"); }));
  ASSERT_TRUE(clickFor(w, "#host-rooms", [&] { return !hidden(w, "#people-question"); }));
  EXPECT_EQ("2", text(w, "#people-number"));
  ASSERT_TRUE(uitest::waitFor(
      [&] { return box(w, "#people-more").size() == 4 && box(w, "#people-more")[2] > 0; }));
  ASSERT_TRUE(clickFor(w, "#people-more", [&] { return text(w, "#people-number") == "3"; }));
  picture(w, "#people-box", "meeting-rooms-question-small", 2);
  answerYes(w, [&] { return calledWith("rooms.create 3"); });
  EXPECT_EQ("Making 3 rooms\u2026", state(w, "notice"));
  fromSdk([this] { wiring->sessionDelegate->sessionSubConferenceRoomsChanged({1, 2, 3}); });
  EXPECT_TRUE(noticeBecomes(w, "Open rooms: 1, 2, 3")) << state(w, "notice");
  ASSERT_TRUE(uitest::waitFor([&] { return !hidden(w, "#rooms-panel"); }));
  // Room 1's people: nobody yet; Add people lists everyone else.
  ASSERT_TRUE(uitest::waitFor([&] { return box(w, "#rooms-list [data-room=\"1\"]").size() == 4; }));
  ASSERT_TRUE(
      clickFor(w, "#rooms-list [data-room=\"1\"]", [&] { return !hidden(w, "#room-popup"); }));
  EXPECT_EQ("Room 1", text(w, "#room-title"));
  EXPECT_TRUE(
      uitest::waitFor([&] { return text(w, "#room-list") == "Nobody is in this room yet"; }));
  ASSERT_TRUE(clickShown(w, "#room-add"));
  EXPECT_TRUE(uitest::waitFor([&] {
    return eval(w, "textsOf", value("#room-list .asking")) ==
           R"(["Move hereMe Myself","Move hereAnn Host","Move hereBo Muted","Move hereCy Waiting"])";
  })) << eval(w, "textsOf", value("#room-list .asking"));
  screenshot(w, "meeting-room-popup");
  picture(w, "#room-box", "meeting-room-popup-small", 2);
  // Ann moved in: the session confirms, the lists follow.
  ASSERT_TRUE(clickFor(w, "#room-list .asking:nth-child(2) button",
                       [&] { return calledWith("attendee 7 enterSubconference 1"); }));
  EXPECT_EQ("Moving Ann Host to room 1\u2026", state(w, "notice"));
  fromSdk([this] {
    session->attendee(7).room = 1;
    wiring->attendeeDelegate->onAttendeeSubConferenceEnter(7, 1);
    wiring->bundledAttendeeDelegate->onAttendeeSubConferenceEnter(7, 1);
  });
  EXPECT_TRUE(noticeBecomes(w, "Ann Host is in room 1")) << state(w, "notice");
  EXPECT_TRUE(uitest::waitFor([&] {
    return eval(w, "textsOf", value("#room-list .asking")).find("Ann Host") == std::string::npos;
  })) << eval(w, "textsOf", value("#room-list .asking"));
  ASSERT_TRUE(clickShown(w, "#room-in"));
  EXPECT_TRUE(uitest::waitFor([&] {
    return eval(w, "textsOf", value("#room-list .asking")) == R"(["Move outAnn Host"])";
  })) << eval(w, "textsOf", value("#room-list .asking"));
  // By keys: the arrow chooses Ann, Enter moves her out.
  run(w, "focus:#room-list");
  key(w, GDK_KEY_Down);
  key(w, GDK_KEY_Return);
  EXPECT_TRUE(uitest::waitFor([&] { return calledWith("attendee 7 leaveSubconference"); }));
  run(w, "later:11000");
  EXPECT_EQ("Ann Host could not be moved", state(w, "notice"));
  run(w, "later:0");
  key(w, GDK_KEY_Escape);
  EXPECT_TRUE(hidden(w, "#room-popup"));
  // Room 1 closed from its own list: the others stay.
  ASSERT_TRUE(
      clickFor(w, "#rooms-list [data-room=\"1\"]", [&] { return !hidden(w, "#room-popup"); }));
  ASSERT_TRUE(clickFor(w, "#room-end", [&] { return calledWith("rooms.update 2 3"); }));
  EXPECT_TRUE(hidden(w, "#room-popup"));
  EXPECT_EQ("Closing room 1\u2026", state(w, "notice"));
  // Close all from the rooms question.
  ASSERT_TRUE(clickFor(w, "#host", [&] { return !hidden(w, "#host-menu"); }));
  EXPECT_EQ("Breakout rooms (1, 2, 3)\u2026", text(w, "#host-rooms"));
  ASSERT_TRUE(clickFor(w, "#host-rooms", [&] { return !hidden(w, "#people-question"); }));
  ASSERT_FALSE(hidden(w, "#people-extra"));
  EXPECT_EQ("Close all rooms", text(w, "#people-extra"));
  ASSERT_TRUE(clickFor(w, "#people-extra", [&] { return calledWith("rooms.closeAll"); }));
  fromSdk([this] { wiring->sessionDelegate->sessionSubConferenceRoomsChanged({}); });
  EXPECT_TRUE(noticeBecomes(w, "The breakout rooms are closed")) << state(w, "notice");
  EXPECT_TRUE(uitest::waitFor([&] { return hidden(w, "#rooms-panel"); }));
  closeWindow(w);
}

} // namespace meetingwindowtest
