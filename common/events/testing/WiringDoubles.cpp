// The wiring's stand-ins for the event path's tests and the core's: the
// call recorder, the headset controller and the file-storage adaptor.

#include "RecordedCore.h"

#include "CoreDoubles.h"
#include "Log/Log.h"
#include "UI/adaptors/FileStorageNotificationsAdaptor.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace recordedcore {
namespace {

// The recorder's state is never destroyed: a core left for exit uses it
// while the process's statics go.
std::mutex& mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::vector<std::string>& log() {
  static std::vector<std::string>* l = new std::vector<std::string>;
  return *l;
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

void record(const std::string& call) {
  std::lock_guard<std::mutex> lock(mutex());
  log().push_back(call);
}

std::vector<std::string> calls() {
  std::lock_guard<std::mutex> lock(mutex());
  return log();
}

void clearCalls() {
  std::lock_guard<std::mutex> lock(mutex());
  log().clear();
}

Answers& answers() {
  static Answers* a =
      new Answers(coredoubles::answers().sessionActive, coredoubles::answers().presenterId,
                  coredoubles::answers().presenterKnown);
  return *a;
}

std::vector<VideoLib::IHIDObserver*> headsetObservers() {
  std::lock_guard<std::mutex> lock(mutex());
  return observers();
}

bool headsetControllerExists() {
  std::lock_guard<std::mutex> lock(mutex());
  return controllerSlot() != nullptr;
}

int headsetControllersBuilt() {
  std::lock_guard<std::mutex> lock(mutex());
  return controllersBuilt();
}

} // namespace recordedcore

namespace VideoLib {

HIDController::HIDController() {
  ++recordedcore::controllersBuilt();
}
HIDController::~HIDController() = default;

HIDController* HIDController::instance() {
  std::lock_guard<std::mutex> lock(recordedcore::mutex());
  HIDController*& c = recordedcore::controllerSlot();
  if (!c) c = new HIDController;
  return c;
}

void HIDController::release() {
  HIDController* c = nullptr;
  {
    std::lock_guard<std::mutex> lock(recordedcore::mutex());
    std::swap(c, recordedcore::controllerSlot());
    recordedcore::log().push_back("HIDController::release");
  }
  delete c;
}

void HIDController::add(IHIDObserver* observer) {
  if (recordedcore::answers().failHeadsetAdd.exchange(false))
    throw std::runtime_error("headset controller refused the observer");
  std::lock_guard<std::mutex> lock(recordedcore::mutex());
  recordedcore::observers().push_back(observer);
  recordedcore::log().push_back("HIDController::add");
}

void HIDController::remove(IHIDObserver* observer) {
  std::lock_guard<std::mutex> lock(recordedcore::mutex());
  std::vector<IHIDObserver*>& o = recordedcore::observers();
  o.erase(std::remove(o.begin(), o.end(), observer), o.end());
  recordedcore::log().push_back("HIDController::remove");
}

} // namespace VideoLib

// Logs its life as the wiring's own members do, for the construction tests.
CFileStorageNotificationsAdaptor::CFileStorageNotificationsAdaptor() {
  VXLOG(Log::DBG, "CFileStorageNotificationsAdaptor created %p", static_cast<void*>(this));
  recordedcore::record("CFileStorageNotificationsAdaptor created");
}

CFileStorageNotificationsAdaptor::~CFileStorageNotificationsAdaptor() {
  VXLOG(Log::DBG, "CFileStorageNotificationsAdaptor destroyed %p", static_cast<void*>(this));
  recordedcore::record("CFileStorageNotificationsAdaptor destroyed");
}
