#pragma once

// The JSON metas a chat message may carry: a call record ("TCC"), an
// attachment and a quote. The base owns the type vocabulary; the quote and
// the call record are written and read here. UI thread.

#include "Exception/RefObj.h"
#include "UCP/Types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace JSON {
class ObjectWriter;
}

namespace UCC {
namespace UI {

class AMessage;
class NetClient;

class AMetaMessage {
public:
  enum Type : uint32_t { MT_NONE = 0, MT_CALL = 1, MT_ATTACHMENT = 2, MT_QUOTE = 3 };

  explicit AMetaMessage(uint32_t type) : type(type) {}
  virtual ~AMetaMessage() = default;

  // The "type" member: the type's text for 1 to 3, else the bare number.
  static void writeMessageType(uint32_t type, JSON::ObjectWriter& w);
  // 0 for an empty, broken or unknown meta.
  static uint32_t decodeType(const std::string& meta);

  uint32_t type;
};

class QuoteMessage : public AMetaMessage {
public:
  QuoteMessage() : AMetaMessage(MT_QUOTE) {}
  explicit QuoteMessage(AMessage* m);

  // Appends the quote JSON of `quoted`.
  static void serialize(std::string& out, AMessage* quoted, NetClient* client);

  UCP::Timestamp sentTS = 0;
  uint64_t fromUID = 0;
  std::string fromGID;
  std::string fromName;
  std::string text;
};

enum TCCConfState : uint32_t {
  TCS_UNKNOWN = 0,
  TCS_FAILED = 1,
  TCS_FINISHED = 2,
  TCS_MOVED = 3,
  TCS_LIVE = 4,
};
const char* tcs2str(uint32_t state);

// The base-62 text of a number (most significant digit first; 0 gives an
// empty text), the form of every link the client builds.
std::string code62(uint64_t n);

class TCCCallMessage : public AMetaMessage {
public:
  struct RecInfo {
    uint64_t id = 0;
    std::string baseURL;
    std::string playerURL;
  };

  TCCCallMessage() : AMetaMessage(MT_CALL) {}
  TCCCallMessage(AMessage* m, const std::string& baseURL, const std::string& playerURL);
  ~TCCCallMessage() override;

  uint32_t startUnixTime() const;
  uint32_t finishUnixTime() const;
  uint32_t durationInSec() const { return finishUnixTime() - startUnixTime(); }

  RefObj::Ptr<AMessage> message;
  uint32_t version = 1;
  uint32_t state = TCS_UNKNOWN;
  uint32_t endReason = 0;
  uint32_t userState = 0;
  std::vector<RecInfo> records;
};

} // namespace UI
} // namespace UCC
