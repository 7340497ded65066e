/*
 * Pins down how a chat id is laid out, ordered and written as text, and what a generated id looks
 * like. Each test builds ids from raw bytes, numbers or text and checks them through the
 * accessors.
 */
#include "UCP/Types.h"

#include <gtest/gtest.h>

using UCP::ChatID;

TEST(UcpChatID, KindFromTopBits) {
  const struct {
    uint8_t byte7;
    unsigned type;
    char letter;
  } cases[] = {{0x0F, 1, 'P'}, {0x10, 2, 'G'}, {0x2F, 3, 'G'}, {0x3F, 4, 'G'}};
  // In these cases the type is the upper half of byte 7 plus one: 0x2F gives 2, hence type 3.
  for (const auto& c : cases) {
    uint8_t b[16] = {0};
    b[7] = c.byte7;
    ChatID id;
    id.load(b);
    EXPECT_EQ(id.type(), c.type) << int(c.byte7);
    EXPECT_EQ(id.letter(), c.letter);
  }
  EXPECT_EQ(UCP::UNKNOWN_CID.type(), 0u);
}

TEST(UcpChatID, LogFormOrderAndPeer) {
  ChatID p(0x1F, 0x2A);
  EXPECT_EQ(p.logStr(), "P:1F:2A");
  EXPECT_EQ(p.peer(0x1F), 0x2Au);
  EXPECT_EQ(p.peer(0x2A), 0x1Fu);
  EXPECT_LT(ChatID(1, 9), ChatID(2, 0));
  EXPECT_LT(ChatID(1, 1), ChatID(1, 2));
  // Fails if the halves are compared as signed numbers.
  EXPECT_LT(ChatID(0x7FFFFFFFFFFFFFFFull, 0), ChatID(0x8000000000000000ull, 0));
  EXPECT_EQ(UCP::tsLogStr(0x0000000500000001ull), "5.1");
}

TEST(UcpChatID, TextForm) {
  ChatID id = UCP::str2cid("AB000000000000100102030405060708");
  EXPECT_EQ(id.byte(0), 0xABu);
  // Text runs from the lowest byte up, so AB ends up last in the number.
  EXPECT_EQ(id.first, 0x10000000000000ABull);
  EXPECT_EQ(id.second, 0x0807060504030201ull);
  EXPECT_EQ(UCP::str2cid("ab000000000000100102030405060708"), id);
  // 31 or 33 digits give the zero id.
  EXPECT_TRUE(UCP::str2cid("AB00000000000010010203040506070").isZero());
  EXPECT_TRUE(UCP::str2cid("AB0000000000001001020304050607080").isZero());
}

TEST(UcpChatID, GeneratedIdsAreGroupIds) {
  ChatID a, b;
  UCP::generateChatID(a, 77);
  UCP::generateChatID(b, 77);
  EXPECT_EQ(a.type(), 2u);
  EXPECT_EQ(a.second, 77u);
  EXPECT_EQ(a.byte(7) >> 4, 1);
  EXPECT_NE(a, b);
}
