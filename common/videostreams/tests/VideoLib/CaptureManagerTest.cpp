// The capture manager on the fake session: counting capture users, device
// selection and its USB ids, resolutions and the size table, capability
// look-ups, observers, and camera control with and without a controller.

#include "StreamDoubles.h"

#include "VideoLib/CameraController.h"
#include "VideoLib/VideoCaptureManager.h"

#include <gtest/gtest.h>

namespace capturetest {
namespace {

using VideoLib::VideoCaptureManager;

struct RecordingController : VideoLib::CameraControllerLin {
  std::vector<std::string>* calls;
  explicit RecordingController(std::vector<std::string>* c) : calls(c) {}
  int StartMoveLeft(int p) override { return note("StartMoveLeft", p, 5); }
  int StopMoveLeft(int p) override { return note("StopMoveLeft", p, 6); }
  int ResetPanTilt(int p) override { return note("ResetPanTilt", p, 7); }
  int GetZoomRange(int p, long* mn, long* mx, long* st, long* df) override {
    *mn = 100, *mx = 500, *st = 10, *df = 100;
    return note("GetZoomRange", p, 0);
  }
  int SetZoom(int p, long z) override { return note("SetZoom " + std::to_string(z), p, 0); }
  int SetPreset(int p, long n) override { return note("SetPreset " + std::to_string(n), p, 3); }
  int GoToPreset(int p, long n) override { return note("GoToPreset " + std::to_string(n), p, 4); }
  int note(const std::string& what, int product, int result) {
    calls->push_back(what + " " + std::to_string(product));
    return result;
  }
};

struct Observer : VideoLib::IVideoCaptureObserver {
  std::string name;
  std::vector<std::string>* log;
  Observer(const char* n, std::vector<std::string>* l) : name(n), log(l) {}
  void onObserverAdded(IVideoCaptureObserver* o) override {
    log->push_back(name + " added " + static_cast<Observer*>(o)->name);
  }
  void onObserverRemoved(IVideoCaptureObserver* o) override {
    log->push_back(name + " removed " + static_cast<Observer*>(o)->name);
  }
  void onCaptureStopped() override { log->push_back(name + " stopped"); }
};

class CaptureManager : public ::testing::Test {
protected:
  void SetUp() override {
    VideoCaptureManager::release();
    session = boost::make_shared<meetingdoubles::FakeSession>();
    scope.reset(), scope.reset(new meetingdoubles::SessionScope(session));
    m = VideoCaptureManager::instance();
  }
  void TearDown() override {
    VideoCaptureManager::release();
    scope.reset();
  }
  std::vector<std::string> videoCalls() {
    std::vector<std::string> out;
    for (const std::string& c : session->calls)
      if (c.compare(0, 6, "video ") == 0) out.push_back(c.substr(6));
    session->calls.clear();
    return out;
  }
  boost::shared_ptr<meetingdoubles::FakeSession> session;
  std::unique_ptr<meetingdoubles::SessionScope> scope;
  VideoCaptureManager* m = nullptr;
};

TEST_F(CaptureManager, CaptureRunsFromTheFirstUserToTheLast) {
  kvx::ViE::Device cam("046d0853:usb-1", "Camera");
  m->SetCaptureDevice(cam, kvx::ViE::DevCapability());
  std::vector<std::string> log;
  Observer a("a", &log);
  m->AddObserver(&a);
  EXPECT_EQ(1, m->StartCapturing(false));
  EXPECT_EQ(2, m->StartCapturing(true));
  EXPECT_EQ(std::vector<std::string>{"startVideoCapturing 046d0853:usb-1 640x480 0"}, videoCalls());
  EXPECT_EQ(1, m->StopCapturing(false));
  EXPECT_TRUE(videoCalls().empty()); // one user left
  EXPECT_EQ(0, m->StopCapturing(true));
  EXPECT_EQ(std::vector<std::string>{"stopVideoCapturing 1"}, videoCalls());
  EXPECT_EQ(0, m->StopCapturing(false)); // at 0: stopped again, stays 0
  EXPECT_EQ(std::vector<std::string>{"stopVideoCapturing 0"}, videoCalls());
  EXPECT_EQ((std::vector<std::string>{"a stopped", "a stopped"}), log);

  // A chosen capability is used instead of the size; a new device while
  // capturing restarts at once, forced, without counting.
  kvx::ViE::DevCapability hd(1280, 720);
  hd.fps = 30;
  m->SetCaptureDevice(cam, hd);
  EXPECT_EQ(1, m->StartCapturing(false));
  EXPECT_EQ(std::vector<std::string>{"startVideoCapturing 046d0853:usb-1 " + hd.toString() + " 0"},
            videoCalls());
  kvx::ViE::Device other("usb-2", "Other");
  m->SetCaptureDevice(other, kvx::ViE::DevCapability());
  EXPECT_EQ(std::vector<std::string>{"startVideoCapturing usb-2 640x480 1"}, videoCalls());
  EXPECT_EQ(1, m->capturingCount());
  m->RemoveObserver(&a);
}

TEST_F(CaptureManager, WithoutASessionNothingCountsOrStarts) {
  scope.reset(), scope.reset(new meetingdoubles::SessionScope(nullptr));
  EXPECT_EQ(0, m->StartCapturing(true));
  EXPECT_EQ(0, m->capturingCount());
  EXPECT_FALSE(m->IsCapturingStarted());
  EXPECT_TRUE(m->GetCaptureDevices().empty());
  EXPECT_EQ(0, m->StopCapturing(true));
  // A session later does not start capture by itself.
  scope.reset(), scope.reset(new meetingdoubles::SessionScope(session));
  EXPECT_TRUE(videoCalls().empty());
  EXPECT_FALSE(m->IsCapturingStarted());
}

TEST_F(CaptureManager, DeviceIdsResolutionsAndCapabilities) {
  struct Row {
    const char* id;
    uint16_t vendor, product;
    bool ptz, ptzOnly;
    int presets;
  } rows[] = {{"usb-0000:00:14.0-1", 0, 0, false, false, 0},
              {"046d0853", 0x046D, 0x0853, true, true, 8},
              {"046D0825:extra", 0x046D, 0x0825, true, false, 0},
              {"xyz", 0, 0, false, false, 0},
              {"12345678abcd", 0x5678, 0xABCD, false, false, 0}};
  for (const Row& r : rows) {
    m->SetCaptureDevice(kvx::ViE::Device(r.id, "cam"), kvx::ViE::DevCapability());
    EXPECT_EQ(r.vendor, m->vendorId()) << r.id;
    EXPECT_EQ(r.product, m->productId()) << r.id;
    EXPECT_EQ(r.ptz, m->IsPtzVendorVideoDevice(false)) << r.id;
    EXPECT_EQ(r.ptzOnly, m->IsPtzVendorVideoDevice(true)) << r.id;
    EXPECT_EQ(r.presets, m->GetPresetsNumber()) << r.id;
  }

  EXPECT_EQ(640u, m->GetWidth());
  m->SetResolution(0, 720);
  EXPECT_EQ(640u, m->GetWidth());
  m->SetResolution(1280, 720);
  EXPECT_DOUBLE_EQ(1280.0 / 720.0, m->GetAspectRatio());
  m->SetResolution(VideoLib::VideoSize1920x1080);
  EXPECT_EQ(1920u, m->GetWidth());
  EXPECT_EQ(1080u, m->GetHeight());
  m->SetResolution(static_cast<VideoLib::VideoSize>(99));
  EXPECT_EQ(640u, m->GetWidth());
  EXPECT_EQ(480u, m->GetHeight());
  EXPECT_EQ(std::make_pair(176u, 144u), m->GetVideoSize(VideoLib::VideoSize176x144));
  EXPECT_EQ(std::make_pair(960u, 544u), m->GetVideoSize(VideoLib::VideoSize960x544));
  EXPECT_EQ(std::make_pair(0u, 0u), m->GetVideoSize(static_cast<VideoLib::VideoSize>(28)));

  kvx::ViE::DevCapability a(640, 480), b(1280, 720);
  b.fps = 30;
  session->fakeVideo().capabilities = {a, b};
  kvx::ViE::Device cam("usb-1", "cam");
  EXPECT_EQ(b, m->FindCapability(cam, b.toString()));
  EXPECT_EQ(kvx::ViE::DevCapability(), m->FindCapability(cam, "(w=1, h=1)"));
  EXPECT_TRUE(m->GetCaptureCapabilities(kvx::ViE::Device()).empty()); // not a valid device
  m->onDevicesStateChanged();
  EXPECT_EQ(std::vector<std::string>{"onCaptureDevicesNumberChanged"}, videoCalls());
}

TEST_F(CaptureManager, ObserversHearOfEachOther) {
  std::vector<std::string> log;
  Observer a("a", &log), b("b", &log);
  m->AddObserver(nullptr);
  m->AddObserver(&a);
  m->AddObserver(&b);
  m->RemoveObserver(&a);
  m->RemoveObserver(nullptr);
  EXPECT_EQ((std::vector<std::string>{"a added b", "b removed a"}), log);
  m->RemoveObserver(&b);
}

// Observers are told outside the manager's lock: one may read the manager
// and change the observer list from its call.
TEST_F(CaptureManager, AnObserverMayCallBackIn) {
  struct CallingBack : VideoLib::IVideoCaptureObserver {
    VideoCaptureManager* m;
    std::vector<std::string> log;
    void onObserverAdded(IVideoCaptureObserver*) override {
      log.push_back("added at width " + std::to_string(m->GetWidth()));
    }
    void onCaptureStopped() override {
      log.push_back("stopped at count " + std::to_string(m->capturingCount()));
      m->RemoveObserver(this);
    }
  } calling;
  calling.m = m;
  struct Plain : VideoLib::IVideoCaptureObserver {
    std::vector<std::string> log;
    void onObserverRemoved(IVideoCaptureObserver*) override { log.push_back("b removed one"); }
    void onCaptureStopped() override { log.push_back("b stopped"); }
  } b;
  m->AddObserver(&calling);
  m->AddObserver(&b);
  m->StartCapturing(false);
  EXPECT_EQ(0, m->StopCapturing(false));
  m->StopCapturing(false); // removed: not told again
  EXPECT_EQ((std::vector<std::string>{"added at width 640", "stopped at count 0"}), calling.log);
  EXPECT_EQ((std::vector<std::string>{"b removed one", "b stopped", "b stopped"}), b.log);
  m->RemoveObserver(&b);
}

TEST_F(CaptureManager, CameraControlAnswersMinusOneWithoutAController) {
  long mn = 0, mx = 0, st = 0, df = 0, z = 0;
  EXPECT_EQ(-1, m->MoveLeft(true));
  EXPECT_EQ(-1, m->MoveDown(false));
  EXPECT_EQ(-1, m->ResetPanTilt());
  EXPECT_EQ(-1, m->GetZoomRange(mn, mx, st, df));
  EXPECT_EQ(-1, m->GetZoom(z));
  EXPECT_EQ(-1, m->SetZoom(1));
  EXPECT_EQ(-1, m->SetPreset(0));
  EXPECT_EQ(-1, m->GoToPreset(2));
  EXPECT_EQ(-1, m->ResetCamera());
  m->ResetCameraController(); // this platform's factory makes none
  EXPECT_EQ(-1, m->MoveLeft(true));

  std::vector<std::string> calls;
  m->SetCaptureDevice(kvx::ViE::Device("046d0837", "cam"), kvx::ViE::DevCapability());
  m->setCameraController(new RecordingController(&calls));
  EXPECT_EQ(5, m->MoveLeft(true));
  EXPECT_EQ(6, m->MoveLeft(false));
  EXPECT_EQ(1, m->SetPreset(0));
  EXPECT_EQ(3, m->SetPreset(2));
  EXPECT_EQ(4, m->GoToPreset(1));
  EXPECT_EQ(0, m->GetZoomRange(mn, mx, st, df));
  EXPECT_EQ(270, mx); // this model's zoom ends at 270
  EXPECT_EQ(7, m->ResetCamera());
  EXPECT_EQ((std::vector<std::string>{"StartMoveLeft 2103", "StopMoveLeft 2103", "SetPreset 2 2103",
                                      "GoToPreset 1 2103", "GetZoomRange 2103", "GetZoomRange 2103",
                                      "SetZoom 100 2103", "ResetPanTilt 2103"}),
            calls);
}

} // namespace
} // namespace capturetest
