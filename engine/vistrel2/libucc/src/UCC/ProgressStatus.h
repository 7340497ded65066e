/*
 * Holds the state, error, object and values of one answer, plus a 16-byte area read either as a
 * number or as a chat id.
 */
#pragma once

// The result record of a chat request: one per answer.

#include "UCP/Types.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace UCC {

enum ProgressState : uint32_t { PS_ITEM = 2, PS_DONE = 3, PS_FAILED = 4 };

struct ProgressStatus {
  uint32_t state = 0;
  uint32_t errorCode = 0;
  uint32_t objectKind = 0;
  UCP::ChatID objectId;
  UCP::Timestamp timestamp = 0;
  uint64_t value = 0;
  uint64_t value2 = 0;
  // Both accessor pairs share these bytes: setExtraU32 overwrites the first 4 bytes of a stored
  // chat id.
  uint8_t extra[16] = {};
  std::string errorText;

  explicit ProgressStatus(uint32_t s = 0) : state(s) {}
  uint32_t extraU32() const {
    uint32_t v;
    memcpy(&v, extra, 4);
    return v;
  }
  void setExtraU32(uint32_t v) { memcpy(extra, &v, 4); }
  UCP::ChatID extraChatId() const {
    UCP::ChatID id;
    id.load(extra);
    return id;
  }
  void setExtraChatId(const UCP::ChatID& id) { id.save(extra); }
};

} // namespace UCC
