#pragma once

// The participant controller of a call session, as the media dispatcher and
// the in-call engines read it.

#include <cstdint>
#include <map>

namespace kvx {

class SessionController {
public:
  struct Participant {
    uint32_t sessionId = 0;
    // Announced as "Private-ASD".
    bool asd = false;
    // Media type (1 audio, 2 screen sharing, 4 video) to its mark (true for
    // media listed with ":p").
    std::map<int, bool> media;

    // Without `markWanted`: whether the type is listed; with it: the type's
    // mark (false when not listed).
    bool hasMedia(int type, bool markWanted) const {
      const auto it = media.find(type);
      if (it == media.end()) return false;
      return markWanted ? it->second : true;
    }
  };

  virtual ~SessionController() = default;
  // A copy of the participant table (participant id to participant).
  virtual std::map<uint32_t, Participant> participants() const = 0;
};

} // namespace kvx
