#pragma once

// The application core: the one object that owns the application's worker
// threads KVXAPP (the main io_context, also the SDK's I/O service) and
// KVXAPPF (a second io_context for short timers), starts the SDK on the
// first and releases it again, owns the event wiring, and offers the UI and
// the SDK's delegates its services: zip jobs, screen selection, capture
// configurations, cursor capture, the screen-sharing view and the proxy.
// Abstract: the platform derives the clipboard, input and processor parts.
//
// Where the members are defined (in common/core/src):
//   KVXApplication.cpp          threads, start, stop, wait, initialise, UTC offset, logging
//   KVXApplicationServices.cpp  zip jobs, screens, capture configurations, cursor,
//                               clipboard sharing, the proxy
//   SdkApiController.cpp        the SDK's set-up and the meeting client's start reports

#include "KVXApplicationEvents.h"
#include "SDK/SdkAPI.h"
#include "Utils/ThreadAnnotations.h"
#include "proxies/MeetingTypes.h"

#include <boost/date_time/posix_time/posix_time_duration.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace boost {
class thread;
class barrier;
namespace asio {
class io_context;
}
} // namespace boost

namespace tvrq {
class ModuleVersion;
}

class SILConfig;

namespace kvx {

struct ApplicationConfigParams {
  // Extended logging inside the SDK's meeting client.
  bool advancedLogging = false;
  // Proxy for all HTTP traffic (host:port); may be empty.
  std::string proxy;
};

class IScreenCapturer {
public:
  virtual ~IScreenCapturer() = default;
  virtual void selectScreen(int index) = 0;
  virtual int getSelectedScreen() = 0;
  virtual void addForceCaptureWindow(long window) = 0;
  virtual void removeForceCaptureWindow(long window) = 0;
  // The pointer position and whether the cursor's shape changed since the
  // last image capture (also the result).
  virtual bool captureCursor(int& x, int& y, bool& shapeChanged) = 0;
  // The cursor image as PNG bytes and its hot spot.
  virtual void captureCursorImage(std::vector<unsigned char>& image, int& hotX, int& hotY) = 0;
  // The selected monitor and, when it names one, its rectangle.
  virtual void getDisplayConfiguration(int& screen, tvrq::types::Rect& rect) = 0;
};

class IClipboard {
public:
  virtual ~IClipboard() = default;
  virtual int getClipboard(std::vector<unsigned char>& data,
                           std::vector<unsigned char>& contentType) = 0;
  virtual void setClipboard(int type, const std::vector<unsigned char>& data,
                            const std::vector<unsigned char>& contentType) = 0;
};

class IRemoteControl : public IClipboard {
public:
  virtual void keyboardEvent(const std::string& characters, int keyCode, bool keyDown,
                             bool autorepeat, unsigned modifiers) = 0;
  virtual void mouseEvent(int type, int button, int clicks, int x, int y, unsigned modifiers) = 0;
  virtual void wheelEvent(int deltaX, int deltaY, unsigned modifiers) = 0;
  virtual void directorPromoteStatus(unsigned status, const tvrq::types::SessionId& first,
                                     const tvrq::types::SessionId& second) = 0;
  // Whether clipboard text may cross between the desktop and the remote
  // peer; off until the user switches it on.
  virtual void setClipboardSharingActive(bool active) = 0;
};

class IScreenSharingView {
public:
  virtual ~IScreenSharingView() = default;
  virtual void updateSnapshot(const unsigned char* pixels, int width, int height,
                              const tvrq::types::Rect& area, unsigned char flags,
                              const std::vector<tvrq::types::Rect>& changed) = 0;
  virtual void updateCursorPosition(const std::vector<std::pair<int, int>>& positions) = 0;
  virtual void updateCursorImage(const std::vector<unsigned char>& image, int first,
                                 int second) = 0;
};

class ISystem {
public:
  virtual ~ISystem() = default;
  virtual unsigned long cpuUsage() = 0;
  virtual void resetCPUUsage() = 0;
};

typedef std::pair<std::string, std::string> ArchiveItem;
typedef std::vector<ArchiveItem> ArchiveItems;

class IArchive {
public:
  virtual ~IArchive() = default;
  // Each posts a job to KVXAPP; the observer hears its outcome there.
  virtual void unzipFiles(const ArchiveItems& items, const std::string& jobId) = 0;
  virtual void zipFiles(const ArchiveItems& items, const std::string& jobId) = 0;
  virtual void zipFile(const ArchiveItem& item, const std::string& jobId) = 0;
};

// Told on KVXAPP, with the core's lock held.
class IArchiveObserver {
public:
  virtual ~IArchiveObserver() = default;
  virtual void fileUnzipped(const std::string& archive, const std::string& folder) = 0;
  virtual void fileZipped(const std::string& source, const std::string& archive) = 0;
  virtual void allFilesUnzipped(const std::string& jobId) = 0;
  virtual void allFilesUnzipError(const std::string& jobId) = 0;
  virtual void archivingSucceeded(const std::string& jobId) = 0;
  virtual void archivingFailed(const std::string& jobId) = 0;
};

class KVXApplication : public IScreenCapturer,
                       public IRemoteControl,
                       public IScreenSharingView,
                       public ISystem,
                       public IArchive,
                       public SdkAPIDelegate {
public:
  ~KVXApplication() override;

  // IScreenCapturer, over the SDK facade's screen capture (which exists from
  // start to stop).
  void selectScreen(int index) override;
  int getSelectedScreen() override;
  void addForceCaptureWindow(long window) override;
  void removeForceCaptureWindow(long window) override;
  bool captureCursor(int& x, int& y, bool& shapeChanged) override;
  void captureCursorImage(std::vector<unsigned char>& image, int& hotX, int& hotY) override;
  void getDisplayConfiguration(int& screen, tvrq::types::Rect& rect) override;

  // Starts KVXAPP and KVXAPPF and the SDK on KVXAPP's io_context; GTK main
  // thread. Throws std::runtime_error when the SDK does not start.
  virtual void start(const ApplicationConfigParams& params);
  virtual void Initialize(void* context);
  virtual void Deinitialize();
  // Releases the SDK and ends both threads' loops; does not wait.
  virtual void stop();
  virtual bool isStarted();
  virtual void setAdvancedLogging(bool advanced);
  virtual void setProxy(const std::string& address);
  virtual std::string getProxy();
  virtual void setResourcesDir(const std::string& folder);
  virtual void setAppVersion(const std::string& name, const std::string& version);
  // Joins KVXAPP, calling `pump` once per elapsed slice; never on KVXAPP.
  virtual void wait(boost::function<void()> pump, int sliceMs);
  virtual void setNotifyWindow(void* window);
  // selectScreen, telling whether it took effect (the index names a monitor
  // of the screen capture; the platform may ask for more).
  virtual bool selectScreenIfValid(int index);

  // IScreenSharingView: to the video library's screen-sharing stream.
  void updateSnapshot(const unsigned char* pixels, int width, int height,
                      const tvrq::types::Rect& area, unsigned char flags,
                      const std::vector<tvrq::types::Rect>& changed) override;
  void updateCursorPosition(const std::vector<std::pair<int, int>>& positions) override;
  void updateCursorImage(const std::vector<unsigned char>& image, int first, int second) override;
  void setClipboardSharingActive(bool active) override;
  // The global selection (main), or the one kept for that monitor; -1 names
  // a template selection made on the first call. GTK main thread.
  virtual SILConfig* getCaptureConfig(bool main, int monitor);
  void zipFiles(const ArchiveItems& items, const std::string& jobId) override;
  void zipFile(const ArchiveItem& item, const std::string& jobId) override;
  void unzipFiles(const ArchiveItems& items, const std::string& jobId) override;
  void onMeetingClientStarted(boost::shared_ptr<tvrq::meeting::MeetingClient> client) override;
  // Throws std::runtime_error "TVRQ MeetingClient was failed".
  void onMeetingClientFailed() override;
  virtual void onStart();
  virtual void onStop();

  void setArchiveObserver(IArchiveObserver* observer);
  bool isClipboardSharingActive() const;
  bool initTvrqAPI();

  // The io_contexts, shared with the components that borrow them.
  boost::shared_ptr<boost::asio::io_context> getIOContext() const;
  boost::shared_ptr<boost::asio::io_context> getFastIOContext() const;

  // The application version record as the start-up log line shows it.
  std::string versionText();

  static boost::posix_time::time_duration get_utc_offset();
  static std::string get_utc_offset_string();
  // The format of an offset: a sign always, hours and minutes ("+02:00").
  static std::string format_utc_offset(const boost::posix_time::time_duration& offset);

protected:
  KVXApplication();

private:
  KVXApplication(const KVXApplication&) = delete;
  KVXApplication& operator=(const KVXApplication&) = delete;

  void doRun();
  void doFastRun();
  void onZipFile(const ArchiveItem& item, const std::string& jobId);
  void onZipFiles(const ArchiveItems& items, const std::string& jobId);
  void onUnzipFiles(const ArchiveItems& items, const std::string& jobId);
  void handProxyToSdk(const std::string& address);

  // Recursive, and re-entered: start() holds it while it sets the logging,
  // initialises the SDK (which may call back on the same thread), sets the
  // proxy and logs the versions, each of which takes it; the archive
  // observers are called with it held.
  mutable Utils::RecursiveMutex mutex;
  std::string resourcesDir VX_GUARDED_BY(mutex);
  std::unique_ptr<tvrq::ModuleVersion> appVersion VX_GUARDED_BY(mutex);
  // Made by the constructor, never replaced.
  boost::shared_ptr<boost::asio::io_context> ioContext;
  boost::shared_ptr<boost::asio::io_context> fastIOContext;
  boost::shared_ptr<boost::thread> workerThread VX_GUARDED_BY(mutex);
  boost::shared_ptr<boost::thread> fastWorkerThread VX_GUARDED_BY(mutex);
  // Set by start() before the worker thread that waits on it is made.
  boost::shared_ptr<boost::barrier> startBarrier;
  bool started VX_GUARDED_BY(mutex) = false;
  // Loop flags; each thread reads its own after its run returned.
  std::atomic<bool> running{false};
  std::atomic<bool> fastRunning{false};
  void* notifyWindow VX_GUARDED_BY(mutex) = nullptr;
  // The GTK thread's only.
  std::map<int, SILConfig*> captureConfigs;
  IArchiveObserver* archiveObserver VX_GUARDED_BY(mutex) = nullptr;

public:
  // The whole event path, built with the core and destroyed with it.
  KVXApplicationEvents events;

private:
  bool advancedLogging VX_GUARDED_BY(mutex) = false;
  std::string proxy VX_GUARDED_BY(mutex);
  std::atomic<bool> clipboardSharing{false};
};

// The platform's core; the platform layer defines it.
std::shared_ptr<KVXApplication> createApplication();

class KVXApplicationManager {
public:
  // Created on the first call (on the GTK main thread, before any SDK thread
  // asks); no lock.
  static KVXApplicationManager* instance();
  // Destroys the manager, and the core with it.
  static void release();

  // The core, created on the first call.
  KVXApplication* application();

private:
  std::shared_ptr<KVXApplication> _application;
};

} // namespace kvx
