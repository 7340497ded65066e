#include "MediaLayer/JitterBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vxmedia::JitterBuffer;

// Feeds sequence numbers (one byte payload = low byte) and plays out, giving
// a trace: a number for a packet played, "L" for a loss, "-" for nothing yet.
std::string run(JitterBuffer& jb, const std::vector<std::vector<int>>& arrivals) {
  std::string trace;
  for (auto& batch : arrivals) {
    for (int s : batch) {
      uint8_t b = static_cast<uint8_t>(s);
      jb.insert(static_cast<uint16_t>(s), static_cast<uint32_t>(s) * 160, 0, &b, 1);
    }
    JitterBuffer::Packet p, n;
    bool hasNext = false;
    auto r = jb.pop(&p, &n, &hasNext);
    if (!trace.empty()) trace += ' ';
    if (r == JitterBuffer::Next::Ready)
      trace += std::to_string(p.sequence);
    else if (r == JitterBuffer::Next::Lost)
      trace += hasNext ? "L+" + std::to_string(n.sequence) : "L";
    else
      trace += "-";
  }
  return trace;
}

struct Case {
  const char* name;
  std::vector<std::vector<int>> arrivals;
  const char* trace;
};

TEST(JitterBuffer, PlayoutTable) {
  const std::vector<Case> cases = {
      {"in order", {{1}, {2}, {3}, {4}, {5}, {}, {}}, "- - 1 2 3 4 5"},
      {"reordered within depth", {{1}, {3}, {2}, {4}, {5}, {}, {}}, "- - 1 2 3 4 5"},
      {"duplicate dropped", {{1}, {2}, {2}, {3}, {4}, {}, {}}, "- - - 1 2 3 4"},
      {"loss with the next queued", {{1}, {2}, {4}, {5}, {6}, {}, {}}, "- - 1 2 L+4 4 5"},
      {"late packet dropped", {{1}, {2}, {3}, {5}, {6}, {7}, {4}, {}}, "- - 1 2 3 L+5 5 6"},
      {"wrap", {{65534}, {65535}, {0}, {1}, {2}, {}}, "- - 65534 65535 0 1"},
      {"underrun conceals, then waits",
       {{1}, {2}, {3}, {}, {}, {}, {}, {}, {}, {}, {}},
       "- - 1 2 3 L L L L L -"},
  };
  for (const auto& c : cases) {
    JitterBuffer jb(50, 3);
    EXPECT_EQ(c.trace, run(jb, c.arrivals)) << c.name;
  }
}

TEST(JitterBuffer, CountsDuplicatesAndLate) {
  JitterBuffer jb(50, 1);
  uint8_t b = 0;
  EXPECT_EQ(JitterBuffer::Insert::Inserted, jb.insert(10, 0, 0, &b, 1));
  EXPECT_EQ(JitterBuffer::Insert::Duplicate, jb.insert(10, 0, 0, &b, 1));
  JitterBuffer::Packet p;
  EXPECT_EQ(JitterBuffer::Next::Ready, jb.pop(&p, nullptr, nullptr));
  EXPECT_EQ(JitterBuffer::Insert::Late, jb.insert(9, 0, 0, &b, 1));
  EXPECT_EQ(JitterBuffer::Insert::Late, jb.insert(10, 0, 0, &b, 1));
  EXPECT_EQ(1u, jb.stats().duplicates);
  EXPECT_EQ(2u, jb.stats().late);
}

TEST(JitterBuffer, BoundedDropsOldest) {
  JitterBuffer jb(8, 3);
  uint8_t b = 0;
  for (int s = 0; s < 100; ++s)
    jb.insert(static_cast<uint16_t>(s), 0, 0, &b, 1);
  EXPECT_EQ(8u, jb.size());
  EXPECT_EQ(92u, jb.stats().overflow);
  JitterBuffer::Packet p;
  ASSERT_EQ(JitterBuffer::Next::Ready, jb.pop(&p, nullptr, nullptr));
  EXPECT_EQ(92, p.sequence);
}

TEST(JitterBuffer, RestartedSenderResets) {
  JitterBuffer jb(50, 1);
  uint8_t b = 0;
  JitterBuffer::Packet p;
  jb.insert(100, 0, 0, &b, 1);
  ASSERT_EQ(JitterBuffer::Next::Ready, jb.pop(&p, nullptr, nullptr));
  jb.insert(30000, 0, 0, &b, 1);
  ASSERT_EQ(JitterBuffer::Next::Ready, jb.pop(&p, nullptr, nullptr));
  EXPECT_EQ(30000, p.sequence);
}

} // namespace
