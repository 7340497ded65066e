#pragma once

// RT text from the bridge through a session's RT filter and session
// controller: what the filter keeps is whole lines, each ended by one line
// feed, none empty and none longer than the input; the controller never
// throws, and its snapshot names only participants it has registered.

#include "RTFilter.h"
#include "SessionController.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace vxfuzz {

inline bool rtTextFuzzOne(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return true;
  const std::string input(reinterpret_cast<const char*>(data), size);

  kvx::RTFilter filter;
  std::string kept = input;
  const bool any = filter.processRTMessages(kept);
  if (any == kept.empty()) return false;
  // Line ends shrink or stay; only an unended last line gains one.
  if (kept.size() > input.size() + 1) return false;
  size_t start = 0;
  while (start < kept.size()) {
    const size_t end = kept.find('\n', start);
    if (end == std::string::npos || end == start) return false;
    if (kept.find('\r', start) < end) return false;
    start = end + 1;
  }

  kvx::SessionController controller(nullptr);
  try {
    controller.onCallStateChanged(kvx::VoIPClient::StateEstablished);
    controller.onCallMessage(input);
    controller.onCallMessage("NOTIFY-ENDOFJOINING");
    // Levels from the input's first bytes.
    std::map<uint32_t, int32_t> levels;
    for (size_t i = 0; i + 1 < size && i < 16; i += 2)
      levels[data[i]] = data[i + 1] & 15;
    controller.onActiveSpeakerUpdated(levels);
    controller.onCallMediaChanged(kvx::VoIPClient::MediaVideo, kvx::VoIPClient::ModeSendRecv,
                                  kvx::VoIPClient::StateEstablished);
    controller.onCallMessage(kept);
  } catch (...) {
    return false;
  }
  for (const auto& e : controller.participants()) {
    kvx::SessionController::Participant p;
    if (e.first != e.second.id || !controller.participant(e.first, p)) return false;
  }
  return true;
}

} // namespace vxfuzz
