#include "UCC/UI/MessagesManager.h"

#include "Log/Log.h"
#include "UCC/Client.h"
#include "UCC/UI/AChat.h"
#include "UCC/UI/AClient.h"
#include "UCC/UI/AppMeta.h"
#include "UCC/UI/AttachmentTransfer.h"
#include "UCC/UI/CallInfo.h"
#include "UCC/UI/ChatActions.h"
#include "UCC/UI/ChatInfo.h"
#include "UCC/UI/ChatTasks.h"
#include "UCC/UI/LogText.h"
#include "UCC/UI/Message.h"
#include "UCC/UI/MessageInfo.h"
#include "UCC/UI/Metas.h"
#include "UCC/UI/MsgPreProcessor.h"
#include "UCC/UI/NetClient.h"
#include "UCC/UI/Outbox.h"
#include "UCC/UI/RequestTracker.h"

namespace UCC {
namespace UI {

namespace {
// Log lines show a stamp as its two 32-bit halves, so 0x0000000500000007 appears as 5.7.
unsigned hi(uint64_t v) {
  return static_cast<unsigned>(v >> 32);
}
unsigned lo(uint64_t v) {
  return static_cast<unsigned>(v);
}
void* vp(const void* p) {
  return const_cast<void*>(p);
}
} // namespace

// ---------------------------------------------------------------- history

MessagesHistory::~MessagesHistory() {
  // The index and the cached place hold bare pointers and iterators, so they go before the
  // messages do.
  m_upperValid = false;
  byTs.clear();
  while (AMessage* m = head) {
    head = m->newer;
    // Someone else may still hold this message; cleared links keep it from pointing at freed
    // neighbours.
    m->older = m->newer = nullptr;
    m->release();
  }
  tail = nullptr;
}

// Puts m right after `after`, or at the head when that is null. With A, B in the list, link(X, A)
// first gives X its neighbours A and B; the next two lines read them to hook B and A to X. The
// caller must have set m->ts already, as the index key is taken from it.
void MessagesHistory::link(AMessage* m, AMessage* after) {
  m->older = after;
  m->newer = after ? after->newer : head;
  (m->newer ? m->newer->older : tail) = m;
  (after ? after->newer : head) = m;
  // Most messages join the newest end with the newest stamp (a pending
  // message, one just received): the index's end is then the place,
  // without a search.
  const bool last = !m->newer && (byTs.empty() || std::prev(byTs.end())->first <= m->ts);
  // An approval has just looked up this stamp's place (findPosition) and
  // nothing changed since: the same place without a second search.
  const bool known = !last && m_upperValid && m_upperTs == m->ts;
  // All three choices give the place behind entries of an equal stamp, which keeps index order the
  // same as list order.
  const auto hint = last ? byTs.end() : known ? m_upper : byTs.upper_bound(m->ts);
  // The insertion may outdate the cached place: an upper bound for 30 that pointed at 60 is wrong
  // once 40 is in.
  m_upperValid = false;
  if (m_spare) {
    // The index node the last unlink let go of (an approval takes a message
    // out and puts it back under its new stamp): no allocation.
    m_spare.key() = m->ts;
    m_spare.mapped() = m;
    byTs.insert(hint, std::move(m_spare));
    m_spare = Index::node_type();
  } else {
    byTs.emplace_hint(hint, m->ts, m);
  }
}

// Must run while m->ts is still the stamp it was indexed under, or its index entry is not found
// and stays behind. The list's reference passes to the caller, and count is left alone.
void MessagesHistory::unlink(AMessage* m) {
  m_upperValid = false;
  for (auto it = byTs.lower_bound(m->ts); it != byTs.end() && it->first == m->ts; ++it)
    if (it->second == m) {
      // One spare node is enough for an unlink followed by a link; with one already kept, the
      // entry is simply erased.
      if (m_spare)
        byTs.erase(it);
      else
        m_spare = byTs.extract(it);
      break;
    }
  (m->older ? m->older->newer : head) = m->newer;
  (m->newer ? m->newer->older : tail) = m->older;
  m->older = m->newer = nullptr;
}

// Finds the newest message stamped at or before ts. With 10, 20 and 30 in the list, 20 and 25 both
// give 20, and 5 gives null, which putMessage takes as a place at the head. A caller looking for
// an exact match still has to compare the stamps.
AMessage* MessagesHistory::findPosition(UCP::Timestamp ts) const {
  if (!count || ts < firstTS) return nullptr;
  auto it = byTs.upper_bound(ts);
  m_upper = it;
  m_upperTs = ts;
  m_upperValid = true;
  return it == byTs.begin() ? nullptr : std::prev(it)->second;
}

// The position must come from findPosition for the same stamp. Pass counted as false for a message
// that was counted when it was queued as pending.
void MessagesHistory::putMessage(AMessage* m, AMessage* position, bool counted) {
  if (!position) {
    link(m, nullptr);
    firstTS = m->ts;
  } else {
    link(m, position);
  }
  if (counted) ++count;
}

void MessagesHistory::putPendingMessage(AMessage* m) {
  link(m, tail);
  ++count;
}

// Steps back from the first later stamp, so of several entries with this stamp the last one is
// returned.
AMessage* MessagesHistory::findMessage(UCP::Timestamp ts) const {
  auto it = byTs.upper_bound(ts);
  if (it == byTs.begin()) return nullptr;
  --it;
  return it->first == ts ? it->second : nullptr;
}

AMessage* MessagesHistory::lastCompletedMessage() const {
  AMessage* m = tail;
  while (m && m->isPending())
    m = m->older;
  return m;
}

AMessage* MessagesHistory::firstPendingMessage() const {
  if (!tail || !tail->isPending()) return nullptr;
  // Pending stamps sort above every server stamp and pending messages are
  // the newest end of the list, in the order they were sent: the oldest of
  // them is the first pending stamp of the index (no walk over every
  // message in flight at each approval).
  auto it = byTs.lower_bound(AMessage::PENDING_HIGH);
  // The index result is used only when the list agrees that nothing pending lies before it;
  // otherwise the walk from the tail decides.
  if (it != byTs.end() && (!it->second->older || !it->second->older->isPending()))
    return it->second;
  AMessage* m = tail;
  while (m->older && m->older->isPending())
    m = m->older;
  return m;
}

// Adds an end marker to a finished call when another message lies between the call's start and its
// end. The argument may be the call itself or the message right behind it, since either can arrive
// or change last.
AMessage* MessagesHistory::fixMessage(AMessage* message, AChat* chat) {
  AMessage* call = message;
  if (call->metaType != AMetaMessage::MT_CALL) call = call->older;
  if (!call || call->metaType != AMetaMessage::MT_CALL) return nullptr;
  AMessage* next = call->newer;
  // With a call at 100 last changed at 160, a next message at 130 gets a marker at 160 behind it.
  // With the next one at 170 nothing lies in between, and no marker is made. A call that already
  // has a partner is left alone.
  if (!next || next->isPending() || next->ts > call->editTS || call->linked) return nullptr;
  TCCCallMessage meta(call, std::string(), std::string());
  if (meta.state != TCS_FINISHED) return nullptr;
  VXLOG(Log::DBG, "UCC::UI create EndCall message for %u.%u - %u.%u - %u.%u", hi(call->ts),
        lo(call->ts), hi(next->ts), lo(next->ts), hi(call->editTS), lo(call->editTS));
  CallEndInfo record(chat, call->editTS, call);
  AMessage* marker = chat->createMessage(record);
  putMessage(marker, findPosition(marker->ts), true);
  return marker;
}

// ---------------------------------------------------------------- manager

ChatMessagesManager::~ChatMessagesManager() {
  // The action was handed to the chat by putAction, so only the pointer is dropped here.
  mrsAction = nullptr;
  while (MsgPreProcessor* pp = ppFirst) {
    // Unlinked before the release, which may free it together with the links needed to reach the
    // next one.
    unlinkPP(pp);
    pp->cancel();
    pp->release();
  }
}

void ChatMessagesManager::updateMRSIfVisible() {
  if (chat->flags & AChat::FLAG_VISIBLE) updateMRS();
}

// Nonzero historyPending means a request is open, so only one runs at a time and a zero quantity
// is refused. If the client is not ready the number stays there, and onClientReady sends it.
// historyRequested keeps the size after the answer has cleared historyPending.
void ChatMessagesManager::loadHistory(uint32_t n) {
  if (!n) {
    VXLOG(Log::PNC, "UCC::UI Ignore history request with zero quantity");
    return;
  }
  if (historyPending) {
    VXLOG(Log::PNC, "UCC::UI Ignore history request, have pending request");
    return;
  }
  historyPending = historyRequested = n;
  if (chat->netClient->ui_isReady()) sendHistoryRequest();
}

void ChatMessagesManager::sendHistoryRequest() {
  NetClient* nc = chat->netClient;
  const uint32_t cookie =
      nc->uccClient->loadHistoryForChat(chat->chatId(), historyFrom, historyPending, -1);
  // The tracker's callback holds this reference, so the chat outlives the request.
  RefObj::Ptr<AChat> self(chat);
  nc->ui_rtm()->putRequestTracker(new F1RequestTracker(
      cookie, [self](const ProgressStatus& s) { self->messages.onLoadHistoryProgress(s); }));
}

void ChatMessagesManager::onLoadHistoryProgress(const ProgressStatus& s) {
  if (s.state == PS_DONE) {
    const uint32_t received = static_cast<uint32_t>(s.value);
    VXLOG(Log::EVT, "UCC::UI loaded %u messages for chat %s, first TS %u.%u", received,
          logCid(chat->chatId()).c_str(), hi(s.timestamp), lo(s.timestamp));
    // A zero stamp leaves the starting point of the next request where it was.
    if (s.timestamp) historyFrom = s.timestamp;
    // Fewer messages than asked for means the beginning was reached: 50 asked and 30 received is
    // complete. This has to be worked out before historyPending is cleared.
    historyComplete = historyPending > received;
    historyPending = 0;
    chat->onHistoryLoaded(received);
  } else if (s.state == PS_FAILED) {
    VXLOG(Log::FLT, "UCC::UI Can't load history for chat %s, error:%u [%s]",
          logCid(chat->chatId()).c_str(), s.errorCode, s.errorText.c_str());
    // Still pending: the next client-ready asks again from the same stamp.
    chat->onLoadHistoryFailed(s.errorCode, s.errorText);
  } else {
    VXLOG(Log::PNC, "UCC::UI unknown load history status %u", s.state);
  }
}

void ChatMessagesManager::onClientReady() {
  if (historyPending) sendHistoryRequest();
  if (chat->info->info.type != 3 || !historyRequested) return;
  // Pending stamps are local, so the sync starts from the newest message that has a server stamp.
  if (AMessage* last = history.lastCompletedMessage()) {
    VXLOG(Log::EVT, "UCC::UI:: sync history for channel %s from %u.%u",
          logCid(chat->chatId()).c_str(), hi(last->ts), lo(last->ts));
    chat->netClient->uccClient->syncHistoryForChat(last->ts, chat->chatId());
  } else if (!historyPending) {
    VXLOG(Log::EVT, "UCC::UI:: re-request history for channel %s", logCid(chat->chatId()).c_str());
    loadHistory(historyRequested);
  }
}

// Handles a new message, an edit and a repeated delivery alike. The stamp identifies the message:
// a match is merged by AMessage::sync, and anything else is inserted at the position found.
void ChatMessagesManager::onMessage(const MessageInfo& info, bool fromHistory) {
  // The chat callbacks below may drop the last other reference to the chat.
  RefObj::Ptr<AChat> hold(chat);
  if (info.type == MessageInfo::TEXT) {
    const TextMessageInfo& text = static_cast<const TextMessageInfo&>(info);
    if (text.message && text.message->mine) {
      // A message of mine may be the server's copy of one still pending here. Each pending
      // message's action is asked, newest first, and the first match ends the method, so no second
      // entry is made.
      for (AMessage* m = history.tail; m && m->isPending();) {
        AMessage* older = m->older;
        if (!m->action) {
          VXLOG(Log::PNC, "UCC::UI::Achat found pending message with NULL chat action");
        } else if (m->action->tryUproveByHistory(text)) {
          VXLOG(Log::EVT, "UCC::UI::ChatMessagesManager message %u.%u approved by history",
                hi(info.ts), lo(info.ts));
          return;
        }
        m = older;
      }
    }
  }
  AMessage* position = history.findPosition(info.ts);
  AMessage* message = nullptr;
  if (position && position->ts == info.ts) {
    message = position;
    if (message->sync(info)) {
      VXLOG(Log::EVT, "UCC::UI::ChatMessagesManager message %u.%u updated to %u.%u",
            hi(message->ts), lo(message->ts), hi(message->editTS), lo(message->editTS));
      RefObj::Ptr<AMessage> keep(message);
      fixUpMessage(message, fromHistory);
      chat->onMessageChanged(message);
      updateMRSIfVisible();
    } else {
      VXLOG(Log::EVT, "UCC::UI::ChatMessagesManager skip new message %u.%u - unchanged",
            hi(info.ts), lo(info.ts));
    }
  } else {
    if (chat->info->info.type == 4 &&
        (info.type == MessageInfo::JOIN || info.type == MessageInfo::LEAVE)) {
      VXLOG(Log::EVT, "UCC::UI ignore join/leave message %u.%u for conference chat", hi(info.ts),
            lo(info.ts));
      return;
    }
    message = chat->createMessage(info);
    history.putMessage(message, position, true);
    RefObj::Ptr<AMessage> keep(message);
    fixUpMessage(message, fromHistory);
    VXLOG(Log::EVT, "UCC::UI::ChatMessagesManager message %u.%u, edit %u.%u added to history",
          hi(message->ts), lo(message->ts), hi(message->editTS), lo(message->editTS));
    // History entries skip the live notice, and a live message gives it before the new-message
    // notice.
    if (!fromHistory) chat->onLiveMessage(message);
    chat->onNewMessage(message, fromHistory);
    updateMRSIfVisible();
  }
  if (message->metaType != AMetaMessage::MT_CALL) return;
  ACallInfo* call = chat->callInfo;
  // The running call is matched by its message's stamp, so user data of an older call in the
  // history does not reach it.
  if (call && call->invite->callMessageTime == message->ts) {
    if (!message->userData.empty()) {
      VXLOG(Log::EVT, "UCC::UI::ChatMessagesManager call message %u.%u syn MUD value ...",
            hi(message->ts), lo(message->ts));
      RefObj::Ptr<ACallInfo> c(call);
      c->syncMUDJSON(chat, message->userData);
    } else {
      VXLOG(Log::EVT, "UCC::UI::ChatMessagesManager call message %u.%u not have a user data",
            hi(message->ts), lo(message->ts));
    }
  } else {
    VXLOG(Log::EVT, "UCC::UI::ChatMessagesManager call message %u.%u not for call %p",
          hi(message->ts), lo(message->ts), vp(call));
  }
}

// Moves a pending message to its server stamp. It is unlinked under the old stamp, restamped and
// linked again; changing the stamp first would leave the old index entry in place.
void ChatMessagesManager::approveMessage(AMessage* m, UCP::Timestamp ts) {
  RefObj::Ptr<AChat> hold(chat);
  const UCP::Timestamp previous = m->ts;
  history.unlink(m);
  m->ts = ts;
  if (m->metaType == AMetaMessage::MT_ATTACHMENT) {
    // Both stamps are passed, as the upload was started while the message still had its local one.
    chat->netClient->ui_onUploaderSentTime(ts, previous);
    // Its files may still be on their way: the row goes with the commit.
    AClient* ui = chat->netClient->uiClient;
    if (m->outboxId && ui && ui->outbox) ui->outbox->setServerTs(m->outboxId, ts);
  } else {
    outboxRemove(m);
  }
  AMessage* position = history.findPosition(ts);
  if (position && position->ts == ts) {
    VXLOG(Log::PNC, "UCC::UI::ChatMessagesManager::approveMessage message with TS %u.%u found",
          hi(ts), lo(ts));
    // The server's copy is already in the list and stays; this gives up the reference the list
    // held on the pending one.
    m->release();
  } else {
    // Not counted again: putPendingMessage did that when the message was queued.
    history.putMessage(m, position, false);
    RefObj::Ptr<AMessage> keep(m);
    fixUpMessage(m, false);
    chat->onMessageSent(m, previous);
    updateMRSIfVisible();
  }
  // Messages behind it whose previews completed while it was on its way
  // wait for nothing now.
  startPendingFrom(history.firstPendingMessage());
}

// Called after a message is added or changed, since either can complete the conditions for an end
// marker. The marker is announced like any other new message.
void ChatMessagesManager::fixUpMessage(AMessage* message, bool fromHistory) {
  AMessage* marker = history.fixMessage(message, chat);
  if (!marker) return;
  RefObj::Ptr<AMessage> keep(marker);
  if (!fromHistory) chat->onLiveMessage(marker);
  chat->onNewMessage(marker, fromHistory);
  updateMRSIfVisible();
  // The call has gained a partner, so it is reported as changed too. The link is read again
  // because a callback may have broken it.
  if (AMessage* call = marker->linked) {
    chat->onMessageChanged(call);
    updateMRSIfVisible();
  }
}

void ChatMessagesManager::appendPP(MsgPreProcessor* pp) {
  pp->prev = ppLast;
  pp->next = nullptr;
  (ppLast ? ppLast->next : ppFirst) = pp;
  ppLast = pp;
}

// The pre-processor must be in the list: one with both links null is taken for the only entry, and
// the list would become empty.
void ChatMessagesManager::unlinkPP(MsgPreProcessor* pp) {
  (pp->prev ? pp->prev->next : ppFirst) = pp->next;
  (pp->next ? pp->next->prev : ppLast) = pp->prev;
  pp->prev = pp->next = nullptr;
}

MsgPreProcessor* ChatMessagesManager::mpp4Message(AMessage* m) const {
  for (MsgPreProcessor* pp = ppFirst; pp; pp = pp->next)
    if (pp->message == m) return pp;
  return nullptr;
}

void ChatMessagesManager::queueSend(AMessage* m) {
  chat->putAction(new SendMessageAction(chat, m));
}

// Adds the message to the list at once, so it shows before anything is sent. With startNow false
// it gets no outbox row, no previews and no action, and the caller has to start it.
AMessage* ChatMessagesManager::sendMessage(const SendMessageInfo& info, bool startNow) {
  AMessage* m = chat->createMessage(info);
  history.putPendingMessage(m);
  if (!startNow) return m;
  // Stored before any send can begin, so that an approval finds the row's id.
  outboxAdd(m, info, nullptr);
  std::vector<std::string> urls;
  if (AClient* ui = chat->netClient->uiClient) ui->getURLS(m->text, urls);
  if (!urls.empty()) {
    MsgPreProcessor* pp = new MsgPreProcessor(chat, m);
    appendPP(pp);
    // Set only once the pre-processor is in the list, because completion unlinks it.
    pp->setURLS(urls);
  }
  if (!isSendMsgLocked(m)) queueSend(m);
  return m;
}

// Tells whether m or a pending message before it still waits for previews. If A has a link being
// loaded and B is plain text sent after it, B is locked as well, which keeps the sending order. A
// message that has an action no longer counts as waiting, and an edit of a sent message is not
// held back.
bool ChatMessagesManager::isSendMsgLocked(AMessage* m) const {
  // Only a pre-processor still at work holds a message back: with none, no
  // walk over the messages on their way.
  if (!m->isPending() || !ppFirst) return false;
  for (AMessage* p = history.firstPendingMessage(); p; p = p->newer) {
    if (!p->action && mpp4Message(p)) return true;
    if (p == m) break;
  }
  return false;
}

// Queues waiting messages from `first` on, oldest first. With A on its way and B waiting, the walk
// stops at A; with A refused, B is queued. The cast relies on pending messages having only actions
// derived from ChatMessageAction.
void ChatMessagesManager::startPendingFrom(AMessage* first) {
  bool started = false;
  for (AMessage* p = first; p && p->isPending(); p = p->newer) {
    if (ChatAction* a = p->action) {
      // One on its way holds back those behind it that waited (they go
      // when it is approved or refused); a refused one holds back nothing.
      if (!started && !static_cast<ChatMessageAction*>(a)->failed) break;
      continue;
    }
    // The same pre-processor locks everything behind this message too, so the walk can end.
    if (isSendMsgLocked(p)) break;
    queueSend(p);
    started = true;
  }
}

// The failed message must already be marked as failed, or the walk stops at it.
void ChatMessagesManager::onSendFailed(AMessage*) {
  startPendingFrom(history.firstPendingMessage());
}

bool ChatMessagesManager::retrySend(AMessage* m) {
  if (!m || !m->isPending()) return false;
  ChatMessageAction* a = static_cast<ChatMessageAction*>(m->action);
  if (!a) return true;
  if (!a->failed) {
    // On its way: a refusal of this run sends it again, its approval ends it.
    if (a->executing) a->retryAsked = true;
    return true;
  }
  RefObj::Ptr<AChat> hold(chat);
  RefObj::Ptr<ChatAction> keep(a);
  a->failed = false;
  a->executing = false;
  // Closed or disconnected, the queued action runs when the chat opens.
  if (chat->uccChat)
    chat->restartAction(a);
  else
    chat->doRunActions();
  return true;
}

// Runs when a message's previews are finished. The pre-processor leaves the list first, or
// isSendMsgLocked would still see it and hold the message back. It is released last, as its fields
// are used until then.
void ChatMessagesManager::onMsgPPCompleted(MsgPreProcessor* pp) {
  RefObj::Ptr<AChat> hold(chat);
  unlinkPP(pp);
  AMessage* m = pp->message;
  RefObj::Ptr<AMessage> keep(m);
  pp->commitMessage();
  if (m->isPending()) {
    // Every pending message that now waits for nothing goes, oldest first;
    // one behind a message still on its way starts when that one is
    // approved or refused.
    startPendingFrom(history.firstPendingMessage());
  } else if (!m->action) {
    // An edit of a message already sent: editMessage left the sending to this point.
    queueSend(m);
  }
  chat->onMessageChanged(m);
  updateMRSIfVisible();
  pp->release();
}

AttachmentUploader* ChatMessagesManager::sendFiles(const std::vector<std::string>& paths,
                                                   uint32_t kind, const std::string& name) {
  // SendMessageInfo keeps a reference to its text, so the empty string needs a name that lives as
  // long as the record.
  const std::string noText;
  SendMessageInfo si(chat, noText);
  AMessage* m = chat->createMessage(si);
  history.putPendingMessage(m);
  RefObj::Ptr<AChat> hold(chat);
  // Used only to derive each file's name from its path for the outbox row.
  SendMessageRequest files;
  for (const std::string& p : paths)
    files.addAttachment(p, kind);
  outboxAdd(m, si, &files.files);
  TransactionAction* t = new TransactionAction(chat, m);
  AttachmentUploader* u = new AttachmentUploader(chat->netClient, t);
  chat->netClient->ui_onNewUploader(u);
  u->start(paths, kind, name);
  chat->putAction(t);
  return u;
}

// Without a UI client or an outbox nothing is stored and outboxId stays 0, which outboxRemove
// takes as no row.
void ChatMessagesManager::outboxAdd(AMessage* m, const SendMessageInfo& info,
                                    const std::vector<SendMessageRequest::FileInfo>* files) {
  AClient* ui = chat->netClient->uiClient;
  if (!ui || !ui->outbox) return;
  Outbox::Row r;
  r.chat = chat->chatId();
  r.text = m->text;
  r.meta = m->meta;
  r.appMeta = m->appMeta;
  if (info.quoted) {
    r.quotedTs = info.quoted->ts;
    r.quoteText = info.quoteText;
  }
  r.toUID = info.toUID;
  r.toGuest = info.toGuest;
  r.markBit = info.markBit;
  if (files)
    for (const SendMessageRequest::FileInfo& f : *files)
      r.files.push_back(Outbox::File{f.path, f.name, f.kind});
  // Seconds go into the high half and the low half is zero, so 5 seconds become
  // 0x0000000500000000.
  r.queuedAt = static_cast<uint64_t>(ui->serverUnixTime()) << 32;
  m->outboxId = ui->outbox->add(r);
}

void ChatMessagesManager::outboxRemove(AMessage* m) {
  if (!m->outboxId) return;
  AClient* ui = chat->netClient->uiClient;
  if (ui && ui->outbox) ui->outbox->remove(m->outboxId);
  m->outboxId = 0;
}

// The new text takes one of three ways: into the action already running, through a pre-processor
// when there are links, or straight into a new action. An existing pre-processor is reused and
// gets the new list of links, even an empty one.
void ChatMessagesManager::editMessage(AMessage* m, const std::string& text) {
  RefObj::Ptr<AChat> hold(chat);
  RefObj::Ptr<AMessage> keep(m);
  // The stored row has to follow the edit, or it would still hold the old text.
  if (m->isPending() && m->outboxId) {
    AClient* ui = chat->netClient->uiClient;
    if (ui && ui->outbox) ui->outbox->setText(m->outboxId, text);
  }
  std::vector<std::string> urls;
  if (AClient* ui = chat->netClient->uiClient) ui->getURLS(text, urls);
  MsgPreProcessor* pp = mpp4Message(m);
  if (!pp && !urls.empty()) {
    pp = new MsgPreProcessor(chat, m);
    appendPP(pp);
  } else if (!pp && !m->appMeta.empty()) {
    // No link is left: the previews go with the new text.
    AppMetaMgr::dropURLS(m);
  }
  if (m->action) {
    VXLOG(Log::DBG, "UCC::UI::AChat set new text for message with active action");
    static_cast<ChatMessageAction*>(m->action)->setNewText(text);
  } else {
    m->text = text;
    // With a pre-processor at work no action is made here, as its completion queues one.
    if (!pp) {
      SendMessageAction* a = new SendMessageAction(chat, m);
      a->setNewText(text);
      chat->putAction(a);
    }
  }
  // Started once the text is in place: its completion sends the new text.
  if (pp) pp->setURLS(urls);
  chat->onMessageChanged(m);
  updateMRSIfVisible();
}

// A deletion is sent as an edit to empty text and meta. The entry stays in the list and is
// reported as changed.
void ChatMessagesManager::deleteMessage(AMessage* m) {
  RefObj::Ptr<AChat> hold(chat);
  RefObj::Ptr<AMessage> keep(m);
  outboxRemove(m);
  // Cancelled and taken out, so a late preview cannot send the message again.
  if (MsgPreProcessor* pp = mpp4Message(m)) {
    pp->cancel();
    unlinkPP(pp);
    pp->release();
  }
  if (m->action) {
    VXLOG(Log::DBG, "UCC::UI::AChat delete message with active action");
    ChatMessageAction* a = static_cast<ChatMessageAction*>(m->action);
    a->setNewText(std::string());
    // A transaction is ended by committing it with empty content; other actions get the empty meta
    // as their new value.
    if (a->className == TransactionAction::s_className)
      static_cast<TransactionAction*>(a)->commit(std::string());
    else
      a->setNewMeta(std::string());
  } else {
    SendMessageAction* a = new SendMessageAction(chat, m);
    a->setNewText(std::string());
    a->setNewMeta(std::string());
    a->setNewAppMeta(std::string());
    chat->putAction(a);
  }
  chat->onMessageChanged(m);
  updateMRSIfVisible();
}

// Moves my read mark up to the edit stamp of the newest message that is not pending, so an edit of
// that message counts as well as a new one. With the mark at 100 and an edit stamp of 120 it
// becomes 120; at 120 or below nothing is sent.
void ChatMessagesManager::updateMRS() {
  AMessage* last = history.lastCompletedMessage();
  const std::string cidText =
      Log::Logger::isEnabled(Log::DBG | Log::EVT) ? logCid(chat->chatId()) : std::string();
  const char* cid = cidText.c_str();
  if (!last || last->editTS <= myMRS.val) {
    const UCP::Timestamp now = last ? last->editTS : 0;
    VXLOG(Log::DBG, "UCC::UI Keep current MRS %u.%u (new is %u.%u) for chat %p [%s]", hi(myMRS.val),
          lo(myMRS.val), hi(now), lo(now), vp(chat), cid);
    return;
  }
  VXLOG(Log::EVT, "UCC::UI Update MRS from %u.%u to %u.%u for chat %p [%s], chat visible: %s",
        hi(myMRS.val), lo(myMRS.val), hi(last->editTS), lo(last->editTS), vp(chat), cid,
        (chat->flags & AChat::FLAG_VISIBLE) ? "YES" : "NO");
  myMRS.val = last->editTS;
  if (chat->isMeJoined()) {
    // One action serves several moves: if the mark goes on to 130 while it runs, it is given the
    // new value.
    if (mrsAction) {
      mrsAction->setNewVal(myMRS.val);
    } else {
      mrsAction = new MRSAction(chat, myMRS.val);
      chat->putAction(mrsAction);
    }
    return;
  }
  if (MRSAction* a = mrsAction) {
    // Cleared before the callback, so that code called from there does not find a finished action.
    mrsAction = nullptr;
    chat->onActionDone(a);
  }
  if (chat->netClient->uccClient) chat->netClient->uccClient->setMRS(chat->chatId(), myMRS.val);
}

// Takes a read mark from the server and returns whether it was accepted. With mine at 120, a
// received 110 is ignored and a waiting action is told to try again. A received 120 counts only if
// an action waits for it, and 130 replaces mine.
bool ChatMessagesManager::onMRSReceived(const MRSInfo& mrs) {
  if (mrs.val < myMRS.val || (mrs.val == myMRS.val && !mrsAction)) {
    VXLOG(Log::DBG, "UCC::UI ignore MRS %u.%u (have %u.%u) for chat %p", hi(mrs.val), lo(mrs.val),
          hi(myMRS.val), lo(myMRS.val), vp(chat));
    if (mrs.val < myMRS.val && mrsAction) mrsAction->tryReRun();
    return false;
  }
  if (MRSAction* a = mrsAction) {
    mrsAction = nullptr;
    chat->onActionDone(a);
  }
  myMRS = mrs;
  return true;
}

void ChatMessagesManager::updateMDS(MDSTask* t) {
  // The chat's log text only when a line will be written (one status a
  // message: formatting it every time cost more than the rest).
  const std::string cid = Log::Logger::isEnabled(Log::DBG) ? logCid(chat->chatId()) : std::string();
  AMessage* m = history.findMessage(t->messageTs);
  if (!m) {
    VXLOG(Log::DBG, "UCC::UI::AChat[%p] %s message %u.%u not found for MDS", vp(chat), cid.c_str(),
          hi(t->messageTs), lo(t->messageTs));
    return;
  }
  // The status may have moved the edit stamp, so the read mark is looked at again after a change.
  if (m->syncMDS(t)) {
    VXLOG(Log::DBG, "UCC::UI::AChat[%p] %s MDS %u.%u accepted for message %u.%u", vp(chat),
          cid.c_str(), hi(t->statusTs), lo(t->statusTs), hi(m->ts), lo(m->ts));
    chat->onMessageChanged(m);
    updateMRSIfVisible();
  } else {
    VXLOG(Log::DBG, "UCC::UI::AChat[%p] %s MDS %u.%u ignored for message %u.%u", vp(chat),
          cid.c_str(), hi(t->statusTs), lo(t->statusTs), hi(m->ts), lo(m->ts));
  }
}

// Walks from the newest message and stops at the first one the mark covers. My own messages do not
// count as unread.
bool ChatMessagesManager::isHaveUnreadMessages() const {
  for (AMessage* m = history.tail; m; m = m->older) {
    if (m->isPending()) continue;
    if (m->ts <= myMRS.val) return false;
    if (!(m->flags & AMessage::MF_MINE)) return true;
  }
  // The loaded messages did not settle it, so the chat's last activity decides; this also covers a
  // chat with no history loaded.
  return myMRS.val < chat->info->lastActivity;
}

// Counts loaded messages only, so it can give 0 while isHaveUnreadMessages is true. With stamps
// 10, 20, 30 (mine) and 40 and the mark at 15, the result is 2.
uint32_t ChatMessagesManager::calcUnreadMessages() const {
  uint32_t n = 0;
  for (AMessage* m = history.tail; m; m = m->older) {
    if (m->isPending()) continue;
    if (m->ts <= myMRS.val) break;
    if (!(m->flags & AMessage::MF_MINE)) ++n;
  }
  return n;
}

} // namespace UI
} // namespace UCC
