/*
 * Reads window properties and walks the window tree. readProperty() does the fetch and the type
 * check; its callers add the format check and free the data, except that X11Cardinals keeps its
 * buffer until the next load() or its destructor. Failure shows as false, or as 0 from the tree
 * walk.
 */
#include "lin/X11Tools.h"

#include "Log/Log.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// Properties larger than this are refused (in 32-bit units).
const long kMaxItems = 1 << 20;

bool readProperty(Display* d, unsigned long w, unsigned long atom, Atom wantType, int& format,
                  unsigned char*& data, unsigned long& count) {
  Atom type = 0;
  unsigned long after = 0;
  data = nullptr;
  count = 0;
  format = 0;
  if (XGetWindowProperty(d, w, atom, 0, kMaxItems, False, wantType, &type, &format, &count, &after,
                         &data) != Success) {
    data = nullptr;
    return false;
  }
  // A missing property yields type 0. On a type mismatch Xlib reports the real type and may still
  // hand back a buffer, hence the XFree.
  if (!data || type == 0 || (wantType != AnyPropertyType && type != wantType)) {
    if (data) XFree(data);
    data = nullptr;
    return false;
  }
  return true;
}

} // namespace

X11Cardinals::~X11Cardinals() {
  if (items) XFree(items);
}

bool X11Cardinals::load(Display* display, unsigned long window, unsigned long atom) {
  if (items) XFree(items);
  items = nullptr;
  count = 0;
  int format;
  unsigned char* data;
  unsigned long n;
  if (!readProperty(display, window, atom, AnyPropertyType, format, data, n)) return false;
  if (format != 32) {
    VXLOG(Log::PNC, "Bad CARDINALS data format %i", format);
    XFree(data);
    return false;
  }
  // Xlib allocates a byte more than the property holds, so an empty one still has a buffer to
  // free.
  if (n == 0) {
    XFree(data);
    return false;
  }
  items = reinterpret_cast<unsigned long*>(data);
  count = n;
  return true;
}

static bool firstItem(Display* d, unsigned long w, unsigned long atom, Atom type, uint64_t& out) {
  int format;
  unsigned char* data;
  unsigned long n;
  if (!readProperty(d, w, atom, type, format, data, n)) return false;
  bool ok = format == 32 && n >= 1;
  if (ok) out = reinterpret_cast<unsigned long*>(data)[0];
  XFree(data);
  return ok;
}

bool X11_getCardinal(Display* display, unsigned long window, unsigned long atom, uint64_t& out) {
  return firstItem(display, window, atom, XA_CARDINAL, out);
}

bool X11_getAtom(Display* display, unsigned long window, unsigned long atom, uint64_t& out) {
  // Atom 0 is None and counts as not found, though out has then been set to 0.
  return firstItem(display, window, atom, XA_ATOM, out) && out != 0;
}

bool X11_testAtom(Display* display, unsigned long window, unsigned long atom, unsigned long value) {
  int format;
  unsigned char* data;
  unsigned long n;
  if (!readProperty(display, window, atom, XA_ATOM, format, data, n)) return false;
  bool found = false;
  if (format == 32) {
    // Items of format 32 arrive as unsigned long, 8 bytes on 64-bit Linux, so stepping by 4 bytes
    // would misread them.
    const unsigned long* atoms = reinterpret_cast<unsigned long*>(data);
    for (unsigned long i = 0; i < n && !found; ++i)
      found = atoms[i] == value;
  }
  XFree(data);
  return found;
}

// Climbs to the ancestor directly below the root: for client, frame, root it gives the frame. The
// root itself has parent 0 and gives 0, as do a failed query and a chain of more than 64 windows.
unsigned long X11_topWnd4(Display* display, unsigned long window) {
  Window w = window;
  for (int depth = 0; depth < 64; ++depth) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(display, w, &root, &parent, &children, &n)) return 0;
    if (children) XFree(children);
    if (parent == root || parent == 0) return parent == root ? w : 0;
    w = parent;
  }
  return 0;
}
