#include "MediaDispatcher.h"

namespace kvx {

namespace {
// Any non-null address serves as the token.
char g_activityToken;
} // namespace

void* startProcessActivity() {
  return &g_activityToken;
}

void finishProcessActivity(void*) {}

} // namespace kvx
