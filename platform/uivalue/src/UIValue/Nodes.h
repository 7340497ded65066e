#pragma once

// The shared parts behind strings, bytes, arrays, maps, objects and
// functions. Each starts with its reference count; a value holds one
// reference and its data word points at the node.

#include "UIValue/Value.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace sciter {
namespace detail {

// Nodes made while one text is read are laid out back to back in shared
// blocks instead of one heap allocation each: a node in a block holds a
// reference on the block, which is freed with the last of its nodes.
struct alignas(16) Block {
  std::atomic<uint32_t> refs{1};
  uint32_t size = 0;
  uint32_t used = 0;
  char* data() { return reinterpret_cast<char*>(this + 1); }
  static Block* make(uint32_t size);
  void addRef() { refs.fetch_add(1, std::memory_order_relaxed); }
  void release() {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      this->~Block();
      ::operator delete(this);
    }
  }
};

// Hands out room in blocks for one reader (one thread). Blocks grow from
// 1 KiB to 64 KiB, so that a small text keeps little memory alive.
class BlockAllocator {
public:
  BlockAllocator() = default;
  BlockAllocator(const BlockAllocator&) = delete;
  BlockAllocator& operator=(const BlockAllocator&) = delete;
  ~BlockAllocator() {
    if (m_block) m_block->release();
  }
  // Room for `bytes` with a reference on its block for the caller; null for
  // a large request, which goes to the heap.
  void* allocate(size_t bytes, Block*& owner);

private:
  Block* m_block = nullptr;
  uint32_t m_next = 1024;
};

// Room from the allocator when there is one and it gives some, else from the
// heap; freed by freeRoom with the owner it was given.
void* allocateRoom(size_t bytes, BlockAllocator* alloc, Block*& owner);
inline void freeRoom(void* p, Block* owner) {
  if (owner)
    owner->release();
  else
    ::operator delete(p);
}

struct Node {
  explicit Node(uint32_t k) : kind(k) {}
  std::atomic<uint32_t> refs{1};
  uint32_t kind;
  Block* block = nullptr; // where the node lives, when in a block

  void addRef() { refs.fetch_add(1, std::memory_order_relaxed); }
  // Frees the node when this was the last reference. A sole holder needs no
  // atomic decrement: nobody else can take a reference meanwhile.
  void releaseRef() {
    if (refs.load(std::memory_order_acquire) == 1 ||
        refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
      destroy();
  }
  // Frees the node; a container's elements are released without nesting
  // one call per level (deep values do not exhaust the stack).
  void destroy();
  // Frees an array, map or object node at once.
  void destroyContainer();
};

// UTF-16 text stored right behind the header.
struct StringNode : Node {
  StringNode() : Node(KindString) {}
  uint32_t length = 0;
  char16_t* chars() { return reinterpret_cast<char16_t*>(this + 1); }
  const char16_t* chars() const { return reinterpret_cast<const char16_t*>(this + 1); }

  static StringNode* make(const char16_t* text, size_t length, BlockAllocator* alloc = nullptr);
  // A node of `length` units whose characters are not written yet.
  static StringNode* makeRoom(size_t length, BlockAllocator* alloc);
  static void destroy(StringNode* n) {
    Block* owner = n->block;
    n->~StringNode();
    freeRoom(n, owner);
  }
};

struct BytesNode : Node {
  BytesNode() : Node(KindBytes) {}
  std::vector<uint8_t> bytes;
};

// Elements of an array or entries of a map. The first buffer may be the
// room allocated right behind the node (so a container read from text takes
// one allocation); growing beyond it moves the elements to the heap.
template <class T> class NodeVec {
public:
  NodeVec() = default;
  NodeVec(const NodeVec&) = delete;
  NodeVec& operator=(const NodeVec&) = delete;
  ~NodeVec() {
    clear();
    if (!m_inline) ::operator delete(m_data);
  }

  void adoptInline(T* room, size_t capacity) {
    m_data = room;
    m_cap = capacity;
    m_inline = true;
  }

  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  T* begin() { return m_data; }
  T* end() { return m_data + m_size; }
  const T* begin() const { return m_data; }
  const T* end() const { return m_data + m_size; }
  T& operator[](size_t i) { return m_data[i]; }
  const T& operator[](size_t i) const { return m_data[i]; }
  T& back() { return m_data[m_size - 1]; }

  void reserve(size_t n) {
    if (n <= m_cap) return;
    T* fresh = static_cast<T*>(::operator new(n * sizeof(T)));
    for (size_t i = 0; i < m_size; ++i) {
      new (fresh + i) T(std::move(m_data[i]));
      m_data[i].~T();
    }
    if (!m_inline) ::operator delete(m_data);
    m_data = fresh;
    m_cap = n;
    m_inline = false;
  }
  template <class... A> T& emplace_back(A&&... args) {
    if (m_size == m_cap) reserve(m_cap < 4 ? 4 : m_cap * 2);
    T* at = new (m_data + m_size) T(std::forward<A>(args)...);
    ++m_size;
    return *at;
  }
  void push_back(T&& v) { emplace_back(std::move(v)); }
  void push_back(const T& v) { emplace_back(v); }
  void resize(size_t n) {
    while (m_size > n)
      m_data[--m_size].~T();
    reserve(n);
    while (m_size < n)
      new (m_data + m_size++) T();
  }
  void erase(T* pos) {
    for (T* p = pos; p + 1 < end(); ++p)
      *p = std::move(p[1]);
    m_data[--m_size].~T();
  }
  void clear() {
    while (m_size > 0)
      m_data[--m_size].~T();
  }

private:
  T* m_data = nullptr;
  size_t m_size = 0;
  size_t m_cap = 0;
  bool m_inline = false;
};

// Allocates a node of type N with room for `capacity` elements of type E
// right behind it; freed with freeWithRoom.
template <class N, class E, class... A>
N* makeWithRoom(size_t capacity, BlockAllocator* alloc, A&&... args) {
  size_t head = (sizeof(N) + alignof(E) - 1) / alignof(E) * alignof(E);
  Block* owner = nullptr;
  void* mem = allocateRoom(head + capacity * sizeof(E), alloc, owner);
  N* n = new (mem) N(std::forward<A>(args)...);
  n->block = owner;
  if (capacity)
    n->storage().adoptInline(reinterpret_cast<E*>(static_cast<char*>(mem) + head), capacity);
  return n;
}
template <class N> void freeWithRoom(N* n) {
  Block* owner = n->block;
  n->~N();
  freeRoom(n, owner);
}

struct ArrayNode : Node {
  ArrayNode() : Node(KindArray) {}
  NodeVec<value> items;
  NodeVec<value>& storage() { return items; }
};

// Entries in insertion order. Small maps are searched in order; from
// IndexFrom entries on, an open-addressing table of entry positions (plus
// one, 0 = empty) finds keys by hash.
struct MapNode : Node {
  explicit MapNode(uint32_t k = KindMap) : Node(k) {}
  static constexpr size_t IndexFrom = 12;

  NodeVec<std::pair<value, value>> entries;
  std::vector<uint32_t> index;
  NodeVec<std::pair<value, value>>& storage() { return entries; }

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

// An empty map or array with room for `capacity` entries or elements.
value mapWithRoom(size_t capacity, BlockAllocator* alloc);
value arrayWithRoom(size_t capacity, BlockAllocator* alloc);
// A plain string whose node lives in the allocator's blocks.
value stringIn(BlockAllocator& alloc, const char16_t* text, size_t length);
// A string of `length` units with the given unit, whose characters the
// caller writes at `chars` before the value is shared: text converted from
// another encoding lands in its node directly, without a temporary.
value stringOfLength(size_t length, char16_t*& chars, uint32_t unit = UnitString);

// Hash and equality of map keys: strings and symbols by their text; other
// kinds by kind and content.
size_t keyHash(const value& key);
bool keyEquals(const value& a, const value& b);

inline const StringNode* stringNode(const value& v) {
  return static_cast<const StringNode*>(v.node());
}

} // namespace detail
} // namespace sciter
