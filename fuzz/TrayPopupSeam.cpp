// The tray's popup operation, which the program gets from its tray and the
// script handlers' text utilities share a source with: fuzzed text never
// reaches it, and a fuzz target links no tray.
#include "Mootline/Mootline.h"

namespace os {
bool cancelPopup() {
  return false;
}
} // namespace os
