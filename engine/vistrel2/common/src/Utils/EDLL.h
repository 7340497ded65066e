#pragma once

// Intrusive doubly linked list: the elements carry their own previous and
// next pointers, so linking and unlinking never allocate and an element can
// unlink itself in constant time. The list keeps its first and last element
// and owns nothing; whoever links an element keeps it alive until it is
// unlinked. An element is in at most one list through one pair of links.
// Not thread-safe: the owner guards it.

#include <cassert>
#include <cstddef>
#include <iterator>

namespace Utils {

// Reaches the links of an element that carries them as the members `prev`
// and `next` (both T*, null when unlinked). A class that keeps them private
// befriends this navigator.
template <class T> struct EDL_PrevNextNavigator {
  static T*& prev(T* e) { return e->prev; }
  static T*& next(T* e) { return e->next; }
};

template <class T, class Nav = EDL_PrevNextNavigator<T>> class EDLL {
public:
  class iterator {
  public:
    typedef std::forward_iterator_tag iterator_category;
    typedef T* value_type;
    typedef std::ptrdiff_t difference_type;
    typedef T* const* pointer;
    typedef T* const& reference;

    iterator() = default;
    explicit iterator(T* e) : m_e(e) {}
    reference operator*() const { return m_e; }
    iterator& operator++() {
      m_e = Nav::next(m_e);
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& o) const { return m_e == o.m_e; }
    bool operator!=(const iterator& o) const { return m_e != o.m_e; }

  private:
    T* m_e = nullptr;
  };

  EDLL() = default;
  EDLL(const EDLL&) = delete;
  EDLL& operator=(const EDLL&) = delete;

  T* first() const { return m_first; }
  T* last() const { return m_last; }
  bool empty() const { return m_first == nullptr; }

  static T* next(T* e) { return Nav::next(e); }
  static T* prev(T* e) { return Nav::prev(e); }

  // Appends an unlinked element after the last one.
  void addEntry(T* e) {
    assert(e && !Nav::prev(e) && !Nav::next(e) && m_first != e);
    Nav::prev(e) = m_last;
    Nav::next(e) = nullptr;
    if (m_last)
      Nav::next(m_last) = e;
    else
      m_first = e;
    m_last = e;
  }

  // Links an unlinked element before `pos` (a member of this list); a null
  // `pos` appends.
  void insertBefore(T* pos, T* e) {
    if (!pos) {
      addEntry(e);
      return;
    }
    assert(e && !Nav::prev(e) && !Nav::next(e) && m_first != e);
    T* p = Nav::prev(pos);
    Nav::prev(e) = p;
    Nav::next(e) = pos;
    Nav::prev(pos) = e;
    if (p)
      Nav::next(p) = e;
    else
      m_first = e;
  }

  // Links an unlinked element after `pos` (a member of this list); a null
  // `pos` puts it first.
  void insertAfter(T* pos, T* e) { insertBefore(pos ? Nav::next(pos) : m_first, e); }

  // Unlinks an element of this list, clears its links and returns the
  // element that followed it (null for the last), so that a loop can remove
  // while it walks: `for (T* e = l.first(); e;) e = drop(e) ? l.delEntry(e) : l.next(e);`
  T* delEntry(T* e) {
    assert(e && (Nav::prev(e) || m_first == e));
    T* p = Nav::prev(e);
    T* n = Nav::next(e);
    if (p)
      Nav::next(p) = n;
    else
      m_first = n;
    if (n)
      Nav::prev(n) = p;
    else
      m_last = p;
    Nav::prev(e) = nullptr;
    Nav::next(e) = nullptr;
    return n;
  }

  iterator begin() const { return iterator(m_first); }
  iterator end() const { return iterator(); }

private:
  T* m_first = nullptr;
  T* m_last = nullptr;
};

} // namespace Utils
