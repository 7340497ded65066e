// Notices, result codes and the call-line value types.

#include "Recording.h"
#include "SIPNotice.h"
#include "VoIPClient.h"
#include "VoIPException.h"
#include "VoIPNotice.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using kvx::SIPNotice;
using kvx::VoIPClient;

// Looking up an absent name throws instead of returning empty text, so hasAttribute() is the way
// to ask first.
TEST(VoIPNotice, Attributes) {
  kvx::VoIPNotice n;
  EXPECT_FALSE(n.hasAttribute("a"));
  // FAIL() is reached only when attribute() returns. The handler takes VoIPException alone, so an
  // exception of another type would still fail the test.
  try {
    n.attribute("missing");
    FAIL() << "no exception";
  } catch (const kvx::VoIPException& e) {
    EXPECT_STREQ("Failed to find attribute 'missing' in notice", e.what());
  }
  // A number is stored as its decimal text: the int -42 reads back as "-42".
  n.setAttribute("n", -42);
  n.setAttribute("s", "text");
  n.setAttribute("s2", std::string("other"));
  EXPECT_EQ("-42", n.attribute("n"));
  EXPECT_EQ("text", n.attribute("s"));
  n.setAttribute("s", "replaced");
  EXPECT_EQ("replaced", n.attribute("s"));
  EXPECT_TRUE(n.hasAttribute("s2"));
  EXPECT_STREQ("", kvx::VoIPException().what());
}

// Changes made to the copy must not show in the source notice, while both go on pointing at one
// session.
TEST(SIPNotice, CopyIsAValueSharingTheSession) {
  auto session = boost::shared_ptr<voiptest::RecordingSession>(new voiptest::RecordingSession());
  SIPNotice a(SIPNotice::TypeSetMedia, session);
  a.setAttribute("set_media", 1);
  a.setMedia({VoIPClient::MediaInfo(VoIPClient::MT_Audio, -1)});
  SIPNotice b = a;
  // Both the attribute and the media list change after the copy. If the two notices shared that
  // storage, a would read "0" and hold no media below.
  b.setAttribute("set_media", "0");
  b.setMedia({});
  EXPECT_EQ("1", a.attribute("set_media"));
  EXPECT_EQ(1u, a.media().size());
  EXPECT_EQ("0", b.attribute("set_media"));
  EXPECT_EQ(a.session(), b.session());
  EXPECT_EQ(SIPNotice::TypeSetMedia, b.type());
}

// Each case passes the same result code, EC_StartFailed, so the expected lines differ by callback.
// The hold line alone carries a second value, 0, for a notice that had no attribute set.
TEST(SIPNotice, AcknowledgeReachesTheTypesCallback) {
  const struct {
    SIPNotice::Type type;
    const char* call; // null: nothing
  } cases[] = {
      {SIPNotice::TypeStart, "callStarted 5"},
      {SIPNotice::TypeStop, "callHungUp 5"},
      {SIPNotice::TypeHold, "callHeld 5 0"},
      {SIPNotice::TypeDTMF, "DTMFSent 5"},
      {SIPNotice::TypeRTMessage, "messageSent 5"},
      {SIPNotice::TypeChatMessage, "chatMessageSent 5"},
      {SIPNotice::TypeNone, nullptr},
      {static_cast<SIPNotice::Type>(3), nullptr},
      {SIPNotice::TypeSetMedia, nullptr},
      {static_cast<SIPNotice::Type>(9), nullptr},
      {SIPNotice::TypeVQR, nullptr},
      {static_cast<SIPNotice::Type>(14), nullptr},
  };
  // A new session per case keeps one case's log out of the next. The size check also rules out a
  // second callback, and it must come before lines[0] is read.
  for (const auto& tc : cases) {
    auto session = boost::shared_ptr<voiptest::RecordingSession>(new voiptest::RecordingSession());
    SIPNotice(tc.type, session).acknowledge(VoIPClient::EC_StartFailed);
    const auto lines = session->log.lines();
    if (tc.call) {
      ASSERT_EQ(1u, lines.size()) << tc.type;
      EXPECT_EQ(tc.call, lines[0]);
    } else {
      EXPECT_TRUE(lines.empty()) << tc.type;
    }
  }
  // Without a session nothing is acknowledged (and nothing breaks).
  SIPNotice(SIPNotice::TypeStop, nullptr).acknowledge(VoIPClient::EC_Success);
}

TEST(VoIPClientTypes, CallInfoJSON) {
  VoIPClient::CallInfo info;
  info.deserialize("{\"SbcUrl\":\"wss://sbc/\",\"ToNumber\":\"899\",\"UserName\":\"Ann\","
                   "\"UserEmail\":\"a@b\",\"UserNumber\":\"7\",\"UserToken\":\"t\","
                   "\"ChatMode\":1,\"SessionId\":12,\"SessionKey\":4000000000}");
  EXPECT_EQ("wss://sbc/", info.sbcURL);
  EXPECT_EQ("899", info.toNumber);
  EXPECT_EQ("Ann", info.userName);
  EXPECT_EQ("a@b", info.userEmail);
  EXPECT_EQ("7", info.userNumber);
  EXPECT_EQ("t", info.userToken);
  EXPECT_EQ(1u, info.chatMode);
  EXPECT_EQ(12u, info.sessionId);
  // 4000000000 lies above 2147483647, the largest signed 32-bit value, so the key has to be parsed
  // and kept as unsigned.
  EXPECT_EQ(4000000000u, info.key);

  VoIPClient::CallInfo empty;
  empty.deserialize("{}");
  EXPECT_EQ("", empty.toNumber);
  EXPECT_EQ(0u, empty.chatMode) << "a missing chat mode reads 0, not the default 3";
  EXPECT_EQ(0u, empty.key);
  EXPECT_EQ(3u, VoIPClient::CallInfo().chatMode);

  // The round trip starts from the parsed object, so the large key passes through both directions.
  const std::string json = info.serialize();
  VoIPClient::CallInfo back;
  back.deserialize(json);
  EXPECT_EQ(info.userToken, back.userToken);
  EXPECT_EQ(info.key, back.key);
  EXPECT_EQ(info.chatMode, back.chatMode);
}

// The quotes and the line break in the text must be escaped to survive as JSON, and meta has to
// travel as a plain string: {x} is not valid JSON by itself.
TEST(VoIPClientTypes, ChatMessageJSON) {
  VoIPClient::ChatMessage m{"1", "2", "he said \"hi\"\n", "{x}"};
  std::string json;
  m.serializeTo(json);
  VoIPClient::ChatMessage back;
  back.deserialize(json);
  EXPECT_EQ(m.from, back.from);
  EXPECT_EQ(m.to, back.to);
  EXPECT_EQ(m.text, back.text);
  EXPECT_EQ(m.meta, back.meta);
}

// Comparing the whole string fixes the key names, their order, the absence of blanks and the
// unquoted numbers. Slashes stay as they are, while the quotes in the name gain a backslash.
TEST(VoIPClientTypes, CallInfoSerialisesTheNineKeysInOrder) {
  VoIPClient::CallInfo info;
  info.sbcURL = "https://sbc/";
  info.toNumber = "899";
  info.userName = "A \"B\"";
  info.userEmail = "a@b";
  info.userNumber = "7";
  info.userToken = "t";
  info.chatMode = 2;
  info.sessionId = 12;
  info.key = 4000000000u;
  EXPECT_EQ("{\"SbcUrl\":\"https://sbc/\",\"ToNumber\":\"899\",\"UserName\":\"A \\\"B\\\"\","
            "\"UserEmail\":\"a@b\",\"UserNumber\":\"7\",\"UserToken\":\"t\",\"ChatMode\":2,"
            "\"SessionId\":12,\"SessionKey\":4000000000}",
            info.serialize());
  // Keys are written even when their fields were not set, with the constructor's ChatMode of 3.
  EXPECT_EQ("{\"SbcUrl\":\"\",\"ToNumber\":\"\",\"UserName\":\"\",\"UserEmail\":\"\","
            "\"UserNumber\":\"\",\"UserToken\":\"\",\"ChatMode\":3,\"SessionId\":0,"
            "\"SessionKey\":0}",
            VoIPClient::CallInfo().serialize());
}

TEST(VoIPClientTypes, MediaInfoIsOrderedByTypeAlone) {
  VoIPClient::MediaInfo a(VoIPClient::MT_Audio, 2), v(VoIPClient::MT_Video, -1);
  // Audio sorts before video although its codec, 2, is greater than video's -1: the codec takes no
  // part.
  EXPECT_TRUE(a < v);
  EXPECT_EQ(VoIPClient::MM_SendRecv, v.mode);
  EXPECT_EQ(-1, v.codec);
  EXPECT_EQ(2, a.codec);
  EXPECT_EQ(-1, VoIPClient::MediaInfo().codec);
  // The two audio entries differ in mode and codec, yet neither is less than the other, so the set
  // treats them as equal.
  std::set<VoIPClient::MediaInfo> set{
      a, VoIPClient::MediaInfo(VoIPClient::MT_Audio, VoIPClient::MM_RecvOnly, 9)};
  ASSERT_EQ(1u, set.size()) << "one entry per type";
  EXPECT_EQ(2, set.begin()->codec) << "the first entry of a type stays";
}

TEST(SBCInfo, FieldsStartEmptyAndKeepWhatIsSet) {
  RefObj::Ptr<kvx::SBCInfo> info(new kvx::SBCInfo(), RefCounting::Adopt);
  EXPECT_EQ(0u, info->sid());
  EXPECT_EQ("", info->gwURL());
  // The values differ from field to field (sid 7, key 8, rtpKey 9), so a setter that wrote to a
  // neighbouring field would be noticed when they are read back.
  info->setSid(7);
  info->setKey(8);
  info->setRtpKey(9);
  info->setVersion(65545);
  info->setWelcomeTime(123);
  info->setGwURL("wss://gw");
  info->setVqr("k-30");
  info->setStun("s:3478");
  info->setIpv6Prefix("2001:db8::");
  info->setLocalIPv4("7F000001");
  EXPECT_EQ(7u, info->sid());
  EXPECT_EQ(8u, info->key());
  EXPECT_EQ(9u, info->rtpKey());
  EXPECT_EQ(65545u, info->version());
  EXPECT_EQ(123u, info->welcomeTime());
  EXPECT_EQ("wss://gw", info->gwURL());
  EXPECT_EQ("k-30", info->vqr());
  EXPECT_EQ("s:3478", info->stun());
  EXPECT_EQ("2001:db8::", info->ipv6Prefix());
  EXPECT_EQ("7F000001", info->localIPv4());
}

} // namespace
