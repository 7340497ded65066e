#pragma once

// The work of the meeting chat fuzz target, shared with the test that
// replays its seed corpus: chat text through the display-text decision.
// A storage-file text comes back unchanged; any other text comes back as
// markup whose only "<" begin the linkifier's own tags.
// meetingChatFuzzOne() returns false when an invariant broke.

#include "UI/handlers/ChatText.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vxfuzz {

inline bool meetingChatFuzzOne(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return true;
  const std::string in(reinterpret_cast<const char*>(data), size);
  const std::u16string shown = chattext::displayText(in);
  const std::u16string wide = aux::utf2w_n(in.data(), in.size());
  if (chattext::isStorageFile(wide)) return shown == wide;
  for (size_t p = shown.find(u'<'); p != std::u16string::npos; p = shown.find(u'<', p + 1)) {
    if (shown.compare(p, 4, u"<br>") != 0 && shown.compare(p, 9, u"<a href='") != 0 &&
        shown.compare(p, 4, u"</a>") != 0)
      return false;
  }
  return true;
}

} // namespace vxfuzz
