#pragma once

// The engine's own tab strip ("behavior: tabs"). Inside the element, each
// descendant with a "panel" attribute is a tab and each descendant whose
// "name" equals a tab's panel is that tab's panel (a nested tab strip keeps
// its own). One tab is current: it carries "selected", its panel "current",
// the other panels "hidden" (which hides them by default). At attach the
// tab already marked "selected" stays current, else the first one; a click
// on a tab that is not "disabled" makes it current, and so does the script
// method selectTab(panel); currentTab() answers the current panel's name.
// A change made by a click or selectTab is posted to the strip as the event
// "tabchange" with the panel's name. One shared handler: the state is the
// attributes.

#include "UIEngine/Behavior.h"

#include <string>

namespace sciter {

class tabs : public event_handler, public behavior_factory {
public:
  tabs() : behavior_factory("tabs") {}
  event_handler* create(HELEMENT) override { return this; }
  bool subscription(HELEMENT he, unsigned& groups) override;
  void attached(HELEMENT he) override;
  bool on_event(HELEMENT he, HELEMENT target, unsigned code, uintptr_t reason) override;
  bool on_script_call(HELEMENT he, const char* name, unsigned argc, const value* argv,
                      value& result) override;

  // Makes the tab of that panel current; false when the strip has no such
  // tab or it is disabled. notify: post "tabchange" when it changed.
  bool select(HELEMENT he, const std::string& panel, bool notify);
  // The current tab's panel name ("" for none).
  std::string current(HELEMENT he);
};

extern tabs tabs_instance;

} // namespace sciter
