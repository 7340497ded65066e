#pragma once

// Masks the secrets that signalling text carries before it reaches a log
// line: SRTP keys ("inline:" values of SDP crypto lines), peer-to-peer keys
// ("sec:" values), credentials (userToken, subscriptionToken, stdToken,
// voipToken and key as attribute, parameter or JSON key, any case) and the
// PIN of a meeting destination ("meeting:ID_PIN"), "pswd" values, and the RT
// lines that carry a password or PIN (the arguments of PASSWORD,
// SET-MODERATOR, DIALOUT and RP_OPEN after their id, the PIN of NOTIFY-PIN),
// and the host PIN of a call's destination (the values of toNumber and to,
// as attribute, parameter or JSON key, any case: see maskDestination).
// Each value becomes "***"; everything else is kept.

#include <cstddef>
#include <string>

namespace Log {

std::string maskSecrets(const char* text, size_t length);
inline std::string maskSecrets(const std::string& text) {
  return maskSecrets(text.data(), text.size());
}

// A meeting destination joins its parts with "_": number, meeting id, the
// host PIN of a moderator (even empty) and a locale. The part after the
// second "_" is the PIN when a locale follows it, or when it is no locale
// itself (letters and '-' only); it becomes "***".
std::string maskDestination(const std::string& destination);

} // namespace Log
