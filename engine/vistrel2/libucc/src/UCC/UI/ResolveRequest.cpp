/*
 * Asks the chat server about the users and chats on the resolver's unresolved lists and feeds the
 * answer back into the objects that wait for it. doResolve builds and sends the request, onOk
 * hands the answer to processResponse, the loaders turn its entries into records, and moveInfo
 * merges a record into the registered object. The resolver's pendingRequestId ties the two ends
 * together: it is set before sending, and an answer or error whose cookie differs from it is
 * dropped. An accepted outcome ends in the resolver, through onResolveRequestDone or
 * onResolveRequestFailed.
 */
#include "UCC/UI/ResolveRequest.h"

#include "Log/Log.h"
#include "UCC/ClientImpl.h"
#include "UCC/UI/LogText.h"
#include "UCC/UI/NetClient.h"
#include "UCP/PKT/Packets.h"

namespace UCC {
namespace UI {

namespace {

unsigned long ul(uint64_t v) {
  return static_cast<unsigned long>(v);
}
unsigned hi(uint64_t v) {
  return static_cast<unsigned>(v >> 32);
}
unsigned lo(uint64_t v) {
  return static_cast<unsigned>(v);
}

// Reads eight bytes, lowest first, whatever the byte order of the host: 01 02 followed by six zero
// bytes gives 0x0201. The caller must guarantee that p[0] to p[7] are readable.
uint64_t le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i)
    v = (v << 8) | p[i];
  return v;
}

enum Keys : uint32_t {
  K_DISPLAY_NAME = 3,
  K_FIRST_NAME = 8,
  K_LAST_NAME = 9,
  K_EMAIL = 10,
  K_LAST_ACTIVITY = 11,
  K_VERSION = 13,
  K_TITLE = 14,
  K_CHAT_ID = 22,
  K_MY_MRS_VAL = 24,
  K_GUESTS = 30,
  K_UUID = 40,
  K_MEMBERS = 50,
  K_MY_MRS_TS = 51,
  K_FLAGS = 56,
  K_USER_ID = 65,
  K_PROFILE = 67,
  K_PHONE = 72,
};

} // namespace

// ---------------------------------------------------------------- infos

void UCPUserInfo::moveInfo(AUserInfo::Info& r) {
  VXLOG(Log::EVT, "UCC::UI Receive info for user %lu", ul(info.uid));
  // An empty incoming field means no news and keeps the held text. The swap leaves the old text in
  // r, so the record is spent afterwards. uiUpdated is cleared on a real change only; an identical
  // answer leaves it as it was.
  auto take = [this](std::string& held, std::string& got) {
    if (!got.empty() && got != held) {
      held.swap(got);
      uiUpdated = false;
    }
  };
  take(info.displayName, r.displayName);
  take(info.firstName, r.firstName);
  take(info.lastName, r.lastName);
  take(info.email, r.email);
  take(info.profile, r.profile);
  take(info.phone, r.phone);
  // Set even if the record carried no text, so the user is not asked for again.
  resolved = true;
}

void UCPChatInfo::moveInfo(AChatInfo::Info& r, Resolver* resolver, uint64_t la) {
  NetClient* nc = resolver->netClient();
  const uint64_t me = nc ? nc->myUID : 0;
  // Only a strictly newer record replaces the held information. With version 5 held, a record of
  // version 6 is taken whole, while another 5 or a 4 goes to the else branch and contributes just
  // its flags and MRS values.
  if (r.version > info.version) {
    // The user's own entry in the member list overrides the record's separate myMrs. It must be
    // read before info.move(r), which takes the record over. Without a client me is 0, and myMrs
    // stays as received.
    auto mine = r.members.find(me);
    if (me && mine != r.members.end()) r.myMrs = mine->second;
    VXLOG(Log::EVT, "UCC::UI update information for chat %s to version %lu, mrs: %u.%u",
          logCid(r.id).c_str(), ul(r.version), hi(r.myMrs.val), lo(r.myMrs.val));
    info.move(r);
    uiUpdated = false;
  } else {
    VXLOG(Log::EVT, "UCC::UI ignore info version %lu for chat %s, have version %lu sync MRS",
          ul(r.version), logCid(info.id).c_str(), ul(info.version));
    updateFlags(r.flags, resolver);
    MRSNotification n;
    n.chatId = info.id;
    if (r.members.empty()) {
      if (me) {
        n.uid = me;
        n.mrs = r.myMrs;
        updateMRS(n, resolver);
      }
    } else {
      for (const auto& m : r.members) {
        n.uid = m.first;
        n.mrs = m.second;
        updateMRS(n, resolver);
      }
    }
  }
  loaded = true;
  resolved = checkUsers(resolver) && checkGuests();
  touch(la, false, nullptr);
}

// ---------------------------------------------------------------- resolver

ANetUserInfo* DefaultResolver::newUserInfo(uint64_t uid, const ContactInfo* contact) {
  // Declared outside the if so that the contact stays referenced until the constructor below has
  // used the raw pointer.
  ContactInfo::Ptr mine;
  if (!contact && client && uid && uid == client->myUID && client->uccClient) {
    mine = client->uccClient->myContactInfo();
    contact = mine.get();
  }
  return new UCPUserInfo(uid, contact);
}

AGuestInfo* DefaultResolver::newGuestInfo(AChatInfo* chat, uint64_t guestId) {
  return new AGuestInfo(chat->info.id, guestId);
}

AChatInfo* DefaultResolver::newChatInfo(const UCP::ChatID& id) {
  return new UCPChatInfo(id);
}

bool DefaultResolver::doResolve() {
  if (!client || !client->uccClient) return false;
  UCPResolveRequest* req = new UCPResolveRequest(client);
  // Runs before the user loop, so that any members it puts on the users list go out in this same
  // request.
  if (client->clientFlags & 1) {
    for (AChatInfo* c = chatsHead; c; c = c->next)
      c->requestAllMembers(this);
  }
  // Users go out whatever the client flags: a user asked for on its own
  // (a roster-less message sender, an invitation's peer) must be resolvable,
  // or a healthy session would be dropped for it.
  for (ANetUserInfo* u = usersHead; u; u = u->next) {
    VXLOG(Log::DBG, "Need resolve user %p [%lu]", static_cast<void*>(u), ul(u->info.uid));
    req->addUserID(u->info.uid);
  }
  for (AChatInfo* c = chatsHead; c; c = c->next) {
    if (c->resolved) {
      VXLOG(Log::DBG, "Chat %p [%s] already reseolved", static_cast<void*>(c),
            logCid(c->info.id).c_str());
    } else {
      VXLOG(Log::DBG, "Need resolve chat %p [%s]", static_cast<void*>(c),
            logCid(c->info.id).c_str());
      req->addChatID(c->info.id);
    }
  }
  if (req->empty()) {
    req->destroyRequest();
    return false;
  }
  // The id must be stored before exec, because a failure inside exec can reach onError at once,
  // which compares it with the cookie. The local copy serves the log line, when pendingRequestId
  // may already be zero again.
  pendingRequestId = req->cookie();
  const uint32_t id = pendingRequestId;
  req->exec(); // may fail and destroy itself at once
  VXLOG(Log::DBG, "UCC::UI:: Resolve request %u sent", id);
  return true;
}

// ---------------------------------------------------------------- request

UCPResolveRequest::UCPResolveRequest(NetClient* nc)
    : BaseRequest("UCPResolveRequest", nc->uccClient->core(), new UCP::PKT::ResolveRequest(128u)),
      netClient(nc) {}

UCP::PKT::ResolveRequest* UCPResolveRequest::request() const {
  return static_cast<UCP::PKT::ResolveRequest*>(packet);
}

void UCPResolveRequest::addUserID(uint64_t uid) {
  request()->addUser(uid);
  ++users;
}

void UCPResolveRequest::addChatID(const UCP::ChatID& id) {
  request()->addChat(id);
  ++chatCount;
}

void UCPResolveRequest::onOk(UCP::PKT::Ok* ok) {
  if (!netClient->uiClient || !netClient->resolver) {
    VXLOG(Log::DBG, "UCC::UI::UCPResolveRequest::onOk ignored for NC %p",
          static_cast<void*>(netClient.get()));
    return;
  }
  DefaultResolver* r = static_cast<DefaultResolver*>(netClient->resolver.get());
  // cancelRequest zeroes pendingRequestId and a newer request overwrites it, so the late answer of
  // an abandoned request ends here.
  if (r->pendingRequestId != cookie()) {
    VXLOG(Log::DBG, "UCC::UI::UCPResolveRequest::onOk ignored request %u (pending %u)", cookie(),
          r->pendingRequestId);
    return;
  }
  VXLOG(Log::DBG, "UCC::UI Process resolve response for request %u ...", cookie());
  r->pendingRequestId = 0;
  // Applying the records and finishing the cycle may make the client let go of its resolver; this
  // reference keeps r valid to the end.
  RefObj::Ptr<Resolver> hold(r);
  processResponse(ok->begin(), r);
  r->onResolveRequestDone();
}

// A record is recognised by its opening key, K_CHAT_ID or K_USER_ID, and its loader then consumes
// the entries up to and including the closing marker. Other entries are skipped one at a time
// until such a key turns up, so each turn of the loop moves the iterator forward.
void UCPResolveRequest::processResponse(UCP::PKT::KVPacket::Iterator it, Resolver* r) {
  while (it.isValid()) {
    if (it.isMarker()) {
      it.next();
      continue;
    }
    switch (it.key()) {
    case K_CHAT_ID: {
      AChatInfo::Info record;
      uint64_t la = 0;
      if (!loadChatInfo(it, record, la, r)) break;
      VXLOG(Log::DBG, "UCC::UI reseive resolve response for chat %s", logCid(record.id).c_str());
      if (AChatInfo* c = r->findChat(record.id))
        static_cast<UCPChatInfo*>(c)->moveInfo(record, r, la);
      else
        VXLOG(Log::PNC, "UCC::UI chat object %s not found", logCid(record.id).c_str());
      break;
    }
    case K_USER_ID:
      loadUserInfo(it, r);
      break;
    default:
      VXLOG(Log::PNC, "UCC::UI skip entry 0x%08x in resolve response", it.keyWord());
      it.next();
      break;
    }
  }
}

void UCPResolveRequest::onError(ProgressStatus& status) {
  if (!netClient->uiClient || !netClient->resolver) {
    VXLOG(Log::DBG, "UCC::UI::UCPResolveRequest::onError ignored for NC %p",
          static_cast<void*>(netClient.get()));
    return;
  }
  DefaultResolver* r = static_cast<DefaultResolver*>(netClient->resolver.get());
  if (r->pendingRequestId != cookie()) {
    VXLOG(Log::DBG, "UCC::UI::UCPResolveRequest::onError ignored request %u (pending %u)", cookie(),
          r->pendingRequestId);
    return;
  }
  r->pendingRequestId = 0;
  RefObj::Ptr<Resolver> hold(r);
  r->onResolveRequestFailed(status.errorCode, status.errorText);
}

void UCPResolveRequest::loadUserInfo(UCP::PKT::KVPacket::Iterator& it, Resolver* r) {
  AUserInfo::Info rec;
  for (; it.isValid(); it.next()) {
    if (it.isMarker()) {
      it.next();
      break;
    }
    switch (it.key()) {
    case K_USER_ID:
      rec.uid = it.u64();
      break;
    case K_DISPLAY_NAME:
      it.getStr(rec.displayName);
      break;
    case K_FIRST_NAME:
      it.getStr(rec.firstName);
      break;
    case K_LAST_NAME:
      it.getStr(rec.lastName);
      break;
    case K_EMAIL:
      it.getStr(rec.email);
      break;
    case K_PHONE:
      it.getStr(rec.phone);
      break;
    case K_PROFILE:
      it.getStr(rec.profile);
      break;
    default:
      VXLOG(Log::WRN, "UCC::UI::UCPResolveRequest skip entry 0x%x (user)", it.keyWord());
      break;
    }
  }
  if (!rec.uid) {
    VXLOG(Log::PNC, "UCC::UI unknown UID received in resolve response");
    return;
  }
  if (ANetUserInfo* u = r->findUser(rec.uid))
    static_cast<UCPUserInfo*>(u)->moveInfo(rec);
  else
    VXLOG(Log::PNC, "UCC::UI user %lu not found", ul(rec.uid));
}

bool UCPResolveRequest::loadChatInfo(UCP::PKT::KVPacket::Iterator& it, AChatInfo::Info& rec,
                                     uint64_t& la, Resolver* r) {
  UCP::ChatID id = UCP::UNKNOWN_CID;
  while (it.isValid()) {
    if (it.isMarker()) {
      it.next();
      break;
    }
    switch (it.key()) {
    case K_CHAT_ID:
      id = it.cid();
      break;
    case K_LAST_ACTIVITY:
      la = it.u64();
      break;
    case K_VERSION:
      rec.version = it.u64();
      break;
    case K_TITLE:
      it.getStr(rec.title);
      break;
    case K_UUID:
      it.getStr(rec.uuid);
      break;
    case K_FLAGS:
      rec.flags = it.u32();
      break;
    case K_MY_MRS_VAL:
      rec.myMrs.val = it.u64();
      break;
    case K_MY_MRS_TS:
      rec.myMrs.ts = it.u64();
      break;
    case K_MEMBERS: {
      Utils::EConstData d;
      it.getData(d);
      const uint8_t* p = static_cast<const uint8_t*>(d.data());
      // Members are packed 24 bytes apiece: uid, val and ts, eight bytes each. A block of 50 bytes
      // gives n = 2, and its last two bytes are ignored. A repeated uid overwrites the earlier
      // values.
      for (size_t n = d.size() / 24, i = 0; i < n; ++i, p += 24) {
        MRSInfo& m = rec.members[le64(p)];
        m.val = le64(p + 8);
        m.ts = le64(p + 16);
      }
      break;
    }
    case K_GUESTS: {
      // The guest list is nested in the chat record and closed by a marker of its own, which is
      // consumed here; the outer loop then goes on with the rest of the chat's entries.
      it.next();
      while (it.isValid()) {
        if (it.isMarker()) {
          it.next();
          break;
        }
        GuestInfo g;
        // The loop counts on loadInfo to move the iterator. It therefore runs even for a guest
        // that is dropped below, to get past its entries.
        g.loadInfo(it);
        if (id == UCP::UNKNOWN_CID) {
          VXLOG(Log::PNC, "UCC::UI::UCPResolveRequest guests list before chat ID");
          continue;
        }
        AGuestInfo* guest = r->requestGuest(id, g.id);
        if (rec.addGuest(guest)) guest->syncInfo(g);
      }
      continue; // positioned after the list already
    }
    default:
      VXLOG(Log::WRN, "UCC::UI::UCPResolveRequest skip entry 0x%x (chat)", it.keyWord());
      break;
    }
    it.next();
  }
  if (id == UCP::UNKNOWN_CID) return false;
  rec.id = id;
  return true;
}

} // namespace UI
} // namespace UCC
