#include "RecordedApp.h"

#include "Events/SessionNotifications.h"
#include "Events/Subscriber.h"
#include "SDK/SdkAPI.h"
#include "UIValue/TextConvert.h"

#include "support/Transcript.h"

#include <chrono>

namespace recorded {
namespace {

// The calls from every thread, in order, waited for without polling.
testsupport::Transcript& log() {
  static testsupport::Transcript t;
  return t;
}

} // namespace

void record(const std::string& call) {
  log().add(call);
}

void setListener(std::function<void(const std::string&)> l) {
  log().setListener(std::move(l));
}

std::vector<std::string> calls() {
  return log().lines();
}

void clearCalls() {
  log().clear();
}

bool waitCalls(size_t count, int timeoutMs) {
  return log().waitUntil([&](const std::vector<std::string>& all) { return all.size() >= count; },
                         std::chrono::milliseconds(timeoutMs));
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
