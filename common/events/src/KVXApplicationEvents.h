#pragma once

// The application's whole event path from the SDK to the UI: the delegate
// managers, the notification adaptors observing them and the SDK delegates
// feeding them, built in declaration order and destroyed in reverse (so
// every adaptor leaves its manager while the manager exists, and no delegate
// outlives what it feeds). Built and destroyed on the GTK main thread.

#include "TR3/DelegateManagers/AttendeeDelegateManager.h"
#include "TR3/DelegateManagers/ChatDelegateManager.h"
#include "TR3/DelegateManagers/ScreenSharingDelegateManager.h"
#include "TR3/DelegateManagers/SessionNotificationsDelegateManager.h"
#include "TR3/DelegateManagers/VideoNotificationsDelegateManager.h"
#include "TR3/DelegateManagers/VoIPNotificationsDelegateManager.h"

#include <boost/shared_ptr.hpp>

class CChatNotificationsAdaptor;
class CAttendeeNotificationsAdaptor;
class CSessionNotificationsAdaptor;
class CScreenSharingNotificationsAdaptor;
class CVoIPNotificationsAdaptor;
class CVideoNotificationsAdaptor;
class CSpeakerNotificationsAdaptor;
class CHIDNotificationsAdaptor;
class CFileStorageNotificationsAdaptor;

namespace tvrq {
class IDelegatesSetter;
}

namespace kvx {
class AttendeeNotificationsDelegate;
class BundledAttendeeNotificationsDelegate;
class ChatNotificationsDelegate;
class SessionNotificationsDelegate;
class VoIPNotificationsDelegate;
class VideoNotificationsDelegate;
class ScreenSharingNotificationsDelegate;
class RawRTMessageNotificationsDelegate;
class BroadcasterNotificationsDelegate;
} // namespace kvx

class KVXApplicationEvents {
public:
  KVXApplicationEvents();
  ~KVXApplicationEvents();

  // The wiring of the application core (creating the core on first use). No
  // lock: the core exists long before any SDK thread asks.
  static KVXApplicationEvents* instance();

  // Hands the delegates to the SDK's delegate configuration in the order the
  // SDK start-up sets them: attendee, bundled attendee, chat, session, the
  // broadcaster as presentation and as recording broadcaster, screen
  // sharing, VoIP, video. The raw RT message and speaker families keep the
  // SDK's null delegates.
  void handOverDelegates(tvrq::IDelegatesSetter& provider) const;

  // 1-9: the managers.
  CAttendeeDelegateManager attendeeManager;
  CAttendeeDelegateManager bundledAttendeeManager;
  CChatDelegateManager chatManager;
  CSessionNotificationsDelegateManager sessionManager;
  CScreenSharingDelegateManager screenSharingManager;
  CVoIPNotificationsDelegateManager voipManager;
  CNetworkInspectorNotificationsDelegateManager networkInspectorManager;
  CVideoNotificationsDelegateManager videoManager;
  CSpeakerDelegateManager speakerManager;

  // 10-19: the adaptors.
  boost::shared_ptr<CChatNotificationsAdaptor> chatAdaptor;
  boost::shared_ptr<CAttendeeNotificationsAdaptor> attendeeAdaptor;
  boost::shared_ptr<CSessionNotificationsAdaptor> sessionAdaptor;
  boost::shared_ptr<CScreenSharingNotificationsAdaptor> screenSharingAdaptor;
  boost::shared_ptr<CVoIPNotificationsAdaptor> voipAdaptor;
  boost::shared_ptr<CVideoNotificationsAdaptor> videoAdaptor;
  boost::shared_ptr<CSpeakerNotificationsAdaptor> speakerAdaptor;
  boost::shared_ptr<CAttendeeNotificationsAdaptor> bundledAttendeeAdaptor;
  boost::shared_ptr<CHIDNotificationsAdaptor> hidAdaptor;
  boost::shared_ptr<CFileStorageNotificationsAdaptor> fileStorageAdaptor;

  // 20-28: the SDK delegates.
  boost::shared_ptr<kvx::AttendeeNotificationsDelegate> attendeeDelegate;
  boost::shared_ptr<kvx::BundledAttendeeNotificationsDelegate> bundledAttendeeDelegate;
  boost::shared_ptr<kvx::ChatNotificationsDelegate> chatDelegate;
  boost::shared_ptr<kvx::SessionNotificationsDelegate> sessionDelegate;
  boost::shared_ptr<kvx::VoIPNotificationsDelegate> voipDelegate;
  boost::shared_ptr<kvx::VideoNotificationsDelegate> videoDelegate;
  boost::shared_ptr<kvx::ScreenSharingNotificationsDelegate> screenSharingDelegate;
  boost::shared_ptr<kvx::RawRTMessageNotificationsDelegate> rawRTMessageDelegate;
  boost::shared_ptr<kvx::BroadcasterNotificationsDelegate> broadcasterDelegate;

private:
  KVXApplicationEvents(const KVXApplicationEvents&) = delete;
  KVXApplicationEvents& operator=(const KVXApplicationEvents&) = delete;
};
