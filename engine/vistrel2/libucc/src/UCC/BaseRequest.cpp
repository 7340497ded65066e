/*
 * Carries one outgoing packet from its cookie to its result. postExec() moves the work to the
 * io_context, where exec() either sends the packet and registers the request with the transport,
 * or fails it on the spot. Answers enter through onResponse(), which sorts them by packet type;
 * the Ok and Error paths fill a ProgressStatus with loadOK() or loadErr() and end in the hooks
 * onSuccess() and onError(). The remaining functions move contact data between packet entries and
 * plain records.
 */
#include "UCC/BaseRequest.h"

#include "Log/Log.h"
#include "UCC/ClientImpl.h"
#include "UCC/ContactStatus.h"
#include "UCP/PKT/Packets.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace UCC {

using namespace UCP;
using namespace UCP::PKT;

BaseRequest::BaseRequest(const char* name_, ClientImpl* client_, BasePacket* packet_)
    : name(name_), client(client_), packet(packet_) {
  packet->setCookie(client->transport.nextCookie());
  VXLOG(Log::MA2, "UCC::%s[%p]::BaseRequest(%u)", name, static_cast<void*>(this), packet->cookie());
}

BaseRequest::~BaseRequest() {
  VXLOG(Log::MA2, "UCC::%s[%p]::~BaseRequest(%u)", name, static_cast<void*>(this),
        packet->cookie());
  packet->release();
}

// The default hooks ignore the outcome, so a subclass overrides only those it needs: onSuccess()
// and onError() for a parsed status, onOk() and onErr() for the packet itself.
void BaseRequest::onSuccess(ProgressStatus&) {}
void BaseRequest::onError(ProgressStatus&) {}
void BaseRequest::onOther(BasePacket*) {}

void BaseRequest::onOk(Ok* ok) {
  ProgressStatus status(PS_DONE);
  loadOK(status, ok);
  onSuccess(status);
}

void BaseRequest::onErr(PKT::Error* error) {
  ProgressStatus status(PS_FAILED);
  loadErr(status, error);
  onError(status);
}

// Nothing may touch the request after this call, which is why exec() does nothing more once it has
// made it.
void BaseRequest::destroyRequest() {
  delete this;
}

bool BaseRequest::onResponse(BasePacket* p) {
  switch (p->type()) {
  case PT_OK:
    onOk(static_cast<Ok*>(p));
    break;
  case PT_ERROR:
    onErr(static_cast<PKT::Error*>(p));
    break;
  default:
    onOther(p);
    break;
  }
  // Read after the handler has run, so the packet has to outlive the dispatch.
  return p->hasFlag(PF_FINAL);
}

void BaseRequest::exec() {
  if (client->getState() == CS_ESTABLISHED) {
    // A reference for the send, apart from the one the destructor releases.
    packet->addRef();
    // Requests posted behind this one run before a deferred write start and
    // leave with it in one write; the last of a burst, or a lone one, starts
    // the write at once instead of one loop turn later.
    client->transport.send(packet, client->postedExecs.load(std::memory_order_relaxed) == 0);
    client->transport.addRequest(this);
    return;
  }
  abort();
  destroyRequest();
}

void BaseRequest::postExec() {
  ClientImpl::Ptr hold(client);
  // Counted before the post, so the handler's decrement can't come first. The handler takes itself
  // off before exec(): of three waiting requests the first sees 2, the second 1 and the last 0.
  client->postedExecs.fetch_add(1, std::memory_order_relaxed);
  boost::asio::post(client->getIOContext(), Utils::poolBound([this, hold] {
                      client->postedExecs.fetch_sub(1, std::memory_order_relaxed);
                      exec();
                    }));
}

// Only reports the failure, without a packet and so without onErr(); destroying the request is
// left to the caller.
void BaseRequest::abort() {
  ProgressStatus status(PS_FAILED);
  status.errorCode = ERR_ABORTED;
  status.errorText = "Command aborted";
  onError(status);
}

void loadOK(ProgressStatus& status, Ok* ok) {
  KVPacket::Iterator it = ok->begin();
  loadOK(status, it);
}

void loadOK(ProgressStatus& status, KVPacket::Iterator& it) {
  for (; it.isValid(); it.next()) {
    const uint32_t key = it.key();
    const uint32_t type = it.type();
    switch (key) {
    case KN_UID:
      // A plain number fills just the first half of the id, while a chat id entry fills it whole.
      if (type == KT_U64) {
        status.objectId.first = it.u64();
      } else if (type == KT_CHATID) {
        it.cid(status.objectId);
      } else {
        VXLOG(Log::PNC, "UCC:: Unsuported Object ID type in OK packet (0x%08X)", it.keyWord());
      }
      break;
    case KN_CHAT_ID:
      it.cid(status.objectId);
      status.objectKind = status.objectId.type();
      break;
    // A 32-bit entry replaces the low half only: 0x100000005 followed by a 32-bit 7 gives
    // 0x100000007.
    case KN_CODE:
      if (type == KT_U64)
        status.value = it.u64();
      else if (type == KT_U32)
        status.value = (status.value & 0xFFFFFFFF00000000ull) | it.u32();
      else
        VXLOG(Log::PNC, "UCC:: Unsuported Value type in OK packet (0x%08X)", it.keyWord());
      break;
    case KN_TIME:
    case KN_RESULT_TIME:
      status.timestamp = it.u64();
      break;
    default:
      break;
    }
  }
}

void loadErr(ProgressStatus& status, PKT::Error* error) {
  KVStr kv;
  error->parse(kv);
  // The bit is added to each code read from an Error packet; abort() stores its local code without
  // it.
  status.errorCode = kv.code | ERR_SERVER_BIT;
  status.errorText = kv.text.str();
}

void loadContactInfo(ContactInfo& info, KVPacket::Iterator& it) {
  // Fields without an entry keep what the record held before, so the caller decides what they
  // start from.
  for (; it.isValid() && it.key() != 0; it.next()) {
    switch (it.key()) {
    case KN_UID:
      info.uid = it.u64();
      break;
    case KN_AID:
      info.aid = it.u32();
      break;
    case KN_NAME:
      it.getStr(info.displayName);
      break;
    case KN_FIRST_NAME:
      it.getStr(info.firstName);
      break;
    case KN_LAST_NAME:
      it.getStr(info.lastName);
      break;
    case KN_EMAIL:
      it.getStr(info.email);
      break;
    case KN_PROFILE:
      it.getStr(info.profile);
      break;
    default:
      VXLOG(Log::PNC, "UCC:: skip entry 0x%08x in contact info", it.keyWord());
      break;
    }
  }
}

void saveContactStatus(ClientStatus* p, const ContactStatus& status) {
  // Clears the words at 16, 20, 24 and 28 before the setters run, so the zeros can't overwrite a
  // value just set.
  for (unsigned off = 16; off < 32; off += 4)
    p->putU32(off, 0);
  p->setPriority(static_cast<uint32_t>(status.priority));
  p->setPresence(status.code);
  p->setConfStatus(status.confStatus);
  p->kvAddStr(KN_NAME, status.show);
  p->kvAddStr(KN_DESCRIPTION, status.text);
}

void loadContactStatus(ContactStatus& status, ClientStatus* p) {
  // Undoes the cast made when saving: a priority of -1 travels as 0xFFFFFFFF and comes back as -1.
  status.priority = static_cast<int32_t>(p->priority());
  status.code = static_cast<ContactStatusCode>(p->presence());
  status.confStatus = p->confStatus();
  KVStruct kv;
  p->parse(kv);
  status.show = kv.name.str();
  status.text = kv.message.str();
}

} // namespace UCC
