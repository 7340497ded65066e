#pragma once

// The tray document's general services (archive jobs, links, JSON) and the
// tray icon kept in step with the meeting. Declared here as the tray window
// uses it; its own part completes it.

#include "UI/IUserInterfaceHost.h"
#include "UIEngine/Engine.h"
#include "UIValue/Value.h"

class CServiceUI {
public:
  explicit CServiceUI(IUserInterfaceHost* host);
  ~CServiceUI();
  CServiceUI(const CServiceUI&) = delete;
  CServiceUI& operator=(const CServiceUI&) = delete;
  // True when the call is one of the handler's, with its answer in result.
  bool on_script_call(HELEMENT he, const char* name, unsigned argc, const sciter::value* argv,
                      sciter::value& result);

private:
  IUserInterfaceHost* m_host;
};
