#pragma once

// The tray window as a caller of its own scripts.

#include "UIValue/Value.h"

#include <string>

class SciterHostProvider {
public:
  // Calls the named script function of the tray document with one argument.
  virtual void scriptCall(const std::string& function, sciter::value argument) = 0;
  virtual ~SciterHostProvider() = default;
};
