/*
 * Builds the Login packet and applies the server's answer. An accepted answer starts with the
 * user's own contact, followed by settings that go to the client and the transport as they are
 * read; only then does PF_FINAL decide how far the login has come. A refusal is raised as an error
 * and ends the connection.
 */
#include "UCC/LoginRequest.h"

#include "Log/Log.h"
#include "UCC/ClientImpl.h"
#include "UCP/PKT/Packets.h"
#include "UCP/Records.h"

namespace UCC {

using namespace UCP;
using namespace UCP::PKT;

namespace {

// Sized as the three strings plus 72 bytes for the rest: lengths 10, 20 and 30 give 132.
Login* buildLogin(const ELoginInfo& info) {
  Login* p = new Login(info.login.length() + info.password.length() + info.device.length() + 72u);
  info.save(*p);
  return p;
}

} // namespace

LoginRequest::LoginRequest(ClientImpl* client_, const ELoginInfo& info)
    : BaseRequest("LoginRequest", client_, buildLogin(info)) {}

void LoginRequest::onOk(Ok* ok) {
  ContactInfo::Ptr contact(new ContactInfo, RefCounting::Adopt);
  KVPacket::Iterator it = ok->begin();
  loadContactInfo(*contact, it);
  // Steps over the entry where loadContactInfo stopped; the settings start behind it.
  if (it.isValid()) it.next();
  for (; it.isValid(); it.next()) {
    switch (it.key()) {
    case KN_ROSTER_TYPE:
      client->rosterType = it.u32();
      VXLOG(Log::DBG, "UCC:: Roster type is: %u", client->rosterType.load());
      break;
    case KN_TIMEOUT: {
      const uint32_t seconds = it.u32();
      if (seconds) {
        VXLOG(Log::DBG, "UCC:: Set connection timeout to %u sec", seconds);
        client->transport.setCurrentSessionTimeout(seconds);
      } else {
        VXLOG(Log::PNC, "UCC:: Ignore zero connection timeout");
      }
      break;
    }
    case KN_TIME:
      client->setServerTime(it.u64());
      break;
    default:
      VXLOG(Log::PNC, "UCC:: Skip entry 0x%08x in Login OK response", it.keyWord());
      break;
    }
  }
  VXLOG(Log::DBG, "UCC:: My Contact %lu:%u, [%s] [%s] [%s]",
        static_cast<unsigned long>(contact->uid), contact->aid, contact->displayName.c_str(),
        contact->firstName.c_str(), contact->lastName.c_str());
  if (ok->hasFlag(PF_FINAL)) {
    client->transport.onAuthSuccess(contact.get());
  } else {
    client->setMyInfo(contact.get());
    client->setState(CS_LOGGED_IN);
  }
}

// ERR_SERVER_BIT marks the code as the server's own. The error is raised before the close, so the
// refusal is reported first.
void LoginRequest::onErr(PKT::Error* error) {
  KVStr kv;
  error->parse(kv);
  VXLOG(Log::FLT, "UCC:: Login failed %u: %.*s", kv.code, static_cast<int>(kv.text.length()),
        kv.text.data());
  client->transport.raiseError(EL_REQUEST, kv.code | ERR_SERVER_BIT, kv.text.str());
  client->transport.closeConnection();
}

} // namespace UCC
