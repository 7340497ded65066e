// A service made while the program's statics are being made, in a source
// other than the engine's own: its constructor must not read a value of
// another source that may not be made yet (the order between sources is the
// linker's; this source's statics are made before the engine library's).

#include "VoIPService.h"

#include <gtest/gtest.h>

namespace {

class StaticService : public kvx::VoIPService {
public:
  StaticService() = default;
};

// Made before main, before the engine library's own statics.
StaticService staticService;

TEST(VoIPServiceStartOrder, AServiceMadeBeforeMainHasTheEngineVersion) {
  EXPECT_EQ("0.4.74", staticService.getAppVersion());
  const Utils::Version v = kvx::VoIPService::version();
  EXPECT_EQ(0, v.majorNumber());
  EXPECT_EQ(4, v.minorNumber());
  EXPECT_EQ(74u, v.buildNumber());
}

} // namespace
