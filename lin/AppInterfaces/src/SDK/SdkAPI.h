#pragma once

// The SDK facade: the SDK objects the desktop application uses (meeting
// client, screen capture, web services, the current meeting session and the
// analytics dispatcher), one per process. The application core initialises
// it on its main io_context and releases it when it stops.

#include "Utils/ThreadAnnotations.h"
#include "proxies/MeetingClient.h"

#include <boost/shared_ptr.hpp>

#include <memory>
#include <mutex>
#include <string>

namespace boost {
namespace asio {
class io_context;
}
} // namespace boost

namespace tvrq {
namespace capture {
class ScreenCapture;
}
namespace web {
class ServicesAPI;
}
namespace Analytics {
class Dispatcher;
}
} // namespace tvrq

// Told whether the meeting client started, on the thread that asked for the
// session.
class SdkAPIDelegate {
public:
  virtual ~SdkAPIDelegate() = default;
  virtual void onMeetingClientStarted(boost::shared_ptr<tvrq::meeting::MeetingClient> client) = 0;
  // May throw; the facade logs what it throws and answers no session.
  virtual void onMeetingClientFailed() = 0;
};

class SdkAPI {
public:
  // Where the analytics events go: deployment settings, defaulting to the
  // build's values; read by initAnalytics.
  struct AnalyticsSettings {
    std::string eventsCollector;      // the service's own GELF collector
    std::string measurementCollector; // the measurement-protocol collector
    std::string trackingId;
  };

  // The facade, created on the first call; destroyed at process exit.
  static SdkAPI* instance();

  // The meeting session, starting the meeting client first when needed (one
  // start however many threads ask at once). Empty while the SDK is not
  // initialised, and when the client fails to start.
  static boost::shared_ptr<tvrq::meeting::MeetingSession> session();
  // The session only while it is active; empty otherwise.
  static boost::shared_ptr<tvrq::meeting::MeetingSession> activeSession();

  // Initialises the SDK on `io` and obtains its modules; false (with every
  // module empty) when the SDK refuses.
  // The test seam of the session: while an override is set, session() and
  // activeSession() answer its session (which may be empty) and no meeting
  // client is asked or started. Cleared, the facade answers as before.
  static void setSessionOverride(boost::shared_ptr<tvrq::meeting::MeetingSession> session);
  static void clearSessionOverride();

  bool init(boost::asio::io_context* io, SdkAPIDelegate* delegate) VX_EXCLUDES(_lock);
  bool initAnalytics(boost::asio::io_context& io) VX_EXCLUDES(_lock);
  // Sends the queued analytics, then, when initialised, releases the modules
  // and the SDK. Logs "Tarvex API stopped" in any case.
  void shutdown() VX_EXCLUDES(_lock);

  bool initialized() const VX_EXCLUDES(_lock);
  boost::shared_ptr<tvrq::meeting::MeetingClient> meetingClient() const VX_EXCLUDES(_lock);
  boost::shared_ptr<tvrq::capture::ScreenCapture> screenCapture() const VX_EXCLUDES(_lock);
  boost::shared_ptr<tvrq::web::ServicesAPI> services() const VX_EXCLUDES(_lock);
  tvrq::Analytics::Dispatcher& dispatcher();

  void setAnalyticsSettings(const AnalyticsSettings& settings) VX_EXCLUDES(_lock);
  AnalyticsSettings analyticsSettings() const VX_EXCLUDES(_lock);

  ~SdkAPI();

private:
  SdkAPI();
  SdkAPI(const SdkAPI&) = delete;
  SdkAPI& operator=(const SdkAPI&) = delete;

  boost::shared_ptr<tvrq::meeting::MeetingSession> sessionImpl() VX_EXCLUDES(_lock);
  // The dispatcher's set-up from settings in hand (init holds the lock).
  bool initAnalyticsWith(boost::asio::io_context& io, const AnalyticsSettings& settings);

  // Guards every member below but the dispatcher (which locks itself). The
  // meeting client's start and the session's first fill happen under it;
  // the delegate is told after it is released, so that the delegate may
  // take the core's lock (which is taken before this one). Nothing called
  // under it comes back into the facade: the SDK does not know it, and the
  // client's reports reach the application through the event path.
  mutable Utils::Mutex _lock;
  bool _initialized VX_GUARDED_BY(_lock) = false;
  boost::shared_ptr<tvrq::meeting::MeetingClient> _meetingClient VX_GUARDED_BY(_lock);
  boost::shared_ptr<tvrq::capture::ScreenCapture> _screenCapture VX_GUARDED_BY(_lock);
  boost::shared_ptr<tvrq::meeting::MeetingSession> _session VX_GUARDED_BY(_lock);
  bool _overridden VX_GUARDED_BY(_lock) = false;
  boost::shared_ptr<tvrq::meeting::MeetingSession> _override VX_GUARDED_BY(_lock);
  boost::shared_ptr<tvrq::web::ServicesAPI> _services VX_GUARDED_BY(_lock);
  std::unique_ptr<tvrq::Analytics::Dispatcher> _dispatcher;
  SdkAPIDelegate* _delegate VX_GUARDED_BY(_lock) = nullptr;
  AnalyticsSettings _analytics VX_GUARDED_BY(_lock);
};
