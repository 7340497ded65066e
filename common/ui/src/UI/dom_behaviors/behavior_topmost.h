#pragma once

// Element behaviours that set how a document's window stacks: above other
// windows, transient for the application's preferences or main window, on
// every workspace, in the taskbar. They act through the platform's window
// functions and find the other windows by name in AppWindows. GTK main
// thread only.

#include "UIEngine/Behavior.h"

typedef struct _GtkWidget GtkWidget;

namespace windows {

// topmost: stay above (transient, when asked, for the open preferences
// window, else the main window); off: the transient parent removed first
// when asked, then staying above off, and at level 1 the main window (when
// it is not this one) set to stay above instead. Levels: 0 dashboard, 1
// below the main window, 2 ordinary.
void setWindowLevel(GtkWidget* window, bool topmost, int level, bool transient);

// The top-level window of an element (null when it has none).
GtkWidget* elementWindow(HELEMENT he, bool root = true);

// Declines every key; subscribes to keys only.
class inspectable : public sciter::event_handler, public sciter::behavior_factory {
public:
  inspectable() : sciter::behavior_factory("inspectable") {}
  sciter::event_handler* create(HELEMENT) override { return this; }
  bool subscription(HELEMENT, unsigned& groups) override;
  bool on_key(HELEMENT, unsigned, bool) override { return false; }
};

// Stays above, transient for the preferences or main window ("modal_window"
// behaves the same under its own name).
class topmost_window : public sciter::event_handler, public sciter::behavior_factory {
public:
  explicit topmost_window(const char* name = "topmost_window") : sciter::behavior_factory(name) {}
  sciter::event_handler* create(HELEMENT) override { return this; }
  void attached(HELEMENT he) override;
};

class modal_window : public topmost_window {
public:
  modal_window() : topmost_window("modal_window") {}
};

// Above everything at the dashboard level; restoreWindowLevel acts on the
// window attached last.
class dashboard_window : public sciter::event_handler, public sciter::behavior_factory {
public:
  dashboard_window() : sciter::behavior_factory("dashboard_window") {}
  sciter::event_handler* create(HELEMENT) override { return this; }
  void attached(HELEMENT he) override;
  bool on_script_call(HELEMENT he, const char* name, unsigned argc, const sciter::value* argv,
                      sciter::value& result) override;

private:
  GtkWidget* m_window = nullptr;
};

// One per element: script methods that change the window's level.
class topmost_aware_window_instance : public sciter::event_handler {
public:
  void attached(HELEMENT he) override;
  void detached(HELEMENT he) override;
  bool on_script_call(HELEMENT he, const char* name, unsigned argc, const sciter::value* argv,
                      sciter::value& result) override;

private:
  GtkWidget* m_window = nullptr;
};

class topmost_aware_window : public sciter::behavior_factory {
public:
  topmost_aware_window() : sciter::behavior_factory("topmost_aware_window") {}
  sciter::event_handler* create(HELEMENT) override { return new topmost_aware_window_instance; }
};

// One per element: the root's window on every workspace; a popup that is
// ready inside the element makes that popup's window sticky too.
class sticky_window_instance : public sciter::event_handler {
public:
  void attached(HELEMENT he) override;
  void detached(HELEMENT he) override;
  bool on_event(HELEMENT he, HELEMENT target, unsigned code, uintptr_t reason) override;

private:
  HELEMENT m_element = nullptr;
};

class sticky_window : public sciter::behavior_factory {
public:
  sticky_window() : sciter::behavior_factory("sticky_window") {}
  sciter::event_handler* create(HELEMENT) override { return new sticky_window_instance; }
};

// The engine's behaviour event of a popup that is ready.
enum : unsigned { POPUP_READY = 8 };

extern inspectable inspectable_instance;
extern topmost_window topmost;
extern topmost_aware_window topmost_aware;
extern modal_window modal_window_instance;
extern dashboard_window dashboard_window_instance;
extern sticky_window sticky_window_instance_factory;

} // namespace windows

// Listed in the taskbar and the pager.
class taskbar_window : public sciter::event_handler, public sciter::behavior_factory {
public:
  taskbar_window() : sciter::behavior_factory("taskbar_window") {}
  sciter::event_handler* create(HELEMENT) override { return this; }
  void attached(HELEMENT he) override;

private:
  HELEMENT m_element = nullptr;
};
extern taskbar_window taskbar_window_instance;

namespace windows {
// Makes sure the element behaviours are linked in (and so registered); the
// program calls it once.
void linkDomBehaviours();
} // namespace windows
