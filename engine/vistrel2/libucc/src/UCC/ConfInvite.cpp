/*
 * Copies call invitations and translates call states and end reasons between numbers and texts.
 */
#include "UCC/ConfInvite.h"

#include "Log/Log.h"

namespace UCC {

namespace {
// The position plus one is the UserCallState value, so the order must follow that enum.
const char* const s_ucsNames[] = {"DECLINED", "JOINED", "LEAVE", "MISSING"};
const char* const s_cerNames[] = {"REJECTED", "UNANSWERED"};

template <size_t N> std::string nameOf(const char* const (&names)[N], int v) {
  // State 2 reads names[1], "JOINED"; 0, negative numbers and 5 give "UNKNOWN".
  return v >= 1 && static_cast<size_t>(v) <= N ? names[v - 1] : "UNKNOWN";
}
template <size_t N> int valueOf(const char* const (&names)[N], const std::string& text) {
  // "LEAVE" is found at index 2 and gives 3. "UNKNOWN" is in neither table, so it turns back into
  // 0.
  for (size_t i = 0; i < N; ++i)
    if (text == names[i]) return static_cast<int>(i + 1);
  return 0;
}
} // namespace

ConfInvite::ConfInvite() {
  VXLOG(Log::MA1, "UCC::ConfInvite[%p]::ConfInvite()", static_cast<void*>(this));
}

// The base is default-constructed, so the copy does not take over the reference count of the
// source.
ConfInvite::ConfInvite(const ConfInvite& o) : RefObj() {
  VXLOG(Log::MA1, "UCC::ConfInvite[%p]::ConfInvite()", static_cast<void*>(this));
  *this = o;
}

// The copy constructor relies on this list too: a new field must be added here or copies lose it.
ConfInvite& ConfInvite::operator=(const ConfInvite& o) {
  chatId = o.chatId;
  senderUID = o.senderUID;
  callUUID = o.callUUID;
  subject = o.subject;
  callInfo = o.callInfo;
  text = o.text;
  timestamp = o.timestamp;
  callMessageTime = o.callMessageTime;
  editTimestamp = o.editTimestamp;
  baseChatId = o.baseChatId;
  cancelled = o.cancelled;
  mine = o.mine;
  return *this;
}

ConfInvite::~ConfInvite() {
  VXLOG(Log::MA1, "UCC::ConfInvite[%p]::~ConfInvite()", static_cast<void*>(this));
}

std::string ucs2str(int state) {
  return nameOf(s_ucsNames, state);
}
std::string cer2str(int reason) {
  return nameOf(s_cerNames, reason);
}
int str2ucs(const std::string& text) {
  return valueOf(s_ucsNames, text);
}
int str2cer(const std::string& text) {
  return valueOf(s_cerNames, text);
}

} // namespace UCC
