#include "UCC/ConfInvite.h"

namespace UCC {

const char* userCallStateName(uint32_t state) {
  static const char* const names[] = {"DECLINED", "JOINED", "LEAVE", "MISSING"};
  return state >= 1 && state <= 4 ? names[state - 1] : "UNKNOWN";
}

const char* confEndReasonName(uint32_t reason) {
  static const char* const names[] = {"REJECTED", "UNANSWERED"};
  return reason >= 1 && reason <= 2 ? names[reason - 1] : "UNKNOWN";
}

} // namespace UCC
