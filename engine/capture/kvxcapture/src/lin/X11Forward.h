#pragma once

// Xlib's types by name only: the headers' macros (None, Bool, Status, ...)
// must not reach the code that includes ours.

struct _XDisplay;
typedef struct _XDisplay Display;
union _XEvent;
typedef union _XEvent XEvent;
struct _XRegion;
typedef struct _XRegion* Region;
