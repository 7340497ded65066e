#pragma once

// The preferences window's, the meeting viewer's and the soft phone's
// behaviours; the connection-test window's has its own header.

#include "UI/handlers/MeetingHandlers.h"
#include "UI/windows/TestConnectionWindow.h"
#include "UI/windows/window_behavior_base.h"

class preferences_window : public window_behavior_base<HostWindowTraits> {
public:
  preferences_window();
  void attached(HELEMENT he) override;
  void detached(HELEMENT he) override;
  bool on_script_call(HELEMENT he, const char* name, unsigned argc, const sciter::value* argv,
                      sciter::value& result) override;

private:
  CPreferencesUI m_preferences;
  CDevicesUI m_devices;
  CVoIPUI m_voip;
  CDevicesCheckUI m_devicesCheck;
};

namespace windows {
// Known to the registry while attached; handles no script call.
class meeting_viewer_window : public window_behavior_base<HostWindowTraits> {};

// The phone panel: the call's audio runs in a meeting session, so the
// panel's own VoIP handler mutes it and sends its keypad digits (and raises
// "call.muted" and "call.unmuted" to the panel).
class phone_window : public window_behavior_base<HostWindowTraits> {
public:
  phone_window() : m_voip(this) {}
  // "copyToClipboard"(text): the number a row copies (the tray document,
  // which keeps the phone's lists, has no clipboard of its own);
  // "audioDevicesReady"(): whether a microphone and a speaker are there.
  bool on_script_call(HELEMENT he, const char* name, unsigned argc, const sciter::value* argv,
                      sciter::value& result) override;

private:
  CVoIPUI m_voip;
};

// The team chat window: "copyToClipboard"(text), a message's Copy (the
// tray document, which holds the chats, has no clipboard of its own).
class teamchat_window : public window_behavior_base<HostWindowTraits> {
public:
  bool on_script_call(HELEMENT he, const char* name, unsigned argc, const sciter::value* argv,
                      sciter::value& result) override;
};

// The incoming-call window: above every other window and mapped without
// taking the keyboard focus from what the user is typing into.
class incoming_call_window : public window_behavior_base<HostWindowTraits> {
public:
  void attached(HELEMENT he) override;
};
} // namespace windows

namespace windows {
// Makes sure the window behaviours are linked in (and so registered); the
// program calls it once.
void linkWindowBehaviours();
} // namespace windows
