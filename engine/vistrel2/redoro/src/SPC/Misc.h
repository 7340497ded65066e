#pragma once

// Phone numbers and call destinations: every soft-phone number is compared
// by its digits alone; a destination is a type word, ':' and a value.

#include "Utils/EString.h"

#include <string>

namespace SPC {

extern const Utils::ConstString LM_CALL;
extern const Utils::ConstString LM_SMS;
extern const Utils::ConstString DTN_CCONF;
extern const Utils::ConstString DTN_VMAIL;
extern const Utils::ConstString DTN_MEETING;
extern const Utils::ConstString DTN_BLOCKED;
extern const Utils::ConstString DTN_GCCONF;

enum DestinationType : unsigned {
  DT_NONE = 0,
  DT_CCONF = 1,
  DT_VMAIL = 2,
  DT_MEETING = 3,
  DT_BLOCKED = 4,
  DT_GCCONF = 5,
};

// The digits of `number`; '+', '-', ' ', '(' and ')' are dropped silently,
// any other non-digit with a log line.
std::string normalizePhoneNumber(const std::string& number);
// Throws Exception naming the first control byte (C0 or DEL) of a number
// given to dial: reduced to its digits it would dial another number.
void checkNumberToDial(const std::string& number);
// Starts with '+' and has a non-digit after it.
bool isNumberFormatted(const std::string& number);
// "+1 NNN-NNN-NNNN" for an 11-character number starting with '1'.
bool tryFormatPhoneNumber(const std::string& digits, std::string& out);
const Utils::EString& dt2str(DestinationType type);
DestinationType str2dt(const Utils::EString& word);

// The PIN of a meeting destination ("meeting:ID_PIN") replaced by "***" for
// log lines; any other text unchanged.
std::string maskDestination(const std::string& destination);

class Destination {
public:
  Destination();
  Destination(const Destination& other);
  Destination& operator=(const Destination& other);

  void set(const Utils::EString& text);

  const std::string& text() const { return m_text; }
  const Utils::EString& typeText() const { return m_typeText; }
  const Utils::EString& value() const { return m_value; }
  DestinationType type() const { return m_type; }

private:
  void parse(bool log);

  std::string m_text;
  Utils::EString m_typeText;
  Utils::EString m_value;
  DestinationType m_type;
};

} // namespace SPC
