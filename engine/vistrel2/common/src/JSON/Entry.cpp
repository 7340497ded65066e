#include "JSON/Entry.h"

#include "Log/Log.h"
#include "JSON/NodePool.h"
#include "JSON/SimpleParserRun.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>
#include <typeinfo>
#include <vector>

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

namespace {

// Byte order, shorter first on a common prefix (as std::string compares).
// Names are short and mostly differ early: compared without a call.
inline bool nameLess(const char* a, size_t an, const char* b, size_t bn) {
  size_t k = std::min(an, bn);
  for (size_t i = 0; i < k; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y;
  }
  return an < bn;
}

// Member names are mostly a few bytes: copied without a call.
inline void copyName(char* to, const char* from, size_t n) {
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    uint64_t a, b;
    std::memcpy(&a, from, 8);
    std::memcpy(&b, from + n - 8, 8);
    std::memcpy(to, &a, 8);
    std::memcpy(to + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, from, 4);
    std::memcpy(&b, from + n - 4, 4);
    std::memcpy(to, &a, 4);
    std::memcpy(to + n - 4, &b, 4);
  } else if (n) {
    char a = from[0], b = from[n / 2], c = from[n - 1];
    to[0] = a;
    to[n / 2] = b;
    to[n - 1] = c;
  }
}

inline bool byName(const Object::Member& a, const Object::Member& b) {
  return nameLess(a.nameData, a.nameLength, b.nameData, b.nameLength);
}

inline bool sameName(const Object::Member& a, const char* b, size_t bn) {
  return a.nameLength == bn && (bn == 0 || std::memcmp(a.nameData, b, bn) == 0);
}

} // namespace

// Entry::parse of a plain Object or Array builds the tree straight from the
// reader's events, without the listener dispatch (the listener overrides of
// plain containers would do the same). The members and elements of the open
// containers collect on two shared stacks; each container takes its own at
// once, in one allocation of the exact size, when it closes. Member names stay
// views into the input until then, except decoded ones, which are kept in
// `names`.
struct TreeSink {
  struct Pending {
    const char* name;
    size_t length;
    size_t arena; // 1 + offset in `names` for decoded names, else 0
    Entry* entry;
  };
  struct Open {
    Entry* container;
    size_t start;      // first member or element of the container
    size_t namesStart; // decoded names of the container and its descendants
    bool object;
  };

  std::vector<Pending> members;
  std::vector<Open> open;
  std::vector<Entry*> elements;
  std::string names;
  // The input, as addresses: names inside it stay valid until the end.
  uintptr_t inputBegin = 0;
  uintptr_t inputLength = 0;
  bool busy = false;
  // Whether the innermost open container is an object.
  bool inObject = false;

  __attribute__((always_inline)) void add(Entry* e, const Utils::EString* name) {
    std::unique_ptr<Entry> owned(e);
    if (inObject) {
      Pending m{nullptr, 0, 0, e};
      if (!name) {
        VXLOG(Log::PNC, "NULL key for JSON::Object value");
      } else if (reinterpret_cast<uintptr_t>(name->data()) - inputBegin < inputLength) {
        m.name = name->data();
        m.length = name->length();
      } else if (name->length()) {
        m.length = name->length();
        m.arena = names.size() + 1;
        names.append(name->data(), name->length());
      }
      members.push_back(m);
    } else {
      elements.push_back(e);
    }
    owned.release();
  }

  void opened(Entry* c, bool object) {
    open.push_back(Open{c, object ? members.size() : elements.size(), names.size(), object});
    inObject = object;
  }

  // Reader events.
  __attribute__((always_inline)) void value(const Parser::StrBuf& v, EntryType t,
                                            const Utils::EString* name) {
    add(Value::make(t, v), name);
  }
  void object(const Utils::EString* name) {
    Object* o = new Object;
    add(o, name);
    opened(o, true);
  }
  void array(const Utils::EString* name) {
    Array* a = new Array;
    add(a, name);
    opened(a, false);
  }
  void closed() {
    if (!close()) throw std::bad_alloc();
    // As the listener's own count would do.
    --closedLast->depth;
  }

  Entry* closedLast = nullptr;

  // Hands the innermost open container what it collected. Without memory
  // for that, the entries not handed over are freed and false is returned.
  bool close() noexcept {
    Open o = open.back();
    open.pop_back();
    inObject = !open.empty() && open.back().object;
    closedLast = o.container;
    bool done = true;
    if (o.object) {
      Object* obj = static_cast<Object*>(o.container);
      Object::Members& mm = obj->m_members;
      try {
        size_t nameBytes = 0;
        for (size_t i = o.start; i < members.size(); ++i)
          nameBytes += members[i].length;
        mm.reserve(members.size() - o.start, nameBytes);
      } catch (...) {
        for (size_t i = o.start; i < members.size(); ++i)
          delete members[i].entry;
        done = false;
      }
      if (done) {
        for (size_t i = o.start; i < members.size(); ++i) {
          const Pending& m = members[i];
          const char* n = m.arena ? names.data() + (m.arena - 1) : m.name;
          mm.insert(mm.size(), n, static_cast<unsigned>(m.length), m.entry);
        }
        // Checked at the first lookup: most objects of a large tree get none.
        if (mm.size() > 1) obj->m_sorted = false;
      }
      members.resize(o.start);
      names.resize(o.namesStart);
    } else {
      Array* arr = static_cast<Array*>(o.container);
      try {
        auto from = elements.begin() + static_cast<long>(o.start);
        if (arr->elements.empty()) {
          arr->elements.assign(from, elements.end());
        } else {
          arr->elements.reserve(arr->elements.size() + (elements.size() - o.start));
          arr->elements.insert(arr->elements.end(), from, elements.end());
        }
      } catch (...) {
        for (size_t i = o.start; i < elements.size(); ++i)
          delete elements[i];
        done = false;
      }
      elements.resize(o.start);
    }
    return done;
  }

  // Back to empty for the next parse; very large stacks are not kept.
  void reset() noexcept {
    constexpr size_t Keep = 1 << 20; // bytes per stack
    members.clear();
    elements.clear();
    open.clear();
    names.clear();
    if (members.capacity() * sizeof(Pending) > Keep) std::vector<Pending>().swap(members);
    if (elements.capacity() * sizeof(Entry*) > Keep) std::vector<Entry*>().swap(elements);
    if (open.capacity() * sizeof(Open) > Keep) std::vector<Open>().swap(open);
    if (names.capacity() > Keep) std::string().swap(names);
    busy = false;
  }
};

namespace {
// Reused by the thread's parses, so that its stacks keep their capacity.
thread_local TreeSink t_sink;
} // namespace

bool Entry::parse(const Utils::EString& text) {
  depth = 1; // the entry stands for the root container
  const std::type_info& kind = typeid(*this);
  bool object = kind == typeid(Object);
  if (!object && kind != typeid(Array)) {
    // Listener overrides may differ: events go through them.
    SimpleParser parser(this);
    return parser.parse(text);
  }
  TreeSink local;
  TreeSink& sink = t_sink.busy ? local : t_sink;
  sink.busy = true;
  sink.inputBegin = reinterpret_cast<uintptr_t>(text.data());
  sink.inputLength = text.data() ? text.length() : 0;
  struct Finish {
    TreeSink& s;
    // Whatever happened, every entry read ends up in its container.
    ~Finish() {
      while (!s.open.empty())
        s.close();
      s.reset();
    }
  } finish{sink};
  sink.opened(this, object);
  SimpleParser parser(nullptr);
  return parser.run(text, sink);
}

// ---- Value ----

namespace {
// Where a value's bytes start inside its node, when they lie there.
constexpr size_t TextOffset = sizeof(Entry) + 2 * sizeof(uint32_t);
static_assert(sizeof(Value) == TextOffset + sizeof(const char*),
              "a value's inline bytes end its node");
} // namespace

Value::Value(EntryType t, const Utils::EString& value) : Entry(t) {
  const size_t n = value.length();
  text.m_size = static_cast<uint32_t>(n);
  if (n < sizeof text.m_u.bytes) {
    if (n) std::memcpy(text.m_u.bytes, value.data(), n);
    text.m_u.bytes[n] = '\0';
    return;
  }
  char* p = static_cast<char*>(NodePool::allocate(n + 1));
  std::memcpy(p, value.data(), n);
  p[n] = '\0';
  text.m_u.external = p;
  text.m_external = 1;
}

Value::Value(EntryType t, const Utils::EString& value, InNode) noexcept : Entry(t) {
  const size_t n = value.length();
  text.m_size = static_cast<uint32_t>(n);
  // The node runs on past the bytes member (see make()).
  char* to = reinterpret_cast<char*>(this) + TextOffset;
  if (n) std::memcpy(to, value.data(), n);
  to[n] = '\0';
}

Value* Value::make(EntryType t, const Utils::EString& value) {
  const size_t size = std::max(sizeof(Value), TextOffset + value.length() + 1);
  if (size > NodePool::MaxNodeSize) return new Value(t, value);
  return ::new (NodePool::allocate(size)) Value(t, value, InNode());
}

Value::~Value() {
  if (text.m_external) NodePool::release(const_cast<char*>(text.m_u.external), text.m_size + 1);
}

std::ostream& operator<<(std::ostream& out, const Text& t) {
  return out.write(t.data(), static_cast<std::streamsize>(t.size()));
}

// ---- Object ----

namespace {

// Decimal digits only, at most `max`; false for anything else.
bool parseDigits(const Text& t, size_t from, uint64_t max, uint64_t& out) {
  if (from >= t.size()) return false;
  uint64_t v = 0;
  for (size_t i = from; i < t.size(); ++i) {
    char c = t.data()[i];
    if (c < '0' || c > '9') return false;
    unsigned d = static_cast<unsigned>(c - '0');
    if (v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

void warnNotNumber(const std::string& name, const Text& text, const char* kind) {
  // A short excerpt is enough to recognise the value.
  VXLOG(Log::WRN, "JSON::Object member [%s] value [%.*s%s] is not %s, the default is used",
        name.c_str(), static_cast<int>(std::min<size_t>(text.size(), 24)), text.c_str(),
        text.size() > 24 ? "..." : "", kind);
}

} // namespace

// ---- Object::Members ----

namespace {
// The name of members stored without one.
const char kNoName[] = "";
} // namespace

size_t Object::Members::blockSize() const {
  return static_cast<size_t>(m_capacity) * sizeof(Member) + m_namesCapacity;
}

Object::Members::~Members() {
  if (m_data) NodePool::release(m_data, blockSize());
}

bool Object::Members::holds(const char* p) const {
  return m_data &&
         reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(m_data) < blockSize();
}

void Object::Members::reserve(size_t more, size_t moreNames) {
  if (m_size + more <= m_capacity && m_namesUsed + moreNames <= m_namesCapacity) return;
  size_t live = 0;
  for (size_t i = 0; i < m_size; ++i)
    live += m_data[i].nameLength;
  size_t cap = m_capacity;
  if (m_size + more > cap) cap = std::max(m_size + more, 2 * cap);
  size_t namesCap = m_namesCapacity;
  if (live + moreNames > namesCap) namesCap = std::max(live + moreNames, 2 * namesCap);
  if (cap > UINT_MAX || namesCap > UINT_MAX) throw std::bad_alloc();
  Member* block = static_cast<Member*>(NodePool::allocate(cap * sizeof(Member) + namesCap));
  char* names = reinterpret_cast<char*>(block + cap);
  size_t used = 0;
  for (size_t i = 0; i < m_size; ++i) {
    Member m = m_data[i];
    if (m.nameLength) {
      std::memcpy(names + used, m.nameData, m.nameLength);
      m.nameData = names + used;
      used += m.nameLength;
    }
    block[i] = m;
  }
  if (m_data) NodePool::release(m_data, blockSize());
  m_data = block;
  m_capacity = static_cast<unsigned>(cap);
  m_namesCapacity = static_cast<unsigned>(namesCap);
  m_namesUsed = static_cast<unsigned>(used);
}

void Object::Members::insert(size_t at, const char* name, unsigned length, Entry* e) noexcept {
  Member m{e, kNoName, length};
  if (length) {
    char* to = reinterpret_cast<char*>(m_data + m_capacity) + m_namesUsed;
    copyName(to, name, length);
    m.nameData = to;
    m_namesUsed += length;
  }
  if (at < m_size) std::memmove(m_data + at + 1, m_data + at, (m_size - at) * sizeof(Member));
  m_data[at] = m;
  ++m_size;
}

// ---- Object ----

Object::Object() : Entry(EntryObject) {}

namespace {

// Frees a member or element. Plain values, most of a tree, are freed without
// the virtual call (a type_info of another copy of Value only takes the
// general way).
inline void deleteEntry(Entry* e) {
  if (e && e->type != EntryObject && e->type != EntryArray && &typeid(*e) == &typeid(Value)) {
    Value* v = static_cast<Value*>(e);
    // A text inside the node leaves nothing to destroy.
    if (!v->textInline()) v->Value::~Value();
    Entry::operator delete(v, sizeof(Value));
    return;
  }
  delete e;
}

// The nodes of a tree lie in the order they are freed; fetching a few
// ahead hides the memory's latency.
constexpr size_t Ahead = 4;

} // namespace

// Frees trees without recursion, in the order a recursive walk would (each
// container's children in order, a container after its children, so that
// nodes go back in the order they were carved). Each container's children
// are freed in one tight loop, as the recursive walk did; only a step down
// into a child container (with children of its own) leaves a mark on a list
// of the thread's, where to go on in the parent. A tree of any depth takes
// no more stack than a flat one.
struct TreeFree {
  struct Open {
    Entry* container;
    size_t next;
  };

  static std::vector<Open>& stack() {
    thread_local std::vector<Open> list;
    return list;
  }

  static bool hasChildren(const Entry* e) {
    if (e->type == EntryObject) return static_cast<const Object*>(e)->m_members.size() != 0;
    if (e->type == EntryArray) return !static_cast<const Array*>(e)->elements.empty();
    return false;
  }

  // Frees the children of `at` from index i on, up to the first one with
  // children of its own, which is returned (i then indexes the one after
  // it); null when all are freed.
  template <class Child>
  static Entry* freeRun(const Child* children, size_t n, size_t& i) noexcept {
    for (; i < n; ++i) {
      if (i + Ahead < n) __builtin_prefetch(entryOf(children[i + Ahead]));
      Entry* c = entryOf(children[i]);
      if (!c) continue;
      if (hasChildren(c)) {
        ++i;
        return c;
      }
      deleteEntry(c);
    }
    return nullptr;
  }
  static Entry* entryOf(const Object::Member& m) { return m.entry; }
  static Entry* entryOf(Entry* e) { return e; }

  static Entry* freeRun(Entry* at, size_t& i) noexcept {
    if (at->type == EntryObject) {
      const Object::Members& m = static_cast<Object*>(at)->m_members;
      return freeRun(m.begin(), m.size(), i);
    }
    const Array::Elements& e = static_cast<Array*>(at)->elements;
    return freeRun(e.data(), e.size(), i);
  }

  // Forgets the children (already freed), so that the destructor finds none.
  static void dropChildren(Entry* e) {
    if (e->type == EntryObject)
      static_cast<Object*>(e)->m_members.truncate(0);
    else
      static_cast<Array*>(e)->elements.clear();
  }

  static void freeChildren(Entry* root) noexcept {
    std::vector<Open>& open = stack();
    const size_t base = open.size();
    Entry* at = root;
    size_t i = 0;
    for (;;) {
      if (Entry* down = freeRun(at, i)) {
        try {
          open.push_back(Open{at, i});
        } catch (...) {
          delete down; // without memory for the walk: the recursive way
          continue;
        }
        at = down;
        i = 0;
        continue;
      }
      dropChildren(at);
      if (at == root) break;
      delete at;
      at = open.back().container;
      i = open.back().next;
      open.pop_back();
    }
    // Very deep trees leave a long list: not kept.
    if (base == 0 && open.capacity() > 4096) std::vector<Open>().swap(open);
  }
};

Object::~Object() {
  if (!m_members.empty()) TreeFree::freeChildren(this);
}

void Object::sortMembers() const {
  if (m_sorted) return;
  Member* m = m_members.m_data;
  size_t n = m_members.size();
  // Members often come in order already, each name after the one before.
  auto notBefore = [](const Member& a, const Member& b) { return !byName(a, b); };
  if (std::adjacent_find(m, m + n, notBefore) == m + n) {
    m_sorted = true;
    return;
  }
  std::stable_sort(m, m + n, byName);
  // Of a repeated name the last one read wins.
  size_t w = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i + 1 < n && sameName(m[i], m[i + 1].nameData, m[i + 1].nameLength)) {
      VXLOG(Log::PNC, "JSON::Object key [%.*s] already defined", static_cast<int>(m[i].nameLength),
            m[i].nameData);
      delete m[i].entry;
      continue;
    }
    if (w != i) m[w] = m[i];
    ++w;
  }
  m_members.truncate(w);
  m_sorted = true;
}

const Object::Members& Object::members() const {
  sortMembers();
  return m_members;
}

namespace {

// The first member not ordered before the name.
const Object::Member* findName(const Object::Members& mm, const char* name, size_t length) {
  return std::lower_bound(mm.begin(), mm.end(), name,
                          [length](const Object::Member& m, const char* n) {
                            return nameLess(m.nameData, m.nameLength, n, length);
                          });
}

} // namespace

void Object::insertAt(size_t at, const char* name, unsigned length, Entry* entry) {
  // A name viewed inside the member block would move with it.
  std::string copy;
  if (length && m_members.holds(name)) {
    copy.assign(name, length);
    name = copy.data();
  }
  m_members.reserve(1, length);
  m_members.insert(at, name, length, entry);
}

void Object::append(const Utils::EString* name, Entry* entry) {
  if (!name) VXLOG(Log::PNC, "NULL key for JSON::Object value");
  size_t n = m_members.size();
  insertAt(n, name ? name->data() : nullptr, name ? name->length() : 0, entry);
  if (n > 0) m_sorted = false; // checked at the first lookup
}

void Object::addEntry(const Utils::EString* name, Entry* entry) {
  sortMembers();
  if (!name) VXLOG(Log::PNC, "NULL key for JSON::Object value");
  const char* p = name ? name->data() : nullptr;
  unsigned length = name ? name->length() : 0;
  const Member* it = findName(m_members, p, length);
  if (it != m_members.end() && sameName(*it, p, length)) {
    VXLOG(Log::PNC, "JSON::Object key [%.*s] already defined", static_cast<int>(length), p);
    Member& m = m_members.m_data[it - m_members.begin()];
    if (m.entry != entry) delete m.entry;
    m.entry = entry;
    return;
  }
  insertAt(static_cast<size_t>(it - m_members.begin()), p, length, entry);
}

Entry* Object::entry(const std::string& name) const {
  sortMembers();
  const Member* it = findName(m_members, name.data(), name.size());
  if (it != m_members.end() && sameName(*it, name.data(), name.size())) return it->entry;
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
const Text* scalarText(const Object& o, const std::string& name) {
  Entry* e = o.entry(name);
  if (!e || e->type < EntryString || e->type > EntryBoolean) return nullptr;
  return &static_cast<Value*>(e)->text;
}

} // namespace

Utils::EString Object::string(const std::string& name, const std::string& def) const {
  const Text* t = scalarText(*this, name);
  return t ? t->view() : Utils::EString(def);
}

std::string Object::string(const std::string& name, const char* def) const {
  const Text* t = scalarText(*this, name);
  if (t) return t->str();
  return def ? std::string(def) : std::string();
}

bool Object::boolean(const std::string& name, bool def) const {
  const Text* t = scalarText(*this, name);
  return t ? *t == "true" : def;
}

unsigned Object::u32(const std::string& name, unsigned def) const {
  const Text* t = scalarText(*this, name);
  if (!t) return def;
  uint64_t v;
  if (!parseDigits(*t, 0, UINT_MAX, v)) {
    warnNotNumber(name, *t, "an unsigned 32-bit number");
    return def;
  }
  return static_cast<unsigned>(v);
}

unsigned long Object::u64(const std::string& name, unsigned long def) const {
  const Text* t = scalarText(*this, name);
  if (!t) return def;
  uint64_t v;
  if (!parseDigits(*t, 0, ULONG_MAX, v)) {
    warnNotNumber(name, *t, "an unsigned 64-bit number");
    return def;
  }
  return static_cast<unsigned long>(v);
}

int Object::i32(const std::string& name, int def) const {
  const Text* t = scalarText(*this, name);
  if (!t) return def;
  bool negative = !t->empty() && t->data()[0] == '-';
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
  append(name, entry);
  owned.release();
}

void Object::jsonOnValue(const Utils::EString& value, EntryType t, const Utils::EString* name) {
  add(name, Value::make(t, value));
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
  return Entry::jsonOnEntryClosed();
}

// ---- Array ----

Array::Array() : Entry(EntryArray) {}

Array::~Array() {
  if (!elements.empty()) TreeFree::freeChildren(this);
}

namespace {

void addElement(Array* a, Entry* entry) {
  std::unique_ptr<Entry> owned(entry);
  a->elements.push_back(entry);
  owned.release();
}

} // namespace

void Array::jsonOnValue(const Utils::EString& value, EntryType t, const Utils::EString*) {
  addElement(this, Value::make(t, value));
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
  return Entry::jsonOnEntryClosed();
}

} // namespace JSON
