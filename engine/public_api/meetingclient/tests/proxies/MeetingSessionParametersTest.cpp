// The start parameters: which records may start a session, how they print
// for the log (secrets masked, the token never written), copy and compare.

#include "proxies/MeetingSessionParameters.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

namespace {

using tvrq::MeetingSessionParameters;

// Gives the other tests a record that passes areValidForStart: phone and URL are set, isModerator
// keeps its false default, so no pin is needed. Since both strings are filled, the equality test
// can change them to "x" and "w" and be sure of a difference.
MeetingSessionParameters startable() {
  MeetingSessionParameters p;
  p.phoneNumber = "18005550100";
  p.wsURL = "wss://sbc.example.test/ws";
  return p;
}

// Goes through operator<<, so the tests compare the exact text that a log line would get, line
// breaks included.
std::string printed(const MeetingSessionParameters& p) {
  std::ostringstream os;
  os << p;
  return os.str();
}

// One row of the start table. A pin is given for listeners as well, because the table must show
// that it is ignored for them.
struct StartCase {
  const char* name;
  const char* phone;
  const char* ws;
  bool moderator;
  const char* pin;
  bool valid;
};

class MeetingSessionParametersStart : public ::testing::TestWithParam<StartCase> {};

// Begins with a default record and sets only the four fields of the row, so the result depends on
// nothing else.
TEST_P(MeetingSessionParametersStart, AreValidForStart) {
  const StartCase& c = GetParam();
  MeetingSessionParameters p;
  p.phoneNumber = c.phone;
  p.wsURL = c.ws;
  p.isModerator = c.moderator;
  p.hostPin = c.pin;
  EXPECT_EQ(c.valid, p.areValidForStart());
}

// The rules the rows pin down: phone number and URL must both be filled, whatever the role. The
// pin counts for a moderator only, and may then be empty, all digits, or the whole word host in
// any letter case. So "hOsT" passes, "host1" and "12 34" fail, and a listener with "letters"
// passes.
const StartCase kStartCases[] = {
    {"NoPhoneNumber", "", "wss://x", false, "", false},
    {"NoWsUrl", "1800", "", false, "", false},
    {"PhoneAndWs", "1800", "wss://x", false, "", true},
    {"ModeratorSixDigits", "1800", "wss://x", true, "123456", true},
    {"ModeratorHostLower", "1800", "wss://x", true, "host", true},
    {"ModeratorHostUpper", "1800", "wss://x", true, "HOST", true},
    {"ModeratorHostMixed", "1800", "wss://x", true, "hOsT", true},
    {"ModeratorHostWithMoreLetters", "1800", "wss://x", true, "hosts", false},
    {"ModeratorHostWithDigits", "1800", "wss://x", true, "host1", false},
    {"ModeratorDigitsAndLetters", "1800", "wss://x", true, "12ab34", false},
    {"ModeratorEmptyPin", "1800", "wss://x", true, "", true},
    {"ModeratorPinWithBlank", "1800", "wss://x", true, "12 34", false},
    {"ModeratorHostButNoWs", "1800", "", true, "host", false},
    {"ModeratorBadPinNoPhone", "", "wss://x", true, "abc", false},
    {"ListenerLetterPin", "1800", "wss://x", false, "letters", true},
};

// The row name becomes part of the test name. GoogleTest accepts only unique names of letters,
// digits and underscores here, so a new row must not use blanks or repeat a name.
INSTANTIATE_TEST_SUITE_P(Table, MeetingSessionParametersStart, ::testing::ValuesIn(kStartCases),
                         [](const ::testing::TestParamInfo<StartCase>& i) { return i.param.name; });

TEST(MeetingSessionParameters, Defaults) {
  const MeetingSessionParameters p;
  EXPECT_FALSE(p.areValidForStart());
  EXPECT_TRUE(p.enableWelcomePrompt);
  EXPECT_TRUE(p.chatEnabled);
  EXPECT_FALSE(p.isModerator);
  EXPECT_FALSE(p.isPresenter);
  EXPECT_FALSE(p.enableRingingTone);
  EXPECT_FALSE(p.enableBusyTone);
  EXPECT_EQ(0u, p.ringingTimeoutSec);
  EXPECT_EQ(0u, p.busyTimeoutSec);
  EXPECT_EQ(0u, p.sessionId);
  EXPECT_EQ(0u, p.sessionKey);
  EXPECT_EQ(0u, p.mediaFlags);
  EXPECT_TRUE(p.email.empty() && p.phoneNumber.empty() && p.hostPin.empty() &&
              p.remoteAddress.empty() && p.wsURL.empty() && p.callingName.empty() &&
              p.locale.empty() && p.userToken.empty() && p.userPhoneNumber.empty() &&
              p.meetingId.empty());
}

// Empty and zero secrets print as they are: "hostPin=" and "sessionKey=0". The *** of the next
// test therefore appears only once a value is set. There is no line break after the last field.
TEST(MeetingSessionParameters, PrintOfDefaultRecord) {
  EXPECT_EQ("phoneNumber=\nmeetingId=\nhostPin=\nremoteAddress=\nwsURL=\nisModerator=0\n"
            "callingName=\nemail=\nsessionId=0\nsessionKey=0\nisPresenter=0\n"
            "enableWelcomePrompt=1\nlocale=\nuserPhoneNumber=\nenableRingingTone=0\n"
            "ringingTimeoutSec=0\nenableBusyTone=0\nbusyTimeoutSec=0",
            printed(MeetingSessionParameters()));
}

TEST(MeetingSessionParameters, PrintMasksSecretsAndLeavesTheTokenOut) {
  MeetingSessionParameters p = startable();
  p.meetingId = "7654321";
  p.hostPin = "998877";
  p.remoteAddress = "bridge.example.test";
  p.isModerator = true;
  p.callingName = "Ann O'Neil";
  p.email = "ann@example.test";
  p.sessionId = 42;
  p.sessionKey = 31337;
  p.isPresenter = true;
  p.enableWelcomePrompt = false;
  p.locale = "de";
  p.userPhoneNumber = "+4930123456";
  p.enableRingingTone = true;
  p.ringingTimeoutSec = 30;
  p.enableBusyTone = true;
  // The largest 32-bit unsigned value; printed through a signed type it would come out as -1.
  p.busyTimeoutSec = 4294967295u;
  p.userToken = "SECRET-TOKEN-abc";
  p.mediaFlags = 7;
  p.chatEnabled = false;
  const std::string text = printed(p);
  EXPECT_EQ("phoneNumber=18005550100\nmeetingId=7654321\nhostPin=***\n"
            "remoteAddress=bridge.example.test\nwsURL=wss://sbc.example.test/ws\nisModerator=1\n"
            "callingName=Ann O'Neil\nemail=ann@example.test\nsessionId=42\nsessionKey=***\n"
            "isPresenter=1\nenableWelcomePrompt=0\nlocale=de\nuserPhoneNumber=+4930123456\n"
            "enableRingingTone=1\nringingTimeoutSec=30\nenableBusyTone=1\n"
            "busyTimeoutSec=4294967295",
            text);
  // The full comparison above already covers these. The separate searches make a leaked secret
  // show up by itself when the expected text is changed.
  EXPECT_EQ(std::string::npos, text.find("SECRET"));
  EXPECT_EQ(std::string::npos, text.find("998877"));
  EXPECT_EQ(std::string::npos, text.find("31337"));
  // Stops the test here on empty text, because back() on an empty string is undefined.
  ASSERT_FALSE(text.empty());
  EXPECT_NE('\n', text.back());
}

// Sets userToken, mediaFlags and chatEnabled on purpose: they are not printed, so only operator==
// can notice that a copy lost them. The comparison of the printed texts covers just the visible
// fields.
TEST(MeetingSessionParameters, CopyAndAssignKeepEveryField) {
  MeetingSessionParameters p = startable();
  p.userToken = "t";
  p.mediaFlags = 5;
  p.chatEnabled = false;
  p.sessionKey = 9;
  p.hostPin = "host";
  p.meetingId = "m";
  const MeetingSessionParameters copy(p);
  EXPECT_EQ(p, copy);
  MeetingSessionParameters assigned;
  assigned = p;
  EXPECT_EQ(p, assigned);
  EXPECT_EQ(printed(p), printed(assigned));
}

TEST(MeetingSessionParameters, EveryFieldTakesPartInEquality) {
  using P = MeetingSessionParameters;
  // Each entry changes one field to a value that startable() does not have. The flags that default
  // to true, enableWelcomePrompt and chatEnabled, are therefore set to false, the others to true.
  const std::function<void(P&)> changes[] = {
      [](P& p) { p.email = "e"; },
      [](P& p) { p.phoneNumber = "x"; },
      [](P& p) { p.hostPin = "1"; },
      [](P& p) { p.remoteAddress = "r"; },
      [](P& p) { p.wsURL = "w"; },
      [](P& p) { p.callingName = "c"; },
      [](P& p) { p.locale = "l"; },
      [](P& p) { p.userToken = "t"; },
      [](P& p) { p.userPhoneNumber = "u"; },
      [](P& p) { p.isModerator = true; },
      [](P& p) { p.enableWelcomePrompt = false; },
      [](P& p) { p.isPresenter = true; },
      [](P& p) { p.enableRingingTone = true; },
      [](P& p) { p.ringingTimeoutSec = 1; },
      [](P& p) { p.enableBusyTone = true; },
      [](P& p) { p.busyTimeoutSec = 1; },
      [](P& p) { p.chatEnabled = false; },
      [](P& p) { p.meetingId = "m"; },
      [](P& p) { p.sessionId = 1; },
      [](P& p) { p.sessionKey = 1; },
      [](P& p) { p.mediaFlags = 1; },
  };
  // Pins the length of the list. A new field in the record needs its own entry above and a higher
  // number here.
  EXPECT_EQ(21u, sizeof(changes) / sizeof(changes[0]));
  for (size_t i = 0; i < sizeof(changes) / sizeof(changes[0]); ++i) {
    // Both records are made anew in each round, so a difference can come only from the field
    // changed in this round.
    P a = startable(), b = startable();
    changes[i](b);
    EXPECT_FALSE(a == b) << "field " << i;
    // Checked next to operator== because the two operators could be written separately and drift
    // apart.
    EXPECT_TRUE(a != b) << "field " << i;
  }
}

} // namespace
