/*
 * Implements the script value: a kind, a unit and a 64-bit data word that holds either the content
 * itself (int, bool, float, date) or a pointer to a counted node. Copying a value adds a reference
 * and does not copy the content, so a write to an array or map is seen through the other values
 * sharing its node; isolate makes the containers separate again. Maps keep their entries in
 * insertion order and add a hash table once they grow. Freeing, copying and comparing nested
 * containers run over explicit work lists rather than the call stack.
 */
#include "UIValue/Value.h"

#include "UIValue/Nodes.h"
#include "UIValue/TextConvert.h"

#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace sciter {
namespace detail {

namespace {

// Containers whose last reference went while another container of the thread
// was being freed. Freeing a container releases its elements, and an element
// that is a container would otherwise be freed from inside that release, one
// call level per nesting level: a deep value would exhaust the stack. The
// list is trivially destructible, so a value released while the thread ends
// still finds it usable; its heap part lives only while a free runs.
struct DeferredFrees {
  // Up to 32 waiting containers need no heap; the 33rd moves the list to a heap buffer of 64.
  static constexpr size_t Inline = 32;
  Node* inlineRoom[Inline];
  Node** items;
  size_t size;
  size_t capacity;
  bool active;

  // Returns false when the larger buffer can't be had, leaving the list as it was, so the caller
  // still owns the job of freeing n. The buffer is freed here only if it is a heap one, as the
  // first one is part of the struct.
  bool push(Node* n) noexcept {
    if (size == capacity) {
      const size_t grown = capacity * 2;
      Node** room = static_cast<Node**>(std::malloc(grown * sizeof(Node*)));
      if (!room) return false;
      std::memcpy(room, items, size * sizeof(Node*));
      if (items != inlineRoom) std::free(items);
      items = room;
      capacity = grown;
    }
    items[size++] = n;
    return true;
  }
};
thread_local DeferredFrees t_deferred{{}, nullptr, 0, 0, false};

} // namespace

// Plain nodes are freed on the spot. For a container, the first call on the thread becomes the
// driver and nested calls only queue their node. With A holding B holding C, freeing A queues B,
// the loop frees B, which queues C, and the loop frees C: the depth stays constant.
void Node::destroy() {
  switch (kind) {
  case KindString:
    StringNode::destroy(static_cast<StringNode*>(this));
    return;
  case KindBytes:
    delete static_cast<BytesNode*>(this);
    return;
  case KindFunction:
    delete static_cast<FunctionNode*>(this);
    return;
  case KindArray:
  case KindMap:
  case KindObject:
    break;
  default:
    return;
  }
  DeferredFrees& d = t_deferred;
  if (d.active) {
    // Without memory for the list, the nested way.
    if (!d.push(this)) destroyContainer();
    return;
  }
  // Has to be set before the first destroyContainer, since the releases inside it decide by this
  // flag whether to queue.
  d.active = true;
  d.items = d.inlineRoom;
  d.capacity = DeferredFrees::Inline;
  d.size = 0;
  destroyContainer();
  // The size drops before the node is freed, so containers queued during that free can reuse the
  // slot. The items pointer is read again on each round because a push may have replaced the
  // buffer.
  while (d.size)
    d.items[--d.size]->destroyContainer();
  if (d.items != d.inlineRoom) std::free(d.items);
  d.items = nullptr;
  d.capacity = 0;
  d.active = false;
}

// Objects share the map's node type, so the two differ only in kind and are freed alike.
void Node::destroyContainer() {
  if (kind == KindArray)
    detail::freeWithRoom(static_cast<ArrayNode*>(this));
  else
    detail::freeWithRoom(static_cast<MapNode*>(this));
}

// The header and its room are one allocation. The count starts at 1 for the allocator, which drops
// that reference when it moves to another block or is destroyed.
Block* Block::make(uint32_t size) {
  void* mem = ::operator new(sizeof(Block) + size);
  Block* b = new (mem) Block;
  b->size = size;
  return b;
}

void* BlockAllocator::allocate(size_t bytes, Block*& owner) {
  constexpr size_t Largest = 2048, Biggest = 65536;
  if (bytes > Largest) return nullptr;
  // Rounding to 16 keeps the next node aligned: 40 bytes take 48. As bytes is at most 2048 here,
  // the narrowing loses nothing.
  uint32_t rounded = static_cast<uint32_t>((bytes + 15) & ~size_t(15));
  if (!m_block || m_block->size - m_block->used < rounded) {
    // Only the allocator's own reference goes; nodes already placed in the old block keep it
    // alive.
    if (m_block) m_block->release();
    // The first block has 1024 bytes, but a first request of 1500 rounds to 1504 and gets a block
    // of just that size. The next block size doubles either way and stops at 65536.
    m_block = Block::make(m_next > rounded ? m_next : rounded);
    if (m_next < Biggest) m_next *= 2;
  }
  void* p = m_block->data() + m_block->used;
  m_block->used += rounded;
  m_block->addRef();
  owner = m_block;
  return p;
}

void* allocateRoom(size_t bytes, BlockAllocator* alloc, Block*& owner) {
  // A null owner is how freeRoom later knows that the memory came from the heap, so it must be set
  // even when no allocator is given.
  owner = nullptr;
  void* p = alloc ? alloc->allocate(bytes, owner) : nullptr;
  return p ? p : ::operator new(bytes);
}

// No terminating NUL is reserved or written: length is the only bound on the characters.
StringNode* StringNode::makeRoom(size_t length, BlockAllocator* alloc) {
  Block* owner = nullptr;
  void* mem = allocateRoom(sizeof(StringNode) + length * sizeof(char16_t), alloc, owner);
  StringNode* n = new (mem) StringNode;
  n->block = owner;
  n->length = static_cast<uint32_t>(length);
  return n;
}

StringNode* StringNode::make(const char16_t* text, size_t length, BlockAllocator* alloc) {
  StringNode* n = makeRoom(length, alloc);
  // Skipped for an empty text, whose pointer may be null; memcpy must not get a null pointer even
  // for zero bytes.
  if (length) std::memcpy(n->chars(), text, length * sizeof(char16_t));
  return n;
}

// The unit of a string is left out on purpose of equality: a symbol and a plain string with the
// same text are one key to keyEquals, so they must hash alike.
size_t keyHash(const value& key) {
  if (key.is_string()) {
    std::u16string_view t = key.get_chars();
    uint64_t h = 1469598103934665603ull;
    for (char16_t c : t)
      h = (h ^ c) * 1099511628211ull;
    // The table uses only the low bits of the hash, so the high bits are folded into them.
    return static_cast<size_t>(h ^ (h >> 29));
  }
  uint64_t h = (static_cast<uint64_t>(key.kind()) << 56) ^ key.raw_data();
  h *= 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(h ^ (h >> 31));
}

bool keyEquals(const value& a, const value& b) {
  if (a.raw_data() == b.raw_data() && a.kind() == b.kind()) return true; // one shared key string
  if (a.is_string() && b.is_string()) return a.get_chars() == b.get_chars();
  return a.equals(b);
}

// An empty index means a small map, searched entry by entry. With an index, the probe walks from
// the hashed slot until it meets the key or a 0. It ends because at least half of the slots are
// empty.
long MapNode::find(const value& key) const {
  if (index.empty()) {
    for (size_t i = 0; i < entries.size(); ++i)
      if (keyEquals(entries[i].first, key)) return static_cast<long>(i);
    return -1;
  }
  size_t mask = index.size() - 1;
  for (size_t slot = keyHash(key) & mask;; slot = (slot + 1) & mask) {
    uint32_t at = index[slot];
    if (at == 0) return -1;
    if (keyEquals(entries[at - 1].first, key)) return static_cast<long>(at - 1);
  }
}

// Takes the first free slot from the hashed one on, without looking for duplicates, so the key
// must not be in the table yet. Entry 0 is stored as 1, since 0 marks a free slot.
void MapNode::indexInsert(size_t pos, size_t hash) {
  size_t mask = index.size() - 1;
  size_t slot = hash & mask;
  while (index[slot] != 0)
    slot = (slot + 1) & mask;
  index[slot] = static_cast<uint32_t>(pos + 1);
}

// Below 12 entries the table is dropped and find goes back to the linear search. Otherwise the
// size is a power of two, as the masks require, and at least twice the entry count: 12 to 16
// entries give 32 slots, 17 give 64.
void MapNode::rebuildIndex() {
  index.clear();
  if (entries.size() < IndexFrom) return;
  size_t size = 32;
  while (size < entries.size() * 2)
    size *= 2;
  index.assign(size, 0);
  for (size_t i = 0; i < entries.size(); ++i)
    indexInsert(i, keyHash(entries[i].first));
}

// Runs after the new entry is in place. The 12th entry builds the table for the first time; the
// 17th would fill more than half of 32 slots and causes a rebuild with 64.
void MapNode::indexLast() {
  size_t n = entries.size();
  if (n < IndexFrom) return;
  if (index.empty() || n * 2 > index.size())
    rebuildIndex();
  else
    indexInsert(n - 1, keyHash(entries.back().first));
}

void MapNode::appendNew(const value& key, const value& v) {
  entries.emplace_back(key, v);
  indexLast();
}

void MapNode::appendNew(value&& key, value&& v) {
  entries.emplace_back(std::move(key), std::move(v));
  indexLast();
}

void MapNode::set(const value& key, const value& v) {
  set(value(key), value(v));
}

void MapNode::set(value&& key, value&& v) {
  long at = find(key);
  if (v.is_undefined()) {
    if (at < 0) return;
    entries.erase(entries.begin() + at);
    // Erasing shifts the later entries down by one, so the positions stored in the table are
    // stale. Removal therefore costs time in proportion to the map's size.
    rebuildIndex();
    return;
  }
  if (at >= 0) {
    // The key already stored stays, with its own unit; only the item is replaced.
    entries[static_cast<size_t>(at)].second = std::move(v);
    return;
  }
  appendNew(std::move(key), std::move(v));
}

value mapWithRoom(size_t capacity, BlockAllocator* alloc) {
  value v;
  v.assign_raw(KindMap, 0,
               reinterpret_cast<uintptr_t>(
                   makeWithRoom<MapNode, std::pair<value, value>>(capacity, alloc, KindMap)));
  return v;
}

value arrayWithRoom(size_t capacity, BlockAllocator* alloc) {
  value v;
  v.assign_raw(KindArray, 0,
               reinterpret_cast<uintptr_t>(makeWithRoom<ArrayNode, value>(capacity, alloc)));
  return v;
}

value stringIn(BlockAllocator& alloc, const char16_t* text, size_t length) {
  value v;
  v.assign_raw(KindString, UnitString,
               reinterpret_cast<uintptr_t>(StringNode::make(text, length, &alloc)));
  return v;
}

value stringOfLength(size_t length, char16_t*& chars, uint32_t unit) {
  StringNode* n = StringNode::makeRoom(length, nullptr);
  chars = n->chars();
  value v;
  v.assign_raw(KindString, unit, reinterpret_cast<uintptr_t>(n));
  return v;
}

} // namespace detail

using detail::ArrayNode;
using detail::BytesNode;
using detail::FunctionNode;
using detail::MapNode;
using detail::Node;
using detail::StringNode;

value::value(const value& o) noexcept : m_kind(o.m_kind), m_unit(o.m_unit), m_data(o.m_data) {
  if (holds_node()) node()->addRef();
}

value& value::operator=(const value& o) noexcept {
  if (this != &o) {
    if (o.holds_node()) o.node()->addRef();
    release();
    m_kind = o.m_kind, m_unit = o.m_unit, m_data = o.m_data;
  }
  return *this;
}

value& value::operator=(value&& o) noexcept {
  if (this != &o) {
    release();
    m_kind = o.m_kind, m_unit = o.m_unit, m_data = o.m_data;
    // The reference has moved to this value without a change of the count, so o must stop holding
    // it, or it would be dropped twice.
    o.reset();
  }
  return *this;
}

// The bits of the double are kept as they are in the data word and read back the same way by get.
value::value(double f) noexcept : m_kind(KindFloat) {
  std::memcpy(&m_data, &f, sizeof f);
}

value::value(const std::u16string& text) : value(string(text.data(), text.size())) {}

value::value(const char16_t* text)
    : value(string(text, std::char_traits<char16_t>::length(text))) {}

// Native UTF-8 text becomes a symbol, not a plain string; a null pointer in the overload below
// gives an empty symbol.
value::value(const std::string& utf8)
    : value(aux::utf8_value(utf8.data(), utf8.size(), UnitSymbol)) {}

value::value(const char* utf8)
    : value(aux::utf8_value(utf8 ? utf8 : "", utf8 ? std::strlen(utf8) : 0, UnitSymbol)) {}

value value::null() {
  value v;
  v.m_kind = KindNull;
  return v;
}

value value::string(const char16_t* text, size_t length, uint32_t unit) {
  value v;
  v.assign_raw(KindString, unit, reinterpret_cast<uintptr_t>(StringNode::make(text, length)));
  return v;
}

value value::date(int64_t ticks) {
  value v;
  v.assign_raw(KindDate, 0, static_cast<uint64_t>(ticks));
  return v;
}

value value::bytes(const uint8_t* data, size_t length) {
  // Allocated with plain new and never in a block, which is why Node::destroy can use delete on
  // it.
  BytesNode* n = new BytesNode;
  if (length) n->bytes.assign(data, data + length);
  value v;
  v.assign_raw(KindBytes, 0, reinterpret_cast<uintptr_t>(n));
  return v;
}

// The room behind the node fits exactly length elements, all undefined at first. Appending to an
// array made with 8 moves the elements to a heap buffer for 16.
value value::make_array(size_t length) {
  ArrayNode* n = detail::makeWithRoom<ArrayNode, value>(length, nullptr);
  n->items.resize(length);
  value v;
  v.assign_raw(KindArray, 0, reinterpret_cast<uintptr_t>(n));
  return v;
}

value value::make_map() {
  value v;
  v.assign_raw(KindMap, 0,
               reinterpret_cast<uintptr_t>(
                   detail::makeWithRoom<MapNode, std::pair<value, value>>(0, nullptr, KindMap)));
  return v;
}

value value::make_map(size_t room) {
  return detail::mapWithRoom(room, nullptr);
}

value value::make_object() {
  value v;
  v.assign_raw(KindObject, 0,
               reinterpret_cast<uintptr_t>(
                   detail::makeWithRoom<MapNode, std::pair<value, value>>(0, nullptr, KindObject)));
  return v;
}

value value::make_function(native_function fn) {
  value v;
  v.assign_raw(KindFunction, 0, reinterpret_cast<uintptr_t>(new FunctionNode(std::move(fn))));
  return v;
}

detail::Node* value::node() const {
  return holds_node() ? reinterpret_cast<Node*>(static_cast<uintptr_t>(m_data)) : nullptr;
}

// Takes over a reference the caller already has and adds none: a fresh node starts with a count of
// 1, which now belongs to this value.
void value::assign_raw(uint32_t kind, uint32_t unit, uint64_t data) noexcept {
  release();
  m_kind = kind, m_unit = unit, m_data = data;
}

// Leaves the fields as they are, so a caller that keeps using the value must overwrite them next.
void value::release() noexcept {
  if (holds_node()) node()->releaseRef();
}

// A float is not truncated: get(0) on 2.7 gives 0, the default. The cast through 32 bits brings
// negative ints back with their sign.
int value::get(int def) const {
  if (m_kind == KindInt || m_kind == KindBool)
    return static_cast<int>(static_cast<uint32_t>(m_data));
  return def;
}

double value::get(double def) const {
  if (m_kind == KindFloat) {
    double f;
    std::memcpy(&f, &m_data, sizeof f);
    return f;
  }
  if (m_kind == KindInt || m_kind == KindBool) return get(0);
  return def;
}

bool value::get(bool def) const {
  if (m_kind == KindInt || m_kind == KindBool) return static_cast<uint32_t>(m_data) != 0;
  return def;
}

// The view points into the node and lasts only as long as some value holds that node. Other kinds
// give an empty view.
std::u16string_view value::get_chars() const {
  if (m_kind != KindString) return {};
  const StringNode* n = detail::stringNode(*this);
  return std::u16string_view(n->chars(), n->length);
}

std::pair<const uint8_t*, size_t> value::get_bytes() const {
  if (m_kind != KindBytes) return {nullptr, 0};
  const auto& b = static_cast<const BytesNode*>(node())->bytes;
  return {b.data(), b.size()};
}

// Counts elements or entries only; a string or bytes value gives 0.
size_t value::length() const {
  if (m_kind == KindArray) return static_cast<const ArrayNode*>(node())->items.size();
  if (has_keys()) return static_cast<const MapNode*>(node())->entries.size();
  return 0;
}

value value::get_item(size_t index) const {
  if (m_kind == KindArray) {
    const auto& items = static_cast<const ArrayNode*>(node())->items;
    return index < items.size() ? items[index] : value();
  }
  if (has_keys()) {
    const auto& entries = static_cast<const MapNode*>(node())->entries;
    return index < entries.size() ? entries[index].second : value();
  }
  return value();
}

value value::key(size_t index) const {
  if (!has_keys()) return value();
  const auto& entries = static_cast<const MapNode*>(node())->entries;
  return index < entries.size() ? entries[index].first : value();
}

value value::get_item(const value& key) const {
  if (!has_keys()) return value();
  const MapNode* m = static_cast<const MapNode*>(node());
  long at = m->find(key);
  return at < 0 ? value() : m->entries[static_cast<size_t>(at)].second;
}

void value::set_item(const value& key, const value& v) {
  // Either argument may live inside this value.
  value k(key), item(v);
  // A value of another kind, an array included, loses its content and becomes an empty map first.
  // An existing map is changed in place for the values that share it.
  if (!has_keys()) *this = make_map();
  static_cast<MapNode*>(node())->set(std::move(k), std::move(item));
}

bool value::set_item(size_t index, const value& v) {
  if (m_kind != KindArray) return false;
  // v may be an element of this array, and the resize below can move the elements and leave the
  // reference dangling.
  value item(v);
  auto& items = static_cast<ArrayNode*>(node())->items;
  // Writing index 5 of a 2-element array makes it 6 long, with elements 2 to 4 undefined.
  if (index >= items.size()) items.resize(index + 1);
  items[index] = std::move(item);
  return true;
}

void value::append(const value& v) {
  value item(v);
  if (m_kind != KindArray) *this = make_array();
  static_cast<ArrayNode*>(node())->items.push_back(std::move(item));
}

// Array elements come with their index as an int value, map entries with their key, in order,
// until fn returns false.
void value::each(const std::function<bool(const value&, const value&)>& fn) const {
  if (m_kind == KindArray) {
    // A copy of the reference keeps the array alive while fn runs.
    value self(*this);
    const auto& items = static_cast<const ArrayNode*>(node())->items;
    for (size_t i = 0; i < items.size(); ++i)
      if (!fn(value(static_cast<int>(i)), items[i])) return;
  } else if (has_keys()) {
    value self(*this);
    const auto& entries = static_cast<const MapNode*>(node())->entries;
    for (size_t i = 0; i < entries.size(); ++i)
      if (!fn(entries[i].first, entries[i].second)) return;
  }
}

// Only containers are duplicated; strings, bytes and functions in the copy share their nodes with
// the source.
value value::isolate() const {
  if (!is_array() && !has_keys()) return *this;
  // Walked with a list of the containers being copied instead of recursion,
  // so that a value of any depth takes no more stack than a flat one. Each
  // source container is copied once: shared parts stay shared, cycles stay
  // cycles.
  struct Open {
    const Node* src;
    Node* dst;
    size_t next;
  };
  std::unordered_map<const Node*, value> done;
  std::vector<Open> open;
  auto copyOf = [&](const value& v) -> value {
    if (!v.is_array() && !v.has_keys()) return v;
    auto it = done.find(v.node());
    if (it != done.end()) return it->second;
    // A script object becomes a plain map: the copy no longer stands for it.
    value out = v.is_array() ? make_array() : make_map();
    if (v.is_array())
      static_cast<ArrayNode*>(out.node())
          ->items.reserve(static_cast<const ArrayNode*>(v.node())->items.size());
    // Registered while still empty, so that a container that contains itself finds its own copy
    // here instead of starting another.
    done.emplace(v.node(), out);
    open.push_back(Open{v.node(), out.node(), 0});
    return out;
  };
  value root = copyOf(*this);
  while (!open.empty()) {
    // Taken by copy, since copyOf may push to the list and move its storage.
    const Open top = open.back();
    if (top.src->kind == KindArray) {
      const auto& src = static_cast<const ArrayNode*>(top.src)->items;
      if (top.next == src.size()) {
        open.pop_back();
        continue;
      }
      // Advanced before copyOf, after which the back of the list may be the child just pushed.
      // That child joins its parent while empty and is filled through the same node in later
      // rounds.
      ++open.back().next;
      value item = copyOf(src[top.next]);
      static_cast<ArrayNode*>(top.dst)->items.push_back(std::move(item));
    } else {
      const auto& src = static_cast<const MapNode*>(top.src)->entries;
      if (top.next == src.size()) {
        open.pop_back();
        continue;
      }
      ++open.back().next;
      value item = copyOf(src[top.next].second);
      // Keys are unique in the source, so the lookup that set does can be skipped.
      static_cast<MapNode*>(top.dst)->appendNew(src[top.next].first, std::move(item));
    }
  }
  return root;
}

value value::call(unsigned argc, const value* argv) const {
  if (m_kind != KindFunction) return value();
  value self(*this); // the function may drop the last other reference
  const native_function& fn = static_cast<const FunctionNode*>(node())->fn;
  return fn ? fn(argc, argv) : value();
}

namespace {

// Containers means the same kind and the same length, with the elements still to be compared.
enum class Shallow { Equal, Different, Containers };

// Compares all but the elements of two containers.
Shallow compareShallow(const value& a, const value& b) {
  if (a.kind() != b.kind()) return Shallow::Different;
  switch (a.kind()) {
  case KindUndefined:
  case KindNull:
    return Shallow::Equal;
  case KindBool:
  case KindInt:
  case KindFloat:
  case KindDate:
  case KindFunction:
    // Floats compare by their bits, so a NaN equals one with the same bits and 0.0 differs from
    // -0.0. Functions are equal only when they share one node.
    return a.raw_data() == b.raw_data() ? Shallow::Equal : Shallow::Different;
  case KindString:
    // Unlike for map keys, the unit counts: a symbol and a plain string with the same text differ.
    return a.unit() == b.unit() && a.get_chars() == b.get_chars() ? Shallow::Equal
                                                                  : Shallow::Different;
  case KindBytes:
    return static_cast<const BytesNode*>(a.node())->bytes ==
                   static_cast<const BytesNode*>(b.node())->bytes
               ? Shallow::Equal
               : Shallow::Different;
  default:
    break;
  }
  if (a.raw_data() == b.raw_data()) return Shallow::Equal;
  // Equal lengths are what lets equals check only the first container's size while it reads from
  // both.
  return a.length() == b.length() ? Shallow::Containers : Shallow::Different;
}

struct NodePairHash {
  size_t operator()(const std::pair<const Node*, const Node*>& p) const {
    const uint64_t h = reinterpret_cast<uintptr_t>(p.first) * 0x9E3779B97F4A7C15ull ^
                       reinterpret_cast<uintptr_t>(p.second);
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

} // namespace

bool value::equals(const value& o) const {
  Shallow first = compareShallow(*this, o);
  if (first != Shallow::Containers) return first == Shallow::Equal;
  // Element by element with a list of the container pairs being compared
  // instead of recursion, so that a value of any depth takes no more stack
  // than a flat one.
  struct Open {
    const Node* a;
    const Node* b;
    size_t next;
  };
  std::vector<Open> open{Open{node(), o.node(), 0}};
  // Past this depth the pairs entered are remembered: a pair met again was
  // either found equal or is being compared further up (two cycles), and
  // comparing it again would add nothing (and never end for cycles).
  constexpr size_t RememberFrom = 256;
  std::unordered_set<std::pair<const Node*, const Node*>, NodePairHash> entered;
  while (!open.empty()) {
    Open& top = open.back();
    const value* x;
    const value* y;
    if (top.a->kind == KindArray) {
      const auto& a = static_cast<const ArrayNode*>(top.a)->items;
      const auto& b = static_cast<const ArrayNode*>(top.b)->items;
      if (top.next == a.size()) {
        open.pop_back();
        continue;
      }
      x = &a[top.next];
      y = &b[top.next];
    } else {
      const auto& a = static_cast<const MapNode*>(top.a)->entries;
      const auto& b = static_cast<const MapNode*>(top.b)->entries;
      if (top.next == a.size()) {
        open.pop_back();
        continue;
      }
      // Entries are paired by position, so two maps with the same content in a different insertion
      // order are not equal.
      if (!detail::keyEquals(a[top.next].first, b[top.next].first)) return false;
      x = &a[top.next].second;
      y = &b[top.next].second;
    }
    // Advanced before the push below, which may move the list and leave top dangling; x and y
    // point into the nodes and are not affected.
    ++top.next;
    const Shallow s = compareShallow(*x, *y);
    if (s == Shallow::Different) return false;
    if (s == Shallow::Equal) continue;
    // The set is touched only from depth 256 on, so ordinary values don't pay for it. Skipping a
    // known pair is sound because a difference found anywhere ends the whole comparison with
    // false. Two arrays that each hold only themselves reach 257 open pairs, meet a known one, and
    // then unwind to true.
    if (open.size() >= RememberFrom && !entered.emplace(x->node(), y->node()).second) continue;
    open.push_back(Open{x->node(), y->node(), 0});
  }
  return true;
}

} // namespace sciter
