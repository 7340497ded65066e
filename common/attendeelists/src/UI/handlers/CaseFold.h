#pragma once

// The name filters of the meeting's lists (attendees, breakout rooms, the
// attendee popup) ignore case one Unicode character at a time, so that
// "émilie" finds "ÉMILIE"; folding bytes would only reach ASCII letters.

#include <string>

namespace AttendeeListUtils {

// The lower case of each character of UTF-8 text; malformed bytes stand
// for themselves.
std::u32string foldCase(const std::string& utf8);
// Whether folded `needle` occurs anywhere in `text` (an empty needle does).
bool containsFolded(const std::string& text, const std::u32string& needle);

} // namespace AttendeeListUtils
