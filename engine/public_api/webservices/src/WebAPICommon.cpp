/*
 * Stateless helpers that prepare text before a request is sent. Path values are encoded and JSON
 * texts escaped, but a meeting URL is only checked, not changed, so the caller has to act on the
 * result.
 */
#include "WebAPICommon.h"

#include "Parameters.h"
#include "UrlEncode.h"

#include "Log/Log.h"
#include "Utils/EString.h"
#include "JSON/Writer.h"

#include <ctime>

namespace tvrq {
namespace web {
namespace rest {

std::string jsonString(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  JSON::appendEscapeString(out, Utils::EString(text));
  out += '"';
  return out;
}

std::string pathSegment(const std::string& value) {
  return url_encode(value);
}

bool isSafeMeetingUrl(const std::string& url) {
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F || c == '?' || c == '#' || c == '%') return false;
  size_t start = 0;
  for (;;) {
    const size_t end = url.find('/', start);
    const size_t len = (end == std::string::npos ? url.size() : end) - start;
    // Only a whole segment counts: "a/../b" is refused, "a/..b" is not. An empty URL holds no such
    // segment and passes.
    if (len == 2 && url.compare(start, 2, "..") == 0) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

void warnRequired(const char* name) {
  VXLOG(Log::WRN, "[webapi] Failed to post the web api request: %s parameter required", name);
}

std::string joinComma(const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& v : values) {
    // The address test keeps the comma after an empty first entry: {"", "a"} gives ",a". With
    // out.empty() alone it would give "a".
    if (!out.empty() || &v != &values.front()) out += ',';
    out += v;
  }
  return out;
}

std::string pollBody(const PollParameters& poll) {
  auto flag = [](bool b) { return b ? "true" : "false"; };
  std::string body = "{\"thumb\":";
  // Only 0 means "up"; every other value is sent as "down".
  body += poll.thumb == 0 ? "\"up\"" : "\"down\"";
  body += ",\"issue_audio_not_hear_me\":";
  body += flag(poll.issue_audio_not_hear_me);
  body += ",\"issue_audio_not_hear_others\":";
  body += flag(poll.issue_audio_not_hear_others);
  body += ",\"issue_audio_poor_quality\":";
  body += flag(poll.issue_audio_poor_quality);
  body += ",\"issue_video_not_see_me\":";
  body += flag(poll.issue_video_not_see_me);
  body += ",\"issue_video_not_see_others\":";
  body += flag(poll.issue_video_not_see_others);
  body += ",\"issue_video_poor_quality\":";
  body += flag(poll.issue_video_poor_quality);
  // The six flags are always written, while the two free texts appear only when filled in.
  if (!poll.missing_features.empty())
    body += ",\"missing_features\":" + jsonString(poll.missing_features);
  if (!poll.additional_comments.empty())
    body += ",\"additional_comment\":" + jsonString(poll.additional_comments);
  return body + "}";
}

int64_t localTime() {
  return static_cast<int64_t>(::time(nullptr));
}

} // namespace rest
} // namespace web
} // namespace tvrq
