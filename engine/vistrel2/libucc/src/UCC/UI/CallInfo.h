#pragma once

// The current call of a chat: the latest conference invitation of the call,
// the conference details it carries (a JSON text), my own state in the call
// and that state as recorded in the user data of the call's chat message.
// UI thread only.

#include "Exception/RefObj.h"
#include "UCC/ConfInvite.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace UCC {
namespace UI {

class AChat;

class ACallInfo : public RefObj {
public:
  explicit ACallInfo(ConfInvite* invite);
  ~ACallInfo() override;
  ACallInfo(const ACallInfo&) = delete;
  ACallInfo& operator=(const ACallInfo&) = delete;

  // The call has started: its invitation carries an edit time stamp.
  virtual bool isStarted();
  // True when the invitation belongs to this call, which then takes it.
  virtual bool sync(ConfInvite* invite) = 0;

  // A call state received for me (the message's user data, or my own
  // notice from another device).
  void syncMUDValue(AChat* chat, int state);
  // The same as a per-user call-state JSON.
  void syncMUDJSON(AChat* chat, const std::string& json);
  // Writes my call state into the call message's user data when due.
  void fixUpMUD(AChat* chat);

  // The per-user call-state JSON of a state, byte for byte.
  static std::string callStateJSON(int state);

  ConfInvite* invite = nullptr; // counted, never null
  uint32_t userCallState = 0;
  uint32_t mudValue = 0;
  // Bound to the server's call: invitations are matched by call id, not by
  // call name.
  bool hasDetails = false;

  static std::atomic<int32_t> s_objectsCount;
};

class TCCCallInfo : public ACallInfo {
public:
  // The conference details of the invitation's JSON text.
  struct TCCInfo {
    std::string ciid;
    std::string tccId;
    std::string onlineId;
    std::string accessCode;
    std::string pin;
    std::string token;
    std::string confDid;
    std::string confSbc;

    // Text that is not a JSON object leaves the record as it was (and is
    // not logged: it holds access codes and tokens).
    void parse(const std::string& json);
  };

  explicit TCCCallInfo(ConfInvite* invite);
  bool sync(ConfInvite* invite) override;

  TCCInfo tccInfo;
};

} // namespace UI
} // namespace UCC
