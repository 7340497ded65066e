#pragma once

// The soft phone for the tray document's phone scripts. Declared here as the
// tray window uses it; its own part completes it.

#include "UI/IUserInterfaceHost.h"
#include "UIEngine/Engine.h"
#include "UIValue/Value.h"

class CSoftPhoneUI {
public:
  explicit CSoftPhoneUI(IUserInterfaceHost* host);
  ~CSoftPhoneUI();
  CSoftPhoneUI(const CSoftPhoneUI&) = delete;
  CSoftPhoneUI& operator=(const CSoftPhoneUI&) = delete;
  // True when the call is one of the handler's, with its answer in result.
  bool on_script_call(HELEMENT he, const char* name, unsigned argc, const sciter::value* argv,
                      sciter::value& result);

private:
  IUserInterfaceHost* m_host;
};
