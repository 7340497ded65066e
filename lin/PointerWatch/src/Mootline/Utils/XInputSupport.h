#pragma once

// What the pointer watch and the input injection need of the X server.

#include "lin/X11Forward.h"

#include <initializer_list>

namespace Lin {

// XTest, the "XInputExtension" and XInput 2.0; the extension's major opcode
// in *xiOpcode. False when any is missing.
bool hasXTestAndXInput2(Display* display, int* xiOpcode);
// Selects the XInput 2 event types on the window for all devices, then
// waits for the server (XSync).
void selectXInput2Events(Display* display, unsigned long window, std::initializer_list<int> types);

} // namespace Lin
