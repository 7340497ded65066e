// The presence handler's identifier texts and file helpers, as tables of
// texts and the FLT lines they leave.

#include "UI/handlers/PresenceUI.h"

#include "Log/LogCapture.h"
#include "UCP/Types.h"
#include "UIValue/TextConvert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace presenceidstest {

// The largest 64-bit id. It has twenty digits, the width ID2STR pads to, and it is also what the
// text "-1" reads back as.
const uint64_t kMax = UINT64_MAX;

// Gives the FLT texts in logged order and skips entries of other levels, so an empty result means
// that nothing was logged at FLT.
std::vector<std::string> fltTexts(LogTest::ScopedCapture& log) {
  std::vector<std::string> out;
  for (const LogTest::Entry& e : log->entries())
    if (e.level == Log::FLT) out.push_back(e.text);
  return out;
}

// ID2STR pads with zeros to twenty digits, so its texts sort in the same order as the numbers.
// UID_2_STR does not pad, and UID2JID puts "u" before the plain decimal.
TEST(PresenceHandlerIds, NumbersAreTwentyDigitTextsAndUserIdsPlainDecimal) {
  EXPECT_EQ("00000000000000000000", CPresenceUI::ID2STR(0));
  EXPECT_EQ("00000000000000000042", CPresenceUI::ID2STR(42));
  EXPECT_EQ("18446744073709551615", CPresenceUI::ID2STR(kMax));
  // A value with the top bit of a 32-bit word set: passing through a signed 32-bit type would
  // print a wrong, far larger number.
  EXPECT_EQ("00000000004294967295", CPresenceUI::ID2STR(0xFFFFFFFFu));
  EXPECT_EQ("0", CPresenceUI::UID_2_STR(0));
  EXPECT_EQ("18446744073709551615", CPresenceUI::UID_2_STR(kMax));
  EXPECT_EQ("u0", CPresenceUI::UID2JID(0));
  EXPECT_EQ("u42", CPresenceUI::UID2JID(42));
}

// A result of 0 does not by itself mean failure: "" and "0" give 0 silently, while a malformed
// text gives 0 with an FLT line.
TEST(PresenceHandlerIds, IdTextsReadBackOrGiveZeroWithTheirLine) {
  struct Row {
    std::string text;
    uint64_t id;
    bool logged;
  };
  // A sign is accepted and "-1" wraps to the largest value. One above the maximum gives 0 instead
  // of wrapping or stopping at the limit, and a blank on either side makes the text invalid.
  const std::vector<Row> rows = {
      {"", 0, false},
      {"0", 0, false},
      {"42", 42, false},
      {"+42", 42, false},
      {"-1", kMax, false},
      {"18446744073709551615", kMax, false},
      {"00000000000000000007", 7, false},
      {"12a", 0, true},
      {"18446744073709551616", 0, true},
      {"99999999999999999999999", 0, true},
      {" 5", 0, true},
      {"5 ", 0, true},
      {"0x10", 0, true},
      {"--1", 0, true},
      {"-", 0, true},
  };
  for (const Row& r : rows) {
    for (auto read : {&CPresenceUI::STR2ID, &CPresenceUI::STR_2_UID}) {
      // A fresh capture for each reader, so the line left by the first is not counted for the
      // second.
      LogTest::ScopedCapture log(Log::FLT);
      EXPECT_EQ(r.id, read(r.text)) << r.text;
      EXPECT_EQ(r.logged ? std::vector<std::string>{"Invalid ID: " + r.text}
                         : std::vector<std::string>(),
                fltTexts(log))
          << r.text;
    }
  }
}

// Without the leading "u" the result is 0 and nothing is logged. With it, the rest is read as a
// number, and the line quotes only that rest: "u4x" logs "4x". A bare "u" is logged, although
// STR_2_UID takes an empty text silently.
TEST(PresenceHandlerIds, UserJidsNeedTheirPrefix) {
  struct Row {
    std::string jid;
    uint64_t uid;
    const char* line;
  };
  const std::vector<Row> rows = {
      {"u42", 42, nullptr},   {"42", 0, nullptr},        {"", 0, nullptr},
      {"r42", 0, nullptr},    {"u", 0, "Invalid UID: "}, {"u4x", 0, "Invalid UID: 4x"},
      {"u-1", kMax, nullptr},
  };
  for (const Row& r : rows) {
    LogTest::ScopedCapture log(Log::FLT);
    EXPECT_EQ(r.uid, CPresenceUI::JID2UID(r.jid)) << r.jid;
    EXPECT_EQ(r.line ? std::vector<std::string>{r.line} : std::vector<std::string>(), fltTexts(log))
        << r.jid;
  }
}

TEST(PresenceHandlerIds, ChatIdTextsAreThirtyTwoHexDigitsInMemoryOrder) {
  // Each word is written lowest byte first: 0x0807060504030201 becomes 01 02 up to 08, and the
  // second word begins with its low byte ff. That byte also shows that values above 7f stay two
  // digits.
  const UCP::ChatID id(0x0807060504030201ull, 0x100F0E0D0C0B0AFFull);
  const std::string text = CPresenceUI::CID_2_STR(id);
  EXPECT_EQ("0102030405060708ff0a0b0c0d0e0f10", text);
  EXPECT_TRUE(id == CPresenceUI::STR_2_CID(text));
  // The zero id gives an empty text and not 32 zeros; the loop below shows that the empty text
  // reads back as zero.
  EXPECT_EQ("", CPresenceUI::CID_2_STR(UCP::ChatID()));
  LogTest::ScopedCapture log(Log::FLT);
  // Texts of 31, 33 and 0 digits: a wrong length gives the zero id without an FLT line.
  for (const std::string& bad : {text.substr(1), text + "0", std::string()})
    EXPECT_TRUE(CPresenceUI::STR_2_CID(bad).isZero()) << bad;
  EXPECT_TRUE(fltTexts(log).empty());
}

// A room jid is "r" and the second word in decimal. The first word is lost, so an id read back
// from a jid must not be compared whole with the one it came from.
TEST(PresenceHandlerIds, RoomJidsCarryTheSecondWordOnly) {
  const UCP::ChatID id(0x1122334455667788ull, 123456789012345ull);
  EXPECT_EQ("r123456789012345", CPresenceUI::CID2JID(id));
  const UCP::ChatID back = CPresenceUI::JID2CID(CPresenceUI::CID2JID(id));
  EXPECT_EQ(id.second, back.second);
  EXPECT_NE(id.first, back.first) << "a fresh first word";
  EXPECT_EQ("r18446744073709551615", CPresenceUI::CID2JID(UCP::ChatID(1, kMax)));
  struct Row {
    std::string jid;
    const char* line;
  };
  // A missing "r" is silent, while a bad number after it is logged without the prefix. The last
  // row is one above the 64-bit maximum.
  for (const Row& r : {Row{"u7", nullptr}, Row{"", nullptr}, Row{"7", nullptr},
                       Row{"r", "Invalid CID: "}, Row{"rx1", "Invalid CID: x1"},
                       Row{"r18446744073709551616", "Invalid CID: 18446744073709551616"}}) {
    LogTest::ScopedCapture log(Log::FLT);
    EXPECT_TRUE(CPresenceUI::JID2CID(r.jid).isZero()) << r.jid;
    EXPECT_EQ(r.line ? std::vector<std::string>{r.line} : std::vector<std::string>(), fltTexts(log))
        << r.jid;
  }
}

// Each unit holds the whole size rounded down, not a remainder: 3221225472 bytes are 3 gigabytes
// and also 3072 megabytes. Bytes are filled only below 1024, so 1536 gives 1 kilobyte and 0 bytes.
TEST(PresenceHandlerIds, FileSizesInWholeUnits) {
  struct Row {
    uint64_t bytes;
    const char* json;
  };
  for (const Row& r :
       {Row{0, "{\"gigabytes\":0,\"megabytes\":0,\"kilobytes\":0,\"bytes\":0}"},
        Row{1023, "{\"gigabytes\":0,\"megabytes\":0,\"kilobytes\":0,\"bytes\":1023}"},
        Row{1024, "{\"gigabytes\":0,\"megabytes\":0,\"kilobytes\":1,\"bytes\":0}"},
        Row{1536, "{\"gigabytes\":0,\"megabytes\":0,\"kilobytes\":1,\"bytes\":0}"},
        Row{3221225472ull,
            "{\"gigabytes\":3,\"megabytes\":3072,\"kilobytes\":3145728,\"bytes\":0}"},
        Row{314572801ull, "{\"gigabytes\":0,\"megabytes\":300,\"kilobytes\":307200,\"bytes\":0}"}})
    EXPECT_EQ(r.json,
              aux::w2utf(CPresenceUI::getFileSize(r.bytes).to_string(sciter::ConvertJsonLiteral)))
        << r.bytes;
}

TEST(PresenceHandlerIds, PathsSplitAtTheLastSlashElseTheLastBackslash) {
  struct Row {
    const char *path, *dir, *name;
  };
  for (const Row& r :
       {Row{"file:///tmp/a.txt", "/tmp", "a.txt"}, Row{"/tmp/a.txt", "/tmp", "a.txt"},
        Row{"C:\\docs\\a.txt", "C:\\docs", "a.txt"}, Row{"a/b\\c", "a", "b\\c"},
        Row{"/x/file:///y/z", "/x//y", "z"}, Row{"/a/", "/a", ""},
        Row{"plain", "plain", "plain"}}) {
    // Both outputs start filled, so one left untouched would fail, as with the empty name of
    // "/a/".
    std::string dir = "old", name = "old";
    CPresenceUI::getDirFileName(r.path, dir, name);
    EXPECT_EQ(r.dir, dir) << r.path;
    EXPECT_EQ(r.name, name) << r.path;
  }
}

} // namespace presenceidstest
