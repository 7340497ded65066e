#pragma once

// The one component object of T of the process (a facade or module of the
// public API), built by Builder<T>::create() on first use and kept until
// process exit.

#include <boost/shared_ptr.hpp>

namespace tvrq {

// Each component's unit defines create() for its T.
template <class T> struct Builder { static boost::shared_ptr<T> create(); };

template <class T> class ComponentCache {
public:
  // The object, built on the first call; later calls return the same one.
  static boost::shared_ptr<T> get() {
    if (!_obj) _obj = Builder<T>::create();
    return _obj;
  }

private:
  static boost::shared_ptr<T> _obj;
};

template <class T> boost::shared_ptr<T> ComponentCache<T>::_obj;

} // namespace tvrq
