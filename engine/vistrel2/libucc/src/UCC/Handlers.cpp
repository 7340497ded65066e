// What the client does with each packet the server sends on its own.

#include "Log/Log.h"
#include "UCC/BaseRequest.h"
#include "UCC/ChatImpl.h"
#include "UCC/Protocol.h"
#include "UCC/Roster.h"
#include "UCP/PKT/Packets.h"
#include "UCP/Records.h"

namespace UCC {

using namespace UCP;
using namespace UCP::PKT;

namespace {

// Fills the part that chat messages and notifications have in common. It loads e from the packet
// first, and the callers rely on that: s_onChatMessage reads the remaining records from the same e
// afterwards.
void fillBaseMessage(ClientImpl* client, const AMessage* p, EChatMessage& e, BaseMessage& m) {
  e.load(*p);
  m.chatId = p->chatId();
  m.fromUid = p->fromUid();
  // A guest's message is not compared with the own uid, so mine keeps its default for it; only a
  // message from a registered sender can become mine.
  if (p->hasFlag(PF_FROM_GUEST))
    m.fromGuest = true;
  else
    m.mine = m.fromUid == client->cli_myUID();
  if (p->hasFlag(PF_TO_GUEST)) m.toGuest = true;
  m.toUid = p->toUid();
  m.text = e.text.str();
  m.ts = p->ts();
}

} // namespace

// Goes either to the roster or straight to the listener, not to both: with a roster in place, the
// roster takes over the update. The own uid is dropped first, so the user's other clients do not
// show up as a contact.
void Protocol::onClientStatus(BasePacket* packet) {
  ClientStatus* p = static_cast<ClientStatus*>(packet);
  // Adopt hands the object's first reference to the Ptr, so the early return below releases it as
  // well.
  ContactStatus::Ptr status(new ContactStatus, RefCounting::Adopt);
  loadContactStatus(*status, p);
  const uint64_t uid = p->userId();
  if (uid == m_client->cli_myUID()) {
    VXLOG(Log::DBG, "Skip self contact status ...");
    return;
  }
  if (m_client->roster)
    m_client->roster->updateContactLocation(uid, p->location(), status.get());
  else
    m_client->listener->uccOnContactStatus(uid, p->location(), status);
}

// Uid and location together name what went offline, so other locations of the same contact stay.
// The choice between roster and listener is the same as in onClientStatus.
void Protocol::onClientOff(BasePacket* packet) {
  ClientOff* p = static_cast<ClientOff*>(packet);
  const uint64_t uid = p->userId();
  if (uid == m_client->cli_myUID()) {
    VXLOG(Log::DBG, "Skip self ClientOff ...");
    return;
  }
  if (m_client->roster)
    m_client->roster->removeContactLocation(uid, p->location());
  else
    m_client->listener->uccOnContactOff(uid, p->location());
}

// The payload is one flat run of entries: group headers and contact records in sequence. A single
// iterator walks through them, and each round of the loop consumes either one header or one
// contact.
void Protocol::onRosterItems(BasePacket* packet) {
  RosterItems* p = static_cast<RosterItems*>(packet);
  // The group holds for all contacts that follow until the next header; contacts ahead of the
  // first header get group 0.
  uint64_t group = 0;
  KVPacket::Iterator it = p->begin();
  while (it.isValid()) {
    if (it.key() == KN_ROSTER_GROUP) {
      group = it.u64();
      VXLOG(Log::EVT, "UCC:: Load roster items for group %lu ...",
            static_cast<unsigned long>(group));
      // The group header runs up to and including the next marker.
      for (it.next(); it.isValid(); it.next())
        if (it.isMarker()) {
          // Steps off the marker by hand, because break skips the loop's own it.next(). The outer
          // loop then starts on the first entry of the next record.
          it.next();
          break;
        }
      continue;
    }
    ContactInfo::Ptr contact(new ContactInfo, RefCounting::Adopt);
    contact->group = group;
    loadContactInfo(*contact, it);
    // loadContactInfo moves the shared iterator, and this steps over the entry where it stopped.
    // It also guarantees progress: a record that yields nothing still uses up one entry, so the
    // loop cannot hang.
    if (it.isValid()) it.next();
    // Checked only after the iterator has moved on, so that continue goes to the next record and
    // not back to the same one.
    if (!contact->uid) {
      VXLOG(Log::PNC, "Receive ContactInfo with zero UID");
      continue;
    }
    if (p->hasFlag(PF_REMOVE)) {
      if (m_client->roster)
        m_client->roster->removeContact(contact.get());
      else
        m_client->listener->uccOnRosterItemRemoved(contact);
    } else if (m_client->roster) {
      m_client->roster->updateContact(contact.get());
    } else {
      m_client->listener->uccOnRosterItemUpdated(contact);
    }
  }
  // Signalled once per packet, after the whole batch is applied, and not per contact.
  if (m_client->roster) m_client->onRosterChanged();
}

// Uses needGroupChat, unlike the join, kick and update handlers, which only look for an existing
// chat. Nothing is reported when there is no chat or sync() returns false. The subject is read
// from the chat after sync(), since it is not taken from the packet here.
void Protocol::onRoomLaunch(BasePacket* packet) {
  RoomLaunch* p = static_cast<RoomLaunch*>(packet);
  GroupChatImpl* chat = m_client->chatManager->needGroupChat(p->chatId(), p->aid());
  if (!chat || !chat->sync(p)) return;
  RoomUpdateInfo info;
  info.chatId = p->chatId();
  info.subject = chat->getSubject();
  info.changedBy = p->changedBy();
  info.version = p->version();
  m_client->listener->uccRoomUpdated(info);
}

void Protocol::s_onRoomJoin(ClientImpl* client, BasePacket* packet) {
  RoomJoin* p = static_cast<RoomJoin*>(packet);
  RoomJoinInfo info;
  info.chatId = p->chatId();
  info.version = p->version();
  info.fromHistory = p->hasFlag(PF_HISTORY);
  info.uid = p->userId();
  info.addedBy = p->addedBy();
  info.replaces = p->replaces();
  // Only live joins touch the member list. A join replayed from history describes the past, and
  // applying it could bring back someone who has left since. The listener is told in both cases,
  // even when the chat is not found.
  if (!info.fromHistory)
    if (GroupChatImpl* chat = client->chatManager->findGroupChat(info.chatId))
      chat->tryAddMember(info);
  client->listener->uccRoomJoined(info);
}

namespace {
// Common end of kick and leave. A live event takes the member out before the listener is called,
// so a listener that looks at the chat finds the list already updated; history events leave the
// list alone.
void applyKick(ClientImpl* client, const RoomKickInfo& info) {
  if (!info.fromHistory)
    if (GroupChatImpl* chat = client->chatManager->findGroupChat(info.chatId))
      chat->tryDelMember(info);
  client->listener->uccRoomKick(info);
}
} // namespace

void Protocol::s_onRoomKick(ClientImpl* client, BasePacket* packet) {
  RoomKick* p = static_cast<RoomKick*>(packet);
  RoomKickInfo info;
  info.chatId = p->chatId();
  info.version = p->version();
  info.fromHistory = p->hasFlag(PF_HISTORY);
  info.uid = p->userId();
  info.kickedBy = p->kickedBy();
  applyKick(client, info);
}

// A leave is reported as a kick by oneself. If user 7 leaves, uid and kickedBy are both 7; if user
// 9 removes user 7, they are 7 and 9. Comparing the two fields is how a listener tells the cases
// apart.
void Protocol::s_onRoomLeave(ClientImpl* client, BasePacket* packet) {
  RoomLeave* p = static_cast<RoomLeave*>(packet);
  RoomKickInfo info;
  info.chatId = p->chatId();
  info.version = p->version();
  info.fromHistory = p->hasFlag(PF_HISTORY);
  info.uid = p->userId();
  info.kickedBy = p->userId();
  applyKick(client, info);
}

void Protocol::onRoomJoin(BasePacket* p) {
  s_onRoomJoin(m_client.get(), p);
}
void Protocol::onRoomKick(BasePacket* p) {
  s_onRoomKick(m_client.get(), p);
}
void Protocol::onRoomLeave(BasePacket* p) {
  s_onRoomLeave(m_client.get(), p);
}

// The chat, if found, is updated before the listener hears of it. The listener gets the packet's
// values whatever tryUpdateRoom makes of them.
void Protocol::onRoomUpdate(BasePacket* packet) {
  RoomUpdate* p = static_cast<RoomUpdate*>(packet);
  RoomUpdateInfo info;
  info.chatId = p->chatId();
  p->parse(info.subject);
  info.changedBy = p->changedBy();
  info.version = p->version();
  if (GroupChatImpl* chat = m_client->chatManager->findGroupChat(info.chatId))
    chat->tryUpdateRoom(info);
  m_client->listener->uccRoomUpdated(info);
}

// Turns a live or a history message into one object for the listener. Live messages come through
// onChatMessage with request number 0.
void Protocol::s_onChatMessage(ClientImpl* client, BasePacket* packet, uint32_t requestNumber) {
  PKT::ChatMessage* p = static_cast<PKT::ChatMessage*>(packet);
  RefObj::Ptr<UCC::ChatMessage> m(new UCC::ChatMessage, RefCounting::Adopt);
  EChatMessage e;
  fillBaseMessage(client, p, e, *m);
  m->requestId = requestNumber;
  m->fromHistory = p->hasFlag(PF_HISTORY);
  m->altText = e.altText.str();
  m->data = e.data.str();
  m->linkPreview = e.linkPreview.str();
  m->userData = e.userData.str();
  m->mdsStatus = e.mdsStatus.str();
  m->mdsDetails = e.mdsDetails.str();
  // The peer is the other end of the conversation: the addressed guest for an own message, the
  // sending guest otherwise. This needs mine, so it must stay after fillBaseMessage.
  if (m->mine) {
    m->peerGuestId = e.toGuestId.str();
    m->peerGuestName = e.toGuestName.str();
  } else {
    m->peerGuestId = e.fromGuestId.str();
    m->peerGuestName = e.fromGuestName.str();
  }
  m->editTs = p->editTs();
  // Converts a one-bit mask into the bit's position: mark 0x10 matches at n = 4, so markIndex
  // becomes 4. A mask with several bits, such as 0x11, equals no single power of two and leaves
  // markIndex at its default, as does zero.
  if (e.mark) {
    for (int32_t n = 0; n < 32; ++n)
      if (e.mark == (1u << n)) m->markIndex = n;
  }
  // Each reaction is a 12-byte record: a little-endian 32-bit code at offset 0 and a 64-bit uid at
  // offset 4. In a 24-byte block the second record has its code at byte 12 and its uid at byte 16.
  DataRecords reactions(e.reactions, 12);
  for (unsigned i = 0; i < reactions.count(); ++i) {
    MsgEmoji emoji;
    emoji.code = getLE32(reactions.at(i));
    emoji.uid = getLE64(reactions.at(i) + 4);
    m->reactions.push_back(emoji);
  }
  client->listener->uccChatMessage(m);
}

void Protocol::onChatMessage(BasePacket* p) {
  s_onChatMessage(m_client.get(), p, 0);
}

// Only the common message fields are passed on; whatever else e loaded from the packet is dropped
// with it.
void Protocol::onNotifyMessage(BasePacket* packet) {
  RefObj::Ptr<ChatNotification> n(new ChatNotification, RefCounting::Adopt);
  EChatMessage e;
  fillBaseMessage(m_client.get(), static_cast<AMessage*>(packet), e, *n);
  m_client->listener->uccNotification(n);
}

// Announces, edits or cancels an invite with the same packet type; PF_REMOVE marks the cancelled
// one.
void Protocol::onCnfInvite(BasePacket* packet) {
  CnfInvite* p = static_cast<CnfInvite*>(packet);
  ConfInvite::Ptr invite(new ConfInvite, RefCounting::Adopt);
  // The packet's call id serves as the invite's timestamp, and its call number, below, as the edit
  // timestamp.
  invite->timestamp = p->callId();
  invite->chatId = p->chatId();
  invite->senderUID = p->fromUid();
  invite->mine = invite->senderUID == m_client->cli_myUID();
  invite->cancelled = p->hasFlag(PF_REMOVE);
  invite->editTimestamp = p->callNumber();
  EConfInvite e;
  e.load(*p);
  invite->callMessageTime = e.callMsgTime;
  invite->callUUID = e.name.str();
  invite->subject = e.subject.str();
  invite->callInfo = e.details.str();
  invite->text = e.text.str();
  invite->baseChatId = e.baseChatId;
  m_client->listener->uccConfInvite(invite);
}

// Covers both directions: PF_REMOVE turns the join into a leave, and the same info record is used
// for either.
void Protocol::onGuestJoined(BasePacket* packet) {
  GuestJoined* p = static_cast<GuestJoined*>(packet);
  GuestJoinLeaveInfo info;
  info.chatId = p->chatId();
  info.guestId = p->guestId();
  UCP::GuestInfo g;
  g.loadInfo(*p);
  info.idText = g.idText;
  info.name = g.name;
  info.value1 = g.value1;
  info.value2 = g.value2;
  info.ts = p->eventTime();
  info.fromHistory = p->hasFlag(PF_HISTORY);
  const bool leave = p->hasFlag(PF_REMOVE);
  // History events are passed to the chat too, unlike room joins and kicks; info.fromHistory lets
  // the chat tell them apart. A chat that is not found does not stop the report to the listener.
  if (BaseChatImpl* chat = m_client->chatManager->findChat(info.chatId)) {
    if (leave)
      chat->delGuest(info);
    else
      chat->addGuest(info);
  }
  if (leave)
    m_client->listener->uccChatGuestLeave(info);
  else
    m_client->listener->uccChatGuestJoined(info);
}

void Protocol::onMRS(BasePacket* packet) {
  MessageReadStatus* p = static_cast<MessageReadStatus*>(packet);
  MRSNotification n;
  n.chatId = p->chatId();
  n.uid = p->readerUid();
  n.mrs.val = p->readPosition();
  n.mrs.ts = p->readTs();
  m_client->listener->uccMRS(n);
}

void Protocol::onUserData(BasePacket* packet) {
  UserData* p = static_cast<UserData*>(packet);
  // The version is stored before the listener runs, so the client already knows the new one during
  // the callback.
  m_client->storeUserDataVersion(p->key(), p->version());
  const Utils::EConstData d = p->payload();
  m_client->listener->uccUserData(p->key(), p->version(), d.data(), d.length());
}

void Protocol::onMessageUserData(BasePacket* packet) {
  PKT::MessageUserData* p = static_cast<PKT::MessageUserData*>(packet);
  RefObj::Ptr<UCC::MessageUserData> d(new UCC::MessageUserData, RefCounting::Adopt);
  d->chatId = p->chatId();
  d->ts = p->ts();
  Utils::EString data;
  p->parse(data);
  d->data = data.str();
  m_client->listener->uccMessageUserData(d);
}

// Handles type 1, the invite; other types are logged and dropped before their payload is read.
// Entries may come in any order, and one that is absent leaves its field at the default.
void Protocol::onPersonalNotification(BasePacket* packet) {
  PersonalNotification* p = static_cast<PersonalNotification*>(packet);
  if (p->notificationType() != 1) {
    VXLOG(Log::PNC, "UCC::Protocol unsuported personal notification type %u",
          p->notificationType());
    return;
  }
  PersonalInviteInfo info;
  info.peerUID = p->targetUid();
  info.senderUID = p->senderUid();
  for (KVPacket::Iterator it = p->begin(); it.isValid(); it.next()) {
    // A marker is switched on as 0, so key() is not asked of an entry that is a marker.
    switch (it.isMarker() ? 0u : it.key()) {
    case KN_UUID:
      it.getStr(info.uuid);
      break;
    case KN_INVITE_DATA:
      it.getStr(info.data);
      break;
    case KN_INVITE_LIFETIME:
      info.lifetime = it.u32();
      break;
    case KN_INVITE_STATUS:
      info.status = it.u32();
      break;
    default:
      VXLOG(Log::PNC, "UCC skip KV entry 0x%08X in PersonalNotification (invite)", it.keyWord());
      break;
    }
  }
  m_client->listener->uccOnPersonalInvite(info);
}

// Only mode 3 is passed to the listener; other modes are logged and ignored.
void Protocol::onChatConfig(BasePacket* packet) {
  ChatConfig* p = static_cast<ChatConfig*>(packet);
  if (p->mode() != 3) {
    VXLOG(Log::PNC, "Unsuported CF mode %u in ChatConfig packet", p->mode());
    return;
  }
  m_client->listener->uccChatConfig(p->chatId(), p->chatFlags());
}

void Protocol::onChatInfo(BasePacket* packet) {
  ChatInfo* p = static_cast<ChatInfo*>(packet);
  m_client->listener->uccChatInfo(p->chatId(), p->infoType());
}

// The packet header says which message is meant and when the status was set; the status itself and
// its details come as entries, and unknown ones are skipped with a log line.
void Protocol::onMDS(BasePacket* packet) {
  MessageDeliveryStatus* p = static_cast<MessageDeliveryStatus*>(packet);
  MDSNotification n;
  n.chatId = p->chatId();
  n.messageTs = p->messageTime();
  n.statusTs = p->statusTime();
  for (KVPacket::Iterator it = p->begin(); it.isValid(); it.next()) {
    switch (it.isMarker() ? 0u : it.key()) {
    case KN_MDS_STATUS:
      it.getStr(n.status);
      break;
    case KN_MDS_DETAILS:
      it.getStr(n.details);
      break;
    default:
      VXLOG(Log::PNC, "Unknown entry 0x%08x in MDS", it.keyWord());
      break;
    }
  }
  m_client->listener->uccMDS(n);
}

// The answer comes back in the same packet type as the request, hence the cast to LookupRequest.
// Entries left out keep their defaults in r, so the listener is called even when no user id was
// sent.
void Protocol::onLookupResponse(BasePacket* packet) {
  LookupRequest* p = static_cast<LookupRequest*>(packet);
  PhoneNumberLookupResponse r;
  for (KVPacket::Iterator it = p->begin(); it.isValid(); it.next()) {
    switch (it.isMarker() ? 0u : it.key()) {
    case KN_PHONE_QUERY:
      it.getStr(r.number);
      break;
    case KN_PHONE:
      it.getStr(r.text1);
      break;
    case KN_PHONE_TEXT2:
      it.getStr(r.text2);
      break;
    case KN_PHONE_TEXT3:
      it.getStr(r.text3);
      break;
    case KN_USER_ID:
      r.uid = it.u64();
      break;
    default:
      VXLOG(Log::PNC, "UCC:: unknown entry 0x%08X in LookupRequest", it.keyWord());
      break;
    }
  }
  m_client->listener->uccOnPhoneNumberLookupResponse(r);
}

} // namespace UCC
