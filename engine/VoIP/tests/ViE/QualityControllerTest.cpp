// The per-slot quality requests on an injected clock: layouts and tile
// qualities, the five-second hold, layout changes applied at once, slot
// switching and the range checks.

#include "ViE/QualityController.h"

#include "VoIPException.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace kvx::ViE;

// The clock counts microseconds. It is a global because the plain function handed to the
// controller has no object to keep state in.
int64_t g_qcNowUs = 0;
int64_t qcTestClock() {
  return g_qcNowUs;
}

class QualityControllerTest : public ::testing::Test {
protected:
  // The global outlives a fixture, so each test sets it back. The controller member is built
  // before SetUp runs and may therefore see the older value only during construction.
  void SetUp() override { g_qcNowUs = 1000000000; }
  void advanceMs(int64_t ms) { g_qcNowUs += ms * 1000; }
  QualityController qc{&qcTestClock};
};

const FlowQuality::Type Q720 = FlowQuality::Q720p, Q360 = FlowQuality::Q360p,
                        Q180 = FlowQuality::Q180p;

// Sidebar gives slot 0 the large quality and the others the small one, lowered to 360p when 720p
// is asked. Gallery uses the small quality throughout: four slots may have 720p, a fifth brings
// all down to 360p, and a request for 180p stays. An unknown layout takes the small quality
// unlimited, even for six slots.
TEST_F(QualityControllerTest, LayoutTable) {
  struct Row {
    ViewLayout layout;
    FlowQuality::Type small, large;
    unsigned mask;
    // Only slots whose mask bit is set appear: mask 0x5 gives entries 0 and 2, and none for 1.
    std::map<uint32_t, int> expect;
  } rows[] = {
      {Sidebar, Q720, Q720, 0x7, {{0, Q720}, {1, Q360}, {2, Q360}}},
      {Sidebar, Q180, Q720, 0x5, {{0, Q720}, {2, Q180}}},
      {Sidebar, Q360, Q180, 0x3, {{0, Q180}, {1, Q360}}},
      {Gallery, Q720, Q180, 0xF, {{0, Q720}, {1, Q720}, {2, Q720}, {3, Q720}}},
      {Gallery, Q720, Q720, 0x1F, {{0, Q360}, {1, Q360}, {2, Q360}, {3, Q360}, {4, Q360}}},
      {Gallery, Q180, Q720, 0x1F, {{0, Q180}, {1, Q180}, {2, Q180}, {3, Q180}, {4, Q180}}},
      {static_cast<ViewLayout>(7),
       Q720,
       Q180,
       0x3F,
       {{0, Q720}, {1, Q720}, {2, Q720}, {3, Q720}, {4, Q720}, {5, Q720}}},
      // Bits above slot 24 count for nothing.
      {Gallery, Q720, Q720, 0xFE00000Fu, {{0, Q720}, {1, Q720}, {2, Q720}, {3, Q720}}},
  };
  for (const Row& r : rows) {
    // The clock stands still between rows, so a shared controller would hold back the qualities of
    // the row before.
    QualityController fresh(&qcTestClock);
    fresh.update(r.layout, r.small, r.large, r.mask);
    EXPECT_EQ(r.expect, fresh.slotsState()) << r.layout << " " << std::hex << r.mask;
  }
}

TEST_F(QualityControllerTest, FiveSecondHold) {
  qc.update(Sidebar, Q720, Q720, 0x3);
  // One millisecond short of the hold nothing moves; at exactly 5000 the change goes through.
  advanceMs(4999);
  qc.update(Sidebar, Q180, Q180, 0x3);
  EXPECT_EQ(Q720, qc.slotState(0));
  EXPECT_EQ(Q360, qc.slotState(1));
  advanceMs(1);
  qc.update(Sidebar, Q180, Q180, 0x3);
  EXPECT_EQ(Q180, qc.slotState(0));
  EXPECT_EQ(Q180, qc.slotState(1));
  // The same quality again restarts the hold.
  advanceMs(5000);
  qc.update(Sidebar, Q180, Q180, 0x3);
  // The refused change comes 8000 ms after the last real switch but only 3000 ms after the
  // repeated request, which is what the hold counts from.
  advanceMs(3000);
  qc.update(Sidebar, Q720, Q720, 0x3);
  EXPECT_EQ(Q180, qc.slotState(0));
  // A slot switched on takes its quality at once, the others keep theirs.
  qc.update(Sidebar, Q720, Q720, 0x7);
  EXPECT_EQ(Q360, qc.slotState(2));
  EXPECT_EQ(Q180, qc.slotState(1));
  // Off and on again forgets the hold.
  qc.update(Sidebar, Q720, Q720, 0x5);
  EXPECT_EQ(-1, qc.slotState(1));
  qc.update(Sidebar, Q720, Q720, 0x7);
  EXPECT_EQ(Q360, qc.slotState(1));
  EXPECT_EQ(Q180, qc.slotState(0));
}

TEST_F(QualityControllerTest, LayoutChangeAppliesAtOnce) {
  qc.update(Sidebar, Q720, Q720, 0x3F);
  advanceMs(1000);
  // Only one second has passed, yet slot 0 falls from 720p to 360p because the layout differs and
  // six slots exceed the gallery's four.
  qc.update(Gallery, Q720, Q720, 0x3F);
  std::map<uint32_t, int> all360;
  for (uint32_t i = 0; i < 6; ++i)
    all360[i] = Q360;
  EXPECT_EQ(all360, qc.slotsState());
  advanceMs(1000);
  // Four slots would allow 720p again, but slot 0 is held; switching slot 4 off does not wait.
  qc.update(Gallery, Q720, Q720, 0x0F); // same layout: held
  EXPECT_EQ(Q360, qc.slotState(0));
  EXPECT_EQ(-1, qc.slotState(4));
  qc.update(Sidebar, Q720, Q720, 0x0F); // back: applied at once
  EXPECT_EQ(Q720, qc.slotState(0));
  EXPECT_EQ(Q360, qc.slotState(3));
}

TEST_F(QualityControllerTest, RangesAndCounts) {
  EXPECT_EQ(-1, qc.slotState(0));
  EXPECT_EQ(-1, qc.slotState(24));
  // The two reads above must not have created entries for slots 0 and 24.
  EXPECT_TRUE(qc.slotsState().empty());
  // Slot 24 is the last valid one, so 25 is the first to throw.
  for (unsigned slot : {25u, 26u, 1000u}) {
    try {
      qc.slotState(slot);
      ADD_FAILURE() << slot;
    } catch (const kvx::VoIPException& e) {
      EXPECT_EQ("Source type(" + std::to_string(slot) + ") is out of range", e.what());
    }
  }
  // Only bits 0 to 24 are counted: 0x1000007 has bits 0, 1, 2 and 24 set and gives 4, while
  // 0xFE000000 has only bits 25 to 31 and gives 0.
  EXPECT_EQ(0u, QualityController::numOfSlots(0));
  EXPECT_EQ(25u, QualityController::numOfSlots(0xFFFFFFFFu));
  EXPECT_EQ(4u, QualityController::numOfSlots(0x1000007u));
  EXPECT_EQ(0u, QualityController::numOfSlots(0xFE000000u));
}

} // namespace
