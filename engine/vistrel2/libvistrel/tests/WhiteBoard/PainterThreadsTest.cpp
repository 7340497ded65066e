// Mouse input arrives on the UI thread while records and commits are handled
// on the task thread: every painter operation takes the picture's lock.

#include "PainterFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace WhiteBoard;
using namespace wbtest;

TEST(PainterThreadsTest, InputRecordsAndCommitsOnTwoThreads) {
  Session s;
  std::atomic<bool> done{false};
  std::thread task([&] {
    while (!done.load()) {
      s.sync();
      std::this_thread::yield();
    }
  });
  std::thread hostUi([&] {
    for (int i = 0; i < 60; ++i)
      stroke(*s.host, Painter::TOOL_PEN, 0x00FF00, {{5 + i, 5}, {5 + i, 60}, {100, 100 + i % 50}});
  });
  for (int i = 0; i < 60; ++i) {
    stroke(*s.part, i % 7 == 6 ? Painter::TOOL_ERASER : Painter::TOOL_PEN, 0xFF,
           {{10 + 3 * i, 190}, {20 + 3 * i, 120}, {200, 10 + i}, {300, 5 + i}});
    if (i % 10 == 9) {
      s.part->undo();
      // Input waits until the host committed the undo.
      while (s.part->drawState() != Painter::DS_IDLE)
        std::this_thread::yield();
    }
    if (i == 30) placeArrow(*s.part, 150, 100, 0xFF0000);
  }
  hostUi.join();
  done = true;
  task.join();
  s.sync();
  EXPECT_EQ(0, countNot(s.part->picture().pixels(), kOverlayBg));
  EXPECT_EQ(60u - 6u + 1u, userHistory(*s.host, kUser)->itemCount());
  EXPECT_NE(nullptr, userHistory(*s.host, kUser)->arrow());
}
