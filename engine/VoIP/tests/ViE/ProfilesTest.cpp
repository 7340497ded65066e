// Bitrate and frame-rate profiles: classification by height, layer sizes
// and rates from the class table, peer-to-peer top layers and the
// environment overrides.

#include "ViE/Profile.h"
#include "VoIPException.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

namespace {

using namespace kvx::ViE;
using testsupport::ScopedEnv;

// No override leaks in from the machine running the tests.
struct CleanEnv {
  // A null value stands for unset, so lookups fall back to the built-in table. A test makes this
  // its first local: the overrides of its inner blocks then end while these guards still hold.
  ScopedEnv a{"VX_BITRATE_180P", nullptr}, b{"VX_BITRATE_360P", nullptr},
      c{"VX_BITRATE_720P", nullptr}, d{"VX_BITRATE_1080P", nullptr}, e{"VX_VIDEO_FPS", nullptr};
};

// The first five fields are the arguments of find and the last five the expected result. Rows are
// filled by position, so a field moved here silently shifts the meaning of every row.
struct Layer {
  uint32_t w, h, fps;
  int quality;
  bool p2p;
  Profile::Type type;
  uint32_t outW, outH, min, max;
};

TEST(ViEProfiles, FindTable) {
  CleanEnv clean;
  // Quality 0 keeps the picture's size. For 1280x720, quality 1 halves each side to 640x360 and
  // quality 2 quarters it to 320x180. 640x480 keeps its size at quality 1 too, so that row still
  // takes the peer-to-peer rates 700 to 950, and quality 2 halves it to 320x240. A 720x720 picture
  // is divided by three for its 240x240 layer.
  const Layer rows[] = {
      {1280, 720, 30, 0, false, Profile::High, 1280, 720, 350, 600},
      {1280, 720, 30, 1, false, Profile::High, 640, 360, 180, 240},
      {1280, 720, 30, 2, false, Profile::High, 320, 180, 100, 150},
      {1280, 720, 30, 1, true, Profile::High, 640, 360, 180, 240}, // lower layers: no p2p
      {640, 480, 30, 0, false, Profile::Normal, 640, 480, 200, 350},
      {640, 480, 30, 1, true, Profile::Normal, 640, 480, 700, 950},
      {640, 480, 30, 2, false, Profile::Normal, 320, 240, 120, 180},
      {1920, 1080, 30, 0, true, Profile::High, 1920, 1080, 1200, 1600},
      {1920, 1080, 30, 0, false, Profile::High, 1920, 1080, 350, 600}, // never Top
      {320, 240, 15, 0, false, Profile::Low, 320, 240, 120, 240},
      {320, 240, 15, 2, true, Profile::Low, 320, 240, 350, 600}, // any quality is Low's own
      // Class borders of a non-square picture: 360 and 600 lines.
      {640, 359, 30, 0, false, Profile::Low, 640, 359, 120, 240},
      {640, 360, 30, 0, false, Profile::Normal, 640, 360, 200, 350},
      {480, 360, 30, 0, false, Profile::Normal, 480, 360, 200, 350},
      {1066, 599, 30, 0, false, Profile::Normal, 1066, 599, 200, 350},
      {1066, 600, 30, 0, false, Profile::High, 1066, 600, 350, 600},
      // Square pictures: borders 480 and 810; the 180p layer is 240x240.
      {479, 479, 30, 0, false, Profile::Low, 479, 479, 120, 240},
      {480, 480, 30, 0, false, Profile::Normal, 480, 480, 200, 350},
      {720, 720, 30, 0, false, Profile::Normal, 720, 720, 200, 350},
      {720, 720, 30, 2, false, Profile::Normal, 240, 240, 120, 180},
      {810, 810, 30, 0, false, Profile::High, 810, 810, 350, 600},
  };
  for (const Layer& r : rows) {
    // All rows share the same assertions, so a failure can be told apart only by this label, for
    // example "1280x720 q1 p2p".
    SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h) + " q" +
                 std::to_string(r.quality) + (r.p2p ? " p2p" : ""));
    const Profile p =
        Profile::find(r.w, r.h, r.fps, static_cast<FlowQuality::Type>(r.quality), r.p2p);
    EXPECT_EQ(r.type, p.type());
    EXPECT_EQ(r.outW, p.width());
    EXPECT_EQ(r.outH, p.height());
    EXPECT_EQ(r.min, p.minBitrate());
    EXPECT_EQ(r.max, p.maxBitrate());
    EXPECT_EQ(r.fps, p.framerate()) << "the caller's rate";
  }
}

// The constructor takes the class as given, which is how Top is reached here: find classes even a
// 1920x1080 picture as High.
TEST(ViEProfiles, DirectProfilesAndStrings) {
  CleanEnv clean;
  // The 180p layer of 1920x1080 is a sixth of each side: 1920 / 6 = 320 and 1080 / 6 = 180.
  const Profile top(Profile::Top, 1920, 1080, 30, FlowQuality::Q180p, false);
  EXPECT_EQ(320u, top.width());
  EXPECT_EQ(180u, top.height());
  EXPECT_EQ(150u, top.minBitrate());
  EXPECT_EQ(180u, top.maxBitrate());
  EXPECT_EQ("ViE::Profile(Top): bitrate=[150,180], fr=30", top.toString());
  // A third of 1920 gives 640. With the peer-to-peer flag Top's 360p layer spans 240 to 460, while
  // the same layer of High stays at 180 to 240 in the table above.
  const Profile top360(Profile::Top, 1920, 1080, 30, FlowQuality::Q360p, true);
  EXPECT_EQ(640u, top360.width());
  EXPECT_EQ(240u, top360.minBitrate());
  EXPECT_EQ(460u, top360.maxBitrate());
  const Profile topTop(Profile::Top, 1920, 1080, 25, FlowQuality::Q720p, true);
  EXPECT_EQ(2000u, topTop.minBitrate());
  EXPECT_EQ(3000u, topTop.maxBitrate());
  EXPECT_EQ("ViE::Profile(High): bitrate=[350,600], fr=30",
            Profile::find(1280, 720, 30, FlowQuality::Q720p, false).toString());
  // An unknown class still yields a text here, whereas the constructors throw for one.
  EXPECT_STREQ("UNKNOWN", Profile::toString(static_cast<Profile::Type>(7)));
  // Neither value names a class. Both constructors must reject them, but the static rate lookups
  // answer with a default.
  for (int bad : {-1, 4}) {
    try {
      Profile p(static_cast<Profile::Type>(bad), 1.0f);
      // This records a failure without leaving the loop, so the second value is still tried.
      ADD_FAILURE() << bad;
    } catch (const kvx::VoIPException& e) {
      EXPECT_EQ("Can't init ViE::Profile with unknown type [" + std::to_string(bad) + "]",
                std::string(e.what()));
    }
    EXPECT_THROW(Profile(static_cast<Profile::Type>(bad), 640, 480, 30, FlowQuality::Q720p, false),
                 kvx::VoIPException);
    // The fallback is Low's ordinary range, 120 to 240. The maximum is asked for with the
    // peer-to-peer flag set and is still 240, not the 600 that Low has on that path.
    EXPECT_EQ(120u,
              Profile::minBitrate(static_cast<Profile::Type>(bad), FlowQuality::Q720p, false));
    EXPECT_EQ(240u, Profile::maxBitrate(static_cast<Profile::Type>(bad), FlowQuality::Q720p, true));
  }
  // The aspect 0.5625 is 9/16, 0.75 is 3/4 and 1.0 a square. It shifts the reference height within
  // one class: Normal has 480 lines at 0.75 but 720 for a square, and High goes from 720 to 900.
  struct Ref {
    Profile::Type t;
    float aspect;
    uint32_t h;
  } refs[] = {{Profile::Low, 0.5625f, 240}, {Profile::Normal, 0.75f, 480},
              {Profile::Normal, 1.0f, 720}, {Profile::High, 0.5625f, 720},
              {Profile::High, 1.0f, 900},   {Profile::Top, 1.0f, 1080}};
  for (const Ref& r : refs)
    EXPECT_EQ(r.h, Profile(r.t, r.aspect).height());
}

TEST(ViEProfiles, EnvironmentOverrides) {
  CleanEnv clean;
  {
    // One number replaces both ends of the range, with or without peer-to-peer, so minimum and
    // maximum both become 800. The 360p and 180p layers of the same picture keep their table
    // rates.
    ScopedEnv e("VX_BITRATE_720P", "800");
    EXPECT_EQ(800u, Profile::find(1280, 720, 30, FlowQuality::Q720p, false).minBitrate());
    EXPECT_EQ(800u, Profile::find(1280, 720, 30, FlowQuality::Q720p, true).maxBitrate());
    EXPECT_EQ(180u, Profile::find(1280, 720, 30, FlowQuality::Q360p, false).minBitrate());
    EXPECT_EQ(150u, Profile::find(1280, 720, 30, FlowQuality::Q180p, false).maxBitrate());
  }
  {
    // Zero counts as no override, so the table's 100 and 120 remain.
    ScopedEnv e("VX_BITRATE_180P", "0");
    EXPECT_EQ(100u, Profile::find(1280, 720, 30, FlowQuality::Q180p, false).minBitrate());
    EXPECT_EQ(120u, Profile::find(320, 240, 30, FlowQuality::Q720p, false).minBitrate());
  }
  {
    // This variable governs Low at any quality as well as the 180p layer of Normal. Normal's
    // full-size layer is untouched and stays at 200.
    ScopedEnv e("VX_BITRATE_180P", "90");
    EXPECT_EQ(90u, Profile::find(320, 240, 30, FlowQuality::Q720p, true).maxBitrate());
    EXPECT_EQ(90u, Profile::find(640, 480, 30, FlowQuality::Q180p, false).minBitrate());
    EXPECT_EQ(200u, Profile::find(640, 480, 30, FlowQuality::Q720p, false).minBitrate());
  }
  {
    // Top is built directly because find would class this picture as High and never consult the
    // 1080p variable.
    ScopedEnv e("VX_BITRATE_1080P", "1500");
    EXPECT_EQ(1500u, Profile(Profile::Top, 1920, 1080, 30, FlowQuality::Q720p, true).minBitrate());
  }
  {
    ScopedEnv e("VX_BITRATE_360P", "fast");
    EXPECT_THROW(Profile::find(1280, 720, 30, FlowQuality::Q180p, false), std::exception)
        << "every variable is read at every lookup";
  }
  {
    // The override reaches only the static default rate, and there not for Top, which stays at 30.
    // A profile from find keeps the rate its caller passed, here 24.
    ScopedEnv e("VX_VIDEO_FPS", "15");
    EXPECT_EQ(15u, Profile::framerate(Profile::High, false));
    EXPECT_EQ(15u, Profile::framerate(Profile::Low, true));
    EXPECT_EQ(30u, Profile::framerate(Profile::Top, false));
    EXPECT_EQ(24u, Profile::find(1280, 720, 24, FlowQuality::Q720p, false).framerate());
  }
  {
    ScopedEnv e("VX_VIDEO_FPS", "0");
    EXPECT_EQ(30u, Profile::framerate(Profile::High, false));
  }
  // This runs after the inner blocks have closed, so it also shows that no frame-rate override
  // outlives its scope.
  EXPECT_EQ(30u, Profile::framerate(Profile::Normal, false));
}

} // namespace
