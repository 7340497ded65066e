/*
 * Holds the logging shared by the adaptor templates, kept out of the header so that instances use
 * one copy.
 */
#include "UI/adaptors/NotificationsAdaptor.h"

namespace events_detail {

void logSubscriberFailure(const char* what) {
  VXLOG(Log::FLT, "Notification subscriber threw: %s", what);
}

void logNotReady(NotReady when) {
  // The direct sPrint calls below bypass VXLOG to supply a fixed position, so the level is tested
  // by hand.
  if (!Log::Logger::isEnabled(Log::FLT)) return;
  static const char* const position = "common/UI/adaptors/NotificationsAdaptor";
  if (when == NotReadyForSubscription)
    Log::Logger::sPrint(Log::FLT, position, 82,
                        "Notifications adaptor is not ready for subscription");
  else
    Log::Logger::sPrint(Log::FLT, position, 91,
                        "Notifications adaptor is not ready for un-subscription");
}

} // namespace events_detail
