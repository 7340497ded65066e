#include "PainterFixture.h"

#include "Exception/Exception.h"
#include "Log/LogCapture.h"
#include "WhiteBoard/Arrow.h"
#include "WhiteBoard/Path.h"
#include "WhiteBoard/UndoItem.h"

#include <gtest/gtest.h>

using namespace WhiteBoard;
using namespace wbtest;

namespace {

const Points kA = {{20, 30}, {40, 35}, {60, 60}, {62, 100}, {90, 110}};
const Points kB = {{10, 40}, {70, 70}, {75, 120}};
const Points kC = {{180, 80}, {230, 120}, {240, 160}};
const Points kD = {{100, 20}, {150, 25}, {300, 180}};

// The reference: a host that draws the participant's input itself.
struct Reference {
  LocalPainter* p = new LocalPainter(3, kHostUser, kW, kH, kHostBg);
  ~Reference() { p->release(); }
};

// The painters' state, read under their lock as the streams read it (the
// items and histories themselves are looked at after it is let go: nothing
// else runs in these cases).
std::vector<Item*> globalItems(Painter& p) {
  Utils::LockGuard<Utils::Mutex> g(p.mutex());
  std::vector<Item*> out;
  for (Item* i = p.globalHistory().first(); i; i = GlobalHistory::next(i))
    out.push_back(i);
  return out;
}

} // namespace

// The participant's strokes, eraser, arrow, undo, clear and undo of the
// clear reach the host as records; after each commit the host's picture is
// the picture of a host that drew the same itself, and the participant's
// overlay is empty again.
TEST(PainterTest, HostAndParticipantConverge) {
  Session s;
  Reference r;
  int live = 0; // the reference's pen strokes drawn live since its last redraw
  auto check = [&](const char* step) {
    diffPictures(s.host->picture().pixels(), r.p->picture().pixels(), step, live);
    EXPECT_EQ(0, countNot(s.part->picture().pixels(), kOverlayBg)) << step;
  };
  // A stroke sent while it is drawn: the host extends it record by record.
  s.part->setTool(Painter::TOOL_PEN);
  s.part->setColor(0x0000C0);
  s.part->onMouseDown(kA[0].first, kA[0].second);
  s.part->onMouseMove(kA[1].first, kA[1].second);
  s.part->onMouseMove(kA[2].first, kA[2].second);
  EXPECT_EQ(1, s.send());
  EXPECT_NE(0, countNot(s.part->picture().pixels(), kOverlayBg));
  s.part->onMouseMove(kA[3].first, kA[3].second);
  s.part->onMouseMove(kA[4].first, kA[4].second);
  s.part->onMouseUp(kA[4].first, kA[4].second);
  s.sync();
  stroke(*r.p, Painter::TOOL_PEN, 0x0000C0, kA);
  ++live;
  check("stroke");

  stroke(*s.part, Painter::TOOL_ERASER, 0, kB);
  s.sync();
  stroke(*r.p, Painter::TOOL_ERASER, 0, kB);
  check("eraser");

  placeArrow(*s.part, 200, 100, 0xFF0000);
  s.sync();
  placeArrow(*r.p, 200, 100, 0xFF0000);
  check("arrow");

  stroke(*s.part, Painter::TOOL_PEN, 0x00A000, kC); // under the arrow
  s.sync();
  stroke(*r.p, Painter::TOOL_PEN, 0x00A000, kC);
  ++live;
  check("stroke under the arrow");

  placeArrow(*s.part, 60, 60, 0xFF0000); // moved
  s.sync();
  placeArrow(*r.p, 60, 60, 0xFF0000);
  check("arrow moved");

  ASSERT_TRUE(s.part->undo()); // the move
  s.sync();
  ASSERT_TRUE(r.p->undo());
  live = 0; // redrawn from the history on both sides
  check("undo arrow move");

  ASSERT_TRUE(s.part->undo()); // the green stroke
  s.sync();
  ASSERT_TRUE(r.p->undo());
  check("undo stroke");

  ASSERT_TRUE(s.part->clearMy());
  s.sync();
  ASSERT_TRUE(r.p->clearMy());
  check("clear");
  EXPECT_EQ(0, countNot(s.host->picture().pixels(), kHostBg));

  ASSERT_TRUE(s.part->undo()); // the clear: strokes and the arrow return
  s.sync();
  ASSERT_TRUE(r.p->undo());
  check("undo clear");
  EXPECT_NE(0, countNot(s.host->picture().pixels(), kHostBg));

  stroke(*s.part, Painter::TOOL_PEN, 0x800080, kD);
  s.sync();
  stroke(*r.p, Painter::TOOL_PEN, 0x800080, kD);
  ++live;
  check("last stroke");

  placeArrow(*s.part, 120, 150, 0x0000FF);
  s.sync();
  placeArrow(*r.p, 120, 150, 0x0000FF);
  check("arrow again");

  ASSERT_TRUE(s.part->dellMyArrow());
  s.sync();
  ASSERT_TRUE(r.p->dellMyArrow());
  check("arrow removed");

  ASSERT_TRUE(s.part->undo()); // the removal: the arrow returns
  s.sync();
  ASSERT_TRUE(r.p->undo());
  check("arrow back");
}

// Commits that arrive late: the overlay keeps what the host has not applied
// and drops what it has, also while a stroke is being drawn.
TEST(PainterTest, LateCommits) {
  Session s;
  stroke(*s.part, Painter::TOOL_PEN, 0xFF, {{20, 20}, {80, 20}});
  s.send();
  PainterDrawState first;
  {
    Utils::LockGuard<Utils::Mutex> g(s.host->mutex());
    ASSERT_EQ(kUser, s.host->locked_flushPeerState(first));
  }
  stroke(*s.part, Painter::TOOL_PEN, 0xFF, {{20, 120}, {80, 120}});
  s.send();
  const ARGB::ImageView& ov = s.part->picture().pixels();
  EXPECT_NE(kOverlayBg, ov.at(50, 20));
  EXPECT_NE(kOverlayBg, ov.at(50, 120));
  s.part->onHostCommited(first); // late: only the first stroke is applied
  EXPECT_EQ(kOverlayBg, ov.at(50, 20));
  EXPECT_NE(kOverlayBg, ov.at(50, 120));
  // A commit in the middle of the next stroke redraws what is not applied,
  // the stroke so far included.
  s.part->onMouseDown(200, 50);
  s.part->onMouseMove(250, 50);
  s.commit();
  EXPECT_EQ(kOverlayBg, ov.at(50, 120));
  EXPECT_NE(kOverlayBg, ov.at(225, 50));
  s.part->onMouseMove(250, 150);
  s.part->onMouseUp(250, 150);
  s.sync();
  EXPECT_EQ(0, countNot(ov, kOverlayBg));
  Reference r;
  stroke(*r.p, Painter::TOOL_PEN, 0xFF, {{20, 20}, {80, 20}});
  stroke(*r.p, Painter::TOOL_PEN, 0xFF, {{20, 120}, {80, 120}});
  stroke(*r.p, Painter::TOOL_PEN, 0xFF, {{200, 50}, {250, 50}, {250, 150}});
  diffPictures(s.host->picture().pixels(), r.p->picture().pixels(), "late", 3);
}

// Records lost on the way (a broken link) are sent again from the host's
// committed state once the host is ready again.
TEST(PainterTest, ResendAfterHostReady) {
  Session s;
  Reference r;
  s.part->setTool(Painter::TOOL_PEN);
  s.part->onMouseDown(30, 30);
  s.part->onMouseMove(60, 40);
  s.sync(); // the host has the stroke's first step
  s.part->onMouseMove(90, 80);
  s.part->onMouseUp(90, 80);
  stroke(*s.part, Painter::TOOL_PEN, 0xFF0000, {{150, 150}, {200, 100}});
  ItemBuffer lost;
  int dropped = 0;
  while (lost.reset(), s.part->flushChangedItem(lost))
    ++dropped;
  EXPECT_EQ(2, dropped);
  s.part->onHostReady(false);
  EXPECT_EQ(0, s.send()); // nothing new until the host is ready again
  s.part->onHostReady(true);
  EXPECT_EQ(2, s.send()); // the rest of the first stroke, the second stroke
  const std::vector<uint8_t>& resent = s.sent[s.sent.size() - 2];
  ASSERT_EQ(12u + 4, resent.size()); // one step: delta 1 on top of version 1
  EXPECT_EQ(1, resent[2]);
  EXPECT_EQ(2, resent[8]);
  s.commit();
  EXPECT_EQ(0, countNot(s.part->picture().pixels(), kOverlayBg));
  stroke(*r.p, Painter::TOOL_PEN, 0x000080, {{30, 30}, {60, 40}, {90, 80}});
  stroke(*r.p, Painter::TOOL_PEN, 0xFF0000, {{150, 150}, {200, 100}});
  diffPictures(s.host->picture().pixels(), r.p->picture().pixels(), "resend", 2);
}

TEST(PainterTest, DrawInfoNamesTheOwnerUnderThePoint) {
  Session s;
  stroke(*s.host, Painter::TOOL_PEN, 0, {{20, 20}, {100, 20}});
  stroke(*s.part, Painter::TOOL_PEN, 0, {{20, 150}, {100, 150}});
  placeArrow(*s.part, 250, 100, 0xFF);
  s.sync();
  struct Case {
    int x, y;
    uint32_t owner;
    unsigned distance;
  } cases[] = {
      {60, 25, kHostUser, 2}, {60, 145, kUser, 2},  {60, 85, kHostUser, 62}, // tie: earlier wins
      {60, 86, kUser, 61},    {250, 100, kUser, 0}, {300, 20, kHostUser, 197},
  };
  for (const Case& c : cases) {
    s.host->requestDrawInfo(c.x, c.y);
    Utils::LockGuard<Utils::Mutex> g(s.host->mutex());
    ASSERT_TRUE(s.host->drawInfoRequested());
    Painter::DrawInfo info;
    s.host->locked_takeDrawInfoRequest(info.x, info.y);
    s.host->locked_resolveDrawInfo(info);
    EXPECT_EQ(c.owner, info.owner) << c.x << "," << c.y;
    EXPECT_EQ(c.distance, info.distance) << c.x << "," << c.y;
  }
}

// A stroke of more than 65535 moves goes on as a new path from the same
// point: every full record's delta equals its version, the host draws what
// a host drawing it itself draws, and one undo removes the last part only.
TEST(PainterTest, LongStrokeContinuesAsANewPath) {
  Session s;
  Reference r;
  Points pts;
  for (int i = 0; i <= 70000; ++i)
    pts.emplace_back(30 + i % 250, 20 + (i / 250) % 160);
  for (Painter* p : {static_cast<Painter*>(s.part), static_cast<Painter*>(r.p)}) {
    p->setTool(Painter::TOOL_PEN);
    p->onMouseDown(pts[0].first, pts[0].second);
  }
  for (size_t i = 1; i < pts.size(); ++i) {
    s.part->onMouseMove(pts[i].first, pts[i].second);
    r.p->onMouseMove(pts[i].first, pts[i].second);
    if (i == 30000 || i == 65535 || i == 65536) s.sync();
  }
  s.part->onMouseUp(0, 0);
  r.p->onMouseUp(0, 0);
  s.sync();
  for (const auto& rec : s.sent) {
    const RecordHeader h = RecordHeader::read(rec.data(), unsigned(rec.size()));
    ASSERT_LE(h.version, Path::kMaxSteps);
    if (rec.size() >= 28 && h.delta == h.version)
      ASSERT_EQ(28u + 4 * h.version, rec.size()); // a full record
  }
  const std::vector<Item*> items = globalItems(*s.part);
  ASSERT_EQ(2u, items.size());
  EXPECT_EQ(65535u, items[0]->version());
  EXPECT_EQ(70000u - 65535u, items[1]->version());
  diffPictures(s.host->picture().pixels(), r.p->picture().pixels(), "long", 1);
  EXPECT_EQ(0, countNot(s.part->picture().pixels(), kOverlayBg));

  ASSERT_TRUE(s.part->undo());
  s.sync();
  ASSERT_TRUE(r.p->undo());
  ASSERT_EQ(1u, globalItems(*s.part).size());
  diffPictures(s.host->picture().pixels(), r.p->picture().pixels(), "long undo");
  EXPECT_NE(0, countNot(s.host->picture().pixels(), kHostBg));
}

TEST(PainterTest, PartialFlushCarriesTheNewSteps) {
  Session s;
  s.part->setTool(Painter::TOOL_PEN);
  s.part->onMouseDown(10, 10);
  for (int i = 1; i <= 4; ++i)
    s.part->onMouseMove(10 + 5 * i, 10);
  ASSERT_EQ(1, s.send());
  EXPECT_EQ(PainterDrawState(1, 4), s.part->flushState());
  for (int i = 5; i <= 10; ++i)
    s.part->onMouseMove(10 + 5 * i, 10 + i);
  ASSERT_EQ(1, s.send());
  const std::vector<uint8_t>& rec = s.sent.back();
  const RecordHeader h = RecordHeader::read(rec.data(), unsigned(rec.size()));
  EXPECT_EQ(6u, h.delta);
  EXPECT_EQ(10u, h.version);
  EXPECT_EQ(12u + 24, rec.size());
  EXPECT_EQ(10u, userHistory(*s.host, kUser)->last()->version());
}

TEST(PainterTest, UndoRules) {
  Session s;
  stroke(*s.part, Painter::TOOL_PEN, 0, {{10, 10}, {50, 50}});
  // Refused while a stroke is drawn.
  s.part->onMouseDown(100, 100);
  EXPECT_FALSE(s.part->undo());
  s.part->onMouseUp(100, 100);
  s.sync();
  // The host refuses an undo whose target is not the user's last item at
  // that version.
  const uint8_t bad[] = {1, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 7, 0, 0, 0};
  {
    LogTest::ScopedCapture log(Log::PNC);
    s.host->onRemoteData(kUser, bad, sizeof bad);
    EXPECT_TRUE(log->contains(Log::PNC, "WB: try undo item 2.7 but last item is 2.0"));
  }
  EXPECT_EQ(2u, userHistory(*s.host, kUser)->itemCount());
  // A short undo record is refused before it is read.
  EXPECT_THROW(s.host->onRemoteData(kUser, bad, 19), Exception);
  // After the host commits the undo, target and request are gone.
  ASSERT_EQ(2u, globalItems(*s.part).size());
  ASSERT_TRUE(s.part->undo());
  EXPECT_EQ(uint32_t(Painter::DS_UNDO), s.part->drawState());
  EXPECT_FALSE(s.part->onMouseDown(5, 5)); // input waits for the commit
  ASSERT_EQ(3u, globalItems(*s.part).size());
  s.sync();
  EXPECT_EQ(uint32_t(Painter::DS_IDLE), s.part->drawState());
  const std::vector<Item*> left = globalItems(*s.part);
  ASSERT_EQ(1u, left.size());
  EXPECT_EQ(1u, left[0]->id());
  EXPECT_EQ(1u, userHistory(*s.host, kUser)->itemCount());
}

TEST(PainterTest, HostClearsAndArrows) {
  Session s;
  const uint32_t before = s.host->changeCounter();
  EXPECT_TRUE(s.host->clearAll()); // nothing drawn: still a change
  EXPECT_EQ(before + 1, s.host->changeCounter());
  EXPECT_FALSE(s.host->clearMy());

  placeArrow(*s.host, 100, 100, 0xFF);
  placeArrow(*s.part, 200, 100, 0xFF0000);
  s.sync();
  EXPECT_NE(0, countNot(s.host->picture().pixels(), kHostBg));
  ARGB::Image withArrows;
  withArrows.copyFrom(s.host->picture().pixels());
  EXPECT_TRUE(s.host->clearAll());
  EXPECT_TRUE(arrowsOf(*s.host).empty());
  EXPECT_EQ(nullptr, myArrowOf(*s.host));
  EXPECT_EQ(0, countNot(s.host->picture().pixels(), kHostBg));
  EXPECT_TRUE(s.host->undo()); // both arrows come back
  EXPECT_NE(nullptr, myArrowOf(*s.host));
  diffPictures(s.host->picture().pixels(), withArrows, "arrows back");

  // clearMy with only the host's arrow clears the arrow.
  Session t;
  placeArrow(*t.host, 100, 100, 0xFF);
  EXPECT_TRUE(t.host->clearMy());
  EXPECT_EQ(nullptr, myArrowOf(*t.host));
  EXPECT_EQ(0, countNot(t.host->picture().pixels(), kHostBg));
  EXPECT_FALSE(t.host->clearMy());
  EXPECT_TRUE(t.host->undo());
  EXPECT_NE(nullptr, myArrowOf(*t.host));
  EXPECT_TRUE(t.host->dellAllArrows());
  EXPECT_EQ(nullptr, myArrowOf(*t.host));
  EXPECT_FALSE(t.host->dellAllArrows());
  EXPECT_FALSE(t.host->dellMyArrow());
}

TEST(PainterTest, RemoteArrowRecords) {
  Session s;
  placeArrow(*s.part, 200, 100, 0xFF0000);
  s.sync();
  placeArrow(*s.host, 100, 100, 0xFF);
  size_t n = 0;
  for (Arrow* a : arrowsOf(*s.host))
    n += a != nullptr;
  ASSERT_EQ(2u, n);
  EXPECT_EQ(kUser, arrowsOf(*s.host).first()->owner());
  // A record with a colour moves the user's arrow to the end of the list.
  const uint8_t move[] = {4,  0, 0, 0, 50,  0, 0, 0, 0, 0, 0,    0,
                          10, 1, 0, 0, 150, 0, 0, 0, 0, 0, 0xFF, 0};
  s.host->onRemoteData(kUser, move, sizeof move);
  EXPECT_EQ(kUser, arrowsOf(*s.host).last()->owner());
  EXPECT_EQ(266, arrowsOf(*s.host).last()->centerX());
  EXPECT_EQ(0xFFFF0000u, arrowsOf(*s.host).last()->color());
  // Colour 0 removes it.
  const uint8_t del[] = {4, 0, 0, 0, 51, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  s.host->onRemoteData(kUser, del, sizeof del);
  EXPECT_EQ(kHostUser, arrowsOf(*s.host).first()->owner());
  EXPECT_EQ(arrowsOf(*s.host).first(), arrowsOf(*s.host).last());
  EXPECT_EQ(nullptr, userHistory(*s.host, kUser)->arrow());
  const uint8_t shortArrow[] = {4, 0, 0, 0, 52, 0, 0, 0, 0, 0, 0, 0,
                                1, 0, 0, 0, 1,  0, 0, 0, 1, 0, 0};
  EXPECT_THROW(s.host->onRemoteData(kUser, shortArrow, sizeof shortArrow), Exception);
}

TEST(PainterTest, RecordsOfAnotherTypeForTheSameItemAreIgnored) {
  Session s;
  stroke(*s.part, Painter::TOOL_PEN, 0, {{10, 10}, {50, 50}});
  s.sync();
  const uint8_t clear[] = {3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  LogTest::ScopedCapture log(Log::PNC);
  s.host->onRemoteData(kUser, clear, sizeof clear);
  EXPECT_TRUE(log->contains(
      Log::PNC, "WB::LocalPainter::onRemoteData - receive data for item type 3, expected 2"));
  EXPECT_EQ(1u, userHistory(*s.host, kUser)->itemCount());
}

// A refused record leaves nothing behind: no empty path at the origin.
TEST(PainterTest, RefusedRecordsLeaveNoItem) {
  Session s;
  const uint8_t shortFull[] = {2, 0, 2, 0, 5, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0xFF,
                               4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0};
  EXPECT_THROW(s.host->onRemoteData(kUser, shortFull, sizeof shortFull), Exception);
  EXPECT_TRUE(globalItems(*s.host).empty());
  const uint8_t early[] = {2, 0, 1, 0, 6, 0, 0, 0, 4, 0, 0, 0, 1, 0, 1, 0};
  s.host->onRemoteData(kUser, early, sizeof early);
  EXPECT_TRUE(globalItems(*s.host).empty());
  EXPECT_THROW(s.host->onRemoteData(kUser, early, 11), Exception);
  EXPECT_EQ(0, countNot(s.host->picture().pixels(), kHostBg));
}

TEST(PainterTest, HostBoundsWhatOneUserCanMakeItHold) {
  Session s;
  LocalPainter::Limits lim;
  lim.maxItems = 3;
  lim.maxSteps = 50;
  s.host->setLimits(lim);
  LogTest::ScopedCapture log(Log::WRN);
  for (int i = 0; i < 4; ++i)
    stroke(*s.part, Painter::TOOL_PEN, 0, {{10, 10 + 10 * i}, {50, 10 + 10 * i}});
  s.sync();
  EXPECT_EQ(3u, userHistory(*s.host, kUser)->itemCount());
  EXPECT_TRUE(log->contains(Log::WRN, "user 200 exceeds 3 items"));
  // Steps: with room for items, a stroke longer than the step budget is
  // still refused.
  lim.maxItems = 100;
  s.host->setLimits(lim);
  Points longStroke;
  for (int i = 0; i < 60; ++i)
    longStroke.emplace_back(100 + i, 100);
  stroke(*s.part, Painter::TOOL_PEN, 0, longStroke);
  s.sync();
  EXPECT_TRUE(log->contains(Log::WRN, "user 200 exceeds 50 path steps"));
  EXPECT_LE(userHistory(*s.host, kUser)->stepCount(), 50u);
}

TEST(PainterTest, Resize) {
  Session s;
  stroke(*s.host, Painter::TOOL_PEN, 0, {{10, 10}, {50, 50}});
  placeArrow(*s.host, 100, 100, 0xFF);
  const uint32_t c = s.host->changeCounter();
  s.host->resize(kW, kH);
  EXPECT_EQ(c, s.host->changeCounter());
  s.host->resize(kW + 40, kH + 20);
  EXPECT_EQ(c + 1, s.host->changeCounter());
  Reference r;
  r.p->resize(kW + 40, kH + 20);
  stroke(*r.p, Painter::TOOL_PEN, 0, {{10, 10}, {50, 50}});
  placeArrow(*r.p, 100, 100, 0xFF);
  diffPictures(s.host->picture().pixels(), r.p->picture().pixels(), "resize", 1);
}

TEST(PainterTest, ParticipantRefusals) {
  Session s;
  EXPECT_FALSE(s.part->clearAll());
  EXPECT_FALSE(s.part->dellAllArrows());
  EXPECT_FALSE(s.part->dellMyArrow());
  EXPECT_FALSE(s.part->undo());
  EXPECT_FALSE(s.part->clearMy());
  placeArrow(*s.part, 50, 50, 0xFF);
  EXPECT_TRUE(s.part->dellMyArrow());
  placeArrow(*s.part, 60, 60, 0xFF);
  EXPECT_TRUE(s.part->dellMyArrow());
  EXPECT_FALSE(s.part->dellMyArrow());
  s.sync();
  EXPECT_EQ(nullptr, userHistory(*s.host, kUser)->arrow());
  EXPECT_TRUE(arrowsOf(*s.host).empty());
}
