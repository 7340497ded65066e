/*
 * Keeps one delegate per notification family and splits access to them into a writing side and a
 * reading side, both implemented by a single object. Start-up code chains setters on that object,
 * and readers later fetch delegates through the getter side. The state sits in one private wrapper
 * base per family, picked by interface type, so setting one family leaves the others as they were.
 * All setting must be finished before sessions begin to read, because nothing here orders the two.
 */
#pragma once

// Where the application collects its delegates before the meeting client is
// initialised. Every getter answers a usable delegate: the application's, or
// the family's null delegate while none is set. Delegates are plain pointers
// the application keeps alive until the meeting client module is released.
//
// The provider has no lock: delegates are set during start-up, before any
// session reads them.

#include "proxies/NullDelegates.h"

#include <boost/shared_ptr.hpp>

namespace tvrq {

// The writing half. A caller given only this interface can replace delegates but cannot read them
// back, and since each call returns this same type, a chain does not reach the getters either.
class IDelegatesSetter {
public:
  // Virtual so that an implementation can be destroyed through either half of the interface.
  virtual ~IDelegatesSetter() = default;
  // Each stores the delegate (null brings the null delegate back) and returns
  // the setter, so that calls chain.
  virtual IDelegatesSetter* setSpeakersDelegate(IActiveSpeakerNotificationsDelegate* d) = 0;
  virtual IDelegatesSetter* setAttendeeDelegate(IAttendeeNotificationsDelegate* d) = 0;
  // A family of its own: setting the attendee delegate alone leaves bundled attendees on their
  // null delegate, even if one application object implements both interfaces.
  virtual IDelegatesSetter*
  setBundledAttendeeDelegate(IBundledAttendeeNotificationsDelegate* d) = 0;
  virtual IDelegatesSetter*
  setRecordingBroadcasterDelegate(IBroadcasterRecordingNotificationsDelegate* d) = 0;
  virtual IDelegatesSetter*
  setPresentationBroadcasterDelegate(IBroadcasterPresentationNotificationsDelegate* d) = 0;
  virtual IDelegatesSetter* setChatDelegate(IChatNotificationsDelegate* d) = 0;
  virtual IDelegatesSetter* setRawRTMessageDelegate(IRawRTMessageNotificationsDelegate* d) = 0;
  virtual IDelegatesSetter* setScreenDelegate(IScreenSharingNotificationsDelegate* d) = 0;
  virtual IDelegatesSetter* setSessionDelegate(ISessionNotificationsDelegate* d) = 0;
  virtual IDelegatesSetter* setVideoDelegate(IVideoNotificationsDelegate* d) = 0;
  virtual IDelegatesSetter* setVoIPDelegate(IVoIPNotificationsDelegate* d) = 0;
  virtual IDelegatesSetter* setSPCRecordingDelegate(ISPCRecordingNotificationsDelegate* d) = 0;
};

// The reading half. Callers may invoke the result without a null check, but they do not own it and
// must not delete it. A pointer fetched earlier does not follow a later set call, so a reader that
// caches it keeps talking to the former delegate.
class IDelegatesGetter {
public:
  virtual ~IDelegatesGetter() = default;
  // Never null.
  virtual IActiveSpeakerNotificationsDelegate* getSpeakersDelegate() = 0;
  virtual IAttendeeNotificationsDelegate* getAttendeeDelegate() = 0;
  virtual IBundledAttendeeNotificationsDelegate* getBundledAttendeeDelegate() = 0;
  virtual IBroadcasterRecordingNotificationsDelegate* getRecordingBroadcasterDelegate() = 0;
  virtual IBroadcasterPresentationNotificationsDelegate* getPresentationBroadcasterDelegate() = 0;
  virtual IChatNotificationsDelegate* getChatDelegate() = 0;
  virtual IRawRTMessageNotificationsDelegate* getRawRTMessageDelegate() = 0;
  virtual IScreenSharingNotificationsDelegate* getScreenDelegate() = 0;
  virtual ISessionNotificationsDelegate* getSessionDelegate() = 0;
  virtual IVideoNotificationsDelegate* getVideoDelegate() = 0;
  virtual IVoIPNotificationsDelegate* getVoIPDelegate() = 0;
  virtual ISPCRecordingNotificationsDelegate* getSPCRecordingDelegate() = 0;
};

// Joins both halves, so one shared pointer from the factory serves the code that configures and
// the code that reads.
class IDelegatesConfiguration : public IDelegatesSetter, public IDelegatesGetter {};

// Each family's wrapper is at once its null delegate and the holder of the
// application's delegate.
class DelegatesProvider : public IDelegatesConfiguration,
                          private Wrapper<IActiveSpeakerNotificationsDelegate>,
                          private Wrapper<IAttendeeNotificationsDelegate>,
                          private Wrapper<IBundledAttendeeNotificationsDelegate>,
                          private Wrapper<IBroadcasterRecordingNotificationsDelegate>,
                          private Wrapper<IBroadcasterPresentationNotificationsDelegate>,
                          private Wrapper<IChatNotificationsDelegate>,
                          private Wrapper<IRawRTMessageNotificationsDelegate>,
                          private Wrapper<IScreenSharingNotificationsDelegate>,
                          private Wrapper<ISessionNotificationsDelegate>,
                          private Wrapper<IVideoNotificationsDelegate>,
                          private Wrapper<IVoIPNotificationsDelegate>,
                          private Wrapper<ISPCRecordingNotificationsDelegate> {
public:
  // No application delegate is present after construction, so each getter answers its null
  // delegate until the matching setter runs.
  DelegatesProvider();
  // The null delegates are base parts of this object and end with it, so a pointer fetched from an
  // unset family must not outlive the provider. The application's delegates are not owned.
  ~DelegatesProvider() override;
  // A copy would carry wrappers of its own: a delegate set on one object would be missed by
  // readers of the other, and null delegates already handed out would still point into the first.
  DelegatesProvider(const DelegatesProvider&) = delete;
  DelegatesProvider& operator=(const DelegatesProvider&) = delete;

  IDelegatesSetter* setSpeakersDelegate(IActiveSpeakerNotificationsDelegate* d) override;
  IDelegatesSetter* setAttendeeDelegate(IAttendeeNotificationsDelegate* d) override;
  IDelegatesSetter* setBundledAttendeeDelegate(IBundledAttendeeNotificationsDelegate* d) override;
  IDelegatesSetter*
  setRecordingBroadcasterDelegate(IBroadcasterRecordingNotificationsDelegate* d) override;
  IDelegatesSetter*
  setPresentationBroadcasterDelegate(IBroadcasterPresentationNotificationsDelegate* d) override;
  IDelegatesSetter* setChatDelegate(IChatNotificationsDelegate* d) override;
  IDelegatesSetter* setRawRTMessageDelegate(IRawRTMessageNotificationsDelegate* d) override;
  IDelegatesSetter* setScreenDelegate(IScreenSharingNotificationsDelegate* d) override;
  IDelegatesSetter* setSessionDelegate(ISessionNotificationsDelegate* d) override;
  IDelegatesSetter* setVideoDelegate(IVideoNotificationsDelegate* d) override;
  IDelegatesSetter* setVoIPDelegate(IVoIPNotificationsDelegate* d) override;
  IDelegatesSetter* setSPCRecordingDelegate(ISPCRecordingNotificationsDelegate* d) override;

  IActiveSpeakerNotificationsDelegate* getSpeakersDelegate() override;
  IAttendeeNotificationsDelegate* getAttendeeDelegate() override;
  IBundledAttendeeNotificationsDelegate* getBundledAttendeeDelegate() override;
  IBroadcasterRecordingNotificationsDelegate* getRecordingBroadcasterDelegate() override;
  IBroadcasterPresentationNotificationsDelegate* getPresentationBroadcasterDelegate() override;
  IChatNotificationsDelegate* getChatDelegate() override;
  IRawRTMessageNotificationsDelegate* getRawRTMessageDelegate() override;
  IScreenSharingNotificationsDelegate* getScreenDelegate() override;
  ISessionNotificationsDelegate* getSessionDelegate() override;
  IVideoNotificationsDelegate* getVideoDelegate() override;
  IVoIPNotificationsDelegate* getVoIPDelegate() override;
  ISPCRecordingNotificationsDelegate* getSPCRecordingDelegate() override;

private:
  // The argument's type selects the family, because Interface is deduced from it. A null pointer
  // of a delegate type works, while a bare nullptr would not deduce.
  template <class Interface> IDelegatesSetter* store(Interface* d);
  // There is no argument to deduce from, so the caller has to name the family, as in
  // fetch<IChatNotificationsDelegate>().
  template <class Interface> Interface* fetch();
};

namespace factory {
// A new provider whose every family answers its null delegate.
boost::shared_ptr<IDelegatesConfiguration> createDelegateProvider();
} // namespace factory

} // namespace tvrq
