#include "support/Transcript.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

using testsupport::Transcript;

namespace {

constexpr std::chrono::milliseconds kShort{50};

// Lines from another thread wake each kind of wait, which then finds them
// all: by count, whole line, prefix and part.
TEST(Transcript, LinesFromAnotherThreadEndEachWait) {
  Transcript t;
  std::thread writer([&] {
    for (const char* line : {"new a", "new b", "changed b 7", "history x 2"})
      t.add(line);
  });
  EXPECT_TRUE(t.waitForCount(4));
  EXPECT_TRUE(t.waitFor("changed b 7"));
  EXPECT_TRUE(t.waitForPrefix("new ", 2));
  EXPECT_TRUE(t.waitForPart("x 2"));
  writer.join();
  EXPECT_EQ(4u, t.size());
  EXPECT_EQ(2u, t.countPrefix("new "));
  EXPECT_FALSE(t.waitForCount(5, kShort));
  EXPECT_FALSE(t.waitForPrefix("new ", 3, kShort));
}

// A clear starts the count again: the lines before it count no more, and
// a wait begun before it is ended only by lines after it.
TEST(Transcript, ACountIsOfTheLinesSinceTheLastClear) {
  Transcript t;
  t.add("one");
  t.add("two");
  EXPECT_TRUE(t.waitForCount(2, kShort));
  t.clear();
  EXPECT_FALSE(t.waitForCount(1, kShort));
  std::thread writer([&] {
    t.add("three");
    t.clear();
    t.add("four");
    t.add("five");
  });
  EXPECT_TRUE(t.waitForCount(2));
  writer.join();
  EXPECT_EQ((std::vector<std::string>{"four", "five"}), t.lines());
  EXPECT_FALSE(t.has("three"));
}

} // namespace
