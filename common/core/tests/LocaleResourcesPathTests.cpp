// The prompts folder handed to the meeting SDK's configuration.

#include "Support/TestCore.h"

#include "LocaleResources.h"
#include "support/OwnProcess.h"

using namespace coretest;

namespace {

class SdkAPIResourcesPathTest : public CoreTest {};

TEST_F(SdkAPIResourcesPathTest, ThePathReachesTheMeetingConfiguration) {
  if (!testsupport::runsInOwnProcess()) return;
  core()->start(kvx::ApplicationConfigParams());
  coredoubles::clearCalls();
  LogTest::ScopedCapture log(Log::EVT | Log::WRN);
  LocaleResources::setResourcesPath("/home/u/.qzv/resources/localization/de");
  EXPECT_EQ(
      (std::vector<std::string>{"config.setPromptsPath /home/u/.qzv/resources/localization/de"}),
      coredoubles::calls());
  // (KVXAPP may still log its start.)
  EXPECT_EQ((std::vector<std::string>{
                "[locale_res] setResourcesPath: /home/u/.qzv/resources/localization/de"}),
            linesStartingWith(log.handler(), "[locale_res]"));
}

TEST_F(SdkAPIResourcesPathTest, WithoutAMeetingClientNothingChanges) {
  if (!testsupport::runsInOwnProcess()) return;
  LogTest::ScopedCapture log(Log::EVT | Log::WRN);
  LocaleResources::setResourcesPath("/x");
  EXPECT_TRUE(coredoubles::calls().empty());
  EXPECT_EQ((std::vector<std::string>{
                "[locale_res] setResourcesPath: /x",
                "[locale_res] setResourcesPath: no meeting client, the path stays"}),
            log->texts());
}

TEST_F(SdkAPIResourcesPathTest, AClientWithoutConfigurationChangesNothing) {
  if (!testsupport::runsInOwnProcess()) return;
  core()->start(kvx::ApplicationConfigParams());
  coredoubles::answers().hasConfiguration = false;
  coredoubles::clearCalls();
  LogTest::ScopedCapture log(Log::WRN);
  LocaleResources::setResourcesPath("/y");
  EXPECT_TRUE(coredoubles::calls().empty());
  EXPECT_EQ(1u, log->texts().size());
}

} // namespace
