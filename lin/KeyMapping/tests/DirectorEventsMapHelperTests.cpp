#include "Mootline/DirectorEventsMapHelper.h"

#include "Mootline/Utils/LinPlatform.h"
#include "support/DesktopSession.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <set>
#include <utility>

// libdbus keeps per-connection state that the binding never frees at exit.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libdbus-c++-1.so\n";
}

namespace {

using Helper = DirectorEventsMapHelper;

TEST(KeyMapping, Modifiers) {
  const int T = 17, C = 8;
  struct Case {
    unsigned flags;
    int code;
    std::set<int> modifiers;
  };
  const Case cases[] = {
      {0x03, T, {0xFFE1, 0xFFE3}},
      {0x14, C, {0xFFE3}},
      {0x14, T, {133}},
      {0x1F, 0, {0xFFE3}},
      {0x0F, T, {0xFFE1, 0xFFE3, 133, 0xFFE9}},
      {0x10, T, {}},
      {0x08, 9, {0xFFE9}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.modifiers, Helper::getPlatformModifiers(c.flags, c.code)) << c.flags;
    EXPECT_EQ(c.modifiers.count(0xFFE3) != 0, Helper::isCtrlPressed(c.flags, c.code));
    EXPECT_EQ(c.modifiers.count(0xFFE1) != 0, Helper::isShiftPressed(c.flags, c.code));
    EXPECT_EQ(c.modifiers.count(0xFFE9) != 0, Helper::isAltPressed(c.flags, c.code));
    EXPECT_EQ(c.modifiers.count(133) != 0, Helper::isCommandPressed(c.flags, c.code));
  }
  for (int code : {0, 3, 6, 7, 8, 9}) {
    EXPECT_TRUE(isUniversalShortcutKeyCode(code));
    EXPECT_EQ(2u, mapShortcutCombinationIfNeeded(0x14, code));
    EXPECT_EQ(0x04u, mapShortcutCombinationIfNeeded(0x04, code));
  }
  for (int code : {1, 2, 4, 5, 10, 11, -1})
    EXPECT_FALSE(isUniversalShortcutKeyCode(code)) << code;
  EXPECT_EQ(0x14u, mapShortcutCombinationIfNeeded(0x14, 17));
  EXPECT_TRUE(hasUniversalShortcutModifier(0x10));
  EXPECT_FALSE(hasUniversalShortcutModifier(0x0F));
  for (int code : {36, 48, 51, 53})
    EXPECT_TRUE(Helper::isSpecialKeyCode(code));
  EXPECT_FALSE(Helper::isSpecialKeyCode(49));
  EXPECT_EQ(0xFFE3, getPlatformCtrl());
  EXPECT_EQ(0xFFE9, getPlatformAlt());
  EXPECT_EQ(0xFFE1, getPlatformShift());
  EXPECT_EQ(133, getPlatformCommand());
  EXPECT_EQ(2u, getPlatformShortcutModifier());
}

TEST(KeyMapping, UniversalToKeysym) {
  const std::pair<int, int> cases[] = {
      {0, 'a'},      {46, 'm'},     {22, '6'},    {23, '5'},     {50, '1'},    {29, '0'},
      {42, '\\'},    {49, ' '},     {36, 0xFF0D}, {117, 0xFFFF}, {71, 0xFF7F}, {57, 0xFF7F},
      {145, 0xFF14}, {55, 133},     {56, 0xFFE1}, {58, 0xFFE9},  {59, 0xFFE3}, {122, 0xFFBE},
      {113, 0xFFCC}, {109, 0xFFC7}, {39, 39},     {200, 200},    {-5, -5},     {10, 10},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.second, Helper::getPlatformKeyCode(c.first)) << c.first;
}

TEST(KeyMapping, KeysymToUniversalOutsideTheKeypad) {
  const std::pair<int, int> cases[] = {
      {'a', 0},     {'z', 6},      {'A', 'A'},    {'Z', 'Z'},       {'0', 29},     {'6', 22},
      {'~', 50},    {133, 55},     {134, 55},     {0xFF08, 51},     {0xFF14, 145}, {0xFF7F, 57},
      {0xFFAC, 36}, {0xFFAD, 109}, {0xFFBE, 122}, {0xFFC7, 109},    {0xFFCC, 113}, {0xFFE2, 56},
      {0xFFE4, 59}, {0xFFEA, 58},  {0xFFFF, 117}, {0x20AC, 0x20AC},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.second, FromLinToMac(c.first, false)) << c.first;
}

// The keypad rows read Num Lock from the platform object's X connection.
class KeypadTest : public testsupport::DesktopSessionTest {
protected:
  void SetUp() override {
    DesktopSessionTest::SetUp();
    if (IsSkipped()) return;
    Singleton<LinPlatform>::inst(false)->start("Quorivox");
    x = XOpenDisplay(xvfb()->display().c_str());
    ASSERT_NE(nullptr, x);
  }
  void TearDown() override {
    if (x) XCloseDisplay(x);
    if (LinPlatform* p = Singleton<LinPlatform>::inst(true)) {
      p->stop();
      p->cleanup();
    }
  }
  void numLock(bool on) {
    const unsigned mask = XkbKeysymToModifiers(x, XStringToKeysym("Num_Lock"));
    XkbLockModifiers(x, XkbUseCoreKbd, mask, on ? mask : 0);
    XSync(x, False);
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return Singleton<LinPlatform>::inst(false)->isNumlockPressed() == on; }));
  }
  Display* x = nullptr;
};

TEST_F(KeypadTest, NumLockAndShift) {
  struct Row {
    int keysym;
    int on;
    int off;
  };
  const Row rows[] = {{0xFFAE, 110, 117}, {0xFFB0, 50, 114},  {0xFFB1, 97, 119}, {0xFFB2, 98, 125},
                      {0xFFB3, 95, 121},  {0xFFB4, 100, 123}, {0xFFB5, 101, 12}, {0xFFB6, 102, 124},
                      {0xFFB7, 103, 115}, {0xFFB8, 104, 126}, {0xFFB9, 105, 116}};
  numLock(true);
  for (const Row& r : rows) {
    EXPECT_EQ(r.on, Helper::getUniversalKeyCode(r.keysym, 0)) << r.keysym;
    EXPECT_EQ(r.off, Helper::getUniversalKeyCode(r.keysym, 0x01)) << r.keysym;
  }
  numLock(false);
  for (const Row& r : rows) {
    EXPECT_EQ(r.off, Helper::getUniversalKeyCode(r.keysym, 0)) << r.keysym;
    EXPECT_EQ(r.off, Helper::getUniversalKeyCode(r.keysym, 0x01)) << r.keysym;
  }
}

} // namespace
