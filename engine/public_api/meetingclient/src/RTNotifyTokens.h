/*
 * Names the minimum lengths and field indices that notification handlers use to read tokenized
 * lines, so that a wire format is spelled out in one place. A handler compares the token list's
 * size with a COUNT first and only then indexes with the positions. Since the word is token 0, a
 * count covers positions up to count minus one, and a position equal to or above its count is an
 * optional field that needs a size check of its own. Adding a required field therefore means
 * changing both its position and the count.
 */
#pragma once

// Token counts and positions of the bridge's notifications read by the
// basic handler. A count is the least number of tokens, the word (token 0)
// included, that a line must have to be handled; a position is a field's
// index in the line.

namespace tvrq {

// NOTIFY-JOIN: 21 tokens, 22 from bridges at RT_NOTIFY_JOIN_TAGS_VERSION.
constexpr unsigned RT_NOTIFY_JOIN_TOKEN_COUNT = 21;
// A line of this length has indices 0 to 21, one more than the 21-token form.
constexpr unsigned RT_NOTIFY_JOIN_TAGS_TOKEN_COUNT = 22;
// Compared as plain text, "4.0.99" would sort after this, so an order between versions has to come
// from their numeric parts.
constexpr const char* RT_NOTIFY_JOIN_TAGS_VERSION = "4.0.188";
constexpr unsigned RT_NOTIFY_JOIN_SESSIONID_TOKEN = 1;
constexpr unsigned RT_NOTIFY_JOIN_MEDIA_TOKEN = 2;
constexpr unsigned RT_NOTIFY_JOIN_ORIGIN_TOKEN = 3;
constexpr unsigned RT_NOTIFY_JOIN_AUDIOKEY_TOKEN = 4;
// The role and the mute and hold flags that follow are a participant's starting values; later
// changes have lines of their own, with other positions for the same fields.
constexpr unsigned RT_NOTIFY_JOIN_ROLE_TOKEN = 5;
constexpr unsigned RT_NOTIFY_JOIN_MUTE_SELF_TOKEN = 6;
constexpr unsigned RT_NOTIFY_JOIN_MUTE_MODERATOR_TOKEN = 7;
constexpr unsigned RT_NOTIFY_JOIN_MUTE_QA_TOKEN = 8;
constexpr unsigned RT_NOTIFY_JOIN_MUTED_TOKEN = 9;
constexpr unsigned RT_NOTIFY_JOIN_HOLD_SELF_TOKEN = 10;
constexpr unsigned RT_NOTIFY_JOIN_HOLD_MODERATOR_TOKEN = 11;
constexpr unsigned RT_NOTIFY_JOIN_HOLD_TOKEN = 12;
constexpr unsigned RT_NOTIFY_JOIN_VIDEO_PROPOSAL_TOKEN = 13;
constexpr unsigned RT_NOTIFY_JOIN_CREATETIME_TOKEN = 14;
constexpr unsigned RT_NOTIFY_JOIN_CALLEDNUMBER_TOKEN = 15;
constexpr unsigned RT_NOTIFY_JOIN_PHONENUMBER_TOKEN = 16;
constexpr unsigned RT_NOTIFY_JOIN_NAME_TOKEN = 17;
// The last index that a 21-token line has: 20 is the count minus one. Positions 18 and 19 have no
// names here but still count towards the length.
constexpr unsigned RT_NOTIFY_JOIN_USERID_TOKEN = 20;
// Already past the end of a 21-token line, so passing the basic count check does not allow this
// index to be read.
constexpr unsigned RT_NOTIFY_JOIN_INLOBBY_TOKEN = 21;
constexpr unsigned RT_NOTIFY_JOIN_TAGS_TOKEN = 22;

// The mute and hold lines put flags at index 1 and the session id last, so they have their own
// session id positions below.
constexpr unsigned RT_NOTIFY_SESSIONID_TOKEN = 1; // where most notifications carry it

constexpr unsigned RT_NOTIFY_DROP_TOKEN_COUNT = 4;
// Sets the minimum for the drop line: index 3 needs four tokens.
constexpr unsigned RT_NOTIFY_DROP_REASON_TOKEN = 3;
// This is a char pointer: compare it with a std::string, as == between two pointers compares
// addresses and not text.
constexpr const char* RT_NOTIFY_DROP_REASON_DISTRIBUTED_END = "Distributed conference ended";
constexpr unsigned RT_NOTIFY_SET_CUSTOMNAME_TOKEN_COUNT = 3;
constexpr unsigned RT_NOTIFY_SET_CUSTOMNAME_NAME_TOKEN = 2;
constexpr unsigned RT_NOTIFY_SET_CALLINGNUMBER_TOKEN_COUNT = 3;
constexpr unsigned RT_NOTIFY_SET_CALLINGNUMBER_NUMBER_TOKEN = 2;
constexpr unsigned RT_NOTIFY_ATTENDEE_TOKEN_COUNT = 4;
constexpr unsigned RT_NOTIFY_ATTENDEE_NUMBER_TOKEN = 2;
constexpr unsigned RT_NOTIFY_ATTENDEE_NAME_TOKEN = 3;
constexpr unsigned RT_NOTIFY_SET_ROLE_TOKEN_COUNT = 3;
constexpr unsigned RT_NOTIFY_SET_ROLE_ROLE_TOKEN = 2;
constexpr unsigned RT_NOTIFY_TAGS_TOKEN_COUNT = 3;
constexpr unsigned RT_NOTIFY_TAGS_TAGS_TOKEN = 2;
constexpr unsigned RT_NOTIFY_ASSOCIATE_TOKEN_COUNT = 3;
constexpr unsigned RT_NOTIFY_ASSOCIATE_AUDIOKEY_TOKEN = 2;
// The same four flags, in the same order, as positions 6 to 9 of the join line, moved to 1 to 4,
// with the session id after them at 5; hence six tokens.
constexpr unsigned RT_NOTIFY_MUTE_TOKEN_COUNT = 6;
constexpr unsigned RT_NOTIFY_MUTE_SELF_TOKEN = 1;
constexpr unsigned RT_NOTIFY_MUTE_MODERATOR_TOKEN = 2;
constexpr unsigned RT_NOTIFY_MUTE_QA_TOKEN = 3;
constexpr unsigned RT_NOTIFY_MUTE_MUTED_TOKEN = 4;
constexpr unsigned RT_NOTIFY_MUTE_SESSIONID_TOKEN = 5;
// The three hold flags of the join line, positions 10 to 12 there, stand at 1 to 3 here, followed
// by the session id at 4.
constexpr unsigned RT_NOTIFY_HOLD_TOKEN_COUNT = 5;
constexpr unsigned RT_NOTIFY_HOLD_SELF_TOKEN = 1;
constexpr unsigned RT_NOTIFY_HOLD_MODERATOR_TOKEN = 2;
constexpr unsigned RT_NOTIFY_HOLD_HOLD_TOKEN = 3;
constexpr unsigned RT_NOTIFY_HOLD_SESSIONID_TOKEN = 4;
constexpr unsigned RT_NOTIFY_SET_MEDIA_TOKEN_COUNT = 3;
constexpr unsigned RT_NOTIFY_SET_MEDIA_MEDIA_TOKEN = 2;
// Five tokens are required although the highest position named below is 3, so a line of four is
// too short even if both named fields are there.
constexpr unsigned RT_NOTIFY_QA_STATUS_TOKEN_COUNT = 5;
constexpr unsigned RT_NOTIFY_QA_STATUS_REQUEST_TOKEN = 2;
constexpr unsigned RT_NOTIFY_QA_STATUS_TALK_TOKEN = 3;

// Positions 1 to 6 plus the word make seven, so a line that passes has every field named below.
constexpr unsigned RT_NOTIFY_CONFERENCE_TOKEN_COUNT = 7;
constexpr unsigned RT_NOTIFY_CONFERENCE_NUMBER_TOKEN = 1;
constexpr unsigned RT_NOTIFY_CONFERENCE_ID_TOKEN = 2;
constexpr unsigned RT_NOTIFY_CONFERENCE_LOCKED_TOKEN = 3;
constexpr unsigned RT_NOTIFY_CONFERENCE_RECORDING_TOKEN = 4;
constexpr unsigned RT_NOTIFY_CONFERENCE_QA_TOKEN = 5;
constexpr unsigned RT_NOTIFY_CONFERENCE_CREATED_TOKEN = 6;
// Seven tokens reach index 6, enough for role, mute and hold at 1, 3 and 5. Video, screen sharing
// and chat at 7, 9 and 11 need the twelve of the rights count.
constexpr unsigned RT_NOTIFY_GROUP_TOKEN_COUNT = 7;
constexpr unsigned RT_NOTIFY_GROUP_RIGHTS_TOKEN_COUNT = 12;
constexpr unsigned RT_NOTIFY_GROUP_ROLE_TOKEN = 1;
constexpr unsigned RT_NOTIFY_GROUP_MUTE_TOKEN = 3;
constexpr unsigned RT_NOTIFY_GROUP_HOLD_TOKEN = 5;
constexpr unsigned RT_NOTIFY_GROUP_VIDEO_TOKEN = 7;
constexpr unsigned RT_NOTIFY_GROUP_SCREENSHARING_TOKEN = 9;
constexpr unsigned RT_NOTIFY_GROUP_CHAT_TOKEN = 11;
// Unlike the minimums around it, this one is to be tested for equality: a longer line does not
// match either.
constexpr unsigned RT_NOTIFY_ATTRIBUTES_TOKEN_COUNT = 2; // exactly
constexpr unsigned RT_NOTIFY_ATTRIBUTES_LIST_TOKEN = 1;
constexpr unsigned RT_NOTIFY_MEDIA_HOLD_TOKEN_COUNT = 4;
constexpr unsigned RT_NOTIFY_MEDIA_HOLD_AUDIO_TOKEN = 1;
constexpr unsigned RT_NOTIFY_MEDIA_HOLD_VIDEO_TOKEN = 2;
constexpr unsigned RT_NOTIFY_MEDIA_HOLD_SCREENSHARING_TOKEN = 3;
constexpr unsigned RT_CHAT_MSG_TOKEN_COUNT = 4;
constexpr unsigned RT_CHAT_MSG_TYPE_TOKEN = 2;
constexpr unsigned RT_CHAT_MSG_TEXT_TOKEN = 3;
constexpr unsigned RT_NOTIFY_LOCK_TOKEN_COUNT = 3;
constexpr unsigned RT_NOTIFY_RECORDING_TOKEN_COUNT = 4;
constexpr unsigned RT_NOTIFY_RECORDING_ID_TOKEN = 2;
constexpr unsigned RT_NOTIFY_TEXT_TOKEN_COUNT =
    2; // one text field: warning, failure, GUID, PIN, data
constexpr unsigned RT_NOTIFY_QA_MODE_TOKEN_COUNT = 3;
constexpr unsigned RT_NOTIFY_TIMELIMIT_TOKEN_COUNT = 3;
constexpr unsigned RT_NOTIFY_TIMELIMIT_LEFT_TOKEN = 2;
constexpr unsigned RT_NOTIFY_TERMINATION_TOKEN_COUNT = 3;
constexpr unsigned RT_NOTIFY_TERMINATION_REASON_TOKEN = 2;
// Four tokens reach the action at index 3. The parameters at index 4 are optional and need a fifth
// token.
constexpr unsigned RT_NOTIFY_SET_TIMER_TOKEN_COUNT = 4;
constexpr unsigned RT_NOTIFY_SET_TIMER_DELAY_TOKEN = 2;
constexpr unsigned RT_NOTIFY_SET_TIMER_ACTION_TOKEN = 3;
constexpr unsigned RT_NOTIFY_SET_TIMER_PARAMETERS_TOKEN = 4;
constexpr unsigned RT_NOTIFY_TIMER_TOKEN_COUNT = 2; // exec and delete
// Attribute names asked for after joining: all bridges, then by version.
constexpr const char* RT_ATTRIBUTES_CHAT_STATUS_VERSION = "4.0.175";
constexpr const char* RT_ATTRIBUTES_POLICIES_VERSION = "4.0.176";

// Media at index 2 is covered by the count; the parameters at index 3 are there only when the line
// has a fourth token.
constexpr unsigned RT_NOTIFY_BROADCAST_PROPOSAL_TOKEN_COUNT = 3;
constexpr unsigned RT_NOTIFY_BROADCAST_MEDIA_TOKEN = 2;
constexpr unsigned RT_NOTIFY_BROADCAST_PROPOSAL_PARAMS_TOKEN = 3;
constexpr unsigned RT_NOTIFY_BROADCAST_START_TOKEN_COUNT = 3;
constexpr unsigned RT_NOTIFY_BROADCAST_REJECT_TOKEN_COUNT = 4;
constexpr unsigned RT_NOTIFY_BROADCAST_REJECT_REASON_TOKEN = 3;
constexpr unsigned RT_NOTIFY_VIDEO_PROPOSAL_TOKEN_COUNT = 3;
constexpr unsigned RT_NOTIFY_VIDEO_PROPOSAL_FLAG_TOKEN = 2;
constexpr unsigned RT_NOTIFY_LOBBY_TOKEN_COUNT = 2; // mode, admit, reject
constexpr unsigned RT_NOTIFY_SUBCONFERENCE_ENTER_TOKEN_COUNT = 3;
constexpr unsigned RT_NOTIFY_SUBCONFERENCE_ENTER_ROOM_TOKEN = 2;
constexpr unsigned RT_NOTIFY_SUBCONFERENCE_LEAVE_TOKEN_COUNT = 2;
constexpr unsigned RT_NOTIFY_SUBCONFERENCE_ROOMS_TOKEN_COUNT = 2;
constexpr unsigned RT_NOTIFY_DIALOUT_TOKEN_COUNT = 3;
constexpr unsigned RT_NOTIFY_RP_CREATED_TOKEN_COUNT = 3;
constexpr unsigned RT_NOTIFY_RP_READY_TOKEN_COUNT = 3;
constexpr unsigned RT_NOTIFY_RP_PROGRESS_TOKEN_COUNT = 2;
// A count of one asks for the word alone, so no field may be indexed after this check.
constexpr unsigned RT_NOTIFY_RP_FAILED_TOKEN_COUNT = 1;
constexpr unsigned RT_NOTIFY_RP_FINISHED_TOKEN_COUNT = 1;
constexpr unsigned RT_NOTIFY_RP_STOPPED_TOKEN_COUNT = 1;
constexpr unsigned RT_NOTIFY_PP_CREATED_TOKEN_COUNT = 2;
constexpr unsigned RT_NOTIFY_PP_READY_TOKEN_COUNT = 1;
constexpr unsigned RT_NOTIFY_PP_SHOW_TOKEN_COUNT = 2;
constexpr unsigned RT_NOTIFY_PP_FAILED_TOKEN_COUNT = 2;
constexpr unsigned RT_NOTIFY_PP_STOPPED_TOKEN_COUNT = 1;
constexpr unsigned RT_NOTIFY_SPC_RECORDING_TOKEN_COUNT = 3;
constexpr unsigned RT_NOTIFY_SPC_RECORDING_SID_TOKEN = 1;
constexpr unsigned RT_NOTIFY_SPC_RECORDING_STATE_TOKEN = 2;
constexpr unsigned RT_NOTIFY_SPC_RECORDING_QUOTA_TOKEN_COUNT = 2;
constexpr unsigned RT_NOTIFY_SPC_RECORDING_QUOTA_DETAILS_TOKEN = 1;
constexpr unsigned RT_NOTIFY_DIALOUT_STATE_TOKEN = 2;

} // namespace tvrq
