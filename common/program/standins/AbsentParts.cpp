// The parts of the application that are declared but whose own libraries
// are not built yet, as the program links them: each behaves as the part's
// absence does. A meeting client that never starts (the SDK facade then
// answers no session), script handlers that handle no call, the
// shared-screen stream and observer without a video library. Each part's
// own library replaces its definitions here.

#include "Log/Log.h"
#include "UI/handlers/MeetingHandlers.h"
#include "UI/handlers/UIUtil.h"
#include "UI/windows/OtherWindows.h"
#include "UIEngine/Engine.h"
#include "VideoLib/behavior-ucc-video.h"
#include "proxies/MeetingClient.h"

#include <boost/thread/locks.hpp>

// ---- meeting client: none yet ----

namespace tvrq {
namespace meeting {
namespace {
// Takes the application's start-up (so the SDK facade and the web services
// come up) but never starts: the facade then answers no meeting session.
class AbsentMeetingClient : public MeetingClient {
public:
  bool init(const Parameters&) override { return true; }
  bool start() override {
    VXLOG(Log::WRN, "No meeting client in this build: meetings cannot start");
    return false;
  }
  bool stop() override { return true; }
  bool release() override { return true; }
  bool isStarted() const override { return false; }
  boost::shared_ptr<MeetingConfiguration> configuration() override {
    return boost::shared_ptr<MeetingConfiguration>();
  }
  boost::shared_ptr<MeetingSession> getSession() override {
    return boost::shared_ptr<MeetingSession>();
  }
  IOServiceProvider* getIOServiceProvider() override { return nullptr; }
};
} // namespace

boost::shared_ptr<MeetingClient> getMeetingClient() {
  static boost::shared_ptr<MeetingClient> client(new AbsentMeetingClient);
  return client;
}
} // namespace meeting
} // namespace tvrq

// ---- script handlers: they handle no call yet ----

#define VX_ABSENT_HANDLER(Class)                                                                   \
  Class::Class(IUserInterfaceHost* host) : m_host(host) {}                                         \
  Class::~Class() {}                                                                               \
  bool Class::on_script_call(HELEMENT, const char*, unsigned, const sciter::value*,                \
                             sciter::value&) {                                                     \
    (void)m_host;                                                                                  \
    return false;                                                                                  \
  }

VX_ABSENT_HANDLER(CAttendeeListUI)


CRoomsUI::CRoomsUI() {}
CRoomsUI::~CRoomsUI() {}
sciter::value CRoomsUI::UIRoomsStartList() {
  return sciter::value();
}

