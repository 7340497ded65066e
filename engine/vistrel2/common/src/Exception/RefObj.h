#pragma once

// Intrusive reference counting. A new object starts with one reference that
// belongs to its creator; references may be added and released on any thread
// and the object is destroyed by the thread that releases the last one.

#include <atomic>
#include <cstdint>
#include <utility>

namespace RefCounting {

// Tag for taking over a reference that the caller already owns (no addRef).
struct AdoptTag {};
constexpr AdoptTag Adopt{};

// Smart pointer over any class with addRef() and release() (RefObj,
// CustomRefObj and their subclasses). Taking a raw pointer or copying adds
// a reference; destruction or reset releases one.
template <class T> class Ptr {
public:
  Ptr() noexcept = default;
  Ptr(std::nullptr_t) noexcept {}
  Ptr(T* p) noexcept : m_p(p) {
    if (m_p) m_p->addRef();
  }
  Ptr(T* p, AdoptTag) noexcept : m_p(p) {}
  Ptr(const Ptr& o) noexcept : Ptr(o.m_p) {}
  Ptr(Ptr&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
  template <class U> Ptr(const Ptr<U>& o) noexcept : Ptr(o.get()) {}
  template <class U> Ptr(Ptr<U>&& o) noexcept : m_p(o.detach()) {}
  ~Ptr() {
    if (m_p) m_p->release();
  }

  Ptr& operator=(const Ptr& o) noexcept {
    Ptr(o).swap(*this);
    return *this;
  }
  Ptr& operator=(Ptr&& o) noexcept {
    Ptr(std::move(o)).swap(*this);
    return *this;
  }
  Ptr& operator=(T* p) noexcept {
    Ptr(p).swap(*this);
    return *this;
  }
  Ptr& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }

  void reset() noexcept { Ptr().swap(*this); }
  // Gives up the reference without releasing it; the caller now owns it.
  T* detach() noexcept {
    T* p = m_p;
    m_p = nullptr;
    return p;
  }
  void swap(Ptr& o) noexcept { std::swap(m_p, o.m_p); }

  T* get() const noexcept { return m_p; }
  T* operator->() const noexcept { return m_p; }
  T& operator*() const noexcept { return *m_p; }
  explicit operator bool() const noexcept { return m_p != nullptr; }

  friend bool operator==(const Ptr& a, const Ptr& b) { return a.m_p == b.m_p; }
  friend bool operator!=(const Ptr& a, const Ptr& b) { return a.m_p != b.m_p; }
  friend bool operator==(const Ptr& a, std::nullptr_t) { return a.m_p == nullptr; }
  friend bool operator!=(const Ptr& a, std::nullptr_t) { return a.m_p != nullptr; }
  friend bool operator<(const Ptr& a, const Ptr& b) { return a.m_p < b.m_p; }

private:
  T* m_p = nullptr;
};

// The same, with const access only.
template <class T> class ConstPtr {
public:
  ConstPtr() noexcept = default;
  ConstPtr(std::nullptr_t) noexcept {}
  ConstPtr(const T* p) noexcept : m_p(p) {
    if (m_p) m_p->addRef();
  }
  ConstPtr(const T* p, AdoptTag) noexcept : m_p(p) {}
  ConstPtr(const ConstPtr& o) noexcept : ConstPtr(o.m_p) {}
  ConstPtr(ConstPtr&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
  template <class U> ConstPtr(const Ptr<U>& o) noexcept : ConstPtr(o.get()) {}
  template <class U> ConstPtr(const ConstPtr<U>& o) noexcept : ConstPtr(o.get()) {}
  ~ConstPtr() {
    if (m_p) m_p->release();
  }

  ConstPtr& operator=(const ConstPtr& o) noexcept {
    ConstPtr(o).swap(*this);
    return *this;
  }
  ConstPtr& operator=(ConstPtr&& o) noexcept {
    ConstPtr(std::move(o)).swap(*this);
    return *this;
  }
  ConstPtr& operator=(const T* p) noexcept {
    ConstPtr(p).swap(*this);
    return *this;
  }
  ConstPtr& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }

  void reset() noexcept { ConstPtr().swap(*this); }
  const T* detach() noexcept {
    const T* p = m_p;
    m_p = nullptr;
    return p;
  }
  void swap(ConstPtr& o) noexcept { std::swap(m_p, o.m_p); }

  const T* get() const noexcept { return m_p; }
  const T* operator->() const noexcept { return m_p; }
  const T& operator*() const noexcept { return *m_p; }
  explicit operator bool() const noexcept { return m_p != nullptr; }

  friend bool operator==(const ConstPtr& a, const ConstPtr& b) { return a.m_p == b.m_p; }
  friend bool operator!=(const ConstPtr& a, const ConstPtr& b) { return a.m_p != b.m_p; }
  friend bool operator==(const ConstPtr& a, std::nullptr_t) { return a.m_p == nullptr; }
  friend bool operator!=(const ConstPtr& a, std::nullptr_t) { return a.m_p != nullptr; }
  friend bool operator<(const ConstPtr& a, const ConstPtr& b) { return a.m_p < b.m_p; }

private:
  const T* m_p = nullptr;
};

} // namespace RefCounting

// Deletes itself when the last reference is released.
class RefObj {
public:
  template <class T> using Ptr = RefCounting::Ptr<T>;
  template <class T> using ConstPtr = RefCounting::ConstPtr<T>;

  RefObj() noexcept = default;
  RefObj(const RefObj&) = delete;
  RefObj& operator=(const RefObj&) = delete;
  virtual ~RefObj();

  // Const so that ConstPtr can hold references too.
  void addRef() const noexcept { m_refCount.fetch_add(1, std::memory_order_relaxed); }
  void release() const noexcept;
  int32_t refCount() const noexcept { return m_refCount.load(std::memory_order_relaxed); }

private:
  mutable std::atomic<int32_t> m_refCount{1};
};

// Calls onLastRefReleased instead of deleting itself, so that the object can
// revive (addRef) and schedule its removal elsewhere, e.g. on its I/O thread.
class CustomRefObj {
public:
  template <class T> using Ptr = RefCounting::Ptr<T>;
  template <class T> using ConstPtr = RefCounting::ConstPtr<T>;

  CustomRefObj() noexcept = default;
  CustomRefObj(const CustomRefObj&) = delete;
  CustomRefObj& operator=(const CustomRefObj&) = delete;
  virtual void onLastRefReleased() = 0;
  virtual ~CustomRefObj();

  void addRef() const noexcept { m_refCount.fetch_add(1, std::memory_order_relaxed); }
  void release() const;
  int32_t refCount() const noexcept { return m_refCount.load(std::memory_order_relaxed); }
  // Adds delta to the count without the last-release call and returns the
  // count before: an owner reviving or retiring the object decides by it.
  int32_t adjustRefCount(int32_t delta) const noexcept {
    return m_refCount.fetch_add(delta, std::memory_order_acq_rel);
  }

private:
  mutable std::atomic<int32_t> m_refCount{1};
};
