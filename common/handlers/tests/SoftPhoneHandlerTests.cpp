// The soft-phone handler as the tray document's scripts use it: its call
// table (exact names and counts), the "phone." events with their keys and
// value kinds, script listeners calling back into it from inside an event
// (a drop inside "phone.new_call", a disconnect inside any event, which must
// not delete the phone whose report is being raised), the tracked call and
// the audio attendees of the meeting, the tones and the playback object;
// then the phone on the scripted SPP server: the connection's states, an
// incoming call declined, an outgoing call, a fresh phone after
// "phoneDisconnect", and an SMS through the chat mixer's SMS chat.

#include "UI/handlers/SoftPhoneUI.h"

#include "ChatMixer.h"
#include "CoreDoubles.h"
#include "CoreIOThread.h"
#include "KVXApplicationEvents.h"
#include "MainLoopWait.h"
#include "Mootline/PostCallbackProcessor.h"
#include "SDK/SdkAPI.h"
#include "SMSChat.h"
#include "SPC/ACall.h"
#include "SPC/AChatList.h"
#include "SPP/Misc.h"
#include "SoundFiles.h"
#include "ToneSignals.h"
#include "UI/IUserInterfaceHost.h"
#include "UI/handlers/PhoneTones.h"
#include "UI/windows/AppPaths.h"
#include "UIValue/TextConvert.h"
#include "Util/Singleton.h"
#include "support/DPServer.h"
#include "support/Nginx.h"
#include "support/Process.h"
#include "support/PulseAudio.h"
#include "support/TempDir.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sciter::value;

std::string jsonOf(const value& v) {
  return aux::w2utf(v.to_string(sciter::ConvertJsonLiteral));
}

// Each key of a map with the kind of its value, nested maps in braces: "s"
// plain string, "y" symbol, "i" integer, "b" boolean, "u" undefined.
std::string shapeOf(const value& v) {
  if (v.is_undefined()) return "u";
  if (v.is_symbol()) return "y";
  if (v.is_string()) return "s";
  if (v.is_int()) return "i";
  if (v.is_bool()) return "b";
  if (v.is_float()) return "f";
  if (!v.is_map()) return "?";
  std::string out = "{";
  for (size_t i = 0; i < v.length(); ++i) {
    const value key = v.key(i);
    if (i) out += ",";
    out += json::to_string(key) + ":" + shapeOf(v.get_item(key));
  }
  return out + "}";
}

struct Event {
  std::string name, json, shape;
  bool sync;
};

// The tray window's host as the handler sees it: every event recorded, and
// a script listener (`onEvent`) run inside a synchronous one, as the tray
// document's listeners run inside "view.app.sendEventSync".
class RecordingHost : public IUserInterfaceHost {
public:
  void Initialize(const value&) override {}
  void SendEvent(const std::u16string& name, const value& data) override {
    events.push_back({aux::w2utf(name), jsonOf(data), shapeOf(data), false});
  }
  void SendEventSync(const std::u16string& name, const value& data) override {
    events.push_back({aux::w2utf(name), jsonOf(data), shapeOf(data), true});
    if (onEvent) onEvent(events.back().name, data);
  }
  GtkWidget* GetWindow() override { return nullptr; }
  value call(const char*) override { return value(); }
  value call(const char*, const value&) override { return value(); }

  std::vector<std::string> names(const std::string& prefix = "phone.") const {
    std::vector<std::string> out;
    for (const Event& e : events)
      if (e.name.compare(0, prefix.size(), prefix) == 0) out.push_back(e.name);
    return out;
  }
  const Event* last(const std::string& name) const {
    for (auto i = events.rbegin(); i != events.rend(); ++i)
      if (i->name == name) return &*i;
    return nullptr;
  }
  std::vector<Event> events;
  std::function<void(const std::string&, const value&)> onEvent;
};

void drainLoop() {
  for (int i = 0; i < 3; ++i)
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// Runs the main loop until pred, which reads what the loop's own work
// changes (the host's events, the phone's state), holds.
bool turnUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s) {
  return testsupport::runMainLoopUntil(pred, limit);
}

SPC::ACall* makeCall(uint64_t id, SPP::Direction dir, SPP::CallStatus status,
                     const std::string& destination = "cconf:77") {
  SPP::CallInfo info;
  info.id = id;
  info.dir = dir;
  info.status = status;
  info.remote = "15550001";
  info.remoteName = "Bob";
  info.local = "15559999";
  info.destination = destination;
  return new SPC::ACall(nullptr, info);
}

class SoftPhoneHandler : public ::testing::Test {
protected:
  void SetUp() override {
    drop();
    KVXApplicationEvents::instance();
    coredoubles::resetAnswers();
    io.reset(new coretest::CoreIOThread);
    handler.reset(new CSoftPhoneUI(&host));
  }
  void TearDown() override {
    handler.reset();
    drop();
    io.reset();
    coredoubles::resetAnswers();
  }
  static void drop() {
    drainLoop();
    postCallbackProcessor.clear();
  }
  value call(const char* name, std::initializer_list<value> args, bool* handled = nullptr) {
    std::vector<value> argv(args);
    value result;
    const bool h = handler->on_script_call(nullptr, name, static_cast<unsigned>(argv.size()),
                                           argv.data(), result);
    if (handled)
      *handled = h;
    else
      EXPECT_TRUE(h) << name;
    return result;
  }
  bool handles(const char* name, unsigned argc) {
    std::vector<value> argv(argc, value(u"1"));
    value result;
    return handler->on_script_call(nullptr, name, argc, argv.data(), result);
  }

  RecordingHost host;
  std::unique_ptr<coretest::CoreIOThread> io;
  std::unique_ptr<CSoftPhoneUI> handler;
};

// Every name with its one count; one more or one fewer argument, another
// case or an unknown name is left to the tray window's next handler.
TEST_F(SoftPhoneHandler, CallsByExactNameAndCount) {
  const std::vector<std::pair<const char*, unsigned>> table = {
      {"phoneConnect", 1},         {"phoneDisconnect", 0},     {"phoneForceReconnect", 0},
      {"phoneStartCall", 2},       {"phoneAcceptCall", 1},     {"phoneDropCall", 1},
      {"phoneDetachCall", 1},      {"phoneGetCall", 1},        {"moveToMeeting", 3},
      {"deleteCall", 1},           {"deleteAllCalls", 0},      {"deleteVoiceMail", 1},
      {"deleteAllVoiceMails", 0},  {"deleteRecording", 1},     {"deleteAllRecordings", 0},
      {"markAllCallsOld", 0},      {"markAllVmOld", 0},        {"playRingingTone", 2},
      {"stopPlayRingingTone", 0},  {"playDialPadKeySound", 1}, {"phonePanelLoaded", 0},
      {"phoneAreDevicesReady", 0}, {"playbackStart", 3},
  };
  EXPECT_EQ(table.size(), 23u);
  for (const auto& row : table) {
    EXPECT_FALSE(handles(row.first, row.second + 1)) << row.first;
    if (row.second > 0) EXPECT_FALSE(handles(row.first, row.second - 1)) << row.first;
  }
  EXPECT_FALSE(handles("PhoneConnect", 1));
  EXPECT_FALSE(handles("presenceLogin", 0));
  value r;
  EXPECT_FALSE(handler->on_script_call(nullptr, nullptr, 0, nullptr, r));

  // No such call: nothing is sent, and the answers say so.
  EXPECT_EQ(call("phoneAcceptCall", {value(u"77")}), value(false));
  EXPECT_EQ(call("phoneDropCall", {value(u"77")}), value(false));
  EXPECT_TRUE(call("phoneDetachCall", {value(u"77")}).is_undefined());
  EXPECT_TRUE(call("phoneGetCall", {value(u"77")}).is_undefined());
  EXPECT_EQ(call("moveToMeeting", {value(u"77"), value(u"123"), value(u"456")}), value(false));
  EXPECT_TRUE(call("phoneGetCall", {value(u"not a number")}).is_undefined());
  // The history requests with no history yet, and the fire-and-forget
  // answers.
  for (const char* name : {"deleteAllCalls", "deleteAllVoiceMails", "deleteAllRecordings",
                           "markAllCallsOld", "markAllVmOld", "phoneForceReconnect"})
    EXPECT_TRUE(call(name, {}).is_undefined()) << name;
  EXPECT_TRUE(call("deleteCall", {value(u"12")}).is_undefined());
  EXPECT_TRUE(call("deleteVoiceMail", {value(u"v1")}).is_undefined());
  EXPECT_TRUE(call("deleteRecording", {value(u"r1")}).is_undefined());
  // Not connected: a start call has no number of its own to wait for, the
  // client still makes the call and holds it.
  EXPECT_EQ(call("phoneStartCall", {value(u"15557778888"), value(u"")}), value(true));
  EXPECT_TRUE(host.names().empty());
}

// A key of the table per event, the kinds of their values (ids as text,
// "remoteNumber" of the call changes as a symbol), records built anew.
TEST_F(SoftPhoneHandler, EventTable) {
  softphone::Phone* phone = handler->phone();
  SPC::ACall* in = makeCall(18446744073709551615ull, SPP::DirIn, SPP::CSRinging);
  SPC::ACall* out = makeCall(42, SPP::DirOut, SPP::CSNew);
  SPC::ACall* joined = makeCall(43, SPP::DirOut, SPP::CSEstablished, "meeting:123_456");
  SPC::ACall* other = makeCall(44, SPP::DirOut, SPP::CSRinging);
  SPC::ACall* unknown = makeCall(45, SPP::DirUnknown, SPP::CSNew);
  SPP::HistoryItem h;
  h.id = 9007199254740993ull;
  h.dir = SPP::DirIn;
  h.status = 2;
  h.startTime = 1700000000;
  h.remote = "1555";
  SPP::VoiceMail vm;
  vm.id = "vm1";
  vm.url = "http://127.0.0.1/vm1.mp3";
  SPP::Recording rec;
  rec.id = "r1";
  rec.url = "http://127.0.0.1/r1.mp3";

  const std::string callShape = "{id:s,remoteNumber:s,remoteName:s,localNumber:s,voipSBC:s,"
                                "voipHostDID:s,incoming:b,outgoing:b,destination:s}";
  struct Row {
    std::function<void()> report;
    std::string name, shape, json; // json empty: not compared
  };
  const std::vector<Row> rows = {
      {[&] { phone->onStateChanged(SPC::AClient::Connecting, SPC::AClient::Disconnected); },
       "phone.state_changed", "{newState:i,oldState:i}", R"({"newState":2,"oldState":0})"},
      {[&] { phone->onError(3, 104, "Connection reset"); }, "phone.error",
       "{type:i,code:i,message:s}", R"({"type":3,"code":104,"message":"Connection reset"})"},
      {[&] { phone->onNewCall(in); }, "phone.new_call", "{call:" + callShape + "}", ""},
      {[&] { phone->onCallChanged(out); }, "phone.outgoing_call", "{call:" + callShape + "}", ""},
      {[&] { phone->onCallChanged(joined); }, "phone.call_joined_to_meeting",
       "{id:s,destination_value:s}", R"({"id":"43","destination_value":"123_456"})"},
      {[&] { phone->onCallChanged(other); }, "phone.call_changed", "{status:i,remoteNumber:y,id:s}",
       ""},
      {[&] { phone->onCallFinished(other, "busy"); }, "phone.call_finished",
       "{remoteNumber:y,id:s,reason:s}", ""},
      {[&] { phone->onSubscriptionChanged(); }, "phone.subscription_changed", "u", ""},
      {[&] { phone->onHistoryItemAdded(&h, 0, true); }, "phone.history_item.added",
       "{item:{id:s,dir:i,status:i,startTime:i,remoteNumber:s,localNumber:s,remoteName:s},"
       "idx:i,isNew:b}",
       ""},
      {[&] { phone->onHistoryItemRemoved(&h, 3); }, "phone.history_item.removed",
       "{item:{id:s},idx:i}", R"({"item":{"id":"9007199254740993"},"idx":3})"},
      {[&] { phone->onVoiceMailAdded(&vm, 1, false); }, "phone.voicemail.added",
       "{item:{id:s,url:s,caller:s,callerName:s,callTime:i,durationSec:i,transcriptURL:s},"
       "idx:i,isNew:b}",
       ""},
      {[&] { phone->onVoiceMailRemoved(&vm, 0); }, "phone.voicemail.removed", "{item:{id:s},idx:i}",
       R"({"item":{"id":"vm1"},"idx":0})"},
      {[&] { phone->onVoiceMailChanged(&vm, 2); }, "phone.voicemail.changed",
       "{item:{id:s,url:s,caller:s,callerName:s,callTime:i,durationSec:i,transcriptURL:s},"
       "idx:i}",
       ""},
      {[&] { phone->onRecordingAdded(&rec, 0, true); }, "phone.recording.added",
       "{item:{id:s,url:s,remoteNumber:s,remoteName:s,startTime:i,durationSec:i},idx:i,"
       "isNew:b}",
       ""},
      {[&] { phone->onRecordingRemoved(&rec, 5); }, "phone.recording.removed",
       "{item:{id:s},idx:i}", R"({"item":{"id":"r1"},"idx":5})"},
  };
  for (const Row& r : rows) {
    host.events.clear();
    r.report();
    ASSERT_EQ(host.events.size(), 1u) << r.name;
    const Event& e = host.events[0];
    EXPECT_EQ(e.name, r.name);
    EXPECT_TRUE(e.sync) << r.name;
    EXPECT_EQ(e.shape, r.shape) << r.name;
    if (!r.json.empty()) EXPECT_EQ(e.json, r.json) << r.name;
  }
  // The values themselves where the table left them out.
  host.events.clear();
  phone->onNewCall(in);
  EXPECT_EQ(host.events.at(0).json,
            R"({"call":{"id":"18446744073709551615","remoteNumber":"15550001","remoteName":"Bob",)"
            R"("localNumber":"15559999","voipSBC":"","voipHostDID":"_77_host","incoming":true,)"
            R"("outgoing":false,"destination":"cconf:77"}})");
  phone->onCallChanged(other);
  EXPECT_EQ(host.events.at(1).json, R"({"status":3,"remoteNumber":"15550001","id":"44"})");
  phone->onCallFinished(other, "busy");
  EXPECT_EQ(host.events.at(2).json, R"({"remoteNumber":"15550001","id":"44","reason":"busy"})");
  phone->onHistoryItemAdded(&h, 0, false);
  EXPECT_EQ(host.events.at(3).json,
            R"({"item":{"id":"9007199254740993","dir":1,"status":2,"startTime":1700000000,)"
            R"("remoteNumber":"1555","localNumber":"","remoteName":""},"idx":0,"isNew":false})");
  // A call that is neither incoming nor outgoing raises nothing when new;
  // every change of an outgoing call while it is new is "phone.outgoing_call".
  host.events.clear();
  phone->onNewCall(unknown);
  phone->onNewCall(out);
  EXPECT_TRUE(host.events.empty());
  phone->onCallChanged(out);
  phone->onCallChanged(out);
  EXPECT_EQ(host.names(), (std::vector<std::string>{"phone.outgoing_call", "phone.outgoing_call"}));
  // A look-up result reaches no script.
  host.events.clear();
  phone->onNumberLookupCompleted("1", "1", "allow");
  EXPECT_TRUE(host.events.empty());
  for (SPC::ACall* c : {in, out, joined, other, unknown})
    c->release();
}

// The tracked call: set by an announcement, by a new outgoing call's change
// and by an accept; cleared only when that very call finishes.
TEST_F(SoftPhoneHandler, TrackedCallAndAudioAttendees) {
  softphone::Phone* phone = handler->phone();
  SPC::ACall* first = makeCall(7, SPP::DirIn, SPP::CSRinging);
  SPC::ACall* second = makeCall(8, SPP::DirIn, SPP::CSRinging);
  SPC::ACall* out = makeCall(9, SPP::DirOut, SPP::CSNew);
  phone->onNewCall(first);
  EXPECT_EQ(handler->activeCallId(), 7u);
  phone->onNewCall(second);
  EXPECT_EQ(handler->activeCallId(), 8u);
  phone->onCallFinished(first, "");
  EXPECT_EQ(handler->activeCallId(), 8u);

  // Attendees with audio while a call is tracked: the second raises the
  // event once; a third nothing; the next session counts again.
  auto joined = [&](unsigned media) {
    coredoubles::answers().attendeeMedia = media;
    handler->onAttendeeJoined(100 + media);
  };
  handler->OnSessionStarted();
  joined(2); // video only
  EXPECT_EQ(handler->audioAttendees(), 0);
  joined(1);
  EXPECT_EQ(handler->audioAttendees(), 1);
  joined(3);
  EXPECT_EQ(handler->audioAttendees(), -1);
  joined(1);
  EXPECT_EQ(host.names(),
            (std::vector<std::string>{"phone.new_call", "phone.new_call", "phone.call_finished",
                                      "phone.joined_2_with_audio"}));
  EXPECT_EQ(host.last("phone.joined_2_with_audio")->shape, "u");
  // An inactive session counts nobody.
  handler->OnSessionStarted();
  coredoubles::answers().sessionActive = false;
  joined(1);
  joined(1);
  EXPECT_EQ(handler->audioAttendees(), 0);
  coredoubles::answers().sessionActive = true;
  // No tracked call: nobody is counted.
  phone->onCallFinished(second, "hangup");
  EXPECT_EQ(handler->activeCallId(), 0u);
  joined(1);
  joined(1);
  EXPECT_EQ(handler->audioAttendees(), 0);
  phone->onCallChanged(out);
  EXPECT_EQ(handler->activeCallId(), 9u);
  for (SPC::ACall* c : {first, second, out})
    c->release();
}

TEST_F(SoftPhoneHandler, DevicesReadyFromTheMeetingSession) {
  struct Row {
    int playout, record;
    bool ready;
  };
  for (const Row& r : {Row{0, 0, false}, Row{1, 0, false}, Row{0, 2, false}, Row{2, 1, true}}) {
    coredoubles::answers().playoutDevices = r.playout;
    coredoubles::answers().recordDevices = r.record;
    EXPECT_EQ(call("phoneAreDevicesReady", {}), value(r.ready)) << r.playout << " " << r.record;
  }
  // No meeting session: no answer, and the phone controller asks again.
  SdkAPI::setSessionOverride(boost::shared_ptr<tvrq::meeting::MeetingSession>());
  EXPECT_TRUE(call("phoneAreDevicesReady", {}).is_undefined());
  SdkAPI::clearSessionOverride();
}

// A script listener that disconnects from inside any "phone." event: the
// phone whose report is being raised is let go at once (no listener, no
// mixer) and deleted when the loop turns, so its raise finishes on a live
// object; the handler has a fresh phone in state 0 at once.
TEST_F(SoftPhoneHandler, DisconnectInsideAnEventDeletesTheOldPhoneLater) {
  softphone::Phone* old = handler->phone();
  ASSERT_NE(old->history, nullptr); // the handler made it
  int inside = 0;
  host.onEvent = [&](const std::string& name, const value&) {
    if (name != "phone.history_item.added") return;
    ++inside;
    call("phoneDisconnect", {});
  };
  SPP::HistoryItem h;
  h.id = 5;
  // Through the old phone's history, as the library reports it.
  old->history->addItem(h);
  EXPECT_EQ(inside, 1);
  softphone::Phone* fresh = handler->phone();
  EXPECT_NE(fresh, old);
  EXPECT_EQ(fresh->state(), SPC::AClient::Disconnected);
  EXPECT_EQ(handler->retiredPhones(), 1u);
  EXPECT_EQ(fresh->observerCount(), 1u);
  EXPECT_EQ(old->observerCount(), 0u);
  EXPECT_EQ(old->lookupListener, nullptr);
  EXPECT_EQ(fresh->lookupListener,
            static_cast<softphone::NumberLookupListener*>(ChatMixer::instance()));
  drainLoop();
  EXPECT_EQ(handler->retiredPhones(), 0u);
  // Twice in a row inside one raise, and a handler destroyed before the
  // loop turned: nothing is left behind (LeakSanitizer) or touched late.
  host.onEvent = [&](const std::string& name, const value&) {
    if (name != "phone.subscription_changed") return;
    call("phoneDisconnect", {});
    call("phoneDisconnect", {});
  };
  handler->phone()->onSubscriptionChanged();
  EXPECT_EQ(handler->retiredPhones(), 2u);
  host.onEvent = nullptr;
  handler.reset();
  drainLoop();
}

// The drop that the phone controller makes from inside "phone.new_call"
// for a call it cannot serve, and a "phoneGetCall" there: both work on the
// call being announced.
TEST_F(SoftPhoneHandler, NestedCallsInsideNewCall) {
  softphone::Phone* phone = handler->phone();
  SPC::ACall* in = makeCall(31, SPP::DirIn, SPP::CSRinging);
  value got;
  host.onEvent = [&](const std::string& name, const value& data) {
    if (name != "phone.new_call") return;
    got = call("phoneGetCall", {data.get_item("call").get_item("id")});
  };
  phone->onNewCall(in);
  // The stand-alone call is not the client's: not found, and said so.
  EXPECT_TRUE(got.is_undefined());
  in->release();
}

TEST_F(SoftPhoneHandler, TonesAndPanel) {
  testsupport::TempDir dir;
  AppPaths& paths = Util::Singleton<AppPaths>::instance();
  const AppPaths saved = paths;
  paths.resources = dir.path() + "/resources";
  paths.ringtones = dir.path() + "/ringtones";
  std::filesystem::create_directories(paths.resources);
  std::filesystem::create_directories(paths.ringtones);
  std::ofstream(paths.resources + "/ringing.wav") << "RIFF";
  std::ofstream(paths.ringtones + "/ringing.wav") << "RIFF";
  std::ofstream(paths.resources + "/end_talk.wav") << "RIFF";

  EXPECT_EQ(handler->ringingTone(), nullptr);
  EXPECT_TRUE(call("stopPlayRingingTone", {}).is_undefined());
  EXPECT_TRUE(call("playRingingTone", {value(u"ringing.wav"), value(true)}).is_undefined());
  const RingingTonePlayer* first = handler->ringingTone();
  ASSERT_NE(first, nullptr);
  // The ringtones folder comes first.
  EXPECT_EQ(first->path(), paths.ringtones + "/ringing.wav");
  EXPECT_TRUE(first->loops());
  // The same looping tone keeps playing, whatever the repeat asked.
  call("playRingingTone", {value(u"ringing.wav"), value(false)});
  EXPECT_EQ(handler->ringingTone(), first);
  // Another file replaces it; a tone once is started afresh each time.
  call("playRingingTone", {value(u"end_talk.wav"), value(0)});
  const RingingTonePlayer* once = handler->ringingTone();
  ASSERT_NE(once, nullptr);
  EXPECT_EQ(once->path(), paths.resources + "/end_talk.wav");
  EXPECT_FALSE(once->loops());
  // A refused name leaves the current tone as it is.
  call("playRingingTone", {value(u"../x.wav"), value(1)});
  EXPECT_NE(handler->ringingTone(), nullptr);
  call("stopPlayRingingTone", {});
  EXPECT_EQ(handler->ringingTone(), nullptr);

  // The dial-pad tones come with the panel, the first key or the first
  // incoming call, once.
  EXPECT_EQ(handler->dialpadTones(), nullptr);
  call("phonePanelLoaded", {});
  DialpadTonesPlayer* pad = handler->dialpadTones();
  ASSERT_NE(pad, nullptr);
  call("playDialPadKeySound", {value(u"A")});
  EXPECT_EQ(handler->dialpadTones(), pad);
  EXPECT_FALSE(pad->playing());
  paths = saved;
}

// The object "playbackStart" returns steers the controller's current
// playback when called; once the handler is gone it answers false and 0.
TEST_F(SoftPhoneHandler, PlaybackObject) {
  testsupport::TempDir dir;
  const value first =
      call("playbackStart", {value(u"vm1"), value(u"http://127.0.0.1:1/a.mp3"), value(u"x")});
  ASSERT_TRUE(first.is_map());
  EXPECT_EQ(shapeOf(first), "{play:?,pause:?,stop:?,setCurrentTime:?,getCurrentTime:?}");
  for (const char* f : {"play", "pause", "stop", "setCurrentTime", "getCurrentTime"})
    EXPECT_TRUE(first.get_item(f).is_function()) << f;
  // A refused download (nothing listens on port 1) reports 1 then 0.
  ASSERT_TRUE(turnUntil([&] { return host.last("playback.status") != nullptr; }));
  const value second =
      call("playbackStart", {value(u"vm2"), value(u"http://127.0.0.1:1/b.mp3"), value(2.5)});
  (void)second;
  host.events.clear();
  // The first object now pauses the second playback, still downloading.
  EXPECT_EQ(first.get_item("pause").call(0, nullptr), value(true));
  ASSERT_NE(host.last("playback.status"), nullptr);
  EXPECT_EQ(host.last("playback.status")->json, R"({"id":"vm2","status":3})");
  EXPECT_FALSE(host.last("playback.status")->sync);
  EXPECT_EQ(first.get_item("getCurrentTime").call(0, nullptr), value(0.0));
  const value at = value(1.5);
  EXPECT_EQ(first.get_item("setCurrentTime").call(1, &at), value(true));
  handler.reset();
  drainLoop();
  for (const char* f : {"play", "pause", "stop", "setCurrentTime"})
    EXPECT_EQ(first.get_item(f).call(0, nullptr), value(false)) << f;
  EXPECT_EQ(first.get_item("getCurrentTime").call(0, nullptr), value(0.0));
}

// ---- on the scripted SPP server ----

std::string xmlText(const std::string& s) {
  return testsupport::DPServer::quote(s);
}

class SoftPhoneHandlerOnServer : public SoftPhoneHandler {
protected:
  void SetUp() override {
    std::string out;
    if (testsupport::Process::run({"node", "--version"}, &out, 10s) != 0)
      GTEST_SKIP() << "node (Node.js) is not installed";
    server.reset(
        new testsupport::DPServer(std::string(VX_SOURCE_DIR) + "/tests/peers/spp/spp-server.js"));
    server->start({"--io-timeout", "30", "--wait", "60"});
    SoftPhoneHandler::SetUp();
  }
  void TearDown() override {
    // The client's bye goes out while the server still listens; the core's
    // loop then ends once the client's closing wait (5 s) is over.
    handler.reset();
    server.reset();
    SoftPhoneHandler::TearDown();
  }
  value connectObject() {
    value p = value::make_map();
    p.set_item("url", json::to_val("ws://127.0.0.1:" + std::to_string(server->port()) + "/spp"));
    p.set_item("appToken", value(u"guid-1"));
    p.set_item("phoneNumber", value(u"15551234567"));
    p.set_item("myName", value(u"Ann"));
    // "subscriptionId" and "subscriptionToken" left out, as without an
    // identity.
    return p;
  }
  std::vector<std::string> states() const {
    std::vector<std::string> out;
    for (const Event& e : host.events)
      if (e.name == "phone.state_changed") out.push_back(e.json);
    return out;
  }
  bool ready() {
    return turnUntil([&] { return handler->phone()->state() == SPC::AClient::Ready; });
  }
  void send(const std::string& xml) {
    ASSERT_TRUE(server->commandOk("{\"cmd\":\"send\",\"xml\":" + xmlText(xml) + "}"));
  }
  std::string waitCmd(const std::string& tag, size_t from = 0) {
    return server->waitEvent("\"tag\":\"" + tag + "\"", 10s, from);
  }
  std::unique_ptr<testsupport::DPServer> server;
};

TEST_F(SoftPhoneHandlerOnServer, ConnectCallsAndDisconnect) {
  EXPECT_EQ(call("phoneConnect", {connectObject()}), value(true));
  ASSERT_TRUE(ready()) << server->log();
  ASSERT_TRUE(turnUntil([&] {
    const std::vector<std::string> s = states();
    return !s.empty() && s.back() == R"({"newState":4,"oldState":3})";
  }));
  EXPECT_EQ(states(), (std::vector<std::string>{R"({"newState":2,"oldState":0})",
                                                R"({"newState":3,"oldState":2})",
                                                R"({"newState":4,"oldState":3})"}));
  const std::string hello = server->waitEvent("\"tag\":\"hello\"");
  EXPECT_NE(hello.find("guid-1"), std::string::npos) << hello;
  // Established: a further connect is refused.
  EXPECT_EQ(call("phoneConnect", {connectObject()}), value(false));

  // An incoming call: announced with its record, tracked, and declined by
  // the scripts from inside the event: the server gets the drop.
  size_t mark = server->eventCount();
  host.onEvent = [&](const std::string& name, const value& data) {
    if (name == "phone.new_call")
      EXPECT_EQ(call("phoneDropCall", {data.get_item("call").get_item("id")}), value(true));
  };
  send("<call id=\"51\" dir=\"in\" status=\"ringing\" local=\"15551234567\" "
       "remote=\"15550000051\" destination=\"cconf:77\"/>");
  ASSERT_TRUE(turnUntil([&] { return host.last("phone.new_call") != nullptr; }));
  EXPECT_NE(host.last("phone.new_call")->json.find(R"("id":"51","remoteNumber":"15550000051")"),
            std::string::npos)
      << host.last("phone.new_call")->json;
  EXPECT_EQ(handler->activeCallId(), 51u);
  const std::string drop = waitCmd("drop-call", mark);
  EXPECT_NE(drop.find("\"id\":\"51\""), std::string::npos) << drop << server->log();
  host.onEvent = nullptr;
  send("<call id=\"51\" status=\"finished\" reason=\"declined\"/>");
  ASSERT_TRUE(turnUntil([&] { return host.last("phone.call_finished") != nullptr; }));
  EXPECT_EQ(host.last("phone.call_finished")->json,
            R"({"remoteNumber":"15550000051","id":"51","reason":"declined"})");
  EXPECT_EQ(handler->activeCallId(), 0u);

  // An outgoing call: the start reaches the server; its first report is
  // "phone.outgoing_call", the later ones "phone.call_changed".
  mark = server->eventCount();
  EXPECT_EQ(call("phoneStartCall", {value(u"+1 (555) 777-8888"), value(u"")}), value(true));
  const std::string start = waitCmd("start-call", mark);
  EXPECT_NE(start.find("\"destination\":\"cconf:\""), std::string::npos) << start;
  EXPECT_NE(start.find("15557778888"), std::string::npos) << start;
  send("<call id=\"61\" dir=\"out\" status=\"new\" local=\"15551234567\" remote=\"15557778888\"/>");
  ASSERT_TRUE(turnUntil([&] { return host.last("phone.outgoing_call") != nullptr; }));
  EXPECT_EQ(handler->activeCallId(), 61u);
  send("<call id=\"61\" status=\"ringing\"/>");
  ASSERT_TRUE(turnUntil([&] { return host.last("phone.call_changed") != nullptr; }));
  EXPECT_EQ(host.last("phone.call_changed")->json,
            R"({"status":3,"remoteNumber":"15557778888","id":"61"})");
  // Accept and move to a meeting go out for a call the client knows.
  mark = server->eventCount();
  EXPECT_EQ(call("moveToMeeting", {value(u"61"), value(u"123"), value(u"4567")}), value(true));
  EXPECT_NE(waitCmd("accept-call", mark).find("meeting:123_4567"), std::string::npos);
  EXPECT_TRUE(call("phoneGetCall", {value(u"61")}).is_map());
  send("<call id=\"61\" status=\"established\" destination=\"meeting:123_4567\"/>");
  ASSERT_TRUE(turnUntil([&] { return host.last("phone.call_joined_to_meeting") != nullptr; }));
  EXPECT_EQ(host.last("phone.call_joined_to_meeting")->json,
            R"({"id":"61","destination_value":"123_4567"})");

  // "phoneDisconnect": a fresh phone in state 0, connectable again.
  softphone::Phone* old = handler->phone();
  EXPECT_TRUE(call("phoneDisconnect", {}).is_undefined());
  EXPECT_NE(handler->phone(), old);
  EXPECT_EQ(handler->phone()->state(), SPC::AClient::Disconnected);
  EXPECT_TRUE(call("phoneGetCall", {value(u"61")}).is_undefined());
  drainLoop();
  EXPECT_EQ(handler->retiredPhones(), 0u);
  // Connecting again before the phone is established (state 3: a silent
  // server holds the welcome back; state 2 passes too quickly to catch)
  // connects again.
  host.events.clear();
  ASSERT_TRUE(server->commandOk(R"({"cmd":"mute","on":true})"));
  EXPECT_EQ(call("phoneConnect", {connectObject()}), value(true));
  ASSERT_TRUE(turnUntil([&] { return handler->phone()->state() == SPC::AClient::Connected; }))
      << handler->phone()->state() << ::testing::PrintToString(states());
  EXPECT_EQ(call("phoneConnect", {connectObject()}), value(true));
  ASSERT_TRUE(server->commandOk(R"({"cmd":"mute","on":false})"));
  ASSERT_TRUE(ready()) << server->log();
}

// The handler's phone is the chat mixer's soft-phone client: an SMS sent
// through the mixer's SMS chat reaches the server, and the service's
// confirmation comes back to the chat.
TEST_F(SoftPhoneHandlerOnServer, SmsThroughTheChatMixer) {
  ASSERT_TRUE(server->commandOk(
      R"({"cmd":"sms-chats","chats":[{"remote":"15550001111","lastTime":1000,"messages":[]}]})"));
  EXPECT_EQ(call("phoneConnect", {connectObject()}), value(true));
  ASSERT_TRUE(ready()) << server->log();
  ChatMixer* mixer = ChatMixer::instance();
  softphone::SMSChat* chat = nullptr;
  ASSERT_TRUE(turnUntil([&] {
    mixer->pullHistory(10);
    chat = mixer->chatByNumber("15550001111");
    return chat != nullptr;
  })) << server->log();
  const size_t mark = server->eventCount();
  chat->sendMessage("hello from the tray", std::string());
  const std::string sms = waitCmd("send-sms", mark);
  EXPECT_NE(sms.find("\"text\":\"hello from the tray\""), std::string::npos) << sms;
  // The service stores it and sends it back with its id.
  ASSERT_TRUE(turnUntil([&] {
    for (SPC::AChat::Message* m = chat->messages().first(); m; m = m->next)
      if (m->sms.text == "hello from the tray" && !m->isUnposted()) return true;
    return false;
  })) << server->log();
}

// ---- with sound: a private PulseAudio daemon and nginx on loopback ----

// The tray document's part as the phone controller plays it: an incoming
// call rings "ringing.wav" in a loop on the null sink until the scripts
// decline it (a drop on the server); a voicemail the server lists, its MP3
// made by libsndfile now and served by nginx, plays with the statuses 1, 3,
// 2 and 4 and is heard on the monitor.
class SoftPhoneHandlerAudio : public SoftPhoneHandlerOnServer {
protected:
  static void SetUpTestSuite() { s_sound = testsupport::SuitePulseAudio::startIfPossible(false); }
  static void TearDownTestSuite() { s_sound.reset(); }
  void SetUp() override {
    const std::string missing = testsupport::PulseAudio::missingTools();
    if (!missing.empty()) GTEST_SKIP() << "needs PulseAudio tools: " << missing;
    if (!soundtest::canWriteMp3()) GTEST_SKIP() << "libsndfile cannot write MP3 here";
    AppPaths& paths = Util::Singleton<AppPaths>::instance();
    saved = paths;
    paths.resources = dir.path() + "/resources";
    paths.ringtones = dir.path() + "/ringtones";
    paths.voicemail = dir.path() + "/voicemail";
    for (const std::string& d :
         {paths.resources, paths.ringtones, paths.voicemail, dir.path() + "/nginx"})
      std::filesystem::create_directories(d);
    ASSERT_TRUE(soundtest::writeSound(paths.resources + "/ringing.wav",
                                      SF_FORMAT_WAV | SF_FORMAT_PCM_16, tonetest::kRate, 1,
                                      tonetest::toneOf(kRing, 0.15)));
    web.reset(new testsupport::Nginx(dir.path() + "/nginx"));
    web->start({});
    std::filesystem::create_directories(web->docRoot() + "/vm");
    ASSERT_TRUE(soundtest::writeSound(web->docRoot() + "/vm/v1.mp3",
                                      SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, tonetest::kRate, 1,
                                      tonetest::toneOf(kVoice, 0.6)));
    ::chmod((web->docRoot() + "/vm/v1.mp3").c_str(), 0644);
    SoftPhoneHandlerOnServer::SetUp();
  }
  void TearDown() override {
    SoftPhoneHandlerOnServer::TearDown();
    web.reset();
    Util::Singleton<AppPaths>::instance() = saved;
  }
  // The loudest 10 ms block of a frequency in the recording's last part.
  static double loudestAtEnd(const std::vector<int16_t>& heard, double freq, size_t samples) {
    double loudest = 0;
    const size_t block = tonetest::kRate / 100;
    const size_t from = heard.size() > samples ? heard.size() - samples : 0;
    for (size_t at = from; at + block <= heard.size(); at += block)
      loudest = std::max(loudest, tonetest::powerAt(heard, at, block, freq));
    return loudest;
  }
  std::vector<int> statuses(const std::string& id) const {
    std::vector<int> out;
    for (const Event& e : host.events)
      if (e.name == "playback.status" && e.json.find("\"id\":\"" + id + "\"") != std::string::npos)
        out.push_back(std::stoi(e.json.substr(e.json.find("\"status\":") + 9)));
    return out;
  }

  static constexpr double kRing = 900, kVoice = 600;
  static std::unique_ptr<testsupport::SuitePulseAudio> s_sound;
  testsupport::TempDir dir;
  AppPaths saved;
  std::unique_ptr<testsupport::Nginx> web;
};

std::unique_ptr<testsupport::SuitePulseAudio> SoftPhoneHandlerAudio::s_sound;

TEST_F(SoftPhoneHandlerAudio, IncomingCallRingsAndVoicemailPlays) {
  EXPECT_EQ(call("phoneConnect", {connectObject()}), value(true));
  ASSERT_TRUE(ready()) << server->log();

  // The phone controller starts the ringing from inside "phone.new_call"
  // (no meeting open).
  value ringing;
  host.onEvent = [&](const std::string& name, const value& data) {
    if (name != "phone.new_call") return;
    ringing = data.get_item("call").get_item("id");
    call("playRingingTone", {value(u"ringing.wav"), value(true)});
  };
  testsupport::PulseAudio::Recording rec("nullsink.monitor", tonetest::kRate);
  ASSERT_TRUE(rec.waitForMore(0));
  send("<call id=\"71\" dir=\"in\" status=\"ringing\" local=\"15551234567\" "
       "remote=\"15550000071\" destination=\"cconf:77\"/>");
  ASSERT_TRUE(turnUntil([&] { return !ringing.is_undefined(); }));
  host.onEvent = nullptr;
  ASSERT_NE(handler->ringingTone(), nullptr);
  EXPECT_TRUE(handler->ringingTone()->loops());
  // A second of ringing: a 0.15 s tone is still heard at its end (looped).
  const size_t start = rec.samples();
  EXPECT_TRUE(
      testsupport::runMainLoopWhile([&] { return rec.waitForMore(start + tonetest::kRate, 10s); }));
  EXPECT_GT(loudestAtEnd(rec.finish(), kRing, tonetest::kRate * 4 / 10), 0.005)
      << "the ringing stopped";
  // Declined: the drop reaches the server, the ringing stops.
  size_t mark = server->eventCount();
  EXPECT_EQ(call("phoneDropCall", {ringing}), value(true));
  EXPECT_NE(waitCmd("drop-call", mark).find("\"id\":\"71\""), std::string::npos);
  call("stopPlayRingingTone", {});
  EXPECT_EQ(handler->ringingTone(), nullptr);
  drainLoop();

  // A voicemail listed by the server, played from its URL.
  const std::string url = "http://127.0.0.1:" + std::to_string(web->port()) + "/vm/v1.mp3";
  send("<voice-mail id=\"v1\" new=\"yes\" caller=\"15550002\" callerName=\"Eve\" callId=\"70\" "
       "callTime=\"1700000000\" duration=\"1\" url=\"" +
       url + "\"/>");
  ASSERT_TRUE(turnUntil([&] { return host.last("phone.voicemail.added") != nullptr; }))
      << server->log();
  const Event* added = host.last("phone.voicemail.added");
  EXPECT_NE(added->json.find("\"url\":\"" + url + "\""), std::string::npos) << added->json;
  EXPECT_NE(added->json.find("\"isNew\":true"), std::string::npos) << added->json;
  testsupport::PulseAudio::Recording voice("nullsink.monitor", tonetest::kRate);
  ASSERT_TRUE(voice.waitForMore(0));
  const value control = call("playbackStart", {value(u"v1"), json::to_val(url), value(0)});
  ASSERT_TRUE(control.is_map());
  ASSERT_TRUE(turnUntil([&] {
    const std::vector<int> s = statuses("v1");
    return !s.empty() && (s.back() == 4 || s.back() == 0);
  })) << ::testing::PrintToString(statuses("v1"));
  EXPECT_EQ(statuses("v1"), (std::vector<int>{1, 3, 2, 4}));
  const std::vector<size_t> at = tonetest::onsets(voice.finish(), {kVoice, kRing});
  EXPECT_NE(at[0], std::string::npos) << "the voicemail was not heard";
  // One file in the voicemail folder.
  const std::string folder = Util::Singleton<AppPaths>::instance().voicemail;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                          std::filesystem::directory_iterator()),
            1);
  // Played again from the file now on disk: no download, 2 then 4.
  host.events.clear();
  EXPECT_EQ(control.get_item("play").call(), value(true));
  ASSERT_TRUE(turnUntil([&] {
    const std::vector<int> s = statuses("v1");
    return !s.empty() && (s.back() == 4 || s.back() == 0);
  }));
  EXPECT_EQ(statuses("v1"), (std::vector<int>{2, 4}));
}

} // namespace

namespace {

// "phoneStartCall" with a number holding a control byte answers false and
// holds no call; the client's error goes no further than the log.
class PhoneNumberControlBytesScript : public SoftPhoneHandler {};

TEST_F(PhoneNumberControlBytesScript, StartCallAnswersFalseAndHoldsNoCall) {
  const std::u16string refused[] = {u"+1 555 0100\x1b[31m",
                                    std::u16string(u"5550100\0"
                                                   u"999",
                                                   11),
                                    u"555\t0100", u"5550100\r\n"};
  auto held = [&] {
    size_t n = 0;
    const auto& list = handler->phone()->pendingCalls();
    for (SPC::ACall* c = list.first(); c; c = list.next(c))
      ++n;
    return n;
  };
  for (const std::u16string& n : refused) {
    EXPECT_EQ(call("phoneStartCall", {value(n), value(u"")}), value(false)) << n.size();
    EXPECT_EQ(0u, held());
  }
  EXPECT_EQ(call("phoneStartCall", {value(u"+1 (555) 010-0999"), value(u"")}), value(true));
  EXPECT_EQ(1u, held());
  EXPECT_TRUE(host.names().empty());
}

} // namespace
