#pragma once

// The plain records that the UI chat model builds messages from. Only the
// shapes that the request trackers and the resolver tasks hand around live
// here; the chat and its history give them their meaning.

#include "Exception/RefObj.h"
#include "UCC/Types.h"
#include "UCP/Types.h"

#include <cstdint>
#include <string>

namespace UCC {
namespace UI {

class AChat;

struct MessageInfo {
  enum Type : uint32_t { JOIN = 1, LEAVE = 2, TEXT = 3, CALL_END = 4 };

  AChat* chat = nullptr;
  uint32_t type = 0;
  UCP::Timestamp ts = 0;
  // A join: the acting user, the joined member, the member it replaces (0
  // when none). A leave: the member who left, the acting user.
  uint64_t user1 = 0, user2 = 0, user3 = 0;

  MessageInfo() = default;
  MessageInfo(AChat* c, uint32_t t, UCP::Timestamp stamp) : chat(c), type(t), ts(stamp) {}
};

// A message received from the server.
struct TextMessageInfo : MessageInfo {
  RefObj::Ptr<ChatMessage> message;

  TextMessageInfo(AChat* c, UCP::Timestamp stamp, RefObj::Ptr<ChatMessage> m)
      : MessageInfo(c, TEXT, stamp), message(std::move(m)) {}
};

class AMessage;

// A message of mine to send (type 3, no time stamp yet).
struct SendMessageInfo : MessageInfo {
  SendMessageInfo(AChat* c, const std::string& text) : MessageInfo(c, TEXT, 0), text(text) {}

  const std::string& text;
  uint64_t toUID = 0;
  std::string toGuest;
  std::string toName;
  int32_t markBit = -1;
  AMessage* quoted = nullptr;
  std::string quoteText;
};

// The end marker of a finished call, at the call message's last change.
struct CallEndInfo : MessageInfo {
  CallEndInfo(AChat* c, UCP::Timestamp stamp, AMessage* call)
      : MessageInfo(c, CALL_END, stamp), call(call) {}

  AMessage* call;
};

} // namespace UI
} // namespace UCC
