// Capture devices through the camera seam: blocked devices, the mapped
// capability order and filter, native capture modes for a request, the
// proxy without a wrapped object, and the real machine's zero cameras.

#include "Log/LogLines.h"
#include "ViE/DeviceInfo.h"
#include "ViE/DeviceManager.h"
#include "ViE/Engine.h"
#include "ViE/Factory.h"
#include "VoIPException.h"

#include "CameraSeam.h"
#include "MediaLayer/VideoCapture.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <memory>

namespace {

using namespace kvx::ViE;
using testsupport::ScriptedCamera;

// Takes the modes by value and moves them into the device, so a caller's own list, such as the one
// in a test table, stays intact.
ScriptedCamera::Device camera(const std::string& card, const std::string& bus,
                              std::vector<ScriptedCamera::Mode> modes) {
  ScriptedCamera::Device d;
  d.card = card;
  d.bus = bus;
  d.modes = std::move(modes);
  return d;
}

// Every test here reads scripted cameras. The seam member exists before the body runs and outlives
// TearDown, so a manager built in the body sees only the devices the test has added.
class ViEDevices : public ::testing::Test {
protected:
  // Runs after the body's locals are gone and before the seam member is destroyed. Destroying the
  // engine here keeps one test's blocked list from reaching the next.
  void TearDown() override { Engine::destroy(); }
  // An engine whose blocked list the device manager consults.
  Engine* engine(const std::vector<std::string>& blocked) {
    // The returned pointer is borrowed from the engine's instance and is good only until
    // Engine::destroy(), so no test may keep it past that.
    Engine::create(blocked);
    return Engine::instance().get();
  }
  mediatest::CameraSeam seam;
};

TEST_F(ViEDevices, BlockedCameraIsMissingFromEveryList) {
  seam.camera.addDevice(
      camera("Blocked Virtual Camera", "virtual-0", ScriptedCamera::exampleModes()));
  seam.camera.addDevice(camera("Integrated Camera", "usb-1", ScriptedCamera::exampleModes()));
  DeviceManager m(engine({"Blocked Virtual Camera"}));
  // The count covers blocked cameras too, so device numbers run over both: 0 is the blocked one
  // and 1 the integrated one.
  EXPECT_EQ(2u, m.numberOfDevices()) << "still counted";
  Device d;
  // A blocked camera gives false but still fills in its name, so the result has to be checked
  // before the device is used.
  EXPECT_FALSE(m.device(0, d));
  EXPECT_EQ("Blocked Virtual Camera", d.name());
  ASSERT_TRUE(m.device(1, d));
  EXPECT_EQ("usb-1", d.id());
  EXPECT_EQ("usb-1", d.productId());
  Device found;
  EXPECT_FALSE(m.findDeviceByDeviceID(Device("virtual-0", "Blocked Virtual Camera"), found));
  EXPECT_FALSE(m.deviceExists(Device("virtual-0", "x")));
  EXPECT_EQ(0u, m.numberOfDevCapabilities(Device("virtual-0", "x")));
  EXPECT_TRUE(m.findDeviceByDeviceID(Device("other-id-same-name", "Integrated Camera"), found) ==
              false)
      << "another id and another product id";
  // A number past the count throws, unlike a blocked one, which returns false. With two cameras, 2
  // is the first number out of range.
  try {
    m.device(2, d);
    ADD_FAILURE();
  } catch (const kvx::VoIPException& e) {
    EXPECT_STREQ("ViE device number is out of range", e.what());
  }
  // The engine's list leaves the blocked camera out altogether, so its positions need not match
  // the manager's device numbers: the integrated camera is 1 there and 0 here.
  const auto list = Engine::instance()->devices();
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ("Integrated Camera", list[0].name());
  // Asked for by its id, the blocked camera is still not opened; the
  // listed one is.
  EXPECT_EQ(nullptr, m.createCaptureModule(Device("virtual-0", "Blocked Virtual Camera")).get());
  EXPECT_NE(nullptr, m.createCaptureModule(Device("usb-1", "Integrated Camera")).get());
}

// Four native modes become three mapped ones. The larger picture goes first, then the higher rate
// at equal size, and a mode of 10 frames a second still passes the filter.
TEST_F(ViEDevices, MappedCapabilitiesBestFirstWithoutSlowModes) {
  seam.camera.addDevice(camera("Cam", "usb-1", ScriptedCamera::exampleModes()));
  Engine* e = engine({});
  // The capture has to be in place before the manager is built, because building it writes the
  // mapping lines.
  vietest::LogLines log;
  DeviceManager m(e);
  const Device cam("usb-1", "Cam");
  EXPECT_EQ(4u, m.numberOfDevNativeCapabilities(cam));
  ASSERT_EQ(3u, m.numberOfDevCapabilities(cam));
  const struct {
    uint32_t w, h, fps;
    RawFormat::Type f;
  } want[] = {{1920, 1080, 30, RawFormat::MJPEG},
              {1280, 720, 30, RawFormat::MJPEG},
              {1280, 720, 10, RawFormat::YUY2}};
  for (uint32_t j = 0; j < 3; ++j) {
    DevCapability c;
    ASSERT_TRUE(m.devCapability(j, cam, c));
    EXPECT_EQ(want[j].w, c.width);
    EXPECT_EQ(want[j].h, c.height);
    EXPECT_EQ(want[j].fps, c.fps);
    EXPECT_EQ(want[j].f, c.rawFormat);
  }
  DevCapability c;
  // One past the last mapped mode gives false; it does not throw as an out-of-range device number
  // does.
  EXPECT_FALSE(m.devCapability(3, cam, c));
  // One match after all the reads above shows that they used the mapping already made and did not
  // map the camera again.
  EXPECT_EQ(1u, log.count("Capabilities mapping for device(Cam):"));
  // The capability strings carry their own parentheses inside the line's.
  EXPECT_EQ(1u, log.count(" - [2:2] ((w=1280, h=720, fps=10, fmt=YUY2, rot=0)) -> "
                          "((w=1280, h=720, fps=10, fmt=YUY2, rot=0))"))
      << ::testing::PrintToString(log.all());
  const auto caps = Engine::instance()->devCapabilities(Device("usb-1", "Cam"));
  ASSERT_EQ(3u, caps.size());
  EXPECT_EQ(1920u, caps[0].width);
  // The id matches a camera, but a device with an empty name gets an empty list.
  EXPECT_TRUE(Engine::instance()->devCapabilities(Device("usb-1", "")).empty()) << "not valid";
}

// Modes are compared by area, not by shape: 640x480 and 480x640 both cover 307200 pixels, so with
// the same rate and format they merge and four modes leave three. Rate outranks format, which is
// why YUY2 at 15 comes after MJPEG at 30.
TEST_F(ViEDevices, EqualAreaRateAndFormatIsOneEntryAndYuy2BeforeMjpeg) {
  seam.camera.addDevice(camera("Cam", "usb-1",
                               {{V4L2_PIX_FMT_YUYV, 640, 480, 30},
                                {V4L2_PIX_FMT_YUYV, 480, 640, 30},
                                {V4L2_PIX_FMT_MJPEG, 640, 480, 30},
                                {V4L2_PIX_FMT_YUYV, 640, 480, 15}}));
  DeviceManager m(engine({}));
  const Device cam("usb-1", "Cam");
  ASSERT_EQ(3u, m.numberOfDevCapabilities(cam));
  DevCapability c;
  ASSERT_TRUE(m.devCapability(0, cam, c));
  EXPECT_EQ(RawFormat::YUY2, c.rawFormat);
  EXPECT_EQ(640u, c.width) << "the one read first";
  ASSERT_TRUE(m.devCapability(1, cam, c));
  EXPECT_EQ(RawFormat::MJPEG, c.rawFormat);
  ASSERT_TRUE(m.devCapability(2, cam, c));
  EXPECT_EQ(15u, c.fps);
}

// The media library's cameras, with the reads of some native mode numbers
// failing as a driver's can.
class FailingReads : public vxmedia::VideoCaptureModule::DeviceInfo {
public:
  // Static because create() is handed over as a plain function without arguments and so has no
  // object to carry the list. It is looked up at each read, so it must be set before a manager
  // maps the camera.
  static std::vector<uint32_t> failing;
  // Wraps the library's device information in the failing layer and that in the proxy which the
  // factory expects.
  static kvx::ViE::DeviceInfo* create() {
    return DeviceInfoProxy::Create(
        new FailingReads(vxmedia::VideoCaptureFactory::CreateDeviceInfo()));
  }
  explicit FailingReads(vxmedia::VideoCaptureModule::DeviceInfo* real) : m_real(real) {}
  uint32_t NumberOfDevices() override { return m_real->NumberOfDevices(); }
  int32_t GetDeviceName(uint32_t n, char* name, uint32_t nameLength, char* id, uint32_t idLength,
                        char* product, uint32_t productLength) override {
    return m_real->GetDeviceName(n, name, nameLength, id, idLength, product, productLength);
  }
  // The count is passed on unreduced, so a caller still asks for the numbers whose reads fail and
  // has to cope with the gaps.
  int32_t NumberOfCapabilities(const char* id) override { return m_real->NumberOfCapabilities(id); }
  int32_t GetCapability(const char* id, uint32_t number,
                        vxmedia::VideoCaptureCapability& c) override {
    // A failing number returns -1 and leaves c as the caller passed it.
    for (uint32_t f : failing)
      if (f == number) return -1;
    return m_real->GetCapability(id, number, c);
  }
  int32_t GetOrientation(const char* id, vxmedia::VideoRotation& r) override {
    return m_real->GetOrientation(id, r);
  }
  int32_t GetBestMatchedCapability(const char* id, const vxmedia::VideoCaptureCapability& want,
                                   vxmedia::VideoCaptureCapability& got) override {
    return m_real->GetBestMatchedCapability(id, want, got);
  }
  int32_t DisplayCaptureSettingsDialogBox(const char*, const char*, void*, uint32_t,
                                          uint32_t) override {
    return -1;
  }

private:
  // Owns the wrapped object, which is deleted together with this one.
  std::unique_ptr<vxmedia::VideoCaptureModule::DeviceInfo> m_real;
};
std::vector<uint32_t> FailingReads::failing;

class CameraModeNumbers : public ViEDevices {
protected:
  // The source must be set before any manager is created. The base fixture has no SetUp of its
  // own, so none is skipped.
  void SetUp() override { Factory::setDeviceInfoSource(&FailingReads::create); }
  void TearDown() override {
    // Both the source and the failing list are static state; left in place, they would carry over
    // into later tests. The base TearDown must be called by name, or the engine would survive.
    Factory::setDeviceInfoSource(nullptr);
    FailingReads::failing.clear();
    ViEDevices::TearDown();
  }
};

// The example camera with the read of one native mode failing: each mapped
// mode names its own native number, in the log line and when it is read.
TEST_F(CameraModeNumbers, AFailedReadLeavesTheOtherModesTheirNativeNumbers) {
  seam.camera.addDevice(camera("Cam", "usb-1", ScriptedCamera::exampleModes()));
  // In a head [k:j], k is the native number and j the mapped one. With read 1 failing, native 2
  // moves up to mapped place 1 and is logged as [2:1]; reading mapped mode 1 must then fetch
  // native 2, not native 1.
  const struct {
    std::vector<uint32_t> failing;
    std::vector<std::string> lines; // the mapping's " - [k:j]" heads, in order
    std::vector<uint32_t> widths;   // the mapped modes as devCapability reads them
  } cases[] = {
      {{1}, {" - [0:0] ", " - [2:1] "}, {1920, 1280}},
      {{0}, {" - [1:0] ", " - [2:1] "}, {1280, 1280}},
      {{0, 2}, {" - [1:0] "}, {1280}},
      {{}, {" - [0:0] ", " - [1:1] ", " - [2:2] "}, {1920, 1280, 1280}},
  };
  const Device cam("usb-1", "Cam");
  for (const auto& c : cases) {
    // Set before the manager is built, as the constructor already reads the native modes.
    FailingReads::failing = c.failing;
    Engine* e = engine({});
    vietest::LogLines log;
    DeviceManager m(e);
    std::vector<std::string> heads;
    for (const std::string& l : log.all()) {
      const size_t at = l.find(" - [");
      // Cuts the head out up to the blank after the bracket: in " - [2:1] " the bracket is 7
      // characters on, so 9 are taken.
      if (at != std::string::npos) heads.push_back(l.substr(at, l.find(']', at) + 2 - at));
    }
    EXPECT_EQ(c.lines, heads) << ::testing::PrintToString(c.failing);
    ASSERT_EQ(c.widths.size(), m.numberOfDevCapabilities(cam));
    for (uint32_t j = 0; j < c.widths.size(); ++j) {
      DevCapability got;
      ASSERT_TRUE(m.devCapability(j, cam, got)) << j;
      EXPECT_EQ(c.widths[j], got.width) << j;
      // The mode is the native one of that number, read again.
      DevCapability native;
      // Skips the four characters " - [" and parses up to the colon, so " - [2:1] " gives native
      // number 2.
      const uint32_t k = static_cast<uint32_t>(std::stoul(c.lines[j].substr(4)));
      ASSERT_TRUE(m.devNativeCapability(k, cam, native));
      EXPECT_EQ(native.width, got.width);
      EXPECT_EQ(native.fps, got.fps);
      EXPECT_EQ(native.rawFormat, got.rawFormat);
    }
    // Each case needs a fresh engine, so this one goes before the next pass creates another.
    Engine::destroy();
  }
}

// One row of the lookup table. When found is false, the expected size and type are not looked at.
struct NativeCase {
  const char* what;
  std::vector<ScriptedCamera::Mode> modes;
  DevCapability request;
  bool exact;
  bool found;
  int w, h;
  vxmedia::VideoType type;
};

DevCapability request(uint32_t w, uint32_t h, RawFormat::Type f) {
  DevCapability c(w, h);
  c.rawFormat = f;
  return c;
}

// An exact request needs both size and format to match. Otherwise the same size in another format
// will do, and failing that a smaller mode in the requested format. The requested mode itself is
// not an answer then: 640x480 YUY2 yields 320x240 although the camera offers 640x480.
TEST_F(ViEDevices, NativeModeForARequest) {
  const std::vector<ScriptedCamera::Mode> three = {{V4L2_PIX_FMT_YUYV, 1280, 720, 30},
                                                   {V4L2_PIX_FMT_YUV420, 640, 480, 30},
                                                   {V4L2_PIX_FMT_YUYV, 640, 360, 30}};
  const std::vector<ScriptedCamera::Mode> yuy2 = {{V4L2_PIX_FMT_YUYV, 640, 480, 30},
                                                  {V4L2_PIX_FMT_YUYV, 320, 240, 30}};
  const NativeCase cases[] = {
      {"exact, absent", three, request(1280, 720, RawFormat::I420), true, false, 0, 0,
       vxmedia::VideoType::kUnknown},
      {"another format, same size", three, request(1280, 720, RawFormat::I420), false, true, 1280,
       720, vxmedia::VideoType::kYUY2},
      {"exact, present", three, request(640, 480, RawFormat::I420), true, true, 640, 480,
       vxmedia::VideoType::kI420},
      {"only the format offered: smaller", yuy2, request(640, 480, RawFormat::YUY2), false, true,
       320, 240, vxmedia::VideoType::kYUY2},
      {"nothing smaller", yuy2, request(320, 240, RawFormat::YUY2), false, false, 0, 0,
       vxmedia::VideoType::kUnknown},
  };
  for (const NativeCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A camera of its own for each row, so that modes from earlier rows cannot satisfy a later
    // request.
    mediatest::CameraSeam own;
    own.camera.addDevice(camera("Cam", "usb-1", c.modes));
    // This lookup works without an engine, so no blocked list is involved.
    DeviceManager m(nullptr);
    // The caller owns the returned capability; null means that no mode fits.
    std::unique_ptr<vxmedia::VideoCaptureCapability> got(
        m.deviceNativeCapability(Device("usb-1", "Cam"), c.request, c.exact));
    ASSERT_EQ(c.found, got != nullptr);
    if (!got) continue;
    EXPECT_EQ(c.w, got->width);
    EXPECT_EQ(c.h, got->height);
    EXPECT_EQ(c.type, got->videoType);
  }
  // The loop's cameras went with their seams and the fixture's seam was given none, so the same id
  // now finds nothing.
  DeviceManager none(nullptr);
  EXPECT_FALSE(none.deviceNativeCapability(Device("usb-1", "Cam"),
                                           request(640, 480, RawFormat::I420), true));
}

// Without a wrapped object the proxy answers every call itself. The device count is unsigned and
// so reports 0, where the capture calls report -1; a caller looping over the devices simply does
// nothing.
TEST_F(ViEDevices, ProxyWithoutDeviceInformation) {
  std::unique_ptr<DeviceInfoProxy> p(DeviceInfoProxy::Create(nullptr));
  char name[8], id[8];
  vxmedia::VideoCaptureCapability cap;
  vxmedia::VideoRotation rot;
  EXPECT_EQ(0u, p->NumberOfDevices());
  EXPECT_EQ(-1, p->GetDeviceName(0, name, 8, id, 8, nullptr, 0));
  EXPECT_EQ(-1, p->NumberOfCapabilities("x"));
  EXPECT_EQ(-1, p->GetCapability("x", 0, cap));
  EXPECT_EQ(-1, p->GetOrientation("x", rot));
  EXPECT_EQ(-1, p->GetBestMatchedCapability("x", cap, cap));
  EXPECT_EQ(-1, p->DisplayCaptureSettingsDialogBox("x", "t", nullptr, 0, 0));
  EXPECT_EQ(0, p->getCaptureEngine("x"));
}

// A plain TEST, since the fixture would bring its seam along. Without the fixture's TearDown the
// test has to destroy the engine itself.
TEST(ViEDevicesMachine, TheMachineHasNoCamera) {
  // No seam: the real device nodes; a build machine has none.
  Engine::create({});
  EXPECT_TRUE(Engine::instance()->devices().empty());
  DeviceManager m(Engine::instance().get());
  EXPECT_EQ(0u, m.numberOfDevices());
  Engine::destroy();
}

} // namespace
