// Notifications about single attendees, as transcripts: the lines of a case
// in, every delegate and controller call and every FLT/WRN line out. The
// join's token counts per bridge version, conversions that fail before
// anything takes effect, media lists with their holds, drops, roles, tags,
// names, numbers, mute, hold, Q&A status and reactions.

#include "AttendeesManager.h"
#include "BasicHandler.h"
#include "MeetingAttendee.h"
#include "RTParser.h"
#include "Support/NotifTranscript.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace mcattendeenotiftest {

using Lines = std::vector<std::string>;
using mctest::JoinFields;
using mctest::joinOf;
using mctest::Transcript;
using mctest::TranscriptCase;
using tvrq::BasicHandler;
using tvrq::types::MediaHoldType;
namespace fs = std::filesystem;

// Looks the record up on the io thread and hands it out as a shared pointer, which is null when
// the attendee doesn't exist. Tests that keep the pointer see later notifications change the same
// record.
boost::shared_ptr<tvrq::MeetingAttendee> attendee(Transcript& t, tvrq::types::SessionId id) {
  boost::shared_ptr<tvrq::MeetingAttendee> a;
  t.w.c.onIo([&] { a = t.w.c.client->getAttendeesManager()->getAttendee(id); });
  return a;
}

// NOTIFY-JOIN: which token counts each bridge version takes, and what the
// record holds then.
struct JoinCase {
  // Compared number by number: as text, "4.0.19" would sort after "4.0.188" and "10.0.1" before
  // it, and the rows for both would turn out the other way round.
  const char* version;
  // Counts the command word as well, and is the number the refusal prints.
  size_t tokens;
  // From 4.0.188 on, 21 tokens are too few; 4.0.187 and 4.0.19 still take them.
  bool accepted;
  // The lobby flag is token 22. With 21 tokens it is missing and the record says false.
  bool inLobby;
  // Token 23 counts from 4.0.188 on: the same 23 tokens give 0 under 4.0.187 and 6 under 4.0.188.
  uint32_t tags;
};

TEST(AttendeeNotifJoin, TokenCountsPerBridgeVersion) {
  const JoinCase cases[] = {
      {"", 21, true, false, 0},         {"", 22, true, true, 0},
      {"", 23, true, true, 0},          {"4.0.187", 21, true, false, 0},
      {"4.0.187", 23, true, true, 0},   {"4.0.19", 21, true, false, 0},
      {"4.0.188", 21, false, false, 0}, {"4.0.188", 22, true, true, 0},
      {"4.0.188", 23, true, true, 6},   {"10.0.1", 21, false, false, 0},
      {"10.0.1", 23, true, true, 6},
  };
  for (const JoinCase& c : cases) {
    JoinFields f;
    // Set to True in every case, so a false on the record can't have come from the line itself but
    // means that the flag was not sent.
    f.inLobby = "True";
    // The braces hold the case's name, the bridge version, the joins made beforehand, the lines to
    // send and the expected output. The join under test goes in as a line to send, so its output
    // lands in t.out.
    Transcript t({"join", c.version, {}, {f.line(c.tokens)}, {}});
    const std::string label = std::string(c.version) + " x" + std::to_string(c.tokens);
    const auto a = attendee(t, 5);
    // Has to stop the test when it fails, because the checks below go through the pointer.
    ASSERT_EQ(c.accepted, a != nullptr) << label;
    if (!c.accepted) {
      // Compared with the whole output, so a refused join must not have called a delegate or
      // controller before the count was checked.
      EXPECT_EQ(Lines{"FLT handleNotifyJoin: Invalid number of tokens " + std::to_string(c.tokens)},
                t.out)
          << label;
      continue;
    }
    EXPECT_EQ(c.inLobby, a->isInLobby()) << label;
    EXPECT_EQ(c.tags, a->getTags()) << label;
    // The user id field of the join line is what the record returns as its subscription id.
    EXPECT_EQ(70001u, a->subscriptionID()) << label;
    // The attendee delegate and the per-person view both hear the join.
    EXPECT_EQ((Lines{"onAttendeeJoined 5", "onAttendeeJoined 5", "vc handleAttendeeJoined 5",
                     "vc handleVideoProposal 5 0"}),
              t.w.calls({"onAttendeeJoined", "vc "}))
        << label;
  }
}

// Most values differ from what an unset field would give, and several sit at the edge of their
// type: the id and the creation time at the top of 32 bits, the user id at the top of 64. A field
// stored in a narrower or signed type would show here.
TEST(AttendeeNotifJoin, TheRecordHoldsTheBridgesFields) {
  JoinFields f;
  f.id = "4294967295";
  f.media = "audio,video:p";
  f.origin = "Private-ASD";
  // The audio key is signed, unlike the session id.
  f.audioKey = "-7";
  f.role = "Moderator";
  f.selfMute = "Strict";
  f.moderatorMute = "Relaxed";
  f.qaMute = "Strict";
  f.muted = "True";
  f.selfHold = "True";
  f.moderatorHold = "False";
  f.hold = "True";
  f.videoProposal = "True";
  f.created = "4294967295";
  f.userId = "18446744073709551615";
  Transcript t({"fields", "4.0.188", {}, {f.line(23)}, {}});
  const auto a = attendee(t, 4294967295u);
  ASSERT_TRUE(a);
  EXPECT_EQ("Ann O'Neil", a->getName());
  EXPECT_EQ("+15550101", a->getPhoneNumber());
  EXPECT_EQ("18005550100", a->getCalledNumber());
  // audio is 1, video is 4 and the :p after video adds 16, which makes 21.
  EXPECT_EQ(21u, a->getMediaFlags());
  EXPECT_EQ(tvrq::types::CallOrigin::PrivateASD, a->getOrigin());
  EXPECT_EQ(-7, a->getAudioKey());
  EXPECT_EQ(4294967295u, a->getCreateTime());
  EXPECT_TRUE(a->isMuted());
  EXPECT_EQ(tvrq::types::MutePolicy::Strict, a->hasMuteSelf());
  EXPECT_EQ(tvrq::types::MutePolicy::Relaxed, a->hasMuteModerator());
  EXPECT_EQ(tvrq::types::MutePolicy::Strict, a->hasMuteQA());
  EXPECT_TRUE(a->hasHold());
  EXPECT_TRUE(a->hasHoldSelf());
  EXPECT_FALSE(a->hasHoldModerator());
  EXPECT_EQ(18446744073709551615ull, a->subscriptionID());
  EXPECT_EQ(6u, a->getTags());
  // The own session in these transcripts is 77, so no other id is local.
  EXPECT_FALSE(a->isLocalAttendee());
  // The last number follows the videoProposal field: 1 for True here, 0 in the token count test.
  EXPECT_EQ(Lines{"vc handleVideoProposal 4294967295 1"}, t.w.calls({"vc handleVideoProposal"}));
}

TEST(AttendeeNotifJoin, TheOwnSessionIsTheLocalAttendee) {
  Transcript t({"own", "", {}, {joinOf("77")}, {}});
  const auto a = attendee(t, 77);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->isLocalAttendee());
}

// A conversion that fails changes nothing; the log says why in one FLT line
// (a session id that is not a number says so first).
TEST(AttendeeNotifJoin, AFailedConversionChangesNothing) {
  struct Case {
    const char* name;
    // Spoils one field of an otherwise good join, so the logged reason can be put down to that
    // field alone. The lambdas capture nothing, which is what lets them convert to this plain
    // function pointer.
    void (*damage)(JoinFields&);
    // The complete output, so any delegate or controller call made before the failing conversion
    // would break the comparison. The limits are tight: 2147483648 is one past the largest signed
    // 32-bit value, and 18446744073709551616 one past the largest unsigned 64-bit value.
    Lines log;
  } cases[] = {
      {"id 0", [](JoinFields& f) { f.id = "0"; }, {"FLT Invalid SessionId, handler is stopped!"}},
      {"id abc",
       [](JoinFields& f) { f.id = "abc"; },
       {"FLT Can't parse abc, error=not a decimal number",
        "FLT Invalid SessionId, handler is stopped!"}},
      {"empty audio key",
       [](JoinFields& f) { f.audioKey = "\"\""; },
       {"FLT handleNotifyJoin - Failed to cast empty text"}},
      {"audio key too large",
       [](JoinFields& f) { f.audioKey = "2147483648"; },
       {"FLT handleNotifyJoin - Failed to cast out of range"}},
      {"creation time",
       [](JoinFields& f) { f.created = "12:00"; },
       {"FLT handleNotifyJoin - Failed to cast not a decimal number"}},
      {"negative creation time past 32 bits",
       [](JoinFields& f) { f.created = "-4294967296"; },
       {"FLT handleNotifyJoin - Failed to cast out of range"}},
      {"user id",
       [](JoinFields& f) { f.userId = "18446744073709551616"; },
       {"FLT handleNotifyJoin - Failed to cast out of range"}},
  };
  for (const Case& c : cases) {
    JoinFields f;
    c.damage(f);
    Transcript t({c.name, "", {}, {f.line()}, {}});
    EXPECT_EQ(c.log, t.out) << c.name;
    // Starts at 1 so that the 0 expected below has to come from the manager.
    size_t count = 1;
    t.w.c.onIo([&] { count = t.w.c.client->getAttendeesManager()->getAttendeesCount(-2); });
    EXPECT_EQ(0u, count) << c.name;
  }
  // Tags only count from the version that sends them.
  JoinFields f;
  // The same unreadable tag is sent under two versions. From 4.0.188 on it is converted and its
  // failure refuses the whole join; under 4.0.187 token 23 isn't looked at and attendee 5 is
  // there.
  f.tags = "x";
  Transcript tags({"tags", "4.0.188", {}, {f.line(23)}, {}});
  EXPECT_EQ(Lines{"FLT handleNotifyJoin - Failed to cast not a decimal number"}, tags.out);
  Transcript old({"old tags", "4.0.187", {}, {f.line(23)}, {}});
  EXPECT_TRUE(attendee(old, 5));
}

// The converters take an optional sign followed by decimal digits and nothing else: no spaces, no
// hex prefix, and leading zeros don't mean octal, so 00012 is 12. A minus sign is accepted for
// unsigned types too and wraps, which turns -1 into 4294967295.
TEST(AttendeeNotifConversions, SessionIdsAndNumbers) {
  struct Case {
    const char* token;
    bool ok;
    uint32_t value;
  } cases[] = {{"5", true, 5},
               {"+5", true, 5},
               {"-1", true, 4294967295u},
               {"4294967295", true, 4294967295u},
               {"4294967296", false, 0},
               {"", false, 0},
               {"-", false, 0},
               {" 5", false, 0},
               {"5 ", false, 0},
               {"0x5", false, 0},
               {"00012", true, 12}};
  for (const Case& c : cases) {
    uint32_t v = 0;
    std::string reason;
    EXPECT_EQ(c.ok, BasicHandler::toUInt32(c.token, v, reason)) << c.token;
    // After a failure the test looks at the reason and not at the value, so callers should go by
    // the return value before using v.
    if (c.ok)
      EXPECT_EQ(c.value, v) << c.token;
    else
      EXPECT_FALSE(reason.empty()) << c.token;
  }
  int32_t k = 0;
  std::string reason;
  EXPECT_TRUE(BasicHandler::toInt32("-2147483648", k, reason));
  // Written as a subtraction because 2147483648 doesn't fit an int, so the direct form would give
  // the literal a wider type.
  EXPECT_EQ(-2147483647 - 1, k);
  EXPECT_FALSE(BasicHandler::toInt32("-2147483649", k, reason));
  EXPECT_TRUE(BasicHandler::toInt32("2147483647", k, reason));
  uint64_t u = 0;
  EXPECT_TRUE(BasicHandler::toUInt64("-1", u, reason));
  // The wrap follows the width of the target: the same "-1" gives the largest 64-bit value here.
  EXPECT_EQ(18446744073709551615ull, u);
}

// The words are matched exactly, including case, and an unknown word is no error but falls back to
// a default: Listener for roles, Foreign for origins, Off for mute policies and false for flags. A
// new word from the bridge would therefore be read as the default without any notice.
TEST(AttendeeNotifConversions, WordTables) {
  using R = tvrq::types::CallRole;
  EXPECT_EQ(R::Moderator, BasicHandler::getCallRole("Moderator"));
  EXPECT_EQ(R::Speaker, BasicHandler::getCallRole("Speaker"));
  EXPECT_EQ(R::Team, BasicHandler::getCallRole("Team"));
  // CoHost and Panelist are in this list too: this table turns them into Listener.
  for (const char* w : {"Listener", "CoHost", "Panelist", "moderator", ""})
    EXPECT_EQ(R::Listener, BasicHandler::getCallRole(w)) << w;
  using O = tvrq::types::CallOrigin;
  EXPECT_EQ(O::Private, BasicHandler::getCallOrigin("Private"));
  EXPECT_EQ(O::PrivateASD, BasicHandler::getCallOrigin("Private-ASD"));
  EXPECT_EQ(O::Foreign, BasicHandler::getCallOrigin("Foreign"));
  EXPECT_EQ(O::Foreign, BasicHandler::getCallOrigin("private"));
  using M = tvrq::types::MutePolicy;
  EXPECT_EQ(M::Strict, BasicHandler::getMutePolicy("Strict"));
  EXPECT_EQ(M::Relaxed, BasicHandler::getMutePolicy("Relaxed"));
  EXPECT_EQ(M::Off, BasicHandler::getMutePolicy("strict"));
  EXPECT_TRUE(BasicHandler::getFlag("True"));
  // True with a capital T is the one spelling that counts, so a bridge writing "true" or "1" would
  // be read as false.
  for (const char* w : {"true", "TRUE", "1", "False", ""})
    EXPECT_FALSE(BasicHandler::getFlag(w)) << w;
}

// Each comma-separated entry is a media word with marks after colons. The flags add up: audio 1,
// screensharing 2, video 4, and :p adds 8 to screensharing or 16 to video. So
// "screensharing:p,video" is 2 + 8 + 4 = 14. For audio :p adds nothing, and a mark in front of the
// word, as in "p:video", isn't counted.
TEST(AttendeeNotifConversions, MediaListsAndTheirHolds) {
  struct Case {
    const char* list;
    unsigned flags;
    // Holds are kept per medium, in the order audio, video, screen sharing. They leave the flag in
    // place: "audio:h(license)" still counts as audio. A reason in capitals, or one with no medium
    // before it, sets no hold, and "screensharing:h(unavail):p" shows that a hold and the
    // presenter mark can be combined.
    MediaHoldType audio, video, screen;
  } cases[] = {
      {"screensharing:p,video", 14, MediaHoldType::None, MediaHoldType::None, MediaHoldType::None},
      {"p:video", 4, MediaHoldType::None, MediaHoldType::None, MediaHoldType::None},
      {"audio:p", 1, MediaHoldType::None, MediaHoldType::None, MediaHoldType::None},
      {"audio,video:p", 21, MediaHoldType::None, MediaHoldType::None, MediaHoldType::None},
      {"audio:h(license),screensharing", 3, MediaHoldType::License, MediaHoldType::None,
       MediaHoldType::None},
      {"audio:h(confmax),video:h(overload)", 5, MediaHoldType::ConferenceMax,
       MediaHoldType::Overload, MediaHoldType::None},
      {"screensharing:h(unavail):p", 10, MediaHoldType::None, MediaHoldType::None,
       MediaHoldType::Unavailable},
      {"video:h(LICENSE),h(license)", 4, MediaHoldType::None, MediaHoldType::None,
       MediaHoldType::None},
      {",,audio,,:", 1, MediaHoldType::None, MediaHoldType::None, MediaHoldType::None},
      {"", 0, MediaHoldType::None, MediaHoldType::None, MediaHoldType::None},
      {"controlling,Audio", 0, MediaHoldType::None, MediaHoldType::None, MediaHoldType::None},
  };
  for (const Case& c : cases) {
    // Reset for every row, so a hold found in one list can't pass for the result of the next.
    MediaHoldType a = MediaHoldType::None, v = MediaHoldType::None, s = MediaHoldType::None;
    EXPECT_EQ(c.flags, BasicHandler::getCallMediaFlags(c.list, &a, &v, &s)) << c.list;
    EXPECT_EQ(c.audio, a) << c.list;
    EXPECT_EQ(c.video, v) << c.list;
    EXPECT_EQ(c.screen, s) << c.list;
  }
  // Without outputs the holds go nowhere.
  EXPECT_EQ(3u, BasicHandler::getCallMediaFlags("audio:h(license),screensharing"));
}

TEST(AttendeeNotifMedia, SetMediaStoresTheHoldsOnTheRecord) {
  Transcript t(
      {"holds", "", {joinOf("5")}, {"NOTIFY-SET_MEDIA 5 audio:h(confmax),video:h(overload)"}, {}});
  // The pointer is taken once and read again after the second notification, so the test also shows
  // that the media change works on the existing record.
  const auto a = attendee(t, 5);
  ASSERT_TRUE(a);
  EXPECT_EQ(MediaHoldType::ConferenceMax, a->getAudioHold());
  EXPECT_EQ(MediaHoldType::Overload, a->getVideoHold());
  EXPECT_EQ(MediaHoldType::None, a->getScreenSharingHold());
  // The held media still count: audio 1 and video 4 make 5.
  EXPECT_EQ(5u, a->getMediaFlags());
  // A later list without holds clears them.
  t.w.rt("NOTIFY-SET_MEDIA 5 audio");
  EXPECT_EQ(MediaHoldType::None, a->getAudioHold());
  EXPECT_EQ(MediaHoldType::None, a->getVideoHold());
}

// Whole notifications: the lines a case sends after its attendees joined,
// and what comes out.
class AttendeeNotif : public ::testing::TestWithParam<TranscriptCase> {};

// The Transcript constructor does all the work: it makes the joins, sends the case's lines and
// collects the output. What the joins themselves caused is not part of the expected lines.
TEST_P(AttendeeNotif, Transcript) {
  const TranscriptCase& c = GetParam();
  Transcript t(c);
  // The lists must be equal as a whole, so an unexpected extra call fails a case just as a missing
  // one does.
  EXPECT_EQ(c.expected, t.out);
}

// Calls come first and log lines after them, so a warning isn't listed next to the line that
// caused it: in DialEmojiMix the one for x follows the reaction of 7. A delegate line usually
// appears twice, once per listener. Media lines to the controllers end with the new flags and then
// the previous ones: 14 1, then 4 14. A drop reaches the vc controller before the delegates and
// the ss controller after them. Some lines add nothing, such as "NOTIFY-DROP 6 x".
const TranscriptCase kCases[] = {
    {"SetMediaWithHolds",
     "",
     {joinOf("5")},
     {"NOTIFY-SET_MEDIA 5 audio:h(license),screensharing"},
     {"onAttendeeMediaChanged 5 3", "onAttendeeMediaChanged 5 3",
      "ss handleAttendeeMediaChanged 5 3 1", "vc handleAttendeeMediaChanged 5 3 1"}},
    {"SetMediaPresenters",
     "",
     {joinOf("5")},
     {"NOTIFY-SET_MEDIA 5 screensharing:p,video", "NOTIFY-SET_MEDIA 5 p:video"},
     {"onAttendeeMediaChanged 5 14", "onAttendeeMediaChanged 5 14",
      "ss handleAttendeeMediaChanged 5 14 1", "vc handleAttendeeMediaChanged 5 14 1",
      "onAttendeeMediaChanged 5 4", "onAttendeeMediaChanged 5 4",
      "ss handleAttendeeMediaChanged 5 4 14", "vc handleAttendeeMediaChanged 5 4 14"}},
    {"SetMediaFaults",
     "",
     {joinOf("5")},
     {"NOTIFY-SET_MEDIA x audio", "NOTIFY-SET_MEDIA 6 audio", "NOTIFY-SET_MEDIA 5"},
     {"FLT Unknown NOTIFY-SET_MEDIA format", "WRN Attendee 6 is not found"}},
    {"Drop",
     "",
     {joinOf("5"), joinOf("6")},
     {"NOTIFY-DROP 5 Moderator Normal", "NOTIFY-DROP 6 Bridge \"Distributed conference ended\"",
      "NOTIFY-DROP 5 Moderator Normal", "NOTIFY-DROP 0 x y", "NOTIFY-DROP 6 x"},
     {"vc handleAttendeeDropped 5", "onAttendeeLeft 5", "onAttendeeLeft 5",
      "ss handleAttendeeDropped 5", "vc handleAttendeeDropped 6", "onAttendeeLeft 6",
      "onAttendeeLeft 6", "ss handleAttendeeDropped 6", "WRN Attendee 5 is not found",
      "FLT Invalid SessionId, handler is stopped!"}},
    {"RoleOfAnotherAndOfTheOwnSession",
     "",
     {joinOf("5"), joinOf("77")},
     {"NOTIFY-SET_ROLE 5 CoHost", "NOTIFY-SET_ROLE 77 Moderator", "NOTIFY-SET_ROLE 6 Speaker",
      "NOTIFY-SET_ROLE 0 Speaker"},
     {"onAttendeeRoleChanged 5 4", "onAttendeeRoleChanged 5 4", "onAttendeeRoleChanged 77 1",
      "onAttendeeRoleChanged 77 1", "sessionRoleChanged 1", "WRN Attendee 6 is not found",
      "FLT Invalid SessionId, handler is stopped!"}},
    {"Tags",
     "",
     {joinOf("77")},
     {"NOTIFY-TAGS 77 2", "NOTIFY-TAGS 77 x", "NOTIFY-TAGS 78 2"},
     {"onAttendeeRoleChanged 77 2", "onAttendeeRoleChanged 77 2", "sessionRoleChanged 2",
      "WRN Attendee 78 is not found"}},
    {"NamesAndNumbers",
     "",
     {joinOf("5")},
     {"NOTIFY-SET_CUSTOMNAME 5 \"Bob B\"", "NOTIFY-SET_CALLINGNUMBER 5 +15550199",
      "NOTIFY-SET_CALLINGNUMBER 6 +1", "NOTIFY-SET_CALLINGNUMBER 0 +1",
      "NOTIFY-ATTENDEE 5 +15550100 \"Carl C\"", "NOTIFY-ATTENDEE 0 1 x", "NOTIFY-ATTENDEE-LAST"},
     {"onAttendeeCustomNameChanged 5 Bob B 0", "onAttendeeCustomNameChanged 5 Bob B 0",
      "onAttendeeCallingNumberChanged 5 +15550199", "onAttendeeCallingNumberChanged 5 +15550199",
      "sessionAttendeeUpdated 5", "sessionLastAttendeeUpdated", "WRN Attendee 6 is not found",
      "FLT Invalid SessionId, ignore handleNotifySetCallingNumber",
      "FLT Invalid SessionId, ignore handleNotifyAttendee"}},
    {"Associate",
     "",
     {joinOf("5", "audio", "11"), joinOf("6", "audio", "12")},
     {"NOTIFY-ASSOCIATE 6 11", "NOTIFY-ASSOCIATE 5 x", "NOTIFY-ASSOCIATE 7 11"},
     {"onBundleUpdated 0 0 18005550100", "onAttendeeMediaChanged 6 1",
      "onAttendeeMuteStateChanged 6 0 0 0 0", "onAttendeeQARequestChanged 6 0",
      "onAttendeeQATalkChanged 6 0", "onAttendeeLeft 6", "onBundleUpdated 1 6 18005550100",
      "onAttendeeAssociate 6 11", "onAttendeeAssociate 6 11",
      "FLT handleNotifyAssociate - audioKey - Failed to cast int  not a decimal number",
      "WRN Attendee 7 is not found"}},
    {"Mute",
     "",
     {joinOf("5")},
     {"NOTIFY-MUTE Strict Relaxed False True 5", "NOTIFY-MUTE Strict Relaxed False True x"},
     {"onAttendeeMuteStateChanged 5 1 2 0 1", "onAttendeeMuteStateChanged 5 1 2 0 1",
      "FLT handleNotifyMute - uSessionId - Failed to cast BaseIdentity not a decimal number"}},
    {"Hold",
     "",
     {joinOf("5")},
     {"NOTIFY-HOLD True False True 5", "NOTIFY-HOLD True False True x",
      "NOTIFY-HOLD True False True 6"},
     {"onAttendeeHoldStateChanged 5 1 0 1", "onAttendeeHoldStateChanged 5 1 0 1",
      "FLT handleNotifyHold - uSessionId - Failed to cast BaseIdentity not a decimal number",
      "WRN Attendee 6 is not found"}},
    // The own session's hold also reaches the screen-sharing controller.
    {"OwnHold",
     "",
     {joinOf("77")},
     {"NOTIFY-HOLD False True True 77", "NOTIFY-HOLD False False False 77"},
     {"ss handleHoldStateChanged 1", "onAttendeeHoldStateChanged 77 0 1 1",
      "onAttendeeHoldStateChanged 77 0 1 1", "ss handleHoldStateChanged 0",
      "onAttendeeHoldStateChanged 77 0 0 0", "onAttendeeHoldStateChanged 77 0 0 0"}},
    {"QAStatus",
     "",
     {joinOf("5")},
     {"NOTIFY-QA_STATUS 5 True False x", "NOTIFY-QA_STATUS y True False x",
      "NOTIFY-QA_STATUS 5 True False"},
     {"onAttendeeQARequestChanged 5 1", "onAttendeeQARequestChanged 5 1",
      "FLT handleNotifyQAStatus - uSessionId - Failed to cast BaseIdentity not a decimal number"}},
    {"DialEmojiMix",
     "",
     {joinOf("5"), joinOf("7")},
     {"NOTIFY-DIALEMOJI 5:3 x 7:abc 7:9 -1:2 1:2:3"},
     {"onAttendeeReactionChanged 5 3", "onAttendeeReactionChanged 5 3",
      "onAttendeeReactionChanged 7 9", "onAttendeeReactionChanged 7 9",
      "WRN Failure to handle dialemoji - x"}},
};

// Turns each table row into a test of its own, so a failing case is reported by name and can be
// run alone.
INSTANTIATE_TEST_SUITE_P(Table, AttendeeNotif, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TranscriptCase>& i) {
                           // The name becomes part of the test's name, so it has to be unique in
                           // the table and made of letters, digits and underscores, as GoogleTest
                           // demands.
                           return std::string(i.param.name);
                         });

} // namespace mcattendeenotiftest

namespace mcattendeenotiftest {

// The fifty words in the order they register, the first handler of each.
TEST(AttendeeNotifRegistration, FiftyWordsInTheirOrder) {
  // Built from four null pointers, which is enough for reading the word list. That is why the two
  // handle() calls below use input that none of its handlers serves.
  tvrq::BasicHandler h(nullptr, nullptr, nullptr, nullptr);
  const Lines& words = h.getSupportedNotifications();
  // Stops the test on a wrong count, before the fixed positions below are read.
  ASSERT_EQ(50u, words.size());
  EXPECT_EQ("NOTIFY-SET_CUSTOMNAME", words.front());
  EXPECT_EQ("NOTIFY-JOIN", words[1]);
  // A few fixed positions stand for the whole order: a word inserted, removed or moved across one
  // of them shifts what is found there.
  EXPECT_EQ("CHAT-MSG", words[11]);
  EXPECT_EQ("PASSWORD-REQUIRED", words[37]);
  EXPECT_EQ("NOTIFY-DROP-CONF", words.back());
  // Empty lines and words of other handlers are ignored.
  h.handle({});
  // Not in this handler's list, and it must be passed over without touching the null pointers.
  h.handle({"NOTIFY-RP_READY"});
}

// The RT fuzz target's seeds hold a line of every word the basic handler
// serves, so the target starts from each of its handlers.
TEST(AttendeeNotifRegistration, TheFuzzSeedsReachEveryHandler) {
  // Needed just for its word list, so a word added to the handler later is demanded of the seeds
  // without a change here.
  tvrq::BasicHandler h(nullptr, nullptr, nullptr, nullptr);
  std::set<std::string> seen;
  const fs::path dir = fs::path(VX_SOURCE_DIR) / "fuzz/corpus/rt_message_fuzz";
  // The iterator throws when the directory doesn't exist, so a wrong path fails the test instead
  // of passing with nothing read.
  for (const auto& e : fs::directory_iterator(dir)) {
    // Binary mode keeps the line ends as they are in the file, so the parser sees the bytes a fuzz
    // run would start from.
    std::ifstream in(e.path(), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    tvrq::RTParser p(data);
    // A seed may hold several lines, and each one counts through its first token. The remaining
    // tokens aren't looked at, so this shows that a line of the word exists, not that its handler
    // accepts it.
    while (p.getNextLine()) {
      const std::vector<std::string> t = p.getTokens();
      if (!t.empty()) seen.insert(t[0]);
    }
  }
  // The check goes one way: seeds may also hold words this handler doesn't serve. With EXPECT the
  // loop runs on, so one run names all the words that are absent.
  for (const std::string& w : h.getSupportedNotifications())
    EXPECT_TRUE(seen.count(w)) << w;
}

} // namespace mcattendeenotiftest
