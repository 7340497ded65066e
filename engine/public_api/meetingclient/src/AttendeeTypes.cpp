/*
 * Translates between the words of the bridge's text commands and notifications and the enums for
 * call roles, call origins, mute policies, media holds and lobby modes. The readers accept
 * whatever text arrives: a word they don't list becomes a fallback such as Listener, Foreign, Off,
 * None or Unknown. The writers return an empty string for a value without a word. No state is
 * kept, so a result depends on the argument alone.
 */
#include "proxies/AttendeeTypes.h"

#include "TextHelpers.h"

namespace tvrq {
namespace types {

CallRole callRoleFromText(const std::string& text) {
  if (text == "Moderator") return CallRole::Moderator;
  if (text == "Speaker") return CallRole::Speaker;
  if (text == "Team") return CallRole::Team;
  return CallRole::Listener;
}

std::string callRoleText(CallRole role) {
  switch (role) {
  case CallRole::Moderator:
    return "Moderator";
  case CallRole::Speaker:
    return "Speaker";
  case CallRole::Listener:
    return "Listener";
  case CallRole::Team:
    return "Team";
  case CallRole::CoHost:
    return "CoHost";
  case CallRole::Panelist:
    return "Panelist";
  }
  return std::string();
}

CallOrigin callOriginFromText(const std::string& text) {
  if (text == "Private") return CallOrigin::Private;
  if (text == "Private-ASD") return CallOrigin::PrivateASD;
  return CallOrigin::Foreign;
}

MutePolicy mutePolicyFromText(const std::string& text) {
  if (text == "Strict") return MutePolicy::Strict;
  if (text == "Relaxed") return MutePolicy::Relaxed;
  return MutePolicy::Off;
}

// Off is written "False", not "Off"; mutePolicyFromText still reads that back as Off, its
// fallback.
std::string mutePolicyWord(MutePolicy policy) {
  switch (policy) {
  case MutePolicy::Off:
    return "False";
  case MutePolicy::Strict:
    return "Strict";
  case MutePolicy::Relaxed:
    return "Relaxed";
  }
  return std::string();
}

// Takes text such as "True:confmax". The part before the first colon must be exactly "True", while
// the reason after it is matched in any case. A bare "True" has no colon and gives None, as does
// an unlisted reason.
MediaHoldType mediaHoldTypeFromText(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos || text.compare(0, colon, "True") != 0) return MediaHoldType::None;
  const std::string reason = tolower(text.substr(colon + 1));
  if (reason == "confmax") return MediaHoldType::ConferenceMax;
  if (reason == "license") return MediaHoldType::License;
  if (reason == "unavail") return MediaHoldType::Unavailable;
  if (reason == "overload") return MediaHoldType::Overload;
  return MediaHoldType::None;
}

LobbyMode lobbyModeFromText(const std::string& text) {
  const std::string t = tolower(text);
  if (t == "off") return LobbyMode::Off;
  if (t == "wait") return LobbyMode::Wait;
  if (t == "reject") return LobbyMode::Reject;
  if (t == "team") return LobbyMode::Team;
  return LobbyMode::Unknown;
}

std::string lobbyModeWord(LobbyMode mode) {
  switch (mode) {
  case LobbyMode::Off:
    return "off";
  case LobbyMode::Wait:
    return "wait";
  case LobbyMode::Reject:
    return "reject";
  case LobbyMode::Team:
    return "team";
  case LobbyMode::Unknown:
    break;
  }
  return std::string();
}

} // namespace types
} // namespace tvrq
