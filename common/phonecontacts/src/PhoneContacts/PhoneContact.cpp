/*
 * Fills phone numbers and contacts from parsed JSON, scores how well given digits match them, and
 * changes a contact's primary number. A contact holds its numbers in a map by id, and
 * primaryNumber shares one of those entries. Matching runs from the contact down to each number
 * and keeps the best score. A change of primary number ends in setPrimaryNumberByID, which updates
 * the contact first and then tells the owner, if there is one.
 */
#include "PhoneContacts/PhoneContact.h"

#include "Log/Log.h"
#include "PhoneContacts/PhoneContacts.h"
#include "SPC/Misc.h"

#include <exception>

namespace phone_contacts {

namespace {

// The value must be an object, which the fromJSON methods check first. The returned pointer refers
// into the document and is valid only as long as that is unchanged.
const rapidjson::Value* memberOf(const rapidjson::Value& object, const char* name) {
  const auto it = object.FindMember(name);
  return it == object.MemberEnd() ? nullptr : &it->value;
}

bool readString(const rapidjson::Value& object, const char* name, std::string& out) {
  const rapidjson::Value* v = memberOf(object, name);
  if (!v || !v->IsString()) return false;
  out.assign(v->GetString(), v->GetStringLength());
  return true;
}

// Any integer value, as its 64 bits.
bool readInteger(const rapidjson::Value& object, const char* name, uint64_t& out) {
  const rapidjson::Value* v = memberOf(object, name);
  if (!v) return false;
  // Non-negative integers are taken here; a negative one falls to the next branch and wraps, so -1
  // becomes 0xFFFFFFFFFFFFFFFF. Fractions and texts leave out untouched.
  if (v->IsUint64())
    out = v->GetUint64();
  else if (v->IsInt64())
    out = static_cast<uint64_t>(v->GetInt64());
  else
    return false;
  return true;
}

} // namespace

// ---- numbers ----

void PhoneNumber::fromJSON(const rapidjson::Value& value) {
  if (!value.IsObject()) return;
  try {
    const rapidjson::Value* v = memberOf(value, "id");
    if (v && v->IsInt()) id = v->GetInt();
    v = memberOf(value, "primary");
    if (v && v->IsBool()) primary = v->GetBool();
    readString(value, "phone_number", phoneNumber);
    readString(value, "e164_phone_number", e164);
    readString(value, "international_format_phone_number", international);
  } catch (const std::exception& e) {
    VXLOG(Log::PNC, "PhoneNumber::fromJSON exception %s", e.what());
  }
}

uint32_t PhoneNumber::matchNumber(const std::string& digits, uint32_t minimum) const {
  if (phoneNumber.empty() || digits.empty()) return 0;
  const std::string own = SPC::normalizePhoneNumber(phoneNumber);
  // Comparing only up to the shorter length keeps both indexes from running below zero. If the own
  // number normalizes to 15551234 and digits is 5551234, seven characters match and the score is
  // 7.
  const size_t shorter = std::min(own.size(), digits.size());
  uint32_t n = 0;
  while (n < shorter && own[own.size() - 1 - n] == digits[digits.size() - 1 - n])
    ++n;
  // The minimum comes before the exact test, so with a minimum of 7 even an identical 112 scores
  // 0.
  if (n < minimum) return 0;
  if (own.size() == digits.size() && n == own.size()) {
    VXLOG(Log::INF, "PhoneNumber::matchNumber MAX matching");
    return ExactMatch;
  }
  return n;
}

std::string PhoneNumber::normalizeInternationalNumber(const std::string& text, bool keepPlus) {
  std::string out;
  out.reserve(text.size() + 1);
  // Only the very first character counts: "+49 (30) 12" becomes "+493012", but with a space before
  // the plus the sign is lost.
  if (keepPlus && !text.empty() && text[0] == '+') out += '+';
  for (char c : text)
    if (c != ' ' && c != '(' && c != ')' && c != '+' && c != '-' && c != '.') out += c;
  return out;
}

// ---- contacts ----

void PhoneContact::fromJSON(const rapidjson::Value& value) {
  if (!value.IsObject()) return;
  try {
    readInteger(value, "id", id);
    readString(value, "display_name", displayName);
    // The old numbers go before the list is looked up, so an object without a list leaves the
    // contact with none, while a missing id or name keeps its old value.
    numbers.clear();
    primaryNumber.reset();
    const rapidjson::Value* list = memberOf(value, "contact_phone_numbers");
    if (!list || !list->IsArray()) return;
    for (const rapidjson::Value& entry : list->GetArray()) {
      auto number = std::make_shared<PhoneNumber>();
      number->fromJSON(entry);
      // A repeated id keeps the earlier number; only a kept number can be
      // the primary one, the last such in array order.
      if (numbers.emplace(number->id, number).second && number->primary) primaryNumber = number;
    }
  } catch (const std::exception& e) {
    VXLOG(Log::PNC, "PhoneContact::fromJSON exception %s", e.what());
  }
}

std::shared_ptr<PhoneNumber> PhoneContact::numberByID(int32_t number) const {
  const auto it = numbers.find(number);
  return it == numbers.end() ? std::shared_ptr<PhoneNumber>() : it->second;
}

uint32_t PhoneContact::matchNumber(const std::string& digits, uint32_t minimum) const {
  uint32_t best = 0;
  for (const auto& n : numbers) {
    const uint32_t score = n.second->matchNumber(digits, minimum);
    // ExactMatch is the largest uint32_t, so no later number can beat it.
    if (score == PhoneNumber::ExactMatch) return score;
    if (score > best) best = score;
  }
  return best;
}

bool PhoneContact::setPrimaryNumberByID(int32_t number, bool set) {
  const std::shared_ptr<PhoneNumber> n = numberByID(number);
  if (!n) return false;
  if (set)
    primaryNumber = n;
  else
    primaryNumber.reset();
  if (owner) {
    owner->sendPrimaryNumber(id, number, set);
    owner->onPhoneContactsPrimaryNumber(this);
  }
  return true;
}

bool PhoneContact::setPrimaryNumber(const std::string& number) {
  // The id is passed by value, so it stays valid while primaryNumber is reset. Without a primary
  // number there is nothing to clear and the owner is not told.
  if (number.empty()) return primaryNumber ? setPrimaryNumberByID(primaryNumber->id, false) : false;
  for (const auto& n : numbers)
    if (n.second->e164 == number || n.second->international == number ||
        n.second->phoneNumber == number)
      return setPrimaryNumberByID(n.first, true);
  return false;
}

} // namespace phone_contacts
