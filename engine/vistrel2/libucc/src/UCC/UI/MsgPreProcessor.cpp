#include "UCC/UI/MsgPreProcessor.h"

#include "Log/Log.h"
#include "UCC/UI/AChat.h"
#include "UCC/UI/AClient.h"
#include "UCC/UI/Message.h"
#include "UCC/UI/NetClient.h"

namespace UCC {
namespace UI {

std::atomic<int32_t> MsgPreProcessor::s_objectsCount{0};
void (*MsgPreProcessor::s_onStart)(MsgPreProcessor*) = nullptr;

MsgPreProcessor::MsgPreProcessor(AChat* c, AMessage* m) : chat(c), message(m) {
  message->addRef();
  s_objectsCount.fetch_add(1);
  VXLOG(Log::MA1, "UCC::UI::MsgPreProcessor[%p]::MsgPreProcessor()", static_cast<void*>(this));
}

MsgPreProcessor::~MsgPreProcessor() {
  VXLOG(Log::MA1, "UCC::UI::MsgPreProcessor[%p]::~MsgPreProcessor()", static_cast<void*>(this));
  message->release();
  s_objectsCount.fetch_sub(1);
}

void MsgPreProcessor::setURLS(const std::vector<std::string>& list) {
  urls = list;
  const uint32_t gen = ++generation;
  if (s_onStart) {
    s_onStart(this);
    return;
  }
  AClient* ui = chat && chat->netClient ? chat->netClient->uiClient : nullptr;
  if (!ui) return;
  RefObj::Ptr<MsgPreProcessor> self(this);
  // Posted, never inline: the manager finishes putting the message in place
  // before it hears of the completion.
  ui->uiPostUICall([self, gen] {
    if (self->generation == gen) self->complete();
  });
}

void MsgPreProcessor::cancel() {
  cancelled = true;
  chat = nullptr;
}

void MsgPreProcessor::commitMessage() {
  // No previews are fetched yet: the message's application meta stays.
}

void MsgPreProcessor::complete() {
  if (cancelled || !chat) return;
  RefObj::Ptr<MsgPreProcessor> hold(this);
  chat->messages.onMsgPPCompleted(this);
}

} // namespace UI
} // namespace UCC
