#pragma once

// What the session-bound suites share: a started application core over the
// core's recording doubles (in a process of its own: it starts the SDK), a
// recording tray window for the UI events, and the recorded calls of one
// facade.

#include "TestCore.h"

#include "SDK/SdkAPI.h"
#include "UI/IncompleteAppUI.h"
#include "UIValue/TextConvert.h"
#include "support/OwnProcess.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <memory>
#include <string>
#include <vector>

namespace sessioncore {

inline std::string jsonText(const sciter::value& v) {
  return aux::w2utf(v.to_string(sciter::ConvertJsonLiteral));
}

// The recorded calls that begin with the prefix ("video.", "voip.", ...).
inline std::vector<std::string> callsOf(const std::vector<std::string>& prefixes) {
  std::vector<std::string> out;
  for (const std::string& c : coredoubles::calls())
    for (const std::string& p : prefixes)
      if (c.rfind(p, 0) == 0 && c != "session.isActive") out.push_back(c);
  return out;
}

// The tray window while in scope: records the events raised through it.
class RecordingUI : public IncompleteAppUI {
public:
  RecordingUI() {
    IAppUI::c_xInstance = this;
    IAppUI::c_xStatus.setStatus(UIStatus::Ready);
  }
  ~RecordingUI() override { IAppUI::c_xInstance = nullptr; }
  void sendEvent(const std::u16string& name, const sciter::value& data) override {
    events.push_back(aux::w2utf(name) + " " + jsonText(data));
  }
  std::vector<std::string> events;
};

// A started core with a meeting session; cases begin with
// `if (!testsupport::runsInOwnProcess()) return;`.
class SessionTest : public coretest::CoreTest {
protected:
  void SetUp() override {
    CoreTest::SetUp();
    if (!testsupport::isOwnProcessChild()) return;
    m_home.reset(new testsupport::ScopedEnv("Home", m_dir.path().c_str()));
    coretest::core()->start(kvx::ApplicationConfigParams());
    ASSERT_TRUE(SdkAPI::session() != nullptr);
    coredoubles::clearCalls();
  }
  testsupport::TempDir m_dir;
  std::unique_ptr<testsupport::ScopedEnv> m_home;
};

} // namespace sessioncore
