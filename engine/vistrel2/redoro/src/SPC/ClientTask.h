#pragma once

// Deferred work of the I/O side: a task waits in the network client's list
// for the client or its number to become ready, writes its command then (and
// again after every new registration), and completes on the service's
// confirming record.

#include "Exception/RefObj.h"
#include "SPP/Misc.h"

#include <string>

namespace SPC {

class NetClient;

class ClientTask : public RefObj {
public:
  explicit ClientTask(const char* name);
  ~ClientTask() override;

  // True: the task wrote a command (the caller flushes).
  virtual bool onClientReady(NetClient* nc);
  virtual bool onNumberReady(NetClient* nc);
  virtual void onConnectionLost(NetClient* nc);
  // True: the task is complete.
  virtual bool onSMS(const SPP::SMSMessage& msg);

  ClientTask* prev;
  ClientTask* next;
  const char* name;
};

class DeleteSMSTask : public ClientTask {
public:
  DeleteSMSTask(const std::string& id, const std::string& phone);
  bool onNumberReady(NetClient* nc) override;
  bool onSMS(const SPP::SMSMessage& msg) override;

  std::string id;
  std::string phone;
};

class DropSMSChatTask : public ClientTask {
public:
  explicit DropSMSChatTask(const std::string& phone);
  bool onNumberReady(NetClient* nc) override;
  // Completes on a whole-chat confirmation for its own number; a
  // confirmation that names no waiting drop goes to the oldest drop (the
  // network client decides, see NetClient::io_onSMSTasks).
  bool onSMS(const SPP::SMSMessage& msg) override;

  std::string phone;
};

} // namespace SPC
