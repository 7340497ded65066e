/*
 * Tests EDLL, a doubly linked list whose links live inside the elements. The list does not own its
 * elements: they are local variables here, declared before the list that links them. Most tests
 * read the list in both directions, because a wrong prev link would not show in a forward walk.
 */
#include "Utils/EDLL.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Node {
  explicit Node(int i) : id(i) {}
  int id;
  Node* prev = nullptr;
  Node* next = nullptr;
};

// Links kept private, reached through a befriended navigator.
class Hidden {
public:
  explicit Hidden(int i) : id(i) {}
  int id;

private:
  // The list reaches prev and next through this navigator, so befriending it is enough to keep the
  // links private.
  friend struct Utils::EDL_PrevNextNavigator<Hidden>;
  Hidden* prev = nullptr;
  Hidden* next = nullptr;
};

typedef Utils::EDLL<Node> List;

// Follows the list's own iteration, so it depends on the next links; backward() covers the prev
// links.
std::vector<int> forward(const List& l) {
  std::vector<int> out;
  for (Node* n : l)
    out.push_back(n->id);
  return out;
}

// Walks back from the last element, checking every link against its
// neighbour on the way.
std::vector<int> backward(const List& l) {
  std::vector<int> out;
  Node* after = nullptr;
  for (Node* n = l.last(); n; n = n->prev) {
    EXPECT_EQ(after, n->next) << "at " << n->id;
    // Inserting at the front turns the reverse walk into list order, so the result compares
    // directly with forward().
    out.insert(out.begin(), n->id);
    after = n;
  }
  // The walk must end at the first element; for an empty list both sides are null.
  EXPECT_EQ(after, l.first());
  return out;
}

} // namespace

TEST(EDLLTest, EmptyList) {
  List l;
  EXPECT_TRUE(l.empty());
  EXPECT_EQ(nullptr, l.first());
  EXPECT_EQ(nullptr, l.last());
  EXPECT_TRUE(l.begin() == l.end());
}

TEST(EDLLTest, AppendKeepsOrderAndLinks) {
  Node a(1), b(2), c(3);
  List l;
  l.addEntry(&a);
  EXPECT_EQ(&a, l.first());
  EXPECT_EQ(&a, l.last());
  EXPECT_EQ(nullptr, a.prev);
  EXPECT_EQ(nullptr, a.next);
  l.addEntry(&b);
  l.addEntry(&c);
  EXPECT_FALSE(l.empty());
  EXPECT_EQ(&a, l.first());
  EXPECT_EQ(&c, l.last());
  EXPECT_EQ(&b, c.prev);
  EXPECT_EQ(nullptr, c.next);
  EXPECT_EQ((std::vector<int>{1, 2, 3}), forward(l));
  EXPECT_EQ((std::vector<int>{1, 2, 3}), backward(l));
}

// Removing each position of a four-element list: the neighbours, first and
// last are fixed, the removed element's links cleared, and the follower
// returned.
TEST(EDLLTest, DelEntryAtEveryPosition) {
  struct Case {
    int remove;
    std::vector<int> rest;
    int follower; // 0: none
  } cases[] = {
      {1, {2, 3, 4}, 2},
      {2, {1, 3, 4}, 3},
      {3, {1, 2, 4}, 4},
      {4, {1, 2, 3}, 0},
  };
  for (const Case& c : cases) {
    // New nodes for each case, since a removal changes the links of the ones used before.
    Node n[4] = {Node(1), Node(2), Node(3), Node(4)};
    List l;
    for (Node& x : n)
      l.addEntry(&x);
    Node* victim = &n[c.remove - 1];
    Node* follower = l.delEntry(victim);
    EXPECT_EQ(c.follower, follower ? follower->id : 0) << "removing " << c.remove;
    EXPECT_EQ(nullptr, victim->prev) << "removing " << c.remove;
    EXPECT_EQ(nullptr, victim->next) << "removing " << c.remove;
    EXPECT_EQ(c.rest, forward(l)) << "removing " << c.remove;
    EXPECT_EQ(c.rest, backward(l)) << "removing " << c.remove;
    // Three elements remain in each case, so front() and back() are valid.
    EXPECT_EQ(c.rest.front(), l.first()->id);
    EXPECT_EQ(c.rest.back(), l.last()->id);
  }
}

TEST(EDLLTest, RemovingTheOnlyElementEmptiesTheList) {
  Node a(1);
  List l;
  l.addEntry(&a);
  EXPECT_EQ(nullptr, l.delEntry(&a));
  EXPECT_TRUE(l.empty());
  EXPECT_EQ(nullptr, l.last());
  // An unlinked element can be appended again, here or to another list.
  List other;
  other.addEntry(&a);
  EXPECT_EQ(&a, other.first());
}

TEST(EDLLTest, RemoveWhileWalkingWithTheReturnedFollower) {
  Node n[6] = {Node(1), Node(2), Node(3), Node(4), Node(5), Node(6)};
  List l;
  for (Node& x : n)
    l.addEntry(&x);
  // delEntry clears the links of the removed element, so the walk can continue only from the
  // follower it returns. Here 1 is removed and gives 2, next gives 3, and so on until 6 has no
  // follower.
  for (Node* e = l.first(); e;)
    e = (e->id % 2) ? l.delEntry(e) : l.next(e);
  EXPECT_EQ((std::vector<int>{2, 4, 6}), forward(l));
  EXPECT_EQ((std::vector<int>{2, 4, 6}), backward(l));
  // Node 1 was unlinked by the walk, so it can be appended again and now comes last.
  l.addEntry(&n[0]);
  EXPECT_EQ((std::vector<int>{2, 4, 6, 1}), backward(l));
}

TEST(EDLLTest, PrivateLinksThroughTheNavigator) {
  Hidden a(1), b(2);
  Utils::EDLL<Hidden> l;
  l.addEntry(&a);
  l.addEntry(&b);
  EXPECT_EQ(&b, l.next(&a));
  EXPECT_EQ(&a, l.prev(&b));
  // With a gone, b becomes the first element and its prev link must be null.
  EXPECT_EQ(&b, l.delEntry(&a));
  EXPECT_EQ(&b, l.first());
  EXPECT_EQ(nullptr, l.prev(&b));
}

namespace {

TEST(EDLLTest, InsertBeforeAndAfterAtEveryPosition) {
  // Each id equals its array index. The list grows as 2; 0 2; 0 1 2; 0 1 2 4; 0 1 2 3 4; and
  // finally 5 0 1 2 3 4, which covers both ends and the middle.
  Node n[6] = {Node(0), Node(1), Node(2), Node(3), Node(4), Node(5)};
  List l;
  l.insertBefore(nullptr, &n[2]); // empty list: appends
  l.insertAfter(nullptr, &n[0]);  // null position: first
  l.insertBefore(&n[2], &n[1]);   // in the middle
  l.insertAfter(&n[2], &n[4]);    // after the last
  l.insertBefore(&n[4], &n[3]);
  l.insertBefore(&n[0], &n[5]); // before the first
  EXPECT_EQ((std::vector<int>{5, 0, 1, 2, 3, 4}), forward(l));
  EXPECT_EQ((std::vector<int>{5, 0, 1, 2, 3, 4}), backward(l));
  EXPECT_EQ(&n[5], l.first());
  EXPECT_EQ(&n[4], l.last());
}

} // namespace
