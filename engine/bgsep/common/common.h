#pragma once

// What both ends of the background-effect exchange share: the endpoint (the
// named end, its opened area and the protocol version) and the names of the
// shared objects.

#include "Utils/Version.h"

#include <memory>
#include <string>

namespace ipc {

extern const char* const IPC_VERSION;
extern const char* const SHARED_DATA;

struct endpoint {
  explicit endpoint(const std::string& name = std::string()) : name(name) {}

  // The opened area; empty while not open.
  std::shared_ptr<void> handle;
  std::string name;
  Utils::Version version{0, 5, 0};
};

// Logs the exchange area's size and its fields' offsets and sizes (DBG).
void dump_shm_layout();

} // namespace ipc
