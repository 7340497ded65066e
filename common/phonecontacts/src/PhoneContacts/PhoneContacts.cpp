#include "PhoneContacts/PhoneContacts.h"

#include "Log/Log.h"
#include "SDK/SdkAPI.h"
#include "SPC/Misc.h"
#include "ServicesAPI.h"
#include "ThreadDispatcher.h"
#include "WebEntities.h"

#include <cctype>
#include <exception>

namespace phone_contacts {

namespace {

std::string folded(const std::string& text, bool caseSensitive) {
  if (caseSensitive) return text;
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The answer as the JSON it holds: null when the call failed or the text is
// not JSON (valid() parses it).
const rapidjson::Value* answerJSON(const boost::shared_ptr<tvrq::web::string_entity>& answer,
                                   tvrq::web::data_entity& entity) {
  if (!answer || answer->kind != tvrq::web::string_entity::Answered) return nullptr;
  entity.copy_from(*answer);
  if (!entity.valid()) return nullptr;
  entity.update();
  return &entity.get_json();
}

} // namespace

PhoneContacts::PhoneContacts() : m_blockedList(false) {}
PhoneContacts::PhoneContacts(bool blockedList) : m_blockedList(blockedList) {}
PhoneContacts::~PhoneContacts() = default;

boost::shared_ptr<tvrq::web::ServicesAPI> PhoneContacts::services() const {
  return SdkAPI::instance()->services();
}

bool PhoneContacts::load(const std::string& subscriptionId, const std::string& accessToken) {
  m_subscriptionId = subscriptionId;
  m_accessToken = accessToken;
  return sync();
}

bool PhoneContacts::sync() {
  if (m_subscriptionId.empty() || m_accessToken.empty()) return false;
  m_versionHash.clear();
  m_versionTimestamp = 0;
  m_byId.clear();
  m_byNumber.clear();
  const uint64_t generation = ++m_generation;
  const boost::shared_ptr<tvrq::web::ServicesAPI> web = services();
  if (!web) {
    VXLOG(Log::WRN, "PhoneContacts::sync the web services are not ready");
    return false;
  }
  tvrq::web::ContactsParameters p;
  p.access_token = m_accessToken;
  p.subscription_id = m_subscriptionId;
  tvrq::web::Callbacks cb;
  cb.onResult = [this, generation](boost::shared_ptr<tvrq::web::string_entity> answer) {
    IThreadDispatcher* d = dispatcher();
    if (!d) return;
    d->dispatchCall([this, answer, generation] { readLoadAnswer(answer, generation); });
  };
  return m_blockedList ? web->getBlockedContacts(p, cb) : web->getContacts(p, cb);
}

void PhoneContacts::onLoadResponse(boost::shared_ptr<tvrq::web::string_entity> answer) {
  IThreadDispatcher* d = dispatcher();
  if (!d) return;
  const uint64_t generation = m_generation;
  d->dispatchCall([this, answer, generation] { readLoadAnswer(answer, generation); });
}

void PhoneContacts::readLoadAnswer(const boost::shared_ptr<tvrq::web::string_entity>& answer,
                                   uint64_t generation) {
  if (generation != m_generation) {
    VXLOG(Log::DBG, "PhoneContacts::onLoadResponse answer of an earlier load dropped");
    return;
  }
  try {
    tvrq::web::data_entity entity;
    const rapidjson::Value* root = answerJSON(answer, entity);
    if (!root) {
      VXLOG(Log::FLT, "PhoneContacts::onLoadResponse invalid entity");
      onPhoneContactsLoadFailed();
      return;
    }
    if (entity.retcode != 0) {
      VXLOG(Log::FLT, "PhoneContacts::onLoadResponse error retcode %d", entity.retcode);
      onPhoneContactsLoadFailed();
      return;
    }
    if (root->IsObject()) fromJSON(*root);
  } catch (const std::exception& e) {
    VXLOG(Log::PNC, "PhoneContacts::onLoadResponse exception %s", e.what());
    onPhoneContactsLoadFailed();
    return;
  }
  onPhoneContactsLoaded();
}

void PhoneContacts::fromJSON(const rapidjson::Value& answer) {
  if (!answer.IsObject()) return;
  const auto hash = answer.FindMember("version_hash");
  m_versionHash = hash != answer.MemberEnd() && hash->value.IsString()
                      ? std::string(hash->value.GetString(), hash->value.GetStringLength())
                      : std::string();
  const auto stamp = answer.FindMember("version_timestamp");
  if (stamp != answer.MemberEnd()) {
    if (stamp->value.IsUint64())
      m_versionTimestamp = static_cast<uint32_t>(stamp->value.GetUint64());
    else if (stamp->value.IsInt64())
      m_versionTimestamp = static_cast<uint32_t>(stamp->value.GetInt64());
  }
  const auto list = answer.FindMember("contacts");
  if (list == answer.MemberEnd() || !list->value.IsArray()) return;
  // An entry that is not an object is no contact (not an empty one of id 0).
  for (const rapidjson::Value& entry : list->value.GetArray())
    if (entry.IsObject()) addContactFromJSON(entry);
}

PhoneContacts::Contact PhoneContacts::addContactFromJSON(const rapidjson::Value& value) {
  auto contact = std::make_shared<PhoneContact>(this);
  contact->fromJSON(value);
  // A contact whose id the book holds already stays out of the book, and so
  // do its numbers (a look-up by number never finds a contact the book does
  // not hold).
  if (!m_byId.emplace(contact->id, contact).second) return contact;
  for (const auto& n : contact->numbers)
    if (!n.second->e164.empty()) m_byNumber.emplace(n.second->e164, contact);
  return contact;
}

PhoneContacts::Contact PhoneContacts::findById(uint64_t id) const {
  const auto it = m_byId.find(id);
  return it == m_byId.end() ? Contact() : it->second;
}

PhoneContacts::Contact PhoneContacts::matchNumber(const std::string& digits,
                                                  uint32_t minimum) const {
  Contact best;
  uint32_t bestScore = 0;
  for (const auto& c : m_byId) {
    const uint32_t score = c.second->matchNumber(digits, minimum);
    if (score > bestScore) {
      bestScore = score;
      best = c.second;
      if (score == PhoneNumber::ExactMatch) break;
    }
  }
  return best;
}

PhoneContacts::Contact PhoneContacts::findByNumber(const std::string& number) {
  const std::string digits = SPC::normalizePhoneNumber(number);
  const auto it = m_byNumber.find(digits);
  if (it != m_byNumber.end()) return it->second;
  Contact c = matchNumber(digits, 6);
  if (!c) return c;
  VXLOG(Log::INF, "PhoneContacts::findByNumber matched contact: %lu",
        static_cast<unsigned long>(c->id));
  m_byNumber[digits] = c;
  return c;
}

void PhoneContacts::findContacts(const std::string& text, std::list<Contact>& result, bool byName,
                                 bool byNumber, bool caseSensitive) const {
  if (!byName && !byNumber) return;
  const std::string needle = folded(text, caseSensitive);
  const std::string numberNeedle = PhoneNumber::normalizeInternationalNumber(needle, true);
  for (const auto& c : m_byId) {
    bool match =
        byName && folded(c.second->displayName, caseSensitive).find(needle) != std::string::npos;
    if (!match && byNumber)
      for (const auto& n : c.second->numbers)
        if (PhoneNumber::normalizeInternationalNumber(n.second->international, true)
                .find(numberNeedle) != std::string::npos) {
          match = true;
          break;
        }
    if (match) result.push_back(c.second);
  }
}

bool PhoneContacts::setPrimaryNumber(uint64_t contactId, const std::string& number) {
  const Contact c = findById(contactId);
  return c ? c->setPrimaryNumber(number) : false;
}

void PhoneContacts::removeContact(uint64_t id) {
  const auto it = m_byId.find(id);
  if (it == m_byId.end()) {
    VXLOG(Log::WRN, "PhoneContacts::removeContact: missing contact: %lu",
          static_cast<unsigned long>(id));
    return;
  }
  // Every number that leads to this contact goes: its E.164 numbers and the
  // digits a suffix match resolved to it (an entry of another contact with
  // the same number stays).
  for (auto n = m_byNumber.begin(); n != m_byNumber.end();)
    n = n->second == it->second ? m_byNumber.erase(n) : std::next(n);
  m_byId.erase(it);
}

void PhoneContacts::onPhoneContactsLoaded() {
  raise([this](PhoneContactsListener* l) { l->onPhoneContactsLoaded(this); });
}

void PhoneContacts::onPhoneContactsLoadFailed() {
  raise([this](PhoneContactsListener* l) { l->onPhoneContactsLoadFailed(this); });
}

void PhoneContacts::onPhoneContactsPrimaryNumber(PhoneContact* contact) {
  raise([contact](PhoneContactsListener* l) { l->onPhoneContactsPrimaryNumber(contact); });
}

bool PhoneContacts::sendPrimaryNumber(uint64_t contactId, int32_t numberId, bool primary) {
  const boost::shared_ptr<tvrq::web::ServicesAPI> web = services();
  if (!web) {
    VXLOG(Log::WRN, "PhoneContacts primary number not sent: the web services are not ready");
    return false;
  }
  tvrq::web::ContactPhoneNumberParameters p;
  p.access_token = m_accessToken;
  p.subscription_id = m_subscriptionId;
  p.phone.contact_id = std::to_string(contactId);
  p.phone.phone_number_id = numberId;
  p.phone.primary = primary;
  return web->updateContactPhoneNumber(p, tvrq::web::Callbacks());
}

// ---- blocked contacts ----

BlockedContacts::BlockedContacts() : PhoneContacts(true) {}

bool BlockedContacts::blockContact(uint64_t id, bool block) {
  const boost::shared_ptr<tvrq::web::ServicesAPI> web = services();
  if (!web) {
    VXLOG(Log::WRN, "BlockedContacts::blockContact the web services are not ready");
    return false;
  }
  tvrq::web::BlockContactParameters p;
  p.access_token = m_accessToken;
  p.subscription_id = m_subscriptionId;
  p.blocked = block;
  p.contact_id = std::to_string(id);
  tvrq::web::Callbacks cb;
  cb.onResult = [this, id, block](boost::shared_ptr<tvrq::web::string_entity> answer) {
    onBlockContactResponse(answer, id, block);
  };
  return web->blockContact(p, cb);
}

bool BlockedContacts::blockNumber(const std::string& number) {
  const boost::shared_ptr<tvrq::web::ServicesAPI> web = services();
  if (!web) {
    VXLOG(Log::WRN, "BlockedContacts::blockNumber the web services are not ready");
    return false;
  }
  tvrq::web::BlockNumberParameters p;
  p.access_token = m_accessToken;
  p.subscription_id = m_subscriptionId;
  p.phone_number = number;
  tvrq::web::Callbacks cb;
  cb.onResult = [this](boost::shared_ptr<tvrq::web::string_entity> answer) {
    onBlockContactResponse(answer, NumberId, true);
  };
  return web->blockNumber(p, cb);
}

void BlockedContacts::onBlockContactResponse(boost::shared_ptr<tvrq::web::string_entity> answer,
                                             uint64_t id, bool block) {
  IThreadDispatcher* d = dispatcher();
  if (!d) return;
  d->dispatchCall([this, answer, id, block] { readBlockAnswer(answer, id, block); });
}

void BlockedContacts::readBlockAnswer(const boost::shared_ptr<tvrq::web::string_entity>& answer,
                                      uint64_t id, bool block) {
  try {
    tvrq::web::data_entity entity;
    const rapidjson::Value* root = answerJSON(answer, entity);
    if (!root) {
      VXLOG(Log::FLT, "BlockedContacts::onBlockContactResponse invalid entity");
      notifyContactBlockFailed(id, block);
      return;
    }
    if (entity.retcode != 0) {
      VXLOG(Log::FLT, "BlockedContacts::onBlockContactResponse error retcode %d", entity.retcode);
      notifyContactBlockFailed(id, block);
      return;
    }
    if (!block) {
      removeContact(id);
      notifyContactBlocked(id, false);
      return;
    }
    const rapidjson::Value* contact = root;
    if (root->IsObject()) {
      const auto member = root->FindMember("contact");
      if (member != root->MemberEnd()) contact = &member->value;
    }
    if (!contact->IsObject() || contact->MemberCount() == 0) {
      VXLOG(Log::FLT, "BlockedContacts::onBlockContactResponse empty contact ");
      notifyContactBlockFailed(id, block);
      return;
    }
    const Contact added = addContactFromJSON(*contact);
    notifyContactBlocked(added->id, true);
  } catch (const std::exception& e) {
    VXLOG(Log::PNC, "BlockedContacts::onBlockContactResponse exception %s", e.what());
    notifyContactBlockFailed(id, block);
  }
}

void BlockedContacts::notifyContactBlocked(uint64_t id, bool blocked) {
  raise([this, id, blocked](PhoneContactsListener* l) {
    l->onPhoneContactBlocked(this, id, blocked);
  });
}

void BlockedContacts::notifyContactBlockFailed(uint64_t id, bool blocked) {
  raise([id, blocked](PhoneContactsListener* l) { l->onBlockContactFailed(id, blocked); });
}

// ---- the process's books ----

PhoneContacts* PhoneContactsSingleton::instance() {
  static PhoneContacts* book = new PhoneContacts;
  return book;
}

BlockedContacts* BlockedContactsSingleton::instance() {
  static BlockedContacts* book = new BlockedContacts;
  return book;
}

} // namespace phone_contacts
