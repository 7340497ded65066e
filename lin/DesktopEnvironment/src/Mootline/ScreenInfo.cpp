/*
 * Describes one monitor of an X11 screen: its bounds, the part left free by panels, whether it is
 * primary, and a numeric id. get_screen_info checks the index and then calls the helpers above it.
 * The work area comes either from GTK or from window manager properties on the root window,
 * depending on the GTK version at run time. The helpers use Xlib directly, so the screen must
 * belong to GDK's X11 backend.
 */
#include "Mootline/ScreenInfo.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace qzv {

namespace {

// Reads a property of the root window; null when absent. The caller frees.
unsigned char* rootProperty(GdkScreen* screen, const char* name, Atom wantedType, long maxLength,
                            Atom* type, int* format, unsigned long* items,
                            unsigned long* remaining) {
  Display* x = GDK_SCREEN_XDISPLAY(screen);
  // True means the atom is only looked up, not created. None therefore tells that nobody on this
  // display has used the name, and the property cannot exist.
  const Atom atom = XInternAtom(x, name, True);
  if (atom == None) return nullptr;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(x, GDK_WINDOW_XID(gdk_screen_get_root_window(screen)), atom, 0, maxLength,
                         False, wantedType, type, format, items, remaining, &data) != Success) {
    if (data) XFree(data);
    return nullptr;
  }
  return data;
}

} // namespace

int get_current_desktop(GdkScreen* screen) {
  if (!gdk_x11_screen_supports_net_wm_hint(screen,
                                           gdk_atom_intern_static_string("_NET_CURRENT_DESKTOP")))
    return 0;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, remaining = 0;
  unsigned char* data = rootProperty(screen, "_NET_CURRENT_DESKTOP", XA_CARDINAL, G_MAXLONG, &type,
                                     &format, &items, &remaining);
  int desktop = 0;
  // Xlib delivers 32-bit items as an array of C long, eight bytes each on 64-bit Linux, hence the
  // cast to long.
  if (data && type == XA_CARDINAL && format == 32 && items >= 1)
    desktop = static_cast<int>(reinterpret_cast<const long*>(data)[0]);
  if (data) XFree(data);
  return desktop;
}

void get_work_area(GdkScreen* screen, GdkRectangle* area) {
  // Starts with the whole screen, which remains the answer if the property is unsupported, absent
  // or malformed.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  area->x = 0;
  area->y = 0;
  area->width = gdk_screen_get_width(screen);
  area->height = gdk_screen_get_height(screen);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WORKAREA")))
    return;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, remaining = 0;
  // The limit of 128 counts 32-bit units, enough for 32 desktops of four values each. A longer
  // property leaves remaining above 0 and is not used.
  unsigned char* data = rootProperty(screen, "_NET_WORKAREA", AnyPropertyType, 128, &type, &format,
                                     &items, &remaining);
  if (!data) return;
  const int desktop = get_current_desktop(screen);
  // Each desktop has four values: x, y, width and height. With 8 items there are two desktops, so
  // desktop 1 reads from index 4 and desktop 2 is rejected.
  if (type != None && format != 0 && remaining == 0 && items % 4 == 0 && desktop >= 0 &&
      static_cast<unsigned long>(desktop) < items / 4) {
    const long* values = reinterpret_cast<const long*>(data) + 4 * desktop;
    area->x = static_cast<int>(values[0]);
    area->y = static_cast<int>(values[1]);
    area->width = static_cast<int>(values[2]);
    area->height = static_cast<int>(values[3]);
  }
  XFree(data);
}

void qzv_screen_get_monitor_workarea(GdkScreen* screen, int monitor, GdkRectangle* area) {
  // Asks the library loaded at run time, not the headers. The first branch below applies from
  // 3.14.1 on; 3.14.0 and older use GDK's own function.
  const unsigned major = gtk_get_major_version(), minor = gtk_get_minor_version(),
                 micro = gtk_get_micro_version();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (major > 3 || (major == 3 && (minor > 14 || (minor == 14 && micro > 0)))) {
    gdk_screen_get_monitor_geometry(screen, monitor, area);
    // The property describes the desktop as a whole, so only the primary monitor is cropped to it;
    // the others report their full geometry. If the two rectangles do not overlap, the geometry
    // stays as it is.
    if (monitor == gdk_screen_get_primary_monitor(screen)) {
      GdkRectangle work, both;
      get_work_area(screen, &work);
      if (gdk_rectangle_intersect(area, &work, &both)) *area = both;
    }
  } else {
    gdk_screen_get_monitor_workarea(screen, monitor, area);
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
}

uint32_t qzv_screen_get_monitor_id(GdkScreen* screen, int monitor) {
  // The id comes from the first source that has one: the X output, then a hash of the connector
  // name, then the plain index, which can change when monitors are added or removed.
  const XID output = gdk_x11_screen_get_monitor_output(screen, monitor);
  if (output != 0) return static_cast<uint32_t>(output);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gchar* plug = gdk_screen_get_monitor_plug_name(screen, monitor);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (plug) {
    const uint32_t hash = g_str_hash(plug);
    g_free(plug);
    return hash;
  }
  return static_cast<uint32_t>(monitor);
}

} // namespace qzv

namespace html {

bool get_screen_info(int monitor, screen_info& info) {
  GdkScreen* screen = gdk_screen_get_default();
  // Both failing checks come before the first write, so info is untouched when the result is
  // false.
  if (!screen) return false;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (monitor < 0 || monitor >= gdk_screen_get_n_monitors(screen)) return false;
  GdkRectangle work, geometry;
  qzv::qzv_screen_get_monitor_workarea(screen, monitor, &work);
  gdk_screen_get_monitor_geometry(screen, monitor, &geometry);
  info.isPrimary = monitor == gdk_screen_get_primary_monitor(screen);
  G_GNUC_END_IGNORE_DEPRECATIONS
  info.monitorLeft = geometry.x;
  info.monitorTop = geometry.y;
  // Right and bottom are the last pixel inside: a monitor 1920 wide at x 1920 ends at 3839, and
  // its neighbour at x 0 ends at 1919.
  info.monitorRight = geometry.x + geometry.width - 1;
  info.monitorBottom = geometry.y + geometry.height - 1;
  info.workLeft = work.x;
  info.workTop = work.y;
  info.workRight = work.x + work.width - 1;
  info.workBottom = work.y + work.height - 1;
  info.device.clear();
  // An id above the signed range, which a hash can produce, comes out negative but keeps its bits,
  // so it still works for comparison.
  info.id = static_cast<int32_t>(qzv::qzv_screen_get_monitor_id(screen, monitor));
  return true;
}

} // namespace html
