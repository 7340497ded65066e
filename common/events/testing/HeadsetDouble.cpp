// The event path's own stand-in for the headset controller: it records its
// observers (so a test can press the headset's buttons, which the real
// controller never raises here), how many controllers were built, and can
// refuse an observer once, to fail the wiring half way.

#include "RecordedCore.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace recordedcore {
namespace {

std::mutex& headsetMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

std::vector<VideoLib::IHIDObserver*>& observers() {
  static std::vector<VideoLib::IHIDObserver*>* o = new std::vector<VideoLib::IHIDObserver*>;
  return *o;
}
VideoLib::HIDController*& controllerSlot() {
  static VideoLib::HIDController* c = nullptr;
  return c;
}
int& controllersBuilt() {
  static int n = 0;
  return n;
}

} // namespace

std::vector<VideoLib::IHIDObserver*> headsetObservers() {
  std::lock_guard<std::mutex> lock(headsetMutex());
  return observers();
}

bool headsetControllerExists() {
  std::lock_guard<std::mutex> lock(headsetMutex());
  return controllerSlot() != nullptr;
}

int headsetControllersBuilt() {
  std::lock_guard<std::mutex> lock(headsetMutex());
  return controllersBuilt();
}

} // namespace recordedcore

namespace VideoLib {

HIDController::HIDController() {
  ++recordedcore::controllersBuilt();
}
HIDController::~HIDController() = default;

HIDController* HIDController::instance() {
  std::lock_guard<std::mutex> lock(recordedcore::headsetMutex());
  HIDController*& c = recordedcore::controllerSlot();
  if (!c) c = new HIDController;
  return c;
}

void HIDController::release() {
  HIDController* c = nullptr;
  {
    std::lock_guard<std::mutex> lock(recordedcore::headsetMutex());
    std::swap(c, recordedcore::controllerSlot());
  }
  recordedcore::record("HIDController::release");
  delete c;
}

void HIDController::add(IHIDObserver* observer) {
  if (recordedcore::answers().failHeadsetAdd.exchange(false))
    throw std::runtime_error("headset controller refused the observer");
  {
    std::lock_guard<std::mutex> lock(recordedcore::headsetMutex());
    recordedcore::observers().push_back(observer);
  }
  recordedcore::record("HIDController::add");
}

void HIDController::remove(IHIDObserver* observer) {
  {
    std::lock_guard<std::mutex> lock(recordedcore::headsetMutex());
    std::vector<IHIDObserver*>& o = recordedcore::observers();
    o.erase(std::remove(o.begin(), o.end(), observer), o.end());
  }
  recordedcore::record("HIDController::remove");
}

} // namespace VideoLib
