#pragma once

// The SDK's web services for the tray programs' contact suites, as the
// program starts them: the deployment names the scripted web API (its
// contact lists, tests/peers/http) and its client, and the SDK runs on a
// loop of the test. Once per process: the suites that use it run their
// cases in processes of their own.

#include "ContactsFixture.h"

#include "ASIO/Processor.h"
#include "Mootline/Deployment.h"
#include "SDK/SdkAPI.h"

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <fstream>
#include <memory>
#include <string>

namespace traytest {

class TrayWebApi {
public:
  TrayWebApi() {
    const std::string deployment = conf.file("deployment.json");
    std::ofstream(deployment) << R"({"web_api":")" << web.peer.baseUrl() << R"(","client_app_id":")"
                              << RestTest::ClientId << R"(","client_secret":")"
                              << RestTest::ClientSecret << R"("})";
    env.reset(new testsupport::ScopedEnv("VX_DEPLOYMENT", deployment.c_str()));
    os::reload_deployment();
    loop.start();
    loop.wait4Run();
  }
  ~TrayWebApi() {
    if (m_started) SdkAPI::instance()->shutdown();
    loop.stop(true);
  }
  // Starts the SDK and its web services; false when either failed.
  bool start() {
    m_started = SdkAPI::instance()->init(&loop.ioService(), nullptr);
    return m_started && SdkAPI::instance()->services();
  }

  contactstest::ContactsPeer web;
  testsupport::TempDir conf;
  std::unique_ptr<testsupport::ScopedEnv> env;
  ASIO::Processor loop{"tray-sdk"};

private:
  bool m_started = false;
};

} // namespace traytest
