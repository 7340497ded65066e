// The update key of the program the self-update suite starts: a key pair
// made for this build folder when it was configured. The suite signs its
// installers with the private half, which never leaves the build folder.

#include "Mootline/UpdateLauncher.h"

namespace update {

const char* pinnedKeyText() {
  return VX_UPDATE_TEST_KEY;
}

} // namespace update
