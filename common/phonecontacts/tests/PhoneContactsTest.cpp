// Phone contacts: the number forms, the suffix match, the readers of the
// service's objects and the look-ups as tables; then both books against the
// scripted web API: loading, look-ups during a load finding nothing, failed
// and late answers, the primary number sent to the service.

#include "ContactsFixture.h"

#include "Log/LogCapture.h"
#include "support/Transcript.h"

#include <rapidjson/document.h>

#include <boost/make_shared.hpp>

#include <algorithm>

namespace {

using namespace contactstest;

rapidjson::Document parsed(const std::string& text) {
  rapidjson::Document d;
  d.Parse(text.c_str(), text.size());
  EXPECT_FALSE(d.HasParseError()) << text;
  return d;
}

// One contact object: id, name and numbers given as [id, phone, e164, intl, primary].
struct N {
  int id;
  std::string phone, e164, intl;
  bool primary;
};
std::string contactJSON(uint64_t id, const std::string& name, const std::vector<N>& numbers) {
  std::string out = R"({"id":)" + std::to_string(id) + R"(,"display_name":")" + name +
                    R"(","contact_phone_numbers":[)";
  for (size_t i = 0; i < numbers.size(); ++i) {
    const N& n = numbers[i];
    out += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(n.id) +
           R"(,"phone_number":")" + n.phone + R"(","e164_phone_number":")" + n.e164 +
           R"(","international_format_phone_number":")" + n.intl + R"(","primary":)" +
           (n.primary ? "true" : "false") + "}";
  }
  return out + "]}";
}
// Contacts used by the look-up tables.
std::string sampleList() {
  return "[" +
         contactJSON(30, "Carol Stone",
                     {{1, "+1 (555) 123-4567", "+15551234567", "+1 555-123-4567", false}}) +
         "," +
         contactJSON(10, "alice Smith",
                     {{1, "+44 20 7946 0000", "+442079460000", "+44 20 7946 0000", true},
                      {2, "07700 900123", "+447700900123", "+44 7700 900123", false}}) +
         "," + contactJSON(20, "Bob", {}) + "," +
         contactJSON(40, "Dan Stone", {{1, "555 999 4567", "", "", false}}) + "]";
}

class PhoneContactsTable : public ::testing::Test {
protected:
  void SetUp() override {
    rapidjson::Document d =
        parsed(R"({"retcode":0,"version_hash":"v1","version_timestamp":77,"contacts":)" +
               sampleList() + "}");
    book.fromJSON(d);
  }
  std::vector<uint64_t> ids(const std::list<PhoneContacts::Contact>& l) {
    std::vector<uint64_t> out;
    for (const auto& c : l)
      out.push_back(c->id);
    return out;
  }
  TestBook<PhoneContacts> book; // no facade: nothing is sent
};

TEST_F(PhoneContactsTable, InternationalNumberForms) {
  struct Row {
    const char* text;
    bool keepPlus;
    const char* out;
  };
  for (const Row& r : std::vector<Row>{{"+1 (555) 123-45.67", true, "+15551234567"},
                                       {"+1 (555) 123-45.67", false, "15551234567"},
                                       {"555-CALL-NOW", true, "555CALLNOW"},
                                       {"++44", true, "+44"},
                                       {"44+1", true, "441"},
                                       {"", true, ""},
                                       {" ( ) ", true, ""}})
    EXPECT_EQ(PhoneNumber::normalizeInternationalNumber(r.text, r.keepPlus), r.out)
        << r.text << " " << r.keepPlus;
}

TEST_F(PhoneContactsTable, SuffixMatchScores) {
  PhoneNumber n;
  n.phoneNumber = "+1 (555) 123-4567";
  struct Row {
    const char* digits;
    uint32_t minimum;
    uint32_t score;
  };
  for (const Row& r : std::vector<Row>{{"5551234567", 6, 10},
                                       {"15551234567", 6, PhoneNumber::ExactMatch},
                                       {"1234567", 8, 0},
                                       {"1234567", 7, 7},
                                       {"99991234567", 6, 7},
                                       {"4568", 1, 0},
                                       {"", 0, 0}})
    EXPECT_EQ(n.matchNumber(r.digits, r.minimum), r.score) << r.digits << " min " << r.minimum;
  PhoneNumber empty;
  EXPECT_EQ(empty.matchNumber("5551234567", 0), 0u);
}

TEST_F(PhoneContactsTable, ReadersTakeWhatIsThereAndKeepTheFirstOfARepeat) {
  EXPECT_EQ(book.versionHash(), "v1");
  EXPECT_EQ(book.versionTimestamp(), 77u);
  EXPECT_EQ(book.contacts().size(), 4u);
  // Two numbers marked primary: the second in array order wins; a repeated
  // number id keeps the first number.
  rapidjson::Document d = parsed(
      R"({"id":5,"display_name":7,"contact_phone_numbers":[{"id":1,"phone_number":"1","primary":true},)"
      R"({"id":2,"phone_number":"2","primary":true},{"id":1,"phone_number":"dup","primary":true},)"
      R"({"id":"3","phone_number":"3"}, 12]})");
  PhoneContact c(&book);
  c.fromJSON(d);
  EXPECT_EQ(c.id, 5u);
  EXPECT_EQ(c.displayName, "");
  // Ids 1 and 2, the mistyped id read as 0, the entry that is no object
  // (also 0) a repeat of it.
  ASSERT_EQ(c.numbers.size(), 3u);
  ASSERT_TRUE(c.primaryNumber);
  EXPECT_EQ(c.primaryNumber->id, 2);
  EXPECT_EQ(c.numberByID(1)->phoneNumber, "1");
  EXPECT_FALSE(c.numberByID(7));
  // A value that is not an object changes nothing.
  c.fromJSON(parsed("[1,2]"));
  EXPECT_EQ(c.id, 5u);
  // A contact of an id the book holds stays out, numbers and all.
  book.addContactFromJSON(parsed(contactJSON(30, "Other", {{1, "111", "+1999", "", false}})));
  EXPECT_EQ(book.findById(30)->displayName, "Carol Stone");
  EXPECT_EQ(book.contactsByNumber().count("+1999"), 0u);
  EXPECT_EQ(book.contactsByNumber().count("+15551234567"), 1u);
}

TEST_F(PhoneContactsTable, FindByNumberThroughTheSuffixThenTheStoredDigits) {
  const PhoneContacts::Contact c = book.findByNumber("(555) 123-4567");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->id, 30u);
  EXPECT_EQ(book.contactsByNumber().count("5551234567"), 1u);
  EXPECT_EQ(book.findByNumber("555 123 4567"), c);
  // Fewer than 6 trailing digits match nothing.
  EXPECT_FALSE(book.findByNumber("00004567"));
  // Two contacts matching equally well (Carol's ...1234567 and Dan's
  // ...9994567 both end in 4567): the lower id.
  EXPECT_EQ(book.matchNumber("4567", 4)->id, 30u);
  EXPECT_FALSE(book.matchNumber("4567", 5));
}

TEST_F(PhoneContactsTable, FindContactsByNameAndNumber) {
  struct Row {
    const char* text;
    bool byName, byNumber, caseSensitive;
    std::vector<uint64_t> ids;
  };
  const std::vector<Row> rows = {
      {"", true, false, false, {10, 20, 30, 40}}, {"", false, true, false, {10, 30, 40}},
      {"STONE", true, false, false, {30, 40}},    {"STONE", true, false, true, {}},
      {"Alice", true, false, true, {}},           {"alice", true, true, true, {10}},
      {"+44 7700", false, true, false, {10}},     {"555-123", true, true, false, {30}},
      {"Bob", false, false, false, {}},
  };
  for (const Row& r : rows) {
    std::list<PhoneContacts::Contact> out;
    book.findContacts(r.text, out, r.byName, r.byNumber, r.caseSensitive);
    EXPECT_EQ(ids(out), r.ids) << r.text << " name " << r.byName << " number " << r.byNumber;
  }
}

TEST_F(PhoneContactsTable, RemovalForgetsEveryWayToTheContact) {
  ASSERT_TRUE(book.findByNumber("5551234567"));
  book.removeContact(30);
  EXPECT_FALSE(book.findById(30));
  EXPECT_FALSE(book.findByNumber("5551234567"));
  EXPECT_EQ(book.contactsByNumber().count("+15551234567"), 0u);
  LogTest::ScopedCapture log(Log::WRN);
  ContactsRecorder recorder;
  book.add(&recorder);
  book.removeContact(12345);
  book.remove(&recorder);
  EXPECT_TRUE(recorder.lines.empty());
  bool warned = false;
  for (const std::string& t : log->texts())
    warned |= t.find("PhoneContacts::removeContact: missing contact: 12345") != std::string::npos;
  EXPECT_TRUE(warned);
}

// ---- against the scripted web API ----

class PhoneContactsOnServer : public ContactsOnServer {};

TEST_F(PhoneContactsOnServer, BothListsLoadWithTheSubscriptionAndToken) {
  ASSERT_TRUE(
      setLists(sampleList(),
               "[" +
                   contactJSON(50, "Spam",
                               {{1, "+1 800 555 0100", "+18005550100", "+1 800-555-0100", false}}) +
                   "]",
               R"(,"version_hash":"h-7","version_timestamp":1234)"));
  peer.records();
  ASSERT_TRUE(loadBoth());
  std::vector<std::string> lines = recorder.lines;
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"loaded blocked 1", "loaded book 4"}));
  EXPECT_EQ(book.versionHash(), "h-7");
  EXPECT_EQ(blocked.versionTimestamp(), 1234u);
  ASSERT_TRUE(blocked.findByNumber("(800) 555-0100"));
  EXPECT_EQ(blocked.findByNumber("(800) 555-0100")->id, 50u);
  std::vector<std::string> targets;
  for (const RestTest::Recorded& r : peer.records()) {
    targets.push_back(r.method + " " + r.target);
    EXPECT_EQ(r.header("Authorization"),
              std::vector<std::string>{"Authorization: Bearer at-contacts"});
  }
  std::sort(targets.begin(), targets.end());
  EXPECT_EQ(targets, (std::vector<std::string>{"GET /api/v4/contacts/blocked?subscription_id=1001",
                                               "GET /api/v4/contacts?subscription_id=1001"}));
}

TEST_F(PhoneContactsOnServer, LookupsDuringALoadFindNothing) {
  ASSERT_TRUE(setLists(sampleList()));
  ASSERT_TRUE(book.load("1001", "at-contacts"));
  ASSERT_TRUE(waitLines(1));
  ASSERT_TRUE(book.findById(10));
  ASSERT_TRUE(peer.command(R"({"cmd":"contacts-hold","on":true})"));
  ASSERT_TRUE(book.sync());
  std::list<PhoneContacts::Contact> found;
  book.findContacts("", found, true, true, false);
  EXPECT_TRUE(found.empty());
  EXPECT_FALSE(book.findById(10));
  EXPECT_FALSE(book.findByNumber("5551234567"));
  EXPECT_EQ(book.versionHash(), "");
  EXPECT_TRUE(book.contactsByNumber().empty());
  // The answer is held at the peer: until it is released the book stays empty.
  ASSERT_TRUE(peer.waitForCounter("requests", 2));
  pumpMainLoop();
  EXPECT_FALSE(book.findById(10));
  EXPECT_EQ(recorder.lines.size(), 1u);
  ASSERT_TRUE(peer.command(R"({"cmd":"contacts-release"})"));
  ASSERT_TRUE(waitLines(2));
  EXPECT_EQ(recorder.lines[1], "loaded book 4");
  EXPECT_TRUE(book.findById(10));
}

// Records a line for each answer handed to it (on the books' loop).
class CountingDispatcher : public MainLoopDispatcher {
public:
  void dispatchCall(const boost::function<void()>& call) override {
    calls.add("answer");
    MainLoopDispatcher::dispatchCall(call);
  }
  testsupport::Transcript calls;
};

TEST_F(PhoneContactsOnServer, AnAnswerOfAnEarlierLoadIsNotRead) {
  CountingDispatcher counting;
  book.setDispatcher(&counting);
  ASSERT_TRUE(setLists(sampleList()));
  ASSERT_TRUE(peer.command(R"({"cmd":"contacts-hold","on":true})"));
  ASSERT_TRUE(book.load("1001", "at-contacts"));
  ASSERT_TRUE(peer.waitForCounter("requests", 1));
  ASSERT_TRUE(setLists("[" + contactJSON(7, "Only", {}) + "]"));
  ASSERT_TRUE(book.sync());
  ASSERT_TRUE(peer.waitForCounter("requests", 2));
  ASSERT_TRUE(peer.command(R"({"cmd":"contacts-release"})"));
  ASSERT_TRUE(counting.calls.waitForCount(2, std::chrono::seconds(20)));
  ASSERT_TRUE(waitLines(1));
  pumpMainLoop();
  EXPECT_EQ(recorder.lines, std::vector<std::string>{"loaded book 1"});
  EXPECT_TRUE(book.findById(7));
  EXPECT_FALSE(book.findById(10));
  book.setDispatcher(&dispatcher);
}

TEST_F(PhoneContactsOnServer, FailedAndEmptyAnswers) {
  struct Row {
    const char* answer; // the command's answer member
    const char* line;
    size_t contacts;
  };
  const std::vector<Row> rows = {
      {R"("raw":"this is not JSON")", "failed book", 0},
      {R"("raw":"")", "failed book", 0},
      {R"("value":{"retcode":5,"error":"nope"})", "failed book", 0},
      {R"("value":{"retcode":0})", "loaded book 0", 0},
      {R"("value":[1,2,3])", "loaded book 0", 0},
      {R"("value":{"retcode":0,"contacts":{"id":1}})", "loaded book 0", 0},
      {R"("value":{"retcode":0,"contacts":[{"id":3},7,{"id":4,"contact_phone_numbers":"x"}]})",
       "loaded book 2", 2},
  };
  ASSERT_TRUE(setLists(sampleList()));
  for (const Row& r : rows) {
    ASSERT_TRUE(book.load("1001", "at-contacts")); // the book before: the sample's
    ASSERT_TRUE(waitLines(recorder.lines.size() + 1));
    ASSERT_TRUE(peer.command(std::string(R"({"cmd":"contacts-answer","route":"getContacts",)") +
                             r.answer + "}"));
    const size_t n = recorder.lines.size();
    ASSERT_TRUE(book.sync());
    ASSERT_TRUE(waitLines(n + 1)) << r.answer;
    EXPECT_EQ(recorder.lines[n], r.line) << r.answer;
    EXPECT_EQ(book.contacts().size(), r.contacts) << r.answer;
    ASSERT_TRUE(peer.command(R"({"cmd":"contacts-answer","route":"getContacts"})"));
  }
}

TEST_F(PhoneContactsOnServer, WithoutCredentialsOrDispatcherNothingHappens) {
  ASSERT_TRUE(setLists(sampleList()));
  ASSERT_TRUE(book.load("1001", "at-contacts"));
  ASSERT_TRUE(waitLines(1));
  const int64_t requests = peer.counter("requests");
  // Missing credentials: no request, the book kept.
  EXPECT_FALSE(book.load("", "at-contacts"));
  EXPECT_FALSE(book.load("1001", ""));
  EXPECT_EQ(book.contacts().size(), 4u);
  EXPECT_EQ(peer.counter("requests"), requests);
  // An answer that reaches a book without a dispatcher is dropped; with one
  // it is read on the main loop.
  auto answer = boost::make_shared<tvrq::web::string_entity>();
  answer->body = R"({"retcode":0,"contacts":[{"id":1}]})";
  TestBook<PhoneContacts> fresh;
  fresh.add(&recorder);
  fresh.onLoadResponse(answer);
  pumpMainLoop();
  EXPECT_EQ(recorder.lines.size(), 1u);
  fresh.setDispatcher(&dispatcher);
  fresh.onLoadResponse(answer);
  ASSERT_TRUE(waitLines(2));
  EXPECT_EQ(recorder.lines[1], "loaded book 1");
  fresh.remove(&recorder);
}

TEST_F(PhoneContactsOnServer, PrimaryNumberIsSentAndReported) {
  ASSERT_TRUE(setLists(sampleList()));
  ASSERT_TRUE(book.load("1001", "at-contacts"));
  ASSERT_TRUE(waitLines(1));
  peer.records();
  // By E.164, international or own form; the numbers tried in id order.
  EXPECT_TRUE(book.setPrimaryNumber(10, "+44 7700 900123"));
  EXPECT_EQ(recorder.lines.back(), "primary 10 2");
  EXPECT_TRUE(book.setPrimaryNumber(10, ""));
  EXPECT_EQ(recorder.lines.back(), "primary 10 none");
  EXPECT_FALSE(book.setPrimaryNumber(10, ""));    // none to clear: nothing sent
  EXPECT_FALSE(book.setPrimaryNumber(10, "999")); // no such number
  EXPECT_FALSE(book.setPrimaryNumber(77, "+15551234567"));
  EXPECT_EQ(recorder.lines.size(), 3u);
  // The peer records a request as it counts it: both are recorded once
  // the count says so.
  ASSERT_TRUE(peer.waitForCounter("requests", 3));
  std::vector<RestTest::Recorded> sent = peer.records();
  ASSERT_EQ(sent.size(), 2u);
  std::sort(sent.begin(), sent.end(), [](const RestTest::Recorded& a, const RestTest::Recorded& b) {
    return a.body > b.body;
  });
  RestTest::expectRequest(
      sent[0], "PATCH", "/api/v4/contacts/10/contact_phone_numbers/2?subscription_id=1001",
      "Authorization: Bearer at-contacts", {RestTest::JSONTYPE}, R"({ "primary" : true})");
  RestTest::expectRequest(
      sent[1], "PATCH", "/api/v4/contacts/10/contact_phone_numbers/2?subscription_id=1001",
      "Authorization: Bearer at-contacts", {RestTest::JSONTYPE}, R"({ "primary" : false})");
}

} // namespace
