#pragma once

// Words and numbers of the RT protocol spoken with the conference bridge.

namespace tvrq {

// Chat permission digits of the conference chat policy (bits of one digit).
constexpr unsigned RT_CHAT_MSG_PUBLIC_TO_ALL = 1;
constexpr unsigned RT_CHAT_MSG_PRIVATE_TO_ALL = 2;
constexpr unsigned RT_CHAT_MSG_PRIVATE_TO_HOST = 4;

// Lobby modes.
constexpr const char* RT_LOBBY_MODE_OFF = "off";
constexpr const char* RT_LOBBY_MODE_WAIT = "wait";
constexpr const char* RT_LOBBY_MODE_REJECT = "reject";
constexpr const char* RT_LOBBY_MODE_TEAM = "team";

} // namespace tvrq
