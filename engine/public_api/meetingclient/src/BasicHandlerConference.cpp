// The basic handler's notifications about the conference as a whole and the
// own session: the conference record, group rights, lock, recording, Q&A
// mode, attributes, GUID, PIN, application data, time limit, termination,
// the end of joining and of the welcome prompt, the password request, chat
// messages, media holds and conference timers.

#include "AttendeesManager.h"
#include "BasicHandler.h"
#include "BridgeDetails.h"
#include "ChatController.h"
#include "ConferenceDescriptor.h"
#include "ConferenceTimersController.h"
#include "Log/Log.h"
#include "MeetingAttendee.h"
#include "MeetingClient.h"
#include "RTConstants.h"
#include "RTNotifyTokens.h"
#include "TextHelpers.h"
#include "Utils/EngineText.h"
#include "proxies/ConferenceAttribute.h"
#include "proxies/NotificationDelegates.h"

#include <exception>

namespace tvrq {

namespace {

ISessionNotificationsDelegate* sessionDelegateOf(const MeetingClient& c) {
  return c.getSessionNotificationsDelegate();
}

// The names asked for after joining, with the versions they need: any
// bridge, below a version only, or at or above one.
enum class Since { Any, Below175, From175, From176 };
// A name to be requested after joining needs an entry here. attributeNames walks the table from
// top to bottom, so its order is also the order of the names in the request.
const struct {
  const char* name;
  Since since;
} kJoinAttributes[] = {
    {"call_announceparticipantcount", Since::Any},
    {"conference_entrytones", Since::Any},
    {"conference_exittones", Since::Any},
    {"call_jobcodeonenter", Since::Any},
    {"conference_recording", Since::Any},
    {"conference_subconf_policy", Since::Any},
    {"conference_appspecific", Since::Below175},
    {"conference_chat_status", Since::From175},
    {"conference_show_attendees", Since::From175},
    {"conference_chat_policy", Since::From176},
    {"conference_video_policy", Since::From176},
    {"conference_ss_policy", Since::From176},
    {"conference_mute_policy", Since::From176},
    {"conference_start_wait", Since::From176},
    {"conference_start_how", Since::From176},
    {"conference_stop_wait", Since::From176},
    {"conference_stop_how", Since::From176},
    {"conference_chat_message_private", Since::From176},
    {"conference_chat_message_public", Since::From176},
    {"conference_chat_message_host", Since::From176},
};

constexpr const char* kWhiteSpace = "\t\n\v\f\r ";

} // namespace

// Keeps the table entries whose version rule fits this bridge. A bridge whose version is still
// unknown fails both thresholds and gets 7 names: the six Any entries and the one Below175 entry.
// A bridge that passes both gets 19: six Any, two From175 and eleven From176.
std::vector<std::string> BasicHandler::attributeNames(const BridgeDetails& bridge) {
  const bool from175 = bridge.isAtLeast(RT_ATTRIBUTES_CHAT_STATUS_VERSION);
  const bool from176 = bridge.isAtLeast(RT_ATTRIBUTES_POLICIES_VERSION);
  std::vector<std::string> names;
  for (const auto& a : kJoinAttributes) {
    const bool wanted = a.since == Since::Any || (a.since == Since::Below175 && !from175) ||
                        (a.since == Since::From175 && from175) ||
                        (a.since == Since::From176 && from176);
    if (wanted) names.push_back(a.name);
  }
  return names;
}

// Fills a fresh state and hands it over in one piece, so a number that fails to convert leaves the
// descriptor as it was and tells nobody.
void BasicHandler::handleNotifyConference(Tokens t) {
  if (t.size() < RT_NOTIFY_CONFERENCE_TOKEN_COUNT) return;
  ConferenceState state;
  std::string reason;
  // The conversions stop at the first failure, so the logged reason belongs to that token.
  if (!toUInt32(t[RT_NOTIFY_CONFERENCE_ID_TOKEN], state.conferenceId, reason) ||
      !toUInt64(t[RT_NOTIFY_CONFERENCE_NUMBER_TOKEN], state.conferenceNumber, reason) ||
      !toUInt32(t[RT_NOTIFY_CONFERENCE_CREATED_TOKEN], state.creationDateTime, reason)) {
    VXLOG(Log::FLT, "handleNotifyConference - Failed to cast %s", reason.c_str());
    return;
  }
  state.locked = getFlag(t[RT_NOTIFY_CONFERENCE_LOCKED_TOKEN]);
  state.qa = getFlag(t[RT_NOTIFY_CONFERENCE_QA_TOKEN]);
  // The record does not carry the recording state (its token is not the
  // bridge's recording flag): a restart keeps what NOTIFY-RECORDING said.
  const uint32_t previousId = m_pConferenceDescriptor->getConferenceId();
  state.recording = m_pConferenceDescriptor->isRecording();
  // The previous id and the recording state have to be read before this call, which hands over the
  // new record. A nonzero previous id means a conference was already known, so the client is told
  // of a restart instead of a start.
  m_pConferenceDescriptor->updateConference(state);
  if (previousId != 0)
    m_pMeetingClient->onSessionRestarted();
  else
    m_pMeetingClient->onSessionStarted();
  // Lock and Q&A mode are announced with each accepted record, whether or not they changed, and
  // after the client has handled the start or restart.
  if (ISessionNotificationsDelegate* d = sessionDelegateOf(*m_pMeetingClient)) {
    if (state.locked)
      d->sessionLocked();
    else
      d->sessionUnlocked();
    d->sessionQAModeChanged(state.qa);
  }
}

void BasicHandler::handleNotifyGroup(Tokens t) {
  if (t.size() < RT_NOTIFY_GROUP_TOKEN_COUNT) return;
  GroupState state;
  state.role = getCallRole(t[RT_NOTIFY_GROUP_ROLE_TOKEN]);
  state.mutePolicy = getMutePolicy(t[RT_NOTIFY_GROUP_MUTE_TOKEN]);
  state.hold = getFlag(t[RT_NOTIFY_GROUP_HOLD_TOKEN]);
  // The three media rights are optional. When a shorter notification lacks them, they keep the
  // defaults of the new GroupState, not the values from the previous notification.
  if (t.size() >= RT_NOTIFY_GROUP_RIGHTS_TOKEN_COUNT) {
    state.videoAllowed = getFlag(t[RT_NOTIFY_GROUP_VIDEO_TOKEN]);
    state.screenSharingAllowed = getFlag(t[RT_NOTIFY_GROUP_SCREENSHARING_TOKEN]);
    state.chatAllowed = getFlag(t[RT_NOTIFY_GROUP_CHAT_TOKEN]);
  }
  m_pGroupDescriptor->updateGroup(state);
  // The delegate receives the role and the mute policy only; the hold flag and the media rights go
  // no further than the descriptor here.
  if (ISessionNotificationsDelegate* d = sessionDelegateOf(*m_pMeetingClient))
    d->sessionGroupChanged(state.role, state.mutePolicy);
}

// Reads a comma-separated list of name=value items and caches each usable one in the client. A bad
// item is skipped alone, so the others in the list still count.
void BasicHandler::processConferenceAttributes(const std::string& list) {
  for (const std::string& item : split(list, ",", false, true)) {
    std::vector<std::string> kv = split(item, "=", false, false);
    // An item must give exactly a name and a value: "conference_recording" without an equals sign
    // yields one part and is passed over.
    if (kv.size() != 2) continue;
    trim(kv[0], kWhiteSpace);
    trim(kv[1], kWhiteSpace);
    const meeting::Attribute attribute = meeting::Attribute::create(kv[0], kv[1]);
    // create can return an attribute that tests false; such a pair is not cached.
    if (attribute) m_pMeetingClient->cacheAttribute(attribute);
  }
}

void BasicHandler::handleNotifyAttributes(Tokens t) {
  // This is an exact match, not a minimum: a notification with extra tokens is dropped as well.
  if (t.size() != RT_NOTIFY_ATTRIBUTES_TOKEN_COUNT) return;
  processConferenceAttributes(t[RT_NOTIFY_ATTRIBUTES_LIST_TOKEN]);
}

// Takes the same token layout as handleNotifyAttributes and feeds the same cache, so a change to
// the list format has to suit both.
void BasicHandler::handleNotifyConferenceAttributes(Tokens t) {
  if (t.size() != RT_NOTIFY_ATTRIBUTES_TOKEN_COUNT) return;
  processConferenceAttributes(t[RT_NOTIFY_ATTRIBUTES_LIST_TOKEN]);
}

// Tells the delegate that the session has joined, then asks the bridge for the attributes that
// suit its version. The request goes out after the callback, so code in sessionJoined cannot count
// on the values requested here.
void BasicHandler::handleNotifyEndOfJoining(Tokens) {
  if (ISessionNotificationsDelegate* d = sessionDelegateOf(*m_pMeetingClient)) d->sessionJoined();
  std::string names;
  // Joins the names with commas and no spaces, which keeps them a single token of the
  // space-separated command. The Any entries ensure that the list is never empty.
  for (const std::string& n : attributeNames(*m_pBridgeDetails)) {
    if (!names.empty()) names += ',';
    names += n;
  }
  const unsigned id = m_pMeetingClient->nextRtCommandId();
  m_pMeetingClient->sendRTMessage(std::string(RT_ATTRIBUTE_GET) + ' ' + std::to_string(id) + ' ' +
                                  names);
}

// The welcome is marked as played before the delayed media start, and the delegate is told last,
// so code run by either later step comes after the mark.
void BasicHandler::handleNotifyEndOfWelcome(Tokens) {
  m_pMeetingClient->setWelcomePlayed(true);
  m_pMeetingClient->startDelayedMedias();
  if (IVoIPNotificationsDelegate* d = m_pMeetingClient->getVoIPNotificationsDelegate())
    d->voipWelcomePlayed();
}

void BasicHandler::handleNotifyMediaHold(Tokens t) {
  if (t.size() < RT_NOTIFY_MEDIA_HOLD_TOKEN_COUNT) return;
  // These stay unset until the try block assigns them; the return in the catch keeps them from
  // being read after a failed conversion.
  types::MediaHoldType audio, video, screen;
  try {
    // All three words are converted before a delegate is called. If the screen sharing word
    // throws, the audio and video holds are not reported either.
    audio = getMediaHoldType(t[RT_NOTIFY_MEDIA_HOLD_AUDIO_TOKEN]);
    video = getMediaHoldType(t[RT_NOTIFY_MEDIA_HOLD_VIDEO_TOKEN]);
    screen = getMediaHoldType(t[RT_NOTIFY_MEDIA_HOLD_SCREENSHARING_TOKEN]);
  } catch (const std::exception&) {
    VXLOG(Log::FLT, "Unknown NOTIFY-MEDIA-HOLD format");
    return;
  }
  // The flag is derived from the type: None gives false, anything else true. Each medium has its
  // own delegate, and a missing one does not stop the others.
  if (IVoIPNotificationsDelegate* d = m_pMeetingClient->getVoIPNotificationsDelegate())
    d->voipMediaOnHold(audio != types::MediaHoldType::None, audio);
  if (IVideoNotificationsDelegate* d = m_pMeetingClient->getVideoNotificationsDelegate())
    d->videoMediaOnHold(video != types::MediaHoldType::None, video);
  if (IScreenSharingNotificationsDelegate* d =
          m_pMeetingClient->getScreenSharingNotificationsDelegate())
    d->screenSharingMediaOnHold(screen != types::MediaHoldType::None, screen);
}

void BasicHandler::handleChatMessage(Tokens t) {
  if (t.size() < RT_CHAT_MSG_TOKEN_COUNT) return;
  const types::SessionId from = parseSessionId(t);
  if (from == 0) {
    VXLOG(Log::FLT, "Invalid SessionId, handler is stopped!");
    return;
  }
  // A message from a session that lookUp does not find is dropped before its text is decoded.
  if (!lookUp(from)) return;
  const types::ChatMessageType type = getChatMessageType(t[RT_CHAT_MSG_TYPE_TOKEN]);
  std::string text;
  try {
    text = kvx::base64_2str(t[RT_CHAT_MSG_TEXT_TOKEN]);
  } catch (const std::exception& e) {
    // A text that is not base64 ends this line only.
    VXLOG(Log::FLT, "handleChatMessage - text of %u is not base64: %s", from, e.what());
    return;
  }
  // The controller gets the decoded text with the sender's id, not the record found above. Without
  // a controller the message goes nowhere.
  if (const auto chat = m_pMeetingClient->getChatController())
    chat->onMessageReceived(from, type, text);
}

void BasicHandler::handleNotifyLock(Tokens t) {
  if (t.size() < RT_NOTIFY_LOCK_TOKEN_COUNT) return;
  const bool locked = getFlag(t[1]);
  // The descriptor is updated before the delegate is called, so a callback that reads it comes
  // after the change. A repeated notification is announced again, as the old value is not
  // compared.
  m_pConferenceDescriptor->setLocked(locked);
  if (ISessionNotificationsDelegate* d = sessionDelegateOf(*m_pMeetingClient)) {
    if (locked)
      d->sessionLocked();
    else
      d->sessionUnlocked();
  }
}

void BasicHandler::handleNotifyRecording(Tokens t) {
  if (t.size() < RT_NOTIFY_RECORDING_TOKEN_COUNT) return;
  uint32_t id = 0;
  std::string reason;
  // The id is checked first, so a bad one leaves the recording state untouched.
  if (!toUInt32(t[RT_NOTIFY_RECORDING_ID_TOKEN], id, reason)) {
    VXLOG(Log::FLT, "exception: %s", reason.c_str());
    return;
  }
  const bool on = getFlag(t[1]);
  // This is the state that handleNotifyConference carries over into a later conference record.
  m_pConferenceDescriptor->setRecording(on);
  if (ISessionNotificationsDelegate* d = sessionDelegateOf(*m_pMeetingClient)) {
    if (on)
      d->sessionRecordingStarted(id);
    else
      d->sessionRecordingStopped(id);
  }
}

void BasicHandler::handleNotifyRecordingWarning(Tokens t) {
  if (t.size() < RT_NOTIFY_TEXT_TOKEN_COUNT) return;
  if (ISessionNotificationsDelegate* d = sessionDelegateOf(*m_pMeetingClient))
    d->sessionRecordingWarning(t[1]);
}

// Passes the text on and leaves the descriptor's recording state alone, just as the warning does;
// changing that state is left to handleNotifyRecording.
void BasicHandler::handleNotifyRecordingFailure(Tokens t) {
  if (t.size() < RT_NOTIFY_TEXT_TOKEN_COUNT) return;
  if (ISessionNotificationsDelegate* d = sessionDelegateOf(*m_pMeetingClient))
    d->sessionRecordingFailure(t[1]);
}

void BasicHandler::handleNotifyQAMode(Tokens t) {
  if (t.size() < RT_NOTIFY_QA_MODE_TOKEN_COUNT) return;
  const bool on = getFlag(t[1]);
  // The mode also arrives with the conference record, and both paths end in the same delegate
  // callback.
  m_pConferenceDescriptor->setQA(on);
  if (ISessionNotificationsDelegate* d = sessionDelegateOf(*m_pMeetingClient))
    d->sessionQAModeChanged(on);
}

void BasicHandler::handleNotifyGUID(Tokens t) {
  if (t.size() < RT_NOTIFY_TEXT_TOKEN_COUNT) return;
  // Unlike the PIN, the GUID is stored without a call to the session delegate here.
  m_pMeetingClient->setGUID(t[1]);
}

void BasicHandler::handleNotifyPin(Tokens t) {
  if (t.size() < RT_NOTIFY_TEXT_TOKEN_COUNT) return;
  m_pMeetingClient->setPin(t[1]);
  if (ISessionNotificationsDelegate* d = sessionDelegateOf(*m_pMeetingClient)) d->sessionPin(t[1]);
}

void BasicHandler::handleNotifyAppData(Tokens t) {
  if (t.size() < RT_NOTIFY_TEXT_TOKEN_COUNT) return;
  if (ISessionNotificationsDelegate* d = sessionDelegateOf(*m_pMeetingClient))
    d->sessionAppDataChanged(t[1]);
}

void BasicHandler::handleNotifyTimeLimit(Tokens t) {
  if (t.size() < RT_NOTIFY_TIMELIMIT_TOKEN_COUNT) return;
  int32_t duration = 0, left = 0;
  std::string reason;
  // Both numbers must convert before the delegate hears of either. They are read as signed and no
  // range is checked here.
  if (!toInt32(t[1], duration, reason) ||
      !toInt32(t[RT_NOTIFY_TIMELIMIT_LEFT_TOKEN], left, reason)) {
    VXLOG(Log::FLT, "exception: %s", reason.c_str());
    return;
  }
  if (ISessionNotificationsDelegate* d = sessionDelegateOf(*m_pMeetingClient))
    d->sessionTimeLimit(duration, left);
}

void BasicHandler::handleNotifyTermination(Tokens t) {
  if (t.size() < RT_NOTIFY_TERMINATION_TOKEN_COUNT) return;
  const types::SessionId id = parseSessionId(t);
  if (id == 0) {
    VXLOG(Log::FLT, "Invalid SessionId, handler is stopped!");
    return;
  }
  // Only the end of the own session is reported as a termination; a notification about another
  // session stops here.
  if (!isOwn(id)) return;
  if (ISessionNotificationsDelegate* d = sessionDelegateOf(*m_pMeetingClient))
    d->sessionTerminatedWithReason(t[RT_NOTIFY_TERMINATION_REASON_TOKEN]);
}

void BasicHandler::handleNotifyConferenceDrop(Tokens) {}

void BasicHandler::handlePasswordRequired(Tokens) {
  if (ISessionNotificationsDelegate* d = sessionDelegateOf(*m_pMeetingClient))
    d->sessionPasswordRequired();
}

// Hands a new timer to the session delegate with its delay, action and parameters. A timer id of 0
// is accepted, unlike a session id of 0 in the other handlers.
void BasicHandler::handleNotifySetTimer(Tokens t) {
  if (t.size() < RT_NOTIFY_SET_TIMER_TOKEN_COUNT) return;
  uint64_t timer = 0;
  uint32_t delay = 0;
  std::string reason;
  if (!toUInt64(t[1], timer, reason) ||
      !toUInt32(t[RT_NOTIFY_SET_TIMER_DELAY_TOKEN], delay, reason)) {
    VXLOG(Log::FLT, "parse BaseIdentity %s", reason.c_str());
    return;
  }
  // Takes all tokens from this index to the end, in order, and gives an empty list if there are
  // none. The minimum count tested above must not be below this index, or the range would begin
  // past the end.
  const std::vector<std::string> parameters(t.begin() + RT_NOTIFY_SET_TIMER_PARAMETERS_TOKEN,
                                            t.end());
  if (ISessionNotificationsDelegate* d = sessionDelegateOf(*m_pMeetingClient))
    d->sessionSetTimer(timer, delay, t[RT_NOTIFY_SET_TIMER_ACTION_TOKEN], parameters);
}

void BasicHandler::handleNotifyExecTimer(Tokens t) {
  if (t.size() < RT_NOTIFY_TIMER_TOKEN_COUNT) return;
  uint64_t timer = 0;
  std::string reason;
  if (!toUInt64(t[1], timer, reason)) {
    VXLOG(Log::FLT, "parse BaseIdentity %s", reason.c_str());
    return;
  }
  // An executed timer goes to the timers controller, whereas setting and deleting one go to the
  // session delegate.
  if (const auto timers = m_pMeetingClient->getTimersController()) timers->onTimerExecuted(timer);
}

void BasicHandler::handleNotifyDeleteTimer(Tokens t) {
  if (t.size() < RT_NOTIFY_TIMER_TOKEN_COUNT) return;
  uint64_t timer = 0;
  std::string reason;
  if (!toUInt64(t[1], timer, reason)) {
    VXLOG(Log::FLT, "parse BaseIdentity %s", reason.c_str());
    return;
  }
  if (ISessionNotificationsDelegate* d = sessionDelegateOf(*m_pMeetingClient))
    d->sessionDeleteTimer(timer);
}

} // namespace tvrq
