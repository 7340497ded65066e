// The byte buffer of the screen-sharing control packets: growth in steps,
// reads with a read position, fills, lent storage, and requests that would
// overrun the data or 32 bits.

#include "Buffer.h"

#include "Exception/Exception.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace controlbuffertest {

using tvrq::Buffer;

// The text of the Exception fn raises; "" when it raises none.
std::string raised(const std::function<void()>& fn) {
  // Only Exception and types derived from it become text; something else thrown by fn passes on to
  // the test.
  try {
    fn();
  } catch (const Exception& e) {
    return e.what();
  }
  return "";
}

const char kFetchError[] = "Failed to fetch data from buffer";
const char kFillError[] = "Failed to fill buffer";
const char kAllocError[] = "Memory allocation error";

std::string contents(const Buffer& b) {
  return std::string(b.data(), b.size());
}

TEST(ControlBuffer, NewBufferIsEmptyAndOwnsNothing) {
  Buffer b;
  EXPECT_EQ(nullptr, b.data());
  EXPECT_EQ(0u, b.size());
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(0u, b.capacity());
  EXPECT_EQ(0u, b.readPosition());
  EXPECT_TRUE(b.ownsStorage());
  char c;
  EXPECT_EQ(kFetchError, raised([&] { b.fetch(&c, 1); }));
  // Without storage even a length of 0 is refused. Once there is data, fetching 0 bytes at its end
  // is allowed, as FetchesOnlyWhatIsThere shows.
  EXPECT_EQ(kFetchError, raised([&] { b.fetch(&c, 0); }));
  EXPECT_EQ(kFillError, raised([&] { b.fill(0, 0, 0); }));
}

// The first append allocates exactly its length; after that the capacity grows by as many steps of
// 4096 as are needed. For {10, 5000} the need is 5010: 10 + 4096 is too small, so it becomes 10 +
// 2 * 4096 = 8202.
TEST(ControlBuffer, GrowsExactlyFirstThenInFixedSteps) {
  const struct {
    const char* name;
    std::vector<unsigned> appends;
    unsigned capacity;
  } cases[] = {
      {"first append exact", {3}, 3},         {"then one step", {3, 1}, 4099},
      {"two steps", {10, 5000}, 8202},        {"a page", {4096}, 4096},
      {"a page and a byte", {4096, 1}, 8192}, {"three steps at once", {1, 10000}, 12289},
      {"fits the step", {1, 4096}, 4097},     {"one byte past the step", {1, 4097}, 8193},
  };
  for (const auto& c : cases) {
    Buffer b;
    std::string expected;
    for (unsigned n : c.appends) {
      // The letter depends on the bytes already there, so the second chunk differs from the first
      // and a misplaced one shows in the contents.
      const std::string chunk(n, static_cast<char>('a' + expected.size() % 26));
      b.append(chunk.data(), n);
      expected += chunk;
    }
    EXPECT_EQ(c.capacity, b.capacity()) << c.name;
    EXPECT_EQ(expected, contents(b)) << c.name;
  }
  // Room reserved ahead keeps the data size.
  Buffer r;
  r.append("xy", 2);
  r.setSize(100);
  EXPECT_EQ(2u, r.size());
  EXPECT_EQ(4098u, r.capacity());
  // Asks for 4096 bytes beyond the 2 in use, which is exactly the 4098 already there, so nothing
  // grows.
  r.tryRealloc(4096);
  EXPECT_EQ(4098u, r.capacity());
}

TEST(ControlBuffer, ZeroLengthsAllocateNothing) {
  Buffer b;
  b.append("x", 0);
  b.assign("x", 0, true);
  // Lending a zero length does not borrow the pointer either; the buffer still counts as owner.
  b.assign("x", 0, false);
  b.tryRealloc(0);
  EXPECT_EQ(nullptr, b.data());
  EXPECT_EQ(0u, b.capacity());
  EXPECT_TRUE(b.ownsStorage());
}

// reset() sets the size and read position back to 0 but keeps the memory, so pointers from data()
// stay equal; clear() gives the memory up.
TEST(ControlBuffer, ResetReusesTheStorage) {
  Buffer b;
  b.append("abcdef", 6);
  char two[2];
  b.fetch(two, 2);
  const char* storage = b.data();
  b.reset();
  EXPECT_EQ(0u, b.size());
  EXPECT_EQ(0u, b.readPosition());
  b.append("xyz", 3);
  EXPECT_EQ(storage, b.data());
  EXPECT_EQ(6u, b.capacity());
  EXPECT_EQ("xyz", contents(b));
  b.clear();
  EXPECT_EQ(nullptr, b.data());
  EXPECT_EQ(0u, b.capacity());
}

TEST(ControlBuffer, FetchesOnlyWhatIsThere) {
  Buffer b;
  b.append("hello", 5);
  char out[8] = {};
  b.fetch(out, 2);
  EXPECT_EQ(0, std::memcmp(out, "he", 2));
  EXPECT_EQ(2u, b.readPosition());
  b.fetch(out, 3);
  EXPECT_EQ(0, std::memcmp(out, "llo", 3));
  EXPECT_EQ(5u, b.readPosition());
  EXPECT_EQ(0u, b.remaining());
  // A length of 0 at the very end is within bounds and raises nothing.
  b.fetch(out, 0);
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(kFetchError, raised([&] { b.fetch(out, 1); }));
  EXPECT_EQ(5u, b.readPosition());
  EXPECT_EQ('#', out[0]) << "nothing is copied by a failed fetch";

  // One byte more than remains, and lengths that would wrap round.
  Buffer c;
  c.append("abc", 3);
  c.fetch(out, 1);
  // Two bytes remain, so 3 is one too many. 1 + 0xFFFFFFFF is 0 in 32 bits, so a check on that sum
  // would let the fetch through.
  for (unsigned len : {3u, 0xFFFFFFFFu, 0xFFFFFFFEu}) {
    EXPECT_EQ(kFetchError, raised([&] { c.fetch(out, len); })) << len;
    EXPECT_EQ(1u, c.readPosition()) << len;
  }
}

TEST(ControlBuffer, FillsUpToTheCapacity) {
  Buffer b;
  b.append("ab", 2);
  b.tryRealloc(10); // capacity 4098
  ASSERT_EQ(4098u, b.capacity());
  // Position 2 plus 4096 ends exactly at the capacity. Filling may go past the data, but it leaves
  // the data size at 2.
  b.fill('z', 2, 4096);
  EXPECT_EQ(2u, b.size());
  EXPECT_EQ('z', b.data()[4097]);
  b.fill('q', 0, 1);
  EXPECT_EQ("qb", contents(b));
  b.fill('q', 4098, 0);
  const struct {
    // The start may not lie past the capacity even with length 0, while 4098 with 0 passed above.
    // The last two pairs add up to 0 and 1 in 32 bits and must still be refused.
    unsigned pos, len;
  } refused[] = {{0, 4099}, {4098, 1}, {4099, 0}, {1, 0xFFFFFFFFu}, {0xFFFFFFFFu, 2}};
  for (const auto& r : refused)
    EXPECT_EQ(kFillError, raised([&] { b.fill('x', r.pos, r.len); })) << r.pos << "+" << r.len;
}

TEST(ControlBuffer, AssignedCopyKeepsTheReadPosition) {
  Buffer b;
  b.append("0123456789", 10);
  char out[4];
  b.fetch(out, 4);
  b.assign("abcdef", 6, true);
  EXPECT_EQ("abcdef", contents(b));
  EXPECT_EQ(4u, b.readPosition());
  // The position 4 now points into the new text, so the next two bytes are "ef".
  b.fetch(out, 2);
  EXPECT_EQ(0, std::memcmp(out, "ef", 2));
  // A part of its own data.
  b.assign(b.data() + 2, 3, true);
  EXPECT_EQ("cde", contents(b));
}

TEST(ControlBuffer, LentStorageIsReadButNeverWrittenOrFreed) {
  // On the stack: freeing or resizing it would be caught by the sanitizer.
  char lent[8] = {'l', 'e', 'n', 't', 'd', 'a', 't', 'a'};
  const std::string original(lent, sizeof lent);
  {
    Buffer b;
    // The third argument false lends the memory instead of copying it: data() is the caller's own
    // pointer, and the array must outlive its use by the buffer.
    b.assign(lent, sizeof lent, false);
    EXPECT_FALSE(b.ownsStorage());
    EXPECT_EQ(lent, b.data());
    EXPECT_EQ(8u, b.size());
    EXPECT_EQ(8u, b.capacity());
    char out[4];
    b.fetch(out, 4);
    EXPECT_EQ(0, std::memcmp(out, "lent", 4));
    b.clear();
    EXPECT_EQ(nullptr, b.data());
  }
  // Each of these writes first has to move the buffer to storage of its own. The last one reads
  // from the lent array while replacing it, so the source must stay readable until it is copied.
  const struct {
    const char* name;
    std::function<void(Buffer&)> write;
    std::string result;
  } writes[] = {
      {"append", [](Buffer& b) { b.append("+", 1); }, "lentdata+"},
      {"fill", [](Buffer& b) { b.fill('F', 0, 2); }, "FFntdata"},
      {"setData", [](Buffer& b) { b.setData("S", 1, 1); }, "lSntdata"},
      {"assign copy", [](Buffer& b) { b.assign("new", 3, true); }, "new"},
      {"assign part of it", [](Buffer& b) { b.assign(b.data() + 4, 4, true); }, "data"},
  };
  for (const auto& w : writes) {
    Buffer b;
    b.assign(lent, sizeof lent, false);
    w.write(b);
    EXPECT_TRUE(b.ownsStorage()) << w.name;
    EXPECT_NE(lent, b.data()) << w.name;
    EXPECT_EQ(w.result, contents(b)) << w.name;
    EXPECT_EQ(original, std::string(lent, sizeof lent)) << w.name;
  }
}

TEST(ControlBuffer, SetDataLeavesTheSizeAndFetchStaysInside) {
  Buffer b;
  b.setData("WXYZ", 10, 4);
  EXPECT_EQ(0u, b.size());
  // 10 + 4 = 14: writing past the read position moves it to the end of the written bytes, although
  // the data size stays 0.
  EXPECT_EQ(14u, b.readPosition());
  EXPECT_EQ(14u, b.capacity());
  EXPECT_EQ(0, std::memcmp(b.data() + 10, "WXYZ", 4));
  // The read position beyond the data: fetch refuses whatever the length.
  b.append("abcd", 4);
  char out[4];
  EXPECT_EQ(kFetchError, raised([&] { b.fetch(out, 1); }));
  EXPECT_EQ(kFetchError, raised([&] { b.fetch(out, 0); }));
  EXPECT_EQ(0u, b.remaining());
  // A lower read position is left as it is.
  Buffer c;
  c.append("abcdef", 6);
  c.fetch(out, 4);
  c.setData("Q", 0, 1);
  // The write ended at 1, below 4, so the position is only ever raised by setData, not lowered.
  EXPECT_EQ(4u, c.readPosition());
}

TEST(ControlBuffer, GrowthPast32BitsIsRefused) {
  // A lent length the buffer never reads: only the sums are at stake.
  char small[16] = {};
  Buffer b;
  b.assign(small, 0xFFFFFFF0u, false);
  // 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits, which would look like a small request.
  EXPECT_EQ(kAllocError, raised([&] { b.tryRealloc(0x20); }));
  EXPECT_EQ(kAllocError, raised([&] { b.append(small, 0x10 + 1); }));
  // The refused calls leave the buffer as it was, still borrowing and with the same size.
  EXPECT_FALSE(b.ownsStorage());
  EXPECT_EQ(0xFFFFFFF0u, b.size());
  Buffer c;
  c.append("a", 1);
  EXPECT_EQ(kAllocError, raised([&] { c.setData(small, 0xFFFFFFF0u, 0x20); }));
  EXPECT_EQ(kAllocError, raised([&] { c.tryRealloc(0xFFFFFFFFu); }));
  EXPECT_EQ("a", contents(c));
}

TEST(ControlBuffer, DataSizeStaysWithinTheStorage) {
  Buffer b;
  b.append("abc", 3);
  b.setDataSize(2);
  EXPECT_EQ("ab", contents(b));
  // A size beyond the storage is cut to the capacity of 3, and the third byte is part of the data
  // again.
  b.setDataSize(1000);
  EXPECT_EQ(3u, b.size());
  Buffer none;
  none.setDataSize(5);
  EXPECT_EQ(0u, none.size());
}

TEST(ControlBuffer, AppendsItsOwnBytesAcrossAResize) {
  Buffer b;
  b.append("abcd", 4);
  b.append(b.data(), 4); // grows: the source moves with the storage
  // The source is bytes 2 to 5 of "abcdabcd", that is "cdab", and this time the storage is large
  // enough to stay in place.
  b.append(b.data() + 2, 4);
  EXPECT_EQ("abcdabcdcdab", contents(b));
}

} // namespace controlbuffertest
