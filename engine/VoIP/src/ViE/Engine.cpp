#include "ViE/Engine.h"

#include <atomic>

namespace kvx {
namespace ViE {

namespace {
std::atomic<Engine*> g_installed{nullptr};
}

Engine* Engine::instance() {
  return g_installed.load(std::memory_order_acquire);
}

void Engine::install(Engine* engine) {
  g_installed.store(engine, std::memory_order_release);
}

} // namespace ViE
} // namespace kvx
