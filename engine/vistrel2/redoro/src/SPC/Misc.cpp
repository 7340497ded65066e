/*
 * Reduces phone numbers to bare digits, checks and formats them, and splits call destinations
 * written as a type word, a colon and a value. normalizePhoneNumber drops what it does not know,
 * while checkNumberToDial throws, so the check has to see the raw text, before the digits are
 * taken from it. A Destination owns its text and keeps the type word and the value as views into
 * that text.
 */
#include "SPC/Misc.h"

#include <cstdio>

#include "Exception/Exception.h"
#include "Log/Log.h"
#include "Log/SecretMask.h"

namespace SPC {

const Utils::ConstString LM_CALL("call");
const Utils::ConstString LM_SMS("sms");
const Utils::ConstString DTN_CCONF("cconf");
const Utils::ConstString DTN_VMAIL("vmail");
const Utils::ConstString DTN_MEETING("meeting");
const Utils::ConstString DTN_BLOCKED("blocked");
const Utils::ConstString DTN_GCCONF("gcconf");

namespace {
const Utils::ConstString DTN_UNKNOWN("UNKNOWN");
}

std::string normalizePhoneNumber(const std::string& number) {
  std::string out;
  out.reserve(number.size());
  // The first character that a number cannot hold; one line tells of a bad
  // number, however many such characters it holds.
  const char* bad = nullptr;
  for (const char& c : number) {
    if (c >= '0' && c <= '9') {
      out += c;
      continue;
    }
    if (c == '+' || c == '-' || c == ' ' || c == '(' || c == ')') continue;
    // The loop variable is a reference, so this address points into number itself and stays valid
    // after the loop.
    if (!bad) bad = &c;
  }
  if (bad && Log::Logger::isEnabled(Log::FLT)) {
    // Streamed, not printed: a NUL in the number must not end the text.
    char code[8];
    // Going through unsigned char keeps a byte such as 0xe9 from being sign-extended where char is
    // signed: it prints as "0xe9", four characters and a NUL, which fits in code.
    std::snprintf(code, sizeof code, "0x%02x",
                  static_cast<unsigned>(static_cast<unsigned char>(*bad)));
    VXLOGS(Log::FLT,
           "SPC:: Bad chat '" << *bad << "' (" << code << ") in phone number [" << number << "]");
  }
  return out;
}

void checkNumberToDial(const std::string& number) {
  for (char c : number) {
    // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20; as
    // unsigned char they pass.
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f)
      Exception::raisef("SPC:: control byte 0x%02x in the number to dial: nothing dialled",
                        static_cast<unsigned>(b));
  }
}

bool isNumberFormatted(const std::string& number) {
  if (number.size() < 2 || number[0] != '+') return false;
  for (size_t i = 1; i < number.size(); ++i)
    if (number[i] < '0' || number[i] > '9') return true;
  return false;
}

// "12125550123" becomes "+1 212-555-0123". Only the length and the first character are tested, and
// out keeps its old content when false is returned.
bool tryFormatPhoneNumber(const std::string& d, std::string& out) {
  if (d.size() != 11 || d[0] != '1') return false;
  out = "+1 " + d.substr(1, 3) + "-" + d.substr(4, 3) + "-" + d.substr(7, 4);
  return true;
}

const Utils::EString& dt2str(DestinationType type) {
  switch (type) {
  case DT_CCONF:
    return DTN_CCONF;
  case DT_VMAIL:
    return DTN_VMAIL;
  case DT_MEETING:
    return DTN_MEETING;
  case DT_BLOCKED:
    return DTN_BLOCKED;
  case DT_GCCONF:
    return DTN_GCCONF;
  default:
    break;
  }
  VXLOG(Log::PNC, "SPC:: Unknown call destination type: %i", static_cast<int>(type));
  return DTN_UNKNOWN;
}

DestinationType str2dt(const Utils::EString& word) {
  if (word == DTN_CCONF) return DT_CCONF;
  if (word == DTN_GCCONF) return DT_GCCONF;
  if (word == DTN_VMAIL) return DT_VMAIL;
  if (word == DTN_MEETING) return DT_MEETING;
  if (word == DTN_BLOCKED) return DT_BLOCKED;
  VXLOG(Log::PNC, "SPC:: bad destination type [%.*s]", static_cast<int>(word.length()),
        word.data() ? word.data() : "");
  return DT_NONE;
}

std::string maskDestination(const std::string& d) {
  return Log::maskSecrets(d);
}

Destination::Destination() : m_type(DT_NONE) {}

// The views of the other object point into its own string, so copying them would leave them
// dangling once it goes; parsing the copied text gives views into this one.
Destination::Destination(const Destination& o) : m_text(o.m_text), m_type(DT_NONE) {
  parse(false);
}

Destination& Destination::operator=(const Destination& o) {
  if (this != &o) {
    m_text = o.m_text;
    parse(false);
  }
  return *this;
}

void Destination::set(const Utils::EString& text) {
  m_text.assign(text.data() ? text.data() : "", text.length());
  parse(true);
}

// "meeting:123" gives the type word "meeting" and the value "123". Without a colon, or with one in
// front, the views stay empty and the type DT_NONE, but the text is kept.
void Destination::parse(bool log) {
  m_typeText = Utils::EString();
  m_value = Utils::EString();
  m_type = DT_NONE;
  const size_t colon = m_text.find(':');
  if (colon == std::string::npos || colon == 0) {
    if (log) VXLOG(Log::PNC, "SPC:: bad destination string [%s]", maskDestination(m_text).c_str());
    return;
  }
  m_typeText = Utils::EString(m_text.data(), static_cast<unsigned>(colon));
  m_value =
      Utils::EString(m_text.data() + colon + 1, static_cast<unsigned>(m_text.size() - colon - 1));
  m_type = str2dt(m_typeText);
}

} // namespace SPC
