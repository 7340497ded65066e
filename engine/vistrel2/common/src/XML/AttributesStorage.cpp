/*
 * Holds the attributes of one start tag in a vector of reusable slots and answers typed lookups on
 * them. The parser fills the slot given by appendSlot, and commit then makes it count. Order is
 * restored lazily by sortAndMerge, which runs for copying, iteration, size, setValue and lookups
 * among more than SmallCount attributes. The getters reach their text through find and then
 * convert it. Since const calls may sort, a reference from one getter can show another attribute's
 * text after a later call that reorders the slots.
 */
#include "XML/AttributesStorage.h"

#include "Log/Log.h"
#include "Utils/EString.h"
#include "XML/Encode.h"
#include "XML/XMLException.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace XML {

namespace {

// Up to this many attributes are looked up by a plain scan, without sorting.
constexpr unsigned SmallCount = 16;

bool byName(const AttributesStorage::Attribute& a, const AttributesStorage::Attribute& b) {
  return a.name < b.name;
}

} // namespace

AttributesStorage::AttributesStorage(int line, const std::string& streamName)
    : m_line(line), m_streamName(streamName) {}

AttributesStorage::AttributesStorage(const AttributesStorage& other)
    : m_line(other.m_line), m_streamName(other.m_streamName) {
  // Sorting may lower m_count, so it must come before the copy; it also lets the new object keep
  // the default m_sorted of true.
  other.sortAndMerge();
  m_attrs.assign(other.m_attrs.begin(), other.m_attrs.begin() + other.m_count);
  m_count = other.m_count;
}

AttributesStorage& AttributesStorage::operator=(const AttributesStorage& other) {
  if (this != &other) {
    other.sortAndMerge();
    m_attrs.assign(other.m_attrs.begin(), other.m_attrs.begin() + other.m_count);
    m_count = other.m_count;
    m_sorted = true;
    m_line = other.m_line;
    m_streamName = other.m_streamName;
  }
  return *this;
}

AttributesStorage::~AttributesStorage() = default;

void AttributesStorage::reset(int line, const std::string& streamName) {
  m_count = 0;
  m_sorted = true;
  m_line = line;
  if (m_streamName != streamName) m_streamName = streamName;
}

unsigned AttributesStorage::size() const {
  sortAndMerge();
  return m_count;
}

const AttributesStorage::Attribute* AttributesStorage::begin() const {
  sortAndMerge();
  return m_attrs.data();
}

const AttributesStorage::Attribute* AttributesStorage::end() const {
  sortAndMerge();
  return m_attrs.data() + m_count;
}

void AttributesStorage::sortAndMerge() const {
  if (m_sorted) return;
  auto first = m_attrs.begin();
  // Stability keeps repeats in reading order, so the last one read ends its run of equal names.
  std::stable_sort(first, first + m_count, byName);
  // Of a repeated name the last one read wins.
  unsigned w = 0;
  for (unsigned i = 0; i < m_count; ++i) {
    // Skips all but the last of a run: slots a=1, a=2, b=3 become a=2, b=3 with w ending at 2. The
    // swap leaves the dropped strings in the slots past m_count, ready for reuse.
    if (i + 1 < m_count && m_attrs[i].name == m_attrs[i + 1].name) continue;
    if (w != i) std::swap(m_attrs[w], m_attrs[i]);
    ++w;
  }
  m_count = w;
  m_sorted = true;
}

const std::string* AttributesStorage::find(const std::string& name) const {
  // The scan needs no order, and with so few attributes commit has already merged the repeats.
  if (m_count <= SmallCount) {
    for (unsigned i = m_count; i-- > 0;)
      if (m_attrs[i].name == name) return &m_attrs[i].value;
    return nullptr;
  }
  // Gives lower_bound its order and may shrink m_count, so the range is taken only afterwards.
  sortAndMerge();
  Attribute key;
  key.name = name;
  auto first = m_attrs.begin();
  auto last = first + m_count;
  auto it = std::lower_bound(first, last, key, byName);
  if (it != last && it->name == name) return &it->value;
  return nullptr;
}

// Hands out the slot at index m_count without counting it, so a tag abandoned halfway leaves no
// partial attribute behind. Growing the vector may move the slots and invalidate earlier
// references.
AttributesStorage::Attribute& AttributesStorage::appendSlot() {
  if (m_attrs.size() <= m_count) m_attrs.resize(m_count + 1);
  Attribute& a = m_attrs[m_count];
  a.name.clear();
  a.value.clear();
  return a;
}

// Counts the slot last given by appendSlot, which must be filled by now because its name decides
// where the value goes.
void AttributesStorage::commit() {
  Attribute& a = m_attrs[m_count];
  if (m_count < SmallCount) {
    for (unsigned i = 0; i < m_count; ++i) {
      if (m_attrs[i].name == a.name) {
        // A repeat gives its value to the earlier slot, and the new slot stays uncounted for the
        // next appendSlot.
        m_attrs[i].value.swap(a.value);
        return;
      }
    }
  }
  // From the 17th attribute on repeats are not searched for, so an equal name must clear the flag
  // just as a smaller one does: b after c clears it, and so does c after c.
  if (m_sorted && m_count && !(m_attrs[m_count - 1].name < a.name)) m_sorted = false;
  ++m_count;
}

void AttributesStorage::setValue(const std::string& name, const std::string& value) {
  sortAndMerge();
  Attribute key;
  key.name = name;
  auto first = m_attrs.begin();
  auto last = first + m_count;
  auto it = std::lower_bound(first, last, key, byName);
  if (it != last && it->name == name) {
    it->value = value;
    return;
  }
  key.value = value;
  // Inserting at the lower bound keeps the used slots sorted; the spare ones behind them just
  // shift by one.
  m_attrs.insert(it, std::move(key));
  ++m_count;
}

void AttributesStorage::throwMissing(const std::string& name) const {
  throw XMLException("Not find attribute:" + name, m_streamName, m_line, -1, -1);
}

void AttributesStorage::throwBad(const std::string& what) const {
  // Only the line of the tag is stored, hence -1 for the last two arguments.
  throw XMLException(what, m_streamName, m_line, -1, -1);
}

bool AttributesStorage::isPresent(const std::string& name) const {
  return find(name) != nullptr;
}

bool AttributesStorage::isEq(const std::string& name, const std::string& value) const {
  const std::string* v = find(name);
  return v && *v == value;
}

const std::string& AttributesStorage::getString(const std::string& name) const {
  const std::string* v = find(name);
  if (!v) throwMissing(name);
  return *v;
}

// The result may be def itself, so the caller must keep def alive as long as the reference is
// used.
const std::string& AttributesStorage::getString(const std::string& name,
                                                const std::string& def) const {
  const std::string* v = find(name);
  return v ? *v : def;
}

std::string AttributesStorage::getString(const std::string& name, const char* def) const {
  const std::string* v = find(name);
  if (v) return *v;
  return def ? std::string(def) : std::string();
}

namespace {

// strtol rules, base 10; false when anything is left or the value leaves the
// 32-bit range.
bool toInt(const std::string& v, int& out) {
  if (v.empty()) {
    out = 0;
    return true;
  }
  // Overflow is reported through errno, which strtoll does not clear on success.
  errno = 0;
  char* end = nullptr;
  long long r = std::strtoll(v.c_str(), &end, 10);
  // Comparing end with the full size rejects "12x", "12 " and a value of blanks alone, where end
  // stays at the start.
  if (end != v.c_str() + v.size() || errno == ERANGE || r < INT_MIN || r > INT_MAX) return false;
  out = static_cast<int>(r);
  return true;
}

// strtoul rules, base 10, a minus sign wrapping; false when anything is left
// or the magnitude exceeds 32 bits.
bool toUnsigned(const std::string& v, unsigned& out) {
  if (v.empty()) {
    out = 0;
    return true;
  }
  errno = 0;
  char* end = nullptr;
  unsigned long long r = std::strtoull(v.c_str(), &end, 10);
  if (end != v.c_str() + v.size() || errno == ERANGE) return false;
  // Looks for the sign behind the same white space that strtoull skips.
  size_t i = v.find_first_not_of(" \t\n\v\f\r");
  bool negative = i != std::string::npos && v[i] == '-';
  // strtoull has already negated in 64 bits; undoing that lets the limit apply to the digits. "-1"
  // arrives as 2^64-1, gives magnitude 1 and ends as 4294967295.
  unsigned long long magnitude = negative ? 0ULL - r : r;
  if (magnitude > 0xFFFFFFFFULL) return false;
  unsigned m = static_cast<unsigned>(magnitude);
  out = negative ? 0u - m : m;
  return true;
}

// An empty value passes and gives 0, since end then equals the start. errno is not consulted, so a
// number too large for float comes out as infinity.
bool toFloat(const std::string& v, float& out) {
  char* end = nullptr;
  float r = std::strtof(v.c_str(), &end);
  if (end != v.c_str() + v.size()) return false;
  out = r;
  return true;
}

} // namespace

int AttributesStorage::getInt(const std::string& name) const {
  const std::string& v = getString(name);
  int r;
  if (!toInt(v, r)) throwBad("Bad number format:" + v + ", for attribute:" + name);
  return r;
}

// def covers only a missing attribute: a malformed value still throws, and an empty one gives 0.
int AttributesStorage::getInt(const std::string& name, int def) const {
  const std::string* v = find(name);
  if (!v) return def;
  int r;
  if (!toInt(*v, r)) throwBad("Bad number format:" + *v + ", for attribute:" + name);
  return r;
}

unsigned AttributesStorage::getUnsigned(const std::string& name) const {
  const std::string& v = getString(name);
  unsigned r;
  if (!toUnsigned(v, r)) throwBad("Bad unsigned number format:" + v + ", for attribute:" + name);
  return r;
}

unsigned AttributesStorage::getUnsigned(const std::string& name, unsigned def) const {
  const std::string* v = find(name);
  if (!v) return def;
  unsigned r;
  if (!toUnsigned(*v, r)) throwBad("Bad unsigned number format:" + *v + ", for attribute:" + name);
  return r;
}

uint64_t AttributesStorage::getU64(const std::string& name) const {
  return Utils::EString(getString(name)).toU64();
}

uint64_t AttributesStorage::getU64(const std::string& name, uint64_t def) const {
  const std::string* v = find(name);
  return v ? Utils::EString(*v).toU64() : def;
}

float AttributesStorage::getFloat(const std::string& name) const {
  const std::string& v = getString(name);
  float r;
  if (!toFloat(v, r)) throwBad("Bad float format:" + v + ", for attribute:" + name);
  return r;
}

float AttributesStorage::getFloat(const std::string& name, float def) const {
  const std::string* v = find(name);
  if (!v) return def;
  float r;
  if (!toFloat(*v, r)) throwBad("Bad float format:" + *v + ", for attribute:" + name);
  return r;
}

namespace {

std::string badBool(const std::string& name, const std::string& value, const std::string& t,
                    const std::string& f) {
  return "Bad value: `" + value + "', for attribute:`" + name + "'. Must be `" + t + "' or `" + f +
         "'.";
}

} // namespace

bool AttributesStorage::getBool(const std::string& name, const std::string& trueText,
                                const std::string& falseText) const {
  const std::string& v = getString(name);
  if (v == trueText) return true;
  if (v == falseText) return false;
  // throwBad does not return, so no result is needed after it.
  throwBad(badBool(name, v, trueText, falseText));
}

// def answers only for a missing attribute; a present value matching neither text throws.
bool AttributesStorage::getBool(const std::string& name, const std::string& trueText,
                                const std::string& falseText, bool def) const {
  const std::string* v = find(name);
  if (!v) return def;
  if (*v == trueText) return true;
  if (*v == falseText) return false;
  throwBad(badBool(name, *v, trueText, falseText));
}

void AttributesStorage::dump() const {
  if (!Log::Logger::isEnabled(Log::DBG)) return;
  for (const Attribute& a : *this)
    VXLOG(Log::DBG, "XML ATTR [%s] => [%s]", a.name.c_str(), a.value.c_str());
}

void AttributesStorage::dumpTo(std::string& out) const {
  for (const Attribute& a : *this) {
    out += ' ';
    out += a.name;
    out += "='";
    // Apostrophes in the value become entities and so cannot end the quoted text.
    appendEncode(out, Utils::EString(a.value));
    out += '\'';
  }
}

} // namespace XML
