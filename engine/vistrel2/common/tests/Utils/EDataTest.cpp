/*
 * Checks the read-only view EConstData and the writable view EData over bytes owned by the caller.
 * Lengths are explicit, so a zero byte is ordinary content, and requests past the end are cut to
 * what is there.
 */
#include "Utils/EData.h"

#include <gtest/gtest.h>

#include <string>

TEST(EData, ConstViewOverBytes) {
  const char bytes[] = {'a', 0, 'b', 'c'};
  Utils::EConstData d(bytes, 4);
  EXPECT_EQ(d.length(), 4u);
  EXPECT_EQ(d[1], 0u);
  EXPECT_EQ(d.copy(), std::string(bytes, 4));
  EXPECT_EQ(d.str().length(), 4u);
  EXPECT_EQ(d.left(2), Utils::EConstData(bytes, 2));
  EXPECT_EQ(d.left(9), d);
  EXPECT_EQ(d.skip(3), Utils::EConstData(bytes + 3, 1));
  EXPECT_TRUE(d.skip(4).empty());
  EXPECT_TRUE(d.skip(7).empty());
  EXPECT_NE(d, Utils::EConstData(bytes, 3));
}

TEST(EData, EmptyAndNull) {
  Utils::EConstData d;
  EXPECT_TRUE(d.empty());
  EXPECT_TRUE(d.isNull());
  EXPECT_EQ(d.copy(), "");
  // Two empty views are equal whatever they point at.
  const char x = 'x';
  EXPECT_EQ(d, Utils::EConstData(&x, 0));
  Utils::EConstData s{std::string("hi")};
  EXPECT_EQ(s.length(), 2u);
}

TEST(EData, WritableViewFillsInPlace) {
  char buf[4] = {'-', '-', '-', '-'};
  Utils::EData w(buf + 1, 2);
  // Three bytes are offered to a view of two, so two are written and the '-' on either side stays.
  EXPECT_EQ(w.fill("xyz", 3), 2u);
  EXPECT_EQ(std::string(buf, 4), "-xy-");
  w[0] = 'q';
  EXPECT_EQ(buf[1], 'q');
  Utils::EConstData c = w;
  EXPECT_EQ(c.copy(), "qy");
  Utils::EData none;
  EXPECT_EQ(none.fill("a", 1), 0u);
}
