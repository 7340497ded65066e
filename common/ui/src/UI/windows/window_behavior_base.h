#pragma once

// The base of the native window behaviours (meeting window, meeting viewer,
// preferences, connection test): attached to a document's root element, it
// takes the element's top-level window as its host window, gives it the
// application's media variables and tells its factory; on detach it tells
// the factory, drops the window's pending main-thread calls and deletes
// itself. Derived behaviours override on_script_call (and may override
// attached/detached, calling these).

#include "UI/HostTraits.h"
#include "UI/UserInterfaceHostImpl.h"
#include "UIEngine/Behavior.h"

// Told when a behaviour attaches to or detaches from its window.
class window_behavior_events {
public:
  virtual ~window_behavior_events() = default;
  virtual void onAttached(GtkWidget* window) { (void)window; }
  virtual void onDetached() {}
};

namespace windowbehavior {
// The attach and detach steps shared by every instance of the template.
// attach stores the window in `window` before it tells the listener, so a
// listener that asks the behaviour for its window finds it.
void attach(HELEMENT he, window_behavior_events* listener, GtkWidget** window);
void detach(GtkWidget* window, window_behavior_events* listener);
} // namespace windowbehavior

template <class Traits>
class window_behavior_base : public sciter::event_handler,
                             public UserInterfaceHostImpl<window_behavior_base<Traits>, Traits> {
public:
  window_behavior_base() = default;

  void attached(HELEMENT he) override { windowbehavior::attach(he, m_listener, &m_window); }

  void detached(HELEMENT he) override {
    (void)he;
    GtkWidget* window = m_window;
    m_window = nullptr;
    windowbehavior::detach(window, m_listener);
    delete this;
  }

  GtkWidget* hostWindow() const { return m_window; }
  void setEventListener(window_behavior_events* listener) { m_listener = listener; }

private:
  window_behavior_base(const window_behavior_base&) = delete;
  window_behavior_base& operator=(const window_behavior_base&) = delete;

  GtkWidget* m_window = nullptr;
  window_behavior_events* m_listener = nullptr;
};
