/*
 * Checks how the vector grows and how access is bounds-checked: capacity rises by the step given
 * as template argument, and an index at or past the size throws an Exception naming both numbers.
 */
#include "Utils/Vector.h"

#include "Exception/Exception.h"
#include "Utils/EString.h"

#include <gtest/gtest.h>

TEST(VectorTest, GrowsByItsStep) {
  Utils::Vector<Utils::EString, 1u, true> v;
  for (unsigned i = 0; i < 5; ++i) {
    v.push_back(Utils::EString("x"));
    EXPECT_EQ(i + 1, v.size());
    EXPECT_EQ(i + 1, v.capacity()); // exactly one element at a time
  }
  Utils::Vector<int, 8u> w;
  w.push_back(1);
  // One element already reserves a whole step of 8.
  EXPECT_EQ(8u, w.capacity());
  Utils::Vector<int, 8u> copy(w);
  EXPECT_EQ(1u, copy.size());
  EXPECT_EQ(1, copy[0]);
  v.clear();
  EXPECT_TRUE(v.empty());
  // clear() drops the elements but keeps the storage.
  EXPECT_EQ(5u, v.capacity());
}

TEST(VectorTest, CheckedAccessThrows) {
  Utils::Vector<int, 4u> v;
  v.push_back(7);
  v.push_back(8);
  EXPECT_EQ(8, v.at(1));
  Utils::EVector<int> view(v);
  EXPECT_EQ(2u, view.size());
  EXPECT_EQ(7, view[0]);
  struct Case {
    unsigned index;
    const char* message;
  };
  // With two elements, index 2 is the first one out of range.
  const Case cases[] = {{2, "Requested vector element 2 but size is 2"},
                        {100, "Requested vector element 100 but size is 2"}};
  for (const Case& c : cases) {
    try {
      (void)view[c.index];
      ADD_FAILURE() << "no exception for " << c.index;
    } catch (const Exception& e) {
      EXPECT_STREQ(c.message, e.what());
    }
    EXPECT_THROW((void)v.at(c.index), Exception);
  }
  Utils::EVector<int> empty;
  EXPECT_THROW((void)empty[0], Exception);
}
