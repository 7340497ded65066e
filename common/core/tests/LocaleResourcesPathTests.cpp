// The prompts folder handed to the meeting SDK's configuration (the real
// meeting client module's, which sets the VoIP service's prompts at once).

#include "TestCore.h"

#include "LocaleResources.h"
#include "ResourcesManager.h"
#include "VoIPService.h"
#include "support/OwnProcess.h"

using namespace coretest;

namespace {

// Each case passes a folder to setResourcesPath and then reads the prompts path back through the
// VoIP service's resources manager. With the core started the folder must arrive there; with no
// meeting client, or a released one, the path must stay and a warning must say so. The cases start
// or release process-wide SDK objects, so each body runs in a process of its own.
class SdkAPIResourcesPathTest : public CoreTest {
protected:
  static std::string prompts() {
    return kvx::VoIPService::instance()->resourcesManager()->promptsPath();
  }
};

TEST_F(SdkAPIResourcesPathTest, ThePathReachesTheMeetingConfiguration) {
  if (!testsupport::runsInOwnProcess()) return;
  core()->start(kvx::ApplicationConfigParams());
  LogTest::ScopedCapture log(Log::EVT | Log::WRN);
  LocaleResources::setResourcesPath("/home/u/.qzv/resources/localization/de");
  // The path read back ends in a slash that the argument lacked, while the log line keeps the text
  // as it was passed.
  EXPECT_EQ("/home/u/.qzv/resources/localization/de/", prompts());
  // (KVXAPP may still log its start.)
  EXPECT_EQ((std::vector<std::string>{
                "[locale_res] setResourcesPath: /home/u/.qzv/resources/localization/de"}),
            linesStartingWith(log.handler(), "[locale_res]"));
}

TEST_F(SdkAPIResourcesPathTest, WithoutAMeetingClientNothingChanges) {
  if (!testsupport::runsInOwnProcess()) return;
  // The core is not started here, so there is no client to take the path.
  const std::string before = prompts();
  LogTest::ScopedCapture log(Log::EVT | Log::WRN);
  LocaleResources::setResourcesPath("/x");
  EXPECT_EQ(before, prompts());
  EXPECT_EQ((std::vector<std::string>{
                "[locale_res] setResourcesPath: /x",
                "[locale_res] setResourcesPath: no meeting client, the path stays"}),
            log->texts());
}

TEST_F(SdkAPIResourcesPathTest, AClientWithoutConfigurationChangesNothing) {
  if (!testsupport::runsInOwnProcess()) return;
  core()->start(kvx::ApplicationConfigParams());
  // A released meeting client has no configuration to give.
  ASSERT_TRUE(SdkAPI::instance()->meetingClient()->release());
  // Read after the release, so the comparison shows only what setResourcesPath does.
  const std::string before = prompts();
  LogTest::ScopedCapture log(Log::WRN);
  LocaleResources::setResourcesPath("/y");
  EXPECT_EQ(before, prompts());
  EXPECT_EQ((std::vector<std::string>{
                "[locale_res] setResourcesPath: no meeting client, the path stays"}),
            log->texts());
}

} // namespace
