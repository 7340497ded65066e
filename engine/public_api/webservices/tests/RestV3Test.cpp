/*
 * Checks the HTTP requests that Servicesv3Adapter produces by running it against a peer that
 * records what arrives and answers it. Most operations are covered by a table: each row pairs a
 * call with the method, target, content type and body the peer must see, and one parameterised
 * test runs the rows. The tests after the table cover what a row cannot express: calls that are
 * refused or throw, tokens lent from the adapter's cache, signature digests recomputed by hand,
 * and the wall image upload. The peer must be told a token before a request using it can be
 * answered with 200, and a test must wait on its ResultBox before it reads records or answers.
 */
#include "RestSupport.h"

#include "WebAPIv3Wrapper.h"

#include "NCrypt/Hash.h"
#include "support/TempDir.h"

#include "Log/LogCapture.h"

#include <fstream>
#include <functional>

namespace RestTest {
namespace {

// The signature parameters of a request signed over an access token.
const std::string SIGNED = "access_token=tok-A&client_app_id=" + CID + "&rand=*&sig=*";

// Hides the parameter class of an operation, so that calls taking unrelated parameter types fit in
// one table. The bool is the adapter's own return value.
typedef std::function<bool(Servicesv3Adapter&, Callbacks)> Call;

// One row of the table. Rows are brace-initialised by position, so a new field must go at the end
// with a default, or every row has to change.
struct WireCase {
  // Becomes the suffix of the test's name. Google Test needs these to be unique and made of
  // letters, digits or underscores.
  const char* name;
  // Must return true, because the test asserts it. Calls that are refused belong in the V3Adapter
  // tests below.
  Call call;
  std::string method;
  std::string target; // "*" stands for a value that changes (rand, signatures)
  // Empty in exactly those rows whose body is empty too.
  std::vector<std::string> contentTypes;
  std::string body; // "*" as in target
  int status = 200; // the peer's answer (it checks signatures and tokens)
};

// Builds a Call from a member function and a lambda that fills its parameters. Callers must spell
// out P, as in op<UserParameters>(...), since a lambda cannot be deduced against
// std::function<void(P&)>; with P fixed it simply converts.
template <class P>
Call op(bool (Servicesv3Adapter::*m)(const P&, Callbacks), std::function<void(P&)> fill) {
  // The qualification matters: RestTest::op finds the function declared directly in RestTest,
  // while a bare op would find this template first and call itself.
  return RestTest::op(m, std::move(fill));
}

// Adds the table row to the common fixture. Google Test constructs a new fixture object for each
// row.
class V3Wire : public RestTestBase, public ::testing::WithParamInterface<WireCase> {};

// Runs one row: registers the token pair, makes the call, waits for its single answer, then
// compares the recorded request with the row. Rows may rely on tok-A and ref-A being known to the
// peer, and on nothing else having been set up.
TEST_P(V3Wire, PeerReceivesExactly) {
  const WireCase& c = GetParam();
  ASSERT_TRUE(peer.token("tok-A", "ref-A"));
  Servicesv3Adapter adapter(configuration(0), io());
  ResultBox box(&loop);
  ASSERT_TRUE(c.call(adapter, box.callbacks()));
  // Has to come before the records are read, because the request travels through the loop and is
  // not finished when the call returns. Indexing answers()[0] further down depends on it as well.
  ASSERT_TRUE(box.wait(1));
  const std::vector<Recorded> recs = peer.records();
  // Exactly one request per call: an extra lookup or a repeated send would fail here. It also
  // guards recs[0].
  ASSERT_EQ(recs.size(), 1u);
  const Recorded& r = recs[0];
  expectRequest(r, c.method, c.target, "", c.contentTypes, c.body);
  // The "*" in a row hides the signature's value from the comparison, so this status is what shows
  // that the digest was right: the peer answers differently when a signature or token does not
  // check out.
  EXPECT_EQ(box.answers()[0].code, c.status) << box.answers()[0].body;
  // One random value per request, whatever signs it.
  const std::string all = r.target + "&" + r.body;
  // The first and last positions agree when the name occurs once, and also when it is absent,
  // since both are then npos. Unsigned rows therefore pass too. Target and body are joined because
  // a signature may travel in either one.
  EXPECT_EQ(all.find("rand="), all.rfind("rand=")) << all;
}

// Gives the broadcast rows a parameter set that is already complete enough to send. The callback
// runs last, so a row can add to the defaults or overwrite them.
BroadcastParameters broadcast(std::function<void(BroadcastParameters&)> f) {
  BroadcastParameters b;
  b.access_token = "tok-A";
  b.subscription_id = "s1";
  f(b);
  return b;
}

// In the expected queries and forms, differing names stand in alphabetical order, whatever order
// the lambda assigns the fields in. A new row has to list them that way; JSON bodies have their
// own fixed order.
INSTANTIATE_TEST_SUITE_P(
    Table, V3Wire,
    ::testing::Values(
        // Authorization and subscriptions.
        WireCase{"AuthorizeByEmailPassword",
                 op<AuthorizationParameters>(&Servicesv3Adapter::authorize,
                                             [](auto& p) {
                                               // Login with password outranks the refresh token,
                                               // which must not show up in the target. The rows
                                               // that follow give the rest of the order: refresh
                                               // token next, otherwise the authorization code. With
                                               // no input at all the code request is still sent,
                                               // with empty values, and the peer answers 400.
                                               p.login = "alice";
                                               p.password = "alice-password";
                                               p.refresh_token = "ignored";
                                             }),
                 "GET",
                 "/api/v3/subscriptions/get_access_token?email=alice&password=alice-password",
                 {},
                 ""},
        WireCase{"AuthorizeByRefreshToken",
                 op<AuthorizationParameters>(&Servicesv3Adapter::authorize,
                                             [](auto& p) {
                                               // A login without a password is not enough for the
                                               // first form, so the refresh token is used and the
                                               // login is dropped. This form is a POST that carries
                                               // the client id and secret in its body.
                                               p.login = "alice";
                                               p.refresh_token = "ref-A";
                                             }),
                 "POST",
                 "/api/v3/token",
                 {FORM},
                 "client_id=" + CID + "&client_secret=" + SECRET +
                     "&grant_type=refresh_token&refresh_token=ref-A"},
        WireCase{"AuthorizeByCode",
                 op<AuthorizationParameters>(&Servicesv3Adapter::authorize,
                                             [](auto& p) {
                                               p.code = "good-code";
                                               p.redirect_uri = "http://x/cb";
                                             }),
                 "POST",
                 "/api/v3/token",
                 {FORM},
                 "client_id=" + CID + "&client_secret=" + SECRET +
                     "&code=good-code&grant_type=authorization_code&redirect_uri=http%3A//x/cb"},
        WireCase{"AuthorizeWithNothingAsksForACode",
                 op<AuthorizationParameters>(&Servicesv3Adapter::authorize, [](auto&) {}),
                 "POST",
                 "/api/v3/token",
                 {FORM},
                 "client_id=" + CID + "&client_secret=" + SECRET +
                     "&code=&grant_type=authorization_code&redirect_uri=",
                 400},
        WireCase{"SubscriptionByIdWins",
                 op<SubscriptionParameters>(&Servicesv3Adapter::getSubscription,
                                            [](auto& p) {
                                              // Fills nearly every selector at once to pin the
                                              // precedence. The subscription id wins, and neither
                                              // the meeting id nor the login may leak into the
                                              // query. Taken together, the subscription rows fix
                                              // the order as id, login with password, meeting id,
                                              // dial-in number, access token.
                                              p.access_token = "tok-A";
                                              p.subscription_id = "s1";
                                              p.meeting_id = "m1";
                                              p.login = "alice";
                                              p.password = "alice-password";
                                            }),
                 "GET",
                 "/api/v3/subscriptions/s1?" + SIGNED,
                 {},
                 ""},
        WireCase{"SubscriptionByEmailPassword",
                 op<SubscriptionParameters>(&Servicesv3Adapter::getSubscription,
                                            [](auto& p) {
                                              // Login with password beats the meeting id and goes
                                              // to the same target that authorize uses, with no
                                              // signature.
                                              p.login = "alice";
                                              p.password = "alice-password";
                                              p.meeting_id = "m1";
                                            }),
                 "GET",
                 "/api/v3/subscriptions/get_access_token?email=alice&password=alice-password",
                 {},
                 ""},
        WireCase{"SubscriptionByMeetingId",
                 op<SubscriptionParameters>(&Servicesv3Adapter::getSubscription,
                                            [](auto& p) {
                                              // The meeting id beats the dial-in number. The space
                                              // in "m 1" must come out as %20 rather than a plus
                                              // sign.
                                              p.meeting_id = "m 1";
                                              p.dialin_number = "555";
                                            }),
                 "GET",
                 "/api/v3/subscriptions/by_meeting_id?id=m%201",
                 {},
                 ""},
        WireCase{"SubscriptionByDialin",
                 op<SubscriptionParameters>(&Servicesv3Adapter::getSubscription,
                                            [](auto& p) {
                                              // The dial-in pair beats the access token, which is
                                              // then not sent at all, so the request is unsigned.
                                              p.dialin_number = "555";
                                              p.access_code = "42";
                                              p.access_token = "tok-A";
                                            }),
                 "GET",
                 "/api/v3/subscriptions/by_dial_in_number?access_code=42&dial_in_number=555",
                 {},
                 ""},
        WireCase{"SubscriptionByAccessToken",
                 op<SubscriptionParameters>(&Servicesv3Adapter::getSubscription,
                                            [](auto& p) { p.access_token = "tok-A"; }),
                 "GET",
                 "/api/v3/subscriptions/current?access_token=tok-A",
                 {},
                 ""},
        WireCase{"UpdateSubscription",
                 op<UpdateSubscriptionParameters>(&Servicesv3Adapter::updateSubscription,
                                                  [](auto& p) {
                                                    // The body is passed through untouched, which the
                                                    // space after the colon in {"n": 1} makes visible.
                                                    // Because the body is JSON, the signature parameters
                                                    // go in the query.
                                                    p.access_token = "tok-A";
                                                    p.subscription_id = "s1";
                                                    p.body = "{\"n\": 1}";
                                                  }),
                 "PATCH",
                 "/api/v3/subscriptions/s1?" + SIGNED,
                 {JSONTYPE},
                 "{\"n\": 1}"},
        WireCase{"User",
                 op<UserParameters>(&Servicesv3Adapter::getUser,
                                    [](auto& p) { p.access_token = "tok-A"; }),
                 "GET",
                 "/api/v3/user?access_token=tok-A",
                 {},
                 ""},
        WireCase{"SendCredentials",
                 op<SendCredentialsParameters>(&Servicesv3Adapter::sendCredentials,
                                               [](auto& p) { p.email = "a@b.c"; }),
                 "POST",
                 "/api/v3/subscriptions/send_credentials",
                 {FORM},
                 "email=a%40b.c"},
        WireCase{"AvatarsIdsEncoded",
                 op<SubscriptionsAvatarParameters>(&Servicesv3Adapter::getSubscriptionsAvatar,
                                                   [](auto& p) {
                                                     // Each id repeats the bracketed key, and only the
                                                     // value is escaped: "a&b" becomes a%26b, as a raw
                                                     // ampersand would start a new parameter. Meeting
                                                     // URLs are dropped when ids are present. With both
                                                     // lists empty, the next row expects a request that
                                                     // ends in a bare question mark.
                                                     p.subscription_ids = {"1", "a&b"};
                                                     p.meeting_urls = {"ignored"};
                                                   }),
                 "GET",
                 "/api/v3/subscriptions/avatars?subscription_ids[]=1&subscription_ids[]=a%26b",
                 {},
                 ""},
        WireCase{"AvatarsNone",
                 op<SubscriptionsAvatarParameters>(&Servicesv3Adapter::getSubscriptionsAvatar,
                                                   [](auto&) {}),
                 "GET",
                 "/api/v3/subscriptions/avatars?",
                 {},
                 ""},
        // Conferences, recordings, broadcasts, invitations.
        WireCase{"Conference",
                 op<ConferenceParameters>(&Servicesv3Adapter::getConference,
                                          [](auto& p) {
                                            // Both ids become path segments; only the signature
                                            // parameters are in the query.
                                            p.access_token = "tok-A";
                                            p.subscription_id = "s1";
                                            p.conference_id = "c1";
                                          }),
                 "GET",
                 "/api/v3/subscriptions/s1/conferences/c1?" + SIGNED,
                 {},
                 ""},
        WireCase{"ConferenceList",
                 op<ConferenceParameters>(&Servicesv3Adapter::getConference,
                                          [](auto& p) {
                                            // Without a conference id the last segment is empty
                                            // but its slash stays, which gives the target
                                            // ".../conferences/?" followed by the signature
                                            // parameters.
                                            p.access_token = "tok-A";
                                            p.subscription_id = "s1";
                                          }),
                 "GET",
                 "/api/v3/subscriptions/s1/conferences/?" + SIGNED,
                 {},
                 ""},
        WireCase{"Recording",
                 op<RecordingParameters>(&Servicesv3Adapter::getRecording,
                                         [](auto& p) {
                                           // Token, subscription and reference are all required
                                           // here; OperationsThatSendNothing leaves out each one
                                           // in turn and expects a refusal.
                                           p.access_token = "tok-A";
                                           p.subscription_id = "s1";
                                           p.reference_id = "r1";
                                         }),
                 "GET",
                 "/api/v3/subscriptions/s1/recordings/r1?" + SIGNED,
                 {},
                 ""},
        WireCase{"BroadcastNothingSet",
                 [](Servicesv3Adapter& a, Callbacks cb) {
                   // With order and type left at their defaults, neither name may appear in the
                   // query.
                   return a.getBroadcastResources(broadcast([](auto&) {}), cb);
                 },
                 "GET",
                 "/api/v3/subscriptions/s1/broadcast_resources?" + SIGNED,
                 {},
                 ""},
        WireCase{"BroadcastOrderAscending",
                 [](Servicesv3Adapter& a, Callbacks cb) {
                   // Setting the order adds order=ASC, which sorts between client_app_id and rand.
                   return a.getBroadcastResources(
                       broadcast([](auto& b) { b.order = OrderAscending; }), cb);
                 },
                 "GET",
                 "/api/v3/subscriptions/s1/broadcast_resources?access_token=tok-A&client_app_id=" +
                     CID + "&order=ASC&rand=*&sig=*",
                 {},
                 ""},
        WireCase{"BroadcastTypeOutsideTable",
                 [](Servicesv3Adapter& a, Callbacks cb) {
                   // The cast makes a value with no entry of its own. The request must still go
                   // out, with type=all, instead of failing or leaving the type off.
                   return a.getBroadcastResources(
                       broadcast([](auto& b) { b.type = static_cast<BroadcastResourceType>(7); }),
                       cb);
                 },
                 "GET",
                 "/api/v3/subscriptions/s1/broadcast_resources?access_token=tok-A&client_app_id=" +
                     CID + "&rand=*&sig=*&type=all",
                 {},
                 ""},
        WireCase{"ShortUrl",
                 op<ShortUrlParameters>(&Servicesv3Adapter::getShortUrl,
                                        [](auto& p) {
                                          // Here the signature parameters travel in the form body,
                                          // so the target has no query. The subscription id is an
                                          // ordinary form field instead of a path segment.
                                          p.access_token = "tok-A";
                                          p.subscription_id = "s1";
                                          p.full_url = "https://x/y";
                                        }),
                 "POST",
                 "/api/v3/short_url",
                 {FORM},
                 SIGNED + "&subscription_id=s1&url=https%3A//x/y"},
        WireCase{
            "InvitationText",
            op<InvitationParameters>(&Servicesv3Adapter::getInvitationText,
                                     [](auto& p) {
                                       // Compare with the two rows that follow: a subscription id
                                       // gives a request signed over the access token, while a
                                       // meeting URL changes both the path and the signing.
                                       p.access_token = "tok-A";
                                       p.subscription_id = "s1";
                                       p.locale = "en";
                                     }),
            "GET",
            "/api/v3/subscriptions/s1/invites/email_template?access_token=tok-A&client_app_id=" +
                CID + "&locale=en&rand=*&sig=*",
            {},
            ""},
        WireCase{"InvitationTextByMeetingUrl",
                 op<InvitationParameters>(&Servicesv3Adapter::getInvitationText,
                                          [](auto& p) {
                                            // A meeting URL without a password gives an unsigned
                                            // request, and the access token is left out although
                                            // it was supplied. The slash in "acme/room" is kept as
                                            // a path separator, not escaped.
                                            p.access_token = "tok-A";
                                            p.meeting_url = "acme/room";
                                            p.locale = "en";
                                          }),
                 "GET",
                 "/api/v3/subscriptions/by_meeting_url/acme/room/invites/email_template?locale=en",
                 {},
                 ""},
        WireCase{
            "InvitationTextByMeetingUrlAndPassword",
            op<InvitationParameters>(&Servicesv3Adapter::getInvitationText,
                                     [](auto& p) {
                                       // The password adds restriction_sig, and with it
                                       // client_app_id and rand, but still no access token. The
                                       // password itself never appears in the target. An unset
                                       // locale is sent as an empty value instead of being
                                       // omitted.
                                       p.access_token = "tok-A";
                                       p.meeting_url = "acme/room";
                                       p.password = "meet-pass";
                                     }),
            "GET",
            "/api/v3/subscriptions/by_meeting_url/acme/room/invites/email_template?client_app_id=" +
                CID + "&locale=&rand=*&restriction_sig=*",
            {},
            ""},
        WireCase{"SendInvitationMinimal",
                 op<SendInvitationParameters>(&Servicesv3Adapter::sendInvitation,
                                              [](auto& p) {
                                                // Optional fields that were not set, such as notes,
                                                // duration and time zone, must be missing from the
                                                // form altogether, not sent as zero or empty.
                                                p.access_token = "tok-A";
                                                p.subscription_id = "s1";
                                                p.emails = "a@b.c";
                                                p.subject = "Hi";
                                              }),
                 "POST",
                 "/api/v3/subscriptions/s1/invites",
                 {FORM},
                 "access_token=tok-A&client_app_id=" + CID +
                     "&emails=a%40b.c&rand=*&sig=*&subject=Hi"},
        WireCase{"SendInvitationEverything",
                 op<SendInvitationParameters>(&Servicesv3Adapter::sendInvitation,
                                              [](auto& p) {
                                                // Sets the optional fields that the minimal row
                                                // leaves out. The integer ics = 1 is written as the
                                                // word true, and the subject, left empty this time,
                                                // disappears from the form.
                                                p.access_token = "tok-A";
                                                p.subscription_id = "s1";
                                                p.emails = "a@b.c";
                                                p.notes = "n";
                                                p.duration = 30;
                                                p.date_time_utc = 1700000000;
                                                p.timezoneid = 5;
                                                p.ics = 1;
                                              }),
                 "POST",
                 "/api/v3/subscriptions/s1/invites",
                 {FORM},
                 "access_token=tok-A&client_app_id=" + CID +
                     "&date_time_utc=1700000000&duration=30&emails=a%40b.c&ics=true&notes=n"
                     "&rand=*&sig=*&timezoneid=5"},
        WireCase{"Poll",
                 op<PollParameters>(&Servicesv3Adapter::createPoll,
                                    [](auto& p) {
                                      // The thumb value 1 is written as "down". Every issue flag
                                      // is written out, false ones included, in a fixed order that
                                      // is not alphabetical. No token is given and no signature is
                                      // expected.
                                      p.conference_id = "c1";
                                      p.call_id = "k2";
                                      p.thumb = 1;
                                      p.issue_audio_not_hear_others = true;
                                    }),
                 "POST",
                 "/api/v3/conferences/c1/calls/k2/user_polls",
                 {JSONTYPE},
                 "{\"thumb\":\"down\",\"issue_audio_not_hear_me\":false,"
                 "\"issue_audio_not_hear_others\":true,\"issue_audio_poor_quality\":false,"
                 "\"issue_video_not_see_me\":false,\"issue_video_not_see_others\":false,"
                 "\"issue_video_poor_quality\":false}"},
        // Walls and meeting passwords.
        WireCase{"WallTokenAndPassword",
                 op<WallParameters>(&Servicesv3Adapter::getWall,
                                    [](auto& p) {
                                      // Two signatures share one query: sig for the access token
                                      // and restriction_sig for the password, which is itself not
                                      // sent. The two rows after this one drop inputs: with
                                      // neither, the target is the plain path without a question
                                      // mark; with the password alone, only restriction_sig
                                      // remains.
                                      p.access_token = "tok-A";
                                      p.subscription_id = "s1";
                                      p.restriction = "wall-pass";
                                    }),
                 "GET",
                 "/api/v3/walls/s1?access_token=tok-A&client_app_id=" + CID +
                     "&rand=*&restriction_sig=*&sig=*",
                 {},
                 ""},
        WireCase{"WallNothing",
                 op<WallParameters>(&Servicesv3Adapter::getWall,
                                    [](auto& p) { p.subscription_id = "s1"; }),
                 "GET",
                 "/api/v3/walls/s1",
                 {},
                 ""},
        WireCase{"WallPasswordOnly",
                 op<WallParameters>(&Servicesv3Adapter::getWall,
                                    [](auto& p) {
                                      // No access token means neither access_token nor sig may
                                      // appear, yet client_app_id and rand are still needed for
                                      // the restriction signature.
                                      p.subscription_id = "s1";
                                      p.restriction = "wall-pass";
                                    }),
                 "GET",
                 "/api/v3/walls/s1?client_app_id=" + CID + "&rand=*&restriction_sig=*",
                 {},
                 ""},
        WireCase{"UpdateWallTwoSignaturesOneRand",
                 op<UpdateWallParameters>(&Servicesv3Adapter::updateWall,
                                          [](auto& p) {
                                            // Both signatures must use the same rand, since the
                                            // query has room for only one; the check at the end of
                                            // PeerReceivesExactly would catch a second. The JSON
                                            // body is sent as given.
                                            p.access_token = "tok-A";
                                            p.subscription_id = "s1";
                                            p.restriction = "wall-pass";
                                            p.body = "{\"w\":1}";
                                          }),
                 "PATCH",
                 "/api/v3/walls/s1?access_token=tok-A&client_app_id=" + CID +
                     "&rand=*&restriction_sig=*&sig=*",
                 {JSONTYPE},
                 "{\"w\":1}"},
        WireCase{"CheckMeetingPassword",
                 op<VerifyMeetingPassword>(&Servicesv3Adapter::checkMeetingPassword,
                                           [](auto& p) {
                                             // The password is proved through restriction_sig in
                                             // the form and is not sent itself; resource has no
                                             // effect on the request. With an empty password, the
                                             // next row expects a POST that has neither a form nor
                                             // a content type.
                                             p.meeting_url = "acme/room";
                                             p.password = "meet-pass";
                                             p.resource = "ignored";
                                           }),
                 "POST",
                 "/api/v3/subscriptions/by_meeting_url/acme/room/check_password",
                 {FORM},
                 "client_app_id=" + CID + "&rand=*&restriction_sig=*"},
        WireCase{"CheckMeetingPasswordEmpty",
                 op<VerifyMeetingPassword>(&Servicesv3Adapter::checkMeetingPassword,
                                           [](auto& p) { p.meeting_url = "acme/room"; }),
                 "POST",
                 "/api/v3/subscriptions/by_meeting_url/acme/room/check_password",
                 {},
                 ""},
        // Phone numbers.
        WireCase{"BindWithSubscription",
                 op<PhoneNumberBindingParameters>(&Servicesv3Adapter::bindPhoneNumber,
                                                  [](auto& p) {
                                                    // The subscription id is a string in the parameters
                                                    // but is written unquoted, as the number 12. The
                                                    // body is compared character by character, so the
                                                    // space before that colon and the one after each
                                                    // other colon count.
                                                    p.access_token = "tok-A";
                                                    p.subscription_id = "12";
                                                    p.guid = "ab";
                                                    p.ttl = 60;
                                                  }),
                 "POST",
                 "/api/v3/phonenumbers/binding?" + SIGNED,
                 {JSONTYPE},
                 "{\"subscription_id\" :12, \"guid\": \"ab\", \"maximum_ttl\": 60}"},
        WireCase{"BindWithoutSubscription",
                 op<PhoneNumberBindingParameters>(&Servicesv3Adapter::bindPhoneNumber,
                                                  [](auto& p) {
                                                    // Leaving out the subscription changes the shape of
                                                    // the body: its key goes away and an empty "npa"
                                                    // takes a place between guid and maximum_ttl.
                                                    p.access_token = "tok-A";
                                                    p.guid = "ab";
                                                    p.ttl = 60;
                                                  }),
                 "POST",
                 "/api/v3/phonenumbers/binding?" + SIGNED,
                 {JSONTYPE},
                 "{\"guid\": \"ab\", \"npa\": \"\", \"maximum_ttl\": 60}"},
        WireCase{"Lookup",
                 op<LookupPhoneNumberParameters>(&Servicesv3Adapter::lookupPhoneNumber,
                                                 [](auto& p) {
                                                   // Signed without an access token, so sig appears but
                                                   // access_token does not. The number is a path
                                                   // segment, and the excluded fields are joined by a
                                                   // comma that stays unescaped.
                                                   p.phone_number = "555";
                                                   p.country_id = "US";
                                                   p.exclude_fields = {"a", "b"};
                                                 }),
                 "GET",
                 "/api/v3/phonenumbers/555/lookup?client_app_id=" + CID +
                     "&country_id=US&exclude_fields=a,b&rand=*&sig=*",
                 {},
                 ""},
        WireCase{"Search",
                 op<SearchPhoneNumberParameters>(&Servicesv3Adapter::searchPhoneNumber,
                                                 [](auto& p) {
                                                   // The plus sign must be sent as %2B, because a raw
                                                   // plus in a query is commonly read as a space.
                                                   p.access_token = "tok-A";
                                                   p.phone_number = "+1555";
                                                   p.subscription_id = "s1";
                                                 }),
                 "GET",
                 "/api/v3/phonenumbers/search?access_token=tok-A&client_app_id=" + CID +
                     "&phonenumber=%2B1555&rand=*&sig=*&subscription_id=s1",
                 {},
                 ""},
        WireCase{"SearchWithoutSubscription",
                 op<SearchPhoneNumberParameters>(&Servicesv3Adapter::searchPhoneNumber,
                                                 [](auto& p) {
                                                   // An empty subscription id is left out of the query;
                                                   // compare the row above, where it follows sig.
                                                   p.access_token = "tok-A";
                                                   p.phone_number = "1";
                                                 }),
                 "GET",
                 "/api/v3/phonenumbers/search?access_token=tok-A&client_app_id=" + CID +
                     "&phonenumber=1&rand=*&sig=*",
                 {},
                 ""},
        WireCase{"SoftphoneCountries",
                 op<CountriesParameters>(&Servicesv3Adapter::getSoftphoneCountries,
                                         [](auto& p) {
                                           p.access_token = "tok-A";
                                           p.subscription_id = "s1";
                                         }),
                 "GET",
                 "/api/v3/subscriptions/s1/softphone_countries?" + SIGNED,
                 {},
                 ""},
        // Reference data.
        WireCase{"CountryCode",
                 [](Servicesv3Adapter& a, Callbacks cb) { return a.getCountryCode(cb); },
                 "GET",
                 "/api/v3/country_code",
                 {},
                 ""},
        WireCase{"ZonesAll",
                 op<TimeZoneParameters>(&Servicesv3Adapter::getTimeZones, [](auto&) {}),
                 "GET",
                 "/api/v3/zones",
                 {},
                 ""},
        WireCase{"Zone42",
                 op<TimeZoneParameters>(&Servicesv3Adapter::getTimeZones,
                                        [](auto& p) { p.zone_id = 42; }),
                 "GET",
                 "/api/v3/zones/42",
                 {},
                 ""},
        WireCase{"CustomerService",
                 op<CustomerServiceParameters>(&Servicesv3Adapter::getCustomerService,
                                               [](auto& p) { p.subscription_id = "s"; }),
                 "GET",
                 "/api/v3/customer_services",
                 {},
                 ""},
        WireCase{"Equipment",
                 op<EquipmentParameters>(&Servicesv3Adapter::getEquipment,
                                         [](auto& p) {
                                           // The dial-in number supplies the path segment, with
                                           // its space escaped, while number_id goes into the
                                           // query under the name phonenumber_id. The two are
                                           // easily swapped.
                                           p.number_id = "7";
                                           p.dial_in_number = "e 1";
                                         }),
                 "GET",
                 "/api/v3/equipment/e%201?phonenumber_id=7",
                 {},
                 ""},
        WireCase{"SharedConfigKept",
                 op<SharedConfigParameters>(&Servicesv3Adapter::getSharedConfig,
                                            [](auto& p) {
                                              // A true check adds check=true. The row after this
                                              // one leaves it false and expects no query at all,
                                              // not check=false.
                                              p.token = "cfg";
                                              p.check = true;
                                            }),
                 "GET",
                 "/api/v3/shared_configs/cfg?check=true",
                 {},
                 ""},
        WireCase{"SharedConfig",
                 op<SharedConfigParameters>(&Servicesv3Adapter::getSharedConfig,
                                            [](auto& p) { p.token = "cfg"; }),
                 "GET",
                 "/api/v3/shared_configs/cfg",
                 {},
                 ""}),
    [](const ::testing::TestParamInfo<WireCase>& i) { return std::string(i.param.name); });

// ---- what sends nothing ----

class V3Adapter : public RestTestBase {};

// Gathers calls that must return false. No request may reach the peer and no callback may run,
// which the two checks at the end confirm for all of them together.
TEST_F(V3Adapter, OperationsThatSendNothing) {
  // Captures from INF upwards so that the loop over recordings below can look for the refusal
  // message.
  LogTest::ScopedCapture logs(Log::INF);
  Servicesv3Adapter adapter(configuration(0), io());
  EXPECT_EQ(adapter.version().majorNumber(), 3u);
  ResultBox box(&loop);
  EXPECT_FALSE(adapter.upgrade(AccessTokenUpgradeParameters(), box.callbacks()));
  VotingParameters vote;
  // A filled-in score makes no difference: the vote is refused like the upgrade above it.
  vote.score = 5;
  EXPECT_FALSE(adapter.sendUserVote(vote, box.callbacks()));
  // Nothing is selected and the cache holds no token. GuardLendsTheCachedToken makes the very same
  // call with a cached token and there it goes out.
  EXPECT_FALSE(adapter.getSubscription(SubscriptionParameters(), box.callbacks()));
  EquipmentParameters e;
  // The dial-in number, which forms the path, is missing; number_id alone is not enough.
  e.number_id = "7";
  EXPECT_FALSE(adapter.getEquipment(e, box.callbacks()));
  EXPECT_FALSE(adapter.sendCredentials(SendCredentialsParameters(), box.callbacks()));
  // Each lambda leaves out one of the three required fields. Keep the one without a token first:
  // the adapter is shared by all passes, and a token given to one call can be lent to a later one
  // through the cache.
  for (auto fill : std::vector<std::function<void(RecordingParameters&)>>{
           [](RecordingParameters& r) { r.subscription_id = "s", r.reference_id = "r"; },
           [](RecordingParameters& r) { r.access_token = "t", r.reference_id = "r"; },
           [](RecordingParameters& r) { r.access_token = "t", r.subscription_id = "s"; }}) {
    RecordingParameters r;
    fill(r);
    // Drops the lines of earlier calls, so that the last text seen below comes from this pass.
    logs->clear();
    EXPECT_FALSE(adapter.getRecording(r, box.callbacks()));
    const std::vector<std::string> t = logs->texts();
    // Calling back() on an empty vector is undefined, so this has to stop the test first.
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back(), "[webapi] invalid input");
  }
  // A meeting URL goes into the path with its slashes intact, so text that would change the target
  // has to be refused: a query or fragment mark, a percent escape such as %2e for a dot, a space,
  // and ".." at either end. Both operations that build a path from it are tried with each value.
  for (const char* url : {"a?b", "a#b", "a%2e", "a b", "../x", "a/.."}) {
    InvitationParameters i;
    i.meeting_url = url;
    EXPECT_FALSE(adapter.getInvitationText(i, box.callbacks())) << url;
    VerifyMeetingPassword v;
    v.meeting_url = url;
    EXPECT_FALSE(adapter.checkMeetingPassword(v, box.callbacks())) << url;
  }
  EXPECT_TRUE(peer.records().empty());
  EXPECT_TRUE(box.answers().empty());
}

// Each of these operations throws std::runtime_error, but only after the token in its parameters
// has reached the cache. The test pins that order of effects as well as the exception, so a caller
// that catches the exception still finds its token stored.
TEST_F(V3Adapter, ElevenOperationsThrowAfterTheGuardStored) {
  Servicesv3Adapter adapter(configuration(0), io());
  ResultBox box(&loop);
  // Wraps calls with differing parameter classes behind one signature that takes the token. The
  // lambdas hold references to adapter and box, which are declared earlier and so outlive them.
  const std::vector<std::function<bool(const std::string&)>> calls = {
      [&](const std::string& t) {
        ContactsParameters p;
        p.access_token = t;
        return adapter.getContacts(p, box.callbacks());
      },
      [&](const std::string& t) {
        ContactsParameters p;
        p.access_token = t;
        return adapter.getContactsVersion(p, box.callbacks());
      },
      [&](const std::string& t) {
        ContactsParameters p;
        p.access_token = t;
        return adapter.getBlockedContacts(p, box.callbacks());
      },
      [&](const std::string& t) {
        BlockContactParameters p;
        p.access_token = t;
        return adapter.blockContact(p, box.callbacks());
      },
      [&](const std::string& t) {
        BlockNumberParameters p;
        p.access_token = t;
        return adapter.blockNumber(p, box.callbacks());
      },
      [&](const std::string& t) {
        ContactPhoneNumberParameters p;
        p.access_token = t;
        return adapter.updateContactPhoneNumber(p, box.callbacks());
      },
      [&](const std::string& t) {
        RatesParameters p;
        p.access_token = t;
        return adapter.getAvailableRates(p, box.callbacks());
      },
      [&](const std::string& t) {
        RatesParameters p;
        p.access_token = t;
        return adapter.getEnabledRates(p, box.callbacks());
      },
      [&](const std::string& t) {
        GetAdHocSubscriptionParameters p;
        p.access_token = t;
        return adapter.getAdHocSubscription(p, box.callbacks());
      },
      [&](const std::string& t) {
        GetAdHocRefParameters p;
        p.access_token = t;
        return adapter.getAdHocReferences(p, box.callbacks());
      },
      [&](const std::string& t) {
        GenerateAdHocRefParameters p;
        p.access_token = t;
        return adapter.generateAdHocReferences(p, box.callbacks());
      },
  };
  // Catches an entry dropped from the list by accident; change the number together with the list.
  ASSERT_EQ(calls.size(), 11u);
  int n = 0;
  for (const auto& call : calls) {
    // The token differs on each pass, from "given-0" to "given-10". With a shared value, an
    // operation that stored nothing would still pass, because the previous one would have left the
    // same token behind. The increment happens here, so the failure message below counts calls
    // from one.
    const std::string token = "given-" + std::to_string(n++);
    try {
      call(token);
      // Reached only when the call returned normally. An exception of another type is not caught
      // here and Google Test reports it as a failure.
      ADD_FAILURE() << "no exception for call " << n;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "not implemented");
    }
    // Runs after the handler, so it shows that the stored token survives the exception.
    EXPECT_EQ(adapter.getCache().get("access_token"), token);
  }
  EXPECT_TRUE(peer.records().empty());
}

// Calls that are given no access token take it from the cache. One unsigned and one signed
// operation are tried, to show that the borrowed token reaches both kinds of request.
TEST_F(V3Adapter, GuardLendsTheCachedToken) {
  ASSERT_TRUE(peer.token("tok-C"));
  Servicesv3Adapter adapter(configuration(0), io());
  // Writes to the cache directly, so no earlier call is needed to fill it.
  adapter.getCache().set({{"access_token", "tok-C"}, {"refresh_token", ""}});
  ResultBox box(&loop);
  // The parameters are empty, so the cached token is the only thing that can select the "current"
  // target.
  ASSERT_TRUE(adapter.getSubscription(SubscriptionParameters(), box.callbacks()));
  CountriesParameters c;
  c.subscription_id = "s1";
  ASSERT_TRUE(adapter.getSoftphoneCountries(c, box.callbacks()));
  // Both requests were started without waiting in between, so two answers are needed before the
  // records are complete.
  ASSERT_TRUE(box.wait(2));
  std::vector<std::string> targets;
  // Cuts off the changing part of a signed target. The unsigned one lacks client_app_id, so find
  // gives npos and substr keeps the whole string; the signed one keeps its trailing ampersand, as
  // the expected value shows.
  for (const Recorded& r : peer.records())
    targets.push_back(r.target.substr(0, r.target.find("client_app_id")));
  // The two requests may arrive in either order, so the targets are sorted before comparing;
  // "current" comes before "s1".
  std::sort(targets.begin(), targets.end());
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "/api/v3/subscriptions/current?access_token=tok-C",
                         "/api/v3/subscriptions/s1/softphone_countries?access_token=tok-C&"}));
  // Which answer belongs to which call is not known here, so both are simply required to be 200.
  EXPECT_EQ(box.answers()[0].code, 200);
  EXPECT_EQ(box.answers()[1].code, 200);
}

// ---- signatures, recomputed from the rule ----

std::string md5hex(const std::string& text) {
  // Computes the digest apart from APIv3Wrapper, so the signature test does not compare the
  // wrapper's output with itself.
  NCrypt::MD5Hash md5;
  md5.update(text.data(), static_cast<int>(text.size()));
  // An MD5 digest is 16 bytes, hence 32 hex digits and, for the text buffer below, 33 characters
  // with the terminator.
  unsigned char d[16];
  md5.final(d);
  char out[33];
  // Each pass writes two digits and a terminator, and the next pass overwrites that terminator.
  // The last one, i = 15, fills positions 30 and 31 and leaves the terminator at 32.
  for (int i = 0; i < 16; ++i)
    snprintf(out + 2 * i, 3, "%02x", d[i]);
  return out;
}

// Recomputes the signature rule: the non-empty values are sorted as strings and joined, a key is
// appended, and the MD5 of the result is stored in hex. Calling the wrapper directly lets the test
// fix rand, which the table rows can only match with "*".
TEST_F(V3Adapter, SignatureRules) {
  Servicesv3Adapter adapter(configuration(0), io());
  APIv3Wrapper& api = adapter.client();
  typedef APIv3Wrapper::RequestParams P;
  APIv3Wrapper::TargetParamsStruct sig;

  // A given rand is used and kept.
  P p;
  // Setting rand beforehand makes the digest predictable. The wrapper picks a value only when none
  // is there.
  p.parameters["rand"] = "7";
  api.createRequestSig("s1", "tok", &p, sig);
  EXPECT_EQ(p.parameters["rand"], "7");
  // Sorted: "0123456789abcdef" < "7" < "s1" < "tok"; empty values add nothing.
  EXPECT_EQ(p.parameters["sig"], md5hex(CID + "7s1tok" + SECRET));
  // The second argument is also stored as access_token. The first takes part in the digest only.
  EXPECT_EQ(p.parameters["access_token"], "tok");
  EXPECT_EQ(p.parameters["client_app_id"], CID);

  // Swapping first and second: same digest, but no access token sent.
  P q;
  // Sorting removes the position of an argument from the digest, so "tok" signs alike in either
  // place. Position still decides what is sent, as only the second argument becomes access_token.
  q.parameters["rand"] = "7";
  api.createRequestSig("tok", "", &q, sig);
  P q2;
  q2.parameters["rand"] = "7";
  api.createRequestSig("", "tok", &q2, sig);
  EXPECT_EQ(q.parameters["sig"], q2.parameters["sig"]);
  // Uses count because operator[] would insert the missing key and so hide the difference being
  // tested.
  EXPECT_EQ(q.parameters.count("access_token"), 0u);
  EXPECT_EQ(q2.parameters["access_token"], "tok");

  // Two signatures share the first one's rand; the resource one is keyed
  // with the password.
  P w;
  APIv3Wrapper::TargetParamsStruct restriction;
  // The name selects the key under which the digest is stored, so two signatures can sit in one
  // parameter set. The untouched sig struct stores under "sig".
  restriction.name = "restriction_sig";
  // This first signature has no rand to reuse and creates one; the request signature below must
  // then find it and keep it.
  api.createResourceSig("s1", "", "pw", &w, restriction);
  // Copied now, to be compared after the second signature. A missing rand would be inserted here
  // as an empty string, which the next check catches.
  const std::string rand = w.parameters["rand"];
  ASSERT_FALSE(rand.empty());
  // The value is a decimal number below 1000; std::stoi throws if it does not start with a number.
  EXPECT_LT(std::stoi(rand), 1000);
  api.createRequestSig("s1", "", &w, sig);
  EXPECT_EQ(w.parameters["rand"], rand);
  // This rand is random, so its place has to be found by sorting. It is compared as text: "5"
  // lands between the client id and "s1", while "0" is a prefix of the client id 0123456789abcdef
  // and goes before it.
  std::vector<std::string> v = {"s1", CID, rand};
  std::sort(v.begin(), v.end());
  // Both digests cover the same joined text and differ only in the key at its end: the password
  // here, the client secret on the next line.
  EXPECT_EQ(w.parameters["restriction_sig"], md5hex(v[0] + v[1] + v[2] + "pw"));
  EXPECT_EQ(w.parameters["sig"], md5hex(v[0] + v[1] + v[2] + SECRET));

  // The phone form adds its extra value; an empty target stores nothing.
  P e;
  // With a phone number there are five values to sort. The plus sign comes before the digits, so
  // the joined order is "+1", the client id, "12", "s", "t", followed by the secret.
  e.parameters["rand"] = "12";
  api.createPhoneSig("s", "t", "+1", &e, sig);
  std::vector<std::string> ph = {"s", "t", CID, "+1", "12"};
  std::sort(ph.begin(), ph.end());
  EXPECT_EQ(e.parameters["sig"], md5hex(ph[0] + ph[1] + ph[2] + ph[3] + ph[4] + SECRET));
  P none;
  APIv3Wrapper::TargetParamsStruct nowhere;
  // With an empty name the digest has nowhere to go, yet client_app_id and rand are still added.
  // The second argument is empty, so there is no access_token either and the count stays at two.
  nowhere.name.clear();
  api.createRequestSig("a", "", &none, nowhere);
  EXPECT_EQ(none.parameters.size(), 2u); // client_app_id and rand
  // The digests must be lower-case hex, as md5hex writes them; upper-case digits would be a
  // different string to a peer that compares text.
  for (const auto& kv : std::vector<std::string>{p.parameters["sig"], w.parameters["sig"]})
    EXPECT_EQ(kv.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// ---- the wall image ----

TEST_F(V3Adapter, WallImageIsSentWholeOrNotAtAll) {
  // Sends an image once and checks it byte for byte, then tries three files that must be refused,
  // and finally one that exactly meets the size limit. The same parameter object is reused, so
  // only the path and the limit change between calls.
  ASSERT_TRUE(peer.token("tok-A"));
  testsupport::TempDir dir;
  // The explicit length of 14 is needed because the data holds NUL bytes: without it the string
  // would end after the first four. The embedded zeros also show up any code that treats the image
  // as C text.
  const std::string image = std::string("\x89PNG\0\0body\0end", 14);
  const std::string path = dir.path() + "/img.png";
  {
    // The inner scope closes the stream, and so flushes it, before the adapter opens the file.
    // Binary mode keeps the bytes from being translated on platforms that alter line endings.
    std::ofstream f(path, std::ios::binary);
    f.write(image.data(), static_cast<std::streamsize>(image.size()));
  }
  Servicesv3Adapter adapter(configuration(0), io());
  ResultBox box(&loop);
  UpdateWallParameters u;
  u.access_token = "tok-A";
  u.subscription_id = "s1";
  // Must not be sent: once an image is given, the request goes to update_image with the file's
  // bytes as its body.
  u.body = "{\"ignored\":1}";
  u.image = "img";
  u.image_path = path;
  ASSERT_TRUE(adapter.updateWall(u, box.callbacks()));
  ASSERT_TRUE(box.wait(1));
  std::vector<Recorded> r = peer.records();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].method, "PATCH");
  // The signature parameters go in the query, which leaves the body to the image alone.
  EXPECT_TRUE(targetMatches("/api/v3/walls/s1/update_image?" + SIGNED, r[0].target)) << r[0].target;
  // Compares std::string objects, so the length and the bytes after each NUL count too.
  EXPECT_EQ(r[0].body, image);
  EXPECT_EQ(r[0].header("Content-Type"), std::vector<std::string>{JSONTYPE});
  EXPECT_EQ(box.answers()[0].code, 200);

  // Missing, a folder, or over the limit: false, nothing sent.
  LogTest::ScopedCapture logs(Log::WRN);
  // Neither a path that does not exist nor the directory itself can be read as an image. The
  // adapter has to notice before it sends anything.
  for (const std::string& bad : {dir.path() + "/missing.png", dir.path()}) {
    u.image_path = bad;
    EXPECT_FALSE(adapter.updateWall(u, box.callbacks())) << bad;
  }
  // The image is 14 bytes, so a limit of 13 refuses it. Raising the limit to 14 below lets it
  // through, which shows that the limit is inclusive.
  adapter.client().setMaxWallImageBytes(image.size() - 1);
  u.image_path = path;
  EXPECT_FALSE(adapter.updateWall(u, box.callbacks()));
  adapter.client().setMaxWallImageBytes(image.size());
  EXPECT_TRUE(adapter.updateWall(u, box.callbacks()));
  // Answers add up in the box: the first upload gave one and this is the second. The refused calls
  // contributed none.
  ASSERT_TRUE(box.wait(2));
  // The first upload was already handed out by the earlier records() call and is not counted
  // again, so the single record is the second upload. Any request from a refused call would raise
  // the number.
  EXPECT_EQ(peer.records().size(), 1u);
  size_t refused = 0;
  // Calling rfind with position 0 tests for a prefix, and the resulting bool adds 0 or 1. Three
  // lines are expected: the missing file, the folder and the file over the limit.
  for (const std::string& t : logs->texts())
    refused += t.rfind("[webapi] Wall image", 0) == 0;
  EXPECT_EQ(refused, 3u);
}

} // namespace
} // namespace RestTest
