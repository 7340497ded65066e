#pragma once

// A map from key to value that also keeps its entries in a doubly linked
// list: head = the newest entry, tail = the oldest. The list order is the
// order of insertion unless a subclass moves entries in its hooks (a
// recency-ordered cache moves an entry to the head in onRead/onChange); a
// size-bounded subclass trims the tail in fixSize, which runs after every
// insertion. Replacing the value of an existing key keeps its place.
// Not thread-safe: the owner guards it.

#include <cstddef>
#include <map>
#include <utility>

namespace Utils {

template <class K, class V> class LinkedMap {
public:
  struct Entry {
    Entry(const K& k, const V& v) : key(k), value(v) {}
    K key;
    V value;
    Entry* prev = nullptr; // towards the head (newer)
    Entry* next = nullptr; // towards the tail (older)
  };

  LinkedMap() = default;
  LinkedMap(const LinkedMap&) = delete;
  LinkedMap& operator=(const LinkedMap&) = delete;
  virtual ~LinkedMap() { deleteAll(); }

  // Replaces the value of an existing key (onChange, order kept) or adds a
  // new entry (onAdd, then fixSize).
  void set(const K& key, const V& value) {
    auto it = m_map.find(key);
    if (it != m_map.end()) {
      it->second->value = value;
      onChange(it->second);
      return;
    }
    Entry* e = new Entry(key, value);
    m_map.emplace(key, e);
    ++m_count;
    onAdd(e);
    fixSize();
  }

  // Removes the entry of key: onErase, then the entry is deleted. False
  // when there is none.
  bool erase(const K& key) {
    auto it = m_map.find(key);
    if (it == m_map.end()) return false;
    Entry* e = it->second;
    onErase(e);
    m_map.erase(it);
    --m_count;
    delete e;
    return true;
  }

  // Removes the entry of key and hands its value out.
  bool take(const K& key, V& out) {
    auto it = m_map.find(key);
    if (it == m_map.end()) return false;
    out = std::move(it->second->value);
    return erase(key);
  }

  // Removes the oldest entry and hands key and value out; false when empty.
  bool popTail(K& key, V& value) {
    if (!m_tail) return false;
    key = m_tail->key;
    value = std::move(m_tail->value);
    return erase(key);
  }

  // The value of key (onRead runs), null when absent.
  V* get(const K& key) {
    auto it = m_map.find(key);
    if (it == m_map.end()) return nullptr;
    onRead(it->second);
    return &it->second->value;
  }

  // Looks without calling any hook.
  Entry* find(const K& key) const {
    auto it = m_map.find(key);
    return it == m_map.end() ? nullptr : it->second;
  }
  bool contains(const K& key) const { return m_map.count(key) != 0; }

  Entry* head() const { return m_head; }
  Entry* tail() const { return m_tail; }
  size_t count() const { return m_count; }
  size_t size() const { return m_count; }
  bool empty() const { return m_count == 0; }

  // Every entry from head to tail / in ascending key order.
  template <class Fn> void forEachFromHead(Fn fn) const {
    for (Entry* e = m_head; e; e = e->next)
      fn(e->key, e->value);
  }
  template <class Fn> void forEachByKey(Fn fn) const {
    for (const auto& kv : m_map)
      fn(kv.first, kv.second->value);
  }

  // Deletes every entry without calling hooks.
  void clear() { deleteAll(); }

protected:
  virtual void onAdd(Entry* e) { linkHead(e); }
  virtual void onRead(Entry*) {}
  virtual void onChange(Entry*) {}
  virtual void onErase(Entry* e) { unlink(e); }
  virtual void fixSize() {}

  void linkHead(Entry* e) {
    e->prev = nullptr;
    e->next = m_head;
    if (m_head) m_head->prev = e;
    m_head = e;
    if (!m_tail) m_tail = e;
  }
  void unlink(Entry* e) {
    if (e->prev)
      e->prev->next = e->next;
    else if (m_head == e)
      m_head = e->next;
    if (e->next)
      e->next->prev = e->prev;
    else if (m_tail == e)
      m_tail = e->prev;
    e->prev = e->next = nullptr;
  }
  // Moves an entry to the head (for recency-ordered subclasses).
  void moveToHead(Entry* e) {
    if (m_head == e) return;
    unlink(e);
    linkHead(e);
  }

private:
  void deleteAll() {
    for (auto& kv : m_map)
      delete kv.second;
    m_map.clear();
    m_head = m_tail = nullptr;
    m_count = 0;
  }

  std::map<K, Entry*> m_map;
  Entry* m_head = nullptr;
  Entry* m_tail = nullptr;
  size_t m_count = 0;
};

} // namespace Utils
