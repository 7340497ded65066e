#include "NetworkIdentifier.h"

#include "Utils/AnnotatedMutex.h"
#include "proxies/MeetingAttendeeReadonly.h"
#include "proxies/PhoneNumberUtils.h"

#include <boost/regex.hpp>

#include <locale>
#include <mutex>
#include <stdexcept>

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

// Compiled once: building a pattern costs far more than matching it.
const boost::regex& emailPattern() {
  static const boost::regex re("[a-zA-Z0-9_\\-\\.]+@([a-zA-Z0-9_\\-]+\\.)+[a-zA-Z]{2,4}");
  return re;
}

const boost::regex& clientAddressPattern() {
  static const boost::regex re("uq_client+@([a-zA-Z0-9_\\-]+\\.)+[a-zA-Z]{2,4}");
  return re;
}

// A text too hard for the matcher is no match. One match at a time: the
// matcher takes its work memory from a cache shared by the whole process,
// and the lock orders its hand-over from one thread to the next. What it
// guards is the regex library's, which no annotation can name; a
// function-local static, so that a match from another file's static
// initialisation finds it built.
bool fullMatch(const std::string& text, const boost::regex& re) {
  static Utils::Mutex matcher;
  try {
    Utils::LockGuard<Utils::Mutex> lock(matcher);
    return boost::regex_match(text, re);
  } catch (const std::runtime_error&) {
    return false;
  }
}

} // namespace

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
  if (fullMatch(text, emailPattern())) {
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
      (secondaryIdentifier.compare(0, 8, "uq_clien") == 0 &&
       fullMatch(secondaryIdentifier, clientAddressPattern())))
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
