#include "UCP/Records.h"

#include "Log/Log.h"

namespace UCP {

using PKT::KVPacket;

namespace {

void addIf(KVPacket& p, uint32_t key, const Utils::EString& s) {
  if (!s.empty()) p.kvAddStr(key, s);
}

void skipLog(const char* format, const KVPacket::Iterator& it) {
  VXLOG(Log::PNC, format, it.keyWord());
}

} // namespace

// ---- EDeviceInfo ----

void EDeviceInfo::save(KVPacket& p) const {
  addIf(p, KN_APP_ID, appId);
  addIf(p, KN_APP_UID, appUID);
  addIf(p, KN_STD_TOKEN, stdToken);
  addIf(p, KN_VOIP_TOKEN, voipToken);
}

bool EDeviceInfo::readKey(const KVPacket::Iterator& it) {
  if (it.isMarker()) return false;
  switch (it.key()) {
  case KN_APP_ID:
    it.getStr(appId);
    return true;
  case KN_APP_UID:
    it.getStr(appUID);
    return true;
  case KN_STD_TOKEN:
    it.getStr(stdToken);
    return true;
  case KN_VOIP_TOKEN:
    it.getStr(voipToken);
    return true;
  default:
    return false;
  }
}

void EDeviceInfo::load(const KVPacket& p) {
  for (KVPacket::Iterator it = p.begin(); it.isValid(); it.next())
    if (!readKey(it)) skipLog("Ignore KV Entry 0x%08X in device info", it);
}

// ---- ELoginInfo ----

void ELoginInfo::save(KVPacket& p) const {
  if (loginFlag) p.putU32(20, p.getU32(20) | 1);
  p.kvAddU32(KN_LOGIN_PARAM, loginParam);
  p.kvAddStr(KN_LOGIN, login);
  p.kvAddStr(KN_PASSWORD, password);
  device.save(p);
}

void ELoginInfo::load(const KVPacket& p) {
  loginFlag = (p.getU32(20) & 1) != 0;
  for (KVPacket::Iterator it = p.begin(); it.isValid(); it.next()) {
    if (device.readKey(it)) continue;
    if (!it.isMarker()) {
      switch (it.key()) {
      case KN_LOGIN:
        it.getStr(login);
        continue;
      case KN_PASSWORD:
        it.getStr(password);
        continue;
      case KN_UD_INFO: {
        UserDataInfo u;
        it.getUserDataInfo(u);
        userData.push_back(u);
        continue;
      }
      case KN_LOGIN_PARAM:
        loginParam = it.u32();
        continue;
      default:
        break;
      }
    }
    skipLog("Ignore KV Entry 0x%08X in login packet", it);
  }
}

// ---- EChatMessage ----

void EChatMessage::saveHeader(PKT::AMessage& p) const {
  p.setTs(ts);
  p.setEditTs(editTs);
  p.setFromUid(fromUid);
  p.setToUid(toUid);
  uint32_t f = p.flags();
  if (fromGuest) f |= PF_FROM_GUEST;
  if (toGuest) f |= PF_TO_GUEST;
  p.setFlags(f);
}

void EChatMessage::saveKeys(KVPacket& p) const {
  addIf(p, KN_TEXT, text);
  addIf(p, KN_ALT_TEXT, altText);
  addIf(p, KN_DATA, data);
  addIf(p, KN_FROM_GUEST_ID, fromGuestId);
  addIf(p, KN_FROM_GUEST_NAME, fromGuestName);
  addIf(p, KN_TO_GUEST_ID, toGuestId);
  addIf(p, KN_TO_GUEST_NAME, toGuestName);
  addIf(p, KN_USER_DATA, userData);
  addIf(p, KN_LINK_PREVIEW, linkPreview);
  addIf(p, KN_MDS_STATUS, mdsStatus);
  addIf(p, KN_MDS_DETAILS, mdsDetails);
  if (!reactions.empty()) p.kvAddStr(KN_REACTIONS, reactions.data(), reactions.length());
  if (mark) p.kvAddU32(KN_MARK, mark);
}

void EChatMessage::loadHeader(const PKT::AMessage& p) {
  ts = p.ts();
  editTs = p.editTs();
  fromUid = p.fromUid();
  toUid = p.toUid();
  fromGuest = p.hasFlag(PF_FROM_GUEST);
  toGuest = p.hasFlag(PF_TO_GUEST);
}

bool EChatMessage::readChatMsgKey(const KVPacket::Iterator& it) {
  if (it.isMarker()) return false;
  switch (it.key()) {
  case KN_TEXT:
    it.getStr(text);
    return true;
  case KN_DATA:
    it.getStr(data);
    return true;
  case KN_USER_DATA:
    it.getStr(userData);
    return true;
  case KN_FROM_GUEST_ID:
    it.getStr(fromGuestId);
    return true;
  case KN_FROM_GUEST_NAME:
    it.getStr(fromGuestName);
    return true;
  case KN_TO_GUEST_ID:
    it.getStr(toGuestId);
    return true;
  case KN_TO_GUEST_NAME:
    it.getStr(toGuestName);
    return true;
  case KN_ALT_TEXT:
    it.getStr(altText);
    return true;
  case KN_REACTIONS:
    it.getData(reactions);
    return true;
  case KN_LINK_PREVIEW:
    it.getStr(linkPreview);
    return true;
  case KN_MARK:
    mark = it.u32();
    return true;
  case KN_MDS_STATUS:
    it.getStr(mdsStatus);
    return true;
  case KN_MDS_DETAILS:
    it.getStr(mdsDetails);
    return true;
  case KN_TO_CALLID:
    VXLOG(Log::DBG, "UCP:: skip KN_TO_CALLID in chat message");
    return true;
  default:
    return false;
  }
}

void EChatMessage::load(const PKT::AMessage& p) {
  loadHeader(p);
  for (KVPacket::Iterator it = p.begin(); it.isValid(); it.next())
    if (!readChatMsgKey(it)) skipLog("Ignore KV Entry 0x%08X in chat message info", it);
}

unsigned EChatMessage::length() const {
  return text.length() + altText.length() + data.length() + userData.length() +
         linkPreview.length() + fromGuestId.length() + fromGuestName.length() + toGuestId.length() +
         toGuestName.length() + reactions.length() + mdsStatus.length() + mdsDetails.length();
}

// ---- EChatTransaction ----

void EChatTransaction::save(PKT::AMessage& p) const {
  item.saveHeader(p);
  item.saveKeys(p);
  if (!second.text.empty() || !second.data.empty()) {
    p.kvAddDelimiter();
    second.saveKeys(p);
  }
}

void EChatTransaction::load(const PKT::AMessage& p) {
  item.loadHeader(p);
  second.loadHeader(p);
  EChatMessage* target = &item;
  for (KVPacket::Iterator it = p.begin(); it.isValid(); it.next()) {
    if (it.keyWord() == 0 && target == &item) {
      target = &second;
      continue;
    }
    if (!target->readChatMsgKey(it)) skipLog("Ignore KV Entry 0x%08X in chat transaction", it);
  }
}

// ---- EConfInvite ----

void EConfInvite::save(KVPacket& p) const {
  addIf(p, KN_NAME, name);
  addIf(p, KN_SUBJECT, subject);
  addIf(p, KN_DESCRIPTION, details);
  addIf(p, KN_TEXT, text);
  if (!baseChatId.isZero()) p.kvAddCID(KN_BASE_CHAT_ID, baseChatId);
  if (callMsgTime) p.kvAddU64(KN_CALL_MSG_TIME, callMsgTime);
}

void EConfInvite::load(const KVPacket& p) {
  for (KVPacket::Iterator it = p.begin(); it.isValid(); it.next()) {
    if (!it.isMarker()) {
      switch (it.key()) {
      case KN_NAME:
        it.getStr(name);
        continue;
      case KN_SUBJECT:
        it.getStr(subject);
        continue;
      case KN_DESCRIPTION:
        it.getStr(details);
        continue;
      case KN_TEXT:
        it.getStr(text);
        continue;
      case KN_BASE_CHAT_ID:
        it.cid(baseChatId);
        continue;
      case KN_CALL_MSG_TIME:
        callMsgTime = it.u64();
        continue;
      case KN_CALL_IGNORED:
        continue;
      default:
        break;
      }
    }
    skipLog("Ignore KV Entry 0x%08X in ConfInvite", it);
  }
}

// ---- Guest records ----

void EGuestInfo::saveInfo(KVPacket& p) const {
  addIf(p, KN_GUEST_ID, idText);
  addIf(p, KN_NAME, name);
  if (value1) p.kvAddU64(KN_USER_ID, value1);
  if (value2) p.kvAddU64(KN_GUEST_VALUE2, value2);
}

void EGuestInfo::saveAsFrom(KVPacket& p) const {
  addIf(p, KN_FROM_GUEST_ID, idText);
  addIf(p, KN_FROM_GUEST_NAME, name);
}

void EGuestInfo::saveAsTo(KVPacket& p) const {
  addIf(p, KN_TO_GUEST_ID, idText);
  addIf(p, KN_TO_GUEST_NAME, name);
}

void EGuestInfo::loadInfo(const KVPacket& p) {
  for (KVPacket::Iterator it = p.begin(); it.isValid(); it.next()) {
    if (!it.isMarker()) {
      switch (it.key()) {
      case KN_GUEST_ID:
      case KN_FROM_GUEST_ID:
      case KN_TO_GUEST_ID:
        it.getStr(idText);
        continue;
      case KN_NAME:
      case KN_FROM_GUEST_NAME:
      case KN_TO_GUEST_NAME:
        it.getStr(name);
        continue;
      case KN_USER_ID:
        value1 = it.u64();
        continue;
      case KN_GUEST_VALUE2:
        value2 = it.u64();
        continue;
      default:
        break;
      }
    }
    skipLog("Ignore KV Entry 0x%08X in guest info", it);
  }
}

void GuestInfo::loadInfo(const KVPacket& p) {
  EGuestInfo e;
  e.loadInfo(p);
  idText = e.idText.str();
  name = e.name.str();
  value1 = e.value1;
  value2 = e.value2;
}

} // namespace UCP
