#include "NetworkIdentifier.h"

#include "PhoneNumberUtils.h"
#include "proxies/MeetingAttendeeReadonly.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/regex.hpp>

#include <mutex>
#include <stdexcept>

namespace tvrq {

namespace {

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
// and the lock orders its hand-over from one thread to the next.
bool fullMatch(const std::string& text, const boost::regex& re) {
  static std::mutex matcher;
  try {
    std::lock_guard<std::mutex> lock(matcher);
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
  boost::algorithm::trim(text);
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
    boost::algorithm::to_lower(text);
    type = Email;
    identifier = text;
  }
}

const char* const AttendeeDecorator::kPlaceholderEmail = "no-identifier@attendee.invalid";

AttendeeDecorator::AttendeeDecorator(const MeetingAttendeeReadonly& attendee) {
  assign(attendee);
}

std::string AttendeeDecorator::extractIdentificator(const std::string& text) const {
  const std::string trimmed = boost::algorithm::trim_copy(text);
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
  if (boost::algorithm::iequals(primaryIdentifier, anonymousName)) primaryIdentifier.clear();
  if (boost::algorithm::iequals(secondaryIdentifier, anonymousName) ||
      boost::algorithm::iequals(secondaryIdentifier, placeholderEmail) ||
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
