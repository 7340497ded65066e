// The soft-phone model: its history's change reports reach every UI
// listener once, with the record's own "new" flag and a recording's MP3
// file; look-ups go first to the phone's look-up listener; history requests
// before the library made a history do nothing; and on the scripted SPP
// server the connection's states and the server's history arrive on the
// GLib loop of the test's thread (the application's GTK main thread).

#include "softphone/Phone.h"

#include "ChatMixer.h"
#include "Mootline/PostCallbackProcessor.h"
#include "SPC/NetClient.h"
#include "support/DPServer.h"
#include "support/Process.h"

#include "ASIO/Processor.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Every report as a line, into a log that may be shared to see the order.
class PhoneRecorder : public softphone::PhoneNotificationsListener {
public:
  explicit PhoneRecorder(std::vector<std::string>* log = nullptr, std::string name = "")
      : out(log ? log : &own), name(std::move(name)) {}
  void onStateChanged(SPC::AClient::State n, SPC::AClient::State o) override {
    put("state " + std::to_string(n) + " " + std::to_string(o));
  }
  void onError(int kind, int code, const std::string& text) override {
    put("error " + std::to_string(kind) + " " + std::to_string(code) + " " + text);
  }
  void onSubscriptionChanged() override { put("subscription"); }
  void onHistoryItemAdded(const SPP::HistoryItem* i, unsigned index, bool isNew) override {
    put("item+ " + std::to_string(i->id) + " " + std::to_string(index) + (isNew ? " new" : " old"));
    if (onItem) onItem();
  }
  void onHistoryItemRemoved(const SPP::HistoryItem* i, unsigned index) override {
    put("item- " + std::to_string(i->id) + " " + std::to_string(index));
  }
  void onVoiceMailAdded(const SPP::VoiceMail* v, unsigned index, bool isNew) override {
    put("vm+ " + v->id + " " + std::to_string(index) + (isNew ? " new" : " old") + " " + v->url);
  }
  void onVoiceMailRemoved(const SPP::VoiceMail* v, unsigned index) override {
    put("vm- " + v->id + " " + std::to_string(index));
  }
  void onVoiceMailChanged(const SPP::VoiceMail* v, unsigned index) override {
    put("vm~ " + v->id + " " + std::to_string(index) + (v->isNew ? " new" : " old"));
  }
  void onRecordingAdded(const SPP::Recording* r, unsigned index, bool isNew) override {
    put("rec+ " + r->id + " " + std::to_string(index) + (isNew ? " new " : " old ") + r->url + " " +
        r->remote + " " + r->remoteName + " " + std::to_string(r->callId) + " " +
        std::to_string(r->startTime) + " " + std::to_string(r->duration));
  }
  void onRecordingRemoved(const SPP::Recording* r, unsigned index) override {
    put("rec- " + r->id + " " + std::to_string(index) + " " + r->url);
  }
  void onNumberLookupCompleted(const std::string& a, const std::string& b,
                               const std::string& c) override {
    put("lookup " + a + " " + b + " " + c);
  }
  void put(const std::string& line) { out->push_back(name.empty() ? line : name + ": " + line); }

  std::vector<std::string> own;
  std::vector<std::string>* out;
  std::string name;
  std::function<void()> onItem;
};

class LookupOnly : public softphone::NumberLookupListener {
public:
  explicit LookupOnly(std::vector<std::string>* log) : out(log) {}
  void onNumberLookupCompleted(const std::string& a, const std::string& b,
                               const std::string& c) override {
    out->push_back("direct: lookup " + a + " " + b + " " + c);
  }
  std::vector<std::string>* out;
};

SPP::HistoryItem item(uint64_t id, uint64_t mtime, bool isNew) {
  SPP::HistoryItem i;
  i.id = id;
  i.mtime = mtime;
  i.isNew = isNew;
  i.dir = SPP::DirIn;
  i.status = 1;
  return i;
}

SPP::VoiceMail voiceMail(const std::string& id, uint32_t time, bool isNew) {
  SPP::VoiceMail v;
  v.id = id;
  v.url = "https://vm.example/" + id + ".mp3";
  v.callTime = time;
  v.isNew = isNew;
  return v;
}

// A phone made as the soft-phone handler makes it, on a running I/O loop,
// with no connection: the library's UI-side history calls drive it.
class SoftPhoneModel : public ::testing::Test {
protected:
  SoftPhoneModel() : io("PhoneModelIO") {}
  void SetUp() override {
    io.start();
    io.wait4Run();
    phone.reset(new softphone::Phone(io.ioService()));
  }
  void TearDown() override {
    if (phone) {
      phone->disconnect();
      phone->destroy();
      phone.reset();
    }
    io.stop(true);
    postCallbackProcessor.clear();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  ASIO::Processor io;
  std::unique_ptr<softphone::Phone> phone;
};

TEST_F(SoftPhoneModel, HistoryRequestsBeforeTheHistoryDoNothing) {
  PhoneRecorder rec;
  phone->add(&rec);
  EXPECT_EQ(phone->history, nullptr);
  phone->deleteVoiceMail("v1");
  phone->deleteAllVoiceMails();
  phone->deleteRecording("r1");
  phone->deleteAllRecordings();
  phone->deleteCall(7);
  phone->deleteAllCalls();
  phone->markAllCallsOld();
  phone->markAllVmOld();
  phone->cleanupHistory();
  EXPECT_TRUE(rec.own.empty());
  phone->init();
  ASSERT_NE(phone->history, nullptr);
  EXPECT_EQ(phone->history->phone, phone.get());
  EXPECT_EQ(phone->history, phone->SPC::AClient::history());
  phone->remove(&rec);
}

// Every history report once per listener, in the library's order, with the
// record's "new" flag (not the library's "loaded" flag) and a recording's
// MP3 file on its addition but the library's url on its removal.
TEST_F(SoftPhoneModel, HistoryReportsReachEveryListener) {
  std::vector<std::string> log;
  PhoneRecorder a(&log, "a"), b(&log, "b");
  phone->add(&a);
  phone->add(&a); // one entry
  phone->add(&b);
  phone->init();
  SPC::AHistory* h = phone->history;

  // The initial lists end: later additions come with the library's
  // "loaded" flag set; the records' own flags decide what is new.
  h->historyListEnd(0, 0);
  h->voiceMailListEnd(0, 0);
  h->recListEnd(0, 0);
  log.clear();

  SPP::Recording r;
  r.id = "r1";
  r.url = "https://rec.example/calls/42?sig=abc";
  r.callId = 42;
  r.remote = "15550001";
  r.remoteName = "Bob";
  r.startTime = 1000;
  r.duration = 61;

  struct Step {
    std::function<void()> act;
    std::string line; // as one listener sees it
  };
  const std::vector<Step> steps = {
      {[&] { h->addItem(item(10, 100, false)); }, "item+ 10 0 old"},
      {[&] { h->addItem(item(11, 200, true)); }, "item+ 11 0 new"},
      {[&] { h->delItem(10); }, "item- 10 1"},
      {[&] { h->addVoiceMail(voiceMail("v1", 50, false)); },
       "vm+ v1 0 old https://vm.example/v1.mp3"},
      {[&] { h->addVoiceMail(voiceMail("v2", 60, true)); },
       "vm+ v2 0 new https://vm.example/v2.mp3"},
      {[&] { h->markOldVoiceMail("v2"); }, "vm~ v2 0 old"},
      {[&] { h->delVoiceMail("v1"); }, "vm- v1 1"},
      {[&] { h->addRecording(r); },
       "rec+ r1 0 new https://rec.example/calls/42.mp3?sig=abc 15550001 Bob 42 1000 61"},
      {[&] { h->delRecording("r1"); }, "rec- r1 0 https://rec.example/calls/42?sig=abc"},
  };
  for (const Step& s : steps) {
    log.clear();
    s.act();
    const std::vector<std::string> want =
        &a < &b ? std::vector<std::string>{"a: " + s.line, "b: " + s.line}
                : std::vector<std::string>{"b: " + s.line, "a: " + s.line};
    EXPECT_EQ(log, want) << s.line;
  }
  // A call-history item whose flag changed is no addition or removal.
  log.clear();
  SPP::HistoryItem same = item(11, 200, false);
  h->addItem(same);
  EXPECT_TRUE(log.empty()) << ::testing::PrintToString(log);

  // Without listeners the reports go nowhere.
  phone->remove(&a);
  phone->remove(&b);
  h->addItem(item(12, 300, true));
  EXPECT_TRUE(log.empty());
}

TEST_F(SoftPhoneModel, TheSecondHistoryDetachesTheFirst) {
  PhoneRecorder rec;
  phone->add(&rec);
  phone->init();
  softphone::History* first = phone->history;
  SPC::AHistory* second = phone->createHistory(phone->netClient());
  EXPECT_NE(static_cast<SPC::AHistory*>(first), second);
  EXPECT_EQ(first->phone, nullptr);
  EXPECT_EQ(phone->history, second);
  first->addItem(item(1, 10, true));
  EXPECT_TRUE(rec.own.empty());
  second->addItem(item(2, 20, true));
  EXPECT_EQ(rec.own, std::vector<std::string>{"item+ 2 0 new"});
  // The library keeps the first; this one is the test's.
  phone->cleanupHistory();
  EXPECT_EQ(phone->history, nullptr);
  second->addItem(item(3, 30, true));
  EXPECT_EQ(rec.own.size(), 1u);
  second->destroyHistory();
  phone->remove(&rec);
}

// The look-up listener first, then every UI listener, with the same texts;
// without it, the listeners alone.
TEST_F(SoftPhoneModel, LookupsGoFirstToTheLookupListener) {
  std::vector<std::string> log;
  PhoneRecorder ui(&log, "ui");
  LookupOnly direct(&log);
  phone->add(&ui);
  phone->onNumberLookupCompleted("555 1234", "15551234", "allow");
  EXPECT_EQ(log, std::vector<std::string>{"ui: lookup 555 1234 15551234 allow"});
  log.clear();
  phone->lookupListener = &direct;
  phone->onNumberLookupCompleted("555", "", "deny:blocked:x");
  EXPECT_EQ(log, (std::vector<std::string>{"direct: lookup 555  deny:blocked:x",
                                           "ui: lookup 555  deny:blocked:x"}));
  // A listener of its own that does not override look-ups ignores them.
  softphone::NumberLookupListener plain;
  phone->lookupListener = &plain;
  log.clear();
  phone->onNumberLookupCompleted("1", "1", "allow");
  EXPECT_EQ(log, std::vector<std::string>{"ui: lookup 1 1 allow"});
  phone->lookupListener = nullptr;
  phone->remove(&ui);
}

// A listener may call back into the phone from inside a report (the list's
// lock is the thread's own), here a removal of what was just added.
TEST_F(SoftPhoneModel, AListenerCallsBackIntoThePhone) {
  PhoneRecorder rec;
  phone->add(&rec);
  phone->init();
  rec.onItem = [&] {
    phone->deleteCall(10);
    phone->markAllCallsOld();
  };
  phone->history->addItem(item(10, 100, true));
  EXPECT_EQ(rec.own, std::vector<std::string>{"item+ 10 0 new"});
  // Errors and finished calls pass their texts unchanged.
  phone->onError(3, 401, "bad token");
  phone->onSubscriptionChanged();
  EXPECT_EQ(rec.own[1], "error 3 401 bad token");
  EXPECT_EQ(rec.own[2], "subscription");
  phone->remove(&rec);
}

std::string jsonText(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// On the scripted server: the phone connects, its states and the server's
// history reach the listener on the GLib loop, and a request goes out.
class SoftPhoneModelOnServer : public SoftPhoneModel {
protected:
  void SetUp() override {
    std::string out;
    if (testsupport::Process::run({"node", "--version"}, &out, 10s) != 0)
      GTEST_SKIP() << "node (Node.js) is not installed";
    SoftPhoneModel::SetUp();
    server.reset(
        new testsupport::DPServer(std::string(VX_SOURCE_DIR) + "/tests/peers/spp/spp-server.js"));
    server->start({"--io-timeout", "30", "--wait", "60"});
  }
  void TearDown() override {
    SoftPhoneModel::TearDown();
    server.reset();
  }
  bool until(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  bool has(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
      if (l == line) return true;
    return false;
  }
  std::unique_ptr<testsupport::DPServer> server;
};

TEST_F(SoftPhoneModelOnServer, StatesHistoryAndRequests) {
  PhoneRecorder rec;
  phone->add(&rec);
  phone->init();
  SPC::ConnectInfo i;
  i.url = "ws://127.0.0.1:" + std::to_string(server->port()) + "/spp";
  i.app = "desk-app";
  i.phone = "+1 (555) 123-4567";
  i.myName = "Ann";
  i.subscriptionId = "sub1";
  i.subscriptionToken = "tok1";
  phone->connect(i, false);
  ASSERT_TRUE(until([&] { return has(rec.own, "state 4 3"); }))
      << ::testing::PrintToString(rec.own);
  std::vector<std::string> states;
  for (const std::string& l : rec.own)
    if (l.compare(0, 6, "state ") == 0) states.push_back(l);
  EXPECT_EQ(states, (std::vector<std::string>{"state 2 0", "state 3 2", "state 4 3"}));

  const std::string xml =
      "<history-item id=\"21\" mtime=\"2100\" new=\"yes\" dir=\"in\" local=\"1\" remote=\"2\" "
      "status=\"2\" destination=\"\" startTime=\"5\" answerMS=\"0\" stopMS=\"0\"/>";
  ASSERT_TRUE(server->commandOk("{\"cmd\":\"send\",\"xml\":" + jsonText(xml) + "}"));
  ASSERT_TRUE(until([&] { return has(rec.own, "item+ 21 0 new"); }))
      << ::testing::PrintToString(rec.own);
  const size_t mark = server->eventCount();
  phone->deleteCall(21);
  const std::string del = server->waitEvent("\"21\"", 10s, mark);
  EXPECT_NE(del.find("\"tag\":\"chi-delete\""), std::string::npos) << del << server->log();
  phone->remove(&rec);
}

} // namespace
