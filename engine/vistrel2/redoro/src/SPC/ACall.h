#pragma once

// One telephone call as the application sees it: the values of the service's
// call records, and the user operations, each of which becomes one command
// written by the network client.

#include "Exception/RefObj.h"
#include "SPC/Misc.h"
#include "SPC/Types.h"
#include "SPP/Misc.h"

#include <cstdint>
#include <string>

namespace SPC {

class NetClient;
class AClient;

class ACall : public RefObj {
public:
  enum Flags : uint32_t {
    Confirmed = 0x1,
    DropRequested = 0x2,
    Master = 0x4,
    Slave = 0x8,
    TransferLeg = 0x10,
  };

  ACall(NetClient* netClient, const SPP::CallInfo& info);
  ~ACall() override;

  bool sync(const SPP::CallInfo& info);
  void accept(const std::string& destination);
  void setDestination(const std::string& destination);
  void moveToMeeting(const std::string& meetingId, const std::string& pin);
  ACall* drop(bool withSlaves);
  ACall* detach(bool withSlaves);
  // Both refuse a number holding a control byte as startCall does.
  void blindTransfer(const std::string& number);
  ACall* startWarmTransfer(const StartCallRequest& request);
  void setTransferCallId(unsigned long id);
  void completeWarmTransfer();
  static void transferCalls(ACall* a, ACall* b);
  static void mergeCalls(ACall* a, ACall* b);
  ACall* selectNewMaster();
  std::string voipSBC() const;
  std::string voipHostDID() const;
  std::string voipParticipantDID() const;

  bool is(Flags f) const { return (flags & f) != 0; }
  void set(Flags f) { flags |= f; }
  void clear(Flags f) { flags &= ~static_cast<uint32_t>(f); }

  ACall* prev;
  ACall* next;
  RefObj::Ptr<NetClient> netClient;
  uint32_t flags;
  uint32_t created;
  uint64_t id;
  SPP::Direction dir;
  SPP::CallStatus status;
  std::string local;
  std::string remote;
  std::string remoteName;
  std::string remoteProfile;
  Destination destination;
  uint64_t masterCallId;
  uint64_t transferCallId;

private:
  AClient* client() const;
  void sendAccept(const std::string& phone, const std::string& dest);
  std::string myPhone() const;
};

} // namespace SPC
