/*
 * Connects the bridge's notification words to member handlers and turns the text fields of a line
 * into typed values. The constructor fills the word table once; after that handle looks up token 0
 * and passes the whole line to the function stored for it. The handlers then use the static
 * conversions below: the number conversions share one digit parser and report failure through
 * their result, while the word conversions answer an unrecognized word with a default value. isOwn
 * and lookUp tie a session id to the client's own session and to its attendee registry.
 */
#include "BasicHandler.h"

#include "AttendeesManager.h"
#include "BridgeDetails.h"
#include "Log/Log.h"
#include "MeetingAttendee.h"
#include "MeetingClient.h"
#include "RTConstants.h"
#include "RTNotifyTokens.h"
#include "TextHelpers.h"

#include <limits>

namespace tvrq {

BasicHandler::BasicHandler(const boost::shared_ptr<MeetingClient>& client,
                           const boost::shared_ptr<ConferenceDescriptor>& conference,
                           const boost::shared_ptr<GroupDescriptor>& group,
                           const boost::shared_ptr<BridgeDetails>& bridge)
    : m_pMeetingClient(client), m_pConferenceDescriptor(conference), m_pGroupDescriptor(group),
      m_pBridgeDetails(bridge) {
  // Runs in the constructor body, when the base and all four pointers are already initialized,
  // because the table entries store a pointer to this object.
  populatingHandler();
}

BasicHandler::~BasicHandler() = default;

// The lambda holds a bare this, so a table entry is valid only while this object lives; the
// deleted copy operations keep entries from ending up in another handler. Handlers take Tokens by
// value, so each call works on its own copy of the line and may keep references into it until it
// returns.
void BasicHandler::add(const char* word, void (BasicHandler::*handler)(Tokens)) {
  addFunction(word, [this, handler](const Tokens& t) { (this->*handler)(t); });
}

// handle finds handlers only through this table, so a new member handler has no effect until it
// gets a row here.
void BasicHandler::populatingHandler() {
  add(RT_NOTIFY_SET_CUSTOMNAME_TOKEN, &BasicHandler::handleNotifySetCustomName);
  add(RT_NOTIFY_JOIN_TOKEN, &BasicHandler::handleNotifyJoin);
  add(RT_NOTIFY_ENDOFJOINING_TOKEN, &BasicHandler::handleNotifyEndOfJoining);
  add(RT_NOTIFY_ENDOFWELCOME_TOKEN, &BasicHandler::handleNotifyEndOfWelcome);
  add(RT_NOTIFY_DROP_TOKEN, &BasicHandler::handleNotifyDrop);
  add(RT_NOTIFY_TERMINATION_TOKEN, &BasicHandler::handleNotifyTermination);
  add(RT_NOTIFY_RECORDING_TOKEN, &BasicHandler::handleNotifyRecording);
  add(RT_NOTIFY_RECORDING_WARNING_TOKEN, &BasicHandler::handleNotifyRecordingWarning);
  add(RT_NOTIFY_RECORDING_FAILURE_TOKEN, &BasicHandler::handleNotifyRecordingFailure);
  add(RT_NOTIFY_LOCK_TOKEN, &BasicHandler::handleNotifyLock);
  add(RT_NOTIFY_CONFERENCE_TOKEN, &BasicHandler::handleNotifyConference);
  add(RT_CHAT_MSG_TOKEN, &BasicHandler::handleChatMessage);
  add(RT_NOTIFY_SET_MEDIA_TOKEN, &BasicHandler::handleNotifySetMedia);
  add(RT_NOTIFY_SET_ROLE_TOKEN, &BasicHandler::handleNotifySetRole);
  add(RT_NOTIFY_TAGS_TOKEN, &BasicHandler::handleNotifyTags);
  add(RT_NOTIFY_MEDIA_HOLD_TOKEN, &BasicHandler::handleNotifyMediaHold);
  add(RT_NOTIFY_ASSOCIATE_TOKEN, &BasicHandler::handleNotifyAssociate);
  add(RT_NOTIFY_PIN_TOKEN, &BasicHandler::handleNotifyPin);
  add(RT_NOTIFY_GUID_TOKEN, &BasicHandler::handleNotifyGUID);
  add(RT_NOTIFY_BROADCAST_PROPOSAL_TOKEN, &BasicHandler::handleNotifyBroadcastProposal);
  add(RT_NOTIFY_BROADCAST_START_TOKEN, &BasicHandler::handleNotifyBroadcastStart);
  add(RT_NOTIFY_BROADCAST_UPDATE_TOKEN, &BasicHandler::handleNotifyBroadcastUpdate);
  add(RT_NOTIFY_BROADCAST_REJECT_TOKEN, &BasicHandler::handleNotifyBroadcastReject);
  add(RT_NOTIFY_HOLD_TOKEN, &BasicHandler::handleNotifyHold);
  add(RT_NOTIFY_MUTE_TOKEN, &BasicHandler::handleNotifyMute);
  add(RT_NOTIFY_QA_MODE_TOKEN, &BasicHandler::handleNotifyQAMode);
  add(RT_NOTIFY_QA_STATUS_TOKEN, &BasicHandler::handleNotifyQAStatus);
  add(RT_NOTIFY_GROUP_TOKEN, &BasicHandler::handleNotifyGroup);
  add(RT_NOTIFY_ATTRIBUTES_TOKEN, &BasicHandler::handleNotifyAttributes);
  add(RT_NOTIFY_CONFERENCE_ATTRIBUTES, &BasicHandler::handleNotifyConferenceAttributes);
  add(RT_NOTIFY_SET_CALLINGNUMBER_TOKEN, &BasicHandler::handleNotifySetCallingNumber);
  add(RT_NOTIFY_VIDEO_PROPOSAL_TOKEN, &BasicHandler::handleNotifyVideoProposal);
  add(RT_NOTIFY_VIDEO_REJECT_TOKEN, &BasicHandler::handleNotifyVideoReject);
  add(RT_NOTIFY_ATTENDEE_TOKEN, &BasicHandler::handleNotifyAttendee);
  add(RT_NOTIFY_ATTENDEE_LAST_TOKEN, &BasicHandler::handleNotifyAttendeeLast);
  add(RT_NOTIFY_DIALOUT_TOKEN, &BasicHandler::handleNotifyDialout);
  add(RT_NOTIFY_DIALEMOJI_TOKEN, &BasicHandler::handleNotifyDialEmoji);
  add(RT_PASSWORD_REQUIRED_TOKEN, &BasicHandler::handlePasswordRequired);
  add(RT_NOTIFY_SUBCONFERENCE_ENTER_TOKEN, &BasicHandler::handleNotifySubConferenceEnter);
  add(RT_NOTIFY_SUBCONFERENCE_LEAVE_TOKEN, &BasicHandler::handleNotifySubConferenceLeave);
  add(RT_NOTIFY_SUBCONFERENCE_ROOMS_TOKEN, &BasicHandler::handleNotifySubConferenceRooms);
  add(RT_NOTIFY_SET_TIMER_TOKEN, &BasicHandler::handleNotifySetTimer);
  add(RT_NOTIFY_EXEC_TIMER_TOKEN, &BasicHandler::handleNotifyExecTimer);
  add(RT_NOTIFY_DELETE_TIMER_TOKEN, &BasicHandler::handleNotifyDeleteTimer);
  add(RT_NOTIFY_LOBBY_MODE, &BasicHandler::handleNotifyLobbyMode);
  add(RT_NOTIFY_LOBBY_ADMIT, &BasicHandler::handleNotifyLobbyAdmit);
  add(RT_NOTIFY_LOBBY_REJECT, &BasicHandler::handleNotifyLobbyReject);
  add(RT_NOTIFY_APPDATA, &BasicHandler::handleNotifyAppData);
  add(RT_NOTIFY_TIMELIMIT, &BasicHandler::handleNotifyTimeLimit);
  add(RT_NOTIFY_CONF_DROP_TOKEN, &BasicHandler::handleNotifyConferenceDrop);
}

void BasicHandler::handle(const Tokens& tokens) const {
  // tokens[0] is read next, so a line without tokens has to leave first.
  if (tokens.empty()) return;
  const auto it = m_xHandlers.find(tokens[0]);
  if (it == m_xHandlers.end()) return;
  it->second(tokens);
}

// Conversions.

namespace {

// Digits after an optional sign, as an unsigned magnitude that fits `max`.
bool magnitude(const std::string& token, uint64_t max, uint64_t& value, bool& negative,
               std::string& reason) {
  if (token.empty()) {
    reason = "empty text";
    return false;
  }
  size_t i = 0;
  negative = false;
  if (token[0] == '+' || token[0] == '-') {
    negative = token[0] == '-';
    i = 1;
  }
  // After a sign i is 1, so a lone "+" or "-" ends here; without this check it would skip the loop
  // and count as 0.
  if (i == token.size()) {
    reason = "no digits";
    return false;
  }
  uint64_t v = 0;
  for (; i < token.size(); ++i) {
    const char c = token[i];
    if (c < '0' || c > '9') {
      reason = "not a decimal number";
      return false;
    }
    const unsigned d = static_cast<unsigned>(c - '0');
    // Tests for overflow before multiplying: v * 10 + d fits exactly when v <= (max - d) / 10.
    // With max 4294967295 and v 429496729, digit 5 gives a bound of 429496729 and passes, while
    // digit 6 gives 429496728 and is refused. max must be at least 9, or the subtraction would
    // wrap.
    if (v > (max - d) / 10) {
      reason = "out of range";
      return false;
    }
    v = v * 10 + d;
  }
  // Written only on success, so callers must not read value after a false result.
  value = v;
  return true;
}

} // namespace

// The limit applies to the magnitude, before the sign: "-5" gives 4294967291 and "-4294967295"
// gives 1. On failure value keeps what the caller put there, so a preset default survives.
bool BasicHandler::toUInt32(const std::string& token, uint32_t& value, std::string& reason) {
  uint64_t v;
  bool negative;
  if (!magnitude(token, std::numeric_limits<uint32_t>::max(), v, negative, reason)) return false;
  value =
      negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(v)) : static_cast<uint32_t>(v);
  return true;
}

bool BasicHandler::toUInt64(const std::string& token, uint64_t& value, std::string& reason) {
  uint64_t v;
  bool negative;
  if (!magnitude(token, std::numeric_limits<uint64_t>::max(), v, negative, reason)) return false;
  // v is 64 bits wide, so 0u is widened before the subtraction and "-1" gives
  // 18446744073709551615.
  value = negative ? 0u - v : v;
  return true;
}

bool BasicHandler::toInt32(const std::string& token, int32_t& value, std::string& reason) {
  uint64_t v;
  bool negative;
  // The limit is one above the largest int32_t, because the magnitude of the smallest value,
  // 2147483648, has to get through.
  if (!magnitude(token, uint64_t(std::numeric_limits<int32_t>::max()) + 1, v, negative, reason))
    return false;
  // Takes back that extra step for positive numbers: "2147483648" is refused here, "-2147483648"
  // is kept.
  if (!negative && v > uint64_t(std::numeric_limits<int32_t>::max())) {
    reason = "out of range";
    return false;
  }
  // Negates in 64 bits, since 2147483648 has no positive int32_t form to negate.
  value = negative ? static_cast<int32_t>(-static_cast<int64_t>(v)) : static_cast<int32_t>(v);
  return true;
}

bool BasicHandler::parseToken(const std::string& token, uint32_t& value) {
  std::string reason;
  if (toUInt32(token, value, reason)) return true;
  VXLOG(Log::FLT, "Can't parse %s, error=%s", token.c_str(), reason.c_str());
  return false;
}

// The size is tested before the token is read. A missing token, unreadable text and a literal "0"
// all give 0, so callers can treat 0 as "no session" with a single test.
types::SessionId BasicHandler::parseSessionId(const Tokens& tokens) {
  uint32_t id = 0;
  if (tokens.size() <= RT_NOTIFY_SESSIONID_TOKEN ||
      !parseToken(tokens[RT_NOTIFY_SESSIONID_TOKEN], id))
    return 0;
  return id;
}

// An exact comparison: any other spelling, including different letter case, counts as false and is
// not reported.
bool BasicHandler::getFlag(const std::string& token) {
  return token == RT_TRUE;
}

// An unrecognized word gives Listener without a log line, so the caller can't tell it from a real
// listener.
types::CallRole BasicHandler::getCallRole(const std::string& word) {
  if (word == RT_CALL_ROLE_MODERATOR) return types::CallRole::Moderator;
  if (word == RT_CALL_ROLE_SPEAKER) return types::CallRole::Speaker;
  if (word == RT_CALL_ROLE_TEAM) return types::CallRole::Team;
  return types::CallRole::Listener;
}

types::CallOrigin BasicHandler::getCallOrigin(const std::string& word) {
  if (word == RT_CALL_ORIGIN_PRIVATE) return types::CallOrigin::Private;
  if (word == RT_CALL_ORIGIN_PRIVATE_ASD) return types::CallOrigin::PrivateASD;
  return types::CallOrigin::Foreign;
}

// Words other than the strict and relaxed ones mean Off, again without a log line.
types::MutePolicy BasicHandler::getMutePolicy(const std::string& word) {
  if (word == RT_MUTE_STATE_STRICT) return types::MutePolicy::Strict;
  if (word == RT_MUTE_STATE_RELAXED) return types::MutePolicy::Relaxed;
  return types::MutePolicy::Off;
}

namespace {

// Matches the word as written. None stands for "not recognized", which getCallMediaFlags takes as
// a sign to leave the caller's hold value alone.
types::MediaHoldType holdWord(const std::string& w) {
  if (w == RT_MEDIA_HOLD_TYPE_CONFERENCE) return types::MediaHoldType::ConferenceMax;
  if (w == RT_MEDIA_HOLD_TYPE_LICENSE) return types::MediaHoldType::License;
  if (w == RT_MEDIA_HOLD_TYPE_UNAVAILABLE) return types::MediaHoldType::Unavailable;
  if (w == RT_MEDIA_HOLD_TYPE_OVERLOAD) return types::MediaHoldType::Overload;
  return types::MediaHoldType::None;
}

} // namespace

// Commas separate the media items and colons the parts of one item; the result is the union of all
// items' flags. Order inside an item matters: a presenter or hold part applies to the media type
// named before it, and has no effect when it comes first. Unknown parts are skipped.
types::MediaFlags BasicHandler::getCallMediaFlags(const std::string& list,
                                                  types::MediaHoldType* audioHold,
                                                  types::MediaHoldType* videoHold,
                                                  types::MediaHoldType* screenHold) {
  types::MediaFlags flags = 0;
  for (const std::string& item : split(list, ",", false, true)) {
    // Reset for each item, so a hold or presenter part can't act on the media type of the previous
    // item.
    types::MediaHoldType* target = nullptr;
    types::MediaFlags presenter = 0;
    types::MediaFlags itemFlags = 0;
    for (const std::string& part : split(item, ":", false, true)) {
      if (part == RT_MEDIA_TYPE_AUDIO) {
        itemFlags |= types::MediaAudio;
        target = audioHold;
      } else if (part == RT_MEDIA_TYPE_SCREENSHARING) {
        itemFlags |= types::MediaScreenSharing;
        target = screenHold;
        presenter = types::MediaScreenSharingPresenter;
      } else if (part == RT_MEDIA_TYPE_VIDEO) {
        itemFlags |= types::MediaVideo;
        target = videoHold;
        presenter = types::MediaVideoPresenter;
      } else if (part == RT_MEDIA_PRESENTER) {
        // presenter is still 0 unless a screen sharing or video part came earlier in the item, so
        // the word adds nothing to a plain audio item.
        itemFlags |= presenter;
      } else if (part.size() > 3 && part.compare(0, 2, "h(") == 0 && part.back() == ')') {
        // Cuts off "h(" and ")", three characters in all: "h(abc)" has six, so substr(2, 3) yields
        // "abc". The size test above ensures at least one character between the brackets.
        const types::MediaHoldType h = holdWord(part.substr(2, part.size() - 3));
        // A null target means that no media type came first or that the caller didn't ask for this
        // hold. If several items name the same type, the last recognized hold wins.
        if (h != types::MediaHoldType::None && target) *target = h;
      }
    }
    flags |= itemFlags;
  }
  return flags;
}

// Needs exactly two parts, the first being the true word; anything else is None. The second is
// lowercased before matching, whereas hold words inside a media list are matched as written.
types::MediaHoldType BasicHandler::getMediaHoldType(const std::string& token) {
  const std::vector<std::string> parts = split(token, ":", false, true);
  if (parts.size() != 2 || parts[0] != RT_TRUE) return types::MediaHoldType::None;
  return holdWord(tolower(parts[1]));
}

// Compares a lowercased copy but logs the word as it arrived.
types::LobbyMode BasicHandler::getLobbyMode(const std::string& word) {
  const std::string w = tolower(word);
  if (w == RT_LOBBY_MODE_OFF) return types::LobbyMode::Off;
  if (w == RT_LOBBY_MODE_WAIT) return types::LobbyMode::Wait;
  if (w == RT_LOBBY_MODE_REJECT) return types::LobbyMode::Reject;
  if (w == RT_LOBBY_MODE_TEAM) return types::LobbyMode::Team;
  VXLOG(Log::WRN, "Cannot parse lobby mode: %s", word.c_str());
  return types::LobbyMode::Unknown;
}

types::DialoutState BasicHandler::getDialoutState(const std::string& word) {
  static const struct {
    const char* word;
    types::DialoutState state;
  } table[] = {{RT_DIALOUT_STATE_RINGING, types::DialoutState::Ringing},
               {RT_DIALOUT_STATE_ANSWER, types::DialoutState::Answer},
               {RT_DIALOUT_STATE_CONFIRM, types::DialoutState::Confirm},
               {RT_DIALOUT_STATE_NOCONFIRM, types::DialoutState::NoConfirm},
               {RT_DIALOUT_STATE_NOANSWER, types::DialoutState::NoAnswer},
               {RT_DIALOUT_STATE_CONGESTION, types::DialoutState::Congestion},
               {RT_DIALOUT_STATE_UNAVAILABLE, types::DialoutState::Unavailable},
               {RT_DIALOUT_STATE_BUSY, types::DialoutState::Busy},
               {RT_DIALOUT_STATE_CANCEL, types::DialoutState::Cancel}};
  // The match is exact, and a word missing from the table falls through to the warning and
  // Unknown.
  for (const auto& e : table)
    if (word == e.word) return e.state;
  VXLOG(Log::WRN, "Cannot parse dialout status: %s", word.c_str());
  return types::DialoutState::Unknown;
}

types::ChatMessageType BasicHandler::getChatMessageType(const std::string& word) {
  if (word == RT_CHAT_MSG_TYPE_BROADCAST) return types::ChatMessageType::Broadcast;
  if (word == RT_CHAT_MSG_TYPE_BROADCAST_SC) return types::ChatMessageType::BroadcastSC;
  return types::ChatMessageType::Private;
}

// Reads a comma-separated list of key=value items in any order. Unknown keys are ignored, and a
// repeated key overrides the earlier one if its value is recognized.
types::ProposalParams BasicHandler::parseBroadcastProposalParams(const std::string& token) {
  uint32_t mode = types::ProposalParams::ModeNone;
  types::SessionId from = 0;
  for (const std::string& item : split(token, ",", false, true)) {
    const std::vector<std::string> kv = split(item, "=", false, false);
    // Drops only this item; the rest of the list is still read.
    if (kv.size() != 2) continue;
    if (kv[0] == RT_PROPOSAL_MODE) {
      if (kv[1] == RT_PROPOSAL_RETURN)
        mode = types::ProposalParams::ModeReturn;
      else if (kv[1] == RT_PROPOSAL_DIRECTOR)
        mode = types::ProposalParams::ModeDirector;
    } else if (kv[0] == RT_PROPOSAL_FROM) {
      // Left uninitialized because it is read only after a successful conversion. On failure from
      // keeps its value, so a good mode with a bad first sender is still returned, with session 0.
      uint32_t id;
      std::string reason;
      if (toUInt32(kv[1], id, reason))
        from = id;
      else
        VXLOG(Log::FLT, "parseBroadcastProposalParams - sessionId - Failed to cast BaseIdentity %s",
              reason.c_str());
    }
  }
  return types::ProposalParams(mode, from);
}

bool BasicHandler::isOwn(types::SessionId id) const {
  // 0 is what parseSessionId returns for an unusable id, so it must not count as the own session
  // even if getClientId returned 0 too.
  return id != 0 && id == m_pMeetingClient->getClientId();
}

boost::shared_ptr<MeetingAttendee> BasicHandler::lookUp(types::SessionId id) const {
  // A missing registry is handled like an unknown session, so callers have just one null result to
  // test. The shared pointer keeps the record alive while a handler uses it.
  const auto registry = m_pMeetingClient->getAttendeesManager();
  boost::shared_ptr<MeetingAttendee> a = registry ? registry->getAttendee(id) : nullptr;
  if (!a) VXLOGS(Log::WRN, "Attendee " << id << " is not found");
  return a;
}

} // namespace tvrq
