#pragma once

// A parsed JSON document as a tree. Each entry is itself a parser listener, so
// `JSON::Object o; o.parse(text);` fills o from text. A tree owns everything
// below it; freeing it takes no stack per level, whatever its depth.

#include "Utils/EString.h"
#include "JSON/NodePool.h"
#include "JSON/Parser.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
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

namespace detail {
// Walks bytes as a pointer does, but std::string copies through it with an
// inline loop rather than a call: most texts of a tree are a few bytes. It
// has only what that construction uses (the length, then a walk).
struct ByteIterator {
  using iterator_category = std::random_access_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;
  const char* p;
  const char& operator*() const { return *p; }
  ByteIterator& operator++() {
    ++p;
    return *this;
  }
  difference_type operator-(const ByteIterator& o) const { return p - o.p; }
  bool operator==(const ByteIterator& o) const { return p == o.p; }
  bool operator!=(const ByteIterator& o) const { return p != o.p; }
};

inline std::string textOf(const Utils::EString& v) {
  if (v.length() > 15) return std::string(v.data(), v.length());
  return std::string(ByteIterator{v.data()}, ByteIterator{v.data() + v.length()});
}
} // namespace detail

// A string (decoded), number or word exactly as written.
class Value : public Entry {
public:
  Value(EntryType t, const Utils::EString& value) : Entry(t), text(detail::textOf(value)) {}
  ~Value() override;

  std::string text;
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

  // The members in one pooled block: the member array, then the names'
  // bytes, so that freeing the array frees the names with it.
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
    // the members only (those of removed members are left behind).
    void reserve(size_t more, size_t moreNames);
    // Adds a member at `at` (within the room reserved), copying the name.
    void insert(size_t at, const char* name, unsigned length, Entry* e) noexcept;
    // Shrinks to the first n members.
    void truncate(size_t n) { m_size = static_cast<unsigned>(n); }
    bool holds(const char* p) const;
    size_t blockSize() const;

    Member* m_data = nullptr;
    unsigned m_size = 0;
    unsigned m_capacity = 0;
    unsigned m_namesUsed = 0;
    unsigned m_namesCapacity = 0;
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

  // The member's text when it is a string, number or boolean; else def.
  const std::string& string(const std::string& name, const std::string& def) const;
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
  mutable bool m_sorted = true;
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

  // In document order; owned.
  Elements elements;

private:
  friend struct TreeFree;
};

} // namespace JSON
