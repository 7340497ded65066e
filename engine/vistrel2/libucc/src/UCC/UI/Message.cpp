/*
 * Turns the records of received, outgoing, join, leave and call-end events into list entries,
 * copies entries, and merges later versions into them. The record's type and, for text, its time
 * stamp decide which record struct is read and which fields are filled. The merge methods return
 * whether something changed, so a caller can skip notifying the chat when nothing did. Two entries
 * may point at each other through `linked`, and the destructor undoes that pair. The request
 * methods at the end collect the quote and files for a message still to be sent.
 */
#include "UCC/UI/Message.h"

#include "Log/Log.h"
#include "UCC/UI/AChat.h"
#include "UCC/UI/ChatInfo.h"
#include "UCC/UI/ChatTasks.h"
#include "UCC/UI/MessageInfo.h"
#include "UCC/UI/Metas.h"
#include "UCC/UI/NetClient.h"
#include "Utils/EString.h"

namespace UCC {
namespace UI {

namespace {
unsigned long ul(uint64_t v) {
  return static_cast<unsigned long>(v);
}
} // namespace

std::atomic<uint32_t> AMessage::s_objectsCount{0};
std::atomic<uint64_t> AMessage::s_serialCounter{0};
uint32_t AMessage::s_localIndex = 0;

// The record is cast down by its type, so a type that does not match the real struct would read
// foreign memory. Serials start at 1, because the counter starts at 0 and 1 is added to the value
// fetched.
AMessage::AMessage(const MessageInfo& i)
    : serial(s_serialCounter.fetch_add(1) + 1), ts(i.ts), editTS(i.ts), type(i.type) {
  s_objectsCount.fetch_add(1);
  VXLOG(Log::MA2, "UCC::UI::AMessage[%p:%lu]::AMessage()", static_cast<void*>(this), ul(serial));
  if (i.chat) chatID = i.chat->chatId();
  switch (type) {
  case MT_TEXT:
    // Received and outgoing text share one type; only the stamp tells them apart, as
    // SendMessageInfo passes 0.
    if (i.ts) {
      const ChatMessage& m = *static_cast<const TextMessageInfo&>(i).message;
      editTS = m.editTs;
      if (m.mine) flags = MF_MINE;
      // Guest and user ids go to separate fields, and the flag says which one is filled; sync()
      // picks the id to compare by it.
      if (m.fromGuest) {
        flags |= MF_FROM_GUEST;
        fromGID = m.fromUid;
      } else {
        fromUID = m.fromUid;
      }
      if (m.toGuest) {
        flags |= MF_PRIVATE | MF_TO_GUEST;
        toGID = m.toUid;
      } else {
        toUID = m.toUid;
        if (toUID) flags |= MF_PRIVATE;
      }
      text = m.text;
      altText = m.altText;
      meta = m.data;
      appMeta = m.linkPreview;
      userData = m.userData;
      peerGuestID = m.peerGuestId;
      peerName = m.peerGuestName;
      mds.text = m.mdsStatus;
      mds.details = m.mdsDetails;
      emoji = m.reactions;
    } else {
      const SendMessageInfo& s = static_cast<const SendMessageInfo&>(i);
      NetClient* nc = i.chat ? i.chat->netClient : nullptr;
      flags = MF_MINE;
      fromUID = nc ? nc->myUID : 0;
      text = s.text;
      toUID = s.toUID;
      peerGuestID = s.toGuest;
      peerName = s.toName;
      if (toUID) flags |= MF_PRIVATE;
      if (!peerGuestID.empty()) flags |= MF_PRIVATE | MF_TO_GUEST;
      markBit = s.markBit;
      // The high half is all ones and the low half counts up, so the third pending message gets
      // 0xFFFFFFFF00000003. Pending entries thus sort among themselves in creation order.
      ts = editTS = PENDING_HIGH | ++s_localIndex;
      if (s.quoted) {
        altText = s.quoteText;
        QuoteMessage::serialize(meta, s.quoted, nc);
      }
    }
    break;
  case MT_JOIN:
    // A join record names the acting user first, a leave record the member who left. After the
    // swap below, toUID is the affected member and fromUID the acting user in both.
    fromUID = i.user1;
    toUID = i.user2;
    replacedUID = i.user3;
    break;
  case MT_LEAVE:
    toUID = i.user1;
    fromUID = i.user2;
    break;
  case MT_CALL_END: {
    AMessage* call = static_cast<const CallEndInfo&>(i).call;
    linked = call;
    call->linked = this;
    fromUID = call->fromUID;
    break;
  }
  default:
    VXLOG(Log::PNC, "Unsuported message type %u", type);
    break;
  }
  // Done after the switch, because a quote has only just been serialized into meta.
  if (!meta.empty()) metaType = AMetaMessage::decodeType(meta);
}

// The copy gets its own serial and starts outside the list: neighbours, action, partner, appData
// and outbox row keep their defaults. Sharing appData would delete it twice.
AMessage::AMessage(const AMessage& o)
    : RefObj(), serial(s_serialCounter.fetch_add(1) + 1), ts(o.ts), editTS(o.editTS), type(o.type),
      fromUID(o.fromUID), fromGID(o.fromGID), toUID(o.toUID), toGID(o.toGID), flags(o.flags),
      markBit(o.markBit), peerGuestID(o.peerGuestID), peerName(o.peerName), text(o.text),
      meta(o.meta), altText(o.altText), metaType(o.metaType) {
  mds.text = o.mds.text;
  mds.details = o.mds.details;
  s_objectsCount.fetch_add(1);
  VXLOG(Log::MA2, "UCC::UI::AMessage[%p:%lu]::AMessage(%p)", static_cast<void*>(this), ul(serial),
        static_cast<const void*>(&o));
}

AMessage::~AMessage() {
  VXLOG(Log::MA2, "UCC::UI::AMessage[%p:%lu]::~AMessage()", static_cast<void*>(this), ul(serial));
  // Unhooks the partner first, or it would keep a pointer to freed memory.
  destroy();
  delete appData;
  s_objectsCount.fetch_sub(1);
}

AMessage* AMessage::destroy() {
  AMessage* partner = linked;
  if (partner) partner->linked = nullptr;
  linked = nullptr;
  return partner;
}

// The record must be a received one: a SendMessageInfo has the same type and would pass the first
// check.
bool AMessage::sync(const MessageInfo& i) {
  if (i.type != MT_TEXT || type != MT_TEXT) {
    VXLOG(Log::PNC, "UCC::UI::AMessage can't sync message type %u (%u)", i.type, type);
    return false;
  }
  // A running action carries a local change, which the server's version must not overwrite.
  if (action) {
    VXLOG(Log::DBG, "UCC::UI::AMessage::sync ignore message info with active chat action");
    return false;
  }
  const ChatMessage& m = *static_cast<const TextMessageInfo&>(i).message;
  if (flags & MF_FROM_GUEST) {
    if (fromGID != m.fromUid) {
      VXLOG(Log::PNC, "UCC::UI message modified by different guest (%lu vs %lu)", ul(fromGID),
            ul(m.fromUid));
      return false;
    }
  } else if (fromUID != m.fromUid) {
    VXLOG(Log::PNC, "UCC::UI message modified by different user (%lu vs %lu)", ul(fromUID),
          ul(m.fromUid));
    return false;
  }
  bool changed = false;
  auto take = [&changed](auto& mine, const auto& got) {
    if (mine == got) return;
    mine = got;
    changed = true;
  };
  take(editTS, m.editTs);
  take(text, m.text);
  take(meta, m.data);
  take(mds.text, m.mdsStatus);
  take(mds.details, m.mdsDetails);
  // Empty user data means none was sent along, so the value already held stays.
  if (!m.userData.empty()) take(userData, m.userData);
  return changed;
}

// Makes no check of type, sender or action; the caller has to pass a version of the same message.
bool AMessage::sync(const AMessage& o) {
  bool changed = false;
  auto take = [&changed](auto& mine, const auto& got) {
    if (mine == got) return;
    mine = got;
    changed = true;
  };
  take(editTS, o.editTS);
  take(text, o.text);
  take(meta, o.meta);
  take(mds.text, o.mds.text);
  take(mds.details, o.mds.details);
  if (!o.userData.empty()) take(userData, o.userData);
  return changed;
}

bool AMessage::syncMDS(const MDSTask* t) {
  bool changed = false;
  if (mds.text != t->status) {
    mds.text = t->status;
    changed = true;
  }
  if (mds.details != t->details) {
    mds.details = t->details;
    changed = true;
  }
  // The edit stamp only moves forward: with editTS 100, a status stamped 90 leaves 100 and one
  // stamped 120 gives 120.
  if (changed && t->statusTs > editTS) editTS = t->statusTs;
  return changed;
}

// Keeps one reaction per user: a second one with another code replaces the first, and the same
// code again returns false.
bool AMessage::setEmoji(const MsgEmoji& e) {
  for (MsgEmoji& have : emoji) {
    if (have.uid != e.uid) continue;
    if (have.code == e.code) return false;
    have.code = e.code;
    return true;
  }
  emoji.push_back(e);
  return true;
}

// ---------------------------------------------------------------- request

void SendMessageRequest::setQuoted(AMessage* m, const std::string& t) {
  quoted = RefObj::Ptr<AMessage>(m);
  quoteText = t;
}

// A null message clears the quote and leaves its text empty.
void SendMessageRequest::setQuoted(AMessage* m) {
  setQuoted(m, m ? m->text : std::string());
}

void SendMessageRequest::addAttachment(const std::string& path, const std::string& name,
                                       uint32_t kind) {
  files.push_back(FileInfo{path, name, kind});
}

void SendMessageRequest::addAttachment(const std::string& path, uint32_t kind) {
  const Utils::EString name = Utils::EString(path).fileNameFromPath();
  addAttachment(path, std::string(name.data(), name.length()), kind);
}

} // namespace UI
} // namespace UCC
