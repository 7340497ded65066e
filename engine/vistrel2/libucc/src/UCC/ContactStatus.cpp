/*
 * Keeps a presence's code, show text and priority in step through one table indexed by code minus
 * one.
 */
#include "UCC/ContactStatus.h"

#include <cstring>

namespace UCC {

const char* const CSN_Available = "";
const char* const CSN_Free4Chat = "chat";
const char* const CSN_Away = "away";
const char* const CSN_NotAvailable = "xa";
const char* const CSN_Busy = "dnd";

namespace {

struct CodeRow {
  const char* const* show;
  int32_t priority;
};

// Codes 1 to 5.
const CodeRow s_codes[] = {
    {&CSN_Available, 50},    {&CSN_Free4Chat, 70}, {&CSN_Away, 30},
    {&CSN_NotAvailable, 20}, {&CSN_Busy, 90},
};

// Null for codes without a row, such as 0 or 100; callers then use their own fallback.
const CodeRow* rowOf(int code) {
  return code >= 1 && code <= 5 ? &s_codes[code - 1] : nullptr;
}

} // namespace

ContactStatus::ContactStatus() = default;

ContactStatus::ContactStatus(ContactStatusCode code_, const std::string& text_)
    : code(code_), text(text_) {
  if (code_ == CSC_OFFLINE) return;
  if (const CodeRow* r = rowOf(static_cast<int>(code_))) {
    show = *r->show;
    priority = r->priority;
  } else {
    // The custom code 100 becomes "S100" with priority 50.
    show = "S" + std::to_string(static_cast<int>(code_));
    priority = 50;
  }
}

void ContactStatus::setStatusCode(int c) {
  code = static_cast<ContactStatusCode>(c);
  if (const CodeRow* r = rowOf(c)) {
    show = *r->show;
  } else {
    show = "S" + std::to_string(c);
    priority = 50;
  }
}

void ContactStatus::setStatusByName(const std::string& s) {
  show = s;
  // Stands unless a row matches exactly: "dnd" gives code 5, while "brb" keeps 100 and its own
  // text.
  code = CSC_CUSTOM;
  for (int c = 1; c <= 5; ++c)
    if (s == *s_codes[c - 1].show) {
      code = static_cast<ContactStatusCode>(c);
      break;
    }
}

void ContactStatus::fixPriority() {
  const CodeRow* r = rowOf(static_cast<int>(code));
  // Needed after setStatusByName(), which leaves the priority alone: "xa" sets code 4, and this
  // then gives 20.
  priority = r && code != CSC_AVAILABLE ? r->priority : 50;
}

} // namespace UCC
