/*
 * Probes an X display for the extensions the pointer watch needs and selects XInput 2 events on a
 * window. The probe comes first: its opcode is what later tells these events from other
 * extensions' events.
 */
#include "Mootline/Utils/XInputSupport.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace Lin {

bool hasXTestAndXInput2(Display* display, int* xiOpcode) {
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) return false;
  int opcode = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &eventBase, &errorBase)) return false;
  int xiMajor = 2, xiMinor = 0;
  if (XIQueryVersion(display, &xiMajor, &xiMinor) == BadRequest) return false;
  *xiOpcode = opcode;
  return true;
}

void selectXInput2Events(Display* display, unsigned long window, std::initializer_list<int> types) {
  // Four bytes hold event types 0 to 31; XI_RawMotion, 17, is bit 1 of byte 2.
  unsigned char bits[4] = {0, 0, 0, 0};
  for (int type : types)
    XISetMask(bits, type);
  XIEventMask mask;
  mask.deviceid = XIAllDevices;
  mask.mask_len = sizeof(bits);
  mask.mask = bits;
  XISelectEvents(display, window, &mask, 1);
  XSync(display, False);
}

} // namespace Lin
