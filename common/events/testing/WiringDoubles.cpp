// The wiring's stand-ins for the event path's tests and the core's: the
// call recorder and the file-storage adaptor. The headset controller's
// stand-in (HeadsetDouble.cpp) serves the event path's own tests only; the
// others take the real controller.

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

} // namespace recordedcore

// Logs its life as the wiring's own members do, for the construction tests.
CFileStorageNotificationsAdaptor::CFileStorageNotificationsAdaptor() {
  VXLOG(Log::DBG, "CFileStorageNotificationsAdaptor created %p", static_cast<void*>(this));
  recordedcore::record("CFileStorageNotificationsAdaptor created");
}

CFileStorageNotificationsAdaptor::~CFileStorageNotificationsAdaptor() {
  VXLOG(Log::DBG, "CFileStorageNotificationsAdaptor destroyed %p", static_cast<void*>(this));
  recordedcore::record("CFileStorageNotificationsAdaptor destroyed");
}
