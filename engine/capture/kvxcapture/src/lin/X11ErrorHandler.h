#pragma once

// Xlib's default error and I/O error handlers end the process. The capture's
// connections get handlers that log and go on instead: a protocol error
// (often a window that vanished between two requests) fails the request at
// hand, and a lost server marks the connection dead so that its users stop
// talking to it. Errors of other connections of the process still reach the
// handlers that were installed before.

#include "lin/X11Forward.h"

namespace X11ErrorHandler {

// Installs the process-wide handlers (once) and makes dpy one of ours.
void adopt(Display* dpy);
// Forgets dpy (before it is closed).
void forget(Display* dpy);
// For a connection whose server was lost: forgets it and keeps it aside
// without another Xlib call (Xlib's clean-up would talk to the dead
// connection again); its socket is closed.
void abandon(Display* dpy);
// Whether the server of dpy was lost.
bool isDead(Display* dpy);
// Error code of the last protocol error on one of our connections, taken
// (zeroed) by the call; for callers that need to tell a failed request.
int takeLastError();

} // namespace X11ErrorHandler
