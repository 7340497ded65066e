#include "Mootline/Utils/X11FakeInput.h"

#include "Mootline/Utils/XInputSupport.h"
#include "Utils/ThreadAnnotations.h"

#include "Log/Log.h"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstring>
#include <set>
#include <vector>

int X11FakeInput::s_scratchCounter = 0;

X11FakeInput::X11FakeInput() : X11Client("X11FakeInput") {}

X11FakeInput::~X11FakeInput() {
  stop();
}

bool X11FakeInput::start() {
  Utils::LockGuard<Utils::Mutex> lock(_startStop);
  if (_threadStarted) return _ready;
  _threadStarted = true;
  X11Client::start();
  // Started also after a failed set-up (which stops the loop at once).
  return wait4Start() && _ready;
}

void X11FakeInput::stop() {
  Utils::LockGuard<Utils::Mutex> lock(_startStop);
  if (!_threadStarted) return;
  X11Client::stop();
  join();
  _threadStarted = false;
  _ready = false;
}

void X11FakeInput::onX11Connected() {
  onOwnThread(__func__);
  if (!Lin::hasXTestAndXInput2(display, &_xiOpcode)) {
    running = false;
    return;
  }
  _ctrl = XKeysymToKeycode(display, 0xFFE3);
  _alt = XKeysymToKeycode(display, 0xFFE9);
  _shift = XKeysymToKeycode(display, 0xFFE1);
  // Our own devices first: the selection leaves them out.
  getXTestDevicesIds(_xtestPointer, _xtestKeyboard);
  selectInputEvents();
  XDisplayKeycodes(display, &_minKeycode, &_maxKeycode);
  readKeyboardMapping();
  _ready = true;
}

// Physical input is watched on the slave devices that make it, every slave
// but this injector's own two XTest devices, so what it injects is never
// sent back to it: at injection rates, converting and delivering each
// injected event to this thread cost the server more than the injection
// itself. A slave's events reach the root unless some window selects that
// very slave (applications select the masters), and each physical event
// comes once, from its slave. Slaves come and go (a second master brings
// its own XTest devices, which count as physical): the selection is made
// again after each hierarchy change. Hierarchy changes are selected for
// all devices.
void X11FakeInput::selectInputEvents() {
  onOwnThread(__func__);
  unsigned char all[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(all, XI_HierarchyChanged);
  unsigned char watched[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(watched, XI_KeyPress);
  XISetMask(watched, XI_KeyRelease);
  XISetMask(watched, XI_Motion);
  XISetMask(watched, XI_RawButtonPress);
  XISetMask(watched, XI_RawButtonRelease);
  unsigned char none[XIMaskLen(XI_LASTEVENT)] = {};
  std::vector<XIEventMask> masks;
  masks.push_back({XIAllDevices, sizeof(all), all});
  std::set<int> physical;
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
  for (int i = 0; i < count; ++i) {
    const int id = devices[i].deviceid;
    const int use = devices[i].use;
    const bool slave = use == XISlavePointer || use == XISlaveKeyboard || use == XIFloatingSlave;
    if (slave && id != _xtestPointer && id != _xtestKeyboard) {
      physical.insert(id);
      masks.push_back({id, sizeof(watched), watched});
    } else if (_physical.count(id)) {
      // Watched before and now one of ours: nothing of it is wanted.
      masks.push_back({id, sizeof(none), none});
    }
  }
  if (devices) XIFreeDeviceInfo(devices);
  _physical.swap(physical);
  XISelectEvents(display, root, masks.data(), static_cast<int>(masks.size()));
  XSync(display, False);
}

void X11FakeInput::readKeyboardMapping() {
  onOwnThread(__func__);
  const int count = _maxKeycode - _minKeycode + 1;
  KeySym* table =
      XGetKeyboardMapping(display, static_cast<KeyCode>(_minKeycode), count, &_keysymsPerKeycode);
  _keysyms.assign(table, table + static_cast<size_t>(count) * _keysymsPerKeycode);
  XFree(table);
  if (_xkb) XkbFreeKeyboard(_xkb, 0, True);
  _xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
}

void X11FakeInput::onX11Disconnecting() {
  if (_xkb) XkbFreeKeyboard(_xkb, 0, True);
  _xkb = nullptr;
}

bool X11FakeInput::isRefusedKeysym(unsigned long k) {
  // The whole block of the server's own functions: terminal switches,
  // grab release and kill, video mode switches, the server's log dumps.
  if (k >= 0x1008FE00 && k <= 0x1008FEFF) return true;
  switch (k) {
  case XK_Terminate_Server:
  case XK_Sys_Req:
  case XF86XK_PowerOff:
  case XF86XK_PowerDown:
  case XF86XK_Sleep:
  case XF86XK_Suspend:
  case XF86XK_Hibernate:
  case XF86XK_Standby:
  case XF86XK_WakeUp:
  case XF86XK_LogOff:
  case XF86XK_ScreenSaver:
    return true;
  default:
    return false;
  }
}

bool X11FakeInput::refusedPress(unsigned long keysym, unsigned keycode) {
  unsigned long gives = keysym;
  if (!isRefusedKeysym(keysym) && _xkb && keycode) {
    // The modifiers of the keys this injector holds are those the XTest
    // keyboard's own state has when the key goes down.
    unsigned mods = 0;
    for (unsigned held : _pressedKeys)
      if (held < 256 && _xkb->map && _xkb->map->modmap) mods |= _xkb->map->modmap[held];
    unsigned modsUsed = 0;
    KeySym produced = NoSymbol;
    if (XkbTranslateKeyCode(_xkb, static_cast<KeyCode>(keycode), mods, &modsUsed, &produced))
      gives = produced;
    if (!isRefusedKeysym(gives)) return false;
  }
  if (_refusedSeen.insert(gives).second)
    VXLOG(Log::WRN, "X11FakeInput: keysym 0x%lx is never injected: key 0x%lx refused", gives,
          keysym);
  return true;
}

bool X11FakeInput::getXTestDevicesIds(int& pointerId, int& keyboardId) {
  onOwnThread(__func__);
  int count = 0;
  XDeviceInfo* devices = XListInputDevices(display, &count);
  bool pointer = false, keyboard = false;
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(devices[i].name, "Virtual core XTEST pointer") == 0) {
      pointerId = static_cast<int>(devices[i].id);
      pointer = true;
    } else if (std::strcmp(devices[i].name, "Virtual core XTEST keyboard") == 0) {
      keyboardId = static_cast<int>(devices[i].id);
      keyboard = true;
    }
  }
  if (devices) XFreeDeviceList(devices);
  return pointer && keyboard;
}

void X11FakeInput::onX11Event(XEvent* event) {
  onOwnThread(__func__);
  if (event->type == MappingNotify) {
    readKeyboardMapping();
    XRefreshKeyboardMapping(&event->xmapping);
    return;
  }
  XGenericEventCookie* cookie = &event->xcookie;
  if (XGetEventData(display, cookie)) {
    if (cookie->type == GenericEvent && cookie->extension == _xiOpcode) {
      if (cookie->evtype == XI_HierarchyChanged) {
        getXTestDevicesIds(_xtestPointer, _xtestKeyboard);
        selectInputEvents();
      } else {
        // Raw and device events both start with the device and source ids.
        const XIDeviceEvent* e = static_cast<const XIDeviceEvent*>(cookie->data);
        const bool injected = e->deviceid == _xtestPointer || e->deviceid == _xtestKeyboard ||
                              e->sourceid == _xtestPointer || e->sourceid == _xtestKeyboard;
        if (!injected && _watchPhysical) onSystemInputEvent();
      }
    }
  }
  XFreeEventData(display, cookie);
}

void X11FakeInput::mouseMove(int x, int y) {
  postCall([this, x, y] { doMouseMove(x, y); });
}
void X11FakeInput::mousePress(MouseButton button, bool down) {
  postCall([this, button, down] { doMousePress(button, down); });
}
void X11FakeInput::mouseWheel(int clicks) {
  postCall([this, clicks] { doMouseWheel(clicks); });
}
void X11FakeInput::keyPress(int keysym, bool down) {
  postCall([this, keysym, down] { doKeyPress(keysym, down, true); });
}
void X11FakeInput::keyPress(const std::string& text) {
  postCall([this, text] { doKeyPress(text); });
}
void X11FakeInput::ctrlKeyPress(bool down) {
  const int code = static_cast<int>(_ctrl.load());
  postCall([this, code, down] { doKeyPress(code, down, false); });
}
void X11FakeInput::altKeyPress(bool down) {
  const int code = static_cast<int>(_alt.load());
  postCall([this, code, down] { doKeyPress(code, down, false); });
}
void X11FakeInput::shiftKeyPress(bool down) {
  const int code = static_cast<int>(_shift.load());
  postCall([this, code, down] { doKeyPress(code, down, false); });
}
void X11FakeInput::releaseKeys() {
  postCall([this] { doReleaseKeys(); });
}

void X11FakeInput::doMouseMove(int x, int y) {
  onOwnThread(__func__);
  XTestFakeMotionEvent(display, screen, x, y, CurrentTime);
  XFlush(display);
}

void X11FakeInput::doMousePress(MouseButton button, bool down) {
  onOwnThread(__func__);
  if (button == NoButton) return;
  XTestFakeButtonEvent(display, button, down ? True : False, CurrentTime);
  XFlush(display);
  if (down)
    _pressedButtons.insert(button);
  else
    _pressedButtons.erase(button);
}

void X11FakeInput::doMouseWheel(int clicks) {
  onOwnThread(__func__);
  if (clicks == 0) return;
  const unsigned button = clicks > 0 ? 4 : 5;
  for (int i = 0; i < (clicks > 0 ? clicks : -clicks); ++i) {
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
  }
  XFlush(display);
}

void X11FakeInput::doKeyPress(int key, bool down, bool byKeysym) {
  onOwnThread(__func__);
  const unsigned keycode =
      byKeysym ? XKeysymToKeycode(display, static_cast<KeySym>(key)) : static_cast<unsigned>(key);
  // A keysym no key produces has nothing to press (the server would refuse
  // keycode 0, and the release-all would send it again).
  if (keycode == 0) return;
  // A key this injector holds may always go up.
  const bool held = !down && _pressedKeys.count(keycode);
  if (byKeysym && !held && refusedPress(static_cast<unsigned long>(key), keycode)) return;
  XTestFakeKeyEvent(display, keycode, down ? True : False, CurrentTime);
  XFlush(display);
  if (down)
    _pressedKeys.insert(keycode);
  else
    _pressedKeys.erase(keycode);
}

void X11FakeInput::doKeyPress(const std::string& text) {
  onOwnThread(__func__);
  uint32_t codePoint = 0;
  if (UTF8_To_UCS4(text, codePoint) != 0) return;
  const KeySym keysym = codePoint <= 0xFF ? codePoint : (codePoint | 0x01000000);
  if (isRefusedKeysym(keysym)) return;
  unsigned keycode = XKeysymToKeycode(display, keysym);
  if (keycode != 0 && refusedPress(keysym, keycode)) return;
  if (keycode == 0 && _keysymsPerKeycode > 0) {
    // No key gives the character: lend one of the ten keycodes just below
    // the highest, in turn.
    s_scratchCounter = (s_scratchCounter + 1) % 10;
    keycode = static_cast<unsigned>(_maxKeycode - s_scratchCounter - 1);
    _keysyms[static_cast<size_t>(keycode - _minKeycode) * _keysymsPerKeycode] = keysym;
    XChangeKeyboardMapping(display, _minKeycode, _keysymsPerKeycode,
                           reinterpret_cast<KeySym*>(_keysyms.data()), _maxKeycode - _minKeycode);
    XSync(display, False);
  }
  if (keycode == 0) return;
  XTestFakeKeyEvent(display, keycode, True, CurrentTime);
  XTestFakeKeyEvent(display, keycode, False, CurrentTime);
  XFlush(display);
}

void X11FakeInput::doReleaseKeys() {
  onOwnThread(__func__);
  for (unsigned keycode : _pressedKeys)
    XTestFakeKeyEvent(display, keycode, False, CurrentTime);
  for (int button : _pressedButtons)
    XTestFakeButtonEvent(display, static_cast<unsigned>(button), False, CurrentTime);
  XFlush(display);
  _pressedKeys.clear();
  _pressedButtons.clear();
}

int X11FakeInput::UTF8_To_UCS4(const std::string& text, uint32_t& codePoint) {
  if (text.empty()) return -1;
  const unsigned char first = static_cast<unsigned char>(text[0]);
  if (first < 0x80) {
    codePoint = first;
    return 0;
  }
  if ((first & 0xC0) == 0x80) return -1;
  int extra = 0;
  while (extra < 7 && (first & (0x40 >> extra)))
    ++extra;
  if (extra > 5) return -1;
  uint32_t value = first & (0x3F >> extra);
  if (text.size() < static_cast<size_t>(extra) + 1) return -1;
  for (int i = 1; i <= extra; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[static_cast<size_t>(i)]);
    if ((c & 0xC0) != 0x80) return -1;
    value = (value << 6) | (c & 0x3F);
  }
  codePoint = value;
  return 0;
}
