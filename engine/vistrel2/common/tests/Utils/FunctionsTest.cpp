#include "Utils/functions.h"

#include "Log/Levels.h"
#include "Log/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>

#include <arpa/inet.h>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/capability.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

TEST(FunctionsTest, Hex2Bin) {
  struct Case {
    const char* hex;
    unsigned len;
    // Built with an explicit length where a zero byte occurs, since a literal alone would end
    // there.
    std::string bytes;
  };
  const Case cases[] = {
      {"0aFf", 4, std::string("\x0a\xff", 2)},
      {"00", 2, std::string("\0", 1)},
      {"DEADbeef", 8, "\xde\xad\xbe\xef"},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    unsigned char out[16] = {};
    EXPECT_EQ(c.bytes.size(), Utils::hex2bin(c.hex, c.len, out)) << c.hex;
    EXPECT_EQ(c.bytes, std::string(reinterpret_cast<char*>(out), c.bytes.size())) << c.hex;
  }
  unsigned char out[4] = {};
  EXPECT_EQ(2u, Utils::hex2bin("a1b2", out));
  EXPECT_EQ(0xa1, out[0]);
  EXPECT_EQ(0xb2, out[1]);
}

TEST(FunctionsTest, Hex2BinOddLengthConvertsTheEvenPart) {
  LogTest::ScopedCapture log(Log::PNC);
  unsigned char out[4] = {0, 0, 0x55, 0x55};
  EXPECT_EQ(2u, Utils::hex2bin("12345", 5, out));
  EXPECT_EQ(0x12, out[0]);
  EXPECT_EQ(0x34, out[1]);
  EXPECT_EQ(0x55, out[2]); // last character left unconverted
  EXPECT_TRUE(log->contains(Log::PNC, "hex2bin remain 1 chars"));
}

TEST(FunctionsTest, Ipv4Text) {
  char buf[16];
  // The address is a number with the first part in the highest byte, not in network byte order.
  EXPECT_STREQ("127.0.0.1", Utils::ip2str(buf, sizeof(buf), (127u << 24) | 1u));
  EXPECT_STREQ("255.255.255.255", Utils::ip2str(buf, sizeof(buf), 0xFFFFFFFFu));
  char small[6];
  EXPECT_STREQ("10.0.", Utils::ip2str(small, sizeof(small), 10u << 24)); // truncated, terminated

  struct Case {
    const char* text;
    unsigned ip;
  };
  const Case cases[] = {
      {"127.0.0.1", (127u << 24) | 1u}, {"10.1", (10u << 24) | (1u << 16)},
      {"192.168.1.20", 0xC0A80114u},    {"", 0},
      {"1.2.3.4:80", 0x01020304u},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.ip, Utils::str2ip(c.text)) << c.text;
  EXPECT_EQ(0x0A000000u, Utils::str2ip("10.1.2.3", 2)); // only within len
}

TEST(FunctionsTest, Ipv6Text) {
  // Each text is already in its shortest form, so parsing and formatting must return it unchanged.
  // In the first row groups 3 and 4 and groups 6 and 7 are zero, and only the first pair is
  // shortened.
  const char* cases[] = {
      "2001:db8::1:0:0:1",
      "::",
      "::1",
      "1::",
      "fe80::1:2",
      "1:2:3:4:5:6:7:8",
      "1:0:2:0:3:0:4:0", // no run of two zero groups
      "1::4:0:0:7:8",    // first of two equally long runs
      "2001:db8::ff00:42:8329",
      "1:2:3:4:5:6::",
  };
  for (const char* text : cases) {
    unsigned char addr[16];
    ASSERT_EQ(1, inet_pton(AF_INET6, text, addr)) << text;
    // Eight groups of 4 digits and 7 colons make 39 characters, plus the terminator.
    char buf[40];
    EXPECT_STREQ(text, Utils::ip62str(buf, addr));
  }
  unsigned char addr[16];
  ASSERT_EQ(1, inet_pton(AF_INET6, "2001:0db8:0000:0000:0001:0000:0000:0001", addr));
  char buf[40];
  EXPECT_STREQ("2001:db8::1:0:0:1", Utils::ip62str(buf, addr));
}

TEST(FunctionsTest, Utf8Verify) {
  struct Case {
    std::string s;
    bool valid;
  };
  // What counts is a lead byte followed by the right number of continuation bytes. E2 announces
  // three bytes but only two are there, and 28 after C3 lies outside 80 to BF.
  const Case cases[] = {
      {"plain", true},
      {"\xE2\x82\xAC", true},         // euro sign
      {"\xF0\x9F\x98\x80", true},     // 4 bytes
      {"\xF8\x88\x80\x80\x80", true}, // 5-byte form accepted
      {"\xFC\x84\x80\x80\x80\x80", true},
      {"\xC0\xAF", true}, // overlong forms are not rejected
      {"\xE2\x82", false},
      {"\x80", false},
      {"\xFE", false},
      {"\xC3\x28", false},
      {"", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.valid, Utils::utf8_verifyString(c.s.data(), unsigned(c.s.size())))
        << testing::PrintToString(c.s);
  // The length bounds the check: a lead byte cut off by len is invalid.
  EXPECT_FALSE(Utils::utf8_verifyString("\xE2\x82\xAC", 2));
}

TEST(FunctionsTest, Utf8Encode) {
  struct Case {
    unsigned cp;
    std::string bytes;
  };
  // The rows sit on the limits between lengths. 0x20AC splits into the bits 0010, 000010 and
  // 101100, which give E2, 82 and AC. A value above 31 bits adds nothing and returns 0.
  const Case cases[] = {
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x20AC, "\xE2\x82\xAC"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x200000, "\xF8\x88\x80\x80\x80"},
      {0x7FFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF"},
      {0x80000000u, ""},
  };
  for (const Case& c : cases) {
    // The leading character shows that the function appends and leaves existing text alone.
    std::string s = "<";
    EXPECT_EQ(c.bytes.size(), Utils::utf8_addUnicodeChar(s, c.cp)) << std::hex << c.cp;
    EXPECT_EQ("<" + c.bytes, s) << std::hex << c.cp;
    EXPECT_TRUE(Utils::utf8_verifyString(s.data(), unsigned(s.size())));
  }
}

TEST(FunctionsTest, ReadAndWriteBlocks) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  const std::string data = "0123456789abcdef";
  EXPECT_EQ(int(data.size()), Utils::writeBlock(fds[1], data.data(), unsigned(data.size())));
  EXPECT_EQ(0, Utils::writeBlock(fds[1], data.data(), 0));
  char buf[64];
  EXPECT_EQ(10, Utils::readBlock(fds[0], buf, 10));
  EXPECT_EQ("0123456789", std::string(buf, 10));
  // Without closing the write end, the next read would wait for the rest of its 64 bytes instead
  // of seeing the end of input.
  close(fds[1]);
  // Stops at end of input with what has arrived.
  EXPECT_EQ(6, Utils::readBlock(fds[0], buf, sizeof(buf)));
  EXPECT_EQ("abcdef", std::string(buf, 6));
  EXPECT_EQ(0, Utils::readBlock(fds[0], buf, sizeof(buf)));
  EXPECT_EQ(0, Utils::readBlock(fds[0], buf, 0));
  close(fds[0]);
  // A failing descriptor gives -1, which keeps an error apart from the 0 that stands for end of
  // input.
  EXPECT_EQ(-1, Utils::readBlock(fds[0], buf, 4));
  EXPECT_EQ(-1, Utils::writeBlock(fds[1], "x", 1));
}

TEST(FunctionsTest, ReadBlockGathersPieces) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  // The data arrives in pieces of 3, so one read() may return fewer than 12 bytes and readBlock
  // has to go on until the count is reached.
  boost::thread writer([&] {
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(3, Utils::writeBlock(fds[1], "abc", 3));
      boost::this_thread::yield();
    }
    close(fds[1]);
  });
  char buf[12];
  EXPECT_EQ(12, Utils::readBlock(fds[0], buf, 12));
  EXPECT_EQ("abcabcabcabc", std::string(buf, 12));
  // The writer uses fds by reference, so it must finish before the test returns.
  writer.join();
  close(fds[0]);
}

TEST(FunctionsTest, FileHelpers) {
  testsupport::TempDir dir;
  const std::string path = dir.file("f\xC3\xBCr.txt"); // UTF-8 name, unchanged
  FILE* f = Utils::fopenUTF8(path.c_str(), "w");
  ASSERT_NE(nullptr, f);
  fputs("one", f);
  fclose(f);
  f = Utils::fopen64UTF8(path.c_str(), "a");
  ASSERT_NE(nullptr, f);
  fputs("two", f);
  fclose(f);
  EXPECT_EQ("onetwo", testsupport::readFile(path));

  std::ifstream in;
  Utils::ifOpenUTF8(in, path.c_str(), std::ios::binary);
  ASSERT_TRUE(in.good());
  std::string word;
  in >> word;
  EXPECT_EQ("onetwo", word);

  std::ofstream out;
  Utils::ofOpenUTF8(out, path.c_str(), std::ios::trunc);
  ASSERT_TRUE(out.good());
  out << "three";
  // Closing flushes the stream; before that the file might not yet hold the text.
  out.close();
  EXPECT_EQ("three", testsupport::readFile(path));

  std::ofstream bad;
  bad.exceptions(std::ios::failbit); // still must not throw
  EXPECT_NO_THROW(Utils::ofOpenUTF8(bad, dir.file("missing/x").c_str(), std::ios::trunc));
  EXPECT_TRUE(bad.fail());
  std::ifstream badIn;
  Utils::ifOpenUTF8(badIn, dir.file("none").c_str(), std::ios::binary);
  EXPECT_TRUE(badIn.fail());

  EXPECT_EQ(0, Utils::unlinkUTF8(path.c_str()));
  // The file is gone by now, so a second removal must report failure.
  EXPECT_EQ(-1, Utils::unlinkUTF8(path.c_str()));
}

TEST(FunctionsTest, CatPath) {
  struct Case {
    const char* path;
    const char* name;
    const char* expected;
  };
  // A slash is put between only if the path is not empty and doesn't already end in one. An empty
  // path therefore stays relative and doesn't turn into the root.
  const Case cases[] = {
      {"", "x", "x"}, {"a/", "x", "a/x"}, {"a", "x", "a/x"}, {"/", "x", "/x"}, {"a", "", "a/"},
  };
  for (const Case& c : cases) {
    std::string p = c.path;
    EXPECT_EQ(c.expected, Utils::catPath(p, c.name)) << c.path << " + " << c.name;
  }
  std::string p;
  EXPECT_EQ("", Utils::catPath(p));
  p = "dir";
  EXPECT_EQ("dir/", Utils::catPath(p));
  EXPECT_EQ("dir/", Utils::catPath(p));
}

namespace {
// Inlining would remove this function's own frame, and the trace could then lack the name that the
// test looks for.
__attribute__((noinline)) std::string stackFromHere() {
  return Utils::getStackTrace();
}
} // namespace

TEST(FunctionsTest, StackTrace) {
  const std::string trace = stackFromHere();
  EXPECT_EQ(" 0# ", trace.substr(0, 4));
  EXPECT_NE(std::string::npos, trace.find("\n 1# ")) << trace;
  EXPECT_NE(std::string::npos, trace.find("stackFromHere")) << trace;
}

namespace {

struct SchedState {
  int policy;
  int priority;
};

SchedState schedOf(boost::thread& t) {
  sched_param sp{};
  // Starts at a value that is no policy, so a failed query can't pass for a real one.
  int policy = -1;
  EXPECT_EQ(0, pthread_getschedparam(t.native_handle(), &policy, &sp));
  return {policy, sp.sched_priority};
}

} // namespace

TEST(FunctionsTest, ThreadPriorityIsSetOrRefusedWithAFault) {
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
  boost::thread t([&] {
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return stop; });
  });
  const int lo = sched_get_priority_min(SCHED_FIFO), hi = sched_get_priority_max(SCHED_FIFO);
  struct Case {
    Utils::ThreadPriority p;
    int expected;
  };
  const Case cases[] = {{Utils::ThreadPriorityLow, lo},
                        {Utils::ThreadPriorityMiddle, (lo + hi) / 2},
                        {Utils::ThreadPriorityHigh, hi}};
  for (const Case& c : cases) {
    LogTest::ScopedCapture log(Log::FLT);
    const SchedState before = schedOf(t);
    if (Utils::setThreadPriotity(t, c.p)) {
      const SchedState after = schedOf(t);
      EXPECT_EQ(SCHED_FIFO, after.policy);
      EXPECT_EQ(c.expected, after.priority);
    } else {
      // Refused (unprivileged): logged as a fault, thread unchanged, no throw.
      EXPECT_TRUE(log->contains(Log::FLT, "Can't set setThreadPriotity: "));
      const SchedState after = schedOf(t);
      EXPECT_EQ(before.policy, after.policy);
      EXPECT_EQ(before.priority, after.priority);
    }
  }
  const SchedState before = schedOf(t);
  EXPECT_FALSE(Utils::setThreadPriotity(t, static_cast<Utils::ThreadPriority>(7)));
  EXPECT_EQ(before.policy, schedOf(t).policy);
  {
    std::lock_guard<std::mutex> g(m);
    stop = true;
  }
  cv.notify_all();
  t.join();
}

namespace {

// Drops CAP_SYS_NICE from the calling thread's effective set (capabilities
// are per thread), so that it is refused real-time scheduling like an
// unprivileged user.
void dropSysNiceOnThisThread() {
  // Process id 0 means the calling thread. Version 3 of the interface splits the 64 capability
  // bits over two structures, hence the array below.
  __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &hdr, data) != 0) return;
  data[CAP_TO_INDEX(CAP_SYS_NICE)].effective &= ~CAP_TO_MASK(CAP_SYS_NICE);
  syscall(SYS_capset, &hdr, data);
}

} // namespace

TEST(FunctionsTest, RefusedThreadPriorityIsLoggedNotFatal) {
  rlimit rt{};
  ASSERT_EQ(0, getrlimit(RLIMIT_RTPRIO, &rt));
  if (rt.rlim_cur != 0)
    GTEST_SKIP() << "needs RLIMIT_RTPRIO 0 so that real-time scheduling can be refused";
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
  boost::thread t([&] {
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return stop; });
  });
  const SchedState before = schedOf(t);
  LogTest::ScopedCapture log(Log::FLT);
  bool result = true;
  std::thread caller([&] {
    dropSysNiceOnThisThread();
    result = Utils::setThreadPriotity(t, Utils::ThreadPriorityHigh);
  });
  caller.join();
  EXPECT_FALSE(result);
  EXPECT_TRUE(log->contains(Log::FLT, "Can't set setThreadPriotity: " + std::to_string(EPERM)));
  const SchedState after = schedOf(t);
  EXPECT_EQ(before.policy, after.policy);
  EXPECT_EQ(before.priority, after.priority);
  {
    std::lock_guard<std::mutex> g(m);
    stop = true;
  }
  cv.notify_all();
  t.join();
}
