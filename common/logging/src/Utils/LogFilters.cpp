#include "Utils/LogFilters.h"

#include <algorithm>
#include <cstdint>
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

namespace {

// The four bytes at p as one word, in memory order.
uint32_t word4(const char* p) {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

} // namespace

void Matcher::add(const Filter& filter) {
  if (filter.first.empty() || m_filters.size() >= 255) return;
  const unsigned char first = static_cast<unsigned char>(filter.first[0]);
  m_byFirstByte[first].push_back(static_cast<uint8_t>(m_filters.size()));
  m_starts[first] = true;
  m_heads.push_back(filter.first.size() >= 4 ? word4(filter.first.data()) : 0);
  m_filters.push_back(filter);
}

bool Matcher::apply(const std::string& text, std::string& out) const {
  const std::string_view t(text);
  const size_t npos = std::string_view::npos;
  const size_t n = t.size();
  // Cut ranges [first, second), in the order of their starts' markers.
  std::vector<std::pair<size_t, size_t>> cuts;
  // Where a cut that runs to the end starts: nothing after it needs a look.
  size_t cutToEnd = npos;
  // Per filter, the first end marker at or after the last start: it only
  // moves forward, so one search serves every begin marker before it.
  const size_t unknown = npos - 1;
  size_t nextEnd[256];
  std::fill_n(nextEnd, m_filters.size(), unknown);
  // Most bytes begin no marker: a tight scan skips them.
  const bool* const starts = m_starts;
  const char* const p = t.data();
  auto next = [starts, p, n](size_t from) {
    while (from < n && !starts[static_cast<unsigned char>(p[from])])
      ++from;
    return from;
  };
  for (size_t i = next(0); i < n && i + 1 < cutToEnd; i = next(i + 1)) {
    // A marker's first four bytes are compared as one word before the
    // rest, so a common first letter costs no call.
    const unsigned char c = static_cast<unsigned char>(t[i]);
    // Read only when four bytes are left, as every such marker needs.
    const uint32_t head = n - i >= 4 ? word4(t.data() + i) : 0;
    for (uint8_t index : m_byFirstByte[c]) {
      const Filter& f = m_filters[index];
      const size_t len = f.first.size();
      if (n - i < len) continue;
      if (len >= 4 ? head != m_heads[index] ||
                         std::memcmp(t.data() + i + 4, f.first.data() + 4, len - 4) != 0
                   : t.compare(i, len, f.first) != 0)
        continue;
      const size_t start = i + len;
      size_t stop = n;
      if (!f.second.empty()) {
        if (nextEnd[index] == unknown || (nextEnd[index] != npos && nextEnd[index] < start))
          nextEnd[index] = t.find(f.second, start);
        if (nextEnd[index] != npos) stop = nextEnd[index];
      }
      if (stop > start) {
        cuts.emplace_back(start, stop);
        if (stop == n) cutToEnd = std::min(cutToEnd, start);
      }
    }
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
