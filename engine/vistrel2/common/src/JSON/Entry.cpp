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

namespace {
// Where a value's bytes start inside its node, when they lie there.
constexpr size_t TextOffset = sizeof(Entry) + 2 * sizeof(uint32_t);
static_assert(sizeof(Value) == TextOffset + sizeof(const char*),
              "a value's inline bytes end its node");
} // namespace

size_t Value::nodeSize(size_t textLength) {
  const size_t size = std::max(sizeof(Value), TextOffset + textLength + 1);
  return (size + NodePool::Align - 1) & ~(NodePool::Align - 1);
}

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
// once, in one allocation of the exact size, when it closes. An object's
// values are built then, inside its member block. Names and texts stay views
// into the input until then, except decoded ones, which are kept in `arena`.
struct TreeSink {
  // A text: a view into the input, or (arena != 0) at arena - 1 in `arena`.
  struct Piece {
    const char* data;
    unsigned length;
    unsigned arena;
  };
  struct Pending {
    Piece name;
    // The entry, or null for a value to be built when the object closes.
    Entry* entry;
    Piece text;
    EntryType type;
  };
  // An array's value, built when the array closes.
  struct Scalar {
    Piece text;
    EntryType type;
  };
  struct Open {
    Entry* container;
    size_t start;       // first member or element of the container
    size_t scalarStart; // first value of an array
    size_t arenaStart;  // decoded texts of the container and its descendants
    bool object;
  };

  std::vector<Pending> members;
  std::vector<Open> open;
  // An array's elements: entries, or (odd) 1 + twice the index of a value
  // in `scalars`.
  std::vector<Entry*> elements;
  std::vector<Scalar> scalars;
  std::string arena;
  // The input, as addresses: texts inside it stay valid until the end.
  uintptr_t inputBegin = 0;
  uintptr_t inputLength = 0;
  bool busy = false;
  // Whether the innermost open container is an object.
  bool inObject = false;

  __attribute__((always_inline)) Piece keep(const Utils::EString& t) {
    if (reinterpret_cast<uintptr_t>(t.data()) - inputBegin < inputLength)
      return Piece{t.data(), t.length(), 0};
    if (!t.length()) return Piece{nullptr, 0, 0};
    Piece p{nullptr, t.length(), static_cast<unsigned>(arena.size() + 1)};
    arena.append(t.data(), t.length());
    return p;
  }
  const char* dataOf(const Piece& p) const {
    return p.arena ? arena.data() + (p.arena - 1) : p.data;
  }

  __attribute__((always_inline)) void member(const Utils::EString* name, Entry* e,
                                             const Utils::EString* text, EntryType t) {
    Pending m{Piece{nullptr, 0, 0}, e, Piece{nullptr, 0, 0}, t};
    if (!name) {
      VXLOG(Log::PNC, "NULL key for JSON::Object value");
    } else {
      m.name = keep(*name);
    }
    if (text) m.text = keep(*text);
    members.push_back(m);
  }

  void add(Entry* e, const Utils::EString* name) {
    std::unique_ptr<Entry> owned(e);
    if (inObject)
      member(name, e, nullptr, e->type);
    else
      elements.push_back(e);
    owned.release();
  }

  void opened(Entry* c, bool object) {
    open.push_back(
        Open{c, object ? members.size() : elements.size(), scalars.size(), arena.size(), object});
    inObject = object;
  }

  // Reader events.
  __attribute__((always_inline)) void value(const Parser::StrBuf& v, EntryType t,
                                            const Utils::EString* name) {
    if (inObject) {
      member(name, nullptr, &v, t);
    } else {
      scalars.push_back(Scalar{keep(v), t});
      elements.push_back(reinterpret_cast<Entry*>((scalars.size() - 1) * 2 + 1));
    }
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

  // An object's members: a first block holds their values too; an object
  // that has members already gets its values as nodes of their own.
  bool closeObject(Object* obj, size_t start) noexcept {
    Object::Members& mm = obj->m_members;
    const size_t n = members.size() - start;
    if (n == 0) return true;
    size_t nameBytes = 0, valueBytes = 0;
    for (size_t i = start; i < members.size(); ++i) {
      nameBytes += members[i].name.length;
      if (!members[i].entry) valueBytes += Value::nodeSize(members[i].text.length);
    }
    const bool first = !mm.m_data && !mm.m_retired;
    try {
      if (first) {
        mm.reserveFirst(n, nameBytes, valueBytes);
      } else {
        for (size_t i = start; i < members.size(); ++i) {
          Pending& m = members[i];
          if (!m.entry)
            m.entry = Value::make(m.type, Utils::EString(dataOf(m.text), m.text.length));
        }
        mm.reserve(n, nameBytes);
      }
    } catch (...) {
      for (size_t i = start; i < members.size(); ++i)
        delete members[i].entry;
      return false;
    }
    if (first) {
      // Straight into the new block, in order.
      char* values = mm.valuesArea();
      Object::Member* out = mm.m_data;
      char* names = reinterpret_cast<char*>(out + mm.m_capacity);
      for (size_t i = start; i < members.size(); ++i, ++out) {
        const Pending& m = members[i];
        Entry* e = m.entry;
        if (!e) {
          e = Value::placeInNode(values, m.type, textOf(m.text));
          values += Value::nodeSize(m.text.length);
        }
        out->entry = e;
        out->nameLength = m.name.length;
        out->nameData = names;
        copyName(names, dataOf(m.name), m.name.length);
        names += m.name.length;
      }
      mm.m_size = static_cast<unsigned>(n);
      mm.m_namesUsed = static_cast<unsigned>(nameBytes);
    } else {
      for (size_t i = start; i < members.size(); ++i) {
        const Pending& m = members[i];
        mm.insert(mm.size(), dataOf(m.name), m.name.length, m.entry);
      }
    }
    // Checked at the first lookup: most objects of a large tree get none.
    if (mm.size() > 1) mm.m_sorted = false;
    return true;
  }

  static bool isScalar(const Entry* e) { return reinterpret_cast<uintptr_t>(e) & 1; }
  const Scalar& scalarOf(const Entry* e) const {
    return scalars[reinterpret_cast<uintptr_t>(e) >> 1];
  }
  Utils::EString textOf(const Piece& p) const { return Utils::EString(dataOf(p), p.length); }

  // Frees the entries of a container's pending elements from `start` on.
  void dropElements(size_t start) noexcept {
    for (size_t i = start; i < elements.size(); ++i)
      if (!isScalar(elements[i])) delete elements[i];
  }

  // An array's elements, like an object's members: the values of a first
  // fill lie in one block of the array's own.
  bool closeArray(Array* arr, size_t start, size_t scalarStart) noexcept {
    const size_t n = elements.size() - start;
    if (n == 0) return true;
    const bool first = arr->elements.empty() && !arr->m_values;
    size_t valueBytes = 0;
    for (size_t i = scalarStart; i < scalars.size(); ++i)
      valueBytes += Value::nodeSize(scalars[i].text.length);
    char* values = nullptr;
    try {
      if (valueBytes > UINT_MAX) throw std::bad_alloc();
      arr->elements.reserve(arr->elements.size() + n);
      if (first && valueBytes) {
        values = static_cast<char*>(NodePool::allocate(valueBytes));
      } else if (valueBytes) {
        for (size_t i = start; i < elements.size(); ++i)
          if (isScalar(elements[i])) {
            const Scalar& v = scalarOf(elements[i]);
            elements[i] = Value::make(v.type, textOf(v.text));
          }
      }
    } catch (...) {
      dropElements(start);
      return false;
    }
    if (values) {
      arr->m_values = values;
      arr->m_valuesSize = static_cast<unsigned>(valueBytes);
    }
    for (size_t i = start; i < elements.size(); ++i) {
      Entry* e = elements[i];
      if (isScalar(e)) {
        const Scalar& v = scalarOf(e);
        e = Value::placeInNode(values, v.type, textOf(v.text));
        values += Value::nodeSize(v.text.length);
      }
      arr->elements.push_back(e);
    }
    return true;
  }

  // Hands the innermost open container what it collected. Without memory
  // for that, the entries not handed over are freed and false is returned.
  bool close() noexcept {
    Open o = open.back();
    open.pop_back();
    inObject = !open.empty() && open.back().object;
    closedLast = o.container;
    bool done = true;
    if (o.object) {
      done = closeObject(static_cast<Object*>(o.container), o.start);
      members.resize(o.start);
    } else {
      done = closeArray(static_cast<Array*>(o.container), o.start, o.scalarStart);
      elements.resize(o.start);
      scalars.resize(o.scalarStart);
    }
    arena.resize(o.arenaStart);
    return done;
  }

  // Back to empty for the next parse; very large stacks are not kept.
  void reset() noexcept {
    constexpr size_t Keep = 1 << 20; // bytes per stack
    members.clear();
    elements.clear();
    scalars.clear();
    open.clear();
    arena.clear();
    if (members.capacity() * sizeof(Pending) > Keep) std::vector<Pending>().swap(members);
    if (elements.capacity() * sizeof(Entry*) > Keep) std::vector<Entry*>().swap(elements);
    if (scalars.capacity() * sizeof(Scalar) > Keep) std::vector<Scalar>().swap(scalars);
    if (open.capacity() * sizeof(Open) > Keep) std::vector<Open>().swap(open);
    if (arena.capacity() > Keep) std::string().swap(arena);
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
  copyName(to, value.data(), n);
  to[n] = '\0';
}

namespace {
// A value inside its container's block (see placeInNode).
class InlineValue final : public Value {
public:
  InlineValue(EntryType t, const Utils::EString& value) noexcept : Value(t, value, InNode()) {}
  static void operator delete(void*, size_t) noexcept {}
};
} // namespace

Value* Value::placeInNode(void* node, EntryType t, const Utils::EString& value) noexcept {
  return ::new (node) InlineValue(t, value);
}

Value* Value::make(EntryType t, const Utils::EString& value) {
  const size_t size = nodeSize(value.length());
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

namespace {
// What a block kept for its values says about itself, in its first bytes.
struct RetiredHead {
  size_t blockSize;
  size_t valuesOffset;
};
} // namespace

size_t Object::Members::valuesOffset() const {
  // Values are nodes: aligned as the pool aligns them.
  const size_t end = static_cast<size_t>(m_capacity) * sizeof(Member) + m_namesCapacity;
  return (end + NodePool::Align - 1) & ~(NodePool::Align - 1);
}

size_t Object::Members::blockSize() const {
  if (m_valuesSize && !m_retired) return valuesOffset() + m_valuesSize;
  return static_cast<size_t>(m_capacity) * sizeof(Member) + m_namesCapacity;
}

namespace {
RetiredHead headOf(const void* retired) {
  RetiredHead h;
  std::memcpy(&h, retired, sizeof h);
  return h;
}
} // namespace

char* Object::Members::valuesArea() const {
  if (m_retired) return static_cast<char*>(m_retired) + headOf(m_retired).valuesOffset;
  return reinterpret_cast<char*>(m_data) + valuesOffset();
}

Object::Members::~Members() {
  if (m_data) NodePool::release(m_data, blockSize());
  if (m_retired) NodePool::release(m_retired, headOf(m_retired).blockSize);
}

bool Object::Members::holds(const char* p) const {
  return m_data &&
         reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(m_data) < blockSize();
}

void Object::Members::reserveFirst(size_t n, size_t names, size_t values) {
  if (n > UINT_MAX || names > UINT_MAX || values > UINT_MAX) throw std::bad_alloc();
  m_capacity = static_cast<unsigned>(n);
  m_namesCapacity = static_cast<unsigned>(names);
  m_valuesSize = static_cast<unsigned>(values);
  const size_t size = blockSize();
  if (size > UINT_MAX) {
    m_capacity = m_namesCapacity = m_valuesSize = 0;
    throw std::bad_alloc();
  }
  try {
    m_data = static_cast<Member*>(NodePool::allocate(size));
  } catch (...) {
    m_capacity = m_namesCapacity = m_valuesSize = 0;
    throw;
  }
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
  if (m_data) {
    if (m_valuesSize && !m_retired) {
      // Its values stay where they are: callers may hold them.
      RetiredHead h{blockSize(), valuesOffset()};
      std::memcpy(static_cast<void*>(m_data), &h, sizeof h);
      m_retired = m_data;
    } else {
      NodePool::release(m_data, blockSize());
    }
  }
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
// A tree's nodes were carved in about the order the walk meets them, each
// container's block after its children: the walk also fetches the memory a
// few kilobytes past each node it meets, so that the containers and blocks
// it meets next are at hand (the walk's own loads depend on each other).
constexpr size_t StreamAhead = 4096;
constexpr size_t StreamLines = 8;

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
  // it); null when all are freed. Children inside [lo, lo + span) are values
  // inside the container's block: freed with it, never visited.
  template <class Child>
  static Entry* freeRun(const Child* children, size_t n, size_t& i, uintptr_t lo,
                        size_t span) noexcept {
    for (; i < n; ++i) {
      if (i + Ahead < n) {
        Entry* a = entryOf(children[i + Ahead]);
        if (reinterpret_cast<uintptr_t>(a) - lo >= span) __builtin_prefetch(a);
      }
      if (i + 1 < n) {
        // The next child's node was fetched a few steps ago: start on its
        // block now, which the walk reads right after the node.
        Entry* a = entryOf(children[i + 1]);
        if (a && reinterpret_cast<uintptr_t>(a) - lo >= span) prefetchBlock(a);
      }
      Entry* c = entryOf(children[i]);
      if (!c || reinterpret_cast<uintptr_t>(c) - lo < span) continue;
      for (size_t l = 0; l < StreamLines; ++l)
        __builtin_prefetch(reinterpret_cast<const char*>(c) + StreamAhead + 64 * l);
      if (hasChildren(c)) {
        ++i;
        return c;
      }
      deleteEntry(c);
    }
    return nullptr;
  }
  static void prefetchBlock(const Entry* e) {
    if (e->type == EntryObject) {
      const char* d =
          reinterpret_cast<const char*>(static_cast<const Object*>(e)->m_members.m_data);
      if (!d) return;
      __builtin_prefetch(d);
      __builtin_prefetch(d + 64);
    } else if (e->type == EntryArray) {
      __builtin_prefetch(static_cast<const Array*>(e)->elements.data());
    }
  }
  static Entry* entryOf(const Object::Member& m) { return m.entry; }
  static Entry* entryOf(Entry* e) { return e; }

  static Entry* freeRun(Entry* at, size_t& i) noexcept {
    if (at->type == EntryObject) {
      const Object::Members& m = static_cast<Object*>(at)->m_members;
      return freeRun(m.begin(), m.size(), i, reinterpret_cast<uintptr_t>(m.valuesArea()),
                     m.m_valuesSize);
    }
    const Array* a = static_cast<Array*>(at);
    return freeRun(a->elements.data(), a->elements.size(), i,
                   reinterpret_cast<uintptr_t>(a->m_values), a->m_valuesSize);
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
  if (m_members.m_sorted) return;
  Member* m = m_members.m_data;
  size_t n = m_members.size();
  // Members often come in order already, each name after the one before.
  auto notBefore = [](const Member& a, const Member& b) { return !byName(a, b); };
  if (std::adjacent_find(m, m + n, notBefore) == m + n) {
    m_members.m_sorted = true;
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
  m_members.m_sorted = true;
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
  if (n > 0) m_members.m_sorted = false; // checked at the first lookup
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
  if (m_values) NodePool::release(m_values, m_valuesSize);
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
