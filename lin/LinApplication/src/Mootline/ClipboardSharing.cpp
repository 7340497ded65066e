// The scripts switch clipboard sharing of a screen-sharing session on and
// off through the platform; the core holds the switch (off at start).

#include "Mootline/Mootline.h"

#include "KVXApplication.h"

namespace os {

void setClipboardSharingActive(bool active) {
  kvx::KVXApplicationManager::instance()->application()->setClipboardSharingActive(active);
}

} // namespace os
