#pragma once

// Chat ids as the model's log lines show them: "P" for a private chat, "G"
// otherwise, then the two halves in upper-case hexadecimal.

#include "UCP/Types.h"

#include <cstdio>
#include <string>

namespace UCC {
namespace UI {

inline std::string logCid(const UCP::ChatID& id) {
  char b[48];
  snprintf(b, sizeof(b), "%c:%lX:%lX", (id.first >> 60) == 0 ? 'P' : 'G',
           static_cast<unsigned long>(id.first), static_cast<unsigned long>(id.second));
  return b;
}

} // namespace UI
} // namespace UCC
