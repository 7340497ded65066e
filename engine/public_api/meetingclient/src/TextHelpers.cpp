/*
 * Trimming edits the caller's string in place and returns the same reference, so calls can be
 * nested; splitting and lowering leave their input alone and build new strings.
 */
#include "TextHelpers.h"

#include <locale>

namespace tvrq {

std::string& ltrim(std::string& text, const std::string& characters) {
  // A text made up only of set characters gives npos here, and erase(0, npos) empties it.
  text.erase(0, text.find_first_not_of(characters));
  return text;
}

std::string& rtrim(std::string& text, const std::string& characters) {
  const size_t last = text.find_last_not_of(characters);
  text.erase(last == std::string::npos ? 0 : last + 1);
  return text;
}

std::string& trim(std::string& text, const std::string& characters) {
  return ltrim(rtrim(text, characters), characters);
}

void trim(std::vector<std::string>& texts) {
  static const std::string kWhite = "\t\n\v\f\r ";
  for (std::string& t : texts)
    trim(t, kWhite);
}

std::vector<std::string> split(const std::string& text, const std::string& delimiter,
                               bool keepEmpty, bool all) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  auto keep = [&](std::string piece) {
    if (!piece.empty() || keepEmpty) out.push_back(std::move(piece));
  };
  if (delimiter.empty()) {
    // An empty delimiter would be found at pos again and again without moving it, and with all set
    // the loop below would never end.
    keep(text);
    return out;
  }
  size_t pos = 0;
  for (;;) {
    const size_t found = text.find(delimiter, pos);
    if (found == std::string::npos) {
      keep(text.substr(pos));
      return out;
    }
    keep(text.substr(pos, found - pos));
    pos = found + delimiter.size();
    if (!all) {
      keep(text.substr(pos));
      return out;
    }
    // "a,b," split at "," with all set ends here after "a" and "b".
    if (pos == text.size()) return out;
  }
}

std::string tolower(const std::string& text) {
  const std::locale loc;
  std::string out(text);
  for (char& c : out)
    c = std::tolower(c, loc);
  return out;
}

} // namespace tvrq
