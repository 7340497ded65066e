#pragma once

// Universal key codes and modifier flags of remote control, and the X
// keysyms they stand for. The tables are the contract with the other
// attendees' clients and must stay exactly as they are.

#include <set>

// X keysym to universal code; keysyms without a row pass unchanged. The
// keypad rows depend on Num Lock (read from the platform object) and shift.
int FromLinToMac(int keysym, bool shifted);
// Universal code to X keysym; a code without a row has none (0): taken as a
// keysym it could name any key of the presenter's machine (power, session,
// a switch of virtual terminal).
int FromMacToLin(int universalCode);

bool isUniversalShortcutKeyCode(int universalCode);
bool hasUniversalShortcutModifier(unsigned flags);
unsigned mapShortcutCombinationIfNeeded(unsigned flags, int universalCode);

int getPlatformCtrl();
int getPlatformAlt();
int getPlatformShift();
int getPlatformCommand();
unsigned getPlatformShortcutModifier();

class DirectorEventsMapHelper {
public:
  static int getUniversalKeyCode(int keysym, unsigned flags);
  static int getPlatformKeyCode(int universalCode);
  static bool isSpecialKeyCode(int universalCode);
  // Shortcut keys with the shortcut bit give Ctrl alone; otherwise each
  // flag bit gives its modifier.
  static std::set<int> getPlatformModifiers(unsigned flags, int code);
  static bool isCtrlPressed(unsigned flags, int code);
  static bool isShiftPressed(unsigned flags, int code);
  static bool isAltPressed(unsigned flags, int code);
  static bool isCommandPressed(unsigned flags, int code);
};
