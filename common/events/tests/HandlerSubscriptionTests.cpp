// Handlers built as the script handlers are, on two subscription bases each,
// against the real adaptors of the event wiring with the GLib loop turned on
// the test's thread: each base hears only its own adaptor, the two attendee
// adaptors stay apart, a missing adaptor logs once per base at the
// subscription's own position and is never retried, and a handler gone
// before a posted call runs is not called.

#include "Support/EventsFixture.h"
#include "Support/Notes.h"

#include "Log/LogCapture.h"
#include "TR3/Delegates/AttendeeNotificationsDelegate.h"
#include "TR3/Delegates/SessionNotificationsDelegate.h"
#include "TR3/Delegates/VideoNotificationsDelegate.h"
#include "TR3/Delegates/VoIPNotificationsDelegate.h"
#include "UI/adaptors/AttendeeNotificationsAdaptor.h"
#include "UI/adaptors/FileStorageNotificationsAdaptor.h"
#include "UI/adaptors/SessionNotificationsAdaptor.h"
#include "UI/adaptors/VideoNotificationsAdaptor.h"
#include "UI/adaptors/VoIPNotificationsAdaptor.h"

#include <memory>

namespace {

// The service handler's bases: session and plain attendees.
class ServiceLike : public CAutoSubscriber<CSessionNotifications, false>,
                    public CAutoSubscriber<CAttendeeNotifications, false>,
                    public Notes {
public:
  void OnSessionStarted() override { note("service OnSessionStarted"); }
  void onAttendeeJoined(tvrq::types::SessionId id) override { note("service joined", id); }
};

// The soft-phone handler's bases: session and bundled attendees.
class PhoneLike : public CAutoSubscriber<CSessionNotifications, false>,
                  public CAutoSubscriber<CAttendeeNotifications, true>,
                  public Notes {
public:
  void OnSessionStarted() override { note("phone OnSessionStarted"); }
  void onAttendeeJoined(tvrq::types::SessionId id) override { note("phone joined", id); }
};

// The devices handler's bases: session and audio.
class DevicesLike : public CAutoSubscriber<CSessionNotifications, false>,
                    public CAutoSubscriber<CVoIPNotifications, false>,
                    public Notes {
public:
  void OnSessionEnded() override { note("devices OnSessionEnded"); }
  void OnvoipMuted() override { note("devices OnvoipMuted"); }
};

// The preferences handler's base: video.
class PreferencesLike : public CAutoSubscriber<CVideoNotifications, false>, public Notes {
public:
  void OnvideoStarted() override { note("preferences OnvideoStarted"); }
};

// The presence handler's file-storage base.
class PresenceLike : public CAutoSubscriber<FileStorage::FileStorageNotifications, false>,
                     public Notes {
public:
  void onUploadProgress(const std::string& id, uint64_t sent, uint64_t) override {
    note("presence upload", id, static_cast<int>(sent));
  }
};

class HandlerSubscription : public EventsTest {
protected:
  void sessionStarted() {
    onSdkThread([&] { wiring->sessionDelegate->sessionStarted(); });
  }
  std::vector<LogTest::Entry> flt(LogTest::ScopedCapture& log) {
    std::vector<LogTest::Entry> out;
    for (const LogTest::Entry& e : log->entries())
      if (e.level == Log::FLT) out.push_back(e);
    return out;
  }
};

TEST_F(HandlerSubscription, EachBaseHearsOnlyItsOwnAdaptor) {
  ServiceLike service;
  PhoneLike phone;
  DevicesLike devices;
  PreferencesLike preferences;

  sessionStarted();
  onSdkThread([&] { wiring->attendeeDelegate->onAttendeeJoined(7); });
  onSdkThread([&] { wiring->bundledAttendeeDelegate->onAttendeeJoined(8); });
  onSdkThread([&] { wiring->voipDelegate->voipMuted(); });
  onSdkThread([&] { wiring->videoDelegate->videoStarted(); });
  onSdkThread([&] { wiring->sessionDelegate->sessionEnded(); });
  EXPECT_TRUE(service.notes().empty()) << "delivery waits for the main loop";
  pump();

  EXPECT_EQ(service.notes(), (Notes_t{"service OnSessionStarted", "service joined 7"}));
  EXPECT_EQ(phone.notes(), (Notes_t{"phone OnSessionStarted", "phone joined 8"}));
  EXPECT_EQ(devices.notes(), (Notes_t{"devices OnvoipMuted", "devices OnSessionEnded"}));
  EXPECT_EQ(preferences.notes(), (Notes_t{"preferences OnvideoStarted"}));
}

TEST_F(HandlerSubscription, TheFileStorageBaseHearsTheWiringsFileStorageAdaptor) {
  LogTest::ScopedCapture log(Log::FLT);
  PresenceLike presence;
  ServiceLike service;
  EXPECT_TRUE(flt(log).empty());
  ASSERT_TRUE(wiring->fileStorageAdaptor);
  EXPECT_TRUE(wiring->fileStorageAdaptor->isSubscribed(&presence));
  onSdkThread([&] { wiring->fileStorageAdaptor->onUploadProgress("t-1", 5, 9); });
  EXPECT_TRUE(presence.notes().empty()) << "delivery waits for the main loop";
  pump();
  EXPECT_EQ(presence.notes(), (Notes_t{"presence upload \"t-1\" 5"}));
  EXPECT_TRUE(service.notes().empty());
}

TEST_F(HandlerSubscription, TwoHandlersOfOneClassEachHearEveryEvent) {
  ServiceLike a, b;
  sessionStarted();
  sessionStarted();
  pump();
  EXPECT_EQ(a.notes(), (Notes_t{"service OnSessionStarted", "service OnSessionStarted"}));
  EXPECT_EQ(b.notes(), a.notes());
}

TEST_F(HandlerSubscription, HandlerGoneBeforeThePostedCallRunsIsNotCalled) {
  std::unique_ptr<ServiceLike> gone(new ServiceLike);
  ServiceLike stays;
  sessionStarted();
  EXPECT_EQ(1u, queued());
  gone.reset();
  pump();
  EXPECT_EQ(stays.notes(), (Notes_t{"service OnSessionStarted"}));
}

TEST_F(HandlerSubscription, MissingAdaptorLogsOncePerBaseAtTheSubscriptionsPosition) {
  LogTest::ScopedCapture log(Log::FLT);
  wiring->attendeeAdaptor.reset();
  std::unique_ptr<ServiceLike> service(new ServiceLike);
  const std::vector<LogTest::Entry> at = flt(log);
  ASSERT_EQ(1u, at.size());
  EXPECT_EQ("Notifications adaptor is not ready for subscription", at[0].text);
  EXPECT_EQ("common/UI/adaptors/NotificationsAdaptor", at[0].file);
  EXPECT_EQ(82, at[0].line);

  // An adaptor made later does not know the handler: no retry.
  wiring->attendeeAdaptor.reset(new CAttendeeNotificationsAdaptor(&wiring->attendeeManager));
  onSdkThread([&] { wiring->attendeeDelegate->onAttendeeJoined(3); });
  EXPECT_EQ(0u, queued());
  sessionStarted();
  pump();
  EXPECT_EQ(service->notes(), (Notes_t{"service OnSessionStarted"})) << "the other base hears";

  wiring->attendeeAdaptor.reset();
  log->clear();
  service.reset();
  const std::vector<LogTest::Entry> end = flt(log);
  ASSERT_EQ(1u, end.size());
  EXPECT_EQ("Notifications adaptor is not ready for un-subscription", end[0].text);
  EXPECT_EQ("common/UI/adaptors/NotificationsAdaptor", end[0].file);
  EXPECT_EQ(91, end[0].line);
}

} // namespace
