#pragma once

// The shared parts behind strings, bytes, arrays, maps, objects and
// functions. Each starts with its reference count; a value holds one
// reference and its data word points at the node.

#include "UIValue/Value.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace sciter {
namespace detail {

struct Node {
  explicit Node(uint32_t k) : kind(k) {}
  std::atomic<uint32_t> refs{1};
  uint32_t kind;

  void addRef() { refs.fetch_add(1, std::memory_order_relaxed); }
  // Frees the node when this was the last reference. A sole holder needs no
  // atomic decrement: nobody else can take a reference meanwhile.
  void releaseRef() {
    if (refs.load(std::memory_order_acquire) == 1 ||
        refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
      destroy();
  }
  void destroy();
};

// UTF-16 text stored right behind the header.
struct StringNode : Node {
  StringNode() : Node(KindString) {}
  uint32_t length = 0;
  char16_t* chars() { return reinterpret_cast<char16_t*>(this + 1); }
  const char16_t* chars() const { return reinterpret_cast<const char16_t*>(this + 1); }

  static StringNode* make(const char16_t* text, size_t length);
  static void destroy(StringNode* n) {
    n->~StringNode();
    ::operator delete(n);
  }
};

struct BytesNode : Node {
  BytesNode() : Node(KindBytes) {}
  std::vector<uint8_t> bytes;
};

struct ArrayNode : Node {
  ArrayNode() : Node(KindArray) {}
  std::vector<value> items;
};

// Entries in insertion order. Small maps are searched in order; from
// IndexFrom entries on, an open-addressing table of entry positions (plus
// one, 0 = empty) finds keys by hash.
struct MapNode : Node {
  explicit MapNode(uint32_t k = KindMap) : Node(k) {}
  static constexpr size_t IndexFrom = 12;

  std::vector<std::pair<value, value>> entries;
  std::vector<uint32_t> index;

  // Position of the key, or -1.
  long find(const value& key) const;
  // Stores (undefined removes).
  void set(const value& key, const value& v);
  void set(value&& key, value&& v);
  // Appends a key known to be absent.
  void appendNew(const value& key, const value& v);
  void appendNew(value&& key, value&& v);

private:
  void indexLast();
  void rebuildIndex();
  void indexInsert(size_t pos, size_t hash);
};

struct FunctionNode : Node {
  explicit FunctionNode(native_function f) : Node(KindFunction), fn(std::move(f)) {}
  native_function fn;
};

// Hash and equality of map keys: strings and symbols by their text; other
// kinds by kind and content.
size_t keyHash(const value& key);
bool keyEquals(const value& a, const value& b);

inline const StringNode* stringNode(const value& v) {
  return static_cast<const StringNode*>(v.node());
}

} // namespace detail
} // namespace sciter
