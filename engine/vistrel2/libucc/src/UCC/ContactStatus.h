#pragma once

// One user's presence at one location: status code with its show text, free
// text, priority and conference status.

#include "Exception/RefObj.h"

#include <cstdint>
#include <string>

namespace UCC {

enum ContactStatusCode : uint32_t {
  CSC_OFFLINE = 0,
  CSC_AVAILABLE = 1,
  CSC_FREE4CHAT = 2,
  CSC_AWAY = 3,
  CSC_NOT_AVAILABLE = 4,
  CSC_BUSY = 5,
  CSC_CUSTOM = 100,
};

// Show texts of the codes 1 to 5.
extern const char* const CSN_Available;
extern const char* const CSN_Free4Chat;
extern const char* const CSN_Away;
extern const char* const CSN_NotAvailable;
extern const char* const CSN_Busy;

class ContactStatus : public RefObj {
public:
  typedef RefObj::Ptr<ContactStatus> Ptr;

  ContactStatus();
  ContactStatus(ContactStatusCode code, const std::string& text);

  // Code and show text; the priority only changes for codes outside 1..5.
  void setStatusCode(int code);
  // Show text as given; the code follows it (100 for unknown texts).
  void setStatusByName(const std::string& show);
  void fixPriority();

  int32_t priority = 0;
  ContactStatusCode code = CSC_OFFLINE;
  std::string show;
  std::string text;
  uint32_t confStatus = 0;
};

} // namespace UCC
