#include "WhiteBoard/Arrow.h"
#include "WhiteBoard/ArrowItem.h"
#include "WhiteBoard/Clear.h"
#include "WhiteBoard/GlobalHistory.h"
#include "WhiteBoard/ItemWriter.h"
#include "WhiteBoard/Path.h"
#include "WhiteBoard/UndoItem.h"
#include "WhiteBoard/UserHistory.h"

#include "Exception/Exception.h"
#include "Log/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace WhiteBoard;

namespace {

typedef std::vector<uint8_t> Bytes;

// Copies the bytes out as a vector, so that a comparison covers the length as well as the content.
Bytes written(const ItemWriter& w) {
  return Bytes(w.data(), w.data() + w.size());
}

// The participant's 3-step stroke of the examples: from (100, 50) by
// (3, -1), (0, 2), (-5, 0).
RefObj::Ptr<Path> threeStepPath() {
  // Id 7, start, colour and width are the values kFull3 holds; the 42 appears in none of the
  // records.
  RefObj::Ptr<Path> p(new Path(7, 42, 100, 50, 0xE8102030, 4), RefCounting::Adopt);
  // A step is stored as the difference of the two points: (100, 50) to (103, 49) gives (3, -1).
  p->onMouseMove(100, 50, 103, 49, nullptr);
  p->onMouseMove(103, 49, 103, 51, nullptr);
  p->onMouseMove(103, 51, 98, 51, nullptr);
  return p;
}

// Numbers are little-endian. The header is type 2 and step count 3 in 16 bits each, then id 7 and
// version 3 in 32 bits each. Steps are pairs of signed 16-bit values, so 0xFFFF is -1 and 0xFFFB
// is -5.
const Bytes kFull3 = {
    0x02, 0x00, 0x03, 0x00, 0x07, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, // header
    0x30, 0x20, 0x10, 0xE8, 0x04, 0x00, 0x00, 0x00,                         // colour, width
    0x64, 0x00, 0x00, 0x00, 0x32, 0x00, 0x00, 0x00,                         // x 100, y 50
    0x03, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x00, 0xFB, 0xFF, 0x00, 0x00, // steps
};
// Count 2 and version 5 place these steps after step 5 - 2 = 3. Colour, width and start are left
// out, so the receiver must already have them.
const Bytes kPartial5 = {
    0x02, 0x00, 0x02, 0x00, 0x07, 0x00, 0x00, 0x00, 0x05, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0xFE, 0xFF, 0x03, 0x00, // (1, 1), (-2, 3)
};

struct StepList {
  std::vector<std::pair<int, int>> v;
  explicit StepList(const Path& p) {
    for (const Path::Step& s : p.steps())
      v.emplace_back(s.dx, s.dy);
  }
};

std::vector<std::pair<int, int>> steps(const Path& p) {
  return StepList(p).v;
}

// A path record as a sender would build it from parts.
Bytes partial(uint32_t id, uint32_t version, const std::vector<std::pair<int, int>>& st) {
  // The count has two bytes, which limits st to 65535 steps. The base is not stored: it is the
  // version minus the count.
  Bytes b = {0x02, 0x00, uint8_t(st.size()), uint8_t(st.size() >> 8)};
  for (uint32_t v : {id, version})
    for (int i = 0; i < 4; ++i)
      b.push_back(uint8_t(v >> (8 * i)));
  // The high byte is shifted out of an unsigned value, so a negative step gives its two's
  // complement: -2 becomes 0xFE, 0xFF.
  for (const auto& s : st)
    for (int v : {s.first, s.second})
      b.push_back(uint8_t(v)), b.push_back(uint8_t(unsigned(v) >> 8));
  return b;
}

} // namespace

TEST(ItemRecordTest, PathFullThenPartial) {
  RefObj::Ptr<Path> p = threeStepPath();
  EXPECT_EQ(3u, p->version());
  ItemBuffer w(4); // grows through realloc
  ASSERT_TRUE(w.writeItem(*p, PainterDrawState()));
  EXPECT_EQ(kFull3, written(w));
  // Header, then colour, width and start at 4 bytes each, then three steps of 4 bytes.
  EXPECT_EQ(12u + 16 + 12, w.size());

  p->onMouseMove(98, 51, 99, 52, nullptr);
  p->onMouseMove(99, 52, 97, 55, nullptr);
  w.reset();
  // The receiver has version 3 of item 7, so only steps 4 and 5 are sent: (98, 51) to (99, 52) is
  // (1, 1), and on to (97, 55) is (-2, 3).
  ASSERT_TRUE(w.writeItem(*p, PainterDrawState(7, 3)));
  EXPECT_EQ(kPartial5, written(w));
}

TEST(ItemRecordTest, NothingWrittenForWhatTheReceiverHas) {
  RefObj::Ptr<Path> p = threeStepPath();
  ItemBuffer w;
  EXPECT_FALSE(w.writeItem(*p, PainterDrawState(8, 0))); // id below
  EXPECT_FALSE(w.writeItem(*p, PainterDrawState(7, 3))); // same id and version
  {
    LogTest::ScopedCapture log(Log::PNC);
    EXPECT_FALSE(w.writeItem(*p, PainterDrawState(7, 4))); // receiver ahead
    EXPECT_TRUE(log->contains(Log::PNC, "Try write item 7.3, last state is 7.4"));
  }
  EXPECT_EQ(0u, w.size());
}

TEST(ItemRecordTest, UndoArrowAndClearRecords) {
  ItemBuffer w;
  // The last two arguments are the target, item 7 at version 5, written as two 32-bit words after
  // the 12-byte header. Count and version in the header are 0.
  RefObj::Ptr<UndoItem> u(new UndoItem(9, 42, 7, 5), RefCounting::Adopt);
  ASSERT_TRUE(w.writeItem(*u, PainterDrawState(7, 5)));
  EXPECT_EQ((Bytes{0x01, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 5, 0, 0, 0}), written(w));
  EXPECT_EQ(PainterDrawState(7, 5), UndoItem::readTarget(w.data(), w.size()));

  Arrow arrow(42);
  arrow.setItemId(10);
  arrow.setPlace(200, 100, 0x80FF0000);
  // Starts with id 0, so the 10 checked below can only come from loadInfo().
  RefObj::Ptr<ArrowItem> a(new ArrowItem(0, 42), RefCounting::Adopt);
  a->loadInfo(arrow);
  EXPECT_EQ(10u, a->id());
  w.reset();
  ASSERT_TRUE(w.writeItem(*a, PainterDrawState(9, 0)));
  // Twelve bytes follow the header. The alpha 0x80 survives here, whereas a path's colour is made
  // opaque on loading.
  EXPECT_EQ(
      (Bytes{0x04, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 200, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0xFF, 0x80}),
      written(w));
  const ArrowItem::Record r = ArrowItem::read(w.data(), w.size());
  EXPECT_EQ(10u, r.id);
  EXPECT_EQ(200, r.x);
  EXPECT_EQ(100, r.y);
  EXPECT_EQ(0x80FF0000u, r.colour);
  // And back onto an arrow.
  Arrow back(42);
  a->saveInfo(back);
  EXPECT_EQ(10u, back.itemId());
  EXPECT_EQ(200, back.centerX());
  EXPECT_EQ(100, back.centerY());
  EXPECT_EQ(0x80FF0000u, back.color());

  RefObj::Ptr<Clear> c(new Clear(11, 42), RefCounting::Adopt);
  w.reset();
  ASSERT_TRUE(w.writeItem(*c, PainterDrawState(10, 0)));
  EXPECT_EQ((Bytes{0x03, 0, 0, 0, 11, 0, 0, 0, 0, 0, 0, 0}), written(w));
}

TEST(ItemRecordTest, ReadFullAndPartialPathRecords) {
  // Only the id matches the record; start, colour and width must all come from the payload.
  RefObj::Ptr<Path> p(new Path(7, 42, 0, 0, 0, 0), RefCounting::Adopt);
  p->loadPayload(kFull3.data(), unsigned(kFull3.size()));
  EXPECT_EQ(3u, p->version());
  EXPECT_EQ(0xFF102030u, p->colour()); // made opaque
  EXPECT_EQ(4u, p->width());
  EXPECT_EQ(100, p->startX());
  EXPECT_EQ(50, p->startY());
  EXPECT_EQ((std::vector<std::pair<int, int>>{{3, -1}, {0, 2}, {-5, 0}}), steps(*p));
  // The record's base, 5 - 2 = 3, equals the version reached, so both steps are appended.
  p->loadPayload(kPartial5.data(), unsigned(kPartial5.size()));
  EXPECT_EQ(5u, p->version());
  EXPECT_EQ((std::vector<std::pair<int, int>>{{3, -1}, {0, 2}, {-5, 0}, {1, 1}, {-2, 3}}),
            steps(*p));
  // An eraser stays colour 0.
  Bytes eraser = kFull3;
  // Bytes 12 to 15 are the colour. Making 0 opaque would turn the eraser into a black pen, so
  // loading has to leave 0 alone.
  eraser[12] = eraser[13] = eraser[14] = eraser[15] = 0;
  RefObj::Ptr<Path> e(new Path(7, 42, 0, 0, 0, 0), RefCounting::Adopt);
  e->loadPayload(eraser.data(), unsigned(eraser.size()));
  EXPECT_TRUE(e->isEraser());
}

// Partial records against a receiver at version V: the record carries
// steps base+1 .. R.
TEST(ItemRecordTest, PartialRecordsThatOverlapSkipOrComeEarly) {
  struct Case {
    const char* name;
    unsigned have;    // receiver's steps (1, 1), (2, 2), ...
    unsigned base, r; // record carries base+1 .. r
    unsigned wantVersion;
    unsigned level;
    const char* log;
  } cases[] = {
      {"next", 3, 3, 5, 5, 0, nullptr},
      {"overlap", 4, 3, 6, 6, Log::WRN,
       "WB::Path skip update 7.(3 => 6) few points for our version 4"},
      {"early", 2, 3, 5, 2, Log::PNC, "WB::Path receive 7.(3 => 5) but our version is 2"},
      {"old", 5, 3, 5, 5, Log::WRN, "WB::Path ignore update 7.(3 => 5) for our version 5"},
      {"older", 6, 2, 4, 6, Log::WRN, "WB::Path ignore update 7.(2 => 4) for our version 6"},
  };
  for (const Case& c : cases) {
    RefObj::Ptr<Path> p(new Path(7, 42, 0, 0, 0xFF000000, 4), RefCounting::Adopt);
    for (unsigned i = 1; i <= c.have; ++i)
      p->onMouseMove(0, 0, int(i), int(i), nullptr);
    std::vector<std::pair<int, int>> carried;
    for (unsigned i = c.base + 1; i <= c.r; ++i)
      carried.emplace_back(int(i), int(i));
    const Bytes rec = partial(7, c.r, carried);
    LogTest::ScopedCapture log(Log::PNC | Log::WRN);
    p->loadPayload(rec.data(), unsigned(rec.size()));
    EXPECT_EQ(c.wantVersion, p->version()) << c.name;
    const auto st = steps(*p);
    ASSERT_EQ(c.wantVersion, st.size()) << c.name;
    for (unsigned i = 0; i < st.size(); ++i)
      EXPECT_EQ(std::make_pair(int(i + 1), int(i + 1)), st[i]) << c.name << " step " << i;
    if (c.log) EXPECT_TRUE(log->contains(c.level, c.log)) << c.name;
  }
}

TEST(ItemRecordTest, MalformedRecordsAreRefusedBeforeAnythingChanges) {
  struct Case {
    const char* name;
    Bytes rec;
    // The number after "WB Item" is the data's length while the header itself is too short (11),
    // and the item's id once it can be read (7). Step payloads are counted in bytes, 4 a step:
    // 65535 steps need 262140.
    const char* message;
  } cases[] = {
      {"short header", Bytes(11, 0), "Too small data for WB Item 11"},
      {"full without payload", Bytes{2, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3},
       "Too small data for WB Item 7"},
      {"full, steps short", Bytes(kFull3.begin(), kFull3.end() - 4),
       "Receive 8 path payload, expected 12"},
      {"full, steps long",
       [] {
         Bytes b = kFull3;
         // One step too many: 12 + 4 = 16 bytes.
         b.insert(b.end(), 4, 0);
         return b;
       }(),
       "Receive 16 path payload, expected 12"},
      // A full record claiming 65535 steps with none: refused before any
      // step vector is sized from it.
      {"full, huge version", Bytes{2, 0,    0xFF, 0xFF, 7, 0, 0, 0, 0xFF, 0xFF, 0, 0, 1, 0,
                                   0, 0xFF, 4,    0,    0, 0, 0, 0, 0,    0,    0, 0, 0, 0},
       "Receive 0 path payload, expected 262140"},
      {"partial, steps short", Bytes(kPartial5.begin(), kPartial5.end() - 1),
       "Receive 7 path payload, expected 8"},
  };
  for (const Case& c : cases) {
    RefObj::Ptr<Path> p = threeStepPath();
    try {
      p->loadPayload(c.rec.data(), unsigned(c.rec.size()));
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const Exception& e) {
      EXPECT_EQ(c.message, e.message()) << c.name;
    }
    EXPECT_EQ(3u, p->version()) << c.name;
    EXPECT_EQ(3u, p->steps().size()) << c.name;
    // The records made from kFull3 carry this same colour, but loading would store it as
    // 0xFF102030, so fields applied before the length check would show here.
    EXPECT_EQ(0xE8102030u, p->colour()) << c.name;
  }
  // One byte less than the 20 of an undo record.
  EXPECT_THROW(UndoItem::readTarget(Bytes(19, 0).data(), 19), Exception);
  try {
    // 23 bytes, one less than an arrow record; the id 5 is still readable and goes into the
    // message.
    const Bytes arrow = {4, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0};
    ArrowItem::read(arrow.data(), unsigned(arrow.size()));
    ADD_FAILURE() << "short arrow accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string("Too small data for WB Arrow 5"), e.message());
  }
}

TEST(ItemRecordTest, DistanceToAPathLessItsPenMargin) {
  struct Case {
    int x, y;
    // At width 4 the result is the distance less 3 for the pen and less 12 for the eraser, held at
    // 0: at (135, 50) the distance 15 gives 12 and 3, at (110, 60) the distance 10 gives 7 and 0.
    unsigned pen, eraser;
  } cases[] = {
      {110, 60, 7, 0},  // 10 from the first segment's inside
      {100, 40, 7, 0},  // 10 above the start
      {90, 50, 7, 0},   // behind the start
      {135, 50, 12, 3}, // 15 beyond the end (120, 50)
      {120, 50, 0, 0},  // on it
      {110, 30, 17, 8}, // 20 from the middle
  };
  for (const Case& c : cases) {
    RefObj::Ptr<Path> pen(new Path(1, 1, 100, 50, 0xFF000000, 4), RefCounting::Adopt);
    RefObj::Ptr<Path> era(new Path(2, 1, 100, 50, 0, 4), RefCounting::Adopt);
    for (Path* p : {pen.get(), era.get()})
      p->onMouseMove(100, 50, 120, 50, nullptr);
    EXPECT_EQ(c.pen, pen->calcDistanceTo(c.x, c.y)) << c.x << "," << c.y;
    EXPECT_EQ(c.eraser, era->calcDistanceTo(c.x, c.y)) << c.x << "," << c.y;
  }
  // No steps: the distance to the start.
  RefObj::Ptr<Path> dot(new Path(3, 1, 0, 0, 0xFF000000, 4), RefCounting::Adopt);
  // The distance is 5, less the pen's margin of 3.
  EXPECT_EQ(2u, dot->calcDistanceTo(3, 4));
  RefObj::Ptr<UndoItem> u(new UndoItem(4, 1, 0, 0), RefCounting::Adopt);
  // An undo has no place on the picture; it answers with a number far above the distances in the
  // cases.
  EXPECT_EQ(1000000000u, u->calcDistanceTo(0, 0));
}

TEST(GlobalHistoryTest, ClearsHideWhatCameBeforeThem) {
  GlobalHistory h;
  // Adopt takes over the initial reference, so the count of 2 after pushBack() shows that the list
  // holds its own.
  auto make = [](Item* i) { return RefObj::Ptr<Item>(i, RefCounting::Adopt); };
  RefObj::Ptr<Item> a = make(new Path(1, 1, 0, 0, 1, 4)), b = make(new Path(2, 1, 0, 0, 1, 4));
  RefObj::Ptr<Item> c1 = make(new Clear(3, 1, true)), d = make(new Path(4, 1, 0, 0, 1, 4));
  RefObj::Ptr<Item> c2 = make(new Clear(5, 1, true)), e = make(new Path(6, 1, 0, 0, 1, 4));
  EXPECT_FALSE(h.isVisible());
  h.pushBack(a.get());
  EXPECT_EQ(2, a->refCount());
  EXPECT_EQ(a.get(), h.firstVisible());
  h.pushBack(b.get());
  EXPECT_EQ(a.get(), h.firstVisible());
  h.pushBack(c1.get());
  EXPECT_FALSE(h.isVisible());
  h.pushBack(d.get());
  EXPECT_EQ(d.get(), h.firstVisible());
  h.pushBack(c2.get());
  h.pushBack(e.get());
  EXPECT_EQ(e.get(), h.firstVisible());
  // Undoing the last clear shows what followed the previous one.
  h.removeItem(c2.get());
  // The list has dropped its reference and now reads a, b, c1, d, e.
  EXPECT_EQ(1, c2->refCount());
  EXPECT_EQ(d.get(), h.firstVisible());
  // Removing the first visible item moves it on.
  h.removeItem(d.get());
  EXPECT_EQ(e.get(), h.firstVisible());
  // Removing the only clear shows everything.
  h.removeItem(c1.get());
  EXPECT_EQ(a.get(), h.firstVisible());
  // Takes e off the list a, b, e.
  EXPECT_TRUE(h.removeLast());
  EXPECT_EQ(b.get(), h.last());
  // A list that ends with a clear shows nothing.
  h.pushBack(c1.get());
  // Leaves a, c1: the clear at the end still hides a.
  h.removeItem(b.get());
  EXPECT_FALSE(h.isVisible());
  EXPECT_TRUE(h.removeLast());
  EXPECT_EQ(a.get(), h.firstVisible());
  EXPECT_TRUE(h.removeLast());
  // An empty list reports false.
  EXPECT_FALSE(h.removeLast());
  EXPECT_FALSE(h.isVisible());
}

TEST(UserHistoryTest, PushPopAndTheArrowItem) {
  UserHistory h(42);
  RefObj::Ptr<Item> p(new Path(1, 42, 0, 0, 1, 4), RefCounting::Adopt);
  p->onMouseMove(0, 0, 1, 1, nullptr);
  h.push(p.get());
  EXPECT_EQ(1u, h.itemCount());
  EXPECT_EQ(1u, h.stepCount());
  // Placing the arrow twice keeps one arrow item, at the end.
  Arrow* a = h.needArrow();
  EXPECT_EQ(a, h.needArrow());
  a->setItemId(2);
  a->setPlace(50, 60, 0xFF00FF00);
  h.syncArrowItem();
  ArrowItem* ai = h.arrowItem();
  ASSERT_NE(nullptr, ai);
  EXPECT_EQ(ai, h.last());
  EXPECT_EQ(2u, ai->id());
  RefObj::Ptr<Item> q(new Path(3, 42, 0, 0, 1, 4), RefCounting::Adopt);
  h.push(q.get());
  a->setItemId(4);
  a->setPlace(70, 80, 0xFF00FF00);
  h.syncArrowItem();
  EXPECT_EQ(ai, h.last());
  EXPECT_EQ(q.get(), UserHistory::prev(ai));
  EXPECT_EQ(4u, ai->id());
  EXPECT_EQ(70, ai->centerX());
  EXPECT_EQ(3u, h.itemCount());
  // Removal: recorded, arrow gone; the restore brings it back where it was.
  h.destroyArrow(5);
  EXPECT_EQ(nullptr, h.arrow());
  ASSERT_NE(nullptr, h.pendingRemoval());
  EXPECT_EQ(h.pendingRemoval(), h.last());
  RefObj::Ptr<Item> removal(h.pop(), RefCounting::Adopt);
  Arrow* back = h.restoreArrowFromHistory(removal.get());
  ASSERT_NE(nullptr, back);
  EXPECT_EQ(back, h.arrow());
  EXPECT_EQ(nullptr, h.pendingRemoval());
  EXPECT_EQ(70, back->centerX());
  EXPECT_EQ(80, back->centerY());
  EXPECT_EQ(4u, back->itemId());
  {
    LogTest::ScopedCapture log(Log::PNC);
    EXPECT_EQ(nullptr, h.restoreArrowFromHistory(nullptr));
    EXPECT_TRUE(log->contains(Log::PNC, "arrow already exists"));
  }
  Arrow other(42);
  EXPECT_FALSE(h.attachArrow(&other)); // it has one
  RefObj::Ptr<Item> last(h.pop(), RefCounting::Adopt);
  EXPECT_EQ(ai, last.get());
  h.dropArrowItem();
  EXPECT_EQ(nullptr, h.arrowItem());
}
