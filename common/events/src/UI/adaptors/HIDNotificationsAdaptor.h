#pragma once

// Carries the headset's call-control buttons to the GTK main thread. No
// manager: the adaptor observes the headset controller itself, and releases
// the controller's singleton when it goes.

#include "UI/adaptors/NotificationsAdaptor.h"
#include "VideoLib/HIDController.h"

class CHIDNotificationsAdaptor final : public CNotificationsAdaptor<VideoLib::HIDNotifications> {
public:
  CHIDNotificationsAdaptor();
  ~CHIDNotificationsAdaptor() override;

  void onHIDInCall() override;
  void onHIDOffCall() override;
  void onHIDPhoneMuted() override;
  void onHIDPhoneUnmuted() override;
};
