/*
 * Holds the exact spellings, token positions and bit values that the RT code shares for building
 * commands and reading lines. The dispatch table looks up a line's whole first token, so a changed
 * letter, hyphen or underscore in an opening word means that its line finds no handler. The text
 * constants are plain pointers: compare their contents, for instance through std::string, because
 * == between two of them compares addresses.
 */
#pragma once

// Words and numbers of the RT protocol spoken with the conference bridge.

namespace tvrq {

// Chat permission digits of the conference chat policy (bits of one digit).
constexpr unsigned RT_CHAT_MSG_PUBLIC_TO_ALL = 1;
// The three permissions are separate bits and combine with |: public to all plus private to host
// is 1 | 4 = 5, and all three give 7. Test one with &, not with ==.
constexpr unsigned RT_CHAT_MSG_PRIVATE_TO_ALL = 2;
constexpr unsigned RT_CHAT_MSG_PRIVATE_TO_HOST = 4;

// Lobby modes.
constexpr const char* RT_LOBBY_MODE_OFF = "off";
// These are values for the mode. The command word that carries a mode is RT_LOBBY_MODE, which
// despite the shared prefix is not one of them.
constexpr const char* RT_LOBBY_MODE_WAIT = "wait";
constexpr const char* RT_LOBBY_MODE_REJECT = "reject";
constexpr const char* RT_LOBBY_MODE_TEAM = "team";

// Framing: lines end with CR LF (any run of CR and LF when reading), tokens
// are separated by blanks, and quoted sections keep blanks inside a token.
constexpr const char* RT_NOTIFICATION_DELIMITER = "\r\n";
// An unquoted blank inside an argument splits it in two and shifts the positions of the tokens
// after it, which is why the presentation controller refuses a URL that holds one.
constexpr const char* RT_TOKEN_DELIMITER = " ";
constexpr const char* RT_NOTIFICATION_QUOTE = "\"";
constexpr const char* RT_NOTIFICATION_SINGLEQUOTE = "'";

// The fields of a response and of the bridge's version line.
constexpr unsigned RT_RESPONSE_TOKEN_COUNT = 3;
// Positions count from 0, with the opening word at 0. In "RESPONSE 17 0 Done" the id 17 is token
// 1, the result 0 is token 2 and Done is token 3.
constexpr unsigned RT_RESPONSE_REQUESTID_TOKEN = 1;
constexpr unsigned RT_RESPONSE_RESULT_TOKEN = 2;
// This is a position, while RT_RESPONSE_TOKEN_COUNT is a size, though both are 3. A line of the
// minimum size ends at token 2, so the description is optional and needs a check for more than
// three tokens before it is read.
constexpr unsigned RT_RESPONSE_DESCRIPTION = 3;
constexpr unsigned RT_NOTIFY_VERSION_TOKEN_COUNT = 2;
// The minimum count of 2 is what makes position 1 valid; if the position moves up, the count has
// to grow with it.
constexpr unsigned RT_NOTIFY_VERSION_VERSION_TOKEN = 1;

// Command words (client to bridge).
constexpr const char* RT_ATTRIBUTE_SET = "ATTRIBUTE-SET";
constexpr const char* RT_BROADCAST_PROPOSAL_TOKEN = "BROADCAST-PROPOSAL";
constexpr const char* RT_BROADCAST_REJECT_TOKEN = "BROADCAST-REJECT";
constexpr const char* RT_BROADCAST_START_TOKEN = "BROADCAST-START";
constexpr const char* RT_BROADCAST_UPDATE_TOKEN = "BROADCAST-UPDATE";
constexpr const char* RT_BUNDLE_RESTORE = "BUNDLE-RESTORE";
constexpr const char* RT_BUNDLE_SAVE = "BUNDLE-SAVE";
// The same word as RT_DIALOUT_TOKEN, so the opening word alone does not tell a cancel from a new
// dialout; only the arguments can.
constexpr const char* RT_CANCEL_DIALOUT_TOKEN = "DIALOUT";
constexpr const char* RT_CHAT_SEND_TOKEN = "CHAT-SEND";
constexpr const char* RT_CONFERENCE_DROP_TOKEN = "CONF-DROP";
constexpr const char* RT_DELETE_TIMER = "DELETE-TIMER";
// A word of its own, not DIALOUT followed by an argument.
constexpr const char* RT_DIALOUT_DROP_TOKEN = "DIALOUT-DROP";
constexpr const char* RT_DIALOUT_TOKEN = "DIALOUT";
constexpr const char* RT_LOBBY_ADMIT_ATTENDEE = "LOBBY-ADMIT";
constexpr const char* RT_LOBBY_MODE = "LOBBY-MODE";
constexpr const char* RT_LOBBY_REJECT_ATTENDEE = "LOBBY-REJECT";
constexpr const char* RT_RECORDING_TOKEN = "RECORDING";
constexpr const char* RT_SECURE_TOKEN = "SECURE";
constexpr const char* RT_SEND_PASSWORD = "PASSWORD";
// The constant says SEND but the word that goes out is SET-DIALEMOJI.
constexpr const char* RT_SEND_DIALEMOJI = "SET-DIALEMOJI";
constexpr const char* RT_SESSION_DROP_TOKEN = "DROP";
// HOLD, HOLD-GROUP and HOLD-SELF are three separate command words, and so are the three MUTE forms
// below. The suffix belongs to the word and is not sent as an argument.
constexpr const char* RT_SESSION_HOLD_GROUP_TOKEN = "HOLD-GROUP";
constexpr const char* RT_SESSION_HOLD_SELF_TOKEN = "HOLD-SELF";
constexpr const char* RT_SESSION_HOLD_TOKEN = "HOLD";
constexpr const char* RT_SESSION_MUTE_GROUP_TOKEN = "MUTE-GROUP";
constexpr const char* RT_SESSION_MUTE_SELF_TOKEN = "MUTE-SELF";
constexpr const char* RT_SESSION_MUTE_TOKEN = "MUTE";
// The QA commands use hyphens throughout, while the notices NOTIFY-QA_MODE and NOTIFY-QA_STATUS
// have an underscore. A notice word therefore cannot be made by putting NOTIFY- before the
// command.
constexpr const char* RT_SESSION_QA_CLEAR_QUEUE_TOKEN = "QA-CLEAR-QUEUE";
constexpr const char* RT_SESSION_QA_MODE_TOKEN = "QA-MODE";
constexpr const char* RT_SESSION_QA_REQUEST_TOKEN = "QA-REQUEST";
constexpr const char* RT_SESSION_QA_TALK_NEXT_TOKEN = "QA-TALK-NEXT";
constexpr const char* RT_SESSION_QA_TALK_TOKEN = "QA-TALK";
// The word is plain APPDATA, without the SET- that the neighbouring commands carry.
constexpr const char* RT_SET_APPDATA = "APPDATA";
constexpr const char* RT_SET_CALLINGNUMBER_TOKEN = "SET-CALLINGNUMBER";
constexpr const char* RT_SET_CUSTOMNAME_TOKEN = "SET-CUSTOMNAME";
constexpr const char* RT_SET_MODERATOR_TOKEN = "SET-MODERATOR";
constexpr const char* RT_SET_ROLE = "SET-ROLE";
constexpr const char* RT_SET_TIMER = "SET-TIMER";
constexpr const char* RT_SPC_RECORDING = "SPC-RECORDING";
constexpr const char* RT_SUBCONFERENCE = "SUBCONFERENCE";
constexpr const char* RT_SUBCONFERENCE_ROOMS = "SUBCONFERENCE-ROOMS";
constexpr const char* RT_VIDEO_PROPOSAL_GROUP_TOKEN = "VIDEO-PROPOSAL-GROUP";
constexpr const char* RT_VIDEO_PROPOSAL_TOKEN = "VIDEO-PROPOSAL";
constexpr const char* RT_VIDEO_REJECT_TOKEN = "VIDEO-REJECT";
// This word and the next shorten SUBCONFERENCE to SUBCONF, unlike the two subconference commands
// above, so they cannot be built from RT_SUBCONFERENCE.
constexpr const char* RT_SUBCONFERENCE_ROOM_TIMEOUT_CLOSE = "SUBCONF-ROOM-CLOSE";
constexpr const char* RT_SUBCONFERENCE_ROOM_TIMEOUT_STOP = "SUBCONF-STOP";
constexpr const char* RT_ATTRIBUTE_GET = "ATTRIBUTE-GET";

// Words that open incoming lines.
constexpr const char* RT_RESPONSE_TOKEN = "RESPONSE";
// CHAT-MSG, PASSWORD-REQUIRED and RESPONSE open incoming lines without the NOTIFY- prefix, so a
// test for that prefix would miss them.
constexpr const char* RT_CHAT_MSG_TOKEN = "CHAT-MSG";
constexpr const char* RT_PASSWORD_REQUIRED_TOKEN = "PASSWORD-REQUIRED";
constexpr const char* RT_NOTIFY_APPDATA = "NOTIFY-APPDATA";
constexpr const char* RT_NOTIFY_ASSOCIATE_TOKEN = "NOTIFY-ASSOCIATE";
// NOTIFY-ATTENDEE is the beginning of this word. Lookup by the whole token keeps the two apart; a
// prefix comparison would take this line for the shorter one.
constexpr const char* RT_NOTIFY_ATTENDEE_LAST_TOKEN = "NOTIFY-ATTENDEE-LAST";
constexpr const char* RT_NOTIFY_ATTENDEE_TOKEN = "NOTIFY-ATTENDEE";
constexpr const char* RT_NOTIFY_ATTRIBUTES_TOKEN = "NOTIFY-ATTRIBUTES";
constexpr const char* RT_NOTIFY_BROADCAST_PROPOSAL_TOKEN = "NOTIFY-BROADCAST-PROPOSAL";
constexpr const char* RT_NOTIFY_BROADCAST_REJECT_TOKEN = "NOTIFY-BROADCAST-REJECT";
constexpr const char* RT_NOTIFY_BROADCAST_START_TOKEN = "NOTIFY-BROADCAST-START";
constexpr const char* RT_NOTIFY_BROADCAST_UPDATE_TOKEN = "NOTIFY-BROADCAST-UPDATE";
constexpr const char* RT_NOTIFY_CONFERENCE_ATTRIBUTES = "NOTIFY-CONFERENCE-ATTRIBUTES";
constexpr const char* RT_NOTIFY_CONFERENCE_TOKEN = "NOTIFY-CONFERENCE";
// The parts stand in the opposite order to the command: CONF-DROP goes out, NOTIFY-DROP-CONF comes
// in. NOTIFY-DROP below is a different word.
constexpr const char* RT_NOTIFY_CONF_DROP_TOKEN = "NOTIFY-DROP-CONF";
constexpr const char* RT_NOTIFY_DELETE_TIMER_TOKEN = "NOTIFY-DELETE-TIMER";
constexpr const char* RT_NOTIFY_DIALOUT_TOKEN = "NOTIFY-DIALOUT";
constexpr const char* RT_NOTIFY_DROP_TOKEN = "NOTIFY-DROP";
constexpr const char* RT_NOTIFY_ENDOFJOINING_TOKEN = "NOTIFY-ENDOFJOINING";
constexpr const char* RT_NOTIFY_ENDOFWELCOME_TOKEN = "NOTIFY-ENDOFWELCOME";
constexpr const char* RT_NOTIFY_EXEC_TIMER_TOKEN = "NOTIFY-EXEC-TIMER";
constexpr const char* RT_NOTIFY_GROUP_TOKEN = "NOTIFY-GROUP";
constexpr const char* RT_NOTIFY_GUID_TOKEN = "NOTIFY-GUID";
constexpr const char* RT_NOTIFY_HOLD_TOKEN = "NOTIFY-HOLD";
constexpr const char* RT_NOTIFY_JOIN_TOKEN = "NOTIFY-JOIN";
constexpr const char* RT_NOTIFY_LOBBY_ADMIT = "NOTIFY-LOBBY-ADMIT";
constexpr const char* RT_NOTIFY_LOBBY_MODE = "NOTIFY-LOBBY-MODE";
constexpr const char* RT_NOTIFY_LOBBY_REJECT = "NOTIFY-LOBBY-REJECT";
constexpr const char* RT_NOTIFY_LOCK_TOKEN = "NOTIFY-LOCK";
constexpr const char* RT_NOTIFY_MEDIA_HOLD_TOKEN = "NOTIFY-MEDIA-HOLD";
constexpr const char* RT_NOTIFY_MUTE_TOKEN = "NOTIFY-MUTE";
constexpr const char* RT_NOTIFY_PIN_TOKEN = "NOTIFY-PIN";
// In the PP words the underscore comes after PP and the hyphen only after NOTIFY;
// NOTIFY-PP-CREATED would not match.
constexpr const char* RT_NOTIFY_PP_CREATED_TOKEN = "NOTIFY-PP_CREATED";
constexpr const char* RT_NOTIFY_PP_FAILED_TOKEN = "NOTIFY-PP_FAILED";
constexpr const char* RT_NOTIFY_PP_READY_TOKEN = "NOTIFY-PP_READY";
constexpr const char* RT_NOTIFY_PP_SHOW_TOKEN = "NOTIFY-PP_SHOW";
constexpr const char* RT_NOTIFY_PP_STOPPED_TOKEN = "NOTIFY-PP_STOPPED";
constexpr const char* RT_NOTIFY_QA_MODE_TOKEN = "NOTIFY-QA_MODE";
constexpr const char* RT_NOTIFY_QA_STATUS_TOKEN = "NOTIFY-QA_STATUS";
constexpr const char* RT_NOTIFY_RECORDING_FAILURE_TOKEN = "NOTIFY-RECORDING-FAILURE";
constexpr const char* RT_NOTIFY_RECORDING_TOKEN = "NOTIFY-RECORDING";
constexpr const char* RT_NOTIFY_RECORDING_WARNING_TOKEN = "NOTIFY-RECORDING-WARNING";
// The RP words are built like the PP words but the sets differ: FINISHED and PROGRESS exist only
// here, and SHOW exists only for PP.
constexpr const char* RT_NOTIFY_RP_CREATED_TOKEN = "NOTIFY-RP_CREATED";
constexpr const char* RT_NOTIFY_RP_FAILED_TOKEN = "NOTIFY-RP_FAILED";
constexpr const char* RT_NOTIFY_RP_FINISHED_TOKEN = "NOTIFY-RP_FINISHED";
constexpr const char* RT_NOTIFY_RP_PROGRESS_TOKEN = "NOTIFY-RP_PROGRESS";
constexpr const char* RT_NOTIFY_RP_READY_TOKEN = "NOTIFY-RP_READY";
constexpr const char* RT_NOTIFY_RP_STOPPED_TOKEN = "NOTIFY-RP_STOPPED";
// The next notices join SET to its subject with an underscore, while the matching commands, such
// as SET-CALLINGNUMBER and SET-ROLE, use a hyphen.
constexpr const char* RT_NOTIFY_SET_CALLINGNUMBER_TOKEN = "NOTIFY-SET_CALLINGNUMBER";
constexpr const char* RT_NOTIFY_SET_CUSTOMNAME_TOKEN = "NOTIFY-SET_CUSTOMNAME";
constexpr const char* RT_NOTIFY_SET_MEDIA_TOKEN = "NOTIFY-SET_MEDIA";
constexpr const char* RT_NOTIFY_SET_ROLE_TOKEN = "NOTIFY-SET_ROLE";
// The exception among the SET notices: this one has a hyphen, as in the SET-TIMER command.
constexpr const char* RT_NOTIFY_SET_TIMER_TOKEN = "NOTIFY-SET-TIMER";
constexpr const char* RT_NOTIFY_SPC_RECORDING_QUOTA_TOKEN = "NOTIFY-SPC-RECORDING-QUOTA";
constexpr const char* RT_NOTIFY_SPC_RECORDING_TOKEN = "NOTIFY-SPC-RECORDING";
constexpr const char* RT_NOTIFY_SUBCONFERENCE_ENTER_TOKEN = "NOTIFY-SUBCONFERENCE-ENTER";
constexpr const char* RT_NOTIFY_SUBCONFERENCE_LEAVE_TOKEN = "NOTIFY-SUBCONFERENCE-LEAVE";
constexpr const char* RT_NOTIFY_SUBCONFERENCE_ROOMS_TOKEN = "NOTIFY-SUBCONFERENCE-ROOMS";
constexpr const char* RT_NOTIFY_TAGS_TOKEN = "NOTIFY-TAGS";
constexpr const char* RT_NOTIFY_DIALEMOJI_TOKEN = "NOTIFY-DIALEMOJI";
constexpr const char* RT_NOTIFY_TERMINATION_TOKEN = "NOTIFY-TERMINATION";
constexpr const char* RT_NOTIFY_TIMELIMIT = "NOTIFY-TIMELIMIT";
// Handled by RTNotificationsController itself, as RESPONSE is; it registers both words before
// those of the other handlers.
constexpr const char* RT_NOTIFY_VERSION_TOKEN = "NOTIFY-VERSION";
constexpr const char* RT_NOTIFY_VIDEO_PROPOSAL_TOKEN = "NOTIFY-VIDEO-PROPOSAL";
constexpr const char* RT_NOTIFY_VIDEO_REJECT_TOKEN = "NOTIFY-VIDEO-REJECT";
// Value words used inside lines.
constexpr const char* RT_TRUE = "True";
// Both value words start with a capital, so an exact comparison with "false" fails.
constexpr const char* RT_FALSE = "False";
// The conference-lock argument words: the value words themselves.
constexpr const char* RT_LOCK_TOKEN = RT_TRUE;
// An alias and not a second literal: a change to RT_FALSE also changes the argument that unlocks
// the conference.
constexpr const char* RT_UNLOCK_TOKEN = RT_FALSE;
constexpr const char* RT_CALL_ROLE_MODERATOR = "Moderator";
constexpr const char* RT_CALL_ROLE_SPEAKER = "Speaker";
constexpr const char* RT_CALL_ROLE_LISTENER = "Listener";
constexpr const char* RT_CALL_ROLE_TEAM = "Team";
// The capital H inside the word is part of the spelling.
constexpr const char* RT_CALL_ROLE_COHOST = "CoHost";
constexpr const char* RT_CALL_ROLE_PANELIST = "Panelist";
constexpr const char* RT_MUTE_STATE_STRICT = "Strict";
constexpr const char* RT_MUTE_STATE_RELAXED = "Relaxed";
// Lower case, unlike Strict and Relaxed above.
constexpr const char* RT_MUTE_NOVOICE = "novoice";
// The text is the same as RT_CHAT_MSG_TYPE_PRIVATE. Which one is meant follows from the field it
// stands in, so the two constants should not be swapped even though the result would look the
// same.
constexpr const char* RT_CALL_ORIGIN_PRIVATE = "Private";
constexpr const char* RT_CALL_ORIGIN_PRIVATE_ASD = "Private-ASD";
constexpr const char* RT_CALL_ORIGIN_FOREIGN = "Foreign";
constexpr const char* RT_ANONYMOUS = "anonymous";
constexpr const char* RT_RADIO = "RADIO";
constexpr const char* RT_MODERATOR_CONSOLE = "Moderator-Console";
constexpr const char* RT_CHAT_MSG_TYPE_PRIVATE = "Private";
constexpr const char* RT_CHAT_MSG_TYPE_BROADCAST = "Broadcast";
// Begins with the whole of RT_CHAT_MSG_TYPE_BROADCAST, so the two need a full comparison and not a
// prefix test.
constexpr const char* RT_CHAT_MSG_TYPE_BROADCAST_SC = "BroadcastSC";
constexpr const char* RT_MEDIA_ON = "on";
// Hold and presenter are single letters in the line, while "on" is written out.
constexpr const char* RT_MEDIA_HOLD = "h";
constexpr const char* RT_MEDIA_PRESENTER = "p";
constexpr const char* RT_MEDIA_TYPE_AUDIO = "audio";
constexpr const char* RT_MEDIA_TYPE_VIDEO = "video";
constexpr const char* RT_MEDIA_TYPE_SCREENSHARING = "screensharing";
constexpr const char* RT_MEDIA_TYPE_CONTROLLING = "controlling";
// The line carries short forms here: confmax for the conference reason and, below, unavail for the
// unavailable one.
constexpr const char* RT_MEDIA_HOLD_TYPE_CONFERENCE = "confmax";
constexpr const char* RT_MEDIA_HOLD_TYPE_LICENSE = "license";
constexpr const char* RT_MEDIA_HOLD_TYPE_OVERLOAD = "overload";
constexpr const char* RT_MEDIA_HOLD_TYPE_UNAVAILABLE = "unavail";
constexpr const char* RT_DIALOUT_STATE_ANSWER = "ANSWER";
constexpr const char* RT_DIALOUT_STATE_BUSY = "BUSY";
constexpr const char* RT_DIALOUT_STATE_CANCEL = "CANCEL";
constexpr const char* RT_DIALOUT_STATE_CONFIRM = "CONFIRM";
constexpr const char* RT_DIALOUT_STATE_CONGESTION = "CONGESTION";
// ANSWER is contained in NOANSWER, and CONFIRM in NOCONFIRM. A substring search would read a
// failed dialout as a successful one, so compare the whole word.
constexpr const char* RT_DIALOUT_STATE_NOANSWER = "NOANSWER";
constexpr const char* RT_DIALOUT_STATE_NOCONFIRM = "NOCONFIRM";
constexpr const char* RT_DIALOUT_STATE_RINGING = "RINGING";
constexpr const char* RT_DIALOUT_STATE_UNAVAILABLE = "UNAVAILABLE";
constexpr const char* RT_BROADCAST_REJECT_REASON_NORMAL = "Normal";
constexpr const char* RT_BROADCAST_REJECT_REASON_REVOKE = "Revoke";
constexpr const char* RT_BROADCAST_REJECT_REASON_TIMEOUT = "Timeout";
constexpr const char* RT_BROADCAST_REJECT_REASON_DENIED = "Denied";
// The word has a double l although the constant's name has one, and it differs from the dialout
// state CANCEL in case as well.
constexpr const char* RT_BROADCAST_REJECT_REASON_CANCELED = "Cancelled";
constexpr const char* RT_BROADCAST_REJECT_REASON_HANGUP = "Hangup";
constexpr const char* RT_PROPOSAL_MODE = "mode";
constexpr const char* RT_PROPOSAL_FROM = "from";
constexpr const char* RT_PROPOSAL_RETURN = "return";
constexpr const char* RT_PROPOSAL_DIRECTOR = "director";
// Despite the NOTIFY in their names, this and the next are values inside a line and do not open
// one. NOTIFY-RECORDING-WARNING, by contrast, is an opening word.
constexpr const char* RT_NOTIFY_SPC_RECORDING_QUOTA_WARNING_TOKEN = "WARNING";
constexpr const char* RT_NOTIFY_SPC_RECORDING_QUOTA_REJECT_TOKEN = "REJECT";
} // namespace tvrq
