/*
 * Checks the key tables and the modifier rules against values written out by hand. The plain tests
 * call the mapping functions directly and need no display, because they avoid the keypad keysyms.
 * The keypad test runs on an X server of its own: it sets Num Lock through a second connection,
 * waits until the platform object reports the new state, and only then compares the rows.
 */
#include "Mootline/DirectorEventsMapHelper.h"

#include "Mootline/Utils/LinPlatform.h"
#include "support/DesktopSession.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <set>
#include <utility>

// libdbus keeps per-connection state that the binding never frees at exit.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libdbus-c++-1.so\n";
}

namespace {

using Helper = DirectorEventsMapHelper;

TEST(KeyMapping, Modifiers) {
  // 17 is not a shortcut code and 8 is one, so the same flags 0x14 must give Command for the first
  // and Ctrl for the second.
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
  // The four single checks are held against the same expected set, so they cannot drift away from
  // getPlatformModifiers().
  for (const Case& c : cases) {
    EXPECT_EQ(c.modifiers, Helper::getPlatformModifiers(c.flags, c.code)) << c.flags;
    EXPECT_EQ(c.modifiers.count(0xFFE3) != 0, Helper::isCtrlPressed(c.flags, c.code));
    EXPECT_EQ(c.modifiers.count(0xFFE1) != 0, Helper::isShiftPressed(c.flags, c.code));
    EXPECT_EQ(c.modifiers.count(0xFFE9) != 0, Helper::isAltPressed(c.flags, c.code));
    EXPECT_EQ(c.modifiers.count(133) != 0, Helper::isCommandPressed(c.flags, c.code));
  }
  // Without the shortcut bit even a shortcut code keeps its flags: 0x04 stays 0x04.
  for (int code : {0, 3, 6, 7, 8, 9}) {
    EXPECT_TRUE(isUniversalShortcutKeyCode(code));
    EXPECT_EQ(2u, mapShortcutCombinationIfNeeded(0x14, code));
    EXPECT_EQ(0x04u, mapShortcutCombinationIfNeeded(0x04, code));
  }
  // Codes next to the shortcut ones, and a negative one, must not be taken for them.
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
  // The last four codes, 39, 200, -5 and 10, have no row and must give 0. Codes 71 and 57 share
  // one keysym.
  const std::pair<int, int> cases[] = {
      {0, 'a'},      {46, 'm'},     {22, '6'},    {23, '5'},     {50, '1'},    {29, '0'},
      {42, '\\'},    {49, ' '},     {36, 0xFF0D}, {117, 0xFFFF}, {71, 0xFF7F}, {57, 0xFF7F},
      {145, 0xFF14}, {55, 133},     {56, 0xFFE1}, {58, 0xFFE9},  {59, 0xFFE3}, {122, 0xFFBE},
      {113, 0xFFCC}, {109, 0xFFC7}, {39, 0},      {200, 0},      {-5, 0},      {10, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.second, Helper::getPlatformKeyCode(c.first)) << c.first;
}

// A code outside the table has no keysym: as one it could name any key of
// the presenter's machine (power, sleep, the session, a terminal switch).
TEST(RemoteKeyTableMapping, CodesOutsideTheTableHaveNoKeysym) {
  // The codes are listed again here on purpose: a row added to or removed from the table in the
  // code makes the loop below fail until this list is changed too.
  const std::set<int> table = {
      0,   1,   2,   3,   4,   5,   6,   7,   8,   9,   11,  12,  13,  14,  15,  16,  17,
      18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,  32,  33,  34,
      35,  36,  37,  38,  40,  41,  42,  43,  44,  45,  46,  47,  48,  49,  50,  51,  53,
      55,  56,  57,  58,  59,  71,  93,  96,  97,  98,  99,  100, 101, 103, 105, 107, 109,
      111, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 145};
  // The range covers negative codes and all 16-bit values, so ordinary keysyms such as 0xFF08,
  // passed as codes, are shown to give 0 as well.
  for (int code = -300; code < 0x10000; ++code) {
    const int keysym = Helper::getPlatformKeyCode(code);
    if (table.count(code))
      EXPECT_NE(0, keysym) << code;
    else
      EXPECT_EQ(0, keysym) << code;
  }
  // Most of these lie beyond the loop's range, among them the two ends of the 32-bit range.
  for (int code :
       {0x1008FF2A, 0x1008FF2F, 0x1008FF61, 0x1008FE01, 0xFED5, 0xFF15, INT32_MIN, INT32_MAX})
    EXPECT_EQ(0, FromMacToLin(code)) << code;
}

TEST(KeyMapping, KeysymToUniversalOutsideTheKeypad) {
  // 'A', 'Z' and 0x20AC have no row and must come back unchanged. Pairs such as 0xFFAD and 0xFFC7
  // check that two keysyms may meet in one code.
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
  // A skip in the base SetUp() only returns to this function, so it has to be checked before the X
  // server is used. The platform is started before the test's own connection is opened.
  void SetUp() override {
    DesktopSessionTest::SetUp();
    if (IsSkipped()) return;
    Singleton<LinPlatform>::inst(false)->start("Quorivox");
    x = XOpenDisplay(xvfb()->display().c_str());
    ASSERT_NE(nullptr, x);
  }
  // GoogleTest calls this even after a skipped or failed SetUp(), so both the connection and the
  // platform object may be missing.
  void TearDown() override {
    if (x) XCloseDisplay(x);
    if (LinPlatform* p = Singleton<LinPlatform>::inst(true)) {
      p->stop();
      p->cleanup();
    }
  }
  // Which modifier bit carries Num Lock depends on the keyboard map, so it is looked up. XSync
  // pushes the change to the server, but the platform reads it over another connection, hence the
  // wait.
  void numLock(bool on) {
    const unsigned mask = XkbKeysymToModifiers(x, XStringToKeysym("Num_Lock"));
    XkbLockModifiers(x, XkbUseCoreKbd, mask, on ? mask : 0);
    XSync(x, False);
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return Singleton<LinPlatform>::inst(false)->isNumlockPressed() == on; }));
  }
  // Null until SetUp() has opened it; closed in TearDown().
  Display* x = nullptr;
};

TEST_F(KeypadTest, NumLockAndShift) {
  // The column on is the code with Num Lock on and no shift, off the code in the other cases.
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
    // Shift cancels Num Lock: 0xFFB1 gives 119 instead of 97.
    EXPECT_EQ(r.off, Helper::getUniversalKeyCode(r.keysym, 0x01)) << r.keysym;
  }
  numLock(false);
  for (const Row& r : rows) {
    EXPECT_EQ(r.off, Helper::getUniversalKeyCode(r.keysym, 0)) << r.keysym;
    // Shift does not work the other way round: with Num Lock off it brings no digits.
    EXPECT_EQ(r.off, Helper::getUniversalKeyCode(r.keysym, 0x01)) << r.keysym;
  }
}

} // namespace
