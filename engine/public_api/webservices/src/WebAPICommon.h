#pragma once

// What the REST clients of both API versions share when they build a
// request: JSON string values, path segments, the meeting-URL check and the
// warning of a call that sends nothing.

#include <cstdint>
#include <string>
#include <vector>

namespace tvrq {
namespace web {

struct PollParameters;

namespace rest {

// The text as a JSON string value, quotes included.
std::string jsonString(const std::string& text);

// A value written into a URL path: percent-encoded, so that it stays one
// segment (letters, digits and "-._~" keep their bytes).
std::string pathSegment(const std::string& value);

// Meeting URLs go into paths as they are; one that could leave its place in
// the path (a query or fragment mark, an escape, a blank, a control byte or
// a ".." segment) would send the bearer token elsewhere, so it is refused.
bool isSafeMeetingUrl(const std::string& url);

// "[webapi] Failed to post the web api request: <name> parameter required".
void warnRequired(const char* name);

// The entries joined by ",".
std::string joinComma(const std::vector<std::string>& values);

// The poll answer as one JSON object without blanks (both API versions).
std::string pollBody(const PollParameters& poll);

// Seconds since 1970 by the local clock.
int64_t localTime();

} // namespace rest
} // namespace web
} // namespace tvrq
