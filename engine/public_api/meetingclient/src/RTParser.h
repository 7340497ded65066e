#pragma once

// Cuts one incoming RT message into lines (any run of CR and LF ends a line;
// empty lines do not exist) and each line into tokens (blank-separated, with
// double-quoted or apostrophe-quoted sections; a token wholly inside one pair
// of quotes loses those two quotes).

#include "StringTokenizer.h"

#include <optional>
#include <string>
#include <vector>

namespace tvrq {

class RTParser {
public:
  // Reads `text` in place: it must outlive the parser.
  explicit RTParser(const std::string& text);
  RTParser(const RTParser&) = delete;
  RTParser& operator=(const RTParser&) = delete;

  // Advances to the next line; false when none is left.
  bool getNextLine();
  // Every token of the current line, outer quotes removed.
  std::vector<std::string> getTokens();
  // The same into `out` (cleared first), reusing its storage.
  void getTokens(std::vector<std::string>& out);

private:
  const std::string& m_sText;
  StringTokenizer m_xLineTokenizer;
  // Runs over the current line inside the message text: no copy of it.
  std::optional<StringTokenizer> m_xTokenTokenizer;
};

} // namespace tvrq
