#include "UI/adaptors/NotificationsAdaptor.h"

namespace events_detail {

void logSubscriberFailure(const char* what) {
  VXLOG(Log::FLT, "Notification subscriber threw: %s", what);
}

} // namespace events_detail
