/*
 * Writes the guard's failure line here, so the template header needs no Log.h.
 */
#include "TR3/Delegates/DelegateGuard.h"

#include "Log/Log.h"

namespace kvx {
namespace delegates {

void logFailure(const char* event, const char* what) {
  VXLOG(Log::FLT, "Delegate %s: an observer threw: %s", event, what);
}

} // namespace delegates
} // namespace kvx
