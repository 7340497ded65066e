/*
 * Drives the v4 web service adapter against a test peer that records what arrives, then compares
 * method, target, authorization, content type and body with the expected request. In the first
 * table a case fills a parameter struct, the adapter chooses an endpoint from the fields that are
 * set, and the peer's answer comes back through callbacks gathered in a ResultBox. The second
 * table calls the wrapper beneath the adapter with arguments it must refuse before anything is
 * sent. The remaining tests cover state that outlives one call: cached tokens, clock correction,
 * the base URL and destruction with a request pending. Tokens must be registered with the peer
 * before the call, and answers awaited before its records are read.
 */
#include "RestSupport.h"

#include "SHA256.h"
#include "WebAPIv4Wrapper.h"

#include "Log/LogCapture.h"

#include <functional>

namespace RestTest {
namespace {

// The whole header line, not just the value, because that is the form the recorded requests are
// compared in. The token must be the one V4Wire registers with the peer, or the cases that carry
// it would not be answered with 200.
const std::string BEARER = "Authorization: Bearer tok-A";

// The bool tells whether the request was accepted for sending. The peer's answer arrives later,
// through the callbacks.
typedef std::function<bool(Servicesv4Adapter&, Callbacks)> CallV4;

// One web call of the adapter and the request the peer must receive.
struct WireCaseV4 {
  // Becomes the last part of the test name, so it must be unique within the table and made of
  // letters, digits and underscores, as GoogleTest demands.
  const char* name;
  CallV4 call;
  std::string method;
  std::string target;        // "*" stands for a value that changes (time, signature)
  std::string authorization; // the whole line, "" when there must be none
  // Follows the body: cases with a body name one type here, and cases without one leave the list
  // empty, including the POST that generates ad hoc references.
  std::vector<std::string> contentTypes;
  std::string body;
  // Last in the struct so that cases expecting 200 can leave it out of their braces. Two cases
  // override it: 400 for unknown credentials and 401 for an empty bearer token.
  int status = 200; // the peer's answer (it checks tokens and signatures)
};

// Fixes the adapter type so a table entry names only the parameter struct. P has to be written out
// at the call, since it cannot be deduced from a lambda passed where a std::function is wanted.
// With P known, a generic lambda taking auto& receives a P& and sets just the fields its case is
// about; the others keep their defaults.
template <class P>
CallV4 op(bool (Servicesv4Adapter::*m)(const P&, Callbacks), std::function<void(P&)> fill) {
  // The qualification matters: it finds the shared op declared directly in RestTest, while an
  // unqualified name would find this function first.
  return RestTest::op(m, std::move(fill));
}

// One test body serves the whole table; a new web call needs a new WireCaseV4, not a new test.
class V4Wire : public RestTestBase, public ::testing::WithParamInterface<WireCaseV4> {};

// Makes one call on a fresh adapter and checks both ends of it: what the peer received and what
// the caller was told. Since the adapter and its cache are new for each case, no token can leak
// from one case into the next.
TEST_P(V4Wire, PeerReceivesExactly) {
  const WireCaseV4& c = GetParam();
  // Gives the peer an access token and its refresh token. Bearer cases, the upgrade and the
  // renewal by ref-A depend on it for their 200, so it has to precede the call.
  ASSERT_TRUE(peer.token("tok-A", "ref-A"));
  Servicesv4Adapter adapter(configuration(1), io());
  ResultBox box(&loop);
  // True means the request was started, nothing more. Stopping here on false spares the test from
  // waiting for an answer that would not come.
  ASSERT_TRUE(c.call(adapter, box.callbacks()));
  // The answer is the proof that the request has reached the peer. Reading the records before it
  // would race with the network.
  ASSERT_TRUE(box.wait(1));
  const std::vector<Recorded> recs = peer.records();
  // Exactly one record: a silent repeat or an extra token renewal would fail here. It is an
  // assertion, not an expectation, because the next line indexes the first element.
  ASSERT_EQ(recs.size(), 1u);
  const Recorded& r = recs[0];
  expectRequest(r, c.method, c.target, c.authorization, c.contentTypes, c.body);
  const ResultBox::Answer a = box.answers()[0];
  // The body is printed on a mismatch because the peer's refusal text is the quickest hint at
  // which token or signature it did not accept.
  EXPECT_EQ(a.code, c.status) << a.body;
  // Callers rely on the thread their callbacks run on, so an answer delivered from elsewhere fails
  // even when its content is right.
  EXPECT_TRUE(a.onIOThread);
}

// Sets many filters at once to show how they are named, converted and sorted in one query. The
// assignment order here differs from the order on the wire, which goes by name: description,
// end_time, limit, offset, order, order_by, start_time, type.
BroadcastParameters broadcastAll() {
  BroadcastParameters b;
  b.access_token = "tok-A";
  b.limit = 5;
  // A negative offset is neither dropped nor raised to zero; the target carries offset=-1.
  b.offset = -1;
  // The enum values travel as words: this one as type=upload, the next two as order_by=duration
  // and order=DESC.
  b.type = UploadResources;
  b.order_by = OrderByDuration;
  b.order = OrderDescending;
  b.description = std::string("a b");
  b.start_time = 10;
  b.end_time = 20;
  return b;
}

// Holds the characters JSON must escape: two quotes and a newline. Its 9 characters become 12 in
// the poll body, as each of the three gains a backslash form.
const std::string PollComment = "say \"hi\"\n";

// Query and form fields are expected in name order, whatever order a case assigns them in, and the
// underscore of _t sorts before the letters. JSON bodies follow a fixed layout instead, compared
// down to their blanks. Several cases set fields that must not show up in the request; those pin
// which field wins when more than one could choose the endpoint.
INSTANTIATE_TEST_SUITE_P(
    Table, V4Wire,
    ::testing::Values(
        // Token grants: form fields in name order, no authorization.
        WireCaseV4{"AuthorizeByPassword",
                   op<AuthorizationParameters>(&Servicesv4Adapter::authorize,
                                               [](auto& p) {
                                                 // The login goes out under the name username, which
                                                 // is why it ends up last in the sorted form, after
                                                 // password.
                                                 p.login = "alice";
                                                 p.password = "alice-password";
                                               }),
                   "POST",
                   "/api/v4/token",
                   "",
                   {FORM},
                   "client_id=" + CID + "&client_secret=" + SECRET +
                       "&grant_type=password&password=alice-password&username=alice"},
        WireCaseV4{"AuthorizeByPasswordEscaped",
                   op<AuthorizationParameters>(&Servicesv4Adapter::authorize,
                                               [](auto& p) {
                                                 // Checks form escaping: a blank becomes %20 and not
                                                 // a plus sign, & becomes %26 and = becomes %3D.
                                                 // Unescaped, the & would split the value into two
                                                 // fields. The peer does not know this account, so
                                                 // the expected answer is 400; the case is about the
                                                 // bytes sent.
                                                 p.login = "al ice&=";
                                                 p.password = "p w";
                                               }),
                   "POST",
                   "/api/v4/token",
                   "",
                   {FORM},
                   "client_id=" + CID + "&client_secret=" + SECRET +
                       "&grant_type=password&password=p%20w&username=al%20ice%26%3D",
                   400},
        WireCaseV4{"AuthorizeByCodeRedirectFirst",
                   op<AuthorizationParameters>(&Servicesv4Adapter::authorize,
                                               [](auto& p) {
                                                 // A login without a password does not select the
                                                 // password grant, and it is left out of the body
                                                 // altogether. The code together with its redirect
                                                 // address decides.
                                                 p.login = "alice";
                                                 p.redirect_uri = "http://x/cb";
                                                 p.code = "good-code";
                                               }),
                   "POST",
                   "/api/v4/token",
                   "",
                   {FORM},
                   "client_id=" + CID + "&client_secret=" + SECRET +
                       "&code=good-code&grant_type=authorization_code&redirect_uri=http%3A//x/cb"},
        WireCaseV4{"AuthorizeByRefreshToken",
                   op<AuthorizationParameters>(&Servicesv4Adapter::authorize,
                                               [](auto& p) { p.refresh_token = "ref-A"; }),
                   "POST",
                   "/api/v4/token",
                   "",
                   {FORM},
                   "client_id=" + CID + "&client_secret=" + SECRET +
                       "&grant_type=refresh_token&refresh_token=ref-A"},
        WireCaseV4{"Upgrade",
                   op<AccessTokenUpgradeParameters>(&Servicesv4Adapter::upgrade,
                                                    [](auto& p) { p.access_token = "tok-A"; }),
                   "POST",
                   "/api/v4/token",
                   "",
                   {FORM},
                   "client_id=" + CID + "&client_secret=" + SECRET +
                       "&grant_type=upgrade_token&ws_access_token=tok-A"},
        // Reference data.
        WireCaseV4{"CountryCode",
                   [](Servicesv4Adapter& a, Callbacks cb) { return a.getCountryCode(cb); },
                   "GET",
                   "/api/v4/country_code",
                   "",
                   {},
                   ""},
        WireCaseV4{"CustomerService",
                   op<CustomerServiceParameters>(&Servicesv4Adapter::getCustomerService,
                                                 [](auto& p) { p.subscription_id = "s1"; }),
                   "GET",
                   "/api/v4/customer_services",
                   "",
                   {},
                   ""},
        WireCaseV4{"TimeZonesAll",
                   op<TimeZoneParameters>(&Servicesv4Adapter::getTimeZones, [](auto&) {}),
                   "GET",
                   "/api/v4/time_zones",
                   "",
                   {},
                   ""},
        WireCaseV4{"TimeZoneSeven",
                   op<TimeZoneParameters>(&Servicesv4Adapter::getTimeZones,
                                          [](auto& p) { p.zone_id = 7; }),
                   "GET",
                   "/api/v4/time_zones/7",
                   "",
                   {},
                   ""},
        WireCaseV4{"SharedConfigChecked",
                   op<SharedConfigParameters>(&Servicesv4Adapter::getSharedConfig,
                                              [](auto& p) {
                                                // The token is a path segment, so its blank must be
                                                // escaped: "cfg 1" becomes cfg%201.
                                                p.token = "cfg 1";
                                                // Adds ?check=true. Left at its default, as in the
                                                // next case, the whole query disappears instead of
                                                // reading check=false.
                                                p.check = true;
                                              }),
                   "GET",
                   "/api/v4/shared_configs/cfg%201?check=true",
                   "",
                   {},
                   ""},
        WireCaseV4{"SharedConfig",
                   op<SharedConfigParameters>(&Servicesv4Adapter::getSharedConfig,
                                              [](auto& p) { p.token = "cfg"; }),
                   "GET",
                   "/api/v4/shared_configs/cfg",
                   "",
                   {},
                   ""},
        WireCaseV4{"EquipmentList",
                   op<EquipmentParameters>(&Servicesv4Adapter::getEquipment, [](auto&) {}),
                   "GET",
                   "/api/v4/equipment/",
                   "",
                   {},
                   ""},
        WireCaseV4{"EquipmentByIdWins",
                   op<EquipmentParameters>(&Servicesv4Adapter::getEquipment,
                                           [](auto& p) {
                                             // Set to show that this route does not pass the token
                                             // on: the expected authorization is empty.
                                             p.access_token = "tok-A";
                                             // The number id takes precedence over the dial-in
                                             // number set below it, and it selects the
                                             // phone_numbers path. With neither set, the list at
                                             // /equipment/ is requested, as in the case above.
                                             p.number_id = "n1";
                                             p.dial_in_number = "555";
                                           }),
                   "GET",
                   "/api/v4/phone_numbers/n1/equipment",
                   "",
                   {},
                   ""},
        WireCaseV4{"EquipmentByPhoneNumber",
                   op<EquipmentParameters>(&Servicesv4Adapter::getEquipment,
                                           [](auto& p) { p.dial_in_number = "+15551234"; }),
                   "GET",
                   "/api/v4/equipment/%2B15551234",
                   "",
                   {},
                   ""},
        // Subscription and account.
        WireCaseV4{"Subscription",
                   op<SubscriptionParameters>(&Servicesv4Adapter::getSubscription,
                                              [](auto& p) {
                                                // With no meeting id or dial-in number the token
                                                // alone identifies the subscription. The id, login
                                                // and password set here must not appear in the path,
                                                // the query or a body.
                                                p.access_token = "tok-A";
                                                p.subscription_id = "s1";
                                                p.login = "x";
                                                p.password = "y";
                                              }),
                   "GET",
                   "/api/v4/subscription",
                   BEARER,
                   {},
                   ""},
        WireCaseV4{"SubscriptionByMeetingUrlEscaped",
                   op<SubscriptionParameters>(&Servicesv4Adapter::getSubscription,
                                              [](auto& p) {
                                                // A meeting id moves the call to a route that sends
                                                // no authorization, even though a token is present.
                                                p.access_token = "tok-A";
                                                // This route escapes the meeting id as one path
                                                // segment, slash included: acme/al ice:1 becomes
                                                // acme%2Fal%20ice%3A1. The wall and invitation
                                                // routes differ and leave the slash of a meeting URL
                                                // alone.
                                                p.meeting_id = "acme/al ice:1";
                                                // Loses to the meeting id. The next case sets it
                                                // without one and gets the dial-in route.
                                                p.dialin_number = "555";
                                              }),
                   "GET",
                   "/api/v4/meeting_url/acme%2Fal%20ice%3A1/subscription",
                   "",
                   {},
                   ""},
        WireCaseV4{"SubscriptionByDialinEmptyCode",
                   op<SubscriptionParameters>(&Servicesv4Adapter::getSubscription,
                                              [](auto& p) {
                                                // The dial-in number outranks the token, so no
                                                // Authorization header is expected here either. The
                                                // access code was not set, yet its name is still
                                                // sent with nothing after the equals sign.
                                                p.access_token = "tok-A";
                                                p.dialin_number = "555";
                                              }),
                   "GET",
                   "/api/v4/dial_in_number/555/subscription?access_code=",
                   "",
                   {},
                   ""},
        WireCaseV4{"UpdateSubscription",
                   op<UpdateSubscriptionParameters>(&Servicesv4Adapter::updateSubscription,
                                                    [](auto& p) {
                                                      p.access_token = "tok-A";
                                                      // The path has no place for an id; the bearer token
                                                      // says which subscription is changed.
                                                      p.subscription_id = "ignored";
                                                      // The caller's JSON is passed through untouched. The
                                                      // blank before the closing brace is there so that
                                                      // parsing and rewriting the text would be noticed.
                                                      p.body = "{\"name\": \"A\" }";
                                                    }),
                   "PATCH",
                   "/api/v4/subscription",
                   BEARER,
                   {JSONTYPE},
                   "{\"name\": \"A\" }"},
        WireCaseV4{"AvailableRates",
                   op<RatesParameters>(&Servicesv4Adapter::getAvailableRates,
                                       [](auto& p) { p.access_token = "tok-A"; }),
                   "GET",
                   "/api/v4/subscription/rates",
                   BEARER,
                   {},
                   ""},
        WireCaseV4{"EnabledRates",
                   op<RatesParameters>(&Servicesv4Adapter::getEnabledRates,
                                       [](auto& p) { p.access_token = "tok-A"; }),
                   "GET",
                   "/api/v4/subscription/rates/enabled",
                   BEARER,
                   {},
                   ""},
        WireCaseV4{"AdHocSubscription",
                   op<GetAdHocSubscriptionParameters>(&Servicesv4Adapter::getAdHocSubscription,
                                                      [](auto& p) {
                                                        p.access_token = "tok-A";
                                                        // A slash inside the id has to become %2F. Sent raw,
                                                        // it would split the id into two path segments and
                                                        // address another resource.
                                                        p.subscription_id = "s/1";
                                                      }),
                   "GET",
                   "/api/v4/subscriptions/s%2F1",
                   BEARER,
                   {},
                   ""},
        WireCaseV4{"AdHocReferences",
                   op<GetAdHocRefParameters>(&Servicesv4Adapter::getAdHocReferences,
                                             [](auto& p) { p.access_token = "tok-A"; }),
                   "GET",
                   "/api/v4/subscription/ad_hoc_references",
                   BEARER,
                   {},
                   ""},
        WireCaseV4{"GenerateAdHocReferences",
                   op<GenerateAdHocRefParameters>(&Servicesv4Adapter::generateAdHocReferences,
                                                  [](auto& p) { p.access_token = "tok-A"; }),
                   "POST",
                   "/api/v4/subscription/ad_hoc_references",
                   BEARER,
                   {},
                   ""},
        WireCaseV4{"SendCredentials",
                   op<SendCredentialsParameters>(&Servicesv4Adapter::sendCredentials,
                                                 [](auto& p) { p.email = "a@b.c"; }),
                   "POST",
                   "/api/v4/subscription/send_credentials",
                   "",
                   {FORM},
                   "email=a%40b.c"},
        WireCaseV4{"AvatarsBoth",
                   op<SubscriptionsAvatarParameters>(&Servicesv4Adapter::getSubscriptionsAvatar,
                                                     [](auto& p) {
                                                       // Both lists are written as JSON arrays of strings,
                                                       // the ids before the meeting URLs.
                                                       p.subscription_ids = {"1", "2"};
                                                       // The quote inside the value must come out as \" or
                                                       // it would end the JSON string early.
                                                       p.meeting_urls = {"m\"x"};
                                                     }),
                   "POST",
                   "/api/v4/subscriptions/avatars",
                   "",
                   {JSONTYPE},
                   "{ \"subscription_ids\": [\"1\",\"2\"], \"meeting_urls\": [\"m\\\"x\"]}"},
        WireCaseV4{"AvatarsMeetingUrlsOnly",
                   op<SubscriptionsAvatarParameters>(&Servicesv4Adapter::getSubscriptionsAvatar,
                                                     [](auto& p) {
                                                       // With no subscription ids that key is omitted, not
                                                       // sent as an empty array. When both lists are empty,
                                                       // as in the next case, the body shrinks to {} but is
                                                       // still sent as JSON.
                                                       p.meeting_urls = {"a", "b"};
                                                     }),
                   "POST",
                   "/api/v4/subscriptions/avatars",
                   "",
                   {JSONTYPE},
                   "{ \"meeting_urls\": [\"a\",\"b\"]}"},
        WireCaseV4{"AvatarsNone",
                   op<SubscriptionsAvatarParameters>(&Servicesv4Adapter::getSubscriptionsAvatar,
                                                     [](auto&) {}),
                   "POST",
                   "/api/v4/subscriptions/avatars",
                   "",
                   {JSONTYPE},
                   "{}"},
        WireCaseV4{"User",
                   op<UserParameters>(&Servicesv4Adapter::getUser,
                                      [](auto& p) { p.access_token = "tok-A"; }),
                   "GET",
                   "/api/v4/user?access_token=tok-A",
                   "",
                   {},
                   ""},
        // Meetings, conferences, recordings and broadcasts.
        WireCaseV4{"Conference",
                   op<ConferenceParameters>(&Servicesv4Adapter::getConference,
                                            [](auto& p) {
                                              // With a conference id the token travels in the
                                              // Authorization header. Without one, as in the next
                                              // case, the call becomes a list request: the token
                                              // moves into the query, the header is gone, and
                                              // has_recordings=1, limit=10 and offset=0 are filled
                                              // in though the case sets none of them.
                                              p.access_token = "tok-A";
                                              p.conference_id = "c1";
                                            }),
                   "GET",
                   "/api/v4/conferences/c1",
                   BEARER,
                   {},
                   ""},
        WireCaseV4{"ConferenceList",
                   op<ConferenceParameters>(&Servicesv4Adapter::getConference,
                                            [](auto& p) { p.access_token = "tok-A"; }),
                   "GET",
                   "/api/v4/conferences/?access_token=tok-A&has_recordings=1&limit=10&offset=0",
                   "",
                   {},
                   ""},
        WireCaseV4{"Recording",
                   op<RecordingParameters>(&Servicesv4Adapter::getRecording,
                                           [](auto& p) {
                                             p.access_token = "tok-A";
                                             // The reference id goes into the path and the token
                                             // into the header; the query stays empty.
                                             p.reference_id = "r1";
                                           }),
                   "GET",
                   "/api/v4/recordings/r1",
                   BEARER,
                   {},
                   ""},
        WireCaseV4{"BroadcastOrderOnly",
                   op<BroadcastParameters>(&Servicesv4Adapter::getBroadcastResources,
                                           [](auto& p) {
                                             p.access_token = "tok-A";
                                             // Filters that were not set stay out of the query, so
                                             // this is the single parameter expected.
                                             p.order = OrderAscending;
                                           }),
                   "GET",
                   "/api/v4/broadcast_resources/?order=ASC",
                   BEARER,
                   {},
                   ""},
        WireCaseV4{"BroadcastTypeOutsideTable",
                   op<BroadcastParameters>(&Servicesv4Adapter::getBroadcastResources,
                                           [](auto& p) {
                                             p.access_token = "tok-A";
                                             // A number with no word of its own is sent as
                                             // type=all. It is not left out the way an unset type
                                             // is in the case before.
                                             p.type = static_cast<BroadcastResourceType>(5);
                                           }),
                   "GET",
                   "/api/v4/broadcast_resources/?type=all",
                   BEARER,
                   {},
                   ""},
        WireCaseV4{"BroadcastEverything",
                   [](Servicesv4Adapter& a,
                      Callbacks cb) { return a.getBroadcastResources(broadcastAll(), cb); },
                   "GET",
                   "/api/v4/broadcast_resources/?description=a%20b&end_time=20&limit=5&offset=-1"
                   "&order=DESC&order_by=duration&start_time=10&type=upload",
                   BEARER,
                   {},
                   ""},
        WireCaseV4{
            "Poll",
            op<PollParameters>(&Servicesv4Adapter::createPoll,
                               [](auto& p) {
                                 // Conference id and call id both go into the path and are not
                                 // repeated in the body. The route carries no authorization.
                                 p.conference_id = "c1";
                                 p.call_id = "k2";
                                 // The value 1 is written as the word "down".
                                 p.thumb = 1;
                                 // The issue flags are all written, those left false included, so
                                 // the peer can tell "no" from "not asked".
                                 p.issue_audio_not_hear_others = true;
                                 // Goes out under the singular name additional_comment, with its
                                 // quotes and newline escaped.
                                 p.additional_comments = PollComment;
                               }),
            "POST",
            "/api/v4/conferences/c1/calls/k2/user_polls",
            "",
            {JSONTYPE},
            "{\"thumb\":\"down\",\"issue_audio_not_hear_me\":false,"
            "\"issue_audio_not_hear_others\":true,\"issue_audio_poor_quality\":false,"
            "\"issue_video_not_see_me\":false,\"issue_video_not_see_others\":false,"
            "\"issue_video_poor_quality\":false,\"additional_comment\":\"say \\\"hi\\\"\\n\"}"},
        WireCaseV4{"VoteScoreZero",
                   op<VotingParameters>(&Servicesv4Adapter::sendUserVote,
                                        [](auto& p) { p.access_token = "tok-A"; }),
                   "GET",
                   "/api/v4/votes",
                   "",
                   {},
                   ""},
        WireCaseV4{
            "VoteScore",
            op<VotingParameters>(&Servicesv4Adapter::sendUserVote, [](auto& p) { p.score = 4; }),
            "GET",
            "/api/v4/votes?score=4",
            "",
            {},
            ""},
        // Walls and meeting passwords.
        WireCaseV4{"WallNoPassword",
                   op<WallParameters>(&Servicesv4Adapter::getWall,
                                      [](auto& p) { p.access_token = "tok-A"; }),
                   "GET",
                   "/api/v4/wall",
                   BEARER,
                   {},
                   ""},
        WireCaseV4{"WallWithPassword",
                   op<WallParameters>(&Servicesv4Adapter::getWall,
                                      [](auto& p) {
                                        p.access_token = "tok-A";
                                        // The password itself does not travel: its SHA-256 digest
                                        // is sent as resource_signature, next to the bearer token.
                                        // The case above leaves the password empty, and then the
                                        // parameter is missing altogether.
                                        p.restriction = "wall-pass";
                                      }),
                   "GET",
                   "/api/v4/wall?resource_signature=" + tvrq::sha256("wall-pass"),
                   BEARER,
                   {},
                   ""},
        WireCaseV4{"WallByMeetingUrlAsIs",
                   op<WallParameters>(&Servicesv4Adapter::getWall,
                                      [](auto& p) { p.meeting_url = "acme/room"; }),
                   "GET",
                   "/api/v4/meeting_url/acme/room/wall/",
                   "",
                   {},
                   ""},
        WireCaseV4{"WallBySubscriptionWins",
                   op<WallParameters>(&Servicesv4Adapter::getWall,
                                      [](auto& p) {
                                        // The subscription id wins over the meeting URL, which
                                        // must not show up in the target. The signature is added
                                        // on this route too, after a path that ends in a slash.
                                        p.subscription_id = "s1";
                                        p.meeting_url = "acme/room";
                                        p.restriction = "wall-pass";
                                      }),
                   "GET",
                   "/api/v4/subscriptions/s1/wall/?resource_signature=" + tvrq::sha256("wall-pass"),
                   "",
                   {},
                   ""},
        WireCaseV4{"UpdateWall",
                   op<UpdateWallParameters>(&Servicesv4Adapter::updateWall,
                                            [](auto& p) {
                                              p.access_token = "tok-A";
                                              // Sent unchanged as the JSON body. It wins over the
                                              // image set next to it, which leaves no trace in the
                                              // request.
                                              p.body = "{\"w\":1}";
                                              p.image = "x";
                                            }),
                   "PATCH",
                   "/api/v4/wall",
                   BEARER,
                   {JSONTYPE},
                   "{\"w\":1}"},
        WireCaseV4{"CheckEmptyPasswordStillSigned",
                   op<VerifyMeetingPassword>(&Servicesv4Adapter::checkMeetingPassword,
                                             [](auto& p) {
                                               // Set to show that the password check goes out
                                               // without authorization even when the caller has a
                                               // token.
                                               p.access_token = "tok-A";
                                               // The slash stays a slash in this path. That is why
                                               // the wrapper is strict about which meeting URLs it
                                               // takes, as the refusal table further down shows.
                                               p.meeting_url = "acme/room";
                                               // No password is given, yet the signature field is
                                               // sent, computed over empty text. getWall behaves
                                               // differently and drops the field when its password
                                               // is empty.
                                               p.resource = "wall";
                                             }),
                   "POST",
                   "/api/v4/meeting_url/acme/room/check_password",
                   "",
                   {FORM},
                   "resource=wall&resource_signature=" + tvrq::sha256("")},
        // Invitations and short links.
        WireCaseV4{"ShortUrl",
                   op<ShortUrlParameters>(&Servicesv4Adapter::getShortUrl,
                                          [](auto& p) {
                                            p.access_token = "tok-A";
                                            // The same escaping as in the other forms, on a URL
                                            // with a query of its own: colon, question mark and
                                            // equals sign become %3A, %3F and %3D, while the
                                            // slashes stay.
                                            p.full_url = "https://x/y?z=1";
                                          }),
                   "POST",
                   "/api/v4/short_urls",
                   BEARER,
                   {FORM},
                   "url=https%3A//x/y%3Fz%3D1"},
        WireCaseV4{"InvitationText",
                   op<InvitationParameters>(&Servicesv4Adapter::getInvitationText,
                                            [](auto& p) {
                                              p.access_token = "tok-A";
                                              // Without a locale the query disappears. The next
                                              // case leaves the token out as well: the header is
                                              // then still sent, with nothing after "Bearer ", and
                                              // the peer answers 401.
                                              p.locale = "de";
                                            }),
                   "GET",
                   "/api/v4/invites/email_template?locale=de",
                   BEARER,
                   {},
                   ""},
        WireCaseV4{"InvitationTextEmptyBearer",
                   op<InvitationParameters>(&Servicesv4Adapter::getInvitationText, [](auto&) {}),
                   "GET",
                   "/api/v4/invites/email_template",
                   "Authorization: Bearer ",
                   {},
                   "",
                   401},
        WireCaseV4{"InvitationTextByMeetingUrlNoToken",
                   op<InvitationParameters>(&Servicesv4Adapter::getInvitationText,
                                            [](auto& p) {
                                              // A meeting URL selects the route that needs no
                                              // token, and the header is absent here, not empty as
                                              // in the case above.
                                              p.meeting_url = "acme/room";
                                              p.locale = "en";
                                              // Sent as its SHA-256 digest, as with walls. The
                                              // field sorts after locale.
                                              p.password = "meet-pass";
                                            }),
                   "GET",
                   "/api/v4/meeting_url/acme/room/invites/email_template?locale=en"
                   "&resource_signature=" +
                       tvrq::sha256("meet-pass"),
                   "",
                   {},
                   ""},
        WireCaseV4{"SendInvitationFormTypeOnly",
                   op<SendInvitationParameters>(&Servicesv4Adapter::sendInvitation,
                                                [](auto& p) {
                                                  p.access_token = "tok-A";
                                                  // In this form the at signs are escaped, but the
                                                  // comma between addresses is kept.
                                                  p.emails = "a@b.c,d@e.f";
                                                  p.subject = "Hi";
                                                  p.duration = 30;
                                                  // Named start_time on the wire and written as a
                                                  // plain decimal number.
                                                  p.date_time_utc = 1700000000;
                                                  // The number 1 is turned into the word true.
                                                  p.ics = 1;
                                                }),
                   "POST",
                   "/api/v4/invites",
                   BEARER,
                   {FORM},
                   "duration=30&emails=a%40b.c,d%40e.f&ics=true&start_time=1700000000&subject=Hi"},
        // Contacts and phone numbers.
        WireCaseV4{"SoftphoneCountries",
                   op<CountriesParameters>(&Servicesv4Adapter::getSoftphoneCountries,
                                           [](auto& p) { p.access_token = "tok-A"; }),
                   "GET",
                   "/api/v4/softphone_countries",
                   BEARER,
                   {},
                   ""},
        WireCaseV4{"ContactsEmptySubscription",
                   op<ContactsParameters>(&Servicesv4Adapter::getContacts,
                                          [](auto& p) { p.access_token = "tok-A"; }),
                   "GET",
                   "/api/v4/contacts?subscription_id=",
                   BEARER,
                   {},
                   ""},
        WireCaseV4{"ContactsVersion",
                   op<ContactsParameters>(&Servicesv4Adapter::getContactsVersion,
                                          [](auto& p) {
                                            p.access_token = "tok-A";
                                            // Passed in the query while the token identifies the
                                            // caller in the header. The contact list in the case
                                            // above leaves the id unset and still sends
                                            // subscription_id= with an empty value.
                                            p.subscription_id = "s1";
                                          }),
                   "GET",
                   "/api/v4/contacts/version?subscription_id=s1",
                   BEARER,
                   {},
                   ""},
        WireCaseV4{"BlockedContacts",
                   op<ContactsParameters>(&Servicesv4Adapter::getBlockedContacts,
                                          [](auto& p) {
                                            p.access_token = "tok-A";
                                            p.subscription_id = "s1";
                                          }),
                   "GET",
                   "/api/v4/contacts/blocked?subscription_id=s1",
                   BEARER,
                   {},
                   ""},
        WireCaseV4{"BlockContact",
                   op<BlockContactParameters>(&Servicesv4Adapter::blockContact,
                                              [](auto& p) {
                                                p.access_token = "tok-A";
                                                p.subscription_id = "s1";
                                                // The contact is addressed in the path and the
                                                // subscription in the query. The blocked flag is not
                                                // touched here, so its default shows up in the body
                                                // as false.
                                                p.contact_id = "c9";
                                              }),
                   "PATCH",
                   "/api/v4/contacts/c9?subscription_id=s1",
                   BEARER,
                   {JSONTYPE},
                   "{ \"blocked\" : false}"},
        WireCaseV4{"BlockNumber",
                   op<BlockNumberParameters>(&Servicesv4Adapter::blockNumber,
                                             [](auto& p) {
                                               p.access_token = "tok-A";
                                               p.subscription_id = "s1";
                                               // Inside a JSON body the number is not
                                               // percent-escaped: plus sign and blank arrive as
                                               // typed, whereas in a path or query the plus becomes
                                               // %2B.
                                               p.phone_number = "+1 555";
                                             }),
                   "POST",
                   "/api/v4/contacts/blocked?subscription_id=s1",
                   BEARER,
                   {JSONTYPE},
                   "{ \"phone_number\" : \"+1 555\" }"},
        WireCaseV4{"ContactPhoneNumber",
                   op<ContactPhoneNumberParameters>(&Servicesv4Adapter::updateContactPhoneNumber,
                                                    [](auto& p) {
                                                      p.access_token = "tok-A";
                                                      p.subscription_id = "s1";
                                                      p.phone.contact_id = "c9";
                                                      // A negative id is written into the path as it
                                                      // stands, giving /contact_phone_numbers/-1.
                                                      p.phone.phone_number_id = -1;
                                                      p.phone.primary = true;
                                                    }),
                   "PATCH",
                   "/api/v4/contacts/c9/contact_phone_numbers/-1?subscription_id=s1",
                   BEARER,
                   {JSONTYPE},
                   "{ \"primary\" : true}"},
        WireCaseV4{"BindPhoneNumberSigned",
                   op<PhoneNumberBindingParameters>(&Servicesv4Adapter::bindPhoneNumber,
                                                    [](auto& p) {
                                                      // Sent as maximum_ttl. With no subscription id and
                                                      // no token the general binding path is used, without
                                                      // authorization; the signature in the query takes
                                                      // its place. Time and signature change from run to
                                                      // run, hence the stars in the expected target.
                                                      p.ttl = 60;
                                                      // The quote must arrive as \" so that the JSON stays
                                                      // well formed.
                                                      p.guid = "g\"1";
                                                    }),
                   "POST",
                   "/api/v4/phone_numbers/binding?_t=*&client_id=" + CID + "&sig=*",
                   "",
                   {JSONTYPE},
                   "{\"maximum_ttl\": 60,\"guid\": \"g\\\"1\"}"},
        WireCaseV4{"BindForSubscriptionNoNpa",
                   op<PhoneNumberBindingParameters>(&Servicesv4Adapter::bindPhoneNumber,
                                                    [](auto& p) {
                                                      p.access_token = "tok-A";
                                                      // Moves the binding below this subscription and
                                                      // brings the bearer header with it. The time, client
                                                      // id and signature are still required in the query.
                                                      p.subscription_id = "s1";
                                                      // Negative lifetimes are passed on without clamping:
                                                      // the body reads "maximum_ttl": -5.
                                                      p.ttl = -5;
                                                      p.guid = "g";
                                                    }),
                   "POST",
                   "/api/v4/subscriptions/s1/phone_numbers/binding?_t=*&client_id=" + CID +
                       "&sig=*",
                   BEARER,
                   {JSONTYPE},
                   "{\"maximum_ttl\": -5,\"guid\": \"g\"}"},
        WireCaseV4{"BindForSubscriptionNpa",
                   op<PhoneNumberBindingParameters>(&Servicesv4Adapter::bindPhoneNumber,
                                                    [](auto& p) {
                                                      p.access_token = "tok-A";
                                                      p.subscription_id = "s1";
                                                      // Appended as a third JSON member. In the case above
                                                      // it is empty, and the key is left out instead of
                                                      // being sent as "".
                                                      p.npa = "415";
                                                      p.ttl = 60;
                                                      p.guid = "g";
                                                    }),
                   "POST",
                   "/api/v4/subscriptions/s1/phone_numbers/binding?_t=*&client_id=" + CID +
                       "&sig=*",
                   BEARER,
                   {JSONTYPE},
                   "{\"maximum_ttl\": 60,\"guid\": \"g\", \"npa\": \"415\"}"},
        WireCaseV4{"SearchSigned",
                   op<SearchPhoneNumberParameters>(&Servicesv4Adapter::searchPhoneNumber,
                                                   [](auto& p) {
                                                     // The token goes into the header and the request is
                                                     // signed as well, so this call carries both proofs.
                                                     p.access_token = "tok-A";
                                                     // The leading plus becomes %2B, since many servers
                                                     // read a raw plus in a query as a blank.
                                                     p.phone_number = "+15551234";
                                                     // When number and subscription are both unset, as in
                                                     // the next case, their names are still sent with
                                                     // empty values. The lookup call below omits such
                                                     // fields.
                                                     p.subscription_id = "s1";
                                                   }),
                   "GET",
                   "/api/v4/phone_numbers/search?_t=*&client_id=" + CID +
                       "&phone_number=%2B15551234&sig=*&subscription_id=s1",
                   BEARER,
                   {},
                   ""},
        WireCaseV4{"SearchEmptyValuesStillSent",
                   op<SearchPhoneNumberParameters>(&Servicesv4Adapter::searchPhoneNumber,
                                                   [](auto& p) { p.access_token = "tok-A"; }),
                   "GET",
                   "/api/v4/phone_numbers/search?_t=*&client_id=" + CID +
                       "&phone_number=&sig=*&subscription_id=",
                   BEARER,
                   {},
                   ""},
        WireCaseV4{"LookupSigned",
                   op<LookupPhoneNumberParameters>(&Servicesv4Adapter::lookupPhoneNumber,
                                                   [](auto& p) {
                                                     p.phone_number = "5551234";
                                                     p.country_id = "US";
                                                     // Joined with a comma that is not escaped, giving
                                                     // exclude_fields=a,b.
                                                     p.exclude_fields = {"a", "b"};
                                                   }),
                   "GET",
                   "/api/v4/phone_numbers/5551234/lookup?_t=*&client_id=" + CID +
                       "&country_id=US&exclude_fields=a,b&sig=*",
                   "",
                   {},
                   ""},
        WireCaseV4{"LookupNoExcludes",
                   op<LookupPhoneNumberParameters>(&Servicesv4Adapter::lookupPhoneNumber,
                                                   [](auto& p) {
                                                     p.phone_number = "5551234";
                                                     // Country and excluded fields are unset here, and
                                                     // their names vanish from the query. The access code
                                                     // sorts right after _t.
                                                     p.access_code = "99";
                                                   }),
                   "GET",
                   "/api/v4/phone_numbers/5551234/lookup?_t=*&access_code=99&client_id=" + CID +
                       "&sig=*",
                   "",
                   {},
                   ""}),
    [](const ::testing::TestParamInfo<WireCaseV4>& i) { return std::string(i.param.name); });

// ---- calls that send nothing ----

struct RefusedCase {
  // Completes the test name, under the same rules as in WireCaseV4.
  const char* name;
  // Takes the wrapper, not the adapter. The adapter uses empty fields to choose a different
  // endpoint, so an empty meeting id given to it would not reach the check these cases are after.
  std::function<bool(APIv4Wrapper&, Callbacks)> call;
  // Just the parameter name; the test builds the full sentence around it. For "meeting_url" the
  // expected text ends in "meeting_url parameter required".
  const char* warning; // "" when the call refuses without one
};

// Uses the same peer and loop as the wire tests, so that "nothing was sent" is checked against a
// peer that would have recorded it.
class V4Refused : public RestTestBase, public ::testing::WithParamInterface<RefusedCase> {};

// A refusal has to be complete at the moment the call returns: false, at most one warning, no
// request, no callback and nothing left registered. That is why there is no wait for an answer in
// this test.
TEST_P(V4Refused, FalseWarningNothingSent) {
  // Must be in place before the call, because the warning is logged while the call runs.
  LogTest::ScopedCapture logs(Log::WRN);
  Servicesv4Adapter adapter(configuration(1), io());
  ResultBox box(&loop);
  EXPECT_FALSE(GetParam().call(adapter.client(), box.callbacks()));
  std::vector<std::string> warnings;
  // Keeps the lines of this module, so that a warning from elsewhere in the process cannot break
  // the exact comparison below.
  for (const std::string& t : logs->texts())
    if (t.find("[webapi]") != std::string::npos) warnings.push_back(t);
  // Looks at the first character: for "" that is the terminating zero, which selects the branch
  // expecting silence. Otherwise the list must hold exactly one line with exactly this text, so a
  // second warning fails too.
  if (*GetParam().warning)
    EXPECT_EQ(warnings, std::vector<std::string>{
                            std::string("[webapi] Failed to post the web api request: ") +
                            GetParam().warning + " parameter required"});
  else
    EXPECT_TRUE(warnings.empty());
  EXPECT_TRUE(peer.records().empty());
  // The caller learns of the refusal from the return value alone. A callback on top of it would
  // report the same failure twice.
  EXPECT_TRUE(box.answers().empty());
  // A request that was registered and then refused would stay in the wrapper's books with no
  // answer to remove it.
  EXPECT_EQ(adapter.client().registeredRequests(), 0u);
}

// The first group leaves out a required argument. The second passes meeting URLs that are not
// empty but would change the shape of the target: since their slashes are kept and nothing in them
// is escaped, characters with a meaning of their own in a URL have to be refused.
INSTANTIATE_TEST_SUITE_P(
    Table, V4Refused,
    ::testing::Values(
        RefusedCase{
            "SubscriptionByMeetingUrl",
            [](APIv4Wrapper& c, Callbacks cb) { return c.getSubscriptionByMeetingUrl("", cb); },
            "meeting_url"},
        RefusedCase{
            "WallByMeetingUrl",
            [](APIv4Wrapper& c, Callbacks cb) { return c.getWallByMeetingUrl("", "p", cb); },
            "meeting_url"},
        RefusedCase{"InvitationByMeetingUrl",
                    [](APIv4Wrapper& c, Callbacks cb) {
                      // A token is present, so the empty meeting URL is the sole reason for the
                      // refusal.
                      return c.getInvitationTextByMeetingUrl("t", "", "en", "", cb);
                    },
                    "meeting_url"},
        RefusedCase{"Dialin",
                    [](APIv4Wrapper& c, Callbacks cb) {
                      // Here the access code is given and the number is missing; a code without a
                      // number is not enough.
                      return c.getSubscriptionByDialinNumber("t", "", "1", cb);
                    },
                    "dialin_number"},
        RefusedCase{"Conference",
                    [](APIv4Wrapper& c, Callbacks cb) { return c.getConference("t", "", cb); },
                    "conference_id"},
        RefusedCase{"Recording",
                    [](APIv4Wrapper& c, Callbacks cb) { return c.getRecording("t", "", cb); },
                    "reference_id"},
        RefusedCase{"EquipmentById",
                    [](APIv4Wrapper& c, Callbacks cb) { return c.getEquipmentById("", cb); },
                    "equipment_id"},
        RefusedCase{
            "EquipmentByPhone",
            [](APIv4Wrapper& c, Callbacks cb) { return c.getEquipmentByPhoneNumber("", cb); },
            "phone_number"},
        RefusedCase{"SharedConfig",
                    [](APIv4Wrapper& c, Callbacks cb) { return c.getSharedConfig("", true, cb); },
                    "token"},
        RefusedCase{
            "WallBySubscription",
            [](APIv4Wrapper& c, Callbacks cb) { return c.getWallBySubscriptionId("", "", cb); },
            "subscription_id"},
        RefusedCase{"CredentialsWithoutEmail",
                    [](APIv4Wrapper& c, Callbacks cb) { return c.sendCredentials("", cb); }, ""},
        // Meeting URLs that could leave their place in the path.
        RefusedCase{
            "MeetingUrlQuery",
            [](APIv4Wrapper& c, Callbacks cb) { return c.getWallByMeetingUrl("a?b", "", cb); },
            "meeting_url"},
        RefusedCase{"MeetingUrlFragment",
                    [](APIv4Wrapper& c, Callbacks cb) {
                      // A # starts the fragment, which is not sent to a server, so the rest of the
                      // path behind it would be lost.
                      return c.getInvitationTextByMeetingUrl("t", "a#b", "", "", cb);
                    },
                    "meeting_url"},
        RefusedCase{"MeetingUrlEscape",
                    [](APIv4Wrapper& c, Callbacks cb) {
                      // The percent sign is refused because the peer could decode it: a%2F.. would
                      // turn into a/.. after the check for dots had passed.
                      return c.checkResourcePassword("t", "a%2F..", "r", "p", cb);
                    },
                    "meeting_url"},
        RefusedCase{
            "MeetingUrlBlank",
            [](APIv4Wrapper& c, Callbacks cb) { return c.getWallByMeetingUrl("a b", "", cb); },
            "meeting_url"},
        RefusedCase{"MeetingUrlControlByte",
                    [](APIv4Wrapper& c, Callbacks cb) {
                      // The hex escape yields one byte of value 1, a control character that has no
                      // place in a request line.
                      return c.getWallByMeetingUrl(std::string("a\x01"), "", cb);
                    },
                    "meeting_url"},
        RefusedCase{
            "MeetingUrlDotDotFirst",
            [](APIv4Wrapper& c, Callbacks cb) { return c.getWallByMeetingUrl("../token", "", cb); },
            "meeting_url"},
        RefusedCase{"MeetingUrlDotDotMiddle",
                    [](APIv4Wrapper& c, Callbacks cb) {
                      // Joined to its prefix, /api/v4/meeting_url/a/../../x resolves to /api/v4/x,
                      // which is outside the meeting URLs altogether.
                      return c.checkResourcePassword("t", "a/../../x", "r", "p", cb);
                    },
                    "meeting_url"},
        RefusedCase{"MeetingUrlDotDotLast",
                    [](APIv4Wrapper& c, Callbacks cb) {
                      // The dots end the argument, but the path goes on behind them, so they would
                      // still cancel the segment "a". A check that looks for "../" alone would
                      // miss this form.
                      return c.getInvitationTextByMeetingUrl("t", "a/..", "", "", cb);
                    },
                    "meeting_url"}),
    [](const ::testing::TestParamInfo<RefusedCase>& i) { return std::string(i.param.name); });

// ---- the guard: cached tokens in, the call's tokens back ----

class V4Adapter : public RestTestBase {};

// Follows the token cache through four calls on one adapter. Tokens missing from the parameters
// are taken from the cache before the call, and tokens the call was given are stored in it when
// the call returns. The steps build on each other: answer counts accumulate in the box and the
// cache carries over.
TEST_F(V4Adapter, GuardLoadsCachedTokenAndSelectsByOrder) {
  // The peer knows tok-C and not tok-D, which is what separates the 200 from the 401 further down.
  ASSERT_TRUE(peer.token("tok-C", "ref-C"));
  Servicesv4Adapter adapter(configuration(1), io());
  EXPECT_EQ(adapter.version().majorNumber(), 4u);
  adapter.getCache().set({{"access_token", "tok-C"}, {"refresh_token", "ref-C"}});
  ResultBox box(&loop);
  // Default parameters: the cached token goes out.
  ASSERT_TRUE(adapter.getSubscription(SubscriptionParameters(), box.callbacks()));
  ASSERT_TRUE(box.wait(1));
  std::vector<Recorded> r = peer.records();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].target, "/api/v4/subscription");
  EXPECT_EQ(r[0].header("Authorization"), std::vector<std::string>{"Authorization: Bearer tok-C"});
  EXPECT_EQ(box.answers()[0].code, 200);

  // A token given in the parameters is cached when the call returns, before
  // its answer.
  SubscriptionParameters given;
  // A token the peer has not seen, so that caching can be told apart from acceptance.
  given.access_token = "tok-D";
  ASSERT_TRUE(adapter.getSubscription(given, box.callbacks()));
  // Checked before waiting on purpose: the cache takes the token when the call returns, whether or
  // not the peer will accept it.
  EXPECT_EQ(adapter.getCache().get("access_token"), "tok-D");
  // The pair is replaced as a whole. This call brought no refresh token, so ref-C is gone; keeping
  // it would pair it with an access token it does not belong to.
  EXPECT_EQ(adapter.getCache().get("refresh_token"), "");
  // The count covers the life of the box, so the second answer is awaited as 2 and found at index
  // 1.
  ASSERT_TRUE(box.wait(2));
  EXPECT_EQ(box.answers()[1].code, 401);

  // authorize with default parameters renews with the cached refresh token;
  // upgrade with default parameters sends the cached access token.
  adapter.getCache().set({{"access_token", "tok-C"}, {"refresh_token", "ref-C"}});
  // Reading the records also empties them. The result is thrown away to drop the tok-D request, so
  // that the count of two below covers just authorize and upgrade.
  peer.records();
  ASSERT_TRUE(adapter.authorize(AuthorizationParameters(), box.callbacks()));
  // Started without waiting for the renewal, so it still has to find tok-C in the cache after
  // authorize has returned.
  ASSERT_TRUE(adapter.upgrade(AccessTokenUpgradeParameters(), box.callbacks()));
  // One answer from each of the first two calls plus the two just started.
  ASSERT_TRUE(box.wait(4));
  r = peer.records();
  ASSERT_EQ(r.size(), 2u);
  std::vector<std::string> bodies = {r[0].body, r[1].body};
  // The two requests run at the same time and may arrive in either order. The bodies are equal up
  // to the grant type, and "refresh_token" sorts before "upgrade_token", so the renewal comes
  // first after sorting.
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies[0], "client_id=" + CID + "&client_secret=" + SECRET +
                           "&grant_type=refresh_token&refresh_token=ref-C");
  EXPECT_EQ(bodies[1], "client_id=" + CID + "&client_secret=" + SECRET +
                           "&grant_type=upgrade_token&ws_access_token=tok-C");
}

// Both grants are half filled, and a half-filled grant must not be sent. The adapter is new, so
// its cache offers no refresh token to fall back on either.
TEST_F(V4Adapter, AuthorizeWithNothingUsableSendsNothing) {
  Servicesv4Adapter adapter(configuration(1), io());
  ResultBox box(&loop);
  AuthorizationParameters p;
  p.login = "alice"; // no password
  p.code = "c";      // no redirect address
  // The refusal is immediate, so the records can be checked without waiting for an answer.
  EXPECT_FALSE(adapter.authorize(p, box.callbacks()));
  EXPECT_TRUE(peer.records().empty());
}

// This call stands apart from the ones that fill missing tokens from the cache: what the
// parameters hold is what goes out, even if that is nothing.
TEST_F(V4Adapter, SendInvitationSendsItsOwnTokenNotTheCachedOne) {
  ASSERT_TRUE(peer.token("tok-A"));
  Servicesv4Adapter adapter(configuration(1), io());
  // Without a filled cache the test would prove nothing, since an empty token would then be sent
  // either way.
  adapter.getCache().set({{"access_token", "cached"}, {"refresh_token", "r"}});
  ResultBox box(&loop);
  SendInvitationParameters p;
  p.emails = "a@b.c";
  // An empty token does not count as a missing parameter; the call is accepted and the request is
  // sent.
  ASSERT_TRUE(adapter.sendInvitation(p, box.callbacks()));
  ASSERT_TRUE(box.wait(1));
  const std::vector<Recorded> r = peer.records();
  ASSERT_EQ(r.size(), 1u);
  // The text ends in a blank with no token behind it. Finding "cached" there would mean the cache
  // had been consulted.
  EXPECT_EQ(r[0].header("Authorization"), std::vector<std::string>{"Authorization: Bearer "});
}

TEST_F(V4Adapter, SearchSignatureCoversOnlyGivenValues) {
  // Recomputed here from the rule (the peer checks it too).
  ASSERT_TRUE(peer.token("tok-A"));
  Servicesv4Adapter adapter(configuration(1), io());
  ResultBox box(&loop);
  SearchPhoneNumberParameters p;
  p.access_token = "tok-A";
  // The subscription id is left unset: it is sent as an empty query value and must add nothing to
  // the signed text.
  p.phone_number = "123";
  ASSERT_TRUE(adapter.searchPhoneNumber(p, box.callbacks()));
  ASSERT_TRUE(box.wait(1));
  const std::vector<Recorded> r = peer.records();
  ASSERT_EQ(r.size(), 1u);
  // The time is read back from the request, because the second in which it was signed cannot be
  // known beforehand.
  const std::string t = queryValue(r[0].target, "_t");
  // The order of the parts is part of the rule: token, client id, time, secret, then the number.
  // Any other order gives a different digest, and the peer would refuse it.
  EXPECT_EQ(queryValue(r[0].target, "sig"), tvrq::sha256("tok-A" + CID + t + SECRET + "123"));
  EXPECT_EQ(box.answers()[0].code, 200);
}

// Checks that the correction held by the adapter reaches the _t value of a signed call.
TEST_F(V4Adapter, ClockCorrectionShiftsTheSignedTime) {
  Servicesv4Adapter adapter(configuration(1), io());
  // In seconds and with a sign: a request signed at 1000 must carry 970.
  adapter.getTimeFactory().set(-30);
  ResultBox box(&loop);
  LookupPhoneNumberParameters p;
  p.phone_number = "1";
  // The clock is read on both sides of the call, because a second may pass in between. With
  // readings of 1000 and 1001 the sent time may be 970 or 971. This works because the request is
  // stamped before lookupPhoneNumber returns.
  const int64_t before = static_cast<int64_t>(::time(nullptr));
  ASSERT_TRUE(adapter.lookupPhoneNumber(p, box.callbacks()));
  const int64_t after = static_cast<int64_t>(::time(nullptr));
  ASSERT_TRUE(box.wait(1));
  const std::vector<Recorded> r = peer.records();
  ASSERT_EQ(r.size(), 1u);
  const int64_t t = std::stoll(queryValue(r[0].target, "_t"));
  EXPECT_GE(t, before - 30);
  EXPECT_LE(t, after - 30);
  // The peer's clock is ours: 30 s behind is inside its window.
  EXPECT_EQ(box.answers()[0].code, 200);
}

// Pins down plain joining: the adapter adds no slash between base URL and endpoint, so whoever
// sets the base URL has to supply the one at its end.
TEST_F(V4Adapter, BaseUrlWithoutSlashIsJoinedAsGiven) {
  Configuration c = configuration(1);
  c.baseUrl += "api/v4/x"; // no slash at its end
  Servicesv4Adapter adapter(c, io());
  ResultBox box(&loop);
  ASSERT_TRUE(adapter.getCountryCode(box.callbacks()));
  ASSERT_TRUE(box.wait(1));
  const std::vector<Recorded> r = peer.records();
  ASSERT_EQ(r.size(), 1u);
  // "x" and "api" run together into xapi, which shows that the two strings were put side by side
  // unchanged.
  EXPECT_EQ(r[0].target, "/api/v4/xapi/v4/country_code");
  // An error status is still an answer: the call returned true, and the 404 arrives through the
  // normal callbacks.
  EXPECT_EQ(box.answers()[0].code, 404);
}

// The adapter is destroyed while its request is still open; after that the caller's callbacks must
// stay silent, since they may refer to objects that are about to go as well.
TEST_F(V4Adapter, DestroyingTheAdapterSilencesPendingCalls) {
  // The peer accepts the renewal but holds back its answer, which keeps the request open for as
  // long as the test needs.
  ASSERT_TRUE(peer.configure(R"("renewal":"noAnswer")"));
  // Declared outside the inner block so that it outlives the adapter. A late callback would then
  // land in a living box and be counted.
  ResultBox box(&loop);
  {
    Servicesv4Adapter adapter(configuration(1), io());
    AuthorizationParameters p;
    p.refresh_token = "ref-A";
    ASSERT_TRUE(adapter.authorize(p, box.callbacks()));
    // Waits until the peer has seen the grant. Destroying the adapter sooner might cancel a
    // request that had not left yet, which is a different and easier case.
    ASSERT_TRUE(testsupport::waitFor([&] { return peer.counter("grants") == 1; }, 10s));
  }
  // A marker posted now runs after anything the request could still do.
  testsupport::onLoop(loop, [] { return 0; });
  EXPECT_TRUE(box.answers().empty());
}

} // namespace
} // namespace RestTest
