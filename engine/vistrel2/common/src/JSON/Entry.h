#pragma once

// A parsed JSON document as a tree. Each entry is itself a parser listener, so
// `JSON::Object o; o.parse(text);` fills o from text. A tree owns everything
// below it; freeing it takes no stack per level, whatever its depth.

#include "Utils/EString.h"
#include "JSON/NodePool.h"
#include "JSON/Parser.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace JSON {

extern const Utils::ConstString C_NULL;
extern const Utils::ConstString C_TRUE;
extern const Utils::ConstString C_FALSE;

class Value;
class Object;
class Array;
struct TreeSink;
struct TreeFree;

class Entry : public Parser::Listener {
public:
  explicit Entry(EntryType t) : type(t) {}
  ~Entry() override;

  // Trees are built and freed node by node; their nodes share pooled blocks.
  static void* operator new(size_t size);
  static void operator delete(void* p, size_t size) noexcept;

  // The parser never deletes a tree.
  void jsonDestroyListener() override;

  // Parses text into this entry (the root container's contents become its
  // contents). False for empty text; errors throw Exception. After an error
  // the entry keeps what was read before it.
  bool parse(const Utils::EString& text);

  bool isValue() const { return type >= EntryString && type <= EntryNull; }

  EntryType type;
};

// A value's text: its bytes, NUL-terminated, in the node pool. A value read
// into a tree keeps them in its own node, right behind the value, so that
// reading and freeing a tree take no allocation per text; a value made by a
// caller keeps a short text in itself and a longer one in pool memory of its
// own. It exists only inside its value: it is not copied (str() makes a
// std::string).
class Text {
public:
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;

  const char* data() const { return m_external ? m_u.external : m_u.bytes; }
  const char* c_str() const { return data(); }
  size_t size() const { return m_size; }
  size_t length() const { return m_size; }
  bool empty() const { return m_size == 0; }
  std::string str() const { return std::string(data(), m_size); }
  Utils::EString view() const { return Utils::EString(data(), m_size); }
  operator Utils::EString() const { return view(); }

  bool operator==(const Utils::EString& o) const {
    return o.length() == m_size && (m_size == 0 || std::memcmp(data(), o.data(), m_size) == 0);
  }
  bool operator==(const std::string& s) const { return *this == Utils::EString(s); }
  bool operator==(const char* z) const { return *this == Utils::EString(z); }
  template <class T> bool operator!=(const T& o) const { return !(*this == o); }
  friend bool operator==(const char* z, const Text& t) { return t == z; }
  friend bool operator==(const std::string& s, const Text& t) { return t == s; }
  friend bool operator!=(const char* z, const Text& t) { return !(t == z); }
  friend bool operator!=(const std::string& s, const Text& t) { return !(t == s); }

private:
  friend class Value;
  Text() = default;

  uint32_t m_size = 0;
  // The bytes are elsewhere (owned): m_u.external points at them.
  uint32_t m_external = 0;
  // A value in a tree lets its bytes run on past the end of the node's fixed
  // part (the node is allocated that much larger).
  union {
    const char* external;
    char bytes[sizeof(const char*)];
  } m_u;
};

// For test output.
std::ostream& operator<<(std::ostream& out, const Text& t);

// A string (decoded), number or word exactly as written.
class Value : public Entry {
public:
  Value(EntryType t, const Utils::EString& value);
  ~Value() override;
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;

  Text text;

  // Whether the text lies inside the value (nothing to free but the node).
  bool textInline() const { return !text.m_external; }

protected:
  struct InNode {};
  // The text copied behind the node, which holds room for it.
  Value(EntryType t, const Utils::EString& value, InNode) noexcept;

private:
  friend struct TreeSink;
  friend struct TreeFree;
  friend class Object;
  friend class Array;
  // A value for a tree: its text in its own node when that fits the pool.
  static Value* make(EntryType t, const Utils::EString& value);
  // The bytes of a value node holding its text (aligned as the pool does).
  static size_t nodeSize(size_t textLength);
  // A value built in `node` (nodeSize bytes) inside a container's block:
  // the memory goes with the block, so deleting the value frees nothing.
  static Value* placeInNode(void* node, EntryType t, const Utils::EString& value) noexcept;
};

class Object : public Entry {
public:
  // A member. Its name's bytes live in the object's member block, not in a
  // string of their own: parsed trees hold many short names, and a string
  // per name made members twice as large and each one a cost to free.
  struct Member {
    Utils::EString name() const { return Utils::EString(nameData, nameLength); }
    std::string nameStr() const { return std::string(nameData, nameLength); }

    Entry* entry;
    const char* nameData; // inside the member block, not NUL-terminated
    unsigned nameLength;
  };

  // The members in one pooled block: the member array, the names' bytes,
  // then the values read with the object (its strings, numbers and words,
  // each a Value with its text behind it). Freeing the block frees all of
  // them at once: freeing a tree never visits its objects' values.
  class Members {
  public:
    using const_iterator = const Member*;

    Members() = default;
    ~Members();
    Members(const Members&) = delete;
    Members& operator=(const Members&) = delete;

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const Member* begin() const { return m_data; }
    const Member* end() const { return m_data + m_size; }
    const Member& operator[](size_t i) const { return m_data[i]; }

  private:
    friend class Object;
    friend struct TreeSink;
    friend struct TreeFree;

    // Room for `more` members and `moreNames` bytes of names. A new block is
    // exact for a first fill and doubles later ones; it takes the names of
    // the members only (those of removed members are left behind). A block
    // holding values is kept for them (entries never move).
    void reserve(size_t more, size_t moreNames);
    // The first block of an object without one: n members, `names` bytes of
    // names and `values` bytes of values (placed by the caller from
    // valuesArea()).
    void reserveFirst(size_t n, size_t names, size_t values);
    char* valuesArea() const;
    // Adds a member at `at` (within the room reserved), copying the name.
    void insert(size_t at, const char* name, unsigned length, Entry* e) noexcept;
    // Shrinks to the first n members.
    void truncate(size_t n) { m_size = static_cast<unsigned>(n); }
    bool holds(const char* p) const;
    size_t blockSize() const;
    size_t valuesOffset() const;

    Member* m_data = nullptr;
    // The block that holds the values after the members had to move to a
    // larger one; its first bytes then say its size and where they start.
    void* m_retired = nullptr;
    unsigned m_size = 0;
    unsigned m_capacity = 0;
    unsigned m_namesUsed = 0;
    unsigned m_namesCapacity = 0;
    unsigned m_valuesSize = 0;
    // The object's: members put in name order (see Object).
    bool m_sorted = true;
  };

  Object();
  ~Object() override;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // The member, or null.
  Entry* entry(const std::string& name) const;
  // The member when it is a string, number, boolean or null; else null.
  Value* value(const std::string& name) const;
  Object* object(const std::string& name) const;
  Array* array(const std::string& name) const;

  // The member's text when it is a string, number or boolean; else def. A
  // view of either (the text stays in the tree), valid while both live.
  Utils::EString string(const std::string& name, const std::string& def) const;
  // A text default is returned by value, so that no reference to a temporary
  // outlives the call.
  std::string string(const std::string& name, const char* def = "") const;
  // For a string, number or boolean: true exactly when the text is "true";
  // else def.
  bool boolean(const std::string& name, bool def) const;
  // For a string, number or boolean holding a decimal number that fits: the
  // number. Other texts give def and a WRN line; other kinds give def.
  unsigned u32(const std::string& name, unsigned def = 0) const;
  unsigned long u64(const std::string& name, unsigned long def = 0) const;
  int i32(const std::string& name, int def = 0) const;

  // Inserts or replaces (the old entry is deleted, with a PNC line). A null
  // name stores under the empty name, with a PNC line.
  void addEntry(const Utils::EString* name, Entry* entry);

  // The members in name order.
  const Members& members() const;
  size_t size() const { return members().size(); }
  Members::const_iterator begin() const { return members().begin(); }
  Members::const_iterator end() const { return members().end(); }

  void jsonOnValue(const Utils::EString& value, EntryType type,
                   const Utils::EString* name) override;
  Parser::Listener* jsonOnObject(const Utils::EString* name) override;
  Parser::Listener* jsonOnArray(const Utils::EString* name) override;
  bool jsonOnEntryClosed() override;

private:
  friend struct TreeSink;
  friend struct TreeFree;
  void append(const Utils::EString* name, Entry* entry);
  void insertAt(size_t at, const char* name, unsigned length, Entry* entry);
  void add(const Utils::EString* name, Entry* entry);
  void sortMembers() const;

  // Members as parsed; put in name order (repeats resolved, the last wins)
  // on first use.
  mutable Members m_members;
};

class Array : public Entry {
public:
  using Elements = std::vector<Entry*, PoolAllocator<Entry*>>;

  Array();
  ~Array() override;
  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;

  size_t size() const { return elements.size(); }
  Entry* operator[](size_t i) const { return elements[i]; }
  Elements::const_iterator begin() const { return elements.begin(); }
  Elements::const_iterator end() const { return elements.end(); }

  void jsonOnValue(const Utils::EString& value, EntryType type,
                   const Utils::EString* name) override;
  Parser::Listener* jsonOnObject(const Utils::EString* name) override;
  Parser::Listener* jsonOnArray(const Utils::EString* name) override;
  bool jsonOnEntryClosed() override;

  // In document order; owned. The values the array read lie in a block of
  // the array's own and go with it: one taken out of the list is deleted
  // without freeing anything and lasts as long as the array, not longer.
  Elements elements;

private:
  friend struct TreeSink;
  friend struct TreeFree;
  // The block of the values read with the array (null for none).
  char* m_values = nullptr;
  unsigned m_valuesSize = 0;
};

} // namespace JSON
