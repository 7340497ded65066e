#pragma once

// The preferences journey on a run of the demo service, as a newcomer
// checks the devices: the home window's Preferences entry, the Audio page's
// speaker test heard at the run's sink, its microphone test's meter
// following a tone fed into the source (the tone stays loaded; the default
// source is the output's monitor again afterwards), the demo camera's
// pictures in the Video page's preview, the mute shortcut recorded anew on
// the Shortcuts page, the Updates page's check answering
// that this is the latest version, and Escape closing the window. It runs
// inside a journey that already has the run (the newcomer's day), with
// gtest assertions; the small pictures of the Audio and Video pages go to
// `shots` (the README's).

#include "DemoRun.h"

#include <string>

namespace e2e {

// The preferences window found by its tabs' header (the window covers the
// home window, which is smaller): its client area's top left corner.
struct Preferences {
  Band header;
  bool shown() const { return header.found() && header.right - header.left < 200; }
  int x0() const { return header.left; }
  int y0() const { return header.top; }
  // The centre of the n-th tab (General 0 ... Updates 6).
  int tabX() const { return x0() + 70; }
  int tabY(int n) const { return y0() + 48 + 36 * n + 18; }
};
Preferences preferencesOf(const Grab& g);

// The keys the journey records for the mute shortcut (its Shortcuts page,
// the shortcuts enabled).
constexpr const char* kRecordedMuteKeys = "ctrl+alt+k";

// Runs the journey's steps from the signed-in home window back to it.
void preferencesJourney(DemoRun& run, const std::string& shots);

} // namespace e2e
