/*
 * Tests the intrusive reference count of RefObj and CustomRefObj and the smart pointers over it. A
 * new object starts with one reference owned by its creator; Ptr adds its own unless told to adopt
 * that one. Deletions and hook calls are counted outside the objects, so they can be checked after
 * an object is gone.
 */
#include "Exception/RefObj.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Counted : RefObj {
  explicit Counted(std::atomic<int>& deletions) : m_deletions(deletions) {}
  ~Counted() override { ++m_deletions; }
  int value = 7;
  // Refers to the test's counter, which must outlive the object because the destructor writes to
  // it.
  std::atomic<int>& m_deletions;
};

struct Derived : Counted {
  using Counted::Counted;
};

} // namespace

TEST(RefObj, CreatorReleaseDeletes) {
  std::atomic<int> deletions{0};
  Counted* o = new Counted(deletions);
  EXPECT_EQ(1, o->refCount());
  o->release();
  EXPECT_EQ(1, deletions);
}

TEST(RefObj, PtrKeepsObjectAlive) {
  std::atomic<int> deletions{0};
  Counted* o = new Counted(deletions);
  {
    RefObj::Ptr<Counted> p(o);
    EXPECT_EQ(2, o->refCount());
    o->release(); // the creator's reference
    EXPECT_EQ(0, deletions);
    EXPECT_EQ(7, p->value);
    RefObj::Ptr<Counted> copy = p;
    // One reference was released and the copy added one, so p and copy make 2. The move below
    // hands copy's reference on without changing the count.
    EXPECT_EQ(2, o->refCount());
    RefObj::Ptr<Counted> moved = std::move(copy);
    EXPECT_FALSE(copy);
    EXPECT_EQ(2, o->refCount());
    EXPECT_TRUE(moved == p);
  }
  EXPECT_EQ(1, deletions);
}

TEST(RefObj, PtrAssignResetAdoptDetach) {
  std::atomic<int> deletions{0};
  // Adopt takes over the creator's reference, so the count stays 1 and no separate release is due.
  RefObj::Ptr<Counted> a(new Counted(deletions), RefCounting::Adopt);
  EXPECT_EQ(1, a->refCount());
  RefObj::Ptr<Counted> b(new Counted(deletions), RefCounting::Adopt);
  a = b; // a's first object goes
  EXPECT_EQ(1, deletions);
  EXPECT_EQ(2, b->refCount());
  RefObj::Ptr<Counted>& same = a;
  a = same; // self-assignment keeps it
  EXPECT_EQ(2, b->refCount());
  a.reset();
  EXPECT_EQ(nullptr, a.get());
  EXPECT_EQ(1, b->refCount());
  // detach empties the pointer without releasing; the reference passes to raw, which has to
  // release it by hand.
  Counted* raw = b.detach();
  EXPECT_FALSE(b);
  EXPECT_EQ(1, raw->refCount());
  raw->release();
  EXPECT_EQ(2, deletions);
}

TEST(RefObj, PtrToBaseAndConstPtr) {
  std::atomic<int> deletions{0};
  RefObj::Ptr<Derived> d(new Derived(deletions), RefCounting::Adopt);
  RefObj::Ptr<Counted> base = d;
  EXPECT_EQ(2, d->refCount());
  // Converting to a base or const pointer shares the same count, so d, base and c make 3 and the
  // object lives until c is reset.
  RefObj::ConstPtr<Counted> c = base;
  EXPECT_EQ(3, c->refCount());
  const Counted& ref = *c;
  EXPECT_EQ(7, ref.value);
  d.reset();
  base.reset();
  EXPECT_EQ(0, deletions);
  c.reset();
  EXPECT_EQ(1, deletions);
}

TEST(RefObj, LastReleaseFromAnyThreadDeletesOnce) {
  constexpr int Threads = 8, Objects = 200;
  std::atomic<int> deletions{0};
  std::vector<Counted*> objects;
  for (int i = 0; i < Objects; ++i) {
    Counted* o = new Counted(deletions);
    // Adds 7 references to the creator's 1, giving 8, one for each thread to release.
    for (int t = 0; t < Threads - 1; ++t)
      o->addRef(); // one reference per thread, the creator's included
    objects.push_back(o);
  }
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    threads.emplace_back([&] {
      while (!go)
        std::this_thread::yield();
      for (Counted* o : objects) {
        // Copies add and drop references on the way, racing the others.
        RefObj::Ptr<Counted> p(o);
        RefObj::Ptr<Counted> q = p;
        p.reset();
        q.reset();
        o->release();
      }
    });
  }
  // Lets the waiting threads go together, to make their releases overlap.
  go = true;
  for (auto& t : threads)
    t.join();
  // A lower count would mean leaked objects, a higher one a double deletion.
  EXPECT_EQ(Objects, deletions);
}

namespace {

// Revives itself at the last release and counts the calls instead of dying.
struct Custom : CustomRefObj {
  void onLastRefReleased() override {
    ++lastReleases;
    if (revive) {
      // Cleared before the new reference is taken, so the next last release deletes the object.
      revive = false;
      addRef();
    } else {
      delete this;
    }
  }
  static std::atomic<int> lastReleases;
  bool revive = true;
};
std::atomic<int> Custom::lastReleases{0};

} // namespace

TEST(CustomRefObj, LastReleaseCallsHookThatMayRevive) {
  // The counter is static and shared between tests, so each of the two starts by zeroing it.
  Custom::lastReleases = 0;
  Custom* o = new Custom;
  {
    CustomRefObj::Ptr<Custom> p(o);
    o->release();
    EXPECT_EQ(0, Custom::lastReleases);
  }
  EXPECT_EQ(1, Custom::lastReleases); // revived
  EXPECT_EQ(1, o->refCount());
  o->release(); // deleted by the hook this time
  EXPECT_EQ(2, Custom::lastReleases);
}

TEST(CustomRefObj, AdjustedCountSkipsTheHookAndGivesThePreviousCount) {
  Custom::lastReleases = 0;
  Custom* o = new Custom;
  // The count goes 1, 2, 0, 1 over the three adjustments, which return 1, 2 and 0. At 0 the object
  // is still alive, since only release runs the hook.
  EXPECT_EQ(1, o->adjustRefCount(+1));
  EXPECT_EQ(2, o->adjustRefCount(-2));
  EXPECT_EQ(0, o->refCount());
  EXPECT_EQ(0, Custom::lastReleases); // no hook at 0 through the adjustment
  EXPECT_EQ(0, o->adjustRefCount(+1));
  o->revive = false;
  o->release();
  EXPECT_EQ(1, Custom::lastReleases);
}
