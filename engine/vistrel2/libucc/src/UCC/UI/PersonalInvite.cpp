/*
 * Runs the life of one invitation on the UI side, from the optional timer started at construction
 * to the status sent to the peer. An answer takes the object off the UI client first and sends its
 * status afterwards. A time-out tells the UI client and then sends the expired status. The timer
 * is stopped on either removal or destruction.
 */
#include "UCC/UI/PersonalInvite.h"

#include "Log/Log.h"
#include "UCC/UI/AClient.h"
#include "UCC/UI/NetClient.h"
#include "Utils/HRClock.h"

#include <algorithm>

namespace UCC {
namespace UI {

std::atomic<int32_t> APersonalInvite::s_objectsCount{0};

// A local invitation waits two seconds longer. With a lifetime of 30 that is 32000 ms, and a scale
// of 50 percent makes it 16000. The result is kept between 1 and UINT32_MAX before it is narrowed
// for start().
APersonalInvite::Timer::Timer(APersonalInvite* i) : UITimer(i->netClient.get()), invite(i) {
  singleShot = true;
  // 64 bits: (lifetime + 2) * 1000 wraps in 32 for long lifetimes.
  startValueMs = (static_cast<uint64_t>(i->lifetime) + (i->local ? 2 : 0)) * 1000;
  AClient* ui = netClient->uiClient;
  const uint64_t scaled = startValueMs * (ui ? ui->inviteTimeScalePercent : 100) / 100;
  start(static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(scaled, 1), UINT32_MAX)));
}

bool APersonalInvite::Timer::onTick() {
  // The timer has only a plain pointer, and the handler may drop the last counted reference before
  // the status is sent.
  RefObj::Ptr<APersonalInvite> hold(invite);
  if (AClient* ui = netClient->uiClient) ui->onPersonalInviteTimer(invite);
  invite->sendStatus(PIS_EXPIRED);
  return false;
}

// The peer is picked by the outgoing flag, so that flag must stay declared before it in the class:
// members are initialized in declaration order.
APersonalInvite::APersonalInvite(NetClient* nc, const PersonalInviteInfo& info, bool isLocal)
    : netClient(nc), local(isLocal),
      outgoing(info.senderUID == (nc->uiClient ? nc->uiClient->myUID : 0)), id(info.uuid),
      peer(outgoing ? info.peerUID : info.senderUID), myUID(nc->uiClient ? nc->uiClient->myUID : 0),
      data(info.data), lifetime(info.lifetime),
      createdAt(static_cast<uint32_t>(Utils::HRClock::msec64() / 1000)) {
  s_objectsCount.fetch_add(1);
  VXLOG(Log::MA1, "UCC::UI::APersonalInvite[%p]::APersonalInvite(%s)", static_cast<void*>(this),
        id.c_str());
  if (lifetime) timer = new Timer(this);
}

APersonalInvite::~APersonalInvite() {
  VXLOG(Log::MA1, "UCC::UI::APersonalInvite[%p]::~APersonalInvite()", static_cast<void*>(this));
  stopTimer();
  s_objectsCount.fetch_sub(1);
}

uint64_t APersonalInvite::fromUID() const {
  return outgoing ? myUID : peer;
}

uint64_t APersonalInvite::toUID() const {
  return outgoing ? peer : myUID;
}

// Clearing the pointer makes a repeated call harmless, as when the destructor follows
// postDestroy().
void APersonalInvite::stopTimer() {
  if (!timer) return;
  timer->stop();
  timer->release();
  timer = nullptr;
}

void APersonalInvite::postDestroy() {
  stopTimer();
  AClient* ui = netClient->uiClient;
  if (!ui) return;
  // Readable until the current UI call chain has ended.
  RefObj::Ptr<APersonalInvite> hold(this);
  ui->uiPostUICall([hold] {});
  ui->delPersonalInvite(this);
}

void APersonalInvite::sendStatus(uint32_t status) {
  PersonalInviteInfo r;
  r.peerUID = peer;
  r.uuid = id;
  r.status = status;
  if (netClient->uccClient) netClient->uccClient->sendPersonalInvite(r);
}

void APersonalInvite::answer(uint32_t status) {
  // Removal may drop the last other reference, while sendStatus() still reads the peer and id.
  RefObj::Ptr<APersonalInvite> hold(this);
  postDestroy();
  sendStatus(status);
}

} // namespace UI
} // namespace UCC
