/*
 * Collects link previews for a message before it goes on. setURLS gives each link a parser and
 * starts it; testIfCompleted, posted to the UI thread, checks that every parser is done, and
 * complete then tells the chat's messages manager. commitMessage turns the parsers' results into
 * the message's metadata. The chat pointer doubles as the live flag: once complete or cancel has
 * cleared it, later checks return at once.
 */
#include "UCC/UI/MsgPreProcessor.h"

#include "Log/Log.h"
#include "UCC/UI/AChat.h"
#include "UCC/UI/AClient.h"
#include "UCC/UI/AppMeta.h"
#include "UCC/UI/ChatActions.h"
#include "UCC/UI/LinkPreview.h"
#include "UCC/UI/LoopRelease.h"
#include "UCC/UI/Message.h"
#include "UCC/UI/NetClient.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace UCC {
namespace UI {

std::atomic<int32_t> MsgPreProcessor::s_objectsCount{0};
void (*MsgPreProcessor::s_onStart)(MsgPreProcessor*) = nullptr;

MsgPreProcessor::MsgPreProcessor(AChat* c, AMessage* m) : chat(c), message(m) {
  message->addRef();
  s_objectsCount.fetch_add(1);
  VXLOG(Log::MA1, "UCC::UI::MsgPreProcessor[%p]::MsgPreProcessor(%p, %p)", static_cast<void*>(this),
        static_cast<void*>(c), static_cast<void*>(m));
  AppMetaMgr stored;
  stored.load(message->appMeta);
  // Previews stored in the metadata become parsers up front, so setURLS finds them in the map
  // under the same url. needParser reads chat, which the initializer list has already set.
  for (const AppMetaMgr::URLInfo& u : stored.urls)
    needParser(u.url)->setInfo(u.url, u.title, u.description, u.img);
}

MsgPreProcessor::~MsgPreProcessor() {
  VXLOG(Log::MA1, "UCC::UI::MsgPreProcessor[%p]::~MsgPreProcessor(%p, %p)",
        static_cast<void*>(this), static_cast<void*>(chat), static_cast<void*>(message));
  for (auto& p : parsers) {
    LinkPreviewParser* parser = p.second;
    // Cleared before close(), so that nothing the parser does from here on can reach the object
    // being destroyed.
    parser->preProcessor = nullptr;
    // Nobody reads its result any more: a fetch still running stops.
    if (!parser->done && !parser->url().empty()) parser->close();
    // A loader's timers and connection belong to the chat io_context: its
    // last reference goes there.
    RefObj::Ptr<LinkPreviewParser> last(parser, RefCounting::Adopt);
    releaseOnLoop(last, *parser->netClient->ioContext);
  }
  message->release();
  s_objectsCount.fetch_sub(1);
}

// The map keeps the reference that new created; callers get a borrowed pointer that is good only
// while this object lives.
LinkPreviewParser* MsgPreProcessor::needParser(const std::string& url) {
  auto it = parsers.find(url);
  if (it != parsers.end()) return it->second;
  NetClient* nc = chat ? chat->netClient : nullptr;
  LinkPreviewParser* p = new LinkPreviewParser(this, nc);
  parsers.emplace(url, p);
  return p;
}

// May be called again with a changed list. With links a, b and then b, c, the map holds a, b and
// c, but only b and c are wanted, so commitMessage leaves a out.
void MsgPreProcessor::setURLS(const std::vector<std::string>& list) {
  for (auto& p : parsers)
    p.second->wanted = false;
  urls = list;
  if (s_onStart) {
    for (const std::string& u : urls)
      needParser(u)->wanted = true;
    s_onStart(this);
    return;
  }
  for (const std::string& u : urls) {
    LinkPreviewParser* p = needParser(u);
    p->wanted = true;
    p->startIfNeed(u);
  }
  AClient* ui = chat && chat->netClient ? chat->netClient->uiClient : nullptr;
  if (!ui) return;
  // The counted reference keeps this object alive until the posted check has run.
  RefObj::Ptr<MsgPreProcessor> self(this);
  // Posted, never inline: the manager finishes putting the message in place
  // before it hears of the completion.
  ui->uiPostUICall([self] { self->testIfCompleted(); });
}

void MsgPreProcessor::testIfCompleted() {
  if (!chat) return;
  for (auto& p : parsers) {
    if (!p.second->done) {
      VXLOG(Log::DBG, "UCC::UI::MsgPreProcessor[%p] url [%s] not ready", static_cast<void*>(this),
            p.first.c_str());
      return;
    }
  }
  VXLOG(Log::MA1, "UCC::UI::MsgPreProcessor[%p] completed", static_cast<void*>(this));
  complete();
}

void MsgPreProcessor::complete() {
  if (!chat) return;
  // The manager may drop its reference inside onMsgPPCompleted; this one keeps the object valid
  // until the method returns.
  RefObj::Ptr<MsgPreProcessor> hold(this);
  // Once only: the posted check and the last parser's end may both find
  // every parser done (the manager unlinks and releases it each time).
  AChat* c = chat;
  chat = nullptr;
  c->messages.onMsgPPCompleted(this);
}

// Cuts the link both ways but stops no fetch: the destructor closes parsers still running.
void MsgPreProcessor::cancel() {
  chat = nullptr;
  for (auto& p : parsers)
    p.second->preProcessor = nullptr;
}

void MsgPreProcessor::commitMessage() {
  AppMetaMgr mgr;
  mgr.load(message->appMeta);
  mgr.reset();
  // Walks urls, not the map, because the map is sorted by url: links z, a in the text are written
  // as z, a.
  for (const std::string& u : urls) {
    auto it = parsers.find(u);
    if (it == parsers.end()) continue;
    LinkPreviewParser* p = it->second;
    if (!p->wanted || p->title().empty()) continue;
    mgr.urls.push_back(AppMetaMgr::URLInfo{p->url(), p->title(), p->description(), p->img()});
  }
  std::string text;
  mgr.serialize(text);
  // The cast relies on a message that passes through here having no other kind of action than
  // ChatMessageAction.
  if (message->action)
    static_cast<ChatMessageAction*>(message->action)->setNewAppMeta(text);
  else
    message->appMeta = text;
}

} // namespace UI
} // namespace UCC
