/*
 * Implements the waiting tasks that delete one message or a whole chat. The base class answers
 * false to each event, so a task overrides just the events it needs. Both tasks here write their
 * command in onNumberReady and keep their fields unchanged, so the same command can be written
 * again after a new registration, until onSMS recognises the confirming record.
 */
#include "SPC/ClientTask.h"

#include "Exception/Exception.h"
#include "Log/Log.h"
#include "SPC/Misc.h"
#include "SPC/NetClient.h"

namespace SPC {

// The name is kept as a pointer and used again by the destructor's log line, so it must outlive
// the task; the tasks here pass string literals.
ClientTask::ClientTask(const char* name_) : prev(nullptr), next(nullptr), name(name_) {
  VXLOG(Log::MA1, "SPC::%s[%p]::ClientTask()", name, static_cast<void*>(this));
}

ClientTask::~ClientTask() {
  VXLOG(Log::MA1, "SPC::%s[%p]::~ClientTask()", name, static_cast<void*>(this));
}

bool ClientTask::onClientReady(NetClient*) {
  return false;
}
bool ClientTask::onNumberReady(NetClient*) {
  return false;
}
void ClientTask::onConnectionLost(NetClient*) {}
bool ClientTask::onSMS(const SPP::SMSMessage&) {
  return false;
}

DeleteSMSTask::DeleteSMSTask(const std::string& id_, const std::string& phone_)
    : ClientTask("DeleteSMSTask"), id(id_), phone(phone_) {}

bool DeleteSMSTask::onNumberReady(NetClient* nc) {
  try {
    nc->writer().writeDeleteSMS(id, phone);
  } catch (const Exception& e) {
    // An id the writer refuses can never be sent: nothing was written.
    VXLOG(Log::FLT, "SPC::DeleteSMSTask[%p] %s", static_cast<void*>(this), e.what());
    return false;
  }
  return true;
}

// The id alone identifies the message; the phone is needed for the command but is not compared
// here.
bool DeleteSMSTask::onSMS(const SPP::SMSMessage& msg) {
  return msg.status == 5 && msg.id == id;
}

DropSMSChatTask::DropSMSChatTask(const std::string& phone_)
    : ClientTask("DropSMSChatTask"), phone(phone_) {}

bool DropSMSChatTask::onNumberReady(NetClient* nc) {
  nc->writer().writeDeleteSMS(std::string(), phone);
  return true;
}

// Only the incoming number is normalised, so phone must already be in normalised form or the
// comparison fails. A record with status 6 that carries a message id does not match.
bool DropSMSChatTask::onSMS(const SPP::SMSMessage& msg) {
  return msg.status == 6 && msg.id.empty() && normalizePhoneNumber(msg.remote) == phone;
}

} // namespace SPC
