#pragma once

// The media variables of the application's windows: brand, build kind,
// requested languages and feature switches, as one map that the style sheets
// test and the scripts read. Computed afresh on every call; on the way a
// pending language request moves into the preferences, which are saved.
// GTK main thread.

#include "UIValue/Value.h"

class SciterMediaVar {
public:
  static sciter::value initialize();
};
