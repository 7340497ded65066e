#include "VoE/Channel.h"

#include "VoE/Engine.h"

namespace kvx {
namespace VoE {

Channel::Channel(uint32_t id) : m_uId(id) {}

Channel::~Channel() {
  if (auto engine = Engine::instance()) engine->destroyChannel(m_uId);
}

} // namespace VoE
} // namespace kvx
