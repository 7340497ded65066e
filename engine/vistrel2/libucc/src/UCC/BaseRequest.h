#pragma once

// A request: one outgoing packet, registered with the transport under the
// packet's cookie, whose answers become ProgressStatus records. The readers
// of Ok and Error answers and of contact records live here too; the roster
// shares the contact ones.

#include "UCC/ProgressStatus.h"
#include "UCP/PKT/BasePacket.h"
#include "Utils/PoolAllocated.h"

#include <cstdint>

namespace UCP {
namespace PKT {
class Ok;
class Error;
class ClientStatus;
} // namespace PKT
} // namespace UCP

namespace UCC {

class ClientImpl;
class ContactInfo;
class ContactStatus;

class BaseRequest : public Utils::PoolAllocated {
public:
  // Takes the caller's reference on the packet and gives it the next cookie.
  BaseRequest(const char* name, ClientImpl* client, UCP::PKT::BasePacket* packet);
  BaseRequest(const BaseRequest&) = delete;
  BaseRequest& operator=(const BaseRequest&) = delete;

  virtual void onSuccess(ProgressStatus& status);
  virtual void onOk(UCP::PKT::Ok* ok);
  virtual void onError(ProgressStatus& status);
  virtual void onErr(UCP::PKT::Error* error);
  virtual void onOther(UCP::PKT::BasePacket* packet);
  virtual ~BaseRequest();
  virtual void destroyRequest();
  // Dispatches one answer; true when it carries PF_FINAL.
  virtual bool onResponse(UCP::PKT::BasePacket* packet);

  // On the io_context: sends and registers when the client is online,
  // otherwise fails with "Command aborted" and destroys itself.
  void exec();
  // Any thread: posts exec() (holding the client).
  void postExec();
  void abort();

  uint32_t cookie() const { return packet->cookie(); }

  const char* const name;
  ClientImpl* const client;
  UCP::PKT::BasePacket* const packet;
};

void loadOK(ProgressStatus& status, UCP::PKT::Ok* ok);
void loadOK(ProgressStatus& status, UCP::PKT::KVPacket::Iterator& it);
void loadErr(ProgressStatus& status, UCP::PKT::Error* error);

// Contact entries up to the next delimiter, which stays unread.
void loadContactInfo(ContactInfo& info, UCP::PKT::KVPacket::Iterator& it);
void saveContactStatus(UCP::PKT::ClientStatus* packet, const ContactStatus& status);
void loadContactStatus(ContactStatus& status, UCP::PKT::ClientStatus* packet);

} // namespace UCC
