// The camera capture users and the camera controller.

#include "VideoLib/VideoCaptureManager.h"

#include "Log/Log.h"
#include "SDK/SdkAPI.h"
#include "VideoLib/CameraController.h"

#include <algorithm>
#include <cctype>

namespace VideoLib {

namespace {

// Counts the users of the camera and drives the session's video feature from that count: the first
// StartCapturing starts the capture and the StopCapturing that brings the count to 0 ends it.
// SetCaptureDevice stores the camera with its capability, reads the USB ids out of the device id
// and restarts a capture in use. Those ids then select the answers about zoom, presets and
// pan/tilt, and the product id goes with each camera-control call to the controller, if there is
// one. A recursive lock guards the settings, the count and the observers.
constexpr uint16_t kPtzVendor = 0x046D;
// Product ids that pass the strict test in IsPtzVendorVideoDevice. The two tables below are
// separate subsets of this one, so a new model may need an entry in more than one table.
const uint16_t kPanTiltZoom[] = {0x0837, 0x0838, 0x0839, 0x0844, 0x084B, 0x084C,
                                 0x084E, 0x0853, 0x0857, 0x0858, 0x085A};
const uint16_t kWithPresets[] = {0x0853, 0x0857, 0x0858, 0x085A};
const uint16_t kZoom270[] = {0x0837, 0x0838, 0x0839, 0x0844};

// N is deduced from the array, so a table can grow without a length to keep in step.
template <size_t N> bool listed(const uint16_t (&table)[N], uint16_t id) {
  return std::find(table, table + N, id) != table + N;
}

tvrq::meeting::MeetingVideoFeature*
videoOf(const boost::shared_ptr<tvrq::meeting::MeetingSession>& session) {
  // Turns a missing session into a null feature, so callers have a single pointer to test.
  return session ? session->video() : nullptr;
}

} // namespace

VideoCaptureManager* VideoCaptureManager::pVideoCaptureManagerInstance = nullptr;

VideoCaptureManager* VideoCaptureManager::instance() {
  // Made on first use; after release() the next call builds a new manager with default settings
  // and a count of 0.
  if (!pVideoCaptureManagerInstance) pVideoCaptureManagerInstance = new VideoCaptureManager;
  return pVideoCaptureManagerInstance;
}

void VideoCaptureManager::release() {
  delete pVideoCaptureManagerInstance;
  pVideoCaptureManagerInstance = nullptr;
}

VideoCaptureManager::VideoCaptureManager()
    : m_controller(CameraControllerFactory().createCameraController()) {
  // The order must follow VideoSize, because the loop turns each index into the enum key: entry 11
  // is 640x480 and VideoSize640x480 has the value 11. An entry inserted in only one of the two
  // would shift all later sizes.
  const std::pair<uint32_t, uint32_t> sizes[] = {
      {0, 0},     {128, 96},   {160, 120}, {176, 144},  {320, 200},  {320, 240},   {352, 240},
      {400, 240}, {352, 288},  {512, 288}, {576, 448},  {640, 480},  {720, 432},   {768, 432},
      {704, 480}, {768, 448},  {720, 480}, {800, 448},  {800, 480},  {704, 576},   {800, 600},
      {960, 544}, {1024, 576}, {960, 720}, {1024, 768}, {1280, 720}, {1440, 1080}, {1920, 1080}};
  for (size_t i = 0; i < sizeof(sizes) / sizeof(sizes[0]); ++i)
    m_sizes[static_cast<VideoSize>(i)] = sizes[i];
}

VideoCaptureManager::~VideoCaptureManager() = default;

void VideoCaptureManager::startOnSession(bool force) {
  tvrq::meeting::MeetingVideoFeature* video = videoOf(SdkAPI::session());
  if (!video) return;
  // A default-constructed capability means none was chosen; the stored width and height are used
  // then.
  if (m_capability != kvx::ViE::DevCapability())
    video->startVideoCapturing(m_device, m_capability, force);
  else
    video->startVideoCapturing(m_device, m_width, m_height, force);
}

int VideoCaptureManager::StartCapturing(bool force) {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  boost::shared_ptr<tvrq::meeting::MeetingSession> session = SdkAPI::session();
  if (!session) return m_capturingCount;
  ++m_capturingCount;
  VXLOG(Log::INF, "VideoCaptureManager::StartCapturing force = %d capturingCount = %d",
        force ? 1 : 0, m_capturingCount);
  if (m_capturingCount == 1) {
    if (tvrq::meeting::MeetingVideoFeature* video = videoOf(session)) {
      if (m_capability != kvx::ViE::DevCapability())
        video->startVideoCapturing(m_device, m_capability, force);
      else
        video->startVideoCapturing(m_device, m_width, m_height, force);
    }
  }
  return m_capturingCount;
}

int VideoCaptureManager::StopCapturing(bool force) {
  std::vector<IVideoCaptureObserver*> told;
  int count;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_lock);
    VXLOG(Log::INF, "VideoCaptureManager::StopCapturing force = %d capturingCount = %d",
          force ? 1 : 0, m_capturingCount);
    if (m_capturingCount > 0) --m_capturingCount;
    if (m_capturingCount == 0) {
      boost::shared_ptr<tvrq::meeting::MeetingSession> session = SdkAPI::session();
      if (session) {
        if (tvrq::meeting::MeetingVideoFeature* video = videoOf(session))
          video->stopVideoCapturing(force);
        told = m_observers;
      }
    }
    count = m_capturingCount;
  }
  for (IVideoCaptureObserver* o : told)
    o->onCaptureStopped();
  return count;
}

void VideoCaptureManager::SetCaptureDevice(const kvx::ViE::Device& device,
                                           const kvx::ViE::DevCapability& capability) {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  VXLOG(Log::INF,
        "VideoCaptureManager::SetCaptureDevice captureDevice = %s capturingCount = %d "
        "capability = %s",
        device.name().c_str(), m_capturingCount, capability.toString().c_str());
  m_device = device;
  m_capability = capability;
  // The bus text begins with the USB ids: vendor in the upper, product in
  // the lower 16 bits of its leading hexadecimal number.
  uint64_t number = 0;
  const std::string& id = device.id();
  for (size_t i = 0; i < id.size() && std::isxdigit(static_cast<unsigned char>(id[i])); ++i) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(id[i])));
    number = (number << 4 | static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10)) & 0xFFFFFFFFu;
  }
  m_productId = static_cast<uint16_t>(number & 0xFFFF);
  m_vendorId = static_cast<uint16_t>((number >> 16) & 0xFFFF);
  if (m_capturingCount > 0 && SdkAPI::session()) startOnSession(true);
}

kvx::ViE::Device VideoCaptureManager::GetCaptureDevice() {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  return m_device;
}

void VideoCaptureManager::SetResolution(uint32_t width, uint32_t height) {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  if (!width || !height) return;
  m_width = width;
  m_height = height;
  VXLOG(Log::INF, "VideoCaptureManager::SetResolution width = %d, height = %d",
        static_cast<int>(width), static_cast<int>(height));
}

void VideoCaptureManager::SetResolution(VideoSize size) {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  auto it = m_sizes.find(size);
  const std::pair<uint32_t, uint32_t> wh =
      it == m_sizes.end() ? std::make_pair(DefaultWidth, DefaultHeight) : it->second;
  m_width = wh.first;
  m_height = wh.second;
  VXLOG(Log::INF, "VideoCaptureManager::SetResolution width = %d, height = %d",
        static_cast<int>(m_width), static_cast<int>(m_height));
}

uint32_t VideoCaptureManager::GetWidth() {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  return m_width;
}

uint32_t VideoCaptureManager::GetHeight() {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  return m_height;
}

double VideoCaptureManager::GetAspectRatio() {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  return m_height ? static_cast<double>(m_width) / m_height : 0.0;
}

std::pair<uint32_t, uint32_t> VideoCaptureManager::GetVideoSize(VideoSize size) const {
  // Needs no lock, since m_sizes does not change after construction. An unknown size gives 0x0
  // here, not the default that SetResolution uses.
  auto it = m_sizes.find(size);
  return it == m_sizes.end() ? std::make_pair(0u, 0u) : it->second;
}

std::vector<kvx::ViE::Device> VideoCaptureManager::GetCaptureDevices() {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  tvrq::meeting::MeetingVideoFeature* video = videoOf(SdkAPI::session());
  return video ? video->getCaptureDevices() : std::vector<kvx::ViE::Device>();
}

std::vector<kvx::ViE::DevCapability>
VideoCaptureManager::GetCaptureCapabilities(const kvx::ViE::Device& device) {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  return capabilitiesOf(device);
}

std::vector<kvx::ViE::DevCapability>
VideoCaptureManager::capabilitiesOf(const kvx::ViE::Device& device) {
  // An invalid device gives an empty list without asking the session, as does a missing session or
  // video feature.
  if (!device.valid()) return {};
  tvrq::meeting::MeetingVideoFeature* video = videoOf(SdkAPI::session());
  return video ? video->getCaptureCapabilities(device) : std::vector<kvx::ViE::DevCapability>();
}

kvx::ViE::DevCapability VideoCaptureManager::FindCapability(const kvx::ViE::Device& device,
                                                            const std::string& text) {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  for (const kvx::ViE::DevCapability& c : capabilitiesOf(device))
    if (c.toString() == text) return c;
  return kvx::ViE::DevCapability();
}

bool VideoCaptureManager::IsCapturingStarted() {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  tvrq::meeting::MeetingVideoFeature* video = videoOf(SdkAPI::session());
  return video && video->isVideoCapturingStarted();
}

void VideoCaptureManager::onDevicesStateChanged() {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  if (tvrq::meeting::MeetingVideoFeature* video = videoOf(SdkAPI::session()))
    video->onCaptureDevicesNumberChanged();
}

void VideoCaptureManager::AddObserver(IVideoCaptureObserver* observer) {
  if (!observer) return;
  std::vector<IVideoCaptureObserver*> told;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_lock);
    told = m_observers;
    m_observers.push_back(observer);
  }
  for (IVideoCaptureObserver* o : told)
    o->onObserverAdded(observer);
}

void VideoCaptureManager::RemoveObserver(IVideoCaptureObserver* observer) {
  if (!observer) return;
  std::vector<IVideoCaptureObserver*> told;
  {
    Utils::LockGuard<Utils::Mutex> lock(m_lock);
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer),
                      m_observers.end());
    told = m_observers;
  }
  for (IVideoCaptureObserver* o : told)
    o->onObserverRemoved(observer);
}

int VideoCaptureManager::MoveLeft(bool start) {
  // The four moves share one scheme: true begins the motion and false ends it, so each start needs
  // a matching stop. -1 means there is no controller.
  if (!m_controller) return -1;
  return start ? m_controller->StartMoveLeft(productId()) : m_controller->StopMoveLeft(productId());
}

int VideoCaptureManager::MoveRight(bool start) {
  if (!m_controller) return -1;
  return start ? m_controller->StartMoveRight(productId())
               : m_controller->StopMoveRight(productId());
}

int VideoCaptureManager::MoveUp(bool start) {
  if (!m_controller) return -1;
  return start ? m_controller->StartMoveUp(productId()) : m_controller->StopMoveUp(productId());
}

int VideoCaptureManager::MoveDown(bool start) {
  if (!m_controller) return -1;
  return start ? m_controller->StartMoveDown(productId()) : m_controller->StopMoveDown(productId());
}

int VideoCaptureManager::ResetPanTilt() {
  return m_controller ? m_controller->ResetPanTilt(productId()) : -1;
}

int VideoCaptureManager::GetZoomRange(long& minimum, long& maximum, long& step, long& byDefault) {
  if (!m_controller) return -1;
  const int r = m_controller->GetZoomRange(productId(), &minimum, &maximum, &step, &byDefault);
  // For these products the maximum is set to 270 whatever the controller reported, even if its
  // result signals a failure.
  if (listed(kZoom270, productId())) maximum = 270;
  return r;
}

int VideoCaptureManager::GetZoom(long& value) {
  return m_controller ? m_controller->GetZoom(productId(), &value) : -1;
}

int VideoCaptureManager::SetZoom(long value) {
  return m_controller ? m_controller->SetZoom(productId(), value) : -1;
}

int VideoCaptureManager::SetPreset(int number) {
  if (!m_controller) return -1;
  // Preset numbers start at 1. A lower one returns 1 without reaching the controller; the
  // controller test comes first, so without one even 0 gives -1.
  if (number < 1) return 1;
  const int r = m_controller->SetPreset(productId(), number);
  VXLOG(Log::DBG, "VideoCaptureManager::SetPreset number = %d result = %d", number, r);
  return r;
}

int VideoCaptureManager::GoToPreset(int number) {
  if (!m_controller) return -1;
  if (number < 1) return 1;
  const int r = m_controller->GoToPreset(productId(), number);
  VXLOG(Log::DBG, "VideoCaptureManager::GoToPreset number = %d result = %d", number, r);
  return r;
}

int VideoCaptureManager::GetPresetsNumber() {
  // Answered from the product id alone, so it can be 8 even where no controller exists.
  return listed(kWithPresets, productId()) ? 8 : 0;
}

bool VideoCaptureManager::IsPtzVendorVideoDevice(bool onlyPanTiltZoom) {
  // The vendor must match in both modes; the flag then narrows the answer to the listed products.
  if (vendorId() != kPtzVendor) return false;
  if (!onlyPanTiltZoom) return true;
  return listed(kPanTiltZoom, productId());
}

uint16_t VideoCaptureManager::vendorId() const {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  return m_vendorId;
}

uint16_t VideoCaptureManager::productId() const {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  return m_productId;
}

int VideoCaptureManager::capturingCount() const {
  Utils::LockGuard<Utils::Mutex> lock(m_lock);
  return m_capturingCount;
}

int VideoCaptureManager::ResetCamera() {
  if (!m_controller) return -1;
  // The zeros matter: if the controller leaves the outputs untouched, step stays 0 and the zoom is
  // not set.
  long minimum = 0, maximum = 0, step = 0, byDefault = 0;
  GetZoomRange(minimum, maximum, step, byDefault);
  if (step != 0) SetZoom(minimum);
  const int r = ResetPanTilt();
  // Storing the same device with a default capability drops the chosen one, so a capture in use
  // restarts at the stored width and height. The returned result is that of the pan/tilt reset
  // alone.
  SetCaptureDevice(GetCaptureDevice(), kvx::ViE::DevCapability());
  return r;
}

void VideoCaptureManager::ResetCameraController() {
  m_controller.reset(CameraControllerFactory().createCameraController());
}

void VideoCaptureManager::setCameraController(ICameraController* controller) {
  // Takes ownership and deletes the previous controller. Null is allowed and makes the control
  // calls answer -1.
  m_controller.reset(controller);
}

} // namespace VideoLib
