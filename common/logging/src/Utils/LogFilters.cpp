#include "Utils/LogFilters.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace logfilters {

const std::vector<Filter>& standardFilters() {
  static const std::vector<Filter> filters = {
      {"/api/v3/subscriptions/get_access_token?", " "},
      {"/api/v3/subscriptions/get_access_token with params ", " "},
      {"RT_COMMAND: CHAT-SEND", ""},
      {"<message>CHAT-SEND", "</message>"},
      {"RT_MESSAGE: CHAT-MSG", ""},
      {"ON RT MESSAGE [CHAT-MSG", ""},
      {"<message>CHAT-MSG", "</message>"},
      {"chat.message_received_from", ""},
      {"Authorization:", "\r\n"},
      {"password:", ","},
      {"\"resource_password\"", ","},
      {"join_password", ","},
      {"RT_COMMAND: PASSWORD", ""},
      {"<message>PASSWORD", "</message>"},
      {"presence.group.add", ""},
      {"message:", "data:"},
      {"<sms id=", "<chat-history-end"},
      {"text=", "live="},
  };
  return filters;
}

Matcher::Matcher(const std::vector<Filter>& filters) {
  for (const Filter& f : filters)
    add(f);
}

void Matcher::add(const Filter& filter) {
  if (filter.first.empty() || m_filters.size() >= 255) return;
  m_byFirstByte[static_cast<unsigned char>(filter.first[0])].push_back(
      static_cast<uint8_t>(m_filters.size()));
  m_filters.push_back(filter);
}

bool Matcher::apply(const std::string& text, std::string& out) const {
  const std::string_view t(text);
  const size_t npos = std::string_view::npos;
  const size_t n = t.size();
  // Cut ranges [first, second), in the order of their starts' markers.
  std::vector<std::pair<size_t, size_t>> cuts;
  // Per filter, the first end marker at or after the last start: it only
  // moves forward, so one search serves every begin marker before it.
  size_t nextEnd[256];
  bool endKnown[256] = {};
  for (size_t i = 0; i < n; ++i) {
    const std::vector<uint8_t>& candidates = m_byFirstByte[static_cast<unsigned char>(t[i])];
    for (uint8_t index : candidates) {
      const Filter& f = m_filters[index];
      if (n - i < f.first.size() || t.compare(i, f.first.size(), f.first) != 0) continue;
      const size_t start = i + f.first.size();
      size_t stop = n;
      if (!f.second.empty()) {
        if (!endKnown[index] || (nextEnd[index] != npos && nextEnd[index] < start)) {
          nextEnd[index] = t.find(f.second, start);
          endKnown[index] = true;
        }
        if (nextEnd[index] != npos) stop = nextEnd[index];
      }
      if (stop > start) cuts.emplace_back(start, stop);
    }
    // Everything after a cut to the end is gone already.
    if (!cuts.empty() && cuts.back().second == n && cuts.back().first <= i + 1) break;
  }
  if (cuts.empty()) return false;
  std::sort(cuts.begin(), cuts.end());
  std::string result;
  result.reserve(text.size());
  size_t kept = 0;
  for (const auto& c : cuts) {
    if (c.first > kept) result.append(text, kept, c.first - kept);
    kept = std::max(kept, c.second);
  }
  if (kept < text.size()) result.append(text, kept, std::string::npos);
  out.swap(result);
  return true;
}

bool apply(const std::vector<Filter>& filters, const std::string& text, std::string& out) {
  return Matcher(filters).apply(text, out);
}

} // namespace logfilters
