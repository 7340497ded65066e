#pragma once

// One entry of a chat's message list: a received message, one of mine still
// being sent (pending: its time stamp's high half is 0xFFFFFFFF), a member's
// join or leave, or the end marker of a finished call; and the record of a
// message the user wants to send. UI thread.

#include "Exception/RefObj.h"
#include "UCC/Types.h"
#include "UCP/Types.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace UCC {
namespace UI {

class ChatAction;
class MDSTask;
struct MessageInfo;

// Per-message data of another component; deleted with its message.
class MsgAppData {
public:
  virtual ~MsgAppData() = default;
};

class AMessage : public RefObj {
public:
  enum Type : uint32_t { MT_JOIN = 1, MT_LEAVE = 2, MT_TEXT = 3, MT_CALL_END = 4 };
  enum Flags : uint32_t { MF_MINE = 1, MF_PRIVATE = 2, MF_FROM_GUEST = 4, MF_TO_GUEST = 8 };
  static constexpr uint64_t PENDING_HIGH = 0xFFFFFFFF00000000ull;

  explicit AMessage(const MessageInfo& info);
  AMessage(const AMessage& o);
  AMessage& operator=(const AMessage&) = delete;
  ~AMessage() override;

  virtual AMessage* clone() const { return new AMessage(*this); }

  bool sync(const MessageInfo& info);
  bool sync(const AMessage& o);
  bool syncMDS(const MDSTask* task);
  bool setEmoji(const MsgEmoji& e);
  // Breaks the link with the partner; returns the former partner.
  AMessage* destroy();
  bool isPending() const { return (ts & PENDING_HIGH) == PENDING_HIGH; }

  UCP::ChatID chatID;
  const uint64_t serial;
  AMessage* older = nullptr;
  AMessage* newer = nullptr;
  UCP::Timestamp ts = 0;
  UCP::Timestamp editTS = 0;
  uint32_t type = 0;
  uint64_t fromUID = 0;
  uint64_t fromGID = 0;
  uint64_t toUID = 0;
  uint64_t toGID = 0;
  uint64_t replacedUID = 0;
  uint32_t flags = 0;
  int32_t markBit = -1;
  std::string peerGuestID;
  std::string peerName;
  std::string text;
  std::string meta;
  std::string altText;
  std::string userData;
  std::string appMeta;
  uint32_t metaType = 0;
  struct {
    std::string text;
    std::string details;
  } mds;
  std::vector<MsgEmoji> emoji;
  ChatAction* action = nullptr;
  AMessage* linked = nullptr;
  MsgAppData* appData = nullptr;
  // Its row in the outbox of unsent messages (0: none).
  int64_t outboxId = 0;

  static std::atomic<uint32_t> s_objectsCount;
  static std::atomic<uint64_t> s_serialCounter;
  // Only the UI thread creates pending messages.
  static uint32_t s_localIndex;
};

class SendMessageRequest {
public:
  struct FileInfo {
    std::string path;
    std::string name;
    uint32_t kind = 0;
  };

  SendMessageRequest() = default;
  SendMessageRequest(const SendMessageRequest& o) = default;
  SendMessageRequest& operator=(const SendMessageRequest&) = delete;

  void setQuoted(AMessage* m, const std::string& text);
  void setQuoted(AMessage* m);
  void addAttachment(const std::string& path, const std::string& name, uint32_t kind);
  void addAttachment(const std::string& path, uint32_t kind);

  std::string text;
  RefObj::Ptr<AMessage> quoted;
  std::string quoteText;
  uint64_t toUID = 0;
  std::string toGuest;
  int32_t markBit = -1;
  std::vector<FileInfo> files;
  RefObj::Ptr<AMessage> message;
};

} // namespace UI
} // namespace UCC
