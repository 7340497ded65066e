// Message search against the scripted chat server: pages of hits older and
// older, a new search while one is in flight, content types, and the
// context of a hit loaded both ways with the end marker of a finished call.

#include "FileChatSupport.h"

#include "Log/LogCapture.h"
#include "UCC/UI/Search.h"

namespace {

using namespace filetest;
using UCC::UI::AMessage;
using UCC::UI::ASearchRequest;
using UCC::UI::ASearchResult;

std::string searchTextOf(AMessage* m) {
  return m->type == 3 ? m->text : "type" + std::to_string(m->type);
}

class RecordingResult : public ASearchResult {
public:
  RecordingResult(UCC::UI::NetClient* nc, const UCP::ChatID& id, const AMessage& hit,
                  std::shared_ptr<Events> ev)
      : ASearchResult(nc, id, hit), m_ev(ev) {}
  void onNewMessage(AMessage* m) override { m_ev->add("ctx " + searchTextOf(m)); }
  void onLoadFinished(bool backward, uint32_t n) override {
    m_ev->add(std::string("ctx-done ") + (backward ? "older " : "newer ") + std::to_string(n));
  }
  void onLoadFailed(bool backward, uint32_t code, const std::string& t) override {
    m_ev->add(std::string("ctx-failed ") + (backward ? "older " : "newer ") + std::to_string(code) +
              " " + t);
  }

private:
  std::shared_ptr<Events> m_ev;
};

class RecordingSearch : public ASearchRequest {
public:
  RecordingSearch(UCC::UI::NetClient* nc, const UCP::ChatID& id, std::shared_ptr<Events> ev)
      : ASearchRequest(nc, id), m_ev(ev) {}
  ASearchResult* createResult(const AMessage& m) override {
    return new RecordingResult(client.get(), chatID, m, m_ev);
  }
  void onNewMessage(AMessage* m) override { m_ev->add("found " + m->text); }
  void onSearchFinished(uint32_t n) override { m_ev->add("finished " + std::to_string(n)); }
  void onSearchFailed(uint32_t code, const std::string& t) override {
    m_ev->add("failed " + std::to_string(code) + " " + t);
  }

private:
  std::shared_ptr<Events> m_ev;
};

class SearchRequestSuite : public FileChatFixture {
protected:
  void TearDown() override {
    if (search)
      onUI([&] {
        search->close();
        search.reset();
        return 0;
      });
    FileChatFixture::TearDown();
  }
  // Peer 22 says each text in turn, each stored before the next.
  void peerSays(const std::vector<std::string>& texts, const std::string& meta = "") {
    for (const std::string& t : texts) {
      const size_t stored = serverEvents("stored").size();
      withPeerChat(22, 11, [&](UCC::BaseChat* c) { c->sendMessage(t, meta); });
      ASSERT_TRUE(waitServer("stored", stored + 1)) << t;
    }
  }
  void open() {
    search = RefObj::Ptr<RecordingSearch>(
        onUI([&] { return new RecordingSearch(uiClient->netClient, p16, searchEvents); }),
        RefCounting::Adopt);
  }
  bool waitSearch(const std::string& line, size_t n = 1) {
    const bool ok = searchEvents->waitCount(line, n);
    onUI([] { return 0; });
    return ok;
  }
  // Opens a search for "target" and waits for its one hit: its stamp (0
  // when it did not come).
  uint64_t findTarget() {
    open();
    onUI([&] {
      search->search("target", ASearchRequest::SCT_ANY, 5, "");
      return 0;
    });
    if (!waitSearch("finished 1")) return 0;
    return onUI([&] { return search->history.head ? search->history.head->ts : 0; });
  }
  std::vector<std::string> found() const { return searchEvents->with("found "); }
  std::string seen() const {
    std::string out;
    for (const std::string& l : searchEvents->lines())
      out += l + "\n";
    return out;
  }

  std::shared_ptr<Events> searchEvents = std::make_shared<Events>();
  RefObj::Ptr<RecordingSearch> search;
};

TEST_F(SearchRequestSuite, PagesOfHitsGoOlderUntilAShortPage) {
  ASSERT_NE(nullptr, start());
  std::vector<std::string> texts;
  for (int i = 1; i <= 25; ++i) {
    texts.push_back("Hit " + std::to_string(i));
    if (i % 5 == 0) texts.push_back("other " + std::to_string(i));
  }
  peerSays(texts);
  open();
  const size_t mark = server->eventCount();
  onUI([&] {
    search->search("hit", ASearchRequest::SCT_MESSAGE, 10, "ext-text");
    return 0;
  });
  ASSERT_TRUE(waitSearch("finished 10"));
  auto f = found();
  ASSERT_EQ(10u, f.size());
  EXPECT_EQ("found Hit 16", f.front());
  EXPECT_EQ("found Hit 25", f.back());
  EXPECT_FALSE(onUI([&] { return search->endReached; }));
  ASSERT_TRUE(waitServer("search", 1, mark));
  const auto ev = serverEvents("search", mark);
  ASSERT_EQ(1u, ev.size());
  EXPECT_EQ("hit", testsupport::DPServer::field(ev[0], "text"));
  EXPECT_EQ("ext-text", testsupport::DPServer::field(ev[0], "ext"));
  EXPECT_EQ("message", testsupport::DPServer::field(ev[0], "type"));
  EXPECT_EQ("0", testsupport::DPServer::field(ev[0], "from"));
  const uint64_t oldest = onUI([&] { return search->history.head->ts; });
  EXPECT_EQ(oldest, onUI([&] { return search->fromTS; }));
  onUI([&] {
    search->loadMore(10);
    search->loadMore(10); // refused: one page at a time
    return 0;
  });
  ASSERT_TRUE(waitSearch("finished 10", 2));
  ASSERT_TRUE(waitServer("search", 2, mark));
  EXPECT_EQ(std::to_string(oldest),
            testsupport::DPServer::field(serverEvents("search", mark)[1], "from"));
  onUI([&] {
    search->loadMore(10);
    return 0;
  });
  ASSERT_TRUE(waitSearch("finished 5"));
  EXPECT_TRUE(onUI([&] { return search->endReached; }));
  EXPECT_EQ(25u, found().size());
  // The server's events are read on their own thread: waited for.
  EXPECT_TRUE(waitServer("search", 3, mark));
  EXPECT_EQ(25u, onUI([&] { return search->history.size(); }));
}

TEST_F(SearchRequestSuite, ANewSearchWhileOneIsInFlightReplacesIt) {
  ASSERT_NE(nullptr, start());
  peerSays({"apple 1", "pear 1", "apple 2", "pear 2"});
  open();
  LogTest::ScopedCapture cap(Log::PNC | Log::DBG);
  onUI([&] {
    search->search("apple", ASearchRequest::SCT_ANY, 10, "");
    search->search("pear", ASearchRequest::SCT_ANY, 10, "");
    EXPECT_TRUE(search->locked);
    return 0;
  });
  ASSERT_TRUE(waitSearch("finished 2"));
  drain();
  EXPECT_EQ((std::vector<std::string>{"found pear 1", "found pear 2"}), found());
  EXPECT_EQ(1u, searchEvents->count("finished "));
  EXPECT_EQ(onUI([&] { return search->history.head->ts; }), onUI([&] { return search->fromTS; }));
  // Zero items: stored, nothing sent. The server's events come on a reader
  // of their own: both searches (the replaced one and its successor) are
  // seen before the mark, or the second could be counted after it.
  ASSERT_TRUE(waitServer("search", 2));
  const size_t mark = server->eventCount();
  onUI([&] {
    search->search("pear", ASearchRequest::SCT_ANY, 0, "");
    return 0;
  });
  drain();
  EXPECT_TRUE(serverEvents("search", mark).empty());
  bool zero = false;
  for (const auto& e : cap->entries())
    if (e.text == "UCC::UI::ASearchRequest try found zero items") zero = true;
  EXPECT_TRUE(zero);
}

TEST_F(SearchRequestSuite, ContentTypesNarrowTheHits) {
  ASSERT_NE(nullptr, start());
  peerSays({"note plain", "note with https://a.example/x"});
  peerSays({"note.pdf"}, R"({"type":"attachment","atype":"file","status":"ready","sid":"s"})");
  open();
  struct Case {
    ASearchRequest::SearchContentType type;
    std::vector<std::string> hits;
  } cases[] = {
      {ASearchRequest::SCT_ANY,
       {"found note plain", "found note with https://a.example/x", "found note.pdf"}},
      {ASearchRequest::SCT_MESSAGE, {"found note plain", "found note with https://a.example/x"}},
      {ASearchRequest::SCT_FILE, {"found note.pdf"}},
      {ASearchRequest::SCT_URL, {"found note with https://a.example/x"}},
  };
  size_t done = 0;
  for (const Case& c : cases) {
    searchEvents->clear();
    onUI([&] {
      search->search("note", c.type, 10, "");
      return 0;
    });
    ASSERT_TRUE(waitSearch("finished ")) << c.type;
    EXPECT_EQ(c.hits, found()) << c.type;
    ++done;
  }
  EXPECT_EQ(4u, done);
}

TEST_F(SearchRequestSuite, AHitsContextLoadsBothWaysWithTheEndMarkerOfAFinishedCall) {
  ASSERT_NE(nullptr, start());
  peerSays({"before 1", "before 2"});
  peerSays({"call"}, R"({"type":"TCC","status":"live"})");
  // The server's events come on a reader of their own: the call's is the
  // fourth stored item (after "hello" and the two before it).
  ASSERT_TRUE(waitServer("stored", 4));
  const uint64_t callTs =
      std::stoull(testsupport::DPServer::field(serverEvents("stored").back(), "ts"));
  peerSays({"after the call", "the target", "later 1", "later 2", "later 3"});
  // The call ends after the messages that followed it: its edit stamp is
  // later than theirs.
  const size_t edits = serverEvents("edited").size();
  withPeerChat(22, 11, [&](UCC::BaseChat* c) {
    UCC::ChatMessage m;
    m.ts = callTs;
    m.text = "call";
    m.data = R"({"type":"TCC","status":"finished"})";
    c->sendMessage(m);
  });
  ASSERT_TRUE(waitServer("edited", edits + 1));
  const uint64_t hit = findTarget();
  ASearchResult* r = onUI([&] { return search->getResultFor(hit); });
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(r, onUI([&] { return search->getResultFor(hit); }));
  EXPECT_EQ(nullptr, onUI([&] { return search->getResultFor(hit + 1); }));
  LogTest::ScopedCapture cap(Log::PNC);
  onUI([&] {
    r->loadMorePrev(10);
    r->loadMoreNext(2);
    r->loadMorePrev(10); // refused while the first is on its way
    return 0;
  });
  ASSERT_TRUE(waitSearch("ctx-done older 5")) << seen();
  ASSERT_TRUE(waitSearch("ctx-done newer 2")) << seen();
  bool refused = false;
  for (const auto& e : cap->entries())
    if (e.text == "UCC::ASearchResult::loadMore(1) ignored, have pending request") refused = true;
  EXPECT_TRUE(refused);
  const auto ctx = searchEvents->with("ctx ");
  EXPECT_EQ(1, std::count(ctx.begin(), ctx.end(), "ctx type4"));
  EXPECT_EQ(1, std::count(ctx.begin(), ctx.end(), "ctx call"));
  EXPECT_EQ(1, std::count(ctx.begin(), ctx.end(), "ctx later 2"));
  EXPECT_EQ(0, std::count(ctx.begin(), ctx.end(), "ctx later 3"));
  EXPECT_FALSE(onUI([&] { return r->prev.hasMore; }));
  EXPECT_TRUE(onUI([&] { return r->next.hasMore; }));
  // The marker sits after the messages the call outlasted; the order is the
  // stamps'.
  std::string order = onUI([&] {
    std::string out;
    for (AMessage* m = r->history.head; m; m = m->newer)
      out += (out.empty() ? "" : ",") + searchTextOf(m);
    return out;
  });
  EXPECT_EQ("hello,before 1,before 2,call,after the call,the target,later 1,later 2,type4", order);
  // The next newer page starts after the newest one loaded.
  onUI([&] {
    r->loadMoreNext(5);
    return 0;
  });
  ASSERT_TRUE(waitSearch("ctx-done newer 1"));
  const auto more = searchEvents->with("ctx ");
  EXPECT_EQ(1, std::count(more.begin(), more.end(), "ctx later 3"));
  EXPECT_EQ(1, std::count(more.begin(), more.end(), "ctx type4"));
  // Nothing of the search entered the chat's own history: the context's
  // messages are objects of its own.
  EXPECT_EQ(0, onUI([&] {
              int shared = 0;
              UCC::UI::AChat* c = uiClient->chatsList->findByChatID(p16);
              for (AMessage* m = r->history.head; m; m = m->newer)
                for (AMessage* o = c->messages.history.head; o; o = o->newer)
                  if (o == m) ++shared;
              return shared;
            }));
}

// A refused search page or context page, a search cut by the connection
// and the answer of a search closed meanwhile.
class SearchFailures : public SearchRequestSuite {
protected:
  static std::string refused(unsigned code, const std::string& text) {
    return std::to_string(UCC::ERR_SERVER_BIT | code) + " " + text;
  }
};

TEST_F(SearchFailures, ARefusedPageIsReportedAndTheNextOneGoesOut) {
  ASSERT_NE(nullptr, start());
  peerSays({"hit 1", "hit 2", "hit 3"});
  open();
  ASSERT_TRUE(server->commandOk(R"({"cmd":"history-error","code":503,"text":"Busy"})"));
  onUI([&] {
    search->search("hit", ASearchRequest::SCT_MESSAGE, 2, "");
    return 0;
  });
  ASSERT_TRUE(waitSearch("failed " + refused(503, "Busy"))) << seen();
  EXPECT_TRUE(found().empty());
  EXPECT_EQ(0u, onUI([&] { return search->pending; }));
  // Nothing is left pending: the next page is asked for at once.
  onUI([&] {
    search->loadMore(2);
    return 0;
  });
  ASSERT_TRUE(waitSearch("finished 2")) << seen();
  EXPECT_EQ(2u, found().size());
}

TEST_F(SearchFailures, ARefusedContextPageIsReportedAndTheOtherSideLoads) {
  ASSERT_NE(nullptr, start());
  peerSays({"before", "the target", "after"});
  const uint64_t hit = findTarget();
  ASearchResult* r = onUI([&] { return search->getResultFor(hit); });
  ASSERT_NE(nullptr, r);
  ASSERT_TRUE(server->commandOk(R"({"cmd":"history-error","code":500,"text":"No history"})"));
  onUI([&] {
    r->loadMorePrev(5);
    return 0;
  });
  ASSERT_TRUE(waitSearch("ctx-failed older " + refused(500, "No history"))) << seen();
  EXPECT_EQ(0u, onUI([&] { return r->prev.pending; }));
  onUI([&] {
    r->loadMoreNext(5);
    r->loadMorePrev(5);
    return 0;
  });
  ASSERT_TRUE(waitSearch("ctx-done newer 1")) << seen();
  ASSERT_TRUE(waitSearch("ctx-done older 2")) << seen();
}

TEST_F(SearchFailures, ASearchCutByTheConnectionIsSentAgainOnceReady) {
  ASSERT_NE(nullptr, start());
  peerSays({"hit 1", "hit 2"});
  open();
  // The server reads the request but answers nothing more; the link drops.
  ASSERT_TRUE(server->commandOk(R"({"cmd":"mute"})"));
  const size_t mark = server->eventCount();
  const size_t conns = uiEvents->count("chats ready");
  onUI([&] {
    search->search("hit", ASearchRequest::SCT_MESSAGE, 5, "");
    return 0;
  });
  ASSERT_TRUE(waitServer("search", 1, mark));
  ASSERT_TRUE(server->commandOk(R"({"cmd":"drop"})"));
  ASSERT_TRUE(waitUI("chats ready", conns + 1));
  ASSERT_TRUE(waitSearch("finished 2")) << seen();
  EXPECT_TRUE(waitServer("search", 2, mark));
  EXPECT_EQ(2u, found().size());
  EXPECT_EQ(0u, searchEvents->count("failed "));
}

TEST_F(SearchFailures, TheAnswerOfAClosedSearchIsIgnored) {
  ASSERT_NE(nullptr, start());
  peerSays({"hit 1", "hit 2"});
  open();
  LogTest::ScopedCapture cap(Log::DBG);
  const size_t mark = server->eventCount();
  onUI([&] {
    search->search("hit", ASearchRequest::SCT_MESSAGE, 5, "");
    // Closed before its answer can reach the UI thread.
    search->close();
    return 0;
  });
  ASSERT_TRUE(waitServer("search", 1, mark));
  size_t ignoredMessages = 0, ignoredStatus = 0;
  ASSERT_TRUE(testsupport::waitFor([&] {
    ignoredMessages = ignoredStatus = 0;
    for (const auto& e : cap->entries()) {
      ignoredMessages += e.text == "Ignore message for closed search request";
      ignoredStatus += e.text == "Ignore status for closed search request";
    }
    return ignoredStatus == 1;
  })) << seen();
  EXPECT_EQ(2u, ignoredMessages);
  drain();
  EXPECT_TRUE(found().empty());
  EXPECT_EQ(0u, searchEvents->count("finished "));
  EXPECT_EQ(0u, onUI([&] { return search->history.size(); }));
}

} // namespace
