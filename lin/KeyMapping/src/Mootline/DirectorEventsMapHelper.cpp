/*
 * Translates key codes and modifier flags between X keysyms and the universal codes of remote
 * control. Two fixed tables serve the two directions, and a third holds the keypad rows, whose
 * result depends on the Num Lock state of the platform object. Modifier flags are first turned
 * into a set of platform modifier keys, and the single checks for Ctrl, Shift, Alt and Command
 * look into that set, so the shortcut rule applies to them alike. Apart from the Num Lock query,
 * results depend on the arguments alone.
 */
#include "Mootline/DirectorEventsMapHelper.h"

#include "Mootline/Utils/LinPlatform.h"

#include <unordered_map>

namespace {

// Bits of the flags argument, freely combined: 0x14 is the shortcut bit together with Command.
const unsigned kShift = 0x01, kCtrl = 0x02, kCommand = 0x04, kAlt = 0x08, kShortcut = 0x10;

// Several keysyms may share one code, so the way back cannot tell them apart: 0xFFE1 and 0xFFE2
// both give 56, 0xFFAD and 0xFFC7 both give 109. The table is built on the first call and shared
// by later ones.
const std::unordered_map<int, int>& linToMac() {
  static const std::unordered_map<int, int> table = {
      // letters (lower-case keysyms only)
      {'a', 0},
      {'b', 11},
      {'c', 8},
      {'d', 2},
      {'e', 14},
      {'f', 3},
      {'g', 5},
      {'h', 4},
      {'i', 34},
      {'j', 38},
      {'k', 40},
      {'l', 37},
      {'m', 46},
      {'n', 45},
      {'o', 31},
      {'p', 35},
      {'q', 12},
      {'r', 15},
      {'s', 1},
      {'t', 17},
      {'u', 32},
      {'v', 9},
      {'w', 13},
      {'x', 7},
      {'y', 16},
      {'z', 6},
      // digits
      {'0', 29},
      {'1', 18},
      {'2', 19},
      {'3', 20},
      {'4', 21},
      {'5', 23},
      {'6', 22},
      {'7', 26},
      {'8', 28},
      {'9', 25},
      // punctuation
      {' ', 49},
      {',', 43},
      {'-', 27},
      {'.', 47},
      {'/', 44},
      {';', 41},
      {'=', 24},
      {'[', 30},
      {'\\', 42},
      {']', 33},
      {'~', 50},
      // Command
      {133, 55},
      {134, 55},
      // editing and navigation
      {0xFF08, 51},
      {0xFF09, 48},
      {0xFF0D, 36},
      {0xFF14, 145},
      {0xFF1B, 53},
      {0xFF50, 115},
      {0xFF51, 123},
      {0xFF52, 126},
      {0xFF53, 124},
      {0xFF54, 125},
      {0xFF55, 116},
      {0xFF56, 121},
      {0xFF57, 119},
      {0xFF63, 114},
      {0xFF67, 93},
      {0xFF7F, 57},
      {0xFFFF, 117},
      // keypad operators
      {0xFFAA, 106},
      {0xFFAB, 107},
      {0xFFAC, 36},
      {0xFFAD, 109},
      {0xFFAF, 111},
      // function keys F1 to F15
      {0xFFBE, 122},
      {0xFFBF, 120},
      {0xFFC0, 99},
      {0xFFC1, 118},
      {0xFFC2, 96},
      {0xFFC3, 97},
      {0xFFC4, 98},
      {0xFFC5, 100},
      {0xFFC6, 101},
      {0xFFC7, 109},
      {0xFFC8, 103},
      {0xFFC9, 111},
      {0xFFCA, 105},
      {0xFFCB, 107},
      {0xFFCC, 113},
      // modifiers
      {0xFFE1, 56},
      {0xFFE2, 56},
      {0xFFE3, 59},
      {0xFFE4, 59},
      {0xFFE9, 58},
      {0xFFEA, 58},
  };
  return table;
}

// Keypad keys: {Num Lock on and not shifted, otherwise}.
const std::unordered_map<int, std::pair<int, int>>& keypad() {
  // Example: 0xFFB1 is 97 with Num Lock on and no shift, and 119 in the other cases.
  static const std::unordered_map<int, std::pair<int, int>> table = {
      {0xFFAE, {110, 117}}, {0xFFB0, {50, 114}},  {0xFFB1, {97, 119}},  {0xFFB2, {98, 125}},
      {0xFFB3, {95, 121}},  {0xFFB4, {100, 123}}, {0xFFB5, {101, 12}},  {0xFFB6, {102, 124}},
      {0xFFB7, {103, 115}}, {0xFFB8, {104, 126}}, {0xFFB9, {105, 116}},
  };
  return table;
}

// A table of its own, not the inverse of linToMac(): 57 and 71 both give 0xFF7F, and 56 gives
// 0xFFE1 even if the key was 0xFFE2. A change to one table does not carry over to the other.
const std::unordered_map<int, int>& macToLin() {
  static const std::unordered_map<int, int> table = {
      // letters
      {0, 'a'},
      {1, 's'},
      {2, 'd'},
      {3, 'f'},
      {4, 'h'},
      {5, 'g'},
      {6, 'z'},
      {7, 'x'},
      {8, 'c'},
      {9, 'v'},
      {11, 'b'},
      {12, 'q'},
      {13, 'w'},
      {14, 'e'},
      {15, 'r'},
      {16, 'y'},
      {17, 't'},
      {31, 'o'},
      {32, 'u'},
      {34, 'i'},
      {35, 'p'},
      {37, 'l'},
      {38, 'j'},
      {40, 'k'},
      {45, 'n'},
      {46, 'm'},
      // digits
      {18, '1'},
      {19, '2'},
      {20, '3'},
      {21, '4'},
      {22, '6'},
      {23, '5'},
      {25, '9'},
      {26, '7'},
      {28, '8'},
      {29, '0'},
      {50, '1'},
      // punctuation
      {24, '='},
      {27, '-'},
      {30, '['},
      {33, ']'},
      {41, ';'},
      {42, '\\'},
      {43, ','},
      {44, '/'},
      {47, '.'},
      {49, ' '},
      // editing and navigation
      {36, 0xFF0D},
      {48, 0xFF09},
      {51, 0xFF08},
      {53, 0xFF1B},
      {93, 0xFF67},
      {114, 0xFF63},
      {115, 0xFF50},
      {116, 0xFF55},
      {117, 0xFFFF},
      {119, 0xFF57},
      {121, 0xFF56},
      {123, 0xFF51},
      {124, 0xFF53},
      {125, 0xFF54},
      {126, 0xFF52},
      {57, 0xFF7F},
      {71, 0xFF7F},
      {145, 0xFF14},
      // modifiers
      {55, 133},
      {56, 0xFFE1},
      {58, 0xFFE9},
      {59, 0xFFE3},
      // function keys F1 to F15
      {122, 0xFFBE},
      {120, 0xFFBF},
      {99, 0xFFC0},
      {118, 0xFFC1},
      {96, 0xFFC2},
      {97, 0xFFC3},
      {98, 0xFFC4},
      {100, 0xFFC5},
      {101, 0xFFC6},
      {109, 0xFFC7},
      {103, 0xFFC8},
      {111, 0xFFC9},
      {105, 0xFFCA},
      {107, 0xFFCB},
      {113, 0xFFCC},
  };
  return table;
}

} // namespace

// The keypad rows are searched first, and Num Lock is asked for only when one matches, so other
// keysyms never touch the platform object. An upper-case 'A' has no row in either table and comes
// back as 65.
int FromLinToMac(int keysym, bool shifted) {
  auto pad = keypad().find(keysym);
  if (pad != keypad().end()) {
    const bool numLock = Singleton<LinPlatform>::inst(false)->isNumlockPressed();
    return numLock && !shifted ? pad->second.first : pad->second.second;
  }
  auto it = linToMac().find(keysym);
  return it != linToMac().end() ? it->second : keysym;
}

// The 0 for a missing row is a keysym value; as a universal code 0 is valid and gives 'a'. Callers
// must test the result, not the code.
int FromMacToLin(int universalCode) {
  auto it = macToLin().find(universalCode);
  return it != macToLin().end() ? it->second : 0;
}

// In macToLin() these codes are the letters a, f, z, x, c and v.
bool isUniversalShortcutKeyCode(int code) {
  return code == 0 || code == 3 || code == 6 || code == 7 || code == 8 || code == 9;
}

bool hasUniversalShortcutModifier(unsigned flags) {
  return (flags & kShortcut) != 0;
}

// The result replaces the whole flag word, other bits included: 0x14 with code 8 becomes 2, which
// is kCtrl, while 0x14 with code 17 stays 0x14.
unsigned mapShortcutCombinationIfNeeded(unsigned flags, int code) {
  return isUniversalShortcutKeyCode(code) && hasUniversalShortcutModifier(flags) ? 2u : flags;
}

int getPlatformCtrl() {
  return 0xFFE3;
}
int getPlatformAlt() {
  return 0xFFE9;
}
int getPlatformShift() {
  return 0xFFE1;
}
int getPlatformCommand() {
  return 133;
}
// A flag bit equal to kCtrl, unlike the four functions above, which return key values.
unsigned getPlatformShortcutModifier() {
  return 2;
}

// The keysym stands in the place of the code here. Keypad keysyms are far above the shortcut
// codes, so for them shift is simply bit 0x01.
int DirectorEventsMapHelper::getUniversalKeyCode(int keysym, unsigned flags) {
  return FromLinToMac(keysym, isShiftPressed(flags, keysym));
}

int DirectorEventsMapHelper::getPlatformKeyCode(int code) {
  return FromMacToLin(code);
}

// In macToLin() these are 0xFF0D, 0xFF09, 0xFF08 and 0xFF1B: Return, Tab, BackSpace and Escape.
bool DirectorEventsMapHelper::isSpecialKeyCode(int code) {
  return code == 36 || code == 48 || code == 51 || code == 53;
}

std::set<int> DirectorEventsMapHelper::getPlatformModifiers(unsigned flags, int code) {
  // The early return discards Shift, Command and Alt as well: flags 0x1F with code 0 give Ctrl
  // only.
  if (isUniversalShortcutKeyCode(code) && hasUniversalShortcutModifier(flags))
    return {getPlatformCtrl()};
  // The shortcut bit adds nothing for other codes, so 0x10 with code 17 leaves the set empty.
  std::set<int> modifiers;
  if (flags & kShift) modifiers.insert(getPlatformShift());
  if (flags & kCtrl) modifiers.insert(getPlatformCtrl());
  if (flags & kCommand) modifiers.insert(getPlatformCommand());
  if (flags & kAlt) modifiers.insert(getPlatformAlt());
  return modifiers;
}

// Asking the set instead of the bit matters for shortcuts: with 0x14 and code 8 Ctrl counts as
// pressed and Command does not, although only the Command bit is set.
bool DirectorEventsMapHelper::isCtrlPressed(unsigned flags, int code) {
  return getPlatformModifiers(flags, code).count(getPlatformCtrl()) != 0;
}
bool DirectorEventsMapHelper::isShiftPressed(unsigned flags, int code) {
  return getPlatformModifiers(flags, code).count(getPlatformShift()) != 0;
}
bool DirectorEventsMapHelper::isAltPressed(unsigned flags, int code) {
  return getPlatformModifiers(flags, code).count(getPlatformAlt()) != 0;
}
bool DirectorEventsMapHelper::isCommandPressed(unsigned flags, int code) {
  return getPlatformModifiers(flags, code).count(getPlatformCommand()) != 0;
}
