#pragma once

// Behaviours: native handlers attached to elements by the names that style
// sheets give them ("behavior: name1 name2"). Factories register themselves
// by name in one process-wide list (the newest first); for each name of an
// element the first factory with that name makes the handler (or none).
// Unknown names are ignored. A handler gets attached() once when its element
// enters a document and detached() once when it leaves (or the window goes);
// the engine never deletes a handler: one that belongs to its element deletes
// itself in detached().

#include "UIEngine/Engine.h"
#include "UIValue/Value.h"

#include <string>

namespace sciter {

// Event groups a handler subscribes to.
enum : unsigned {
  HANDLE_INITIALIZATION = 0,
  HANDLE_MOUSE = 0x1,
  HANDLE_KEY = 0x2,
  HANDLE_BEHAVIOR_EVENT = 0x100,
  HANDLE_SCRIPTING_METHOD_CALL = 0x400,
  HANDLE_ALL = 0xFFFF,
};

// Behaviour events of the engine (on_event codes), named for the scripts.
enum : unsigned {
  POPUP_READY = 8,     // "popupready": the element shows in its popup window
  POPUP_DISMISSED = 9, // "popupdismissed": its popup closed
};

class event_handler {
public:
  virtual ~event_handler() = default;
  // The groups wanted (HANDLE_ALL by default).
  virtual bool subscription(HELEMENT he, unsigned& groups) {
    (void)he;
    groups = HANDLE_ALL;
    return true;
  }
  virtual void attached(HELEMENT he) { (void)he; }
  virtual void detached(HELEMENT he) { (void)he; }
  // Events reaching the element (raised by it or, bubbling, by a descendant).
  virtual bool on_event(HELEMENT he, HELEMENT target, unsigned code, uintptr_t reason) {
    (void)he, (void)target, (void)code, (void)reason;
    return false;
  }
  // Keys while the element's window has the focus: code is the GDK key value,
  // down true on press.
  virtual bool on_key(HELEMENT he, unsigned code, bool down) {
    (void)he, (void)code, (void)down;
    return false;
  }
  // A script call of a method the element (or, on the root, the view) does
  // not have. True when handled, with the answer in result.
  virtual bool on_script_call(HELEMENT he, const char* name, unsigned argc, const value* argv,
                              value& result) {
    (void)he, (void)name, (void)argc, (void)argv, (void)result;
    return false;
  }
};

class behavior_factory {
public:
  explicit behavior_factory(const char* name);
  virtual ~behavior_factory();
  behavior_factory(const behavior_factory&) = delete;
  behavior_factory& operator=(const behavior_factory&) = delete;

  // The handler for the element, or null for none.
  virtual event_handler* create(HELEMENT he) = 0;

  const char* name() const { return m_name; }
  behavior_factory* next() const { return m_next; }
  static behavior_factory* first();
  // The first factory with that name, or null.
  static behavior_factory* find(const std::string& name);

private:
  const char* m_name;
  behavior_factory* m_next = nullptr;
};

// The engine's own layout behaviour "fill" (behavior: fill): the element
// takes what its parent leaves of its height once the parent's other
// blocks are laid out (the middle of a header, content, footer column that
// follows the window), or, when it is a float or inline-block, what its
// row leaves of the parent's width. The parent's height must be definite
// (a length, a percentage of a definite height, or itself a fill). Its own
// margins, borders and paddings count; min- and max- lengths do not apply
// to the filled size. Fills inside fills are laid out outer first. It has
// no handler: the layout does it (behavior_factory::find("fill") names it).
extern behavior_factory& fill_behavior;

// The custom event being delivered (inside on_event with EventCustom).
const UIEvent* current_event();

// Attaches a handler to a window as a whole: it gets the script calls of the
// view before the root element's behaviours, and all events of the window.
bool attach_window_handler(GtkWidget* hwnd, event_handler* handler);
bool detach_window_handler(GtkWidget* hwnd, event_handler* handler);

} // namespace sciter
