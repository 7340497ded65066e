// The implementation comes from the linked boost_stacktrace_backtrace library,
// so libbacktrace's own header (private to gcc) is not needed here.
#ifndef BOOST_STACKTRACE_LINK
#define BOOST_STACKTRACE_LINK
#endif

#include "Utils/functions.h"

#include <boost/stacktrace.hpp>

#include <sstream>

namespace Utils {

std::string getStackTrace() {
  std::ostringstream os;
  os << boost::stacktrace::stacktrace();
  return os.str();
}

} // namespace Utils
