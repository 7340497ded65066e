#pragma once

// Cutting secrets and chat contents out of log text: after every occurrence
// of a filter's begin marker, everything up to its end marker (which stays)
// or, when the end marker is empty or absent, up to the end of the text.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace logfilters {

// {begin marker, end marker}.
typedef std::pair<std::string, std::string> Filter;

// The application's filters, in their order.
const std::vector<Filter>& standardFilters();

// A set of filters ready to apply: one pass over the text finds every
// begin marker through a table of their first bytes.
class Matcher {
public:
  Matcher() = default;
  explicit Matcher(const std::vector<Filter>& filters);
  void add(const Filter& filter);
  // Applies every filter to every occurrence in `text`; false (and `out`
  // untouched) when nothing is cut.
  bool apply(const std::string& text, std::string& out) const;

private:
  std::vector<Filter> m_filters;
  std::vector<uint8_t> m_byFirstByte[256];
  // Whether some marker begins with the byte.
  bool m_starts[256] = {};
  // Each marker's first four bytes as one word (0 for a shorter marker).
  std::vector<uint32_t> m_heads;
};

// The same with a matcher made for this call.
bool apply(const std::vector<Filter>& filters, const std::string& text, std::string& out);

} // namespace logfilters
