#pragma once

// One phone contact of a contact book and its numbers, as the web API
// describes them.

#include <rapidjson/document.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace phone_contacts {

class PhoneContacts;

class PhoneNumber {
public:
  // Fills the fields from a number object; a value of another kind changes
  // nothing, and a missing or mistyped member leaves its field as it is.
  void fromJSON(const rapidjson::Value& value);
  // How well the number's trailing digits match `digits` (digits only): the
  // count of equal characters from the end, 0 below `minimum`, ExactMatch
  // when both are the same.
  uint32_t matchNumber(const std::string& digits, uint32_t minimum) const;
  // The text without ' ', '(', ')', '+', '-' and '.'; with keepPlus a leading
  // '+' stays.
  static std::string normalizeInternationalNumber(const std::string& text, bool keepPlus);

  static const uint32_t ExactMatch = 0xFFFFFFFFu;

  int32_t id = 0;
  bool primary = false;
  std::string phoneNumber;
  std::string e164;
  std::string international;
};

class PhoneContact {
public:
  explicit PhoneContact(PhoneContacts* owner) : owner(owner) {}

  void fromJSON(const rapidjson::Value& value);
  std::shared_ptr<PhoneNumber> numberByID(int32_t id) const;
  // The best score of its numbers.
  uint32_t matchNumber(const std::string& digits, uint32_t minimum) const;
  // Makes the number primary (set) or leaves the contact without one, and
  // tells the service; false when no number has the id.
  bool setPrimaryNumberByID(int32_t id, bool set);
  // The first number (by id) whose E.164, international or own form equals
  // the text becomes primary; an empty text clears the primary number.
  bool setPrimaryNumber(const std::string& number);

  uint64_t id = 0;
  std::string displayName;
  std::map<int32_t, std::shared_ptr<PhoneNumber>> numbers;
  std::shared_ptr<PhoneNumber> primaryNumber;
  PhoneContacts* owner;
};

} // namespace phone_contacts
