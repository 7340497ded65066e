/*
 * Keeps a chat's view of its current call in step with the invitations and call-state notes that
 * arrive for it. The base class holds the counted invitation and two states: userCallState, my
 * state in the call, and mudValue, what the call message's user data is taken to record; fixUpMUD
 * brings the second up to the first by queueing a MUDAction. The derived class adds the details
 * parsed from the invitation's JSON and decides in sync whether a new invitation replaces the held
 * one.
 */
#include "UCC/UI/CallInfo.h"

#include "Log/Log.h"
#include "UCC/UI/AChat.h"
#include "UCC/UI/ChatActions.h"
#include "Utils/EString.h"
#include "JSON/Entry.h"

#include <cstdio>

namespace UCC {
namespace UI {

namespace {

unsigned long ul(uint64_t v) {
  return static_cast<unsigned long>(v);
}
void* vp(const void* p) {
  return const_cast<void*>(p);
}

// Key texts of the details and of the call-state JSON, set once.
const std::string kCiid = "ciid", kTccId = "tcc_id", kOnlineId = "online_id",
                  kAccessCode = "access_code", kPin = "pin", kToken = "token",
                  kConfSbc = "conf_sbc", kConfDid = "conf_did", kConfAc = "conf_ac",
                  kConfPin = "conf_pin", kType = "type", kCallState = "call_state",
                  kState = "state";

// In place of the details in a log line: they hold access codes and tokens.
const char* const kDetailsMask = "********";

// Parses text as a JSON object; false (and what went wrong) when it is not.
bool parseObject(JSON::Object& o, const std::string& text, std::string& error) {
  // Both ways of failing end in false with a reason for the log: a parse that returns false gives
  // "empty text", one that throws gives the exception's text.
  try {
    if (o.parse(Utils::EString(text))) return true;
    error = "empty text";
  } catch (const std::exception& e) {
    error = e.what();
  }
  return false;
}

} // namespace

// ---------------------------------------------------------------- ACallInfo

std::atomic<int32_t> ACallInfo::s_objectsCount{0};

ACallInfo::ACallInfo(ConfInvite* i) : invite(i) {
  s_objectsCount.fetch_add(1);
  VXLOG(Log::MA1, "UCC::UI::ACallInfo[%p]::ACallInfo()", vp(this));
  invite->addRef();
}

ACallInfo::~ACallInfo() {
  VXLOG(Log::MA1, "UCC::UI::ACallInfo[%p]::~ACallInfo()", vp(this));
  invite->release();
  s_objectsCount.fetch_sub(1);
}

bool ACallInfo::isStarted() {
  return invite->editTimestamp != 0;
}

std::string ACallInfo::callStateJSON(int state) {
  return "{\"type\":\"call_state\", \"state\":\"" + ucs2str(state) + "\"}";
}

void ACallInfo::syncMUDValue(AChat* chat, int state) {
  // Zero stands for unknown and must not wipe a recorded value. Joined sticks as well: later
  // states are dropped until sync sets mudValue back to 0.
  if (state == 0) {
    VXLOG(Log::PNC, "UCC::UI::ACallInfo[%p] ignore unknown MUD value", vp(this));
    return;
  }
  if (mudValue == UCS_JOINED) {
    VXLOG(Log::DBG, "UCC::UI::ACallInfo[%p] ignore MUD value for joined call", vp(this));
    return;
  }
  VXLOG(Log::DBG, "UCC::UI::ACallInfo[%p] set MUD value to %i", vp(this), state);
  mudValue = static_cast<uint32_t>(state);
  if (chat) chat->onCallUpdated(chat->callInfo);
}

void ACallInfo::syncMUDJSON(AChat* chat, const std::string& json) {
  JSON::Object o;
  std::string error;
  if (!parseObject(o, json, error)) {
    VXLOG(Log::PNC, "UCC::UI fail parse MUD [%s]: %s", json.c_str(), error.c_str());
    return;
  }
  if (o.string(kType) != kCallState) {
    VXLOG(Log::PNC, "UCC::UI unknown MUD json [%s]", json.c_str());
    return;
  }
  syncMUDValue(chat, str2ucs(o.string(kState)));
}

// Writes nothing when the record already says joined, when my state is unknown, or when there is
// no call message to attach it to. With mudValue 0, userCallState joined and a nonzero
// callMessageTime it queues one write; a second call then stops at the first test.
void ACallInfo::fixUpMUD(AChat* chat) {
  if (mudValue == UCS_JOINED) {
    VXLOG(Log::DBG, "UCC::UI::ACallInfo[%p] MUD is joined for chat %p", vp(this), vp(chat));
    return;
  }
  if (userCallState == 0) {
    VXLOG(Log::DBG, "UCC::UI::ACallInfo[%p] user call state unknown for chat %p", vp(this),
          vp(chat));
    return;
  }
  if (!invite->callMessageTime) {
    VXLOG(Log::PNC, "UCS::UI need update call state to %i for chat %p, but message id is zero",
          static_cast<int>(userCallState), vp(chat));
    return;
  }
  mudValue = userCallState;
  VXLOG(Log::DBG, "UCC::UI::ACallInfo[%p] set user call state to %i for chat %p", vp(this),
        static_cast<int>(userCallState), vp(chat));
  chat->putAction(new MUDAction(chat, invite->callMessageTime, callStateJSON(userCallState)));
}

// ---------------------------------------------------------------- TCCCallInfo

void TCCCallInfo::TCCInfo::parse(const std::string& json) {
  JSON::Object o;
  std::string error;
  if (!parseObject(o, json, error)) {
    // The parser quotes the text around the fault in brackets: cut it too.
    const size_t quote = error.find(" [");
    if (quote != std::string::npos) error.resize(quote);
    VXLOG(Log::PNC, "Fail parse TCC JSON: [%s]: %s", kDetailsMask, error.c_str());
    return;
  }
  ciid = o.string(kCiid);
  tccId = o.string(kTccId);
  onlineId = o.string(kOnlineId);
  accessCode = o.string(kAccessCode);
  pin = o.string(kPin);
  token = o.string(kToken);
  confSbc = o.string(kConfSbc);
  confDid = o.string(kConfDid);
  // The conf_ac and conf_pin keys are fallbacks, read only when access_code or pin came out empty.
  if (accessCode.empty()) accessCode = o.string(kConfAc);
  if (pin.empty()) pin = o.string(kConfPin);
}

TCCCallInfo::TCCCallInfo(ConfInvite* i) : ACallInfo(i) {
  tccInfo.parse(i->callInfo);
  if (tccInfo.ciid.empty()) tccInfo.ciid = i->callUUID;
  hasDetails = !i->callInfo.empty();
}

// Until the call has details its invitation is matched by callUUID, and the first match supplies
// the timestamp; afterwards the timestamps must be equal. A mismatch returns false with nothing
// changed.
bool TCCCallInfo::sync(ConfInvite* n) {
  if (hasDetails) {
    if (n->timestamp != invite->timestamp) {
      VXLOG(Log::DBG, "UCC::UI different invite id [%016lX] vs [%016lX]", ul(n->timestamp),
            ul(invite->timestamp));
      return false;
    }
  } else {
    if (n->callUUID != invite->callUUID) {
      VXLOG(Log::DBG, "UCC::UI different invite name [%s] vs [%s]", n->callUUID.c_str(),
            invite->callUUID.c_str());
      return false;
    }
    VXLOG(Log::EVT, "UCC::UI call [%s] placed as %lu", n->callUUID.c_str(), ul(n->timestamp));
  }
  // Has to compare before invite is replaced below. Without the reset, a joined record made for
  // the old message would keep fixUpMUD from writing to the new one.
  if (n->callMessageTime != invite->callMessageTime) {
    VXLOG(Log::DBG, "UCC::UI::TCCCallInfo[%p] reset MUD value %s to unknown", vp(this),
          ucs2str(static_cast<int>(mudValue)).c_str());
    mudValue = 0;
  }
  // Counted before the old one is released: n may be the very object already held, and releasing
  // first could destroy it.
  n->addRef();
  invite->release();
  invite = n;
  VXLOG(Log::DBG, "UCC::UI::TCCCallInfo[%p] parse JSON ...", vp(this));
  tccInfo.parse(invite->callInfo);
  if (tccInfo.ciid.empty()) tccInfo.ciid = invite->callUUID;
  VXLOG(Log::DBG, "UCC::UI::TCCCallInfo[%p] sync DONE.", vp(this));
  hasDetails = true;
  return true;
}

} // namespace UI
} // namespace UCC
