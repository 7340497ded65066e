#pragma once

// Team chat, presence, phone and blocked contacts and chat files for the
// tray document's scripts. Declared here as the tray window uses it; its own
// part completes it.

#include "UI/IUserInterfaceHost.h"
#include "UIEngine/Engine.h"
#include "UIValue/Value.h"

class CPresenceUI {
public:
  explicit CPresenceUI(IUserInterfaceHost* host);
  ~CPresenceUI();
  CPresenceUI(const CPresenceUI&) = delete;
  CPresenceUI& operator=(const CPresenceUI&) = delete;
  // True when the call is one of the handler's, with its answer in result.
  bool on_script_call(HELEMENT he, const char* name, unsigned argc, const sciter::value* argv,
                      sciter::value& result);

private:
  IUserInterfaceHost* m_host;
};
