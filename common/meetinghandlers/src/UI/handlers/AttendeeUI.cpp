/*
 * Connects the scripts of the meeting window with the attendees of the running session, in both
 * directions. A script call is dispatched by name to a UI method, which looks the attendee up
 * afresh and acts on it, or does nothing if there is none. Notifications travel the other way:
 * each is packed into a map and passed to SendEvent, which queues it or sends it on depending on
 * m_joined, while reactions go past that queue. The mute record is compared with the attendee's
 * present state on each mute notification, so it must be reset between meetings.
 */
#include "UI/handlers/AttendeeUI.h"

#include "Log/Log.h"
#include "SDK/SdkAPI.h"
#include "UI/IAppUI.h"
#include "UI/IUserInterfaceHost.h"
#include "UI/IdValues.h"
#include "UI/handlers/ScriptMethods.h"
#include "UI/handlers/SessionValues.h"
#include "UIValue/TextConvert.h"
#include "proxies/MeetingAttendeePublic.h"
#include "proxies/MeetingClient.h"
#include "proxies/PhoneNumberUtils.h"

using sciter::value;
using tvrq::types::SessionId;

namespace {

typedef boost::shared_ptr<tvrq::meeting::MeetingSession> SessionPtr;
typedef boost::shared_ptr<tvrq::MeetingAttendeePublic> AttendeePtr;

// Only the moderator role counts as host; co-hosts and panelists act as
// participants here.
const tvrq::types::CallRole kHost = tvrq::types::CallRole::Moderator;

// Scripts hold ids as signed integers. This cast undoes the one in idData, so an id comes back
// from a script unchanged.
SessionId idOf(const value& v) {
  return static_cast<SessionId>(scriptarg::integer(v));
}

using sessionvalues::attendeeOf;
using sessionvalues::subscriptionText;

// The attendee of the active session, or none.
AttendeePtr activeAttendee(SessionId id) {
  return attendeeOf(SdkAPI::activeSession(), id);
}

// The mute rules below compare these numbers with exactly 0 and 1; a policy with another number
// would count neither as set nor as clear.
int muteBit(tvrq::types::MutePolicy m) {
  return static_cast<int>(m);
}

// Builds a new map on each call, so callers may add their own fields to it.
value idData(SessionId id) {
  value data = value::make_map();
  data.set_item("sessionId", value(static_cast<int>(id)));
  return data;
}

} // namespace

// Starts as not joined, so events raised before OnSessionJoined are queued. The host may be null;
// SendEvent checks it before use.
CAttendeeUI::CAttendeeUI(IUserInterfaceHost* host)
    : m_host(host), m_joined(false), m_muteState(new AttendeeMuteState) {}

CAttendeeUI::~CAttendeeUI() {}

// Gives nameless attendees a visible label. The join event and the identifier event both use it,
// so the two show the same text.
std::string CAttendeeUI::decoratePrimaryId(const std::string& text) {
  return text.empty() ? std::string("Anonymous") : text;
}

void CAttendeeUI::SendEvent(const std::u16string& name, const value& data) {
  if (m_joined) {
    if (m_host) m_host->SendEvent(name, data);
    return;
  }
  // The entry is detached from the caller's map before eventId is added. identifiersChanged sends
  // one map under two names, and with a shared map the second name could replace the first in the
  // queue.
  value entry = data.isolate();
  entry.set_item("eventId", value(name));
  if (m_queue.is_undefined()) m_queue = value::make_array();
  m_queue.append(entry);
}

// Does not look at m_joined: without an application UI the event is dropped, not kept for later.
void CAttendeeUI::sendAppEvent(const char16_t* name, const value& data) {
  if (IAppUI* ui = IAppUI::instance()) ui->sendEvent(name, data);
}

// ---- script calls ----

bool CAttendeeUI::on_script_call(HELEMENT, const char* name, unsigned argc, const value* argv,
                                 value& result) {
  typedef CAttendeeUI A;
  // The table is static, built on the first call and shared by all handlers, so the object is
  // passed in with each call. The quoted names are what scripts use; renaming one breaks its
  // callers without a compile error.
  static const ScriptMethods<A> methods{
      method<&A::UIDropAttendee>("dropAttendee"),
      method<&A::UIMuteAttendee>("muteAttendee"),
      method<&A::UIMuteSelf>("muteSelf"),
      method<&A::UIHoldAttendee>("holdAttendee"),
      method<&A::UIHoldSelf>("holdSelf"),
      method<&A::UISetAttendeeCustomNameAndNumber>("setAttendeeCustomNameAndNumber"),
      method<&A::UISetAttendeeCustomName>("setAttendeeCustomName"),
      method<&A::UISetAttendeeCallingNumber>("setAttendeeCallingNumber"),
      method<&A::UIQaRequest>("qaRequest"),
      method<&A::UIQaAllowTalk>("qaAllowTalk"),
      method<&A::UIIsStrictMute>("isStrictMute"),
      method<&A::UIIsSelfMute>("isSelfMute"),
      method<&A::UIIsActualMute>("isActualMute"),
      method<&A::UIIsBundled>("isBundled"),
      method<&A::UILobbyAdmitReject>("lobbyAdmitReject"),
      method<&A::UIGetWaitingList>("getWaitingList"),
      method<&A::UIReactWithEmoji>("reactWithEmoji"),
      method<&A::UISetAttendeeRole>("setAttendeeRole"),
      method<&A::UIGetAttendeeExtraRole>("getAttendeeExtraRole"),
      method<&A::UIEnterSubconferenceAttendee>("enterSubconferenceAttendee"),
      method<&A::UILeaveSubconferenceAttendee>("leaveSubconferenceAttendee"),
      method<&A::UISetRoomTimeout>("setRoomTimeout"),
      method<&A::UIDeleteRoomTimer>("deleteRoomTimer"),
  };
  return methods.call(*this, name, argc, argv, result);
}

value CAttendeeUI::UIDropAttendee(const value& id) {
  // The shared pointer keeps the attendee alive through the call. An unknown id or a missing
  // session is ignored, and the script gets an undefined value either way.
  if (AttendeePtr a = activeAttendee(idOf(id))) a->drop();
  return value();
}

value CAttendeeUI::UIMuteAttendee(const value& id, const value& mute) {
  if (AttendeePtr a = activeAttendee(idOf(id))) {
    if (scriptarg::flag(mute))
      a->mute();
    else
      a->unmute();
  }
  return value();
}

value CAttendeeUI::UIMuteSelf(const value& id, const value& mute, const value& withAudioPrompt) {
  if (AttendeePtr a = activeAttendee(idOf(id))) {
    // The prompt flag applies to unmuting as well as to muting.
    const bool prompt = scriptarg::flag(withAudioPrompt);
    if (scriptarg::flag(mute))
      a->muteWithPrompt(prompt);
    else
      a->unmuteWithPrompt(prompt);
  }
  return value();
}

value CAttendeeUI::UIHoldAttendee(const value& id, const value& hold) {
  if (AttendeePtr a = activeAttendee(idOf(id))) {
    if (scriptarg::flag(hold))
      a->hold();
    else
      a->unhold();
  }
  return value();
}

// Takes no id, because the attendee feature itself knows the local attendee. The novoice flag is
// passed on for both holding and releasing.
value CAttendeeUI::UIHoldSelf(const value& hold, const value& novoice) {
  if (SessionPtr s = SdkAPI::activeSession())
    if (tvrq::meeting::MeetingAttendeeFeature* f = s->attendees()) {
      if (scriptarg::flag(hold))
        f->holdSelfAttendee(scriptarg::flag(novoice));
      else
        f->unholdSelfAttendee(scriptarg::flag(novoice));
    }
  return value();
}

value CAttendeeUI::UISetAttendeeCustomNameAndNumber(const value& id, const value& customName,
                                                    const value& callingNumber) {
  // Name and number go to the feature in one call by id, whereas the two separate setters below
  // look up the attendee first.
  if (SessionPtr s = SdkAPI::activeSession())
    if (tvrq::meeting::MeetingAttendeeFeature* f = s->attendees())
      f->setAttendeeCustomName(idOf(id), json::to_string(customName),
                               json::to_string(callingNumber));
  return value();
}

value CAttendeeUI::UISetAttendeeCustomName(const value& id, const value& customName) {
  if (AttendeePtr a = activeAttendee(idOf(id))) a->setCustomName(json::to_string(customName));
  return value();
}

value CAttendeeUI::UISetAttendeeCallingNumber(const value& id, const value& number) {
  if (AttendeePtr a = activeAttendee(idOf(id))) a->setCallingNumber(json::to_string(number));
  return value();
}

value CAttendeeUI::UIQaRequest(const value& id, const value& request) {
  if (AttendeePtr a = activeAttendee(idOf(id))) a->qaRequest(scriptarg::flag(request));
  return value();
}

value CAttendeeUI::UIQaAllowTalk(const value& id, const value& allow) {
  if (AttendeePtr a = activeAttendee(idOf(id))) a->qaAllowTalk(scriptarg::flag(allow));
  return value();
}

value CAttendeeUI::UIIsStrictMute(const value& id) {
  // Answers true when the attendee is not found, unlike the queries below, which then answer
  // undefined.
  return value(hasStrictedMute(idOf(id)));
}

value CAttendeeUI::UIIsSelfMute(const value& id) {
  // The script receives a number here, not a boolean, since the state is a policy value.
  if (AttendeePtr a = activeAttendee(idOf(id))) return value(muteBit(a->hasMuteSelf()));
  return value();
}

value CAttendeeUI::UIIsActualMute(const value& id) {
  if (AttendeePtr a = activeAttendee(idOf(id))) return value(a->hasMuteActual());
  return value();
}

value CAttendeeUI::UIIsBundled(const value& id) {
  const SessionId asked = idOf(id);
  // The id is compared again because a lookup may land on an attendee whose own id differs from
  // the one asked for. Such a hit answers false even if that attendee is bundled.
  if (AttendeePtr a = activeAttendee(asked)) return value(a->getId() == asked && a->hasBundling());
  return value();
}

value CAttendeeUI::UILobbyAdmitReject(const value& id, const value& admit) {
  AttendeePtr a = activeAttendee(idOf(id));
  if (!a) return value();
  if (scriptarg::flag(admit))
    a->lobbyAdmit();
  else
    a->lobbyReject();
  // True means that the attendee was found and the request passed on; the outcome arrives
  // separately as a lobby event.
  return value(true);
}

value CAttendeeUI::UIGetWaitingList() {
  SessionPtr s = SdkAPI::activeSession();
  tvrq::meeting::MeetingAttendeeFeature* f = s ? s->attendees() : nullptr;
  if (!f) return value();
  tvrq::types::AttendeeQueryParams params;
  params.reserved = 0;
  params.room = -2; // every room
  params.includeModeratorConsoles = false;
  params.includeBroadcasters = true;
  // Stays undefined when nobody waits, so scripts must expect either undefined or an array with at
  // least one id.
  value list;
  // The callback writes into a local variable by reference, which is sound only because the query
  // finishes before it returns.
  f->queryAttendees(params, [&list](tvrq::MeetingAttendeeReadonly* a) {
    if (a->isInLobby()) {
      if (list.is_undefined()) list = value::make_array();
      list.append(value(static_cast<int>(a->getId())));
    }
    return true;
  });
  return list;
}

value CAttendeeUI::UIReactWithEmoji(const value& code) {
  if (SessionPtr s = SdkAPI::activeSession())
    if (tvrq::meeting::MeetingAttendeeFeature* f = s->attendees())
      f->reactWithEmoji(static_cast<tvrq::types::ReactionType>(scriptarg::integer(code)));
  return value();
}

value CAttendeeUI::UISetAttendeeRole(const value& id, const value& role) {
  // Only asks for the role. Scripts learn of an actual change through attendee.role_changed.
  if (AttendeePtr a = activeAttendee(idOf(id)))
    a->requestRole(static_cast<tvrq::types::CallRole>(scriptarg::integer(role)));
  return value();
}

value CAttendeeUI::UIGetAttendeeExtraRole(const value& id) {
  if (AttendeePtr a = activeAttendee(idOf(id))) return value(static_cast<int>(a->getExtraRole()));
  return value();
}

value CAttendeeUI::UIEnterSubconferenceAttendee(const value& id, const value& room) {
  if (AttendeePtr a = activeAttendee(idOf(id))) a->enterSubconference(scriptarg::integer(room));
  return value();
}

value CAttendeeUI::UILeaveSubconferenceAttendee(const value& id) {
  if (AttendeePtr a = activeAttendee(idOf(id))) a->leaveSubconference();
  return value();
}

value CAttendeeUI::UISetRoomTimeout(const value& room, const value& timeout,
                                    const value& closeOnTimeout) {
  // Uses session() and not activeSession(), so the room timers can also be reached while the
  // session is not active. The same holds for UIDeleteRoomTimer.
  if (SessionPtr s = SdkAPI::session())
    if (tvrq::meeting::SubConferenceFeature* f = s->subconference())
      f->setRoomTimeout(scriptarg::integer(room),
                        static_cast<unsigned>(scriptarg::integer(timeout)),
                        scriptarg::flag(closeOnTimeout));
  return value();
}

value CAttendeeUI::UIDeleteRoomTimer(const value& timerId) {
  if (SessionPtr s = SdkAPI::session()) s->deleteTimer(json::from_str_val(timerId));
  return value();
}

// ---- mute rules ----

bool CAttendeeUI::hasStrictedMute(SessionId id) {
  SessionPtr s = SdkAPI::activeSession();
  AttendeePtr a = attendeeOf(s, id);
  // Must come before any use of s: with no session there is no attendee either, so this one test
  // covers both.
  if (!a) return true;
  const int self = muteBit(a->hasMuteSelf());
  int moderator = muteBit(a->hasMuteModerator());
  int qa = muteBit(a->hasMuteQA());
  if (a->conferenceRoom() != -1) moderator = qa = 0; // a breakout room's own rules
  // A host can lift what a host or the questions-and-answers mode imposed, but not a mute that
  // another person set alone. With self 1 and the others 0 on a remote attendee the result is
  // true; with moderator 1 as well it is false.
  if (s->getClientRole() == kHost)
    return moderator == 0 && qa == 0 && self == 1 && !a->isLocalAttendee();
  // Anyone else can lift only their own mute, and only if nothing else holds it. A local
  // participant with self 1 and moderator 1 gets true in the main room, but false in a breakout
  // room, where moderator was set to 0 above.
  return qa == 1 || moderator == 1 || a->getRole() == kHost || !a->isLocalAttendee();
}

void CAttendeeUI::updateAttendeeMuteState(SessionId id) {
  SessionPtr s = SdkAPI::activeSession();
  AttendeePtr a = attendeeOf(s, id);
  // The record describes one person, so notifications about others must not reach it.
  if (!a || !a->isLocalAttendee()) return;
  AttendeeMuteState& r = *m_muteState;
  // Hosts are never offered an unmute; for them only the three mute fields at the end are stored.
  if (a->getRole() != kHost) {
    const int policy = static_cast<int>(s->getGroupState(a->getRole()).mutePolicy);
    const bool qaMode = s->isQAMode();
    const int self = muteBit(a->hasMuteSelf());
    const int qa = muteBit(a->hasMuteQA());
    const int moderator = muteBit(a->hasMuteModerator());
    // A copy is needed because r refers to the record itself, which the next lines overwrite.
    const AttendeeMuteState old = r;
    r.moderatorMute = moderator;
    r.qaMute = qa;
    r.selfMute = self;
    r.groupMutePolicy = policy;
    r.qaMode = qaMode;
    // Lifted means a change to 0, not merely being 0. Moderator going from 1 to 0 counts; 0 seen
    // again does not, so a repeated notification brings no second offer.
    const bool lifted =
        (moderator != old.moderatorMute && moderator == 0) || (qa != old.qaMute && qa == 0);
    if (lifted) {
      // Not a promotion when the whole meeting was released at once.
      const bool qaModeEnded = old.qaMode && !qaMode;
      const bool policyCleared = policy != old.groupMutePolicy && policy == 0;
      // The offer makes sense only while the attendee's own mute remains. With moderator 1 to 0,
      // self 1, and both policy and mode unchanged, it is sent; with self 0 the attendee is
      // already audible and nothing is offered.
      if (!qaModeEnded && !policyCleared && self == 1)
        SendEvent(u"call.unmute.promotion", value::make_map());
    }
  }
  // Needed for hosts, who skipped the block above; for others it reads the same fields again. A
  // host's groupMutePolicy and qaMode keep their earlier values.
  r.moderatorMute = muteBit(a->hasMuteModerator());
  r.qaMute = muteBit(a->hasMuteQA());
  r.selfMute = muteBit(a->hasMuteSelf());
}

void CAttendeeUI::ReSendMySessionMuteStatus() {
  SessionPtr s = SdkAPI::activeSession();
  if (!s) return;
  const SessionId me = s->getClientId();
  AttendeePtr a = attendeeOf(s, me);
  if (!a) return;
  CAttendeeNotifications* self = this;
  // Goes through the notification interface, so the repeat takes the same path as a real change:
  // record, event, then headset.
  self->onAttendeeMuteStateChanged(me, a->isMuted());
}

// ---- attendee notifications ----

void CAttendeeUI::onAttendeeJoined(SessionId id) {
  value attendee = value::make_map(22);
  // The id is set before any lookup. Without an active session it is the only field of the
  // attendee, and the join is still announced.
  attendee.set_item("id", value(static_cast<int>(id)));
  SessionPtr s = SdkAPI::activeSession();
  if (s) {
    if (AttendeePtr a = attendeeOf(s, id)) {
      // Read once, so that mute and mute_strict below rest on the same state.
      const bool muted = a->isMuted();
      attendee.set_item("audioKey", value(static_cast<int>(a->getAudioKey())));
      attendee.set_item("name", json::to_val(a->getName()));
      attendee.set_item("customName", json::to_val(a->getName()));
      attendee.set_item("hasCustomizedName", value(a->hasCustomizedName()));
      attendee.set_item("phoneNumber", json::to_val(tvrq::PhoneNumberUtils::formatPhoneNumber(
                                           a->getPhoneNumber(), true)));
      attendee.set_item("calledNumber", json::to_val(a->getCalledNumber()));
      attendee.set_item("mediaFlags", value(static_cast<int>(a->getMediaFlags())));
      attendee.set_item("role", value(static_cast<int>(a->getRole())));
      attendee.set_item("extraRole", value(static_cast<int>(a->getExtraRole())));
      attendee.set_item("origin", value(static_cast<int>(a->getOrigin())));
      attendee.set_item("createTime", value(static_cast<int>(a->getCreateTime())));
      attendee.set_item("room", value(a->conferenceRoom()));
      attendee.set_item("hold", value(a->hasHold()));
      attendee.set_item("recBroadcaster", value(a->isBroadcaster()));
      attendee.set_item("isInLobby", value(a->isInLobby()));
      // Only the lowest tag bit is passed on: tags 5 give 1, tags 4 give 0.
      attendee.set_item("isTeamMember", value(static_cast<int>(a->getTags() & 1u)));
      attendee.set_item("mute", value(muted));
      // Strictness is reported only for a muted attendee, because hasStrictedMute alone can be
      // true for one who is not muted, such as any remote attendee seen by a participant.
      attendee.set_item("mute_strict", value(muted && hasStrictedMute(id)));
      attendee.set_item("primaryIdentifier",
                        json::to_val(decoratePrimaryId(a->getPrimaryIdentifier())));
      attendee.set_item("secondaryIdentifier", json::to_val(a->getSecondaryIdentifier()));
      attendee.set_item("subscriptionID", subscriptionText(a->subscriptionID()));
    } else {
      // The session exists but does not know the id. The event still goes out with neutral values,
      // so scripts find fields of the usual kinds instead of undefined ones.
      VXLOG(Log::WRN, "Unable to obtain attendee by sessionId %u", id);
      const value empty = json::to_val(std::string());
      attendee.set_item("audioKey", value(0));
      attendee.set_item("name", empty);
      attendee.set_item("customName", empty);
      attendee.set_item("hasCustomizedName", value(false));
      attendee.set_item("phoneNumber", empty);
      attendee.set_item("calledNumber", empty);
      attendee.set_item("mediaFlags", value(0));
      attendee.set_item("role", value(0));
      attendee.set_item("origin", value(-1));
      attendee.set_item("createTime", value(0));
      attendee.set_item("room", value(0));
      attendee.set_item("hold", value(false));
      attendee.set_item("recBroadcaster", value(false));
      attendee.set_item("mute", value(false));
      attendee.set_item("mute_strict", value(false));
      attendee.set_item("primaryIdentifier", empty);
      attendee.set_item("secondaryIdentifier", empty);
      attendee.set_item("subscriptionID", empty);
      attendee.set_item("isTeamMember", value(false));
    }
  }
  value data = idData(id);
  data.set_item("attendee", attendee);
  SendEvent(u"attendee.joined", data);
  // A reaction event with code 0 follows each join and each departure, so a reaction from before
  // does not stay attached to this id. It may reach the application before a queued join event
  // reaches the host.
  value reaction = idData(id);
  reaction.set_item("code", value(0));
  sendAppEvent(u"attendee.reaction.changed", reaction);
}

void CAttendeeUI::onAttendeeLeft(SessionId id) {
  // Uses the id alone, so the departure is announced even if the attendee can no longer be looked
  // up.
  SendEvent(u"attendee.left", idData(id));
  value reaction = idData(id);
  reaction.set_item("code", value(0));
  sendAppEvent(u"attendee.reaction.changed", reaction);
}

void CAttendeeUI::onAttendeeAssociate(SessionId id, tvrq::types::AudioKey key) {
  value data = idData(id);
  data.set_item("audioKey", value(static_cast<int>(key)));
  SendEvent(u"attendee.associate", data);
}

void CAttendeeUI::onAttendeeMediaChanged(SessionId id, unsigned flags) {
  value data = idData(id);
  data.set_item("flags", value(static_cast<int>(flags)));
  SendEvent(u"attendee.media_changed", data);
}

void CAttendeeUI::identifiersChanged(SessionId id, bool withName) {
  AttendeePtr a = activeAttendee(id);
  // The values below are read from the attendee, not from the notification's arguments, so without
  // an attendee there is nothing to send.
  if (!a) return;
  value data = idData(id);
  if (withName) {
    data.set_item("customName", json::to_val(a->getName()));
    data.set_item("hasCustomizedName", value(a->hasCustomizedName()));
  }
  data.set_item("primaryIdentifier", json::to_val(decoratePrimaryId(a->getPrimaryIdentifier())));
  data.set_item("secondaryIdentifier", json::to_val(a->getSecondaryIdentifier()));
  SendEvent(u"attendee.identifiers_changed", data);
  // A name change is announced under both event names with the same data; a number change stops
  // after the first.
  if (withName) SendEvent(u"attendee.custom_name_changed", data);
}

void CAttendeeUI::onAttendeeCustomNameChanged(SessionId id, const std::string&) {
  identifiersChanged(id, true);
}

void CAttendeeUI::onAttendeeCallingNumberChanged(SessionId id, const std::string&) {
  identifiersChanged(id, false);
}

void CAttendeeUI::onAttendeeDropFailed(SessionId id, unsigned reason) {
  value data = idData(id);
  data.set_item("reason", value(static_cast<int>(reason)));
  SendEvent(u"attendee.drop_failed", data);
}

void CAttendeeUI::onAttendeeMuteStateChanged(SessionId id, bool mute) {
  // Runs first, so an unmute offer precedes the mute event that caused it. Calling it later would
  // reverse that order for the scripts.
  updateAttendeeMuteState(id);
  value data = idData(id);
  data.set_item("mute", value(mute));
  data.set_item("mute_strict", value(mute && hasStrictedMute(id)));
  SendEvent(u"attendee.mute_state_changed", data);
  // The headset follows the local user only; another attendee's mute must not switch it.
  if (SessionPtr s = SdkAPI::activeSession())
    if (s->getClientId() == id) VideoLib::HIDController::instance()->setMute(mute);
}

void CAttendeeUI::onAttendeeHoldStateChanged(SessionId id, bool hold) {
  value data = idData(id);
  data.set_item("hold", value(hold));
  SendEvent(u"attendee.hold_state_changed", data);
}

void CAttendeeUI::onAttendeeMuteFailed(SessionId id, unsigned reason) {
  value data = idData(id);
  data.set_item("reason", value(static_cast<int>(reason)));
  SendEvent(u"attendee.mute_failed", data);
}

void CAttendeeUI::onAttendeeHoldFailed(SessionId id, unsigned reason) {
  value data = idData(id);
  data.set_item("reason", value(static_cast<int>(reason)));
  SendEvent(u"attendee.hold_failed", data);
}

void CAttendeeUI::onAttendeeSetCustomNameFailed(SessionId id, unsigned reason) {
  value data = idData(id);
  data.set_item("reason", value(static_cast<int>(reason)));
  SendEvent(u"attendee.set_custom_name_failed", data);
}

void CAttendeeUI::onAttendeeRoleChanged(SessionId id, tvrq::types::CallRole role) {
  AttendeePtr a = activeAttendee(id);
  // The notification brings the role but not the extra role, which has to be read from the
  // attendee. If that is gone, no event is sent.
  if (!a) return;
  value data = idData(id);
  data.set_item("role", value(static_cast<int>(role)));
  data.set_item("extraRole", value(static_cast<int>(a->getExtraRole())));
  SendEvent(u"attendee.role_changed", data);
}

void CAttendeeUI::onAttendeeQARequestChanged(SessionId id, bool has) {
  value data = idData(id);
  data.set_item("hasQARequest", value(has));
  SendEvent(u"attendee.qa_request_changed", data);
}

void CAttendeeUI::onAttendeeQATalkChanged(SessionId id, bool has) {
  value data = idData(id);
  data.set_item("hasQATalk", value(has));
  SendEvent(u"attendee.qa_talk_changed", data);
}

void CAttendeeUI::onAttendeeSubConferenceEnter(SessionId id, int room) {
  value data = idData(id);
  data.set_item("room", value(room));
  SendEvent(u"attendee.subconference.enter", data);
}

void CAttendeeUI::onAttendeeSubConferenceLeave(SessionId id, int room) {
  value data = idData(id);
  data.set_item("room", value(room));
  SendEvent(u"attendee.subconference.leave", data);
}

void CAttendeeUI::onBundleUpdated(bool created, SessionId id, const std::string& calledNumber) {
  value data = value::make_map();
  data.set_item("created", value(created));
  data.set_item("sessionId", value(static_cast<int>(id)));
  data.set_item("calledNumber", json::to_val(calledNumber));
  SendEvent(u"attendee.bundle.updated", data);
}

void CAttendeeUI::onAttendeeReactionChanged(SessionId id, tvrq::types::ReactionType reaction) {
  // Goes to the application directly, under the same event name as the resets on joining and
  // leaving, so a reaction shows even before the session is joined.
  value data = idData(id);
  data.set_item("code", value(static_cast<int>(reaction)));
  sendAppEvent(u"attendee.reaction.changed", data);
}

void CAttendeeUI::onAttendeeLobbyAdmit(SessionId id) {
  SendEvent(u"attendee.lobby.admit", idData(id));
}

void CAttendeeUI::onAttendeeLobbyReject(SessionId id) {
  SendEvent(u"attendee.lobby.reject", idData(id));
}

// ---- session life ----

// A session that ends leaves the joined state and the mute record behind:
// the next meeting compares its first mute states with zeros, not with the
// last meeting's (which offered an unmute nobody had granted).
void CAttendeeUI::forget() {
  m_joined = false;
  *m_muteState = AttendeeMuteState();
}

void CAttendeeUI::OnSessionJoined() {
  // A repeated join notification must not flush again; only forget or a terminate notification
  // opens the way for another flush.
  if (m_joined) return;
  // Must be set before the SendEvent below, which would otherwise put the compound event into the
  // queue instead of sending it.
  m_joined = true;
  const size_t count = m_queue.is_array() ? m_queue.length() : 0;
  VXLOG(Log::EVT, "Flushing attendee events queue: # %zu", count);
  if (count == 0) return;
  // Three waiting events become one compound event whose array holds three entries in order of
  // arrival, each with its own eventId beside its data.
  value data = value::make_map();
  data.set_item("events", m_queue);
  // Back to undefined, so that the next event queued after a session ends starts a new array and
  // the delivered ones are not sent twice.
  m_queue = value();
  SendEvent(u"compound", data);
}

void CAttendeeUI::OnSessionRestarted() {
  VXLOG(Log::EVT, "Sesison restarted");
  forget();
}

void CAttendeeUI::OnSessionEnded() {
  forget();
}

void CAttendeeUI::OnSessionTerminated() {
  forget();
}

void CAttendeeUI::OnSessionTerminateNotificationReceived(const std::string&) {
  // Only the joined state ends here, so later events are queued again. The mute record stays until
  // one of the notifications that call forget.
  m_joined = false;
}

void CAttendeeUI::OnSessionDropped() {
  forget();
}

void CAttendeeUI::OnSessionSubconferenceEnter(int) {
  // Moving between rooms can change the strictness without any mute changing, since
  // hasStrictedMute ignores the moderator's and questions-and-answers mutes inside a breakout
  // room. Sending the state again brings the scripts up to date, here and on leaving.
  ReSendMySessionMuteStatus();
}

void CAttendeeUI::OnSessionSubconferenceLeave() {
  ReSendMySessionMuteStatus();
}

// ---- headset ----

namespace {
// Turns a headset button press into a mute of the local attendee. It sends no event itself; that
// happens when the session reports the change to onAttendeeMuteStateChanged.
void phoneMute(bool mute) {
  SessionPtr s = SdkAPI::activeSession();
  if (!s) return;
  tvrq::meeting::MeetingVoIPFeature* v = s->voip();
  // The voice feature may be absent, which counts as no active call.
  const bool active = v && v->isVoIPCallActive();
  const bool recording = VideoLib::HIDController::instance()->isRecordingDevice();
  // Logged before the test below, so a press that has no effect can still be traced to the
  // condition that stopped it.
  VXLOG(Log::INF, "CAttendeeUI headset phone %s: isVoIPCallActive = %d isRecordingDevice = %d",
        mute ? "muted" : "unmuted", active ? 1 : 0, recording ? 1 : 0);
  // Both must hold: the user's sound goes through a computer audio call, and the headset is the
  // device that records it. Otherwise the button leaves the meeting's mute alone.
  if (!active || !recording) return;
  // Id 0 is used here to look up the user's own attendee, without asking the session for the
  // client id.
  if (AttendeePtr me = attendeeOf(s, 0)) {
    if (mute)
      me->mute();
    else
      me->unmute();
  }
}
} // namespace

void CAttendeeUI::onHIDPhoneMuted() {
  phoneMute(true);
}

void CAttendeeUI::onHIDPhoneUnmuted() {
  phoneMute(false);
}
