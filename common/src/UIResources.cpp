#include "UIResources.h"

#include "UIValue/Archive.h"

#include <cstdint>

extern "C" {
extern const uint8_t _binary_ui_resources_start[];
extern const uint8_t _binary_ui_resources_end[];
}

bool load_ui_resources() {
  size_t size = static_cast<size_t>(_binary_ui_resources_end - _binary_ui_resources_start);
  return sciter::archive::instance().open(_binary_ui_resources_start, size);
}
