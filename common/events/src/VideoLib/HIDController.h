#pragma once

// The headset (HID) controller as the event wiring uses it: one process-wide
// controller that reports call-control buttons to its observers on whatever
// thread raises them. Declared here; defined with the video library.

namespace VideoLib {

class IHIDObserver {
public:
  virtual ~IHIDObserver() = default;
  virtual void onHIDInCall() = 0;
  virtual void onHIDOffCall() = 0;
  virtual void onHIDPhoneMuted() = 0;
  virtual void onHIDPhoneUnmuted() = 0;
};

// The UI side of the headset events: empty bodies.
class HIDNotifications : public IHIDObserver {
public:
  void onHIDInCall() override {}
  void onHIDOffCall() override {}
  void onHIDPhoneMuted() override {}
  void onHIDPhoneUnmuted() override {}
};

class HIDController {
public:
  // Creates the controller on first use.
  static HIDController* instance();
  // Destroys the controller; a later instance() builds a new one.
  static void release();

  void add(IHIDObserver* observer);
  void remove(IHIDObserver* observer);

private:
  HIDController();
  ~HIDController();
};

} // namespace VideoLib
