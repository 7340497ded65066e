#include <X11/Xlib.h>

// Before any other Xlib call: the UI, the capture and the input threads each
// open displays.
void initX11Threads() {
  XInitThreads();
}
