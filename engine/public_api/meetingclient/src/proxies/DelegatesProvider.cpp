/*
 * Holds one delegate pointer per notification interface and hands out either that delegate or a
 * built-in stand-by. Each interface has its own Wrapper base, which stores the pointer and also
 * implements the interface itself. The setters go through store and the getters through fetch, so
 * a getter gives a usable object even before a delegate was set.
 */
#include "proxies/DelegatesProvider.h"

#include <boost/make_shared.hpp>

namespace tvrq {

DelegatesProvider::DelegatesProvider() = default;
DelegatesProvider::~DelegatesProvider() = default;

// The cast picks the one Wrapper base whose m_pDelegate belongs to this interface. Returning this
// as the setter interface lets calls be chained.
template <class Interface> IDelegatesSetter* DelegatesProvider::store(Interface* d) {
  static_cast<Wrapper<Interface>*>(this)->m_pDelegate = d;
  return this;
}

template <class Interface> Interface* DelegatesProvider::fetch() {
  Wrapper<Interface>* w = static_cast<Wrapper<Interface>*>(this);
  // With no delegate set, the wrapper itself is returned, so callers need no null test; setting
  // null brings the wrapper back. A set delegate comes back as the same pointer, so it must stay
  // alive while it can be fetched.
  if (Interface* d = w->m_pDelegate) return d;
  return w;
}

// The template argument is spelled out so that each pair reads and writes the same Wrapper base.
#define TVRQ_PROVIDER_FAMILY(Setter, Getter, Interface)                                            \
  IDelegatesSetter* DelegatesProvider::Setter(Interface* d) {                                      \
    return store<Interface>(d);                                                                    \
  }                                                                                                \
  Interface* DelegatesProvider::Getter() {                                                         \
    return fetch<Interface>();                                                                     \
  }

TVRQ_PROVIDER_FAMILY(setSpeakersDelegate, getSpeakersDelegate, IActiveSpeakerNotificationsDelegate)
TVRQ_PROVIDER_FAMILY(setAttendeeDelegate, getAttendeeDelegate, IAttendeeNotificationsDelegate)
TVRQ_PROVIDER_FAMILY(setBundledAttendeeDelegate, getBundledAttendeeDelegate,
                     IBundledAttendeeNotificationsDelegate)
TVRQ_PROVIDER_FAMILY(setRecordingBroadcasterDelegate, getRecordingBroadcasterDelegate,
                     IBroadcasterRecordingNotificationsDelegate)
TVRQ_PROVIDER_FAMILY(setPresentationBroadcasterDelegate, getPresentationBroadcasterDelegate,
                     IBroadcasterPresentationNotificationsDelegate)
TVRQ_PROVIDER_FAMILY(setChatDelegate, getChatDelegate, IChatNotificationsDelegate)
TVRQ_PROVIDER_FAMILY(setRawRTMessageDelegate, getRawRTMessageDelegate,
                     IRawRTMessageNotificationsDelegate)
TVRQ_PROVIDER_FAMILY(setScreenDelegate, getScreenDelegate, IScreenSharingNotificationsDelegate)
TVRQ_PROVIDER_FAMILY(setSessionDelegate, getSessionDelegate, ISessionNotificationsDelegate)
TVRQ_PROVIDER_FAMILY(setVideoDelegate, getVideoDelegate, IVideoNotificationsDelegate)
TVRQ_PROVIDER_FAMILY(setVoIPDelegate, getVoIPDelegate, IVoIPNotificationsDelegate)
TVRQ_PROVIDER_FAMILY(setSPCRecordingDelegate, getSPCRecordingDelegate,
                     ISPCRecordingNotificationsDelegate)

#undef TVRQ_PROVIDER_FAMILY

namespace factory {
boost::shared_ptr<IDelegatesConfiguration> createDelegateProvider() {
  return boost::make_shared<DelegatesProvider>();
}
} // namespace factory

} // namespace tvrq
