#include "UCC/UI/ChatActions.h"

#include "Log/Log.h"
#include "UCC/Chat.h"
#include "UCC/Requests.h"
#include "UCC/UI/AChat.h"
#include "UCC/UI/AClient.h"
#include "UCC/UI/CallInfo.h"
#include "UCC/UI/ChatsLists.h"
#include "UCC/UI/Message.h"
#include "UCC/UI/MessageInfo.h"
#include "UCC/UI/Metas.h"
#include "UCC/UI/NetClient.h"
#include "UCC/UI/RequestTracker.h"

namespace UCC {
namespace UI {

namespace {
unsigned hi(uint64_t v) {
  return static_cast<unsigned>(v >> 32);
}
unsigned lo(uint64_t v) {
  return static_cast<unsigned>(v);
}
unsigned long ul(uint64_t v) {
  return static_cast<unsigned long>(v);
}
void* vp(const void* p) {
  return const_cast<void*>(p);
}
bool joined(uint32_t state) {
  return state == UCS_JOINED;
}
// Without a UI client, or without a list for this chat type, there is nothing to reorder and the
// call does nothing.
void touchChat(AChat* chat, uint64_t ts) {
  AClient* ui = chat->netClient->uiClient;
  if (BaseChatsList* list = ui ? ui->listForType(chat->chatType()) : nullptr)
    list->touchChat(chat, ts);
}

// The answer of one run of a message action's request, back to the action
// it holds: one allocation for each message sent (a bound function object
// would take a second one).
class MessageRunTracker final : public RequestTracker {
public:
  // The counted pointer keeps the action alive while its answer is awaited. The run number goes
  // back with the status, so the action can tell which of its sends is being answered.
  MessageRunTracker(uint32_t cookie, ChatMessageAction* action, uint32_t run,
                    ChatMessageAction::RunStatusFn fn)
      : RequestTracker(cookie), m_action(action), m_run(run), m_fn(fn) {}
  void onStatus(const ProgressStatus& status) override { m_fn(m_action.get(), m_run, status); }

private:
  const RefObj::Ptr<ChatMessageAction> m_action;
  const uint32_t m_run;
  const ChatMessageAction::RunStatusFn m_fn;
};
} // namespace

std::atomic<int32_t> ChatAction::s_objectsCount{0};
const char* const SendMessageAction::s_className = "SendMessageAction";
const char* const TransactionAction::s_className = "TransactionAction";
const char* const MRSAction::s_className = "MRSAction";
const char* const StartCallAction::s_className = "StartCallAction";
const char* const SyncCallAction::s_className = "SyncCallAction";

// Stores the name pointer, not a copy. The destructor below still logs it after the subclass part
// is gone, so it must point to static text.
ChatAction::ChatAction(AChat* c, const char* name) : className(name), chat(c) {
  s_objectsCount.fetch_add(1);
  VXLOG(Log::DBG, "UCC::UI::%s[%p]::ChatAction()", className, vp(this));
}

ChatAction::~ChatAction() {
  VXLOG(Log::DBG, "UCC::UI::%s[%p]::~ChatAction()", className, vp(this));
  s_objectsCount.fetch_sub(1);
}

// Finishes the action from a later UI call instead of inside the current one. Both references keep
// the objects alive until then, and the client and chat are tested again because either may have
// gone in the meantime.
void ChatAction::postDone() {
  AClient* ui = chat ? chat->netClient->uiClient : nullptr;
  if (!ui) return;
  RefObj::Ptr<NetClient> nc(chat->netClient);
  RefObj::Ptr<ChatAction> self(this);
  ui->uiPostUICall([nc, self] {
    if (nc->uiClient && self->chat) self->chat->onActionDone(self.get());
  });
}

const char* const SendNotificationAction::s_className = "SendNotificationAction";
const char* const ConfigChatAction::s_className = "ConfigChatAction";
const char* const RenameChatAction::s_className = "RenameChatAction";
const char* const JoinChatAction::s_className = "JoinChatAction";
const char* const KickChatMemberAction::s_className = "KickChatMemberAction";
const char* const LeaveChatAction::s_className = "LeaveChatAction";
const char* const MUDAction::s_className = "MUDAction";

void ChatAction::done() {
  if (chat) chat->onActionDone(this);
}

// Guarantees that fn hears about the request. With no tracker map or a request id of 0, fn runs at
// once with a failure, before track returns, so callers must not touch state after it that fn may
// have torn down.
void ChatAction::track(uint32_t requestId, void (*fn)(ChatAction*, const ProgressStatus&)) {
  RequestTrackersMap* rtm = chat ? chat->netClient->ui_rtm() : nullptr;
  if (!rtm || !requestId) {
    ProgressStatus failed(PS_FAILED);
    failed.errorCode = 0x10004;
    failed.errorText = "Command aborted";
    fn(this, failed);
    return;
  }
  // The lambda owns this reference, so the action outlives its removal from the chat until the
  // tracker is dropped.
  RefObj::Ptr<ChatAction> self(this);
  rtm->putRequestTracker(
      new F1RequestTracker(requestId, [self, fn](const ProgressStatus& s) { fn(self.get(), s); }));
}

// ---------------------------------------------------------------- messages

ChatMessageAction::ChatMessageAction(AChat* c, AMessage* m, const char* name)
    : ChatAction(c, name), message(m) {
  // The action holds a count on the message, while message->action is a plain pointer back. The
  // destructor therefore clears it, but only if it still names this action and not a newer one.
  message->addRef();
  message->action = this;
}

ChatMessageAction::~ChatMessageAction() {
  if (message->action == this) message->action = nullptr;
  message->release();
}

void ChatMessageAction::setNewText(const std::string& text) {
  message->text = text;
}

void ChatMessageAction::setNewMeta(const std::string& meta) {
  message->meta = meta;
  // metaType is derived from meta and has to change together with it.
  message->metaType = AMetaMessage::decodeType(meta);
}

void ChatMessageAction::setNewAppMeta(const std::string& appMeta) {
  message->appMeta = appMeta;
}

void ChatMessageAction::refused() {
  if (retryAsked) {
    retryAsked = false;
    executing = false;
    chat->restartAction(this);
    return;
  }
  failed = true;
  if (message->isPending()) chat->messages.onSendFailed(message);
}

// Shared by plain sends and by both halves of a transaction. A toUID wins over a guest id, and
// with neither set the message has no single recipient.
void SendMessageAction::fillUCCMessage(const AMessage* m, ChatMessage& out) {
  out.text = m->text;
  out.altText = m->altText;
  out.data = m->meta;
  out.linkPreview = m->appMeta;
  if (m->toUID) {
    out.toUid = m->toUID;
  } else if (!m->peerGuestID.empty()) {
    out.toGuest = true;
    out.peerGuestId = m->peerGuestID;
  }
  out.markIndex = m->markBit;
  // An edit or deletion names the message it changes.
  if (!m->isPending()) out.ts = m->ts;
}

void SendMessageAction::doExec(BaseChat* c) {
  failed = false;
  ChatMessage m;
  fillUCCMessage(message, m);
  const uint32_t id = c->sendMessage(m);
  // The snapshots are what went out: the packet is made, so the copies made
  // for it are taken over instead of copying the message a second time.
  sentText = std::move(m.text);
  sentMeta = std::move(m.data);
  sentAppMeta = std::move(m.linkPreview);
  // Each run gets a new number, and onStatus drops answers that carry another. If run 1 is cut off
  // and the message goes out again as run 2, a late answer with 1 no longer counts.
  const uint32_t mine = ++run;
  RequestTrackersMap* rtm = chat ? chat->netClient->ui_rtm() : nullptr;
  if (!rtm || !id) {
    ProgressStatus failed(PS_FAILED);
    failed.errorCode = ERR_ABORTED;
    failed.errorText = "Command aborted";
    // Nothing was sent or nobody can receive the answer, so the failure is handled here through
    // the same path as a refusal by the server.
    onStatus(mine, failed);
    return;
  }
  rtm->putRequestTracker(new MessageRunTracker(id, this, mine, &SendMessageAction::s_runStatus));
}

void SendMessageAction::s_runStatus(ChatMessageAction* a, uint32_t mine, const ProgressStatus& s) {
  static_cast<SendMessageAction*>(a)->onStatus(mine, s);
}

void SendMessageAction::onStatus(uint32_t mine, const ProgressStatus& s) {
  if (!chat || mine != run) return;
  RefObj::Ptr<AChat> hold(chat);
  RefObj::Ptr<ChatAction> self(this);
  const bool ok = s.state == PS_DONE;
  if (ok) {
    message->editTS = s.timestamp;
    touchChat(chat, s.timestamp);
    if (message->isPending()) {
      chat->messages.approveMessage(message, s.timestamp);
    } else {
      chat->messages.fixUpMessage(message, false);
      chat->onMessageChanged(message);
      if (chat->flags & AChat::FLAG_VISIBLE) chat->messages.updateMRS();
    }
  } else {
    VXLOG(Log::PNC, "UCC::UI::SendMessageAction fail, error %u: %s", s.errorCode,
          s.errorText.c_str());
  }
  if (!chat) return;
  if (message->text == sentText && message->meta == sentMeta && message->appMeta == sentAppMeta) {
    if (ok) {
      VXLOG(Log::DBG, "UCC::UI send/edit message completed");
      done();
      return;
    }
    // Refused as it stands: kept queued (not running once disconnected), so
    // the next connection sends it again; the messages behind it go on.
    refused();
    return;
  }
  VXLOG(Log::DBG, "UCC::UI send/edit message incomplete, restart action ...");
  executing = false;
  chat->restartAction(this);
}

// Recognises my own unconfirmed message in the received history. The comparison uses the sent
// snapshots, as the local text may have been edited since, and a zero run means nothing was sent
// that could match.
bool SendMessageAction::tryUproveByHistory(const TextMessageInfo& info) {
  if (!chat || !message->isPending() || !info.message) return false;
  if (!run || info.message->text != sentText || info.message->data != sentMeta) return false;
  VXLOG(Log::DBG, "UCC::UI send message %u.%u approved by history", hi(info.ts), lo(info.ts));
  RefObj::Ptr<ChatAction> self(this);
  message->editTS = info.ts;
  chat->messages.approveMessage(message, info.ts);
  // What the server holds is what we have: nothing is left to send (a
  // request still on its way only confirms it again).
  if (chat && message->text == sentText && message->meta == sentMeta &&
      message->appMeta == sentAppMeta)
    done();
  return true;
}

// The message itself holds meta, the state of the first half; pending is the meta of the second
// half and stays set until commit clears it.
void TransactionAction::init(const std::string& altText, const std::string& meta,
                             const std::string& pending) {
  message->metaType = AMetaMessage::MT_ATTACHMENT;
  message->altText = altText;
  message->meta = meta;
  pendingMeta = pending;
}

// Both halves carry the same text and differ in their meta. There are three cases: a message with
// a ts continues its transaction under that ts, committing once pendingMeta is empty; a pending
// one with pendingMeta opens a transaction with id 0; a pending one already committed locally
// needs no transaction and goes out as a plain message.
void TransactionAction::doExec(BaseChat* c) {
  failed = false;
  ChatTransaction t;
  SendMessageAction::fillUCCMessage(message, t.item);
  SendMessageAction::fillUCCMessage(message, t.secondPart);
  t.secondPart.data = pendingMeta;
  sentMeta = message->meta;
  sentPendingMeta = pendingMeta;
  uint32_t id;
  if (!message->isPending()) {
    t.transactionId = message->ts;
    t.commit = pendingMeta.empty();
    id = c->runTransaction(t);
  } else if (!pendingMeta.empty()) {
    t.transactionId = 0;
    t.commit = false;
    id = c->runTransaction(t);
  } else {
    id = c->sendMessage(t.item);
  }
  // Set before the tracker or the abort path below, because onStatus clears it and commit reads it
  // to decide who restarts the action.
  inFlight = true;
  const uint32_t mine = ++run;
  RequestTrackersMap* rtm = chat ? chat->netClient->ui_rtm() : nullptr;
  if (!rtm || !id) {
    ProgressStatus failed(PS_FAILED);
    failed.errorCode = ERR_ABORTED;
    failed.errorText = "Command aborted";
    onStatus(mine, failed);
    return;
  }
  rtm->putRequestTracker(new MessageRunTracker(id, this, mine, &TransactionAction::s_runStatus));
}

void TransactionAction::s_runStatus(ChatMessageAction* a, uint32_t mine, const ProgressStatus& s) {
  static_cast<TransactionAction*>(a)->onStatus(mine, s);
}

void TransactionAction::onStatus(uint32_t mine, const ProgressStatus& s) {
  if (!chat || mine != run) return;
  RefObj::Ptr<AChat> hold(chat);
  RefObj::Ptr<ChatAction> self(this);
  inFlight = false;
  if (s.state == PS_DONE) {
    message->editTS = s.timestamp;
    if (message->isPending()) {
      chat->messages.approveMessage(message, s.timestamp);
    } else {
      chat->onMessageChanged(message);
      if (chat->flags & AChat::FLAG_VISIBLE) chat->messages.updateMRS();
    }
    touchChat(chat, s.timestamp);
  } else {
    VXLOG(Log::PNC, "UCC::UI::TransactionAction fail, error %u: %s", s.errorCode,
          s.errorText.c_str());
  }
  if (!chat) return;
  if (sentMeta == message->meta && sentPendingMeta == pendingMeta) {
    sentMeta.clear();
    if (!pendingMeta.empty()) return; // waits for its commit
    if (s.state != PS_DONE) {
      // Kept for the next connection, as a refused send is.
      refused();
      return;
    }
    VXLOG(Log::DBG, "UCC::UI message transaction %p commited", vp(this));
    chat->messages.outboxRemove(message);
    done();
    return;
  }
  VXLOG(Log::DBG, "UCC::UI transaction message incomplete, restart action ...");
  executing = false;
  chat->restartAction(this);
}

// Takes effect once; later calls are ignored, whatever meta they bring.
void TransactionAction::commit(const std::string& meta) {
  if (!chat) return;
  if (committed) {
    VXLOG(Log::DBG, "Transaction already commited!");
    return;
  }
  committed = true;
  message->meta = meta;
  pendingMeta.clear();
  RefObj::Ptr<AChat> hold(chat);
  chat->onMessageChanged(message);
  if (chat->flags & AChat::FLAG_VISIBLE) chat->messages.updateMRS();
  // With a request still out, a restart here would overlap it. Its answer finds the changed metas
  // in onStatus and restarts the action then.
  if (!inFlight) {
    executing = false;
    chat->restartAction(this);
  }
}

// The history may show either half of the transaction, so both sent metas are accepted. Approval
// gives the message its ts but does not finish the action, which may still have a commit to
// deliver.
bool TransactionAction::tryUproveByHistory(const TextMessageInfo& info) {
  if (!chat || !message->isPending() || !info.message) return false;
  if (info.message->text != message->text) return false;
  if (info.message->data != sentMeta && info.message->data != sentPendingMeta) return false;
  VXLOG(Log::DBG, "UCC::UI transaction message %u.%u approved by history", hi(info.ts),
        lo(info.ts));
  message->editTS = info.ts;
  chat->messages.approveMessage(message, info.ts);
  return true;
}

// No answer is tracked and done is not called, so the action does not end itself and can send
// newer marks through setNewVal.
void MRSAction::doExec(BaseChat* c) {
  c->setMRS(mark);
}

// A running action has already sent its old mark and must send the new one now; one that is not
// running picks it up in doExec.
void MRSAction::setNewVal(uint64_t m) {
  mark = m;
  if (executing) tryReRun();
}

void MRSAction::tryReRun() {
  if (chat && chat->uccChat) chat->uccChat->setMRS(mark);
}

// ---------------------------------------------------------------- calls

StartCallAction::StartCallAction(AChat* c, ACallInfo* i) : ChatAction(c, s_className), callInfo(i) {
  callInfo->addRef();
  callRelated = true;
}

StartCallAction::~StartCallAction() {
  callInfo->release();
}

void StartCallAction::doExec(BaseChat* c) {
  const uint32_t id = c->startCall(*callInfo->invite);
  VXLOG(Log::DBG, "UCC::UI::AChat[%p] start call request %u posted", vp(chat), id);
  // The answer may arrive after the chat is gone, in which case it is ignored. On success the
  // invitation first gets the server's call id and my state becomes joined, so that assignCallInfo
  // sees both. A failed start is reported and also ends in done: it is not repeated.
  track(id, [](ChatAction* a, const ProgressStatus& s) {
    StartCallAction* self = static_cast<StartCallAction*>(a);
    AChat* chat = self->chat;
    if (!chat) return;
    RefObj::Ptr<AChat> hold(chat);
    if (s.state == PS_DONE) {
      VXLOG(Log::DBG, "UCC::UI::AChat[%p] start call accepted (%lu)", vp(chat),
            ul(s.objectId.first));
      self->callInfo->invite->timestamp = s.objectId.first;
      self->callInfo->userCallState = UCS_JOINED;
      chat->assignCallInfo(self->callInfo);
    } else {
      chat->onStartCallFail(self->callInfo, s.errorCode, s.errorText);
    }
    self->done();
  });
}

// knownState is my state as the server is taken to know it, userCallState the one wanted. The
// action works until the two agree on being joined or not.
SyncCallAction::SyncCallAction(AChat* c, ACallInfo* i)
    : ChatAction(c, s_className), callInfo(i), knownState(i->userCallState) {
  callInfo->addRef();
  callRelated = true;
}

SyncCallAction::~SyncCallAction() {
  callInfo->release();
}

// Only records the wish; the next doExec or doFlush compares it with knownState and sends what is
// needed.
void SyncCallAction::setUserCallState(int state) {
  callInfo->userCallState = static_cast<uint32_t>(state);
}

// A call bound to the server, by its details or by an accepted start, needs at most a join or a
// leave. Otherwise the call has to be started first, and onStartStatus comes back here afterwards.
void SyncCallAction::doExec(BaseChat* c) {
  if (callInfo->hasDetails || restarted) {
    const uint32_t now = callInfo->userCallState;
    // Only the step into or out of joined is sent; a change between two other states sends
    // nothing.
    if (joined(knownState) != joined(now)) {
      const uint64_t id = callInfo->invite->timestamp;
      if (joined(now)) {
        VXLOG(Log::EVT, "UCC::UI join to call %lu", ul(id));
        c->joinCall(id);
      } else {
        VXLOG(Log::EVT, "UCC::UI leave call %lu", ul(id));
        c->leaveCall(id);
      }
    }
    knownState = now;
    AClient* ui = chat ? chat->netClient->uiClient : nullptr;
    if (!ui) return;
    RefObj::Ptr<SyncCallAction> self(this);
    // Posted, not called, so the check runs after doExec has returned and sees a state changed in
    // between.
    ui->uiPostUICall([self] { self->doFlush(); });
    return;
  }
  // The start gets a copy; the invitation in callInfo receives its id in onStartStatus, once the
  // server accepts.
  ConfInvite copy(*callInfo->invite);
  const uint32_t id = c->startCall(copy);
  VXLOG(Log::DBG, "UCC::UI::AChat[%p] start call request %u posted (sync mode)", vp(chat), id);
  track(id, [](ChatAction* a, const ProgressStatus& s) {
    static_cast<SyncCallAction*>(a)->onStartStatus(s);
  });
}

// Three outcomes: an accepted start makes me joined; a failure without details leaves the action
// queued; a failure after details have arrived means the call exists already. In that last case
// knownState becomes 0, so a wanted joined state makes doExec send joinCall with the invitation's
// timestamp.
void SyncCallAction::onStartStatus(const ProgressStatus& s) {
  if (!chat) return;
  if (s.state == PS_DONE) {
    VXLOG(Log::DBG, "UCC::UI::AChat[%p] start call accepted (%lu) (restart mode)", vp(chat),
          ul(s.objectId.first));
    callInfo->invite->timestamp = s.objectId.first;
    // The accepted start made me a participant on the server.
    callInfo->userCallState = UCS_JOINED;
    knownState = UCS_JOINED;
    restarted = true;
  } else if (!callInfo->hasDetails) {
    VXLOG(Log::PNC, "UCC::UI::AChat[%p] start call fail %u: %s", vp(chat), s.errorCode,
          s.errorText.c_str());
    return;
  } else {
    VXLOG(Log::DBG, "UCC::UI::AChat[%p] call [%s] was started by someone else", vp(chat),
          callInfo->invite->callUUID.c_str());
    // Somebody else's call: the server does not count me in it yet.
    knownState = 0;
  }
  // This second pass takes the first branch of doExec, as restarted or hasDetails is now true, so
  // the call is not started twice.
  if (chat->uccChat) {
    executing = true;
    doExec(chat->uccChat);
  }
}

void SyncCallAction::doFlush() {
  if (!chat) return;
  if (joined(knownState) == joined(callInfo->userCallState)) {
    chat->onActionDone(this);
  } else if (chat->uccChat) {
    executing = true;
    doExec(chat->uccChat);
  }
}

bool SyncCallAction::onClientDisconnected() {
  executing = false;
  restarted = false;
  return callInfo->userCallState == UCS_JOINED;
}

// ---------------------------------------------------------------- others

void SendNotificationAction::doExec(BaseChat* c) {
  c->sendNotification(json, flag);
  // Finished as soon as it is handed over: no answer is tracked, so a lost notification is not
  // sent again.
  done();
}

void ConfigChatAction::doExec(BaseChat* c) {
  // Mode 1 sets the flags given, mode 2 clears them; bit 0 is the mute.
  c->sendConfig(muted ? 1 : 2, 1);
  done();
}

void RenameChatAction::doExec(BaseChat* c) {
  GroupChat* g = dynamic_cast<GroupChat*>(c);
  // A chat that is not a group yields request id 0, which track turns into an immediate failure.
  // done runs after a failure as well, so a refused change is logged and dropped, not retried;
  // joining, kicking and leaving below work the same way.
  track(g ? g->setSubject(title) : 0, [](ChatAction* a, const ProgressStatus& s) {
    if (s.state != PS_DONE)
      VXLOG(Log::PNC, "UCC::UI::RenameChatAction set subject fail, error %u: %s", s.errorCode,
            s.errorText.c_str());
    a->done();
  });
}

void JoinChatAction::doExec(BaseChat* c) {
  GroupChat* g = dynamic_cast<GroupChat*>(c);
  track(g ? g->join(uid) : 0, [](ChatAction* a, const ProgressStatus& s) {
    if (s.state != PS_DONE)
      VXLOG(Log::PNC, "UCC::UI::JoinChatAction join new member fail, error %u: %s", s.errorCode,
            s.errorText.c_str());
    a->done();
  });
}

void KickChatMemberAction::doExec(BaseChat* c) {
  GroupChat* g = dynamic_cast<GroupChat*>(c);
  track(g ? g->kickMember(uid) : 0, [](ChatAction* a, const ProgressStatus& s) {
    if (s.state != PS_DONE)
      VXLOG(Log::PNC, "UCC::UI::KickChatMemberAction kick member fail, error %u: %s", s.errorCode,
            s.errorText.c_str());
    a->done();
  });
}

void LeaveChatAction::doExec(BaseChat* c) {
  GroupChat* g = dynamic_cast<GroupChat*>(c);
  track(g ? g->leave() : 0, [](ChatAction* a, const ProgressStatus& s) {
    if (s.state != PS_DONE)
      VXLOG(Log::PNC, "UCC::UI::LeaveChatAction leave chat fail, error %u: %s", s.errorCode,
            s.errorText.c_str());
    a->done();
  });
}

// Unlike the group commands above, only success ends this action.
void MUDAction::doExec(BaseChat* c) {
  track(c->setMessageUserData(messageTs, data), [](ChatAction* a, const ProgressStatus& s) {
    if (s.state == PS_DONE) {
      a->done();
      return;
    }
    // Stays queued: the next attach after a reconnection sends it again.
    VXLOG(Log::PNC, "UCC::UI::MUDAction fail, error %u: %s", s.errorCode, s.errorText.c_str());
  });
}

} // namespace UI
} // namespace UCC
