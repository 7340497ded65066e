#include "VoIPService.h"

#include <atomic>

namespace kvx {

namespace {
std::atomic<VoIPService*> g_service{nullptr};
}

VoIPService* VoIPService::instance() {
  return g_service.load(std::memory_order_acquire);
}

void VoIPService::install(VoIPService* service) {
  g_service.store(service, std::memory_order_release);
}

bool VoIPService::isRunning() {
  VoIPService* s = instance();
  return s && s->running();
}

} // namespace kvx
