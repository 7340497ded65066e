#pragma once

// A private X server and GTK for the engine's end-to-end tests: started once
// per test process, the first time a test asks for it.

#include "UIEngine/Engine.h"
#include "UIEngine/Window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {
class DPServer;
}

namespace uitest {

// True when GTK runs on a private X server; otherwise `why` says what is
// missing.
bool gtkReady(std::string& why);

// Runs the GLib main loop until pred holds or about ten seconds pass.
bool waitFor(const std::function<bool()>& pred);
// Lets pending GLib work (posted calls, redraws) run.
void drain();
// Runs the GLib main loop until an event line of the scripted server at
// index `from` or later holds every needle and, when given, satisfies `also`
// (asked on another thread, under the server's transcript lock: it must only
// read the line): the first such line, or "" when none came in about ten
// seconds. Nothing polls: the loop sleeps until its own work or the line.
std::string waitForEvent(const testsupport::DPServer& server,
                         const std::vector<std::string>& needles, size_t from = 0,
                         const std::function<bool(const std::string&)>& also = nullptr);

// The colour (0xRRGGBB) the X server shows at a point of the window.
uint32_t pixelAt(GtkWidget* window, int x, int y);

// The X server's test keyboard and pointer (XTest) and its pixels.
// One key by its X key symbol, with Shift when asked or when the keyboard
// needs it for that symbol.
void strike(unsigned long keysym, bool shift = false);
// The window's pixels in a rectangle of its client area (0xRRGGBB).
std::vector<uint32_t> region(GtkWidget* window, int x, int y, int w, int h);
// Dark (text) pixels, every channel below 0x80, on every second row and
// column of a rectangle of the window, cut to what the window shows; read
// in one image (a pixel at a time costs the X server a round trip each).
int darkPixels(GtkWidget* window, int x, int y, int w, int h);
// Moves the pointer to a point of the window's client area and clicks the
// first button; false when the pointer never got there.
bool clickAt(GtkWidget* window, int x, int y);
// A key press as GTK delivers it to the window, without the X server (no
// keyboard focus needed), with the modifiers' state (GDK_CONTROL_MASK …)
// and, when asked, its release.
void sendKey(GtkWidget* window, unsigned keyval, unsigned modifiers = 0, bool release = false);
// Gives the mapped window the keyboard focus, as the X server and GTK see
// it; false when it never came.
bool activateWindow(GtkWidget* window);
// A double or triple click of the first button as GTK delivers it
// (presses, the double or triple press, releases), straight to the widget
// at a point of it: through the X server the window manager's grab of the
// button now and then swallows one of several quick presses.
void multiClick(GtkWidget* widget, int x, int y, int times);

// Collects debug output lines.
struct OutputLog {
  std::vector<std::string> lines;
  static void proc(void* param, unsigned subsystem, unsigned severity, const char16_t* text,
                   unsigned length);
  bool has(const std::string& part) const;
};

// A shown document's window for a test: its debug output collected,
// script expressions evaluated (their answer as JSON, strings bare).
struct DocView : sciter::window {
  DocView();
  // Destroys the window and waits until it went.
  void close();
  std::string eval(const std::string& script);
  OutputLog log;
};

class GtkTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string why;
    if (!gtkReady(why)) GTEST_SKIP() << why;
  }
};

} // namespace uitest
