#include "Exception/RefObj.h"

RefObj::~RefObj() = default;

void RefObj::release() const noexcept {
  // acq_rel: the deleting thread must see every write made through the other
  // references before they were released.
  if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) <= 1) delete this;
}

CustomRefObj::~CustomRefObj() = default;

void CustomRefObj::release() const {
  if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
    const_cast<CustomRefObj*>(this)->onLastRefReleased();
}
