// Call history, voicemail and recordings: the model's rules on the UI side,
// and paging, reload trimming and the service's notifications end to end.

#include "SpcTestClient.h"

namespace {

using namespace spctest;

// Records the history's events as lines.
class RecHistory : public SPC::AHistory {
public:
  using SPC::AHistory::AHistory;
  // Each line holds the entry's id and the index the model passes, so a test can compare the whole
  // sequence of changes at once. The bool is not recorded.
  void onItemAdded(SPC::AHistoryItem* i, unsigned idx, bool) override {
    ev.push_back("add " + std::to_string(i->data.id) + "@" + std::to_string(idx));
  }
  void onItemChanged(SPC::AHistoryItem* i, unsigned idx) override {
    ev.push_back("chg " + std::to_string(i->data.id) + "@" + std::to_string(idx));
  }
  void onItemRemoved(SPC::AHistoryItem* i, unsigned idx) override {
    ev.push_back("del " + std::to_string(i->data.id) + "@" + std::to_string(idx));
  }
  void onItemsLoaded(unsigned n) override { ev.push_back("loaded " + std::to_string(n)); }
  void onVoiceMailChanged(SPC::AVoiceMail* v, unsigned idx) override {
    ev.push_back("vmchg " + v->data.id + "@" + std::to_string(idx));
  }
  void onVoiceMailAdded(SPC::AVoiceMail* v, unsigned idx, bool) override {
    ev.push_back("vmadd " + v->data.id + "@" + std::to_string(idx));
  }
  void onVoiceMailRemoved(SPC::AVoiceMail* v, unsigned idx) override {
    ev.push_back("vmdel " + v->data.id + "@" + std::to_string(idx));
  }
  void onRecordingAdded(SPC::ARecording* r, unsigned idx, bool) override {
    ev.push_back("recadd " + r->data.id + "@" + std::to_string(idx));
  }
  void onRecordingRemoved(SPC::ARecording* r, unsigned idx) override {
    ev.push_back("recdel " + r->data.id + "@" + std::to_string(idx));
  }
  // Filled by the callbacks in the order they come. Test code on another thread reads it through
  // SpcHistory::ev(), which copies it on the UI side.
  std::vector<std::string> ev;
};

class HistClient : public TestClient {
public:
  using TestClient::TestClient;
  // The factory hook puts the recording history into an otherwise normal client. The static_cast
  // in hist() relies on it.
  SPC::AHistory* createHistory(SPC::NetClient* nc) override { return new RecHistory(nc); }
};

class SpcHistory : public SpcServerTest {
protected:
  // Has to run before hist(), ev() or ids() is used: the cast in hist() is valid only for a client
  // built here. Creation and init() run on the UI side, like later uses of the client.
  void makeHistClient() {
    onUI([this] {
      client = new HistClient(io.ioService(), ui);
      client->init();
      return 0;
    });
  }
  RecHistory* hist() { return static_cast<RecHistory*>(client->history()); }
  std::vector<std::string> ev() {
    return onUI([this] { return hist()->ev; });
  }
  // Walks the model's own first/next chain, so the result shows the order of the list as well as
  // its content. The walk stays inside one onUI call, so no change posted to the UI loop can come
  // between two steps.
  std::vector<uint64_t> ids() {
    return onUI([this] {
      std::vector<uint64_t> out;
      for (auto* e = hist()->items().first(); e; e = hist()->items().next(e))
        out.push_back(e->data.id);
      return out;
    });
  }
  // Tests vary the id, the sort key mtime and the new flag. Direction and status stay fixed, so a
  // repeated item differs from the first only in what the test passes.
  static SPP::HistoryItem item(uint64_t id, uint64_t mtime, bool isNew = false) {
    SPP::HistoryItem h;
    h.id = id;
    h.mtime = mtime;
    h.isNew = isNew;
    h.dir = SPP::DirIn;
    h.status = 1;
    return h;
  }
  // The same record as the service sends it, with the direction and status of item(). Here isNew
  // travels as yes or no.
  static std::string xitem(uint64_t id, uint64_t mtime, bool isNew = false) {
    return "<history-item id=\"" + std::to_string(id) + "\" mtime=\"" + std::to_string(mtime) +
           "\" new=\"" + (isNew ? "yes" : "no") +
           "\" dir=\"in\" local=\"1\" remote=\"2\" status=\"1\" destination=\"\" startTime=\"1\" "
           "answerMS=\"0\" stopMS=\"0\"/>";
  }
};

// Model rules, no connection needed.
TEST_F(SpcHistory, OrderTiesRepeatsAndMoves) {
  makeHistClient();
  onUI([this] {
    RecHistory* h = hist();
    // The highest mtime comes first. After four adds the order is 2 (300), 1 (100), 3 (100), 4
    // (50), which gives the indexes 0, 0, 2 and 3.
    h->addItem(item(1, 100));
    h->addItem(item(2, 300));
    h->addItem(item(3, 100)); // equal key: after the existing one
    h->addItem(item(4, 50));
    h->addItem(item(1, 100));       // repeat, same new: nothing
    h->addItem(item(1, 100, true)); // repeat, new changed
    h->addItem(item(4, 400));       // new sort key: the one entry moves
    return 0;
  });
  // A move is reported as a removal at the old index and then an add at the new one: entry 4
  // leaves index 3 and enters at 0. A changed new flag alone is a change in place, here at index
  // 1.
  EXPECT_EQ((std::vector<std::string>{"add 1@0", "add 2@0", "add 3@2", "add 4@3", "chg 1@1",
                                      "del 4@3", "add 4@0"}),
            ev());
  EXPECT_EQ((std::vector<uint64_t>{4, 2, 1, 3}), ids());
}

// Voicemail and recordings keep one entry per id too: a record re-sent with a
// new time moves it, the same time leaves it where it is.
TEST_F(SpcHistory, VoiceMailAndRecordingsMoveTheirOneEntry) {
  makeHistClient();
  const std::vector<std::string> order = onUI([this] {
    RecHistory* h = hist();
    // Both lists get the same keys, 100, 300 and 200, so each ends up as b, c, a and their events
    // must match pair by pair.
    for (auto [id, t] : {std::pair<const char*, uint32_t>{"a", 100}, {"b", 300}, {"c", 200}}) {
      SPP::VoiceMail vm;
      vm.id = id;
      vm.callTime = t;
      h->addVoiceMail(vm);
      SPP::Recording rec;
      rec.id = id;
      rec.startTime = t;
      h->addRecording(rec);
    }
    SPP::VoiceMail vm;
    vm.id = "a";
    vm.callTime = 100;
    h->addVoiceMail(vm); // same time: no event
    vm.callTime = 400;
    h->addVoiceMail(vm); // new time: the one entry moves to the top
    SPP::Recording rec;
    rec.id = "c";
    rec.startTime = 50;
    // The list is b, c, a at this point. Taking c out at index 1 leaves two entries, so the add
    // reports index 2, counted after the removal.
    h->addRecording(rec); // new time: moves to the end
    std::vector<std::string> out;
    for (auto* e = h->voiceMails().first(); e; e = h->voiceMails().next(e))
      out.push_back("vm " + e->data.id);
    for (auto* e = h->recordings().first(); e; e = h->recordings().next(e))
      out.push_back("rec " + e->data.id);
    return out;
  });
  EXPECT_EQ((std::vector<std::string>{"vmadd a@0", "recadd a@0", "vmadd b@0", "recadd b@0",
                                      "vmadd c@1", "recadd c@1", "vmdel a@2", "vmadd a@0",
                                      "recdel c@1", "recadd c@2"}),
            ev());
  EXPECT_EQ((std::vector<std::string>{"vm a", "vm b", "vm c", "rec b", "rec a", "rec c"}), order);
}

// An incoming call counts as missed with status 2, or with status 1 when its destination is a
// vmail one. A cconf destination with status 1 does not count, nor does an outgoing call with
// status 2.
TEST_F(SpcHistory, MissedCallsAndMediaNames) {
  SPP::HistoryItem h = item(1, 1);
  h.status = 2;
  EXPECT_TRUE(SPC::AHistoryItem(h).isMissedCall());
  h.dir = SPP::DirOut;
  EXPECT_FALSE(SPC::AHistoryItem(h).isMissedCall());
  h.dir = SPP::DirIn;
  h.status = 1;
  h.destination = "vmail:5";
  EXPECT_TRUE(SPC::AHistoryItem(h).isMissedCall());
  h.destination = "cconf:5";
  EXPECT_FALSE(SPC::AHistoryItem(h).isMissedCall());

  // g722() replaces the extension of the last path part, or appends one if there is none, while a
  // recording's mp3() appends even after an existing .mp3. Both put the suffix before the query. A
  // dot in the query (sig=a.b) or in a bare host name is not taken for an extension.
  const struct {
    const char* url;
    const char* vmG722;
    const char* recMp3;
  } cases[] = {
      {"https://m.example.com/vm/123.mp3", "https://m.example.com/vm/123.g722",
       "https://m.example.com/vm/123.mp3.mp3"},
      {"https://m.example.com/vm/9", "https://m.example.com/vm/9.g722",
       "https://m.example.com/vm/9.mp3"},
      {"https://m.example.com/vm/9?sig=a.b", "https://m.example.com/vm/9.g722?sig=a.b",
       "https://m.example.com/vm/9.mp3?sig=a.b"},
      {"https://m.example.com", "https://m.example.com.g722", "https://m.example.com.mp3"},
      {"novm", "novm.g722", "novm.mp3"},
  };
  for (const auto& c : cases) {
    SPP::VoiceMail v;
    v.url = c.url;
    EXPECT_EQ(c.vmG722, SPC::AVoiceMail(v).g722()) << c.url;
    // For a voicemail the mp3 address is the URL as the service gave it, with nothing appended.
    EXPECT_EQ(c.url, SPC::AVoiceMail(v).mp3());
    SPP::Recording r;
    r.url = c.url;
    EXPECT_EQ(c.recMp3, SPC::ARecording(r).mp3()) << c.url;
  }
}

TEST_F(SpcHistory, PagingReloadMarkDeleteClear) {
  startServer();
  makeHistClient();
  connect(info());
  // On ready: the three lists are asked for.
  const std::string load = waitCmd("history-load");
  ASSERT_FALSE(load.empty()) << server->log();
  EXPECT_NE(load.find("\"from\":\"0\""), std::string::npos);
  EXPECT_NE(load.find("\"limit\":\"50\""), std::string::npos);
  EXPECT_FALSE(waitCmd("vmail-load").empty());
  EXPECT_FALSE(waitCmd("rec-load").empty());
  // The status element ends the page, and its lastMTime is where the next page starts: 800 here
  // comes back as from="800" below.
  send(xitem(10, 1000, true) + xitem(9, 900) + xitem(8, 800) +
       "<history-load-status lastMTime=\"800\" count=\"3\"/>");
  ASSERT_TRUE(waitFor([&] { return ids().size() == 3; }));
  // The items can be in the list before the status is handled. Without this second wait the next
  // loadMoreCalls could still find the page pending and be ignored.
  ASSERT_TRUE(waitFor([&] {
    return onUI([this] { return hist()->pendingLimit() == 0 && hist()->callsLoaded(); });
  }));
  // Taken before the request, so that waitCmd looks past the history-load already sent on ready.
  size_t mark = server->eventCount();
  onUI([this] {
    hist()->loadMoreCalls(20);
    hist()->loadMoreCalls(20); // ignored while the page is pending
    return 0;
  });
  const std::string more = waitCmd("history-load", mark);
  EXPECT_NE(more.find("\"from\":\"800\""), std::string::npos);
  EXPECT_NE(more.find("\"limit\":\"20\""), std::string::npos);
  send(xitem(7, 700) + xitem(6, 600) + "<history-load-status lastMTime=\"600\" count=\"2\"/>");
  ASSERT_TRUE(waitFor([&] { return ids().size() == 5; }));
  ASSERT_TRUE(waitFor([&] { return onUI([this] { return hist()->pendingLimit() == 0; }); }));
  // Two calls were made but one command went out. The filter on from="800" leaves the first page's
  // load out of the count.
  EXPECT_EQ(1u, count({"\"tag\":\"history-load\"", "\"from\":\"800\""}));

  // A full reload keeps only what the service lists again.
  mark = server->eventCount();
  onUI([this] {
    hist()->loadCalls(50);
    return 0;
  });
  ASSERT_FALSE(waitCmd("history-load", mark).empty());
  // The list held 10, 9, 8, 7 and 6. Entry 9 lies between the listed ones, 7 and 6 lie below
  // lastMTime, and all three must go.
  send(xitem(10, 1000, true) + xitem(8, 800) +
       "<history-load-status lastMTime=\"800\" count=\"2\"/>");
  ASSERT_TRUE(waitFor([&] { return ids().size() == 2; }));
  EXPECT_EQ((std::vector<uint64_t>{10, 8}), ids());

  // The service's mark, delete and clear.
  mark = server->eventCount();
  onUI([this] {
    hist()->markOldAllCalls();
    hist()->deleteAllCalls();
    return 0;
  });
  // Only entry 10 is new, so it is the one to be marked. The clear carries the mtime of the newest
  // entry, 1000, as its upper bound.
  EXPECT_NE(waitCmd("chi-mark-old", mark).find("\"callId\":\"10\""), std::string::npos);
  EXPECT_NE(waitCmd("chi-clear", mark).find("\"mtime\":\"1000\""), std::string::npos);
  EXPECT_EQ(10u, ids().front()); // requests change nothing by themselves
  send("<chi-mark-old callId=\"10\"/>");
  ASSERT_TRUE(
      waitFor([&] { return onUI([this] { return !hist()->items().first()->data.isNew; }); }));
  // Entry 11 arrives before the clear but has mtime 1100, above the bound, so it stays. Entry 10
  // sits exactly on the bound of 1000 and is removed; 8 goes by its own delete.
  send(xitem(11, 1100) + "<chi-delete callId=\"8\"/><chi-clear mtime=\"1000\"/>");
  ASSERT_TRUE(waitFor([&] { return ids() == std::vector<uint64_t>{11}; }));
}

} // namespace
