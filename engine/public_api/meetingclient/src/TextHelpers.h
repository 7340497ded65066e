#pragma once

// Small text helpers with which the notification handlers take fields apart.

#include <string>
#include <vector>

namespace tvrq {

// Remove from the front (ltrim), the end (rtrim) or both ends (trim) every
// character of the set, up to the first that is not in it; return the text.
std::string& ltrim(std::string& text, const std::string& characters);
std::string& rtrim(std::string& text, const std::string& characters);
std::string& trim(std::string& text, const std::string& characters);
// Trims every element of white space ("\t\n\v\f\r ").
void trim(std::vector<std::string>& texts);

// Splits at the whole delimiter string. With all clear, the text splits once:
// the piece before the first delimiter and the rest. Empty pieces are kept
// only when keepEmpty is set; a delimiter at the very end gives no empty last
// piece when all is set. An empty text gives nothing.
std::vector<std::string> split(const std::string& text, const std::string& delimiter,
                               bool keepEmpty, bool all);

// A copy lowered by the global locale's mapping.
std::string tolower(const std::string& text);

} // namespace tvrq
