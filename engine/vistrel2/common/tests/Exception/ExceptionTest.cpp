/*
 * Checks the text, name and printing of exceptions, and how Exception::panic works with the
 * logger. Most tests raise inside a lambda passed to catchException and examine the copy it
 * returns. The panic tests depend on which log levels the installed handlers enable.
 */
#include "Exception/Exception.h"

#include "Log/Log.h"
#include "Log/LogCapture.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Returns by value, so the exception can be examined after its handler has ended. What comes back
// is a plain Exception, even if fn threw a derived type.
template <class Fn> Exception catchException(Fn fn) {
  try {
    fn();
  } catch (const Exception& e) {
    return e;
  }
  // FAIL() can't be used here, because it returns void and this function returns a value.
  ADD_FAILURE() << "no Exception thrown";
  return Exception();
}

} // namespace

TEST(Exception, RaisefFormats) {
  const Exception e = catchException([] { Exception::raisef("x=%d", 5); });
  EXPECT_STREQ("x=5", e.what());
  EXPECT_STREQ("Exception", e.name());
  std::ostringstream os;
  e.printOn(os);
  EXPECT_EQ("x=5", os.str());
  std::ostringstream viaPrintable;
  viaPrintable << static_cast<const Printable&>(e);
  EXPECT_EQ("x=5", viaPrintable.str());
}

TEST(Exception, RaisefWithLongText) {
  // The formatted result is 3002 characters long and must arrive uncut.
  const std::string big(3000, 'b');
  const Exception e = catchException([&] { Exception::raisef("<%s>", big.c_str()); });
  EXPECT_EQ("<" + big + ">", std::string(e.what()));
}

TEST(Exception, Constructors) {
  EXPECT_STREQ("", Exception().what());
  EXPECT_STREQ("s", Exception(std::string("s")).what());
  EXPECT_STREQ("c", Exception("c").what());
  EXPECT_STREQ("r", catchException([] { Exception::raise("r"); }).what());
}

TEST(Exception, CaughtAsStdException) {
  try {
    Exception::raise("std");
  } catch (const std::exception& e) {
    EXPECT_STREQ("std", e.what());
    return;
  }
  // Reached only if raise did not throw.
  FAIL();
}

TEST(MemoryException, Messages) {
  MemoryException a(100);
  EXPECT_STREQ("MemoryException", a.name());
  EXPECT_STREQ("Cannot allocate memmory (100 bytes)", a.what());
  MemoryException b(64, 128);
  EXPECT_STREQ("Cannot reallocate memmory from 64 to 128 bytes)", b.what());
  const Exception& base = b;
  // name() is virtual: a base reference still reports the derived name.
  EXPECT_STREQ("MemoryException", base.name());
}

TEST(Exception, PanicLogsWhenPncEnabled) {
  // Enables PNC while it lives, so panic's message reaches a handler as well as being thrown.
  LogTest::ScopedCapture cap(Log::PNC);
  const Exception e = catchException([] { Exception::panic("broken %s", "state"); });
  EXPECT_STREQ("broken state", e.what());
  const auto entries = cap->entries();
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ(unsigned(Log::PNC), entries[0].level);
  EXPECT_EQ("broken state", entries[0].text);
}

TEST(Exception, PanicWithPncOffOnlyThrows) {
  Log::Logger* logger = Log::Logger::instance();
  LogTest::CaptureHandler cap(Log::DBG);
  // This capture is the only handler here, so PNC is off in the total mask.
  unsigned others = 0;
  {
    Utils::LockGuard<Utils::Mutex> lock(logger->lock());
    // Combines the levels of handlers already installed; if one has PNC, the condition this test
    // needs can't be met and it skips before adding its own.
    logger->forEachHandler([&](Log::Handler* h) { others |= h->mask(); });
  }
  if (others & Log::PNC) GTEST_SKIP() << "another suite's handler enables PNC";
  logger->addHandler(&cap);
  ASSERT_FALSE(Log::Logger::isEnabled(Log::PNC));
  const Exception e = catchException([] { Exception::panic("quiet %d", 1); });
  // cap lives on the stack, so the logger must let go of it before the test returns.
  logger->removeHandler(&cap);
  EXPECT_STREQ("quiet 1", e.what());
  EXPECT_TRUE(cap.entries().empty());
}
