/*
 * Pins down the exact text and log output of the UCC conversions: chat ids and phone numbers to
 * and from strings, the defaults of a new error, and the reading of one guest record from a
 * key-value packet. Where diagnostics matter, a capture at PNC level is opened before the call and
 * the collected lines are compared word for word, so rewording a log message breaks these tests.
 */
#include "UCC/Types.h"

#include "UCP/PKT/Packets.h"

#include "Log/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> pncTexts(LogTest::ScopedCapture& cap) {
  std::vector<std::string> out;
  for (const auto& e : cap->entries())
    if (e.level == Log::PNC) out.push_back(e.text);
  return out;
}

} // namespace

TEST(UccChatIdText, RoundTripAndBadLengths) {
  EXPECT_EQ(UCC::cid2str(UCP::UNKNOWN_CID), std::string(32, '0'));
  UCP::ChatID id(0x10000000000000ABull, 0x0807060504030201ull);
  const std::string text = UCC::cid2str(id);
  // Each 64-bit half is printed lowest byte first: 0x10000000000000AB becomes AB00000000000010,
  // and the second half follows as 0102030405060708.
  EXPECT_EQ(text, "AB000000000000100102030405060708");
  EXPECT_EQ(UCC::str2cid(text), id);
  EXPECT_EQ(UCC::str2cid("ab000000000000100102030405060708"), id);
  for (const std::string& bad : {std::string(31, '1'), std::string(33, '1')}) {
    // A fresh capture for each length keeps the count at one line per bad string.
    LogTest::ScopedCapture cap(Log::PNC);
    EXPECT_TRUE(UCC::str2cid(bad).isZero());
    const auto lines = pncTexts(cap);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "UCC:: invalid chat ID string [" + bad + "]");
  }
}

TEST(UccPstn, PhoneNumberToUid) {
  const struct {
    const char* number;
    uint64_t uid;
    std::vector<std::string> lines;
  } cases[] = {
      {"+1 (2) 3", UCC::PSTN_UID_FLAG | 123, {}},
      {"12a3", UCC::PSTN_UID_FLAG | 123, {"Bad char 'a' in phone number [12a3]"}},
      {"", UCC::PSTN_UID_FLAG, {"Convert phone number [] to zero UID"}},
      {"abc",
       UCC::PSTN_UID_FLAG,
       {"Bad char 'a' in phone number [abc]", "Bad char 'b' in phone number [abc]",
        "Bad char 'c' in phone number [abc]", "Convert phone number [abc] to zero UID"}},
  };
  for (const auto& c : cases) {
    LogTest::ScopedCapture cap(Log::PNC);
    EXPECT_EQ(UCC::phoneNumber2PstnUID(c.number), c.uid) << c.number;
    EXPECT_EQ(pncTexts(cap), c.lines) << c.number;
  }
}

TEST(UccPstn, UidToPhoneNumberAppends) {
  // The prefix must survive, because the function appends to the string instead of replacing it.
  std::string s = "tel:";
  UCC::pstnUID2PhoneNumber(UCC::PSTN_UID_FLAG | 123, s);
  EXPECT_EQ(s, "tel:+123");
  std::string z;
  // A zero number yields the plus sign alone, with no digit 0.
  UCC::pstnUID2PhoneNumber(UCC::PSTN_UID_FLAG, z);
  EXPECT_EQ(z, "+");
  EXPECT_TRUE(UCC::isPstnUID(UCC::PSTN_UID_FLAG | 5));
  EXPECT_FALSE(UCC::isPstnUID(5));
}

TEST(UccError, Defaults) {
  RefCounting::Ptr<UCC::Error> e(new UCC::Error(3), RefCounting::Adopt);
  EXPECT_EQ(e->level, 3u);
  EXPECT_EQ(e->category, 0u);
  EXPECT_EQ(e->code, 0x10000u);
  EXPECT_TRUE(e->message.empty());
  EXPECT_TRUE(e->details.empty());
}

TEST(UccGuestInfo, ListRecordStopsAtMarker) {
  // Guest id, aid and time skipped, id text, name, the two values, the
  // delimiter, then an entry of the next record.
  UCP::PKT::RosterItems p(0u);
  p.kvAddU64(UCP::KN_UID, 77);
  p.kvAddU32(UCP::KN_AID, 1);
  p.kvAddU64(UCP::KN_TIME, 2);
  p.kvAddStr(UCP::KN_GUEST_ID, std::string("77"));
  p.kvAddStr(UCP::KN_NAME, std::string("Ann"));
  p.kvAddU64(UCP::KN_USER_ID, 5);
  p.kvAddU64(UCP::KN_GUEST_VALUE2, 6);
  // Key 99 is 0x63, which appears in the expected log line as 03000063 with the U32 type in the
  // top byte.
  p.kvAddU32(99, 1);
  p.kvAddDelimiter();
  p.kvAddU32(UCP::KN_COUNT, 3);
  LogTest::ScopedCapture cap(Log::PNC);
  UCC::GuestInfo g;
  UCP::PKT::KVPacket::Iterator it = p.begin();
  g.loadInfo(it);
  EXPECT_EQ(g.id, 77u);
  EXPECT_EQ(g.idText, "77");
  EXPECT_EQ(g.name, "Ann");
  EXPECT_EQ(g.value1, 5u);
  EXPECT_EQ(g.value2, 6u);
  // The iterator is left behind the delimiter, on the first entry of the next record, so a caller
  // can go on reading from there.
  ASSERT_TRUE(it.isValid());
  EXPECT_EQ(it.key(), UCP::KN_COUNT);
  EXPECT_EQ(pncTexts(cap),
            std::vector<std::string>{"UCC:: Skip KV attribute 03000063 in guest info"});
}
