#include "Mootline/Utils/X11FakeInput.h"
#include "support/XI2Listener.h"

#include "Log/LogLines.h"

#include "support/ScopedEnv.h"
#include "support/Wait.h"
#include "support/Xvfb.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <set>
#include <string>
#include <vector>

namespace {

using xi2test::Listener;
using xi2test::Seen;

class Recording : public X11FakeInput {
public:
  void onSystemInputEvent() override { ++physical; }
  std::atomic<int> physical{0};
  using X11FakeInput::getXTestDevicesIds;

  // The XInput 2 event types this client selected on the root for the
  // device id, read on the input thread.
  std::set<int> selectedFor(int device) {
    std::promise<std::set<int>> result;
    postCall([&] {
      onOwnThread("selectedFor");
      std::set<int> types;
      int count = 0;
      XIEventMask* masks = XIGetSelectedEvents(display, root, &count);
      for (int i = 0; i < count; ++i)
        if (masks[i].deviceid == device)
          for (int t = 0; t < masks[i].mask_len * 8; ++t)
            if (XIMaskIsSet(masks[i].mask, t)) types.insert(t);
      if (masks) XFree(masks);
      result.set_value(types);
    });
    return result.get_future().get();
  }
};

class X11FakeInputTest : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string missing = testsupport::Xvfb::missingTools(false);
    if (!missing.empty()) GTEST_SKIP() << "no X server: " << missing;
    server.start();
    target.reset(new testsupport::ScopedEnv("VX_CAPTURE_DISPLAY", server.display().c_str()));
    listener.reset(new Listener(server.display()));
    ASSERT_TRUE(input.start());
    xtestPointer = listener->deviceId("Virtual core XTEST pointer");
    xtestKeyboard = listener->deviceId("Virtual core XTEST keyboard");
    input.enableSystemInput(true);
  }
  void TearDown() override { input.stop(); }

  // Adds a master device named `name` (the server gives it an XTEST
  // keyboard of its own); that keyboard's id, or -1.
  int addMaster(const char* name) {
    XIAddMasterInfo add;
    add.type = XIAddMaster;
    add.name = const_cast<char*>(name);
    add.send_core = True;
    add.enable = True;
    XIChangeHierarchy(listener->x, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
    XSync(listener->x, False);
    const std::string keyboard = std::string(name) + " XTEST keyboard";
    int id = -1;
    testsupport::waitFor([&] { return (id = listener->deviceId(keyboard.c_str())) > 0; });
    return id;
  }

  std::vector<Seen> of(int type, const std::vector<Seen>& all) {
    std::vector<Seen> out;
    for (const Seen& s : all)
      if (s.type == type) out.push_back(s);
    return out;
  }

  testsupport::Xvfb server;
  std::unique_ptr<testsupport::ScopedEnv> target;
  std::unique_ptr<Listener> listener;
  Recording input;
  int xtestPointer = -1, xtestKeyboard = -1;
};

TEST_F(X11FakeInputTest, PointerInjection) {
  input.mouseMove(100, 200);
  input.mousePress(X11FakeInput::LeftButton, true);
  input.mousePress(X11FakeInput::LeftButton, false);
  input.mousePress(X11FakeInput::NoButton, true);
  input.mouseWheel(0);
  input.mouseWheel(-3);
  input.mouseWheel(2);
  const std::vector<Seen> all = listener->drain(13);
  const std::vector<Seen> motion = of(XI_Motion, all);
  ASSERT_FALSE(motion.empty());
  EXPECT_EQ(100, motion.back().x);
  EXPECT_EQ(200, motion.back().y);
  std::vector<int> presses, releases;
  for (const Seen& s : of(XI_ButtonPress, all))
    presses.push_back(s.detail);
  for (const Seen& s : of(XI_ButtonRelease, all))
    releases.push_back(s.detail);
  EXPECT_EQ((std::vector<int>{1, 5, 5, 5, 4, 4}), presses);
  EXPECT_EQ((std::vector<int>{1, 5, 5, 5, 4, 4}), releases);
  for (const Seen& s : all)
    EXPECT_EQ(xtestPointer, s.source);
  EXPECT_EQ(0, input.physical.load()) << "injected input is never physical";
}

TEST_F(X11FakeInputTest, KeysAndTypedCharacters) {
  const int a = XKeysymToKeycode(listener->x, XStringToKeysym("a"));
  input.keyPress(XStringToKeysym("a"), true);
  input.keyPress(XStringToKeysym("a"), false);
  input.keyPress("\xC3\xA9");       // é
  input.keyPress("\xE2\x82\xAC x"); // € and more: only the first
  input.keyPress("\xA9");           // continuation byte first: nothing
  input.keyPress("\xE2\x82");       // cut: nothing
  input.keyPress(0x10012345, true); // no key gives it: nothing
  input.shiftKeyPress(true);
  input.shiftKeyPress(false);
  const std::vector<Seen> all = listener->drain(8);
  std::vector<KeySym> pressed;
  for (const Seen& s : of(XI_KeyPress, all)) {
    EXPECT_EQ(xtestKeyboard, s.source);
    pressed.push_back(listener->keysymOf(s.detail));
  }
  ASSERT_EQ(4u, pressed.size());
  EXPECT_EQ(static_cast<KeySym>(XStringToKeysym("a")), pressed[0]);
  EXPECT_EQ(0xE9u, pressed[1]);
  EXPECT_EQ(0x010020ACu, pressed[2]);
  EXPECT_EQ(0xFFE1u, pressed[3]);
  EXPECT_EQ(4u, of(XI_KeyRelease, all).size());
  EXPECT_EQ(a, of(XI_KeyPress, all)[0].detail);
  EXPECT_EQ(0, input.physical.load());
}

TEST_F(X11FakeInputTest, ReleaseKeysSendsWhatIsStillDown) {
  const KeySym b = XStringToKeysym("b"), c = XStringToKeysym("c");
  input.keyPress(b, true);
  input.keyPress(b, true);
  input.keyPress(b, false); // b is up: releaseKeys leaves it alone
  input.keyPress(c, true);
  input.mousePress(X11FakeInput::RightButton, true);
  listener->drain(4); // the second press of a key that is down makes no event
  input.releaseKeys();
  const std::vector<Seen> released = listener->drain(2);
  ASSERT_EQ(1u, of(XI_KeyRelease, released).size());
  EXPECT_EQ(static_cast<int>(XKeysymToKeycode(listener->x, c)),
            of(XI_KeyRelease, released)[0].detail);
  ASSERT_EQ(1u, of(XI_ButtonRelease, released).size());
  EXPECT_EQ(3, of(XI_ButtonRelease, released)[0].detail);
  input.releaseKeys();
  EXPECT_TRUE(listener->drain().empty()) << "nothing left down";
}

TEST_F(X11FakeInputTest, ScratchKeycodesLentInTurn) {
  int minKeycode = 0, maxKeycode = 0;
  XDisplayKeycodes(listener->x, &minKeycode, &maxKeycode);
  // CJK ideographs have no key in the default map.
  for (int i = 0; i < 11; ++i) {
    std::string text;
    const uint32_t cp = 0x4E00 + static_cast<uint32_t>(i);
    text += static_cast<char>(0xE0 | (cp >> 12));
    text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (cp & 0x3F));
    input.keyPress(text);
  }
  const std::vector<Seen> presses = of(XI_KeyPress, listener->drain(22));
  ASSERT_EQ(11u, presses.size());
  for (size_t i = 1; i < presses.size(); ++i) {
    const int before = presses[i - 1].detail;
    const int expected = before == maxKeycode - 10 ? maxKeycode - 1 : before - 1;
    EXPECT_EQ(expected, presses[i].detail) << i;
  }
  for (const Seen& s : presses) {
    EXPECT_GE(s.detail, maxKeycode - 10);
    EXPECT_LE(s.detail, maxKeycode - 1);
  }
}

// Input from the XTest device of a second master counts as physical.
TEST_F(X11FakeInputTest, OtherDevicesAreReportedAsPhysical) {
  const int second = addMaster("vxsecond");
  ASSERT_GT(second, 0);
  // The injector watches the new slave once it has heard of it.
  ASSERT_TRUE(testsupport::waitFor([&] { return !input.selectedFor(second).empty(); }));
  XDevice* device = XOpenDevice(listener->x, static_cast<XID>(second));
  ASSERT_NE(nullptr, device);
  const unsigned keycode = XKeysymToKeycode(listener->x, XStringToKeysym("q"));
  XTestFakeDeviceKeyEvent(listener->x, device, keycode, True, nullptr, 0, CurrentTime);
  XTestFakeDeviceKeyEvent(listener->x, device, keycode, False, nullptr, 0, CurrentTime);
  XFlush(listener->x);
  EXPECT_TRUE(testsupport::waitFor([&] { return input.physical.load() >= 2; }));
  XCloseDevice(listener->x, device);
  // Switched off, nothing is reported.
  input.enableSystemInput(false);
  const int before = input.physical.load();
  device = XOpenDevice(listener->x, static_cast<XID>(second));
  XTestFakeDeviceKeyEvent(listener->x, device, keycode, True, nullptr, 0, CurrentTime);
  XTestFakeDeviceKeyEvent(listener->x, device, keycode, False, nullptr, 0, CurrentTime);
  XSync(listener->x, False);
  listener->drain();
  XCloseDevice(listener->x, device);
  EXPECT_EQ(before, input.physical.load());
}

TEST(X11FakeInputText, Utf8FirstCharacter) {
  struct Case {
    std::string text;
    int result;
    uint32_t codePoint;
  };
  const Case cases[] = {
      {"", -1, 0},
      {"A", 0, 0x41},
      {"\xC3\xA9z", 0, 0xE9},
      {"\xE2\x82\xAC", 0, 0x20AC},
      {"\xF0\x9F\x98\x80", 0, 0x1F600},
      {"\xF8\x88\x80\x80\x80", 0, 0x200000},
      {"\xFC\x84\x80\x80\x80\x80", 0, 0x4000000},
      {"\xFE\x80", -1, 0},
      {"\x80", -1, 0},
      {"\xE2\x82", -1, 0},
      {"\xE2\x41\x41", -1, 0},
      {"\xC0\x80", 0, 0}, // overlong forms are not rejected
  };
  for (const Case& c : cases) {
    uint32_t cp = 0;
    EXPECT_EQ(c.result, X11FakeInput::UTF8_To_UCS4(c.text, cp)) << c.text;
    if (c.result == 0) EXPECT_EQ(c.codePoint, cp) << c.text;
  }
}

TEST(X11FakeInputStart, NoDisplay) {
  testsupport::ScopedEnv bad("VX_CAPTURE_DISPLAY", ":65000");
  X11FakeInput input;
  EXPECT_FALSE(input.start());
  input.mouseMove(1, 1); // queued, never carried out
  input.stop();
}

} // namespace

// Physical input is watched on every slave but the injector's own XTest
// devices (nothing it injects comes back to it), attached or floating, and
// on a slave that comes later once the hierarchy says so; masters and the
// injector's own devices are not watched at all.
TEST_F(X11FakeInputTest, PhysicalInputWatchedOnEverySlaveButOurOwn) {
  const std::set<int> watched{XI_KeyPress, XI_KeyRelease, XI_Motion, XI_RawButtonPress,
                              XI_RawButtonRelease};
  EXPECT_EQ(std::set<int>{XI_HierarchyChanged}, input.selectedFor(XIAllDevices));
  for (int id : {static_cast<int>(XIAllMasterDevices), listener->masterPointer(),
                 listener->masterKeyboard(), xtestPointer, xtestKeyboard})
    EXPECT_TRUE(input.selectedFor(id).empty()) << "device " << id;

  // A second master brings slaves of its own: they count as physical.
  const int second = addMaster("vxwatched");
  ASSERT_GT(second, 0);
  EXPECT_TRUE(testsupport::waitFor([&] { return input.selectedFor(second) == watched; }));
  EXPECT_TRUE(input.selectedFor(listener->deviceId("vxwatched keyboard")).empty());

  const int keyboard = listener->deviceId("Xvfb keyboard");
  if (keyboard < 0) GTEST_SKIP() << "the X server has no keyboard slave besides the XTest one";
  EXPECT_EQ(watched, input.selectedFor(keyboard));
  XIDetachSlaveInfo detach{XIDetachSlave, keyboard};
  XIChangeHierarchy(listener->x, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&detach), 1);
  XSync(listener->x, False);
  // Floating, and attached again: watched all along.
  EXPECT_EQ(watched, input.selectedFor(keyboard));
  XIAttachSlaveInfo attach{XIAttachSlave, keyboard, listener->masterKeyboard()};
  XIChangeHierarchy(listener->x, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&attach), 1);
  XSync(listener->x, False);
  EXPECT_EQ(watched, input.selectedFor(keyboard));
}

namespace {

// What the injector never presses, whoever asks and whatever the key code
// it came as: the server's own functions, the system request, power,
// sleep and the end or lock of the session; and a key that gives one of
// them with the modifier keys the injector holds (Ctrl+Alt+F1 switches the
// virtual terminal).
class RemoteKeyTableInjector : public X11FakeInputTest {
protected:
  size_t warnings(const std::string& part) { return log.count(part); }
  // Outlives the input thread (stopped by the base's TearDown).
  vietest::LogLines log{Log::WRN};
  // The level-one keysyms of the keys pressed, from the events the server
  // reports.
  std::vector<KeySym> pressedKeysyms(const std::vector<Seen>& all) {
    std::vector<KeySym> out;
    for (const Seen& s : of(XI_KeyPress, all))
      out.push_back(listener->keysymOf(s.detail));
    return out;
  }
};

TEST_F(RemoteKeyTableInjector, RefusedKeysymsAreNeverPressed) {
  const unsigned long refused[] = {0x1008FF2A /* XF86PowerOff */,
                                   0x1008FF2F /* XF86Sleep */,
                                   0x1008FF61 /* XF86LogOff */,
                                   0x1008FE01 /* XF86Switch_VT_1 */,
                                   0x1008FE0C /* XF86Switch_VT_12 */,
                                   0xFED5 /* Terminate_Server */,
                                   0xFF15 /* Sys_Req */,
                                   0x1008FF21 /* XF86PowerDown */,
                                   0x1008FFA7 /* XF86Suspend */,
                                   0x1008FFA8 /* XF86Hibernate */,
                                   0x1008FF10 /* XF86Standby */,
                                   0x1008FF2B /* XF86WakeUp */,
                                   0x1008FF2D /* XF86ScreenSaver */,
                                   0x1008FE20 /* XF86Ungrab */,
                                   0x1008FE21 /* XF86ClearGrab */};
  int mapped = 0;
  for (unsigned long k : refused) {
    EXPECT_TRUE(X11FakeInput::isRefusedKeysym(k)) << std::hex << k;
    mapped += XKeysymToKeycode(listener->x, k) != 0;
    input.keyPress(static_cast<int>(k), true);
    input.keyPress(static_cast<int>(k), false);
  }
  // Most of them have a key in the server's map: the case presses keys.
  EXPECT_GE(mapped, 5);
  const KeySym a = XStringToKeysym("a");
  input.keyPress(static_cast<int>(a), true);
  input.keyPress(static_cast<int>(a), false);
  const std::vector<Seen> all = listener->drain(2);
  EXPECT_EQ(std::vector<KeySym>{a}, pressedKeysyms(all));
  EXPECT_EQ(1u, of(XI_KeyRelease, all).size());
  for (unsigned long k : {0x61ul, 0xFFBEul /* F1 */, 0xFF61ul /* Print */, 0xFF08ul /* BackSpace */,
                          0x1008FF11ul /* XF86AudioLowerVolume */})
    EXPECT_FALSE(X11FakeInput::isRefusedKeysym(k)) << std::hex << k;
}

TEST_F(RemoteKeyTableInjector, WhatAKeyGivesWithTheHeldModifiersCounts) {
  const KeySym print = XStringToKeysym("Print");
  struct Case {
    bool ctrl, alt;
    KeySym key;
    bool pressed;
  };
  std::vector<Case> cases;
  // To a terminal: the server would also swallow the key as it switched,
  // so the refusal shows in the injector's warning.
  for (int i = 0; i < 12; ++i)
    cases.push_back({true, true, static_cast<KeySym>(0xFFBE + i), false});
  cases.push_back({false, false, 0xFFBE, true});
  cases.push_back({true, false, 0xFFBE, true}); // Ctrl+F1
  cases.push_back({false, true, 0xFFC1, true}); // Alt+F4
  cases.push_back({false, true, print, false}); // Alt+Print is the system request
  cases.push_back({false, false, print, true});
  cases.push_back({true, true, XStringToKeysym("Delete"), true});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ctrl) + std::to_string(c.alt) + " " + std::to_string(c.key));
    if (c.ctrl) input.ctrlKeyPress(true);
    if (c.alt) input.altKeyPress(true);
    input.keyPress(static_cast<int>(c.key), true);
    input.keyPress(static_cast<int>(c.key), false);
    if (c.ctrl) input.ctrlKeyPress(false);
    if (c.alt) input.altKeyPress(false);
    const size_t events = 2u * (c.ctrl + c.alt + c.pressed);
    const std::vector<KeySym> pressed = pressedKeysyms(listener->drain(events));
    const bool keyPressed = std::find(pressed.begin(), pressed.end(), c.key) != pressed.end();
    EXPECT_EQ(c.pressed, keyPressed);
    EXPECT_EQ(static_cast<size_t>(c.ctrl + c.alt + c.pressed), pressed.size());
  }
  // One line each; those keys with other modifiers went in.
  char vt[32];
  for (int i = 1; i <= 12; ++i) {
    std::snprintf(vt, sizeof vt, "keysym 0x%lx is never", 0x1008FE00ul + i);
    EXPECT_EQ(1u, warnings(vt)) << i;
  }
  EXPECT_EQ(1u, warnings("keysym 0xff15 is never"));
  EXPECT_EQ(13u, warnings("is never injected"));
}

} // namespace
