// The presence handler's script objects that need no chat model: read
// statuses, phone contacts and their numbers, groups and meta texts.

#include "UI/handlers/PresenceUI.h"

#include "PhoneContacts/PhoneContact.h"
#include "PhoneContacts/PhoneContacts.h"
#include "UCC/Types.h"
#include "UI/IdValues.h"
#include "UIValue/TextConvert.h"

namespace {

// Converts plain data into script values without reading or changing the handler's state. Contacts
// are built from number objects, and both contact lists from contacts. Undefined stands for
// nothing to show at each level: a null contact gives undefined and is skipped by the lists, and a
// list that collected no item stays undefined itself. Callers therefore test is_undefined instead
// of a length.
sciter::value presenceNumberObject(const phone_contacts::PhoneNumber& n) {
  sciter::value number = sciter::value::make_map();
  number.set_item("phone_number", json::to_val(n.phoneNumber));
  number.set_item("e164_number", json::to_val(n.e164));
  number.set_item("formatted_number", json::to_val(n.international));
  return number;
}

} // namespace

sciter::value CPresenceUI::mrs2JSON(const UCC::MRSInfo& mrs) {
  sciter::value status = sciter::value::make_map();
  // Both values go out as text, the form the handler also uses for message stamps.
  status.set_item("val", json::to_val(ID2STR(mrs.val)));
  status.set_item("ts", json::to_val(ID2STR(mrs.ts)));
  return status;
}

sciter::value CPresenceUI::phoneContact2JSON(const phone_contacts::PhoneContact* contact) {
  sciter::value c;
  if (!contact) return c;
  c.set_item("id", json::to_str_val(contact->id));
  // The same id twice: "id" is the plain number as text, "jid" the handler's uid format.
  c.set_item("jid", json::to_val(UID_2_STR(contact->id)));
  c.set_item("name", json::to_val(contact->displayName));
  // From here to "favorite" the values are fixed, so that the members are defined for a phone
  // contact too.
  c.set_item("firstName", json::to_val(std::string()));
  c.set_item("lastName", json::to_val(std::string()));
  c.set_item("email", json::to_val(std::string()));
  c.set_item("online", sciter::value(false));
  c.set_item("online_status", sciter::value(0));
  c.set_item("removed", sciter::value(false));
  c.set_item("favorite", sciter::value(false));
  c.set_item("phone", sciter::value(true));
  // Appended one by one: no number leaves the member undefined.
  sciter::value numbers;
  // An entry may hold a null number; it is skipped.
  for (const auto& n : contact->numbers)
    if (n.second) numbers.append(presenceNumberObject(*n.second));
  c.set_item("numbers", numbers);
  // Without a primary number the member is missing, not empty.
  if (contact->primaryNumber)
    c.set_item("primary_number", presenceNumberObject(*contact->primaryNumber));
  return c;
}

sciter::value CPresenceUI::phoneContacts2JSON(const phone_contacts::PhoneContacts* contacts) {
  sciter::value list;
  if (!contacts) return list;
  // The entries are key and pointer pairs; only the pointer is used.
  for (const auto& c : contacts->contacts()) {
    const sciter::value item = phoneContact2JSON(c.second.get());
    if (!item.is_undefined()) list.append(item);
  }
  return list;
}

sciter::value CPresenceUI::phoneContacts2JSON(
    const std::list<std::shared_ptr<phone_contacts::PhoneContact>>& contacts) {
  sciter::value list;
  // Same rules as the overload above, for a bare list of shared pointers.
  for (const auto& c : contacts) {
    const sciter::value item = phoneContact2JSON(c.get());
    if (!item.is_undefined()) list.append(item);
  }
  return list;
}

sciter::value CPresenceUI::createGroup(unsigned group, const std::string& name) {
  sciter::value g = sciter::value::make_map();
  g.set_item("id", sciter::value(static_cast<int>(group)));
  g.set_item("name", json::to_val(name));
  // Both counters start at zero, whatever contacts the caller adds to the group afterwards.
  g.set_item("number", sciter::value(0));
  g.set_item("online", sciter::value(0));
  return g;
}

sciter::value CPresenceUI::serializeMetaMessage(const std::string& meta) {
  const std::u16string text = aux::utf2w_n(meta.data(), meta.size());
  sciter::value v;
  // The length counts UTF-16 units of the converted text, not bytes of meta: a two-byte UTF-8
  // letter counts as one. Parsed as a literal, the text is data and is not run as script.
  ValueFromString(&v, text.data(), static_cast<uint32_t>(text.size()), sciter::ConvertJsonLiteral);
  return v;
}
