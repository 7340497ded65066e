#pragma once

// "layered": asks for a layered (per-pixel transparent) window. Nothing is
// done to the window on this platform beyond the log line.

#include "UIEngine/Behavior.h"

namespace sciter {

class layered : public event_handler, public behavior_factory {
public:
  layered() : behavior_factory("layered") {}
  event_handler* create(HELEMENT) override { return this; }
  bool subscription(HELEMENT, unsigned& groups) override {
    groups = HANDLE_INITIALIZATION;
    return true;
  }
  void attached(HELEMENT he) override;
  void detached(HELEMENT he) override;
  bool on_script_call(HELEMENT he, const char* name, unsigned argc, const value* argv,
                      value& result) override;
  // on: the value is a script integer or boolean other than 0. Returns it.
  virtual value setLayered(value v);

private:
  HELEMENT m_element = nullptr;
};

extern layered layered_instance;

} // namespace sciter
