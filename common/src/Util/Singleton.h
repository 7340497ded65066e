#pragma once

// One instance of T per process, created empty on first use and destroyed
// at exit.

namespace Util {

template <class T> class Singleton {
public:
  static T& instance() {
    static T object;
    return object;
  }
};

} // namespace Util
