/*
 * Exercises a keyed map that also links its entries by age, newest at the head and oldest at the
 * tail. Walks from both ends are compared, so the forward and backward links have to agree after
 * inserts, replacements and erasures. Two small subclasses use the map's protected hooks to build
 * other policies on top: one evicts the oldest entries beyond a limit, the other moves entries to
 * the head on reading. The last case is about ownership and relies on a leak checker.
 */
#include "Utils/LinkedMap.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

typedef Utils::LinkedMap<unsigned, std::string> Map;

std::vector<unsigned> keysFromHead(const Map& m) {
  std::vector<unsigned> out;
  m.forEachFromHead([&out](unsigned k, const std::string&) { out.push_back(k); });
  return out;
}

// Walks the prev pointers by hand rather than through a map method, so a broken back link shows up
// even when the forward walk is right.
std::vector<unsigned> keysFromTail(const Map& m) {
  std::vector<unsigned> out;
  for (Map::Entry* e = m.tail(); e; e = e->prev)
    out.push_back(e->key);
  return out;
}

// Keeps at most `limit` entries, dropping the oldest, and records what its
// hooks saw.
class Bounded : public Map {
public:
  explicit Bounded(size_t l) : limit(l) {}
  size_t limit;
  std::vector<std::string> calls;

protected:
  // Logs first and then calls the base hook, which must still run: overriding it replaces the
  // map's own step for a new entry.
  void onAdd(Entry* e) override {
    calls.push_back("add " + std::to_string(e->key));
    Map::onAdd(e);
  }
  void onChange(Entry* e) override { calls.push_back("change " + std::to_string(e->key)); }
  void onRead(Entry* e) override { calls.push_back("read " + std::to_string(e->key)); }
  void onErase(Entry* e) override {
    calls.push_back("erase " + std::to_string(e->key));
    Map::onErase(e);
  }
  // Runs after an entry was added, so the count may be over the limit for a moment. Inside the
  // loop count() is above an unsigned limit, hence at least 1, and tail() is not null.
  void fixSize() override {
    calls.push_back("fix");
    while (count() > limit)
      erase(tail()->key);
  }
};

// Moves an entry to the head whenever it is read.
class Recency : public Map {
protected:
  // Reading changes the order here, so a get() during a walk over the same map would disturb that
  // walk.
  void onRead(Entry* e) override { moveToHead(e); }
};

} // namespace

TEST(LinkedMapTest, HeadIsNewestTailOldestAndReplaceKeepsOrder) {
  Map m;
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(nullptr, m.head());
  EXPECT_EQ(nullptr, m.tail());
  m.set(5, "five");
  m.set(1, "one");
  m.set(9, "nine");
  EXPECT_EQ(3u, m.count());
  EXPECT_EQ((std::vector<unsigned>{9, 1, 5}), keysFromHead(m));
  EXPECT_EQ((std::vector<unsigned>{5, 1, 9}), keysFromTail(m));

  m.set(5, "FIVE"); // replaced in place: still the oldest
  EXPECT_EQ(3u, m.count());
  EXPECT_EQ((std::vector<unsigned>{9, 1, 5}), keysFromHead(m));
  ASSERT_NE(nullptr, m.find(5));
  EXPECT_EQ("FIVE", m.find(5)->value);
  EXPECT_EQ("FIVE", *m.get(5));
  EXPECT_EQ(nullptr, m.get(7));

  std::vector<unsigned> byKey;
  m.forEachByKey([&byKey](unsigned k, const std::string&) { byKey.push_back(k); });
  EXPECT_EQ((std::vector<unsigned>{1, 5, 9}), byKey);
}

TEST(LinkedMapTest, EraseUnlinksFromEveryPosition) {
  struct Case {
    unsigned erased;
    std::vector<unsigned> left;
  };
  // Inserting 5, 1, 9 gives 9, 1, 5 from the head, so the three cases erase the head, the middle
  // and the tail.
  const Case cases[] = {{9, {1, 5}}, {1, {9, 5}}, {5, {9, 1}}};
  for (const Case& c : cases) {
    Map m;
    m.set(5, "a");
    m.set(1, "b");
    m.set(9, "c");
    EXPECT_TRUE(m.erase(c.erased));
    EXPECT_FALSE(m.erase(c.erased));
    EXPECT_FALSE(m.contains(c.erased));
    EXPECT_EQ(2u, m.count());
    EXPECT_EQ(c.left, keysFromHead(m)) << "erased " << c.erased;
    std::vector<unsigned> back(c.left.rbegin(), c.left.rend());
    EXPECT_EQ(back, keysFromTail(m)) << "erased " << c.erased;
  }
  Map one;
  one.set(3, "x");
  EXPECT_TRUE(one.erase(3));
  EXPECT_EQ(nullptr, one.head());
  EXPECT_EQ(nullptr, one.tail());
  one.set(4, "y"); // usable again after becoming empty
  EXPECT_EQ(one.head(), one.tail());
}

TEST(LinkedMapTest, TakeAndPopTailHandTheValueOut) {
  Map m;
  m.set(1, "one");
  m.set(2, "two");
  m.set(3, "three");
  std::string v;
  EXPECT_TRUE(m.take(2, v));
  EXPECT_EQ("two", v);
  EXPECT_FALSE(m.take(2, v));
  unsigned k = 0;
  EXPECT_TRUE(m.popTail(k, v));
  EXPECT_EQ(1u, k);
  EXPECT_EQ("one", v);
  EXPECT_TRUE(m.popTail(k, v));
  EXPECT_EQ(3u, k);
  EXPECT_FALSE(m.popTail(k, v));
  EXPECT_TRUE(m.empty());
}

TEST(LinkedMapTest, BoundedSubclassDropsTheOldestInFixSize) {
  Bounded m(3);
  for (unsigned k = 1; k <= 5; ++k)
    m.set(k, std::to_string(k));
  EXPECT_EQ(3u, m.count());
  EXPECT_EQ((std::vector<unsigned>{5, 4, 3}), keysFromHead(m));
  EXPECT_FALSE(m.contains(1));
  EXPECT_FALSE(m.contains(2));

  // Drops the hook calls made while filling, so that the log compared below holds just the next
  // three operations.
  m.calls.clear();
  m.set(4, "four"); // a replacement: no add, no fix
  m.get(3);
  m.set(6, "six");
  // Replacing 4 does not move it, so 3 is still the tail. Adding 6 makes four entries against a
  // limit of 3, and the erase called from fixSize logs after "fix".
  EXPECT_EQ((std::vector<std::string>{"change 4", "read 3", "add 6", "fix", "erase 3"}), m.calls);
  EXPECT_EQ((std::vector<unsigned>{6, 5, 4}), keysFromHead(m));
}

TEST(LinkedMapTest, RecencySubclassMovesReadEntriesToTheHead) {
  Recency m;
  m.set(1, "a");
  m.set(2, "b");
  m.set(3, "c");
  m.get(1);
  EXPECT_EQ((std::vector<unsigned>{1, 3, 2}), keysFromHead(m));
  EXPECT_EQ(2u, m.tail()->key);
  m.get(1); // already the head
  EXPECT_EQ((std::vector<unsigned>{1, 3, 2}), keysFromHead(m));
  EXPECT_EQ((std::vector<unsigned>{2, 3, 1}), keysFromTail(m));
}

TEST(LinkedMapTest, DestructorDeletesOwnedEntriesAndClearEmpties) {
  // Run under the address sanitizer: a leaked entry fails the run.
  Map* m = new Map;
  for (unsigned k = 0; k < 100; ++k)
    m->set(k, std::string(64, 'x'));
  m->clear();
  EXPECT_TRUE(m->empty());
  EXPECT_EQ(nullptr, m->head());
  // Gives the destructor an entry to free, since clear() has just emptied the map.
  m->set(1, "again");
  delete m;
}
