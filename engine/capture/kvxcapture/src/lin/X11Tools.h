#pragma once

// Whole-property readers (offset 0, full length, never deleting) and the
// top-level window of a window.

#include "lin/X11Forward.h"

#include <cstdint>

class X11Cardinals {
public:
  X11Cardinals() = default;
  ~X11Cardinals();
  X11Cardinals(const X11Cardinals&) = delete;
  X11Cardinals& operator=(const X11Cardinals&) = delete;

  // Any type, format 32, at least one item.
  bool load(Display* display, unsigned long window, unsigned long atom);

  unsigned long* items = nullptr; // freed with XFree
  unsigned long count = 0;
};

bool X11_getCardinal(Display* display, unsigned long window, unsigned long atom, uint64_t& out);
// True only for a non-zero atom.
bool X11_getAtom(Display* display, unsigned long window, unsigned long atom, uint64_t& out);
bool X11_testAtom(Display* display, unsigned long window, unsigned long atom, unsigned long value);
// The root's child that holds window; 0 when a query fails.
unsigned long X11_topWnd4(Display* display, unsigned long window);
