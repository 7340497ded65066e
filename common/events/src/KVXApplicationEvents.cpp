/*
 * Builds and tears down the wiring that carries SDK events to UI subscribers, and gives both ends
 * their way into it. The constructor passes the address of a manager to most adaptors, so an event
 * entering a manager can reach the adaptor built on it. At the SDK end, handOverDelegates lends
 * out the delegates as raw pointers. At the UI end, the selectAdaptor specializations map a
 * subscriber's interface type to the adaptor that holds its subscribers. These lookups go through
 * instance(), so they share the one wiring object inside the application core.
 */
#include "KVXApplicationEvents.h"

#include "KVXApplication.h"
#include "TR3/Delegates/AttendeeNotificationsDelegate.h"
#include "TR3/Delegates/ChatNotificationsDelegate.h"
#include "TR3/Delegates/ScreenSharingNotificationsDelegate.h"
#include "TR3/Delegates/SessionNotificationsDelegate.h"
#include "TR3/Delegates/VideoNotificationsDelegate.h"
#include "TR3/Delegates/VoIPNotificationsDelegate.h"
#include "UI/adaptors/AttendeeNotificationsAdaptor.h"
#include "UI/adaptors/ChatNotificationsAdaptor.h"
#include "UI/adaptors/FileStorageNotificationsAdaptor.h"
#include "UI/adaptors/HIDNotificationsAdaptor.h"
#include "UI/adaptors/ScreenSharingNotificationsAdaptor.h"
#include "UI/adaptors/SessionNotificationsAdaptor.h"
#include "UI/adaptors/VideoNotificationsAdaptor.h"
#include "UI/adaptors/VoIPNotificationsAdaptor.h"

#include "FileStorage/FileStorageNotifications.h"
#include "proxies/DelegatesProvider.h"

// Every member is built by its initializer, in declaration order; an
// exception releases the members already built, in reverse order.
KVXApplicationEvents::KVXApplicationEvents()
    : chatAdaptor(new CChatNotificationsAdaptor(&chatManager)),
      attendeeAdaptor(new CAttendeeNotificationsAdaptor(&attendeeManager)),
      sessionAdaptor(new CSessionNotificationsAdaptor(&sessionManager)),
      screenSharingAdaptor(new CScreenSharingNotificationsAdaptor(&screenSharingManager)),
      voipAdaptor(new CVoIPNotificationsAdaptor(&voipManager)),
      videoAdaptor(new CVideoNotificationsAdaptor(&videoManager)),
      speakerAdaptor(new CSpeakerNotificationsAdaptor(&speakerManager)),
      bundledAttendeeAdaptor(new CAttendeeNotificationsAdaptor(&bundledAttendeeManager)),
      hidAdaptor(new CHIDNotificationsAdaptor()),
      fileStorageAdaptor(new CFileStorageNotificationsAdaptor()),
      attendeeDelegate(new kvx::AttendeeNotificationsDelegate()),
      bundledAttendeeDelegate(new kvx::BundledAttendeeNotificationsDelegate()),
      chatDelegate(new kvx::ChatNotificationsDelegate()),
      sessionDelegate(new kvx::SessionNotificationsDelegate()),
      voipDelegate(new kvx::VoIPNotificationsDelegate()),
      videoDelegate(new kvx::VideoNotificationsDelegate()),
      screenSharingDelegate(new kvx::ScreenSharingNotificationsDelegate()),
      rawRTMessageDelegate(new kvx::RawRTMessageNotificationsDelegate()),
      broadcasterDelegate(new kvx::BroadcasterNotificationsDelegate()) {}

// The body empties the shared pointers while the managers are still whole, because members are
// destroyed only after the body has run. A reset drops just this object's reference: if another
// shared pointer still holds the delegate or adaptor, it lives on past this point. A new shared
// pointer member needs its own line here, placed by its position in the declaration, or it goes
// later than its neighbours.
KVXApplicationEvents::~KVXApplicationEvents() {
  // Members go in reverse order of declaration: delegates, adaptors,
  // managers. Spelled out for the shared pointers, so the order does not
  // depend on a reader knowing the language rule.
  broadcasterDelegate.reset();
  rawRTMessageDelegate.reset();
  screenSharingDelegate.reset();
  videoDelegate.reset();
  voipDelegate.reset();
  sessionDelegate.reset();
  chatDelegate.reset();
  bundledAttendeeDelegate.reset();
  attendeeDelegate.reset();
  // The delegates are released by now, so the adaptors go only after this object has let go of
  // what feeds events in.
  fileStorageAdaptor.reset();
  hidAdaptor.reset();
  bundledAttendeeAdaptor.reset();
  speakerAdaptor.reset();
  videoAdaptor.reset();
  voipAdaptor.reset();
  screenSharingAdaptor.reset();
  sessionAdaptor.reset();
  attendeeAdaptor.reset();
  // Once this last adaptor pointer is empty, holding() returns null for each of the interfaces
  // below.
  chatAdaptor.reset();
}

// Returns the address of a member of the application object, so callers borrow it and must not
// delete it. Nothing is cached here: each call asks the application manager again.
KVXApplicationEvents* KVXApplicationEvents::instance() {
  return &kvx::KVXApplicationManager::instance()->application()->events;
}

// The SDK gets raw pointers from get(), while ownership stays with this object, so the provider
// must not use them after the wiring is destroyed. Each setter returns the pointer on which the
// next one is called, so the calls run strictly from top to bottom. The broadcaster is passed
// twice: one object serves both roles and is released once.
void KVXApplicationEvents::handOverDelegates(tvrq::IDelegatesSetter& provider) const {
  provider.setAttendeeDelegate(attendeeDelegate.get())
      ->setBundledAttendeeDelegate(bundledAttendeeDelegate.get())
      ->setChatDelegate(chatDelegate.get())
      ->setSessionDelegate(sessionDelegate.get())
      ->setPresentationBroadcasterDelegate(broadcasterDelegate.get())
      ->setRecordingBroadcasterDelegate(broadcasterDelegate.get())
      ->setScreenDelegate(screenSharingDelegate.get())
      ->setVoIPDelegate(voipDelegate.get())
      ->setVideoDelegate(videoDelegate.get());
}

// The adaptor of each subscriber interface, converted to its subscriber-
// holding base; null while the wiring holds none.
namespace {

// The static_cast needs A to be a complete type derived from CNotificationsAdaptor<T>, which is
// why the adaptor headers are included here and not just forward declared. The result is a plain
// pointer that adds no reference, so it is good only while the wiring keeps the adaptor.
template <class A, class T> CNotificationsAdaptor<T>* holding(const boost::shared_ptr<A>& a) {
  return a ? static_cast<CNotificationsAdaptor<T>*>(a.get()) : nullptr;
}

} // namespace

// The selectAdaptor specializations must stand before the explicit instantiations at the end of
// the file: specializing a member after its class has been instantiated is an error in C++.
template <>
CNotificationsAdaptor<CChatNotifications>* CSubscriber<CChatNotifications, false>::selectAdaptor() {
  return holding<CChatNotificationsAdaptor, CChatNotifications>(
      KVXApplicationEvents::instance()->chatAdaptor);
}
template <>
CNotificationsAdaptor<CAttendeeNotifications>*
CSubscriber<CAttendeeNotifications, false>::selectAdaptor() {
  return holding<CAttendeeNotificationsAdaptor, CAttendeeNotifications>(
      KVXApplicationEvents::instance()->attendeeAdaptor);
}
// The second template argument separates the two attendee streams: false selects attendeeAdaptor,
// true selects bundledAttendeeAdaptor. Both pointers have the same type, so swapping them would
// still compile and would send subscribers to the wrong stream.
template <>
CNotificationsAdaptor<CAttendeeNotifications>*
CSubscriber<CAttendeeNotifications, true>::selectAdaptor() {
  return holding<CAttendeeNotificationsAdaptor, CAttendeeNotifications>(
      KVXApplicationEvents::instance()->bundledAttendeeAdaptor);
}
template <>
CNotificationsAdaptor<CSessionNotifications>*
CSubscriber<CSessionNotifications, false>::selectAdaptor() {
  return holding<CSessionNotificationsAdaptor, CSessionNotifications>(
      KVXApplicationEvents::instance()->sessionAdaptor);
}
template <>
CNotificationsAdaptor<CScreenSharingNotifications>*
CSubscriber<CScreenSharingNotifications, false>::selectAdaptor() {
  return holding<CScreenSharingNotificationsAdaptor, CScreenSharingNotifications>(
      KVXApplicationEvents::instance()->screenSharingAdaptor);
}
template <>
CNotificationsAdaptor<CVoIPNotifications>* CSubscriber<CVoIPNotifications, false>::selectAdaptor() {
  return holding<CVoIPNotificationsAdaptor, CVoIPNotifications>(
      KVXApplicationEvents::instance()->voipAdaptor);
}
template <>
CNotificationsAdaptor<CVideoNotifications>*
CSubscriber<CVideoNotifications, false>::selectAdaptor() {
  return holding<CVideoNotificationsAdaptor, CVideoNotifications>(
      KVXApplicationEvents::instance()->videoAdaptor);
}
template <>
CNotificationsAdaptor<CSpeakerNotifications>*
CSubscriber<CSpeakerNotifications, false>::selectAdaptor() {
  return holding<CSpeakerNotificationsAdaptor, CSpeakerNotifications>(
      KVXApplicationEvents::instance()->speakerAdaptor);
}
// The HID adaptor, like the file storage one below, is constructed without a manager, yet its
// subscribers find it by the same lookup as the others.
template <>
CNotificationsAdaptor<VideoLib::HIDNotifications>*
CSubscriber<VideoLib::HIDNotifications, false>::selectAdaptor() {
  return holding<CHIDNotificationsAdaptor, VideoLib::HIDNotifications>(
      KVXApplicationEvents::instance()->hidAdaptor);
}

template <>
CNotificationsAdaptor<FileStorage::FileStorageNotifications>*
CSubscriber<FileStorage::FileStorageNotifications, false>::selectAdaptor() {
  return holding<CFileStorageNotificationsAdaptor, FileStorage::FileStorageNotifications>(
      KVXApplicationEvents::instance()->fileStorageAdaptor);
}

// Explicit instantiation emits the CSubscriber members in this translation unit, so other units
// can link against them. A new subscriber interface needs two additions: a selectAdaptor
// specialization above and a line here. The attendee interface has two lines, one for each value
// of the flag.
template class CSubscriber<CChatNotifications, false>;
template class CSubscriber<CAttendeeNotifications, false>;
template class CSubscriber<CAttendeeNotifications, true>;
template class CSubscriber<CSessionNotifications, false>;
template class CSubscriber<CScreenSharingNotifications, false>;
template class CSubscriber<CVoIPNotifications, false>;
template class CSubscriber<CVideoNotifications, false>;
template class CSubscriber<CSpeakerNotifications, false>;
template class CSubscriber<VideoLib::HIDNotifications, false>;
template class CSubscriber<FileStorage::FileStorageNotifications, false>;
