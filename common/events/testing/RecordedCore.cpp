#include "RecordedCore.h"

#include "Log/Log.h"
#include "SDK/SdkAPI.h"
#include "UI/adaptors/FileStorageNotificationsAdaptor.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace recordedcore {
namespace {

std::mutex& mutex() {
  static std::mutex m;
  return m;
}
std::vector<std::string>& log() {
  static std::vector<std::string> l;
  return l;
}

template <class T> std::string bytes(const std::vector<T>& v) {
  std::ostringstream os;
  for (size_t i = 0; i < v.size(); ++i)
    os << (i ? "," : "") << static_cast<unsigned>(v[i]);
  return os.str();
}

// The one core: the application's manager keeps it.
class Core : public kvx::KVXApplication {
public:
  void captureCursor(int& x, int& y, bool& shapeChanged) override {
    record("captureCursor");
    x = answers().cursorX;
    y = answers().cursorY;
    shapeChanged = answers().shapeChanged;
  }
  void captureCursorImage(std::vector<unsigned char>& image, int& hotX, int& hotY) override {
    record("captureCursorImage");
    image = answers().cursorImage;
    hotX = answers().hotX;
    hotY = answers().hotY;
  }
  int getClipboard(std::vector<unsigned char>& data, std::vector<unsigned char>&) override {
    record("getClipboard");
    data.insert(data.end(), answers().clipboard.begin(), answers().clipboard.end());
    return answers().clipboardType;
  }
  void setClipboard(int type, const std::vector<unsigned char>& data,
                    const std::vector<unsigned char>& contentType) override {
    record("setClipboard " + std::to_string(type) + " [" + bytes(data) + "] [" +
           bytes(contentType) + "]");
  }
  void keyboardEvent(const std::string& characters, int keyCode, bool keyDown, bool autorepeat,
                     unsigned modifiers) override {
    std::ostringstream os;
    os << "keyboardEvent '" << characters << "' " << keyCode << " " << keyDown << " " << autorepeat
       << " " << modifiers;
    record(os.str());
  }
  void mouseEvent(int type, int button, int clicks, int x, int y, unsigned modifiers) override {
    std::ostringstream os;
    os << "mouseEvent " << type << " " << button << " " << clicks << " " << x << " " << y << " "
       << modifiers;
    record(os.str());
  }
  void wheelEvent(int deltaX, int deltaY, unsigned modifiers) override {
    std::ostringstream os;
    os << "wheelEvent " << deltaX << " " << deltaY << " " << modifiers;
    record(os.str());
  }
  void directorPromoteStatus(unsigned status, const tvrq::types::SessionId& first,
                             const tvrq::types::SessionId& second) override {
    std::ostringstream os;
    os << "directorPromoteStatus " << status << " " << first << " " << second;
    record(os.str());
  }
  void updateSnapshot(const unsigned char* pixels, int width, int height,
                      const tvrq::types::Rect& area, unsigned char flags,
                      const std::vector<tvrq::types::Rect>& changed) override {
    std::ostringstream os;
    os << "updateSnapshot " << static_cast<const void*>(pixels) << " " << width << " " << height
       << " " << area.left << "," << area.top << "," << area.width << "," << area.height << " "
       << static_cast<unsigned>(flags) << " " << changed.size();
    record(os.str());
  }
  void updateCursorPosition(const std::vector<std::pair<int, int>>& positions) override {
    std::ostringstream os;
    os << "updateCursorPosition";
    for (const auto& p : positions)
      os << " " << p.first << ":" << p.second;
    record(os.str());
  }
  void updateCursorImage(const std::vector<unsigned char>& image, int first, int second) override {
    record("updateCursorImage [" + bytes(image) + "] " + std::to_string(first) + " " +
           std::to_string(second));
  }
  unsigned long cpuUsage() override {
    record("cpuUsage");
    return answers().cpuUsage;
  }
  void resetCPUUsage() override { record("resetCPUUsage"); }
};

std::unique_ptr<kvx::KVXApplicationManager>& managerSlot() {
  static std::unique_ptr<kvx::KVXApplicationManager> m;
  return m;
}

// The headset controller's state.
std::vector<VideoLib::IHIDObserver*>& observers() {
  static std::vector<VideoLib::IHIDObserver*> o;
  return o;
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
  static Answers a;
  return a;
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

void resetCore() {
  kvx::KVXApplicationManager::release();
}

} // namespace recordedcore

namespace kvx {

KVXApplication::KVXApplication() = default;
KVXApplication::~KVXApplication() = default;

KVXApplicationManager* KVXApplicationManager::instance() {
  // The core's members use the recorder's state until they are gone: build
  // that state first, so that it is destroyed after a core left for exit.
  recordedcore::mutex();
  recordedcore::log();
  recordedcore::observers();
  recordedcore::controllerSlot();
  recordedcore::controllersBuilt();
  std::unique_ptr<KVXApplicationManager>& slot = recordedcore::managerSlot();
  if (!slot) slot.reset(new KVXApplicationManager);
  return slot.get();
}

void KVXApplicationManager::release() {
  recordedcore::managerSlot().reset();
}

KVXApplication* KVXApplicationManager::application() {
  if (!_application) _application = std::make_shared<recordedcore::Core>();
  return _application.get();
}

} // namespace kvx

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

namespace tvrq {
namespace meeting {

types::SessionId MeetingScreenSharingFeature::getPresenterId() const {
  recordedcore::record("getPresenterId");
  return recordedcore::answers().presenterId;
}

boost::shared_ptr<MeetingAttendeeReadonly>
MeetingAttendeeFeature::getAttendee(types::SessionId id) {
  recordedcore::record("getAttendee " + std::to_string(id));
  if (!recordedcore::answers().presenterKnown) return nullptr;
  // Only its presence is read: an owner-less pointer to a stand-in object.
  static char standIn;
  return boost::shared_ptr<MeetingAttendeeReadonly>(
      boost::shared_ptr<void>(), reinterpret_cast<MeetingAttendeeReadonly*>(&standIn));
}

MeetingScreenSharingFeature* MeetingSessionProxy::screen() {
  static MeetingScreenSharingFeature feature;
  return &feature;
}

MeetingAttendeeFeature* MeetingSessionProxy::attendees() {
  static MeetingAttendeeFeature feature;
  return &feature;
}

} // namespace meeting
} // namespace tvrq

boost::shared_ptr<tvrq::meeting::MeetingSessionProxy> SdkAPI::activeSession() {
  recordedcore::record("activeSession");
  if (!recordedcore::answers().activeSession) return nullptr;
  static boost::shared_ptr<tvrq::meeting::MeetingSessionProxy> session(
      new tvrq::meeting::MeetingSessionProxy);
  return session;
}
