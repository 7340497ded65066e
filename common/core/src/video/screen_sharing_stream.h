#pragma once

// The video library's stream of the shared screen (source id 300) as the
// application core feeds it: the received picture, the cursor positions
// and the cursor image. Declared here; defined with the video library,
// which does its own locking (the SDK's threads call these).

#include "proxies/MeetingTypes.h"

#include <utility>
#include <vector>

namespace video {

class screen_sharing_stream {
public:
  // The one stream for id 300, created on first use; null for other ids.
  static screen_sharing_stream* instance(int id);

  void updateSnapshot(const unsigned char* pixels, int width, int height,
                      const tvrq::types::Rect& area, unsigned char flags,
                      const std::vector<tvrq::types::Rect>& changed);
  void updateCursorPosition(const std::vector<std::pair<int, int>>& positions);
  void updateCursorImage(const std::vector<unsigned char>& image, int first, int second);
};

} // namespace video
