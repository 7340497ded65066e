#pragma once

// Intrusive reference counting for the layer's shared objects (modules,
// mixers, factories). A new object has no reference; the first RefPtr takes
// one.

#include <atomic>
#include <utility>

namespace vxmedia {

class RefCountInterface {
public:
  virtual void AddRef() const = 0;
  virtual void Release() const = 0;

protected:
  virtual ~RefCountInterface() = default;
};

// Implements the count for T (which derives from RefCountInterface).
template <class T> class RefCounted : public T {
public:
  template <class... Args> explicit RefCounted(Args&&... args) : T(std::forward<Args>(args)...) {}
  void AddRef() const override { m_refs.fetch_add(1, std::memory_order_relaxed); }
  void Release() const override {
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

private:
  mutable std::atomic<int> m_refs{0};
};

template <class T> class RefPtr {
public:
  RefPtr() = default;
  RefPtr(std::nullptr_t) {}
  RefPtr(T* p) : m_p(p) {
    if (m_p) m_p->AddRef();
  }
  RefPtr(const RefPtr& o) : RefPtr(o.m_p) {}
  template <class U> RefPtr(const RefPtr<U>& o) : RefPtr(o.get()) {}
  RefPtr(RefPtr&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
  ~RefPtr() {
    if (m_p) m_p->Release();
  }
  RefPtr& operator=(RefPtr o) noexcept {
    std::swap(m_p, o.m_p);
    return *this;
  }
  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  T& operator*() const { return *m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  bool operator==(const RefPtr& o) const { return m_p == o.m_p; }
  bool operator!=(const RefPtr& o) const { return m_p != o.m_p; }

private:
  T* m_p = nullptr;
};

template <class T, class... Args> RefPtr<T> makeRef(Args&&... args) {
  return RefPtr<T>(new RefCounted<T>(std::forward<Args>(args)...));
}

} // namespace vxmedia
