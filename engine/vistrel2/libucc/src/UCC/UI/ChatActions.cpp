#include "UCC/UI/ChatActions.h"

#include "Log/Log.h"
#include "UCC/Chat.h"
#include "UCC/UI/AChat.h"
#include "UCC/UI/NetClient.h"
#include "UCC/UI/RequestTracker.h"

namespace UCC {
namespace UI {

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

void ChatAction::track(uint32_t requestId, void (*fn)(ChatAction*, const ProgressStatus&)) {
  RequestTrackersMap* rtm = chat ? chat->netClient->ui_rtm() : nullptr;
  if (!rtm || !requestId) {
    ProgressStatus failed(PS_FAILED);
    failed.errorCode = 0x10004;
    failed.errorText = "Command aborted";
    fn(this, failed);
    return;
  }
  RefObj::Ptr<ChatAction> self(this);
  rtm->putRequestTracker(
      new F1RequestTracker(requestId, [self, fn](const ProgressStatus& s) { fn(self.get(), s); }));
}

void SendNotificationAction::doExec(BaseChat* c) {
  c->sendNotification(json, flag);
  done();
}

void ConfigChatAction::doExec(BaseChat* c) {
  // Mode 1 sets the flags given, mode 2 clears them; bit 0 is the mute.
  c->sendConfig(muted ? 1 : 2, 1);
  done();
}

void RenameChatAction::doExec(BaseChat* c) {
  GroupChat* g = dynamic_cast<GroupChat*>(c);
  track(g ? g->setSubject(title) : 0, [](ChatAction* a, const ProgressStatus& s) {
    if (s.state != PS_DONE)
      VXLOG(Log::PNC, "UCC::UI::RenameChatAction set subject fail, error %u: %s", s.errorCode,
            s.errorText.c_str());
    a->done();
  });
}

void JoinChatAction::doExec(BaseChat* c) {
  GroupChat* g = dynamic_cast<GroupChat*>(c);
  track(g ? g->join(uid) : 0, [](ChatAction* a, const ProgressStatus&) { a->done(); });
}

void KickChatMemberAction::doExec(BaseChat* c) {
  GroupChat* g = dynamic_cast<GroupChat*>(c);
  track(g ? g->kickMember(uid) : 0, [](ChatAction* a, const ProgressStatus&) { a->done(); });
}

void LeaveChatAction::doExec(BaseChat* c) {
  GroupChat* g = dynamic_cast<GroupChat*>(c);
  track(g ? g->leave() : 0, [](ChatAction* a, const ProgressStatus&) { a->done(); });
}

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
