#pragma once

// A personal invitation on the UI side, sent or received: an id, an
// application text and a lifetime; it ends with an answer, a withdrawal or
// a time-out, each sent to the other user as a status record. UI thread.

#include "Exception/RefObj.h"
#include "UCC/Client.h"
#include "UCC/UI/UITimer.h"

#include <cstdint>
#include <string>

namespace UCC {
namespace UI {

class NetClient;

enum : uint32_t {
  PIS_ACCEPTED = 2,
  PIS_DECLINED = 3,
  PIS_CANCELLED = 4,
  PIS_EXPIRED = 5,
  PIS_TIMED_OUT_HERE = 6,
};

class APersonalInvite : public RefObj {
public:
  class Timer : public UITimer {
  public:
    explicit Timer(APersonalInvite* invite);
    bool onTick() override;

    APersonalInvite* const invite;
    // The wait the lifetime asks for (milliseconds, before any scale).
    uint64_t startValueMs = 0;
  };

  APersonalInvite(NetClient* netClient, const PersonalInviteInfo& info, bool local);
  ~APersonalInvite() override;

  uint64_t fromUID() const;
  uint64_t toUID() const;
  void accept() { answer(PIS_ACCEPTED); }
  void decline() { answer(PIS_DECLINED); }
  void cancel() { answer(PIS_CANCELLED); }
  void stopTimer();
  void postDestroy();
  // Sends {peer, id, status} to the other user.
  void sendStatus(uint32_t status);

  APersonalInvite* prev = nullptr;
  APersonalInvite* next = nullptr;
  RefObj::Ptr<NetClient> netClient;
  const bool local;
  const bool outgoing;
  const std::string id;
  const uint64_t peer;
  // The signed-in user's id when the invitation was made.
  const uint64_t myUID;
  const std::string data;
  const uint32_t lifetime;
  const uint32_t createdAt;
  Timer* timer = nullptr; // counted

  static std::atomic<int32_t> s_objectsCount;

private:
  void answer(uint32_t status);
};

} // namespace UI
} // namespace UCC
