#pragma once

// The description of the files a chat message carries: its meta of type
// "attachment". The uploader writes it while the files go to the storage;
// the downloader reads it back from a received message. UI thread.

#include "UCC/UI/Message.h"
#include "UCC/UI/Metas.h"

#include <cstdint>
#include <string>
#include <vector>

namespace UCC {
namespace UI {

class AMessage;

class AttachmentMessage : public AMetaMessage {
public:
  enum Kind : uint32_t { AK_FILE = 1, AK_IMAGE = 2, AK_SOUND = 3 };
  enum Status : uint32_t { AS_NONE = 1, AS_PENDING = 3, AS_READY = 4, AS_FAILED = 6 };

  struct ItemInfo {
    std::string sid;
    std::string publishURI;
    std::string name;
    std::string localPath; // this computer's; never written out
    uint64_t size = 0;
    uint32_t duration = 0;
    uint32_t status = AS_NONE;
  };

  AttachmentMessage() : AMetaMessage(MT_ATTACHMENT) {}
  // Reads the message's meta; a broken one keeps what was read before the
  // fault (logged).
  explicit AttachmentMessage(AMessage* message);
  // Reads a meta text; `fallbackName` names a first item that has none.
  void read(const std::string& meta, const std::string& fallbackName,
            const std::vector<std::string>* localPaths);

  // Appends the JSON text: the first item's keys at the top level, the
  // others in "items".
  void serialize(std::string& out) const;
  // The status of the first item that is not ready; ready when all are; 1
  // without items.
  uint32_t status() const;

  uint32_t kind = 0;
  std::string device;
  std::vector<ItemInfo> items;
};

} // namespace UI
} // namespace UCC
