/*
 * Holds the attach and detach steps that need no template parameter: attach finds and stores the
 * window before telling the listener, detach tells the listener before marking the window as
 * destroyed.
 */
#include "UI/windows/window_behavior_base.h"

#include "Mootline/Posting.h"
#include "UI/SciterMediaVar.h"

namespace windowbehavior {

void attach(HELEMENT he, window_behavior_events* listener, GtkWidget** stored) {
  // Without a reference the element is not used at all: no window then.
  const bool used = he && Sciter_UseElement(he) == ElementOk;
  GtkWidget* window = nullptr;
  if (used && SciterGetElementHwnd(he, &window, true) != ElementOk) window = nullptr;
  *stored = window;
  // Told even when no window was found, then with a null pointer.
  if (listener) listener->onAttached(window);
  const sciter::value vars = SciterMediaVar::initialize();
  if (window) SciterSetMediaVars(window, &vars);
  if (used) Sciter_UnuseElement(he);
}

void detach(GtkWidget* window, window_behavior_events* listener) {
  if (listener) listener->onDetached();
  if (window) os::mark_wnd_as_destroyed(window);
}

} // namespace windowbehavior
