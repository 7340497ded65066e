/*
 * Handles the script call setLayered for an element: it reads on or off from the value, logs it
 * with the element's window and returns the value unchanged. Attaching runs the same path with
 * true.
 */
#include "UI/dom_behaviors/behavior_layered.h"

#include "Log/Log.h"
#include "UI/dom_behaviors/behavior_topmost.h"

#include <cstring>

namespace sciter {

void layered::attached(HELEMENT he) {
  m_element = he;
  // m_element has to be set before this, since setLayered looks the window up through it.
  setLayered(value(true));
}

void layered::detached(HELEMENT) {
  m_element = nullptr;
}

value layered::setLayered(value v) {
  const bool on = (v.is_int() || v.is_bool()) && v.get(0) != 0;
  GtkWidget* window = windows::elementWindow(m_element);
  VXLOGS(Log::EVT, "Set layered for window = " << static_cast<void*>(window)
                                               << " layered = " << (on ? 1 : 0));
  return v;
}

bool layered::on_script_call(HELEMENT, const char* name, unsigned argc, const value* argv,
                             value& result) {
  if (argc != 1 || std::strcmp(name, "setLayered") != 0) return false;
  result = setLayered(argv[0]);
  return true;
}

layered layered_instance;

} // namespace sciter
