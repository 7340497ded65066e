#pragma once

// Names and calling numbers as the bridge reports them, made presentable.
// NetworkIdentifier classifies one text as a telephone number or an e-mail
// address and normalises it; AttendeeDecorator derives an attendee's primary
// and secondary identifiers and display name. Plain values without locks.

#include <string>

namespace tvrq {

class MeetingAttendeeReadonly;

// Full matches of the address patterns: an e-mail address,
// "[a-zA-Z0-9_\-\.]+@([a-zA-Z0-9_\-]+\.)+[a-zA-Z]{2,4}", and the address the
// bridge gives a client without one, "uq_client+@" and the same domain.
bool isMailAddress(const std::string& text);
bool isClientAddress(const std::string& text);

class NetworkIdentifier {
public:
  enum Type { Unknown = 0, Phone = 1, Email = 2 };

  NetworkIdentifier() = default;
  explicit NetworkIdentifier(const std::string& text) { doParse(text); }
  static NetworkIdentifier parse(const std::string& text) { return NetworkIdentifier(text); }

  int getType() const { return type; }
  const std::string& getIdentifier() const { return identifier; }
  const std::string& getUnparsedIdentifier() const { return unparsedIdentifier; }

  void doParse(std::string text);

private:
  int type = Unknown;
  std::string unparsedIdentifier;
  std::string identifier; // empty for Unknown
};

class AttendeeDecorator {
public:
  // Stands in a calling number where the bridge has no real identifier; it is
  // never shown. The reserved .invalid domain can never be delivered to.
  static const char* const kPlaceholderEmail;

  explicit AttendeeDecorator(const MeetingAttendeeReadonly& attendee);

  void assign(const MeetingAttendeeReadonly& attendee);
  // What is shown for a calling number: a formatted telephone number, a
  // lower-cased address, or the trimmed text.
  std::string extractIdentificator(const std::string& text) const;

  std::string getPrimaryIdentifier() const { return primaryIdentifier; }
  std::string getSecondaryIdentifier() const { return secondaryIdentifier; }
  std::string getDisplayName() const { return displayName; }
  // Takes effect at the next assign().
  void setAnonymous(const std::string& name) { anonymousName = name; }

private:
  std::string primaryIdentifier;
  std::string secondaryIdentifier;
  std::string displayName;
  std::string anonymousName = "Anonymous";
  std::string placeholderEmail = kPlaceholderEmail;
};

} // namespace tvrq
