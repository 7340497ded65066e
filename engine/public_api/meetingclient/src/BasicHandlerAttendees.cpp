// The basic handler's notifications about single attendees: joining,
// leaving, names and numbers, roles and tags, audio association, mute, hold,
// media, Q&A status and reactions.

#include "AttendeesController.h"
#include "AttendeesManager.h"
#include "BasicHandler.h"
#include "BridgeDetails.h"
#include "Log/Log.h"
#include "MeetingAttendee.h"
#include "MeetingClient.h"
#include "RTConstants.h"
#include "RTNotifyTokens.h"
#include "ScreenSharingController.h"
#include "TextHelpers.h"
#include "VideoController.h"
#include "proxies/NotificationDelegates.h"

namespace tvrq {

namespace {
// Logged by handlers that get session id 0. Despite the wording, only the current line is given
// up: the handler stays in the table and takes the next line.
constexpr const char* kStopped = "Invalid SessionId, handler is stopped!";
} // namespace

// Converts the whole line into locals first, then fills a record, and only then calls the
// controllers, so an early return leaves no half-joined attendee behind.
void BasicHandler::handleNotifyJoin(Tokens t) {
  // The bridge version decides how long a line must be, since bridges from the tags version on
  // send more fields. The fixed fields below are read with no further size check, so the minimum
  // has to cover their indexes.
  const bool withTags = m_pBridgeDetails->isAtLeast(RT_NOTIFY_JOIN_TAGS_VERSION);
  const size_t minimum = withTags ? RT_NOTIFY_JOIN_TAGS_TOKEN_COUNT : RT_NOTIFY_JOIN_TOKEN_COUNT;
  if (t.size() < minimum) {
    VXLOG(Log::FLT, "handleNotifyJoin: Invalid number of tokens %u",
          static_cast<unsigned>(t.size()));
    return;
  }
  const types::SessionId id = parseSessionId(t);
  if (id == 0) {
    VXLOG(Log::FLT, "%s", kStopped);
    return;
  }
  std::string reason;
  // Captures reason by reference, so it prints the text of the conversion that has just failed. It
  // returns void, which is what allows "return failed();" here.
  const auto failed = [&reason]() {
    VXLOG(Log::FLT, "handleNotifyJoin - Failed to cast %s", reason.c_str());
  };
  int32_t audioKey = 0;
  // Audio keys are signed, hence toInt32, while the ids, times and tags use the unsigned
  // conversions.
  if (!toInt32(t[RT_NOTIFY_JOIN_AUDIOKEY_TOKEN], audioKey, reason)) return failed();
  const types::MediaFlags media = getCallMediaFlags(t[RT_NOTIFY_JOIN_MEDIA_TOKEN]);
  const types::CallOrigin origin = getCallOrigin(t[RT_NOTIFY_JOIN_ORIGIN_TOKEN]);
  // These three are references into t, which is this call's own copy, so they stay valid until the
  // handler returns.
  const std::string& name = t[RT_NOTIFY_JOIN_NAME_TOKEN];
  const std::string& called = t[RT_NOTIFY_JOIN_CALLEDNUMBER_TOKEN];
  const std::string& phone = t[RT_NOTIFY_JOIN_PHONENUMBER_TOKEN];
  uint32_t created = 0;
  if (!toUInt32(t[RT_NOTIFY_JOIN_CREATETIME_TOKEN], created, reason)) return failed();
  const types::MutePolicy selfMute = getMutePolicy(t[RT_NOTIFY_JOIN_MUTE_SELF_TOKEN]);
  const types::MutePolicy moderatorMute = getMutePolicy(t[RT_NOTIFY_JOIN_MUTE_MODERATOR_TOKEN]);
  const types::MutePolicy qaMute = getMutePolicy(t[RT_NOTIFY_JOIN_MUTE_QA_TOKEN]);
  const bool muted = getFlag(t[RT_NOTIFY_JOIN_MUTED_TOKEN]);
  const bool hold = getFlag(t[RT_NOTIFY_JOIN_HOLD_TOKEN]);
  const bool selfHold = getFlag(t[RT_NOTIFY_JOIN_HOLD_SELF_TOKEN]);
  const bool moderatorHold = getFlag(t[RT_NOTIFY_JOIN_HOLD_MODERATOR_TOKEN]);
  const bool videoProposal = getFlag(t[RT_NOTIFY_JOIN_VIDEO_PROPOSAL_TOKEN]);
  // An optional field: a shorter line leaves the user id at 0, but a field that is present and
  // unreadable rejects the whole join.
  uint64_t userId = 0;
  if (t.size() > RT_NOTIFY_JOIN_USERID_TOKEN &&
      !toUInt64(t[RT_NOTIFY_JOIN_USERID_TOKEN], userId, reason))
    return failed();
  const bool inLobby =
      t.size() > RT_NOTIFY_JOIN_INLOBBY_TOKEN && getFlag(t[RT_NOTIFY_JOIN_INLOBBY_TOKEN]);
  // Read only when the bridge version has tags; for other versions the value stays 0, even if the
  // line happens to be long enough.
  uint32_t tags = 0;
  if (withTags && t.size() > RT_NOTIFY_JOIN_TAGS_TOKEN &&
      !toUInt32(t[RT_NOTIFY_JOIN_TAGS_TOKEN], tags, reason))
    return failed();
  const types::CallRole role = getCallRole(t[RT_NOTIFY_JOIN_ROLE_TOKEN]);

  // A local object, completed by the setters below before anyone else receives it. Fields the
  // constructor doesn't take, such as the hold flags, the lobby state and the tags, must be set
  // before onAttendeeJoined.
  MeetingAttendee record(id, name, role, audioKey, origin, media, phone, called, created, muted,
                         selfMute, moderatorMute, qaMute, userId);
  record.setMeetingClient(m_pMeetingClient);
  record.setLocalAttendee(isOwn(id));
  record.setHold(hold);
  record.setSelfHold(selfHold);
  record.setModeratorHold(moderatorHold);
  record.setInLobby(inLobby);
  record.setTags(tags);
  // The attendees controller gets the record before the video controller hears of the id. Either
  // controller may be null and is then skipped.
  if (const auto control = m_pMeetingClient->getAttendeesController())
    control->onAttendeeJoined(record);
  if (const auto video = m_pMeetingClient->getVideoController()) {
    video->handleAttendeeJoined(id);
    // Called for a false flag too, so the video controller learns the proposal state of each join.
    video->handleVideoProposal(id, videoProposal);
  }
}

void BasicHandler::handleNotifyDrop(Tokens t) {
  if (t.size() < RT_NOTIFY_DROP_TOKEN_COUNT) return;
  const types::SessionId id = parseSessionId(t);
  if (id == 0) {
    VXLOG(Log::FLT, "%s", kStopped);
    return;
  }
  // A drop for a session that isn't in the registry ends here, and no controller hears of it.
  if (!lookUp(id)) return;
  // Tells the end of a distributed conference from any other reason; onAttendeeLeft receives the
  // result as its second argument.
  const bool distributedEnd =
      t[RT_NOTIFY_DROP_REASON_TOKEN] == RT_NOTIFY_DROP_REASON_DISTRIBUTED_END;
  // The video controller is told first, while the session that lookUp found has not yet been
  // reported as left. Screen sharing comes after the attendees controller and gets just the id, so
  // it shouldn't count on finding the record.
  if (const auto video = m_pMeetingClient->getVideoController()) video->handleAttendeeDropped(id);
  if (const auto control = m_pMeetingClient->getAttendeesController())
    control->onAttendeeLeft(id, distributedEnd);
  if (const auto ss = m_pMeetingClient->getScreenSharingController()) ss->handleAttendeeDropped(id);
}

// Makes no registry lookup, so a name for an unknown session still reaches the controller; the
// calling number handler below stops in that case.
void BasicHandler::handleNotifySetCustomName(Tokens t) {
  if (t.size() < RT_NOTIFY_SET_CUSTOMNAME_TOKEN_COUNT) return;
  const types::SessionId id = parseSessionId(t);
  if (id == 0) {
    VXLOG(Log::FLT, "%s", kStopped);
    return;
  }
  if (const auto control = m_pMeetingClient->getAttendeesController())
    control->onAttendeeCustomNameChanged(id, t[RT_NOTIFY_SET_CUSTOMNAME_NAME_TOKEN]);
}

void BasicHandler::handleNotifySetCallingNumber(Tokens t) {
  if (t.size() < RT_NOTIFY_SET_CALLINGNUMBER_TOKEN_COUNT) return;
  const types::SessionId id = parseSessionId(t);
  if (id == 0) {
    VXLOG(Log::FLT, "Invalid SessionId, ignore handleNotifySetCallingNumber");
    return;
  }
  if (!lookUp(id)) return;
  if (const auto control = m_pMeetingClient->getAttendeesController())
    control->onAttendeeCallingNumberChanged(id, t[RT_NOTIFY_SET_CALLINGNUMBER_NUMBER_TOKEN]);
}

void BasicHandler::handleNotifyAttendee(Tokens t) {
  if (t.size() < RT_NOTIFY_ATTENDEE_TOKEN_COUNT) return;
  const types::SessionId id = parseSessionId(t);
  if (id == 0) {
    VXLOG(Log::FLT, "Invalid SessionId, ignore handleNotifyAttendee");
    return;
  }
  // The controller gets the new name and number before the delegate is called. The delegate
  // receives only the id, so if it reads the attendee back, it does so after the update. It is
  // called even when there is no controller.
  if (const auto control = m_pMeetingClient->getAttendeesController())
    control->updateAttendee(id, t[RT_NOTIFY_ATTENDEE_NAME_TOKEN],
                            t[RT_NOTIFY_ATTENDEE_NUMBER_TOKEN]);
  if (ISessionNotificationsDelegate* d = m_pMeetingClient->getSessionNotificationsDelegate())
    d->sessionAttendeeUpdated(id);
}

void BasicHandler::handleNotifyAttendeeLast(Tokens) {
  if (ISessionNotificationsDelegate* d = m_pMeetingClient->getSessionNotificationsDelegate())
    d->sessionLastAttendeeUpdated();
}

void BasicHandler::handleNotifySetRole(Tokens t) {
  if (t.size() < RT_NOTIFY_SET_ROLE_TOKEN_COUNT) return;
  const types::SessionId id = parseSessionId(t);
  if (id == 0) {
    VXLOG(Log::FLT, "%s", kStopped);
    return;
  }
  if (!lookUp(id)) return;
  // An unrecognized role word arrives here as Listener and is passed on as an ordinary role
  // change.
  const types::CallRole role = getCallRole(t[RT_NOTIFY_SET_ROLE_ROLE_TOKEN]);
  if (const auto control = m_pMeetingClient->getAttendeesController())
    control->onAttendeeRoleChanged(id, role);
  // The session delegate hears only of the own session's role, and only after the controller has
  // been told; changes for other attendees stop at the controller.
  if (isOwn(id))
    if (ISessionNotificationsDelegate* d = m_pMeetingClient->getSessionNotificationsDelegate())
      d->sessionRoleChanged(role);
}

// Stores the tags directly on the record, then announces them through the role change calls with
// the role the attendee already has. Receivers of a role change must therefore expect a role equal
// to the previous one.
void BasicHandler::handleNotifyTags(Tokens t) {
  if (t.size() < RT_NOTIFY_TAGS_TOKEN_COUNT) return;
  const types::SessionId id = parseSessionId(t);
  if (id == 0) {
    VXLOG(Log::FLT, "%s", kStopped);
    return;
  }
  const auto record = lookUp(id);
  if (!record) return;
  uint32_t tags = 0;
  std::string reason;
  // Converted before setTags, so an unreadable number leaves the old tags in place and announces
  // nothing.
  if (!toUInt32(t[RT_NOTIFY_TAGS_TAGS_TOKEN], tags, reason)) return;
  record->setTags(tags);
  // Read once, so that the controller and the session delegate are given the same role.
  const types::CallRole role = record->getRole();
  if (const auto control = m_pMeetingClient->getAttendeesController())
    control->onAttendeeRoleChanged(id, role);
  if (isOwn(id))
    if (ISessionNotificationsDelegate* d = m_pMeetingClient->getSessionNotificationsDelegate())
      d->sessionRoleChanged(role);
}

// The audio key groups the sessions of one person, so this line can move a session from one bundle
// to another. The key is converted before the controller is called; an unreadable one leaves the
// association as it was.
void BasicHandler::handleNotifyAssociate(Tokens t) {
  if (t.size() < RT_NOTIFY_ASSOCIATE_TOKEN_COUNT) return;
  const types::SessionId id = parseSessionId(t);
  if (id == 0) {
    VXLOG(Log::FLT, "%s", kStopped);
    return;
  }
  if (!lookUp(id)) return;
  int32_t key = 0;
  std::string reason;
  if (!toInt32(t[RT_NOTIFY_ASSOCIATE_AUDIOKEY_TOKEN], key, reason)) {
    VXLOG(Log::FLT, "handleNotifyAssociate - audioKey - Failed to cast int  %s", reason.c_str());
    return;
  }
  if (const auto control = m_pMeetingClient->getAttendeesController())
    control->onAttendeeAssociate(id, key);
}

// Converts the id itself instead of calling parseSessionId, so the log line can carry the reason.
// It makes no registry lookup: the controller receives whatever number the line holds.
void BasicHandler::handleNotifyMute(Tokens t) {
  if (t.size() < RT_NOTIFY_MUTE_TOKEN_COUNT) return;
  uint32_t id = 0;
  std::string reason;
  if (!toUInt32(t[RT_NOTIFY_MUTE_SESSIONID_TOKEN], id, reason)) {
    VXLOG(Log::FLT, "handleNotifyMute - uSessionId - Failed to cast BaseIdentity %s",
          reason.c_str());
    return;
  }
  const types::MutePolicy self = getMutePolicy(t[RT_NOTIFY_MUTE_SELF_TOKEN]);
  const types::MutePolicy moderator = getMutePolicy(t[RT_NOTIFY_MUTE_MODERATOR_TOKEN]);
  const types::MutePolicy qa = getMutePolicy(t[RT_NOTIFY_MUTE_QA_TOKEN]);
  const bool muted = getFlag(t[RT_NOTIFY_MUTE_MUTED_TOKEN]);
  // Mind the argument order: the resulting muted flag comes first here, but last in the
  // AttendeesManager method of the same name.
  if (const auto control = m_pMeetingClient->getAttendeesController())
    control->onAttendeeMuteStateChanged(id, muted, self, moderator, qa);
}

void BasicHandler::handleNotifyHold(Tokens t) {
  if (t.size() < RT_NOTIFY_HOLD_TOKEN_COUNT) return;
  uint32_t id = 0;
  std::string reason;
  if (!toUInt32(t[RT_NOTIFY_HOLD_SESSIONID_TOKEN], id, reason)) {
    VXLOG(Log::FLT, "handleNotifyHold - uSessionId - Failed to cast BaseIdentity %s",
          reason.c_str());
    return;
  }
  if (!lookUp(id)) return;
  const bool self = getFlag(t[RT_NOTIFY_HOLD_SELF_TOKEN]);
  const bool moderator = getFlag(t[RT_NOTIFY_HOLD_MODERATOR_TOKEN]);
  // The resulting hold state is taken from its own field and not worked out from the self and
  // moderator flags.
  const bool hold = getFlag(t[RT_NOTIFY_HOLD_HOLD_TOKEN]);
  // Screen sharing hears of a hold only for the own session, and before the attendees controller
  // does.
  if (isOwn(id))
    if (const auto ss = m_pMeetingClient->getScreenSharingController())
      ss->handleHoldStateChanged(hold);
  if (const auto control = m_pMeetingClient->getAttendeesController())
    control->onAttendeeHoldStateChanged(id, self, moderator, hold);
}

void BasicHandler::handleNotifySetMedia(Tokens t) {
  if (t.size() < RT_NOTIFY_SET_MEDIA_TOKEN_COUNT) return;
  uint32_t id = 0;
  std::string reason;
  if (!toUInt32(t[RT_NOTIFY_SESSIONID_TOKEN], id, reason)) {
    VXLOG(Log::FLT, "Unknown NOTIFY-SET_MEDIA format");
    return;
  }
  const auto record = lookUp(id);
  if (!record) return;
  // Start at None because getCallMediaFlags writes only the holds it finds. A medium listed
  // without a hold, or no longer listed, thus has its earlier hold cleared by the setters below.
  types::MediaHoldType audioHold = types::MediaHoldType::None;
  types::MediaHoldType videoHold = types::MediaHoldType::None;
  types::MediaHoldType screenHold = types::MediaHoldType::None;
  const types::MediaFlags now =
      getCallMediaFlags(t[RT_NOTIFY_SET_MEDIA_MEDIA_TOKEN], &audioHold, &videoHold, &screenHold);
  // Has to be read before onAttendeeMediaChanged, which may update the record's flags; read later,
  // before could equal now and the change would be lost.
  const types::MediaFlags before = record->getMediaFlags();
  // The holds go onto the record before the controllers are called, so code that reads the record
  // during those calls finds the new holds.
  record->setAudioHold(audioHold);
  record->setVideoHold(videoHold);
  record->setScreenSharingHold(screenHold);
  if (const auto control = m_pMeetingClient->getAttendeesController())
    control->onAttendeeMediaChanged(id, now);
  // Screen sharing and video get both sets of flags and can work out the change: with audio and
  // video before and audio now, the video bit is only in before, so video has stopped.
  if (const auto ss = m_pMeetingClient->getScreenSharingController())
    ss->handleAttendeeMediaChanged(id, now, before);
  if (const auto video = m_pMeetingClient->getVideoController())
    video->handleAttendeeMediaChanged(id, now, before);
}

void BasicHandler::handleNotifyQAStatus(Tokens t) {
  if (t.size() < RT_NOTIFY_QA_STATUS_TOKEN_COUNT) return;
  uint32_t id = 0;
  std::string reason;
  if (!toUInt32(t[RT_NOTIFY_SESSIONID_TOKEN], id, reason)) {
    VXLOG(Log::FLT, "handleNotifyQAStatus - uSessionId - Failed to cast BaseIdentity %s",
          reason.c_str());
    return;
  }
  if (!lookUp(id)) return;
  // The request and talk flags travel in one call, so the controller sees both new values
  // together.
  if (const auto control = m_pMeetingClient->getAttendeesController())
    control->onAttendeeQAStatusChanged(id, getFlag(t[RT_NOTIFY_QA_STATUS_REQUEST_TOKEN]),
                                       getFlag(t[RT_NOTIFY_QA_STATUS_TALK_TOKEN]));
}

// Each token after the word is an "id:code" pair, so "7:3" reports code 3 for session 7. Pairs are
// applied as they are read: a bad one is skipped and those before and after it still count. A line
// with no pairs does nothing.
void BasicHandler::handleNotifyDialEmoji(Tokens t) {
  const auto control = m_pMeetingClient->getAttendeesController();
  for (size_t i = 1; i < t.size(); ++i) {
    const std::vector<std::string> parts = split(t[i], ":", false, false);
    // Only a wrong number of parts is logged here; a pair with an unreadable number is skipped
    // silently below.
    if (parts.size() != 2) {
      VXLOG(Log::WRN, "Failure to handle dialemoji - %s", t[i].c_str());
      continue;
    }
    uint32_t id = 0, code = 0;
    std::string reason;
    if (!toUInt32(parts[0], id, reason) || !toUInt32(parts[1], code, reason)) continue;
    // Without a controller the loop still runs, but its one effect is the warning for malformed
    // pairs.
    if (control) control->onAttendeeEmojiChanged(id, code);
  }
}

} // namespace tvrq
