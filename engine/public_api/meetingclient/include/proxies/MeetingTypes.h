#pragma once

// The meeting's value types, shared by the SDK and the application: session
// ids and audio keys, roles, origins, mute and hold kinds, lobby and dial-out
// states, chat message kinds, presenter proposals, RT results, conference
// attributes, broadcasters, whiteboard requests and the attendee's speaking
// state. The numbers are what the bridge and the application exchange, so
// they never change.

#include <cstdint>
#include <string>

namespace tvrq {

// An attendee's speaking state.
enum class ActiveSpeakerState : uint32_t {
  Idle = 0,    // silent for longer than the idle time, or muted
  Passive = 1, // stopped speaking a short while ago, or displaced from a seat
  Active = 2,  // speaking now
};

namespace types {

// One attendee session; 0 is the empty id.
using SessionId = uint32_t;
// Ties the sessions of one person together; 0 none, -1 an association pending.
using AudioKey = int32_t;
// The meeting (access) code.
using MeetingId = std::string;
// A sub-conference room; -1 is the main conference, below -1 any room.
using RoomID = int;
// A conference timer as the bridge numbers it.
using TimerID = uint64_t;
using Seconds = uint32_t;
// The code of a reaction emoji; 0 is none, others pass through unchanged.
using ReactionType = uint32_t;

// Which attendees a registry or attendee query visits: the first field is
// carried but not read; an attendee matches when it is in `room` (below -1
// every room, -1 the main conference); moderator consoles and broadcasters
// only when these flags let them in.
struct AttendeeQueryParams {
  int32_t reserved = 0;
  int32_t room = -2;
  bool includeModeratorConsoles = true;
  bool includeBroadcasters = true;
};

// Attendee media bits.
using MediaFlags = uint32_t;
enum MediaFlag : MediaFlags {
  MediaAudio = 1,
  MediaScreenSharing = 2,
  MediaVideo = 4,
  MediaScreenSharingPresenter = 8,
  MediaVideoPresenter = 16,
};

// Attendee tags as the bridge sends them (a decimal number); bits other than
// these are passed on unread.
using CallTags = uint32_t;
enum CallTag : CallTags {
  CallTagCoHost = 2,
  CallTagPanelist = 4,
};

// The role values 1, 2 and 4 double as the bits of a role-group mask.
enum class CallRole : int32_t {
  Moderator = 1,
  Speaker = 2,
  Listener = 4,
  Team = 5,
  CoHost = 129,   // a moderator tagged as co-host
  Panelist = 130, // a moderator tagged as panelist
};

enum class CallOrigin : int32_t {
  Private = 0,
  PrivateASD = 1,
  Foreign = 2,
};

enum class MutePolicy : int32_t {
  Off = 0,
  Strict = 1,
  Relaxed = 2,
};

// Why the bridge holds a medium.
enum class MediaHoldType : int32_t {
  None = 0,
  ConferenceMax = 1,
  License = 2,
  Unavailable = 3,
  Overload = 4,
};

enum class LobbyMode : int32_t {
  Unknown = 0,
  Off = 1,
  Wait = 2,
  Reject = 3,
  Team = 4,
};

// The progress of a dial-out call; Unknown for a word the bridge did not
// define.
enum class DialoutState : int32_t {
  Unknown = 0,
  Ringing = 1,
  Answer = 2,
  Confirm = 3,
  NoConfirm = 4,
  NoAnswer = 5,
  Congestion = 6,
  Unavailable = 7,
  Busy = 8,
  Cancel = 9,
};

enum class ChatMessageType : int32_t {
  Private = 0,
  Broadcast = 1,
  BroadcastSC = 2,
};

// A presenter proposal: how the proposal was made and by whom.
struct ProposalParams {
  enum Mode : uint32_t { ModeNone = 0, ModeReturn = 1, ModeDirector = 2 };

  ProposalParams() : mode(ModeNone), from(0) {}
  ProposalParams(uint32_t m, SessionId f) : mode(m & 3u), from(f) {}

  uint32_t mode : 2;
  SessionId from; // 0 when the bridge did not name the proposing session

  bool operator==(const ProposalParams& o) const { return mode == o.mode && from == o.from; }
  bool operator!=(const ProposalParams& o) const { return !(*this == o); }
};

// The result of an RT command: 1 to 5 are the bridge's own failure codes,
// passed on unchanged.
enum class RTResponseCodes : uint32_t {
  Ok = 0,
  Unprocessed = 255, // no valid result, or the command was never answered
};

enum class BroadcasterState : int32_t {
  Idle = 0,
  Opening = 1,
  Active = 2,
  Ready = 3,
  Seeking = 4,
  Failed = 5,
};

// What kind of player a session is.
enum BroadcasterType : uint32_t {
  BroadcasterNone = 0,
  BroadcasterRecording = 1,
  BroadcasterPresentation = 2,
  BroadcasterVideo = 3,
};

// The conference's settings that the bridge keeps (name=value texts on the
// wire; see meeting::Attribute).
enum class ConferenceAttributeType : uint32_t {
  None = 0,
  ChatPolicy = 1,
  ScreenSharingPolicy = 2,
  VideoPolicy = 3,
  MutePolicy = 4,
  AnnounceParticipantsCount = 5,
  EntryTones = 6,
  ExitTones = 7,
  Switch8 = 8,
  Recording = 9,
  SubConferencePolicy = 10,
  SubConferenceRooms = 11,
  ShowAttendees = 0xF01,
  ChatStatus = 0xF02,
  Lobby = 0xF03,
  StartWait = 0xF04,
  StartHow = 0xF05,
  StopWait = 0xF06,
  StopHow = 0xF07,
  ChatMessagePrivate = 0xF08,
  ChatMessagePublic = 0xF09,
  ChatMessageHost = 0xF0A,
};

// Requests to the presenter's whiteboard.
enum class WhiteboardAction : int32_t {
  Disallow = 0,
  Allow = 1,
  EraseArrows = 2,
  EraseDrawings = 3,
};

// Pixels.
struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;

  bool operator==(const Rect& o) const {
    return left == o.left && top == o.top && width == o.width && height == o.height;
  }
  bool operator!=(const Rect& o) const { return !(*this == o); }
};

// The screen-sharing counters.
struct ScreenSharingStatistics {
  uint64_t bytesReceived = 0;
  uint64_t bytesSent = 0;
  uint64_t receiveBitrate = 0;
  uint64_t sendBitrate = 0;
};

// How the video of a conference is received: the number of streams, whether
// the primary stream is dropped, the layout (1 gallery, 0 sidebar) and
// whether to apply it even when nothing changed.
struct ConferenceMode {
  int32_t streams = 0;
  bool discard = false;
  int32_t layout = 0;
  bool refresh = false;
};

} // namespace types

// One call-role group's rights, as the bridge reports them.
struct GroupState {
  types::CallRole role = types::CallRole(0);
  types::MutePolicy mutePolicy = types::MutePolicy::Off;
  bool hold = false;
  bool videoAllowed = false;
  bool screenSharingAllowed = false;
  bool chatAllowed = false;
};

} // namespace tvrq
