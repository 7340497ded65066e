#include "JSON/Entry.h"

#include "Log/Log.h"
#include "JSON/NodePool.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <new>

namespace JSON {

const Utils::ConstString C_NULL("null");
const Utils::ConstString C_TRUE("true");
const Utils::ConstString C_FALSE("false");

// ---- Entry ----

Entry::~Entry() = default;

void* Entry::operator new(size_t size) {
  return NodePool::allocate(size);
}
void Entry::operator delete(void* p, size_t size) noexcept {
  NodePool::release(p, size);
}

void Entry::jsonDestroyListener() {}

// While Entry::parse builds a tree, the members and elements of the open
// containers collect on two shared stacks; each container takes its own at
// once, in one allocation of the exact size, when it closes.
struct TreeBuilder {
  struct Open {
    Entry* container;
    size_t start;
  };

  std::vector<Object::Member> members;
  std::vector<Entry*> elements;
  std::vector<Open> open;
  TreeBuilder* outer;

  bool building(const Entry* e) const { return !open.empty() && open.back().container == e; }

  void opened(Entry* e) {
    open.push_back(Open{e, e->type == EntryObject ? members.size() : elements.size()});
  }

  // Hands the innermost open container what it collected. Without memory
  // for that, the collected entries are freed and false is returned.
  bool close() noexcept {
    Open o = open.back();
    open.pop_back();
    bool done = true;
    if (o.container->type == EntryObject) {
      Object* obj = static_cast<Object*>(o.container);
      try {
        obj->m_members.reserve(obj->m_members.size() + (members.size() - o.start));
        for (size_t i = o.start; i < members.size(); ++i) {
          Object::Member& m = members[i];
          if (obj->m_sorted && !obj->m_members.empty() && !(obj->m_members.back().name < m.name))
            obj->m_sorted = false;
          obj->m_members.push_back(std::move(m));
        }
      } catch (...) {
        for (size_t i = o.start; i < members.size(); ++i)
          delete members[i].entry;
        done = false;
      }
      members.resize(o.start);
    } else {
      Array* arr = static_cast<Array*>(o.container);
      try {
        arr->elements.reserve(arr->elements.size() + (elements.size() - o.start));
        arr->elements.insert(arr->elements.end(), elements.begin() + static_cast<long>(o.start),
                             elements.end());
      } catch (...) {
        for (size_t i = o.start; i < elements.size(); ++i)
          delete elements[i];
        done = false;
      }
      elements.resize(o.start);
    }
    return done;
  }
};

namespace {
thread_local TreeBuilder* t_builder = nullptr;
}

bool Entry::parse(const Utils::EString& text) {
  depth = 1; // the entry stands for the root container
  TreeBuilder builder;
  builder.outer = t_builder;
  if (type == EntryObject || type == EntryArray) builder.opened(this);
  t_builder = &builder;
  struct Finish {
    TreeBuilder& b;
    // Whatever happened, every entry read ends up in its container.
    ~Finish() {
      while (!b.open.empty())
        b.close();
      t_builder = b.outer;
    }
  } finish{builder};
  SimpleParser parser(this);
  return parser.parse(text);
}

// ---- Value ----

Value::~Value() = default;

// ---- Object ----

namespace {

bool byName(const Object::Member& a, const Object::Member& b) {
  return a.name < b.name;
}

// Decimal digits only, at most `max`; false for anything else.
bool parseDigits(const std::string& t, size_t from, uint64_t max, uint64_t& out) {
  if (from >= t.size()) return false;
  uint64_t v = 0;
  for (size_t i = from; i < t.size(); ++i) {
    char c = t[i];
    if (c < '0' || c > '9') return false;
    unsigned d = static_cast<unsigned>(c - '0');
    if (v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

void warnNotNumber(const std::string& name, const std::string& text, const char* kind) {
  // A short excerpt is enough to recognise the value.
  VXLOG(Log::WRN, "JSON::Object member [%s] value [%.*s%s] is not %s, the default is used",
        name.c_str(), static_cast<int>(std::min<size_t>(text.size(), 24)), text.c_str(),
        text.size() > 24 ? "..." : "", kind);
}

} // namespace

Object::Object() : Entry(EntryObject) {}

Object::~Object() {
  for (Member& m : m_members)
    delete m.entry;
}

void Object::sortMembers() const {
  if (m_sorted) return;
  std::stable_sort(m_members.begin(), m_members.end(), byName);
  // Of a repeated name the last one read wins.
  size_t w = 0;
  size_t n = m_members.size();
  for (size_t i = 0; i < n; ++i) {
    if (i + 1 < n && m_members[i].name == m_members[i + 1].name) {
      VXLOG(Log::PNC, "JSON::Object key [%s] already defined", m_members[i].name.c_str());
      delete m_members[i].entry;
      m_members[i].entry = nullptr;
      continue;
    }
    if (w != i) std::swap(m_members[w], m_members[i]);
    ++w;
  }
  m_members.resize(w);
  m_sorted = true;
}

const Object::Members& Object::members() const {
  sortMembers();
  return m_members;
}

void Object::append(const Utils::EString* name, Entry* entry) {
  if (!name) VXLOG(Log::PNC, "NULL key for JSON::Object value");
  m_members.push_back(Member{name ? name->str() : std::string(), entry});
  const Member& m = m_members.back();
  size_t n = m_members.size();
  if (m_sorted && n > 1 && !(m_members[n - 2].name < m.name)) m_sorted = false;
}

void Object::addEntry(const Utils::EString* name, Entry* entry) {
  sortMembers();
  Member m;
  if (name)
    m.name.assign(name->data(), name->length());
  else
    VXLOG(Log::PNC, "NULL key for JSON::Object value");
  m.entry = entry;
  auto it = std::lower_bound(m_members.begin(), m_members.end(), m, byName);
  if (it != m_members.end() && it->name == m.name) {
    VXLOG(Log::PNC, "JSON::Object key [%s] already defined", m.name.c_str());
    if (it->entry != entry) delete it->entry;
    it->entry = entry;
    return;
  }
  m_members.insert(it, std::move(m));
}

Entry* Object::entry(const std::string& name) const {
  sortMembers();
  Member key{name, nullptr};
  auto it = std::lower_bound(m_members.begin(), m_members.end(), key, byName);
  if (it != m_members.end() && it->name == name) return it->entry;
  return nullptr;
}

Value* Object::value(const std::string& name) const {
  Entry* e = entry(name);
  return e && e->isValue() ? static_cast<Value*>(e) : nullptr;
}

Object* Object::object(const std::string& name) const {
  Entry* e = entry(name);
  return e && e->type == EntryObject ? static_cast<Object*>(e) : nullptr;
}

Array* Object::array(const std::string& name) const {
  Entry* e = entry(name);
  return e && e->type == EntryArray ? static_cast<Array*>(e) : nullptr;
}

namespace {

// The member's text for the scalar kinds the getters read (string, number,
// boolean), else null.
const std::string* scalarText(const Object& o, const std::string& name) {
  Entry* e = o.entry(name);
  if (!e || e->type < EntryString || e->type > EntryBoolean) return nullptr;
  return &static_cast<Value*>(e)->text;
}

} // namespace

const std::string& Object::string(const std::string& name, const std::string& def) const {
  const std::string* t = scalarText(*this, name);
  return t ? *t : def;
}

std::string Object::string(const std::string& name, const char* def) const {
  const std::string* t = scalarText(*this, name);
  if (t) return *t;
  return def ? std::string(def) : std::string();
}

bool Object::boolean(const std::string& name, bool def) const {
  const std::string* t = scalarText(*this, name);
  return t ? *t == "true" : def;
}

unsigned Object::u32(const std::string& name, unsigned def) const {
  const std::string* t = scalarText(*this, name);
  if (!t) return def;
  uint64_t v;
  if (!parseDigits(*t, 0, UINT_MAX, v)) {
    warnNotNumber(name, *t, "an unsigned 32-bit number");
    return def;
  }
  return static_cast<unsigned>(v);
}

unsigned long Object::u64(const std::string& name, unsigned long def) const {
  const std::string* t = scalarText(*this, name);
  if (!t) return def;
  uint64_t v;
  if (!parseDigits(*t, 0, ULONG_MAX, v)) {
    warnNotNumber(name, *t, "an unsigned 64-bit number");
    return def;
  }
  return static_cast<unsigned long>(v);
}

int Object::i32(const std::string& name, int def) const {
  const std::string* t = scalarText(*this, name);
  if (!t) return def;
  bool negative = !t->empty() && (*t)[0] == '-';
  uint64_t v;
  uint64_t max = negative ? static_cast<uint64_t>(INT_MAX) + 1 : static_cast<uint64_t>(INT_MAX);
  if (!parseDigits(*t, negative ? 1 : 0, max, v)) {
    warnNotNumber(name, *t, "a signed 32-bit number");
    return def;
  }
  return static_cast<int>(negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v));
}

void Object::add(const Utils::EString* name, Entry* entry) {
  std::unique_ptr<Entry> owned(entry);
  TreeBuilder* b = t_builder;
  bool building = b && b->building(this);
  if (building) {
    if (!name) VXLOG(Log::PNC, "NULL key for JSON::Object value");
    b->members.push_back(Member{name ? name->str() : std::string(), entry});
    owned.release();
  } else {
    append(name, entry);
    owned.release();
  }
  if (building && entry->type >= EntryObject && entry->type <= EntryArray) b->opened(entry);
}

void Object::jsonOnValue(const Utils::EString& value, EntryType t, const Utils::EString* name) {
  add(name, new Value(t, value));
}

Parser::Listener* Object::jsonOnObject(const Utils::EString* name) {
  Object* o = new Object;
  add(name, o);
  return o;
}

Parser::Listener* Object::jsonOnArray(const Utils::EString* name) {
  Array* a = new Array;
  add(name, a);
  return a;
}

bool Object::jsonOnEntryClosed() {
  TreeBuilder* b = t_builder;
  // Only when the container itself closes (not one it keeps counting).
  if (depth == 1 && b && b->building(this) && !b->close()) throw std::bad_alloc();
  return Entry::jsonOnEntryClosed();
}

// ---- Array ----

Array::Array() : Entry(EntryArray) {}

Array::~Array() {
  for (Entry* e : elements)
    delete e;
}

namespace {

void addElement(Array* a, Entry* entry) {
  std::unique_ptr<Entry> owned(entry);
  TreeBuilder* b = t_builder;
  bool building = b && b->building(a);
  if (building)
    b->elements.push_back(entry);
  else
    a->elements.push_back(entry);
  owned.release();
  if (building && entry->type >= EntryObject && entry->type <= EntryArray) b->opened(entry);
}

} // namespace

void Array::jsonOnValue(const Utils::EString& value, EntryType t, const Utils::EString*) {
  addElement(this, new Value(t, value));
}

Parser::Listener* Array::jsonOnObject(const Utils::EString*) {
  Object* o = new Object;
  addElement(this, o);
  return o;
}

Parser::Listener* Array::jsonOnArray(const Utils::EString*) {
  Array* a = new Array;
  addElement(this, a);
  return a;
}

bool Array::jsonOnEntryClosed() {
  TreeBuilder* b = t_builder;
  // Only when the container itself closes (not one it keeps counting).
  if (depth == 1 && b && b->building(this) && !b->close()) throw std::bad_alloc();
  return Entry::jsonOnEntryClosed();
}

} // namespace JSON
