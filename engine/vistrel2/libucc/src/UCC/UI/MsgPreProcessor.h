#pragma once

// Holds one outgoing message of mine until the previews of its links are
// ready: the messages manager keeps a list of the running ones and sends the
// message when it reports completion. UI thread only.
//
// Fetching the previews belongs to the link-preview loader; until it is
// built here, a pre-processor completes on the next turn of the UI queue
// with no preview, so a message with links still goes out, in order. Tests
// take over the start through s_onStart.

#include "Exception/RefObj.h"

#include <atomic>
#include <string>
#include <vector>

namespace UCC {
namespace UI {

class AChat;
class AMessage;

class MsgPreProcessor : public RefObj {
public:
  MsgPreProcessor(AChat* chat, AMessage* message);
  ~MsgPreProcessor() override;
  MsgPreProcessor(const MsgPreProcessor&) = delete;
  MsgPreProcessor& operator=(const MsgPreProcessor&) = delete;

  // The links to fetch; a new list restarts the work.
  void setURLS(const std::vector<std::string>& urls);
  // Stops it: it never reports completion after this.
  void cancel();
  // Writes the previews into the message's application meta.
  void commitMessage();
  // The work is done: tells the chat's messages manager (once per start).
  void complete();

  MsgPreProcessor* prev = nullptr;
  MsgPreProcessor* next = nullptr;
  AChat* chat;       // not counted: the chat's manager holds this object
  AMessage* message; // counted
  std::vector<std::string> urls;
  bool cancelled = false;
  uint32_t generation = 0;

  static std::atomic<int32_t> s_objectsCount;
  // Called by setURLS in place of the default completion (tests).
  static void (*s_onStart)(MsgPreProcessor*);
};

} // namespace UI
} // namespace UCC
