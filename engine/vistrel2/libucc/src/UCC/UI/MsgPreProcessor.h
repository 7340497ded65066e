#pragma once

// Holds one outgoing message of mine until the previews of its links are
// known: one LinkPreviewParser per distinct link fetches its page; when all
// are done the messages manager writes the previews into the message's
// application metadata ("urls") and sends it. Previews the message already
// had are reused without a new fetch. UI thread only.

#include "Exception/RefObj.h"

#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace UCC {
namespace UI {

class AChat;
class AMessage;
class LinkPreviewParser;

class MsgPreProcessor : public RefObj {
public:
  MsgPreProcessor(AChat* chat, AMessage* message);
  ~MsgPreProcessor() override;
  MsgPreProcessor(const MsgPreProcessor&) = delete;
  MsgPreProcessor& operator=(const MsgPreProcessor&) = delete;

  // The message's links in text order; fetches those not known yet.
  void setURLS(const std::vector<std::string>& urls);
  // The link's parser, made when absent.
  LinkPreviewParser* needParser(const std::string& url);
  // Reports completion to the chat's messages manager once every parser is
  // done.
  void testIfCompleted();
  // Stops it: late parser results do nothing.
  void cancel();
  // Writes the wanted previews with a title into the message's application
  // metadata (or hands them to its running action).
  void commitMessage();
  // Completion as testIfCompleted finds it (tests call it directly).
  void complete();

  MsgPreProcessor* prev = nullptr;
  MsgPreProcessor* next = nullptr;
  AChat* chat;       // not counted: the chat's manager holds this object
  AMessage* message; // counted
  std::map<std::string, LinkPreviewParser*> parsers; // one reference each
  std::vector<std::string> urls;

  static std::atomic<int32_t> s_objectsCount;
  // Called by setURLS in place of fetching (tests that hold messages back).
  static void (*s_onStart)(MsgPreProcessor*);
};

} // namespace UI
} // namespace UCC
