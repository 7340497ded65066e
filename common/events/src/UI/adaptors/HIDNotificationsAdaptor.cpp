/*
 * Posts headset call-control events from the HID controller to the GTK main thread, registering
 * with the controller directly instead of through a manager.
 */
#include "UI/adaptors/HIDNotificationsAdaptor.h"

typedef VideoLib::HIDNotifications N;

CHIDNotificationsAdaptor::CHIDNotificationsAdaptor() {
  VXLOG(Log::DBG, "CHIDNotificationsAdaptor created %p", static_cast<void*>(this));
  // Last: the controller may call from its own thread at once.
  VideoLib::HIDController::instance()->add(this);
}

CHIDNotificationsAdaptor::~CHIDNotificationsAdaptor() {
  // Removal comes before release() because it needs the controller, and before the base destructor
  // clears the subscriber set that callbacks use.
  VideoLib::HIDController::instance()->remove(this);
  VideoLib::HIDController::release();
  VXLOG(Log::DBG, "CHIDNotificationsAdaptor destroyed %p", static_cast<void*>(this));
}

void CHIDNotificationsAdaptor::onHIDInCall() {
  forward(&N::onHIDInCall);
}
void CHIDNotificationsAdaptor::onHIDOffCall() {
  forward(&N::onHIDOffCall);
}
void CHIDNotificationsAdaptor::onHIDPhoneMuted() {
  forward(&N::onHIDPhoneMuted);
}
void CHIDNotificationsAdaptor::onHIDPhoneUnmuted() {
  forward(&N::onHIDPhoneUnmuted);
}
