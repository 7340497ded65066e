#pragma once

// Injects a remote controller's pointer and keyboard input into the local X
// session through XTest. Every request is queued and carried out on an X11
// client thread with its own connection; the same thread reports input that
// does not come from the XTest devices (the presenter's own mouse and
// keyboard) through onSystemInputEvent().

#include "Utils/ThreadAnnotations.h"
#include "lin/X11Client.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class X11FakeInput : protected X11Client {
public:
  // X core button numbers.
  enum MouseButton { NoButton = 0, LeftButton = 1, MiddleButton = 2, RightButton = 3 };

  X11FakeInput();
  ~X11FakeInput() override;

  // Starts the input thread once and waits for its set-up; true when the X
  // connection with XTest and XInput 2.0 is ready.
  bool start();
  // Not from the input thread.
  void stop();

  void mouseMove(int x, int y);
  void mousePress(MouseButton button, bool down);
  void mouseWheel(int clicks);
  void keyPress(int keysym, bool down);
  // Types the first character of the text.
  void keyPress(const std::string& utf8Text);
  void ctrlKeyPress(bool down);
  void altKeyPress(bool down);
  void shiftKeyPress(bool down);
  void releaseKeys();

  void enableSystemInput(bool on) { _watchPhysical = on; }
  // Called on the input thread for each physical input event while enabled.
  virtual void onSystemInputEvent() {}

  using X11Client::doWakeUpX11;
  using X11Client::postCall;

  // Input thread only.
  bool getXTestDevicesIds(int& pointerId, int& keyboardId);
  // 0 and the first character's code point, or -1.
  static int UTF8_To_UCS4(const std::string& text, uint32_t& codePoint);
  // The keysyms never injected: the server's own functions (switching the
  // virtual terminal, ending the server, releasing grabs), the system
  // request, and those that power the machine off or down, put it to sleep,
  // end or lock the session.
  static bool isRefusedKeysym(unsigned long keysym);

protected:
  // Input-thread work, named after the requests.
  void doMouseMove(int x, int y);
  void doMousePress(MouseButton button, bool down);
  void doMouseWheel(int clicks);
  void doKeyPress(int key, bool down, bool byKeysym);
  void doKeyPress(const std::string& utf8Text);
  void doReleaseKeys();

private:
  void onX11Connected() override;
  void onX11Event(XEvent* event) override;
  void onX11Disconnecting() override;
  void readKeyboardMapping();
  // Whether pressing the keycode for the keysym is refused: the keysym
  // itself, or the one the key gives with the modifier keys this injector
  // holds (Ctrl+Alt+F1 gives a switch of virtual terminal).
  bool refusedPress(unsigned long keysym, unsigned keycode);
  void selectInputEvents();

  Utils::Mutex _startStop;
  bool _threadStarted VX_GUARDED_BY(_startStop) = false;
  std::atomic<bool> _ready{false};
  std::atomic<bool> _watchPhysical{false};

  int _xiOpcode = -1;
  int _xtestPointer = 0;
  int _xtestKeyboard = 0;
  std::atomic<unsigned> _ctrl{0}, _alt{0}, _shift{0};
  int _minKeycode = 0;
  int _maxKeycode = 0;
  int _keysymsPerKeycode = 0;
  std::vector<unsigned long> _keysyms;
  // The server's keyboard description (types, keysyms, modifier map),
  // read with the mapping; null without XKB.
  struct _XkbDesc* _xkb = nullptr;
  std::set<unsigned long> _refusedSeen; // told once each
  std::set<unsigned> _pressedKeys;
  std::set<int> _pressedButtons;
  // The slaves watched for physical input (all but our XTest devices).
  std::set<int> _physical;

  static int s_scratchCounter;
};
