#include "RecordedApp.h"

#include "Events/SessionNotifications.h"
#include "Events/Subscriber.h"
#include "SDK/SdkAPI.h"
#include "UIValue/TextConvert.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace recorded {
namespace {

std::mutex& mutex() {
  static std::mutex m;
  return m;
}
std::condition_variable& cond() {
  static std::condition_variable c;
  return c;
}
std::vector<std::string>& log() {
  static std::vector<std::string> l;
  return l;
}

std::function<void(const std::string&)>& listener() {
  static std::function<void(const std::string&)> l;
  return l;
}

} // namespace

// The listener runs with the mutex held, so it must not call record(), calls() or another function
// here that locks; the mutex is not recursive.
void record(const std::string& call) {
  std::lock_guard<std::mutex> lock(mutex());
  log().push_back(call);
  if (listener()) listener()(call);
  cond().notify_all();
}

void setListener(std::function<void(const std::string&)> l) {
  std::lock_guard<std::mutex> lock(mutex());
  listener() = std::move(l);
}

std::vector<std::string> calls() {
  std::lock_guard<std::mutex> lock(mutex());
  return log();
}

void clearCalls() {
  std::lock_guard<std::mutex> lock(mutex());
  log().clear();
}

bool waitCalls(size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex());
  // False when the time runs out first; the count is of lines now in the log, so clearCalls()
  // starts it anew.
  return cond().wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [&] { return log().size() >= count; });
}

Answers& answers() {
  static Answers a;
  return a;
}

void RecordingUI::applyCommandLine(sciter::value& commandLine) {
  record("applyCommandLine " + aux::w2utf(commandLine.to_string(sciter::ConvertJsonLiteral)));
}

} // namespace recorded

// The null object: records what reached it.
class IncompleteAppUI : public recorded::RecordingUI {
public:
  void showSplashScreen() override { recorded::record("incomplete showSplashScreen"); }
  void applyCommandLine(sciter::value&) override {
    recorded::record("incomplete applyCommandLine");
  }
  void notifyAppActivated(bool) override { recorded::record("incomplete notifyAppActivated"); }
  bool isBusy() override { return true; }
};

IAppUI* IAppUI::c_xInstance = nullptr;
UIStatus IAppUI::c_xStatus;

IAppUI::~IAppUI() {
  // The status is shared, so destroying one UI object sends instance() back to the null object.
  c_xStatus.setStatus(UIStatus::NotReady);
}

void UIStatus::setStatus(StatusEnum status) {
  _status = status;
}

IAppUI* IAppUI::instance() {
  if (c_xInstance && c_xStatus.status() == UIStatus::Ready) return c_xInstance;
  return incomplete();
}

IncompleteAppUI* IAppUI::incomplete() {
  static IncompleteAppUI* ui = new IncompleteAppUI;
  return ui;
}
