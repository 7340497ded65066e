#include "NetworkIdentifier.h"

#include "proxies/MeetingAttendeeReadonly.h"
#include "proxies/PhoneNumberUtils.h"

#include <locale>

namespace tvrq {

namespace {

// White space, case mapping and case-blind equality by the global locale,
// as the string algorithms read them, with its character class table looked
// up once per text rather than once per character (a join decorates every
// record).
void trimSpace(std::string& text) {
  const std::locale loc;
  const auto& ct = std::use_facet<std::ctype<char>>(loc);
  size_t end = text.size();
  while (end > 0 && ct.is(std::ctype_base::space, text[end - 1]))
    --end;
  size_t begin = 0;
  while (begin < end && ct.is(std::ctype_base::space, text[begin]))
    ++begin;
  text.erase(end);
  text.erase(0, begin);
}

std::string trimmedSpace(const std::string& text) {
  std::string out(text);
  trimSpace(out);
  return out;
}

void toLower(std::string& text) {
  const std::locale loc;
  if (!text.empty())
    std::use_facet<std::ctype<char>>(loc).tolower(&text[0], &text[0] + text.size());
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  const std::locale loc;
  const auto& ct = std::use_facet<std::ctype<char>>(loc);
  for (size_t i = 0; i < a.size(); ++i)
    if (ct.toupper(a[i]) != ct.toupper(b[i])) return false;
  return true;
}

bool isLetter(unsigned char c) {
  return static_cast<unsigned char>((c | 0x20) - 'a') < 26;
}

bool isLabelChar(unsigned char c) {
  return isLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// "([a-zA-Z0-9_\-]+\.)+[a-zA-Z]{2,4}", the whole of [p, end): labels, each
// followed by a dot, and two to four letters after the last dot.
bool isMailDomain(const char* p, const char* end) {
  const char* dot = end;
  while (dot > p && dot[-1] != '.')
    --dot;
  if (dot == p) return false;
  const size_t top = static_cast<size_t>(end - dot);
  if (top < 2 || top > 4) return false;
  for (const char* q = dot; q < end; ++q)
    if (!isLetter(static_cast<unsigned char>(*q))) return false;
  bool inLabel = false;
  for (const char* q = p; q < dot; ++q) {
    if (*q == '.') {
      if (!inLabel) return false;
      inLabel = false;
    } else if (isLabelChar(static_cast<unsigned char>(*q))) {
      inLabel = true;
    } else {
      return false;
    }
  }
  return true;
}

} // namespace

// The two patterns are matched by hand, not by a regex engine: every join
// decorates its record, and the matcher, with the lock that hands its
// shared work memory from thread to thread, was the largest single cost of
// a join. They accept exactly the texts the regular expressions accept (a
// full match, case-sensitive).
bool isMailAddress(const std::string& text) {
  // "[a-zA-Z0-9_\-\.]+@" and the domain: no class holds "@", so the
  // first one is the only one.
  const size_t at = text.find('@');
  if (at == 0 || at == std::string::npos) return false;
  for (size_t i = 0; i < at; ++i)
    if (text[i] != '.' && !isLabelChar(static_cast<unsigned char>(text[i]))) return false;
  return isMailDomain(text.data() + at + 1, text.data() + text.size());
}

bool isClientAddress(const std::string& text) {
  // "uq_client+@" and the domain.
  static const char kStem[] = "uq_clien";
  const size_t stem = sizeof kStem - 1;
  if (text.compare(0, stem, kStem) != 0) return false;
  size_t i = stem;
  while (i < text.size() && text[i] == 't')
    ++i;
  if (i == stem || i == text.size() || text[i] != '@') return false;
  return isMailDomain(text.data() + i + 1, text.data() + text.size());
}

void NetworkIdentifier::doParse(std::string text) {
  type = Unknown;
  unparsedIdentifier = text;
  identifier.clear();
  if (text.empty()) return;
  trimSpace(text);
  if (PhoneNumberUtils::validatePhoneNumber(text)) {
    type = Phone;
    identifier = PhoneNumberUtils::extractPhoneNumberDigits(text, true);
    return;
  }
  const size_t at = text.find('@');
  if (at == std::string::npos) return;
  const std::string local = text.substr(0, at);
  if (PhoneNumberUtils::validatePhoneNumber(local)) {
    type = Phone;
    identifier = PhoneNumberUtils::extractPhoneNumberDigits(local, true);
    return;
  }
  if (isMailAddress(text)) {
    toLower(text);
    type = Email;
    identifier = text;
  }
}

const char* const AttendeeDecorator::kPlaceholderEmail = "no-identifier@attendee.invalid";

AttendeeDecorator::AttendeeDecorator(const MeetingAttendeeReadonly& attendee) {
  assign(attendee);
}

std::string AttendeeDecorator::extractIdentificator(const std::string& text) const {
  const std::string trimmed = trimmedSpace(text);
  const NetworkIdentifier id(trimmed);
  switch (id.getType()) {
  case NetworkIdentifier::Phone:
    return PhoneNumberUtils::formatPhoneNumber(id.getIdentifier(), false);
  case NetworkIdentifier::Email:
    return id.getIdentifier();
  default:
    return trimmed;
  }
}

void AttendeeDecorator::assign(const MeetingAttendeeReadonly& attendee) {
  primaryIdentifier.clear();
  secondaryIdentifier.clear();
  const std::string name = attendee.getName();
  const types::CallOrigin origin = attendee.getOrigin();
  const std::string number = attendee.getPhoneNumber();

  primaryIdentifier = name;
  secondaryIdentifier = extractIdentificator(number);
  if (equalsIgnoringCase(primaryIdentifier, anonymousName)) primaryIdentifier.clear();
  if (equalsIgnoringCase(secondaryIdentifier, anonymousName) ||
      equalsIgnoringCase(secondaryIdentifier, placeholderEmail) ||
      isClientAddress(secondaryIdentifier))
    secondaryIdentifier.clear();
  const bool foreign = origin == types::CallOrigin::Foreign;
  // A telephone attendee without a name of its own leads with its number.
  if (foreign && !attendee.hasCustomizedName()) primaryIdentifier.swap(secondaryIdentifier);
  if (primaryIdentifier.empty()) {
    if (secondaryIdentifier.empty())
      primaryIdentifier = anonymousName;
    else
      primaryIdentifier.swap(secondaryIdentifier);
  }
  displayName = primaryIdentifier;
  if (foreign && !secondaryIdentifier.empty()) displayName += " - " + secondaryIdentifier;
}

} // namespace tvrq
