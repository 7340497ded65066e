#pragma once

// A call invitation in a chat, and the texts of call states and end reasons.

#include "Exception/RefObj.h"
#include "UCP/Types.h"

#include <cstdint>
#include <string>

namespace UCC {

class ConfInvite : public RefObj {
public:
  typedef RefObj::Ptr<ConfInvite> Ptr;

  ConfInvite();
  ConfInvite(const ConfInvite& other);
  ConfInvite& operator=(const ConfInvite& other);
  ~ConfInvite() override;

  UCP::ChatID chatId;
  uint64_t senderUID = 0;
  std::string callUUID;
  std::string subject;
  std::string callInfo;
  std::string text;
  UCP::Timestamp timestamp = 0;
  UCP::Timestamp callMessageTime = 0;
  UCP::Timestamp editTimestamp = 0;
  UCP::ChatID baseChatId;
  bool cancelled = false;
  bool mine = false;
};

enum UserCallState : uint32_t {
  UCS_DECLINED = 1,
  UCS_JOINED = 2,
  UCS_LEAVE = 3,
  UCS_MISSING = 4,
};
enum ConfEndReason : uint32_t { CER_REJECTED = 1, CER_UNANSWERED = 2 };

std::string ucs2str(int state);
std::string cer2str(int reason);
// Exact texts only; anything else gives 0.
int str2ucs(const std::string& text);
int str2cer(const std::string& text);

} // namespace UCC
