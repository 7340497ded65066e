#pragma once

// Lets boost::bind and boost::mem_fn call members through a counted pointer,
// so that a bound call keeps its object alive (found by argument lookup).

#include "Exception/RefObj.h"

namespace RefCounting {

template <class T> T* get_pointer(const Ptr<T>& p) {
  return p.get();
}
template <class T> const T* get_pointer(const ConstPtr<T>& p) {
  return p.get();
}

} // namespace RefCounting
