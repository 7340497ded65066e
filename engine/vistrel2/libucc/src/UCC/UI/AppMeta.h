#pragma once

// The application metadata of a chat message: a second JSON text that other
// clients read for the previews of the message's links ({"urls": [...]}),
// and the local data the client keeps beside an upload's message. UI thread.

#include "UCC/UI/Message.h"

#include <string>
#include <vector>

namespace UCC {
namespace UI {

// The local files of an attachment upload, in order; the i-th attachment
// item reads the i-th path.
class UploaderAppData : public MsgAppData {
public:
  explicit UploaderAppData(const std::vector<std::string>& paths) : paths(paths) {}
  const std::vector<std::string> paths;
};

class AppMetaMgr {
public:
  struct URLInfo {
    std::string url;
    std::string title;
    std::string description;
    std::string img;
  };

  // Replaces the records with those of the text; a broken text keeps those
  // read before the fault (logged).
  void load(const std::string& text);
  // The JSON text; empty without records.
  void serialize(std::string& out) const;
  void reset() { urls.clear(); }
  // Drops the previews of the message.
  static void dropURLS(AMessage* message);

  std::vector<URLInfo> urls;
};

} // namespace UI
} // namespace UCC
