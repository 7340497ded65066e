// The web-API proxy: its 29 methods in one table against a recording
// facade (which keys reach which fields), the dispatch by name and argument
// count, the identity calls on the token cache, the delivery of answers and
// renewed tokens on the GLib loop of the test's thread (the GTK main thread
// of the application), and calls against the scripted web API.

#include "UI/handlers/WebAPIProxy.h"

#include "Log/LogCapture.h"
#include "MainLoopWait.h"
#include "Mootline/PostCallbackProcessor.h"
#include "RestSupport.h"
#include "UIValue/TextConvert.h"
#include "UIValue/Value.h"
#include "WebServiceProxy.h"

#include <boost/asio/ip/tcp.hpp>

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <thread>

namespace {

using sciter::value;
using namespace tvrq::web;

// ---- a facade that records each call's parameters and keeps its handlers --

std::string tok(const AccessTokenCache& p) {
  // Takes the base type, so one helper serves each parameter type derived from it. A row with both
  // tokens and no use_cache key gives "at=A rt=R cache=1", which shows that use_cache is on unless
  // the script turns it off.
  return "at=" + p.access_token + " rt=" + p.refresh_token + " cache=" + (p.use_cache ? "1" : "0");
}
std::string list(const std::vector<std::string>& l) {
  // Entries are joined without quotes, so {"1","2","3"} gives [1,2,3] and an empty list gives [].
  // A script number that was turned into text looks the same here as a script string.
  std::string out = "[";
  for (size_t i = 0; i < l.size(); ++i)
    out += (i ? "," : "") + l[i];
  return out + "]";
}

// Stands in for the web services: an override writes the parameters it got into one line of text
// and passes it to rec with the callbacks. Nothing is sent and no callback is run from here; a
// test that wants an answer takes the callbacks out of handlers and calls them itself.
class RecordingServices : public ServicesAPI {
public:
  std::vector<std::string> calls;
  // A stored pair keeps alive whatever its callbacks hold, the script request included, so tests
  // that care about release or late calls clear this list.
  std::vector<Callbacks> handlers;
  // What each recorded call returns to the proxy. With false the facade plays a refusal, but the
  // call is still recorded and its callbacks are still kept.
  bool answer = true;
  Cache cache;

  bool rec(const std::string& text, Callbacks cb) {
    calls.push_back(text);
    handlers.push_back(cb);
    return answer;
  }

  bool init(const Configuration&) override { return true; }
  void release() override {}
  void setProxyAddress(const std::string&) override {}
  // Hands out the member itself, so a test can seed the tokens through services->cache and read
  // there what the proxy did to them.
  Cache& getCache() override { return cache; }

  // Records the name alone: no row of the table leads here, so there are no fields to compare. The
  // other overrides that ignore their parameters do the same.
  bool upgrade(const AccessTokenUpgradeParameters&, Callbacks cb) override {
    return rec("upgrade", cb);
  }
  bool authorize(const AuthorizationParameters& p, Callbacks cb) override {
    // The table's row passes access_token "X" and expects an empty at=, so a login must not carry
    // the script's old access token, while the refresh token does go through.
    return rec("authorize code=" + p.code + " redirect_uri=" + p.redirect_uri +
                   " login=" + p.login + " password=" + p.password + " " + tok(p),
               cb);
  }
  bool updateSubscription(const UpdateSubscriptionParameters& p, Callbacks cb) override {
    return rec("updateSubscription " + tok(p) + " subscription_id=" + p.subscription_id +
                   " body=" + p.body,
               cb);
  }
  bool getSubscription(const SubscriptionParameters& p, Callbacks cb) override {
    return rec("getSubscription " + tok(p) + " login=" + p.login + " password=" + p.password +
                   " meeting_id=" + p.meeting_id + " subscription_id=" + p.subscription_id +
                   " access_code=" + p.access_code + " dialin_number=" + p.dialin_number,
               cb);
  }
  bool getConference(const ConferenceParameters&, Callbacks cb) override {
    return rec("getConference", cb);
  }
  bool getCountryCode(Callbacks cb) override { return rec("getCountryCode", cb); }
  bool getEquipment(const EquipmentParameters& p, Callbacks cb) override {
    return rec("getEquipment " + tok(p) + " dial_in_number=" + p.dial_in_number +
                   " number_id=" + p.number_id,
               cb);
  }
  bool getSharedConfig(const SharedConfigParameters& p, Callbacks cb) override {
    // check is printed as a number. The table passes true and expects 0 here, unlike ics in
    // SendInvitation, where true gives 1.
    return rec("getSharedConfig " + tok(p) + " token=" + p.token +
                   " check=" + std::to_string(p.check),
               cb);
  }
  bool getRecording(const RecordingParameters& p, Callbacks cb) override {
    return rec("getRecording " + tok(p) + " subscription_id=" + p.subscription_id +
                   " reference_id=" + p.reference_id,
               cb);
  }
  bool getShortUrl(const ShortUrlParameters& p, Callbacks cb) override {
    return rec("getShortUrl " + tok(p) + " subscription_id=" + p.subscription_id +
                   " full_url=" + p.full_url,
               cb);
  }
  bool getWall(const WallParameters& p, Callbacks cb) override {
    return rec("getWall " + tok(p) + " subscription_id=" + p.subscription_id +
                   " restriction=" + p.restriction + " meeting_url=" + p.meeting_url,
               cb);
  }
  bool getCustomerService(const CustomerServiceParameters& p, Callbacks cb) override {
    return rec("getCustomerService " + tok(p) + " subscription_id=" + p.subscription_id, cb);
  }
  bool getUser(const UserParameters& p, Callbacks cb) override {
    return rec("getUser " + tok(p), cb);
  }
  bool getInvitationText(const InvitationParameters& p, Callbacks cb) override {
    return rec("getInvitationText " + tok(p) + " meeting_url=" + p.meeting_url + " password=" +
                   p.password + " subscription_id=" + p.subscription_id + " locale=" + p.locale,
               cb);
  }
  bool getSubscriptionsAvatar(const SubscriptionsAvatarParameters& p, Callbacks cb) override {
    return rec("getSubscriptionsAvatar ids=" + list(p.subscription_ids) +
                   " urls=" + list(p.meeting_urls),
               cb);
  }
  bool getBroadcastResources(const BroadcastParameters&, Callbacks cb) override {
    return rec("getBroadcastResources", cb);
  }
  bool sendUserVote(const VotingParameters& p, Callbacks cb) override {
    return rec("sendUserVote " + tok(p) + " score=" + std::to_string(p.score), cb);
  }
  bool bindPhoneNumber(const PhoneNumberBindingParameters& p, Callbacks cb) override {
    return rec("bindPhoneNumber " + tok(p) + " ttl=" + std::to_string(p.ttl) + " guid=" + p.guid +
                   " subscription_id=" + p.subscription_id,
               cb);
  }
  bool sendInvitation(const SendInvitationParameters& p, Callbacks cb) override {
    // This parameter type has an access_token of its own that hides the one of its base, so both
    // are printed and tok is not used. The table expects the script's token in the type's own
    // field and the base field empty.
    return rec("sendInvitation own_at=" + p.access_token +
                   " base_at=" + p.AccessTokenCache::access_token + " rt=" + p.refresh_token +
                   " subscription_id=" + p.subscription_id + " emails=" + p.emails + " subject=" +
                   p.subject + " notes=" + p.notes + " duration=" + std::to_string(p.duration) +
                   " date_time_utc=" + std::to_string(p.date_time_utc) +
                   " timezoneid=" + std::to_string(p.timezoneid) + " ics=" + std::to_string(p.ics),
               cb);
  }
  bool getTimeZones(const TimeZoneParameters&, Callbacks cb) override {
    return rec("getTimeZones", cb);
  }
  bool sendCredentials(const SendCredentialsParameters& p, Callbacks cb) override {
    return rec("sendCredentials email=" + p.email, cb);
  }
  bool searchPhoneNumber(const SearchPhoneNumberParameters& p, Callbacks cb) override {
    return rec("searchPhoneNumber " + tok(p) + " phone_number=" + p.phone_number +
                   " subscription_id=" + p.subscription_id,
               cb);
  }
  bool updateWall(const UpdateWallParameters&, Callbacks cb) override {
    return rec("updateWall", cb);
  }
  bool checkMeetingPassword(const VerifyMeetingPassword& p, Callbacks cb) override {
    return rec("checkMeetingPassword " + tok(p) + " meeting_url=" + p.meeting_url +
                   " resource=" + p.resource + " password=" + p.password,
               cb);
  }
  bool lookupPhoneNumber(const LookupPhoneNumberParameters& p, Callbacks cb) override {
    return rec("lookupPhoneNumber phone_number=" + p.phone_number +
                   " access_code=" + p.access_code + " country_id=" + p.country_id +
                   " exclude_fields=" + list(p.exclude_fields),
               cb);
  }
  bool getSoftphoneCountries(const CountriesParameters& p, Callbacks cb) override {
    return rec("getSoftphoneCountries " + tok(p) + " subscription_id=" + p.subscription_id, cb);
  }
  bool getContacts(const ContactsParameters&, Callbacks cb) override {
    return rec("getContacts", cb);
  }
  bool getContactsVersion(const ContactsParameters&, Callbacks cb) override {
    return rec("getContactsVersion", cb);
  }
  bool getBlockedContacts(const ContactsParameters&, Callbacks cb) override {
    return rec("getBlockedContacts", cb);
  }
  bool blockContact(const BlockContactParameters&, Callbacks cb) override {
    return rec("blockContact", cb);
  }
  bool blockNumber(const BlockNumberParameters&, Callbacks cb) override {
    return rec("blockNumber", cb);
  }
  bool updateContactPhoneNumber(const ContactPhoneNumberParameters&, Callbacks cb) override {
    return rec("updateContactPhoneNumber", cb);
  }
  bool getAvailableRates(const RatesParameters& p, Callbacks cb) override {
    return rec("getAvailableRates " + tok(p), cb);
  }
  bool getEnabledRates(const RatesParameters& p, Callbacks cb) override {
    return rec("getEnabledRates " + tok(p), cb);
  }
  bool getAdHocSubscription(const GetAdHocSubscriptionParameters& p, Callbacks cb) override {
    return rec("getAdHocSubscription " + tok(p) + " subscription_id=" + p.subscription_id, cb);
  }
  bool getAdHocReferences(const GetAdHocRefParameters& p, Callbacks cb) override {
    return rec("getAdHocReferences " + tok(p), cb);
  }
  bool generateAdHocReferences(const GenerateAdHocRefParameters& p, Callbacks cb) override {
    return rec("generateAdHocReferences " + tok(p), cb);
  }
  bool createPoll(const PollParameters& p, Callbacks cb) override {
    std::ostringstream os;
    // A stream prints the bool flags as 0 or 1. The six issue flags run together in the order
    // written here, so "issues=100001" means that only issue_audio_not_hear_me, the first, and
    // issue_video_poor_quality, the last, are set. The table expects thumb to be 0 for positive
    // true and 1 when positive is absent.
    os << "createPoll conference_id=" << p.conference_id << " call_id=" << p.call_id
       << " thumb=" << p.thumb << " missing_features=" << p.missing_features
       << " additional_comments=" << p.additional_comments
       << " issues=" << p.issue_audio_not_hear_me << p.issue_audio_not_hear_others
       << p.issue_audio_poor_quality << p.issue_video_not_see_me << p.issue_video_not_see_others
       << p.issue_video_poor_quality;
    return rec(os.str(), cb);
  }
};

// The proxy over a facade the test chooses (none: the SDK not ready).
class TestProxy : public WebAPIProxy {
public:
  // Shared with the test, which may replace or reset it between two script calls; an empty pointer
  // makes the proxy refuse the methods that need the web services.
  boost::shared_ptr<ServicesAPI> facade;

protected:
  boost::shared_ptr<ServicesAPI> services() const override { return facade; }
};

// JSON-like text of a value, script objects included (the engine's writer
// gives them as null); undefined as "undefined".
std::string dump(const value& v) {
  // Objects and arrays are walked here and their members dumped in turn, so a script object nested
  // at any depth is still written out. Other values go to the engine's writer at the end.
  if (v.has_keys() || v.is_array()) {
    const bool keyed = v.has_keys();
    std::string out = keyed ? "{" : "[";
    bool first = true;
    v.each([&](const value& k, const value& x) {
      if (!first) out += ",";
      first = false;
      if (keyed) out += "\"" + json::to_string(k) + "\":";
      out += dump(x);
      // Returning true keeps the walk going to the next member.
      return true;
    });
    return out + (keyed ? "}" : "]");
  }
  // Asked before the writer runs, so that a missing value can be told from a null in the expected
  // texts.
  if (v.is_undefined()) return "undefined";
  std::u16string t;
  sciter::write_json_literal(t, v);
  return aux::w2utf(t);
}

value parse(const std::string& json) {
  const std::u16string text = aux::utf2w(json.c_str());
  return sciter::parse_json_literal(text);
}

// What the request's response and token_changed functions received, with
// whether they ran on the test's (main) thread.
struct Seen {
  // One line for each callback, in the order they ran. There is no lock: the callbacks are
  // expected on the main thread alone, and offThread reports it if one ran elsewhere.
  std::vector<std::string> events;
  bool offThread = false;
};

// Builds the object a script would pass: "params" beside the two callback functions. paramsJson
// may be any JSON value, so a plain text or null can stand where an object is usual. The functions
// share ownership of seen, so they may outlive the caller's pointer.
value request(const std::shared_ptr<Seen>& seen, const std::string& paramsJson = "{}") {
  value r = value::make_object();
  r.set_item("params", parse(paramsJson));
  // The thread that builds the request counts as the main one, so requests have to be made on the
  // test's thread.
  const std::thread::id main = std::this_thread::get_id();
  r.set_item("response", value::make_function([seen, main](unsigned argc, const value* argv) {
               if (std::this_thread::get_id() != main) seen->offThread = true;
               // The event is the answer and the status, as in "response [1,2] 200". A missing
               // argument shows as "-" and a status that is no number as -1, so a wrong call shows
               // up in the comparison.
               seen->events.push_back("response " + (argc > 0 ? dump(argv[0]) : "-") + " " +
                                      (argc > 1 ? std::to_string(argv[1].get(-1)) : "-"));
               return value();
             }));
  r.set_item("token_changed", value::make_function([seen, main](unsigned argc, const value* argv) {
               if (std::this_thread::get_id() != main) seen->offThread = true;
               seen->events.push_back("token_changed " + (argc > 0 ? dump(argv[0]) : "-"));
               return value();
             }));
  return r;
}

class WebApiProxyTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The callback queue is shared by the whole program, so whatever an earlier test left in it is
    // dropped before this one starts.
    drop();
    // The shared pointer owns the facade and services is only a plain view of it. After
    // proxy.facade is reset, services must not be used any more.
    proxy.facade.reset(services = new RecordingServices);
  }
  void TearDown() override { drop(); }

  static int pump() {
    int turns = 0;
    // FALSE keeps the call from blocking: the loop turns while something is ready and stops at the
    // first turn that finds nothing. Work posted later needs another pump.
    while (g_main_context_iteration(nullptr, FALSE))
      ++turns;
    return turns;
  }
  static void drop() {
    // The queue is emptied before the loop turns, so the turns find none of the old tasks to run.
    postCallbackProcessor.clear();
    pump();
  }
  bool call(const char* name, unsigned argc, const value* argv, value& result) {
    // The returned bool says whether the proxy knows this name with this number of arguments; what
    // the script gets back is in result. A refused call is therefore true here with result false.
    return proxy.on_script_call(nullptr, name, argc, argv, result);
  }

  TestProxy proxy;
  RecordingServices* services = nullptr;
};

// ---- the 29 methods ----

struct Row {
  const char* name;
  const char* params; // JSON; the request's "params" (a text for SendCredentials)
  // Compared as a whole, so a value in the wrong field, a lost default or an unexpected extra
  // value fails the row.
  const char* record; // what the facade was called with
};

const char* const AllTokens = R"("access_token":"A","refresh_token":"R")";

TEST_F(WebApiProxyTest, EveryMethodFillsItsParametersFromItsKeys) {
  // Mostly each key has its own short value, so swapped fields are visible. Some keys must not get
  // through: GetWall's meeting_url "no" is expected as empty. The later rows fix the conversions:
  // 12345 becomes "12345", null becomes "null", an object becomes its JSON text, the text "14400"
  // gives ttl 0, ids that are no array give an empty list, and null params leave every text empty.
  const std::vector<Row> rows = {
      {"Authorize",
       R"({"code":"C","redirect_uri":"U","login":"L","password":"P","refresh_token":"R","access_token":"X"})",
       "authorize code=C redirect_uri=U login=L password=P at= rt=R cache=1"},
      {"GetSubscription",
       R"({"access_token":"A","refresh_token":"R","login":"L","password":"P","meeting_id":"M",)"
       R"("subscription_id":"S","access_code":"AC","dialin_number":"D","use_cache":false})",
       "getSubscription at=A rt=R cache=0 login=L password=P meeting_id=M subscription_id=S "
       "access_code=AC dialin_number=D"},
      {"GetSharedConfig", R"({"access_token":"A","refresh_token":"R","token":"T","check":true})",
       "getSharedConfig at=A rt=R cache=1 token=T check=0"},
      {"GetCountryCode", R"({"access_token":"A"})", "getCountryCode"},
      {"GetEquipment",
       R"({"access_token":"A","refresh_token":"R","dial_in_number":"D","number_id":7})",
       "getEquipment at=A rt=R cache=1 dial_in_number=D number_id=7"},
      {"GetInvitationText",
       R"({"meeting_url":"MU","password":"P","subscription_id":"S","access_token":"A","refresh_token":"R","locale":"de"})",
       "getInvitationText at=A rt=R cache=1 meeting_url=MU password=P subscription_id=S locale=de"},
      {"SearchPhoneNumber",
       R"({"phone_number":"+1","subscription_id":"S","access_token":"A","refresh_token":"R"})",
       "searchPhoneNumber at=A rt=R cache=1 phone_number=+1 subscription_id=S"},
      {"LookupPhoneNumber",
       R"({"access_code":"AC","country_id":"US","phone_number":"555","exclude_fields":["a",2]})",
       "lookupPhoneNumber phone_number=555 access_code=AC country_id=US exclude_fields=[a,2]"},
      {"GetAvailableRates", R"({"access_token":"A","refresh_token":"R"})",
       "getAvailableRates at=A rt=R cache=1"},
      {"GetWall",
       R"({"subscription_id":"S","access_token":"A","refresh_token":"R","restriction":"Z","meeting_url":"no"})",
       "getWall at=A rt=R cache=1 subscription_id=S restriction=Z meeting_url="},
      {"GetUser", R"({"access_token":"A","refresh_token":"R"})", "getUser at=A rt=R cache=1"},
      {"GetRecording",
       R"({"access_token":"A","subscription_id":"S","refresh_token":"R","reference_id":"RF"})",
       "getRecording at=A rt=R cache=1 subscription_id=S reference_id=RF"},
      {"GetCustomerService", R"({"access_token":"A","refresh_token":"R","subscription_id":"S"})",
       "getCustomerService at=A rt=R cache=1 subscription_id=S"},
      {"UpdateSubscription",
       R"({"access_token":"A","refresh_token":"R","subscription_id":"S","body":"no"})",
       "updateSubscription at=A rt=R cache=1 subscription_id=S body={\"name\":\"N\",\"n\":1}"},
      {"GetShortURL",
       R"({"access_token":"A","refresh_token":"R","subscription_id":"S","full_url":"F"})",
       "getShortUrl at=A rt=R cache=1 subscription_id=S full_url=F"},
      {"PostVote", R"({"access_token":"A","refresh_token":"R","score":4})",
       "sendUserVote at=A rt=R cache=1 score=4"},
      {"BindPhoneNumber",
       R"({"ttl":14400,"guid":"G","subscription_id":"S","access_token":"A","refresh_token":"R"})",
       "bindPhoneNumber at=A rt=R cache=1 ttl=14400 guid=G subscription_id=S"},
      {"SendInvitation",
       R"({"subscription_id":"S","access_token":"A","refresh_token":"R","date_time_utc":1700000000,)"
       R"("duration":3600,"emails":"a@x.org,b@x.org","ics":true,"notes":"N","subject":"J","timezoneid":5})",
       "sendInvitation own_at=A base_at= rt=R subscription_id=S emails=a@x.org,b@x.org subject=J "
       "notes=N duration=3600 date_time_utc=1700000000 timezoneid=5 ics=1"},
      {"SendCredentials", R"("bob@example.org")", "sendCredentials email=bob@example.org"},
      {"CheckMeetingPassword", R"({"meeting_url":"MU","resource":"meeting","password":"P"})",
       "checkMeetingPassword at= rt= cache=1 meeting_url=MU resource=meeting password=P"},
      {"CreatePoll",
       R"({"conference_id":"CF","call_id":"CL","positive":true,"missing_feautures":"MF",)"
       R"("additional_comments":"AC","issue_audio_not_hear_me":true,"issue_video_poor_quality":1})",
       "createPoll conference_id=CF call_id=CL thumb=0 missing_features=MF additional_comments=AC "
       "issues=100001"},
      {"GetSoftphoneCountries", R"({"subscription_id":"S","access_token":"A","refresh_token":"R"})",
       "getSoftphoneCountries at=A rt=R cache=1 subscription_id=S"},
      {"GetEnabledRates", R"({"access_token":"A","refresh_token":"R"})",
       "getEnabledRates at=A rt=R cache=1"},
      {"CreateAdhocReference", R"({"access_token":"A","refresh_token":"R"})",
       "generateAdHocReferences at=A rt=R cache=1"},
      {"GetAdhocReferencesList", R"({"access_token":"A","refresh_token":"R"})",
       "getAdHocReferences at=A rt=R cache=1"},
      {"GetAdhocSubscription", R"({"access_token":"A","refresh_token":"R","subscription_id":"S"})",
       "getAdHocSubscription at=A rt=R cache=1 subscription_id=S"},
      {"GetSubscriptionsAvatar", R"({"ids":["1",2,"3"]})",
       "getSubscriptionsAvatar ids=[1,2,3] urls=[]"},
      // The edge cases of the conversions.
      {"GetSubscription", R"({"meeting_id":12345,"login":null,"password":true})",
       "getSubscription at= rt= cache=1 login=null password=true meeting_id=12345 "
       "subscription_id= access_code= dialin_number="},
      {"CreatePoll", R"({"conference_id":"CF"})",
       "createPoll conference_id=CF call_id= thumb=1 missing_features= additional_comments= "
       "issues=000000"},
      {"GetSubscriptionsAvatar", R"({"ids":"1,2"})", "getSubscriptionsAvatar ids=[] urls=[]"},
      {"SendCredentials", R"({"email":"e"})", "sendCredentials email={\"email\":\"e\"}"},
      {"BindPhoneNumber", R"({"ttl":"14400","guid":"G"})",
       "bindPhoneNumber at= rt= cache=1 ttl=0 guid=G subscription_id="},
      {"GetEquipment", R"({"number_id":[1,"a"]})",
       "getEquipment at= rt= cache=1 dial_in_number= number_id=[1,\"a\"]"},
      {"GetSubscription", "null",
       "getSubscription at= rt= cache=1 login= password= meeting_id= subscription_id= "
       "access_code= dialin_number="},
  };
  (void)AllTokens;
  for (const Row& row : rows) {
    // Emptied for each row, so that calls[0] below belongs to this row and the size check counts
    // its calls alone.
    services->calls.clear();
    auto seen = std::make_shared<Seen>();
    value req = request(seen, row.params);
    // The body of this method is read from the request itself, beside "params". The row also puts
    // "body":"no" inside params, and the expected record shows that this one is ignored.
    if (std::string(row.name) == "UpdateSubscription")
      req.set_item("body", parse(R"({"name":"N","n":1})"));
    value result;
    ASSERT_TRUE(call(row.name, 1, &req, result)) << row.name;
    // True is the facade's own answer passed on to the script; it says that the call was started
    // and not that it succeeded.
    EXPECT_EQ(result, value(true)) << row.name;
    // Stops the test before calls[0] is read from an empty list.
    ASSERT_EQ(services->calls.size(), 1u) << row.name;
    EXPECT_EQ(services->calls[0], row.record) << row.name << " " << row.params;
  }
}

TEST_F(WebApiProxyTest, DispatchTakesExactNamesAndArgumentCountsOnly) {
  auto seen = std::make_shared<Seen>();
  // One array serves all the cases, and argc decides how much of it the proxy may look at.
  // SetIdentity gets the request as its identity, which has no tokens but is still accepted.
  const value two[] = {request(seen), value(1)};
  value result = value(u"untouched");
  struct Case {
    const char* name;
    unsigned argc;
    bool handled;
  };
  // Names must match in full and in case: "getuser", "GetUser " with a space and "UIGetUser" are
  // refused. The count must match as well: GetIdentity takes no argument and SetIdentity takes
  // one, so each is refused with the other's count.
  const std::vector<Case> cases = {
      {nullptr, 1, false},
      {"GetUser", 0, false},
      {"GetUser", 2, false},
      {"getuser", 1, false},
      {"GetUser ", 1, false},
      {"GetAdhocRefList", 1, false},
      {"GetIdentity", 1, false},
      {"UIGetUser", 1, false},
      {"GetIdentity", 0, true},
      {"GetUser", 1, true},
      {"SetIdentity", 0, false},
      {"SetIdentity", 1, true},
      {"GetAdhocReferencesList", 1, true},
  };
  for (const Case& c : cases) {
    const bool handled = call(c.name, c.argc, two, result);
    EXPECT_EQ(handled, c.handled) << (c.name ? c.name : "null") << " " << c.argc;
  }
}

TEST_F(WebApiProxyTest, RefusedOrMissingFacadeAnswersFalseAndNeverCallsBack) {
  auto seen = std::make_shared<Seen>();
  value req = request(seen, R"({"access_token":"A"})");
  value result;
  // The method is still handled when the facade refuses; only the script's result turns false.
  services->answer = false;
  ASSERT_TRUE(call("GetUser", 1, &req, result));
  EXPECT_EQ(result, value(false));
  // Has to come before the reset below, which frees the object that services points to.
  services->handlers.clear();

  proxy.facade.reset();
  LogTest::ScopedCapture log(Log::WRN);
  // Without a facade the call is still handled and answers false, with one warning that names the
  // method.
  ASSERT_TRUE(call("GetCountryCode", 1, &req, result));
  EXPECT_EQ(result, value(false));
  ASSERT_TRUE(call("Authorize", 1, &req, result));
  EXPECT_EQ(result, value(false));
  EXPECT_EQ(log->texts(), (std::vector<std::string>{
                              "Web API GetCountryCode refused: the web services are not ready",
                              "Web API Authorize refused: the web services are not ready"}));
  // The identity call has no false to give: without a facade it answers undefined, the same as for
  // an empty cache.
  ASSERT_TRUE(call("GetIdentity", 0, nullptr, result));
  EXPECT_TRUE(result.is_undefined());
  // A callback would only run when the loop turns, so the check for no events means something only
  // after this.
  pump();
  EXPECT_TRUE(seen->events.empty());
}

TEST_F(WebApiProxyTest, IdentityReadsAndReplacesTheTokenCache) {
  value result;
  ASSERT_TRUE(call("GetIdentity", 0, nullptr, result));
  EXPECT_TRUE(result.is_undefined()) << "an empty cache is no object";

  struct Case {
    const char* identity;
    const char* cache; // GetIdentity's answer afterwards
  };
  // The cases run in order on one cache, so each also shows that the one before is gone: after
  // {"access_token":"A2"} the earlier refresh token R is no longer there. Other keys are dropped,
  // empty tokens count as absent, and the number 5 is kept as the text "5".
  const std::vector<Case> cases = {
      {R"({"access_token":"A","refresh_token":"R","other":"x"})",
       R"({"access_token":"A","refresh_token":"R"})"},
      {R"({"access_token":"A2"})", R"({"access_token":"A2"})"},
      {R"({"access_token":"","refresh_token":""})", "undefined"},
      {R"({"refresh_token":5})", R"({"refresh_token":"5"})"},
      {"{}", "undefined"},
  };
  // Seeds a key that is no token, so the first SetIdentity starts from a cache that is not empty.
  services->cache.set({{"stale", "s"}});
  for (const Case& c : cases) {
    value identity = parse(c.identity);
    ASSERT_TRUE(call("SetIdentity", 1, &identity, result));
    EXPECT_TRUE(result.is_undefined());
    ASSERT_TRUE(call("GetIdentity", 0, nullptr, result));
    // dump turns an undefined answer into the word "undefined", so one text comparison covers both
    // the object and the empty case.
    EXPECT_EQ(dump(result), c.cache) << c.identity;
  }

  // Authorize empties the cache before it starts.
  services->cache.set({{"access_token", "old"}, {"refresh_token", "old-r"}});
  auto seen = std::make_shared<Seen>();
  value req = request(seen, R"({"login":"L","password":"P"})");
  ASSERT_TRUE(call("Authorize", 1, &req, result));
  // The recording facade never answers, so the cache can only have been emptied by the Authorize
  // call itself and not by a login result.
  EXPECT_TRUE(services->cache.get().empty());
}

// ---- delivery ----

boost::shared_ptr<string_entity> entity(int code, const std::string& body) {
  boost::shared_ptr<string_entity> e(new string_entity);
  e->code = code;
  e->body = body;
  // Codes from 600 up stand for a request that got no answer, lower ones for an answer of the
  // server, errors included: 404 is Answered and 601 is TransportFailure.
  e->kind = code >= 600 ? string_entity::TransportFailure : string_entity::Answered;
  return e;
}

TEST_F(WebApiProxyTest, AnswersAndTokensArriveOnTheMainLoopInPostingOrder) {
  auto seen = std::make_shared<Seen>();
  value req = request(seen);
  value result;
  ASSERT_TRUE(call("GetUser", 1, &req, result));
  ASSERT_EQ(services->handlers.size(), 1u);
  // Copied out before the list is cleared, so that the facade no longer holds the pair while the
  // other thread uses it.
  Callbacks cb = services->handlers[0];
  services->handlers.clear();
  // The lambda owns its own copy of the callbacks and has to be mutable, because it replaces that
  // copy with an empty one at the end.
  std::thread io([cb]() mutable {
    cb.onTokenChanged("new-a", "new-r");
    // The body starts with the three bytes of a UTF-8 byte order mark, which must not stop the
    // parse, and has an escaped letter that is expected back as the two bytes C3 A9.
    cb.onResult(entity(200, "\xEF\xBB\xBF{\"retcode\":0,\"user\":{\"name\":\"Z\\u00e9\"}}"));
    cb = Callbacks(); // released on this thread
  });
  // Joined before the check, so both callbacks have surely been called by then and an empty event
  // list can only mean that they are waiting for the loop.
  io.join();
  EXPECT_TRUE(seen->events.empty()) << "nothing runs before the main loop turns";
  pump();
  // The token event must come first, as it was posted first: a script then has the new tokens
  // stored by the time it handles the answer.
  EXPECT_EQ(seen->events, (std::vector<std::string>{
                              R"(token_changed {"access_token":"new-a","refresh_token":"new-r"})",
                              "response {\"retcode\":0,\"user\":{\"name\":\"Z\xC3\xA9\"}} 200"}));
  EXPECT_FALSE(seen->offThread);
}

TEST_F(WebApiProxyTest, ResponseTextCases) {
  struct Case {
    int status;
    std::string body;
    std::string seen;
  };
  // Text that does not parse gives undefined, but the status still arrives. In the fourth case the
  // length 15 is 7 + 1 + 7: without it the string would end at the zero byte, and with it the test
  // shows that only {"a":1} before that byte is parsed.
  const std::vector<Case> cases = {
      {601, "", "response undefined 601"}, // parsed from empty text: no object
      {404, "{\"error\":\"not_found\"}", "response {\"error\":\"not_found\"} 404"},
      {200, "not json", "response undefined 200"},
      {200, std::string("{\"a\":1}\0{\"b\":2}", 15), "response {\"a\":1} 200"},
      {200, "[1,2]", "response [1,2] 200"},
  };
  for (const Case& c : cases) {
    auto seen = std::make_shared<Seen>();
    // createHandler needs no proxy object or facade, so the answer can be fed in directly. The
    // request is a temporary, and from here on only the callbacks keep it alive.
    const Callbacks cb = WebAPIProxy::createHandler(request(seen));
    cb.onResult(entity(c.status, c.body));
    pump();
    ASSERT_EQ(seen->events.size(), 1u) << c.body;
    EXPECT_EQ(seen->events[0], c.seen) << c.body;
  }
}

TEST_F(WebApiProxyTest, RequestWithoutCallbacksDropsQuietlyAndAFailingCallbackIsContained) {
  // Has neither "response" nor "token_changed"; both tasks must then run and do nothing.
  value bare = value::make_object();
  bare.set_item("params", value::make_object());
  Callbacks cb = WebAPIProxy::createHandler(bare);
  cb.onTokenChanged("a", "r");
  cb.onResult(entity(200, "{}"));
  pump();
  // An empty queue shows that the tasks were taken out and run, since with no callbacks there is
  // no event to look at.
  EXPECT_EQ(postCallbackProcessor.queued(), 0u) << "both tasks ran";

  value throwing = value::make_object();
  // The return type is spelled out because the body only throws, and the lambda would otherwise
  // return void.
  throwing.set_item("response", value::make_function([](unsigned, const value*) -> value {
                      throw std::runtime_error("script error");
                    }));
  LogTest::ScopedCapture log(Log::WRN);
  // The pair of callbacks is gone at the end of this statement, so the queued task alone has to
  // keep the request alive until pump runs it.
  WebAPIProxy::createHandler(throwing).onResult(entity(200, "{}"));
  pump();
  // The error must end in the log: if it left the task, it would unwind through the C code of the
  // GLib loop.
  EXPECT_EQ(log->texts(),
            std::vector<std::string>{"Web API response callback failed: script error"});
}

// The request object (and what its functions hold) is let go on the main
// thread even when the handler pair is released on the SDK's thread.
TEST_F(WebApiProxyTest, RequestReleasedOffTheMainThreadIsLetGoOnIt) {
  // Held only by the response function, so its destructor runs when the last holder of that
  // function lets go and notes the thread this happened on.
  struct Probe {
    std::thread::id* at;
    ~Probe() { *at = std::this_thread::get_id(); }
  };
  // A default id belongs to no thread and so means "not released yet" in the checks below.
  std::thread::id releasedAt;
  {
    value req = value::make_object();
    std::shared_ptr<Probe> probe(new Probe{&releasedAt});
    req.set_item("response",
                 value::make_function([probe](unsigned, const value*) { return value(); }));
    Callbacks cb = WebAPIProxy::createHandler(req);
    // The test gives up its own references here and with probe.reset() below. After that the
    // callbacks are the only way to the probe, and the release depends on them alone.
    req = value();
    probe.reset();
    // Captured by reference, so the assignment inside releases the test's own pair on this thread
    // and not just a copy of it.
    std::thread io([&cb] {
      cb.onResult(entity(200, "{}"));
      cb = Callbacks();
    });
    io.join();
  }
  // If releasing the pair on the other thread had destroyed the request there, that thread's id
  // would already be noted.
  EXPECT_EQ(releasedAt, std::thread::id()) << "still held by the queued work";
  pump();
  // Running the queued work lets go of the last reference, so the id must be that of the thread
  // that turned the loop.
  EXPECT_EQ(releasedAt, std::this_thread::get_id());
}

// ---- against the scripted web API ----

class WebApiProxyRest : public RestTest::RestTestBase {
protected:
  void SetUp() override {
    RestTest::RestTestBase::SetUp();
    postCallbackProcessor.clear();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    facade.reset(new ServicesProxy(io()));
    ASSERT_TRUE(facade->init(configuration(1)));
    proxy.facade = facade;
  }
  void TearDown() override {
    proxy.facade.reset();
    facade.reset();
    RestTest::RestTestBase::TearDown();
    postCallbackProcessor.clear();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  // Runs the main loop until `n` callbacks were seen: they run there, in
  // the functions the proxy posts to it.
  static bool pumpFor(const std::shared_ptr<Seen>& seen, size_t n) {
    return testsupport::runMainLoopUntil([&] { return seen->events.size() >= n; },
                                         std::chrono::seconds(30));
  }
  value send(const char* name, const std::shared_ptr<Seen>& seen, const std::string& params) {
    value req = request(seen, params);
    value result;
    EXPECT_TRUE(proxy.on_script_call(nullptr, name, 1, &req, result)) << name;
    return result;
  }

  boost::shared_ptr<ServicesProxy> facade;
  TestProxy proxy;
};

TEST_F(WebApiProxyRest, ExpiredTokenRenewsAndTokensArriveBeforeTheResponse) {
  // The peer can report an expired token in two ways, chosen by this setting, and the script must
  // see the same two events for both.
  for (const char* mode : {"401", "retcode3"}) {
    ASSERT_TRUE(peer.configure(std::string(R"("unauthorized":")") + mode + "\""));
    // The token pair has to be known to the peer before it can be expired. The refresh token stays
    // usable, so the renewal can succeed.
    ASSERT_TRUE(peer.token("old-a", "old-r"));
    ASSERT_TRUE(peer.expire("old-a"));
    auto seen = std::make_shared<Seen>();
    EXPECT_EQ(send("GetSubscription", seen, R"({"access_token":"old-a","refresh_token":"old-r"})"),
              value(true));
    // Two events are awaited: the renewed tokens and then the answer of the repeated request. The
    // script gets no event for the refusal in between.
    ASSERT_TRUE(pumpFor(seen, 2)) << mode;
    ASSERT_EQ(seen->events.size(), 2u);
    // rfind with position 0 asks whether the text starts with this prefix. The rest of the new
    // token is made by the peer and is not known here.
    EXPECT_EQ(seen->events[0].rfind("token_changed {\"access_token\":\"at-", 0), 0u)
        << seen->events[0];
    EXPECT_NE(seen->events[1].find("\"route\":\"getSubscription\""), std::string::npos)
        << seen->events[1];
    // The status is the last word of the event, so its last four characters are a space and the
    // three digits.
    EXPECT_EQ(seen->events[1].substr(seen->events[1].size() - 4), " 200");
    EXPECT_FALSE(seen->offThread);
  }
}

TEST_F(WebApiProxyRest, TooOldRequestIsSentOnceMoreWithTheServerTime) {
  // Sets the peer's clock 3600 seconds off, so the first request is refused as too old, and gives
  // it a number that marks the answer of the accepted one.
  ASSERT_TRUE(peer.configure(R"("clockOffset":-3600,"redirect_did":"+15550100")"));
  peer.records();
  auto seen = std::make_shared<Seen>();
  EXPECT_EQ(send("BindPhoneNumber", seen, R"({"ttl":14400,"guid":"g-1"})"), value(true));
  // One event is enough to wait for, although two requests are sent: the refusal of the first is
  // handled below the script, which sees only the final answer.
  ASSERT_TRUE(pumpFor(seen, 1));
  EXPECT_NE(seen->events[0].find("\"redirect_did\":\"+15550100\""), std::string::npos)
      << seen->events[0];
  EXPECT_EQ(peer.records().size(), 2u) << "the refused request and its one retry";
}

TEST_F(WebApiProxyRest, SubscriptionCarriesItsProductsAndCustomizations) {
  ASSERT_TRUE(peer.configure(
      R"("products":["softphone","meetings"],"customizations":{"softphone_enabled":"off"})"));
  ASSERT_TRUE(peer.token("at-p", "rt-p"));
  auto seen = std::make_shared<Seen>();
  EXPECT_EQ(send("GetSubscription", seen, R"({"access_token":"at-p","refresh_token":"rt-p"})"),
            value(true));
  ASSERT_TRUE(pumpFor(seen, 1));
  // Looks for a part of the text, since the answer carries other fields too. The two products must
  // keep their order, and the customization must stay an object with its text value.
  EXPECT_NE(seen->events[0].find(R"("products":["softphone","meetings"])"), std::string::npos)
      << seen->events[0];
  EXPECT_NE(seen->events[0].find(R"("customizations":{"softphone_enabled":"off"})"),
            std::string::npos)
      << seen->events[0];
}

TEST_F(WebApiProxyRest, ByteOrderMarkedAnswerParses) {
  ASSERT_TRUE(peer.configure(R"("bom":true)"));
  auto seen = std::make_shared<Seen>();
  EXPECT_EQ(send("GetCountryCode", seen, "{}"), value(true));
  ASSERT_TRUE(pumpFor(seen, 1));
  // An answer that failed to parse would show as "response undefined", so finding the route proves
  // that the object got through with the mark in front.
  EXPECT_NE(seen->events[0].find("\"route\":\"getCountryCode\""), std::string::npos)
      << seen->events[0];
}

TEST_F(WebApiProxyRest, AuthorizeEmptiesTheCacheThenCachesTheLogin) {
  // The key "x" is no token, so it tells an emptied cache from one where only the two tokens were
  // overwritten.
  facade->getCache().set({{"access_token", "stale"}, {"refresh_token", "stale-r"}, {"x", "y"}});
  auto seen = std::make_shared<Seen>();
  EXPECT_EQ(send("Authorize", seen, R"({"login":"alice","password":"alice-password"})"),
            value(true));
  ASSERT_TRUE(pumpFor(seen, 1));
  const std::map<std::string, std::string> cached = facade->getCache().get();
  EXPECT_EQ(cached.count("x"), 0u);
  // Checked with ASSERT because cached.at() below would throw if the key were missing.
  ASSERT_EQ(cached.count("access_token"), 1u);
  EXPECT_EQ(cached.at("access_token").rfind("at-", 0), 0u);
  // The cached token must be the one in the answer the script received, not merely another that
  // also starts with "at-".
  EXPECT_NE(seen->events[0].find(cached.at("access_token")), std::string::npos);
}

TEST_F(WebApiProxyRest, RefusedPortAnswersAtOrAbove600WithNoObject) {
  // A port bound and held here but not listening: connections are refused
  // and no other program can take it meanwhile.
  boost::asio::ip::tcp::socket held(io());
  held.open(boost::asio::ip::tcp::v4());
  // Port 0 lets the system choose a free one; local_endpoint() below tells which it was.
  held.bind({boost::asio::ip::address_v4::loopback(), 0});
  Configuration closed = configuration(1);
  closed.baseUrl = "http://127.0.0.1:" + std::to_string(held.local_endpoint().port()) + "/";
  // Replaces the facade of the setup with one that points at the closed port; the old one is let
  // go once the proxy's pointer is replaced as well.
  facade.reset(new ServicesProxy(io()));
  ASSERT_TRUE(facade->init(closed));
  proxy.facade = facade;
  auto seen = std::make_shared<Seen>();
  // Still true: the refused connection is known only later and reaches the script as a response,
  // not as the result of the call.
  EXPECT_EQ(send("GetCountryCode", seen, "{}"), value(true));
  ASSERT_TRUE(pumpFor(seen, 1));
  const std::string& e = seen->events[0];
  // Checked before the status is cut out: the prefix "response undefined " is 19 characters long,
  // so substr(19) of "response undefined 601" is "601". With another text, std::stoi could throw.
  ASSERT_EQ(e.rfind("response undefined ", 0), 0u) << e;
  EXPECT_GE(std::stoi(e.substr(19)), 600) << e;
}

} // namespace
