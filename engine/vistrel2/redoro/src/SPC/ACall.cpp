/*
 * Keeps the application's picture of one telephone call and turns user operations into commands
 * for the network client. Service records come in through the constructor and sync; operations go
 * out as closures handed to post, and no result is read back here. Conferences are held together
 * by the Master and Slave flags with masterCallId, and slaves are found by walking the client's
 * active calls.
 */
#include "SPC/ACall.h"

#include "Log/Log.h"
#include "SPC/AClient.h"
#include "SPC/Misc.h"
#include "SPC/NetClient.h"
#include "Utils/HRClock.h"

namespace SPC {

ACall::ACall(NetClient* nc, const SPP::CallInfo& info)
    : prev(nullptr), next(nullptr), netClient(nc), flags(0), created(0), id(info.id), dir(info.dir),
      status(info.status), local(info.local), remote(info.remote), remoteName(info.remoteName),
      remoteProfile(info.remoteProfile), masterCallId(0), transferCallId(0) {
  // With id 0 the call stays unconfirmed until its first sync.
  if (info.id) set(Confirmed);
  AClient* c = client();
  created = c ? c->nowSec() : static_cast<uint32_t>(Utils::HRClock::msec64() / 1000);
  destination.set(
      Utils::EString(info.destination.data(), static_cast<unsigned>(info.destination.size())));
  VXLOG(Log::MA1, "SPC::ACall[%p]::ACall(%lu, %i, %i, %s, %s, %s)", static_cast<void*>(this),
        static_cast<unsigned long>(info.id), static_cast<int>(info.dir),
        static_cast<int>(info.status), info.local.c_str(), info.remote.c_str(),
        maskDestination(info.destination).c_str());
}

ACall::~ACall() {
  VXLOG(Log::MA1, "SPC::ACall[%p]::~ACall()", static_cast<void*>(this));
}

AClient* ACall::client() const {
  return netClient ? netClient->client.load() : nullptr;
}

std::string ACall::myPhone() const {
  // The client's copy of the registered number (the network client's own
  // belongs to the I/O side).
  AClient* c = client();
  return c ? c->myNumber() : std::string();
}

// Merges a record field by field: empty or unknown values leave the stored ones alone, so a
// partial record can't wipe what is known. Gaining only Confirmed doesn't count as a change.
bool ACall::sync(const SPP::CallInfo& r) {
  bool changed = false;
  if (id == 0) {
    id = r.id;
    changed = true;
  }
  if (!is(Confirmed)) {
    set(Confirmed);
    VXLOG(Log::INF, "SPC::ACall[%p] %lu confirmed", static_cast<void*>(this),
          static_cast<unsigned long>(id));
  }
  if (r.status != SPP::CSUnknown && r.status != status) {
    VXLOG(Log::EVT, "SPC::ACall[%p] status changed from %i to %i", static_cast<void*>(this),
          static_cast<int>(status), static_cast<int>(r.status));
    status = r.status;
    changed = true;
  }
  // Pointers are paired so that the assignment reaches the members rather than copies of them.
  for (auto p : {std::make_pair(&remote, &r.remote), std::make_pair(&remoteName, &r.remoteName),
                 std::make_pair(&remoteProfile, &r.remoteProfile)}) {
    if (!p.second->empty() && *p.second != *p.first) {
      *p.first = *p.second;
      changed = true;
    }
  }
  if (!r.destination.empty() && r.destination != destination.text()) {
    // Logged masked because a destination can hold a meeting's pin, as in moveToMeeting.
    VXLOG(Log::EVT, "SPC::ACall[%p] destination changed from [%s] to [%s]",
          static_cast<void*>(this), maskDestination(destination.text()).c_str(),
          maskDestination(r.destination).c_str());
    destination.set(
        Utils::EString(r.destination.data(), static_cast<unsigned>(r.destination.size())));
    changed = true;
  }
  return changed;
}

// The closure captures a copy of the command and no pointer to this call, so it doesn't depend on
// the call still existing when it runs.
void ACall::sendAccept(const std::string& phone, const std::string& dest) {
  SPP::AcceptCall cmd{id, phone, dest};
  netClient->post([cmd](NetClient* nc) { nc->io_acceptCall(cmd); });
}

void ACall::accept(const std::string& text) {
  if (!text.empty())
    destination.set(Utils::EString(text.data(), static_cast<unsigned>(text.size())));
  sendAccept(myPhone(), destination.text());
}

// Sends the same command as accept but with an empty phone; mergeCalls uses this form for an
// established call.
void ACall::setDestination(const std::string& text) {
  destination.set(Utils::EString(text.data(), static_cast<unsigned>(text.size())));
  sendAccept(std::string(), destination.text());
}

// Meeting 123 with pin 45 is sent as the DTN_MEETING prefix and ":123_45". The stored destination
// changes only when sync sees a record with a new one.
void ACall::moveToMeeting(const std::string& meetingId, const std::string& pin) {
  sendAccept(myPhone(), DTN_MEETING.str() + ":" + meetingId + "_" + pin);
}

// A master's slaves are either dropped with it or handed to one of their own, which is then
// returned; otherwise the result is null.
ACall* ACall::drop(bool withSlaves) {
  set(DropRequested);
  ACall* result = nullptr;
  if (is(Master)) {
    if (withSlaves) {
      if (AClient* c = client())
        for (ACall* s = c->activeCalls().first(); s; s = c->activeCalls().next(s))
          if (s->is(Slave) && s->masterCallId == id) s->drop(false);
    } else {
      result = selectNewMaster();
    }
  }
  SPP::DropCall cmd{id, myPhone()};
  netClient->post([cmd](NetClient* nc) { nc->io_dropCall(cmd); });
  if (!is(Confirmed)) {
    if (AClient* c = client()) {
      // The closure holds references to both objects so that they live until it runs; the client
      // is loaded again inside because it may be gone by then.
      RefObj::Ptr<NetClient> nc = netClient;
      RefObj::Ptr<ACall> self(this);
      c->ui_postUICall([nc, self] {
        if (AClient* cl = nc->client.load()) cl->onUnconfirmedCallDroped(self.get());
      });
    }
  }
  return result;
}

// Treats slaves as drop does, but leaves DropRequested unset and gives no notice for an
// unconfirmed call.
ACall* ACall::detach(bool withSlaves) {
  ACall* result = nullptr;
  if (is(Master)) {
    if (withSlaves) {
      if (AClient* c = client())
        for (ACall* s = c->activeCalls().first(); s; s = c->activeCalls().next(s))
          if (s->is(Slave) && s->masterCallId == id) s->detach(false);
    } else {
      result = selectNewMaster();
    }
  }
  SPP::DropCall cmd{id, myPhone()};
  netClient->post([cmd](NetClient* nc) { nc->io_detachCall(cmd); });
  return result;
}

void ACall::blindTransfer(const std::string& number) {
  checkNumberToDial(number);
  const uint64_t callId = id;
  netClient->post([callId, number](NetClient* nc) { nc->io_blindTransfer(callId, number); });
}

// The new call is started from a copy of the request that carries this call's id, so the caller's
// request stays unchanged. Without a client no call is started and the result is null.
ACall* ACall::startWarmTransfer(const StartCallRequest& request) {
  // A refused number leaves this call as it was.
  checkNumberToDial(request.to);
  set(TransferLeg);
  StartCallRequest copy = request;
  copy.transferCallId = id;
  AClient* c = client();
  if (!c) return nullptr;
  ACall* b = c->startCall(copy);
  transferCallId = b->id;
  return b;
}

void ACall::setTransferCallId(unsigned long other) {
  transferCallId = other;
  set(TransferLeg);
}

// The partner's id goes first and this call's second, so the order depends on the leg this is
// called on; transferCalls takes it from its arguments.
void ACall::completeWarmTransfer() {
  const uint64_t a = transferCallId, b = id;
  netClient->post([a, b](NetClient* nc) { nc->io_completeWarmTransfer(a, b); });
}

void ACall::transferCalls(ACall* a, ACall* b) {
  const uint64_t x = a->id, y = b->id;
  a->netClient->post([x, y](NetClient* nc) { nc->io_completeWarmTransfer(x, y); });
}

// Joins two calls into one conference: a slave may first be replaced by its master, then roles are
// set and destinations sent. The client is told last, when flags and ids already agree.
void ACall::mergeCalls(ACall* a, ACall* b) {
  AClient* c = a->client();
  if (!c) return;
  auto resolve = [c](ACall*& x) {
    ACall* m = c->findCall(x->masterCallId);
    if (m) {
      VXLOG(Log::INF, "SPC:: Select master call %p %016lX for slave call %p %016lX",
            static_cast<void*>(m), static_cast<unsigned long>(m->id), static_cast<void*>(x),
            static_cast<unsigned long>(x->id));
      x = m;
    } else {
      VXLOG(Log::FLT, "SPC:: Master call %016lX not found for slave call %p %016lX",
            static_cast<unsigned long>(x->masterCallId), static_cast<void*>(x),
            static_cast<unsigned long>(x->id));
    }
  };
  // At most one side is replaced by its master, and not when the other side is a master already.
  if (a->is(Slave) && !b->is(Master))
    resolve(a);
  else if (b->is(Slave) && !a->is(Master))
    resolve(b);
  ACall* master;
  // The first call has precedence: its flag or conference destination decides before the second is
  // looked at, and it is also taken when neither has one.
  if (a->is(Master) || a->destination.type() == DT_GCCONF)
    master = a;
  else if (b->is(Master) || b->destination.type() == DT_GCCONF)
    master = b;
  else
    master = a;
  ACall* slave = master == a ? b : a;
  VXLOG(Log::INF, "SPC:: Merge call %p %016lX to %p %016lX", static_cast<void*>(slave),
        static_cast<unsigned long>(slave->id), static_cast<void*>(master),
        static_cast<unsigned long>(master->id));
  bool notifyMaster = false;
  if (!master->is(Master)) {
    master->set(Master);
    notifyMaster = true;
  }
  slave->set(Slave);
  slave->masterCallId = master->id;
  auto apply = [](ACall* call, const std::string& dest) {
    if (call->status == SPP::CSEstablished)
      call->setDestination(dest);
    else
      call->accept(dest);
  };
  // A master outside a conference is moved to one named by its current value, e.g. 77 gives the
  // DTN_GCCONF prefix and ":77". This must come before the slave's turn, which sends the master's
  // updated text.
  if (master->destination.type() != DT_GCCONF) {
    apply(master, DTN_GCCONF.str() + ":" + master->destination.value().str());
    notifyMaster = true;
  }
  apply(slave, master->destination.text());
  if (notifyMaster) c->onCallChanged(master);
  c->onCallChanged(slave);
}

// The first slave in list order is promoted and later ones are pointed at it: of A, B and C, A
// becomes master and B and C get A's id. With no slaves the result is null and just this call's
// flag is cleared.
ACall* ACall::selectNewMaster() {
  ACall* newMaster = nullptr;
  if (AClient* c = client()) {
    for (ACall* s = c->activeCalls().first(); s; s = c->activeCalls().next(s)) {
      if (s == this || !s->is(Slave) || s->masterCallId != id) continue;
      if (!newMaster) {
        newMaster = s;
        s->masterCallId = 0;
        s->clear(Slave);
        s->set(Master);
      } else {
        s->masterCallId = newMaster->id;
      }
      c->onCallChanged(s);
    }
  }
  clear(Master);
  return newMaster;
}

std::string ACall::voipSBC() const {
  AClient* c = client();
  return c ? c->sbc() : std::string();
}

std::string ACall::voipHostDID() const {
  return voipParticipantDID() + "_host";
}

// A conference DID of 100 and a destination value of 77 give "100_77", to which the host form adds
// "_host". Without a client the part before the underscore is empty.
std::string ACall::voipParticipantDID() const {
  AClient* c = client();
  return (c ? c->confDID() : std::string()) + "_" + destination.value().str();
}

} // namespace SPC
