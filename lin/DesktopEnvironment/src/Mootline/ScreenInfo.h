#pragma once

// Work areas and stable ids of the UI's monitors, from the window manager's
// X11 properties and RandR (GTK main thread).

#include <cstdint>
#include <string>

typedef struct _GdkScreen GdkScreen;
typedef struct _cairo_rectangle_int GdkRectangle;

namespace qzv {

// The current virtual desktop; 0 without _NET_CURRENT_DESKTOP.
int get_current_desktop(GdkScreen* screen);
// The current desktop's entry of _NET_WORKAREA, else the whole screen.
void get_work_area(GdkScreen* screen, GdkRectangle* rectangle);
// The monitor's geometry; for the primary monitor cut to the work area.
void qzv_screen_get_monitor_workarea(GdkScreen* screen, int monitor, GdkRectangle* rectangle);
// The monitor's RandR output id, else the hash of its plug name, else its
// index.
uint32_t qzv_screen_get_monitor_id(GdkScreen* screen, int monitor);

} // namespace qzv

namespace html {

struct screen_info {
  // Inclusive rectangles: right = x + width - 1, bottom = y + height - 1.
  int32_t monitorLeft = 0, monitorTop = 0, monitorRight = 0, monitorBottom = 0;
  int32_t workLeft = 0, workTop = 0, workRight = 0, workBottom = 0;
  bool isPrimary = false;
  std::string device;
  int32_t id = 0;
};

// False for an index that names no monitor of the default screen.
bool get_screen_info(int monitor, screen_info& info);

} // namespace html
