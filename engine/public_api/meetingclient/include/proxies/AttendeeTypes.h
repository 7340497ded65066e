#pragma once

// The attendee value types as the bridge spells them: the RT words of roles,
// origins, mute policies, hold reasons and lobby modes, both ways, and the
// filter of the registry's queries.

#include "proxies/MeetingTypes.h"

#include <string>

namespace tvrq {
namespace types {

// "Moderator" 1, "Speaker" 2, "Team" 5, every other text Listener 4.
CallRole callRoleFromText(const std::string& text);
// The RT word of a role; empty for a value without one.
std::string callRoleText(CallRole role);
// "Private" 0, "Private-ASD" 1, every other text Foreign 2.
CallOrigin callOriginFromText(const std::string& text);
// "Strict" 1, "Relaxed" 2, every other text Off 0.
MutePolicy mutePolicyFromText(const std::string& text);
// The word a mute command carries: "Strict", "Relaxed", "False" for Off;
// empty for a value outside the three.
std::string mutePolicyWord(MutePolicy policy);
// "True:<reason>" with the reason (lower-cased) confmax, license, unavail or
// overload; anything else None.
MediaHoldType mediaHoldTypeFromText(const std::string& text);
// The lower-cased text off, wait, reject or team; anything else Unknown.
LobbyMode lobbyModeFromText(const std::string& text);
// The RT word of a lobby mode; empty for Unknown and values outside the table.
std::string lobbyModeWord(LobbyMode mode);

} // namespace types
} // namespace tvrq
