// Byte tables written by hand from the wire layout; the writers must give
// exactly these bytes and the readers must take them back.
#include "UcpTestUtil.h"

#include "Exception/Exception.h"
#include "UCP/PKT/Packets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace UCP;
using namespace UCP::PKT;
using ucptest::hexOf;
using ucptest::norm;
using ucptest::Received;
using ucptest::unhex;

namespace {

const ChatID kCid(0x1000000000000001ull, 0x0203);
const char* kCidHex = "0100000000000010 0302000000000000";

struct PacketDeleter {
  void operator()(BasePacket* p) const { p->release(); }
};
template <class T> using Owned = std::unique_ptr<T, PacketDeleter>;

std::string throwText(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "(no exception)";
}

} // namespace

TEST(UcpHeader, PingAndOkHeaders) {
  Owned<Ping> ping(new Ping());
  EXPECT_EQ(hexOf(*ping), norm("30000000 00000000 03000000 00000000" + std::string(64, '0')));
  Owned<Ok> ok(new Ok(7, 0));
  EXPECT_EQ(hexOf(*ok), norm("10000000 03000000 01000000 07000000"));
  ok->addFlags(PF_REMOVE | PF_HISTORY | PF_FROM_GUEST | PF_TO_GUEST | PF_COMMIT | PF_NOTIFY_OPTION);
  EXPECT_EQ(hexOf(*ok), norm("10000000 0f000f00 01000000 07000000"));
  Owned<Bye> bye(new Bye());
  EXPECT_EQ(hexOf(*bye), norm("10000000 00000000 08000000 00000000"));
  Owned<StartTLS> tls(new StartTLS());
  EXPECT_EQ(hexOf(*tls), norm("10000000 00000000 04000000 00000000"));
}

TEST(UcpHeader, ReceivedHeaderFields) {
  Received<Ok> ok("10000000 03000000 01000000 2a000000");
  EXPECT_EQ(ok->packetSize(), 16u);
  EXPECT_EQ(ok->flags(), PF_RESPONSE | PF_FINAL);
  EXPECT_EQ(ok->type(), 1u);
  EXPECT_EQ(ok->cookie(), 42u);
  EXPECT_FALSE(ok->begin().isValid());
}

struct EntryCase {
  const char* name;
  std::function<void(KVPacket&)> write;
  std::string hex;
  std::function<void(const KVPacket::Iterator&)> check;
};

TEST(UcpEntries, EachTypeWrittenAndReadBack) {
  const std::string s254(254, 'x'), s255(255, 'x');
  std::string h254, h255;
  for (int i = 0; i < 254; ++i)
    h254 += "78";
  h255 = h254 + "78";
  const std::vector<EntryCase> cases = {
      {"delimiter", [](KVPacket& p) { p.kvAddDelimiter(); }, "00000000",
       [](const KVPacket::Iterator& it) {
         EXPECT_TRUE(it.isMarker());
         EXPECT_EQ(it.keyWord(), 0u);
       }},
      {"object", [](KVPacket& p) { p.kvStartObject(0x4C); }, "4c000000",
       [](const KVPacket::Iterator& it) {
         EXPECT_TRUE(it.isMarker());
         EXPECT_EQ(it.key(), 76u);
       }},
      {"u32", [](KVPacket& p) { p.kvAddU32(21, 0x01020304); }, "15000003 04030201",
       [](const KVPacket::Iterator& it) { EXPECT_EQ(it.u32(), 0x01020304u); }},
      {"s32", [](KVPacket& p) { p.kvAddI32(41, -2); }, "29000004 feffffff",
       [](const KVPacket::Iterator& it) { EXPECT_EQ(it.i32(), -2); }},
      {"u64", [](KVPacket& p) { p.kvAddU64(19, 0x1122334455667788ull); },
       "13000005 8877665544332211",
       [](const KVPacket::Iterator& it) { EXPECT_EQ(it.u64(), 0x1122334455667788ull); }},
      {"chatid", [](KVPacket& p) { p.kvAddCID(22, kCid); }, std::string("16000006 ") + kCidHex,
       [](const KVPacket::Iterator& it) { EXPECT_EQ(it.cid(), kCid); }},
      {"udinfo", [](KVPacket& p) { p.kvAddUserDataInfo(42, 1, 5); },
       "2a000007 01000000 0500000000000000",
       [](const KVPacket::Iterator& it) {
         UserDataInfo u;
         it.getUserDataInfo(u);
         EXPECT_EQ(u.key, 1u);
         EXPECT_EQ(u.value, 5u);
       }},
      {"str0", [](KVPacket& p) { p.kvAddStr(15, std::string()); }, "0f000001 00",
       [](const KVPacket::Iterator& it) {
         std::string s = "x";
         it.getStr(s);
         EXPECT_EQ(s, "");
       }},
      {"str254", [&](KVPacket& p) { p.kvAddStr(15, s254); }, "0f000001 fe" + h254,
       [&](const KVPacket::Iterator& it) {
         Utils::EString s;
         it.getStr(s);
         EXPECT_EQ(s.str(), s254);
       }},
      {"str255", [&](KVPacket& p) { p.kvAddStr(15, s255); }, "0f000002 ff000000" + h255,
       [&](const KVPacket::Iterator& it) {
         Utils::EConstData d;
         it.getData(d);
         EXPECT_EQ(d.copy(), s255);
       }},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.name);
    Owned<RosterItems> p(new RosterItems(0u));
    c.write(*p);
    const std::string bytes = unhex(c.hex);
    EXPECT_EQ(p->packetSize(), p->size());
    EXPECT_EQ(p->size(), 16 + bytes.size());
    EXPECT_EQ(hexOf(p->data() + 16, p->size() - 16), norm(c.hex));
    // Read back from bytes built by hand, not from the writer.
    char size[4];
    putLE32(size, static_cast<uint32_t>(16 + bytes.size()));
    const std::string header = hexOf(size, 4) + "00000000 0a000000 00000000";
    Received<RosterItems> r(header + c.hex);
    KVPacket::Iterator it = r->begin();
    ASSERT_TRUE(it.isValid());
    c.check(it);
    it.next();
    EXPECT_FALSE(it.isValid());
  }
}

TEST(UcpEntries, LengthsOfStringEntries) {
  // 254 bytes: short form (259); 255 bytes: long form (263); empty: 5.
  for (auto [n, len] : std::vector<std::pair<unsigned, unsigned>>{{254, 259}, {255, 263}, {0, 5}}) {
    Owned<RosterItems> p(new RosterItems(0u));
    p->kvAddStr(15, std::string(n, 'y'));
    EXPECT_EQ(p->size(), 16 + len) << n;
  }
}

TEST(UcpEntries, AllocDataFilledInPlace) {
  Owned<RosterItems> p(new RosterItems(0u));
  Utils::EData d;
  p->kvAllocData(58, 3, d);
  d.fill("abc", 3);
  EXPECT_EQ(hexOf(p->data() + 16, p->size() - 16), norm("3a000001 03 616263"));
  EXPECT_EQ(p->packetSize(), 24u);
}

TEST(UcpEntries, SearchesAndReplace) {
  Received<RosterItems> r("3c000000 00000000 0a000000 00000000"
                          "13000005 0100000000000000"
                          "0f000001 02 6869"
                          "15000003 09000000"
                          "13000005 0200000000000000"
                          "11000001 00");
  EXPECT_EQ(r->kvLastU64(19), 2u);
  EXPECT_EQ(r->kvLastU64(99), 0u);
  EXPECT_EQ(r->kvFindEStr(15).str(), "hi");
  EXPECT_TRUE(r->kvFindEStr(16).empty());
  EXPECT_EQ(r->kvFindU32(21, 7), 9u);
  EXPECT_EQ(r->kvFindU32(22, 7), 7u);
  EXPECT_EQ(throwText([&] { r->kvLastU64(15); }), "KV Entry 0x0100000F type mismatch, need U64");
  r->kvReplaceU64(19, 0x55);
  EXPECT_EQ(hexOf(r->data() + 16, 12), norm("13000005 5500000000000000"));
  const unsigned before = r->size();
  r->kvReplaceU64(20, 3);
  EXPECT_EQ(r->size(), before + 12);
  EXPECT_EQ(r->packetSize(), before + 12);
  EXPECT_EQ(r->kvLastU64(20), 3u);
}

TEST(UcpValidation, FailureTexts) {
  const struct {
    const char* tail;
    const char* text;
  } cases[] = {
      {"010203", "Bad entry in KVPacket, remain size is 3 (less then 4 bytes)"},
      {"0f000001", "Bad entry in KVPacket, too small bytes for String 4 (less then 5 bytes)"},
      {"13000005 01000000",
       "Bad entry in KVPacket for key 0x05000013, remain size is 8 but need 12"},
      {"0f000009", "Bad entry in KVPacket unknown type for key 0x0900000F"},
      {"0f0000ff 00000000", "Bad entry in KVPacket unknown type for key 0xFF00000F"},
      {"0f000002 0100",
       "Bad entry in KVPacket, too small bytes for String32 6 (less then 8 bytes)"},
      // A length word near 4 GiB must not wrap the check.
      {"0f000002 ffffffff 41",
       "Bad entry in KVPacket for key 0x0200000F, remain size is 9 but need 4294967303"},
      {"0f000001 05 41", "Bad entry in KVPacket for key 0x0100000F, remain size is 6 but need 10"},
      {"16000006 0000", "Bad entry in KVPacket for key 0x06000016, remain size is 6 but need 20"},
  };
  for (const auto& c : cases) {
    const std::string tail = unhex(c.tail);
    std::string bytes = unhex("00000000 00000000 0a000000 00000000") + tail;
    bytes[0] = static_cast<char>(bytes.size());
    Owned<BasePacket> p(ucptest::receive(bytes));
    const KVPacket& kv = static_cast<const KVPacket&>(*p);
    EXPECT_EQ(throwText([&] { kv.begin().isValid(); }), c.text) << c.tail;
  }
}

TEST(UcpValidation, NextEndsOnOverrunButFailsOnUnknownType) {
  Received<RosterItems> r("16000000 00000000 0a000000 00000000 0f000001 05 41");
  KVPacket::Iterator it = r->begin();
  it.next();
  EXPECT_EQ(it.remain(), 0u);
  EXPECT_FALSE(it.isValid());
  Received<RosterItems> bad("14000000 00000000 0a000000 00000000 0f000009");
  KVPacket::Iterator it2 = bad->begin();
  EXPECT_EQ(throwText([&] { it2.next(); }),
            "Bad entry in KVPacket unknown type for key 0x0900000F");
}

TEST(UcpValidation, AccessorTypeMismatchTexts) {
  Received<RosterItems> r("1c000000 00000000 0a000000 00000000 15000003 01000000 0f000001 00");
  KVPacket::Iterator u = r->begin();
  KVPacket::Iterator s = u;
  s.next();
  std::string str;
  Utils::EConstData d;
  UserDataInfo ud;
  ChatID id;
  EXPECT_EQ(throwText([&] { u.i32(); }), "KV Entry 0x03000015 type mismatch, need S32");
  EXPECT_EQ(throwText([&] { u.u64(); }), "KV Entry 0x03000015 type mismatch, need U64");
  EXPECT_EQ(throwText([&] { u.cid(id); }), "KV Entry 0x03000015 type mismatch, need CHATID");
  EXPECT_EQ(throwText([&] { u.getStr(str); }), "KV Entry 0x03000015 type mismatch, need String");
  EXPECT_EQ(throwText([&] { u.getData(d); }), "KV Entry 0x03000015 type mismatch, need String");
  EXPECT_EQ(throwText([&] { u.getUserDataInfo(ud); }),
            "KV Entry 0x03000015 type mismatch, need UD_INFO");
  EXPECT_EQ(throwText([&] { s.u32(); }), "KV Entry 0x0100000F type mismatch, need U32");
}

TEST(UcpAMessage, FixedPartAndChatItem) {
  EChatMessage m;
  m.ts = 0x0000000500000001ull;
  m.fromUid = 0x2A;
  m.toUid = 0x1F;
  m.text = "hi";
  Owned<ChatMessage> p(new ChatMessage(kCid, 0x11223344, m));
  const std::string hex = std::string("67000000 00000000 12000000 00000000") + kCidHex +
                          "44332211 00000000 1f00000000000000 2a00000000000000"
                          "0100000005000000 0000000000000000" +
                          std::string(48, '0') + "0f000001 02 6869";
  EXPECT_EQ(hexOf(*p), norm(hex));
  Received<ChatMessage> r(hex);
  EXPECT_EQ(r->chatId(), kCid);
  EXPECT_EQ(r->aid(), 0x11223344u);
  EXPECT_EQ(r->toUid(), 0x1Fu);
  EXPECT_EQ(r->fromUid(), 0x2Au);
  EXPECT_EQ(r->ts(), 0x0000000500000001ull);
  EChatMessage back;
  back.load(*r);
  EXPECT_EQ(back.text.str(), "hi");
  EXPECT_EQ(back.fromUid, 0x2Au);
}

TEST(UcpAMessage, ChatMessageSaveOrderAndFlags) {
  const std::string reactions = unhex("01000000 0200000000000000");
  EChatMessage m;
  m.text = "a";
  m.altText = "b";
  m.data = "c";
  m.fromGuestId = "d";
  m.fromGuestName = "e";
  m.toGuestId = "f";
  m.toGuestName = "g";
  m.userData = "h";
  m.linkPreview = "i";
  m.mdsStatus = "j";
  m.mdsDetails = "k";
  m.reactions = Utils::EConstData(reactions);
  m.mark = 4;
  m.fromGuest = m.toGuest = true;
  Owned<ChatMessage> p(new ChatMessage(kCid, 1, m));
  const std::string keys = "0f000001 01 61 39000001 01 62 10000001 01 63 1f000001 01 64"
                           "20000001 01 65 21000001 01 66 22000001 01 67 11000001 01 68"
                           "40000001 01 69 45000001 01 6a 46000001 01 6b"
                           "3a000001 0c 01000000 0200000000000000 44000003 04000000";
  EXPECT_EQ(hexOf(p->data() + 96, p->size() - 96), norm(keys));
  EXPECT_EQ(p->flags(), PF_FROM_GUEST | PF_TO_GUEST);
  std::string hex = hexOf(p->data(), 96) + keys;
  Received<ChatMessage> r(hex);
  EChatMessage b;
  b.load(*r);
  EXPECT_TRUE(b.fromGuest);
  EXPECT_TRUE(b.toGuest);
  EXPECT_EQ(b.text.str() + b.altText.str() + b.data.str() + b.fromGuestId.str() +
                b.fromGuestName.str() + b.toGuestId.str() + b.toGuestName.str() + b.userData.str() +
                b.linkPreview.str() + b.mdsStatus.str() + b.mdsDetails.str(),
            "abcdefghijk");
  EXPECT_EQ(b.mark, 4u);
  DataRecords rec(b.reactions, 12);
  ASSERT_EQ(rec.count(), 1u);
  EXPECT_EQ(getLE32(rec.at(0)), 1u);
  EXPECT_EQ(getLE64(rec.at(0) + 4), 2u);
}

TEST(UcpAMessage, LongTextAndEmptyAltText) {
  EChatMessage m;
  const std::string text(300, 't');
  m.text = text;
  Owned<ChatMessage> p(new ChatMessage(kCid, 1, m));
  EXPECT_EQ(hexOf(p->data() + 96, 8), norm("0f000002 2c010000"));
  EXPECT_EQ(p->size(), 96u + 8 + 300);
}

TEST(UcpAMessage, DataRecordsTakeWholeRecordsOnly) {
  const std::string bytes(12 * 2 + 5, 'r');
  EXPECT_EQ(DataRecords(Utils::EConstData(bytes), 12).count(), 2u);
  EXPECT_EQ(DataRecords(Utils::EConstData(bytes), 24).count(), 1u);
  EXPECT_EQ(DataRecords(Utils::EConstData(bytes.data(), 11), 12).count(), 0u);
}

TEST(UcpRoomJoin, FullAndShortFormsAndRefusal) {
  const std::string first = std::string("0e000000 07000000") + kCidHex +
                            "05000000 00000000 2a00000000000000 ffffffff 00000000"
                            "1f00000000000000 00000000 00000000 0200000001000000";
  Received<RoomJoin> full("60000000 00000000" + first + "0100000000000000 0900000000000000");
  EXPECT_EQ(full->chatId(), kCid);
  EXPECT_EQ(full->aid(), 5u);
  EXPECT_EQ(full->userId(), 0x2Au);
  EXPECT_EQ(full->userAid(), 0xFFFFFFFFu);
  EXPECT_EQ(full->addedBy(), 0x1Fu);
  EXPECT_EQ(full->version(), 0x0000000100000002ull);
  EXPECT_EQ(full->pstnFlag(), 1u);
  EXPECT_EQ(full->replaces(), 9u);
  Received<RoomJoin> old("50000000 00000000" + first);
  EXPECT_EQ(old->size(), 80u);
  EXPECT_EQ(old->version(), 0x0000000100000002ull);
  EXPECT_EQ(old->pstnFlag(), 0u);
  EXPECT_EQ(old->replaces(), 0u);
  std::string cut = unhex("4f000000 00000000" + first);
  cut.resize(79);
  EXPECT_EQ(throwText([&] { ucptest::receive(cut); }), "Too small RoomJoin packet(79 bytes)");
  // Writer: the same layout.
  Owned<RoomJoin> w(new RoomJoin(kCid, 5, 0x2A, 0xFFFFFFFF));
  EXPECT_EQ(hexOf(*w),
            norm(std::string("60000000 00000000 0e000000 00000000") + kCidHex +
                 "05000000 00000000 2a00000000000000 ffffffff 00000000" + std::string(80, '0')));
}

TEST(UcpLogin, EntryOrder) {
  ELoginInfo li;
  li.loginFlag = true;
  li.loginParam = 5;
  li.login = "al";
  li.password = "pw";
  li.device.appId = "A";
  Owned<Login> p(new Login(64));
  li.save(*p);
  p->kvAddUserDataInfo(KN_UD_INFO, 1, 9);
  const std::string hex = "44000000 00000000 05000000 00000000 07000100 01000000"
                          "4d000003 05000000 06000001 02 616c 07000001 02 7077 34000001 01 41"
                          "2a000007 01000000 0900000000000000";
  EXPECT_EQ(hexOf(*p), norm(hex));
  Owned<Login> r(static_cast<Login*>(Login::create(unhex(hex).data())));
  const std::string bytes = unhex(hex);
  std::copy(bytes.begin() + 16, bytes.end(), r->data() + 16);
  ELoginInfo b;
  b.load(*r);
  EXPECT_TRUE(b.loginFlag);
  EXPECT_EQ(b.loginParam, 5u);
  EXPECT_EQ(b.login.str(), "al");
  EXPECT_EQ(b.password.str(), "pw");
  EXPECT_EQ(b.device.appId.str(), "A");
  ASSERT_EQ(b.userData.size(), 1u);
  EXPECT_EQ(b.userData[0].value, 9u);
  EXPECT_EQ(r->version(), 0x00010007u);
}

TEST(UcpLogin, EmptyStringsStillWritten) {
  ELoginInfo li;
  Owned<Login> p(new Login(0u));
  li.save(*p);
  EXPECT_EQ(hexOf(p->data() + 24, p->size() - 24),
            norm("4d000003 00000000 06000001 00 07000001 00"));
  EXPECT_EQ(p->getU32(20), 0u);
}

TEST(UcpHistoryRequest, Operations) {
  const std::string h = "00000000 00000000 0000000000000000";
  const std::string cid = std::string("16000006 ") + kCidHex;
  const struct {
    const char* name;
    std::function<HistoryRequest*()> make;
    std::string hex;
  } cases[] = {
      {"history forward", [] { return HistoryRequest::history(kCid, 0x10, 50, 1); },
       "50000000 00000000 18000000 00000000 01" + std::string(30, '0') + cid +
           "13000005 1000000000000000 15000003 32000000 29000004 01000000"},
      {"history back", [] { return HistoryRequest::history(kCid, 0x10, 50, 0); },
       "48000000 00000000 18000000 00000000 01" + std::string(30, '0') + cid +
           "13000005 1000000000000000 15000003 32000000"},
      {"recent typed", [] { return HistoryRequest::recent(0x10, 20, 3); },
       "3c000000 00000000 18000000 00000000 02" + std::string(30, '0') +
           "13000005 1000000000000000 15000003 14000000 3c000003 03000000"},
      {"recent any", [] { return HistoryRequest::recent(0x10, 20, 0); },
       "34000000 00000000 18000000 00000000 02" + std::string(30, '0') +
           "13000005 1000000000000000 15000003 14000000"},
      {"sync all", [] { return HistoryRequest::sync(UNKNOWN_CID, 0x10); },
       "2c000000 00000000 18000000 00000000 03" + std::string(30, '0') +
           "13000005 1000000000000000"},
      {"sync chat", [] { return HistoryRequest::sync(kCid, 0x10); },
       "40000000 00000000 18000000 00000000 03" + std::string(30, '0') + cid +
           "13000005 1000000000000000"},
      {"flush time", [] { return HistoryRequest::flushTime(); },
       "20000000 00000000 18000000 00000000 04" + std::string(30, '0')},
      {"drop option", [] { return HistoryRequest::drop(kCid, 0x20, true); },
       "48000000 00000000 18000000 00000000 05" + std::string(30, '0') + cid +
           "14000005 2000000000000000 2b000003 01000000"},
      {"drop", [] { return HistoryRequest::drop(kCid, 0x20, false); },
       "40000000 00000000 18000000 00000000 05" + std::string(30, '0') + cid +
           "14000005 2000000000000000"},
      {"search from start", [] { return HistoryRequest::search(kCid, "hi", "x", "file", 0, 10); },
       "52000000 00000000 18000000 00000000 06" + std::string(30, '0') + cid +
           "0f000001 02 6869 3b000001 01 78 10000001 04 66696c65 15000003 0a000000"},
      {"search from", [] { return HistoryRequest::search(kCid, "hi", "x", "file", 0x10, 10); },
       "5e000000 00000000 18000000 00000000 06" + std::string(30, '0') + cid +
           "0f000001 02 6869 3b000001 01 78 10000001 04 66696c65 13000005 1000000000000000"
           "15000003 0a000000"},
  };
  (void)h;
  for (const auto& c : cases) {
    Owned<HistoryRequest> p(c.make());
    EXPECT_EQ(hexOf(*p), norm(c.hex)) << c.name;
    Owned<HistoryRequest> r(
        static_cast<HistoryRequest*>(HistoryRequest::create(unhex(c.hex).data())));
    const std::string b = unhex(c.hex);
    std::copy(b.begin() + 16, b.end(), r->data() + 16);
    EXPECT_EQ(r->operation(), p->operation()) << c.name;
    unsigned entries = 0;
    for (KVPacket::Iterator it = r->begin(); it.isValid(); it.next())
      ++entries;
    EXPECT_GT(entries + (r->operation() == 4), 0u) << c.name;
  }
}

TEST(UcpCatalogue, TooSmallTexts) {
  typedef BasePacket* (*Factory)(const char*);
  const struct {
    Factory create;
    unsigned type, min;
    const char* text;
  } cases[] = {
      {&Login::create, 5, 24, "Too small login packet (23 bytes)"},
      {&ClientStatus::create, 6, 44, "Too small ClientStatus packet (43 bytes)"},
      {&ClientOff::create, 7, 32, "Too small ClientOff packet (31 bytes)"},
      {&SessionAttr::create, 9, 48, "Too small SessionAttr packet(47 bytes)"},
      {&PChatLaunch::create, 12, 64, "Too small PChatLaunch packet (63 bytes)"},
      {&RoomLaunch::create, 13, 64, "Too small RoomLaunch packet (63 bytes)"},
      {&RoomJoin::create, 14, 80, "Too small RoomJoin packet(79 bytes)"},
      {&RoomKick::create, 15, 80, "Too small RoomKick packet(79 bytes)"},
      {&RoomLeave::create, 16, 64, "Too small RoomLeave packet (63 bytes)"},
      {&RoomUpdate::create, 17, 64, "Too small RoomUpdate packet (63 bytes)"},
      {&ChatMessage::create, 18, 96, "Too small ChatMessage packet (95 bytes)"},
      {&NotifyMessage::create, 19, 96, "Too small NotifyMessage packet (95 bytes)"},
      {&CnfInvite::create, 20, 96, "Too small PCnfInvite packet (95 bytes)"},
      {&CnfSubscription::create, 21, 48, "Too small CnfSubscription packet (47 bytes)"},
      {&ChatTransaction::create, 22, 96, "Too small ChatTransaction packet (95 bytes)"},
      {&GuestJoined::create, 23, 64, "Too small GuestJoined packet(63 bytes)"},
      {&HistoryRequest::create, 24, 32, "Too small HistoryRequest packet (31 bytes)"},
      {&MessageReadStatus::create, 25, 72, "Too small MessageReadStatus packet (71 bytes)"},
      {&ResolveRequest::create, 26, 48, "Too small ResolveRequest packet(47 bytes)"},
      {&UserData::create, 27, 40, "Too small UserData packet(39 bytes)"},
      {&MessageUserData::create, 28, 96, "Too small MessageUserData packet(95 bytes)"},
      {&PersonalNotification::create, 29, 56, "Too small PersonalNotification packet(55 bytes)"},
      {&ChatConfig::create, 30, 64, "Too small ChatConfig packet(63 bytes)"},
      {&UserDevice::create, 31, 40, "Too small UserDevice packet(39 bytes)"},
      {&ChatInfo::create, 33, 48, "Too small ChatInfo packet(47 bytes)"},
      {&MessageDeliveryStatus::create, 34, 56, "Too small MessageDeliveryStatus packet (55 bytes)"},
      {&LookupRequest::create, 35, 32, "Too small LookupRequest packet(31 bytes)"},
  };
  for (const auto& c : cases) {
    char h[16] = {0};
    putLE32(h, c.min - 1);
    putLE32(h + 8, c.type);
    EXPECT_EQ(throwText([&] { c.create(h); }), c.text);
    putLE32(h, c.min);
    BasePacket* p = c.create(h);
    EXPECT_EQ(p->size(), c.min) << c.type;
    EXPECT_EQ(p->type(), c.type);
    p->release();
  }
}

TEST(UcpCatalogue, ParsersAndRecords) {
  Received<Error> e("25000000 03000000 02000000 05000000 01000003 2a000000 02000001 04 6e6f7065"
                    "00000000");
  KVStr kv;
  e->parse(kv);
  EXPECT_EQ(kv.code, 42u);
  EXPECT_EQ(kv.text.str(), "nope");
  Owned<Error> ew(new Error(42, "nope"));
  EXPECT_EQ(hexOf(ew->data() + 16, ew->size() - 16),
            norm("01000003 2a000000 02000001 04 6e6f7065"));

  Received<ClientStatus> cs("39000000 00000000 06000000 00000000 2a00000000000000 00000000"
                            "03000000 0a000000 02000000 00000000 03000001 02 6f6e 02000001 01 78");
  KVStruct st;
  cs->parse(st);
  EXPECT_EQ(cs->userId(), 0x2Au);
  EXPECT_EQ(cs->location(), 3u);
  EXPECT_EQ(cs->priority(), 10u);
  EXPECT_EQ(cs->presence(), 2u);
  EXPECT_EQ(st.name.str(), "on");
  EXPECT_EQ(st.message.str(), "x");

  Received<UserData> ud("2b000000 00000000 1b000000 00000000 00000000 01000000 0300000000000000"
                        "0000000000000000 616263");
  EXPECT_EQ(ud->key(), 1u);
  EXPECT_EQ(ud->version(), 3u);
  EXPECT_EQ(ud->payload().copy(), "abc");
  Owned<UserData> uw(new UserData(1, 3, 3, "abc"));
  EXPECT_EQ(hexOf(*uw),
            norm("2b000000 00000000 1b000000 00000000 00000000 01000000 0300000000000000"
                 "0000000000000000 616263"));
}

TEST(UcpCatalogue, TransactionAndInviteRules) {
  EChatTransaction t;
  t.item.text = "a";
  Owned<ChatTransaction> one(new ChatTransaction(kCid, 1, t));
  EXPECT_EQ(hexOf(one->data() + 96, one->size() - 96), norm("0f000001 01 61"));
  t.second.data = "d";
  Owned<ChatTransaction> two(new ChatTransaction(kCid, 1, t));
  EXPECT_EQ(hexOf(two->data() + 96, two->size() - 96),
            norm("0f000001 01 61 00000000 10000001 01 64"));
  EChatTransaction back;
  back.load(*two);
  EXPECT_EQ(back.item.text.str(), "a");
  EXPECT_EQ(back.second.data.str(), "d");

  EConfInvite ci;
  ci.name = "n";
  Owned<CnfInvite> inv(new CnfInvite(kCid, 1, 0));
  ci.save(*inv);
  EXPECT_EQ(hexOf(inv->data() + 96, inv->size() - 96), norm("03000001 01 6e"));
  ci.baseChatId = kCid;
  ci.callMsgTime = 7;
  Owned<CnfInvite> inv2(new CnfInvite(kCid, 1, 0));
  ci.save(*inv2);
  EXPECT_EQ(hexOf(inv2->data() + 96, inv2->size() - 96),
            norm(std::string("03000001 01 6e 26000006 ") + kCidHex + "2c000005 0700000000000000"));

  Owned<RoomLaunch> rl(new RoomLaunch(Utils::EString(""), 0));
  EXPECT_EQ(rl->size(), 64u);
  EXPECT_EQ(rl->aid(), 0xFFFFFFFFu);
}

TEST(UcpProtocol, FactoryConsultedBeforeFlags) {
  ucptest::ensureTables();
  for (unsigned type : {0u, 36u, 4u, 5u, 8u, 9u, 11u, 21u, 22u, 24u, 26u, 31u, 32u}) {
    for (uint32_t flags : {0u, uint32_t(PF_RESPONSE | PF_FINAL)}) {
      char h[16] = {0};
      putLE32(h, 64);
      putLE32(h + 4, flags);
      putLE32(h + 8, type);
      char want[96];
      snprintf(want, sizeof(want), "Protocol[(nil)] unsupported command type 0x%06X (size: 64)",
               type);
      EXPECT_EQ(throwText([&] { BaseProtocol::createPacketFor(nullptr, h); }), want) << type;
    }
  }
}

TEST(UcpProtocol, FactoryWithoutProcessor) {
  ucptest::ensureTables();
  BaseProtocol proto;
  for (const char* hex :
       {"10000000 00000000 01000000 00000000", "10000000 00000000 02000000 00000000",
        "40000000 00000000 0c000000 00000000"}) {
    const std::string b = unhex(hex) + std::string(48, '\0');
    Protocols::LPPacket* p = proto.createPacket(b.data());
    const std::string text = throwText([&] { proto.onGetPacket(p); });
    EXPECT_THAT(text, ::testing::MatchesRegex("Protocol\\[0x[0-9a-f]+\\] no packet processor for "
                                              "0x0000(01|02|0C) \\(size: (16|64)\\)"));
    p->destroyBuffer();
  }
}
