#include "RecordedCore.h"

#include "CoreDoubles.h"
#include "SDK/SdkAPI.h"

#include <boost/asio/io_context.hpp>

#include <memory>
#include <sstream>

namespace recordedcore {
namespace {

template <class T> std::string bytes(const std::vector<T>& v) {
  std::ostringstream os;
  for (size_t i = 0; i < v.size(); ++i)
    os << (i ? "," : "") << static_cast<unsigned>(v[i]);
  return os.str();
}

// The one core: the application's manager keeps it.
class Core : public kvx::KVXApplication {
public:
  bool captureCursor(int& x, int& y, bool& shapeChanged) override {
    record("captureCursor");
    x = answers().cursorX;
    y = answers().cursorY;
    shapeChanged = answers().shapeChanged;
    return shapeChanged;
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

} // namespace

void resetCore() {
  kvx::KVXApplicationManager::release();
}

} // namespace recordedcore

namespace kvx {

std::shared_ptr<KVXApplication> createApplication() {
  // The session's calls go to this recorder, and the facade is set up once
  // over the meeting client stand-in, on an io_context nobody runs (kept for
  // the process: the facade's analytics timer stays armed on it).
  coredoubles::setRecorder([](const std::string& call) { recordedcore::record(call); });
  static bool sdk = SdkAPI::instance()->init(new boost::asio::io_context, nullptr);
  (void)sdk;
  coredoubles::answers().clientStarted = true;
  // The facade keeps the session from its first fill on.
  SdkAPI::session();
  return std::make_shared<recordedcore::Core>();
}

} // namespace kvx
