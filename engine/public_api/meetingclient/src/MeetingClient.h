#pragma once

// One meeting inside the SDK: the call line to the conference bridge, the
// conference state, the controllers and the application's delegates. Every
// event and command runs on the thread of the io_context given at
// construction; four reader-writer locks keep the members consistent for
// readers on other threads.

#include "VoIPClientDelegate.h"
#include "proxies/NotificationDelegates.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/shared_mutex.hpp>

#include <atomic>
#include <functional>
#include <string>

namespace boost {
namespace asio {
class io_context;
}
} // namespace boost

namespace tvrq {

class AttendeesController;
class AttendeesManager;
class ConferenceDescriptor;
class GroupDescriptor;
class RTNotificationsController;
class RawRTMessagesController;
class ScreenSharingController;
struct GroupState;

class MeetingClient : public VoIPClientDelegate,
                      public boost::enable_shared_from_this<MeetingClient> {
public:
  // Makes the call line with the client as its delegate.
  using CallLineFactory =
      std::function<boost::shared_ptr<kvx::VoIPClient>(VoIPClientDelegate* delegate)>;

  MeetingClient(boost::asio::io_context* io, const CallLineFactory& makeCallLine);
  ~MeetingClient() override;
  MeetingClient(const MeetingClient&) = delete;
  MeetingClient& operator=(const MeetingClient&) = delete;

  boost::asio::io_context* ioService() const { return m_pIOService; }

  // Delegates: null means not set.
  void setSessionNotificationsDelegate(ISessionNotificationsDelegate* d);
  ISessionNotificationsDelegate* getSessionNotificationsDelegate() const;
  void setVoIPNotificationsDelegate(IVoIPNotificationsDelegate* d);
  IVoIPNotificationsDelegate* getVoIPNotificationsDelegate() const;
  void setAttendeeNotificationsDelegate(IAttendeeNotificationsDelegate* d);
  IAttendeeNotificationsDelegate* getAttendeeNotificationsDelegate() const;
  void setBundledAttendeeNotificationsDelegate(IBundledAttendeeNotificationsDelegate* d);
  IBundledAttendeeNotificationsDelegate* getBundledAttendeeNotificationsDelegate() const;
  void setChatNotificationsDelegate(IChatNotificationsDelegate* d);
  IChatNotificationsDelegate* getChatNotificationsDelegate() const;
  void setScreenSharingNotificationsDelegate(IScreenSharingNotificationsDelegate* d);
  IScreenSharingNotificationsDelegate* getScreenSharingNotificationsDelegate() const;
  void setRawRTMessageNotificationsDelegate(IRawRTMessageNotificationsDelegate* d);
  IRawRTMessageNotificationsDelegate* getRawRTMessageNotificationsDelegate() const;
  void setSpeakerNotificationsDelegate(IActiveSpeakerNotificationsDelegate* d);
  IActiveSpeakerNotificationsDelegate* getSpeakerNotificationsDelegate() const;
  void setBroadcasterRecordingNotificationsDelegate(IBroadcasterRecordingNotificationsDelegate* d);
  IBroadcasterRecordingNotificationsDelegate* getRecordingBroadcasterNotificationsDelegate() const;
  void
  setBroadcasterPresentationNotificationsDelegate(IBroadcasterPresentationNotificationsDelegate* d);
  IBroadcasterPresentationNotificationsDelegate*
  getPresentationBroadcasterNotificationsDelegate() const;
  void setSPCRecordingNotificationsDelegate(ISPCRecordingNotificationsDelegate* d);
  ISPCRecordingNotificationsDelegate* getSPCRecordingNotificationsDelegate() const;
  void setVideoNotificationsDelegate(IVideoNotificationsDelegate* d);
  IVideoNotificationsDelegate* getVideoNotificationsDelegate() const;
  void setDelegates(ISessionNotificationsDelegate* session, IVoIPNotificationsDelegate* voip,
                    IAttendeeNotificationsDelegate* attendee,
                    IBundledAttendeeNotificationsDelegate* bundledAttendee,
                    IChatNotificationsDelegate* chat,
                    IScreenSharingNotificationsDelegate* screenSharing,
                    IRawRTMessageNotificationsDelegate* rawRTMessage,
                    IActiveSpeakerNotificationsDelegate* activeSpeaker,
                    IBroadcasterRecordingNotificationsDelegate* broadcasterRecording,
                    IBroadcasterPresentationNotificationsDelegate* broadcasterPresentation,
                    ISPCRecordingNotificationsDelegate* spcRecording,
                    IVideoNotificationsDelegate* video);
  void destroyDelegates();

  // The meeting objects that exist so far, made in order and torn down.
  void createMeetingObjects();
  void destroyMeetingObjects();

  boost::shared_ptr<AttendeesManager> getAttendeesManager() const;
  boost::shared_ptr<AttendeesController> getAttendeesController() const;
  boost::shared_ptr<ScreenSharingController> getScreenSharingController() const;
  boost::shared_ptr<RTNotificationsController> getRTNotificationsController() const;
  boost::shared_ptr<RawRTMessagesController> getRawRTMessagesController() const;
  boost::shared_ptr<ConferenceDescriptor> getConferenceDescriptor() const;
  boost::shared_ptr<GroupDescriptor> getGroupDescriptor() const;
  boost::shared_ptr<kvx::VoIPClient> getVoIPClient() const;

  // The call line's next RT command id (consecutive within a call; 0 without
  // a call line).
  unsigned nextRtCommandId();
  // RT text to the bridge over the call line.
  void sendRTMessage(const std::string& text);

  // Whether the call is established; read without a lock by commands.
  bool isStarted() const { return m_bStarted.load(); }

  // The local client's own session id; 0 until the call is established.
  types::SessionId getClientId() const;
  // The last notified state of the role's group; all zero for other roles
  // and before the meeting objects exist.
  GroupState getGroupState(types::CallRole role) const;
  // The conference runs in questions-and-answers mode.
  bool isQASession() const;

  // Proposes the session as director (the shared screen's remote
  // controller); false when the client has not started or has no call line.
  virtual bool directorPromote(types::SessionId id);
  // Leaves the call: marks it stopping and hangs the active call up.
  virtual bool stopActiveCall();
  bool isStopping() const { return m_bStopping.load(); }

  // What attendee control tells the client about attendees and its own
  // session. The tones of joins and leaves and the media of the own session
  // belong to the call line's events, which fill these in.
  virtual void onAttendeeJoined(types::SessionId id);
  virtual void onAttendeeLeft(types::SessionId id);
  virtual void onClientMediaFlagsChanged(types::MediaFlags previous);
  virtual void onClientCustomNameChanged(const std::string& previousName, bool fromNetwork);
  virtual void onClientRoleChanged(types::CallRole previous);

  // Call-line events.
  void onTransportMessage(const std::string& text) override;
  void onTransportCallStateChanged(State, bool) override {}
  void onTransportRetainedCallStateChanged(State) override {}
  void onTransportMediaStateChanged(MediaType, State) override {}
  void onBroadcastStateChanged(MediaType, bool, bool) override {}

protected:
  // Set where the call becomes established; tests of the RT layer set it.
  void setStarted(bool started) { m_bStarted.store(started); }
  // Set where the call's answer names the own session; tests set it.
  void setClientId(types::SessionId id);

private:
  boost::asio::io_context* m_pIOService;
  boost::shared_ptr<kvx::VoIPClient> m_pVoIPClient;
  mutable boost::shared_mutex m_xVoIPClientLock;

  boost::shared_ptr<AttendeesManager> m_pAttendeesManager;
  boost::shared_ptr<RTNotificationsController> m_pRTNotificationsController;
  boost::shared_ptr<AttendeesController> m_pAttendeesController;
  boost::shared_ptr<ScreenSharingController> m_pScreenSharingController;
  boost::shared_ptr<RawRTMessagesController> m_pRawRTMessagesController;
  mutable boost::shared_mutex m_xObjectsLock;

  boost::shared_ptr<ConferenceDescriptor> m_pConferenceDescriptor;
  boost::shared_ptr<GroupDescriptor> m_pGroupDescriptor;
  std::atomic<bool> m_bStarted{false};
  std::atomic<bool> m_bStopping{false};
  types::SessionId m_nClientId = 0;

  ISessionNotificationsDelegate* m_pSessionNotificationsDelegate = nullptr;
  IAttendeeNotificationsDelegate* m_pAttendeeNotificationsDelegate = nullptr;
  IBundledAttendeeNotificationsDelegate* m_pBundledAttendeeNotificationsDelegate = nullptr;
  IChatNotificationsDelegate* m_pChatNotificationsDelegate = nullptr;
  IRawRTMessageNotificationsDelegate* m_pRawRTMessageNotificationsDelegate = nullptr;
  IBroadcasterRecordingNotificationsDelegate* m_pRecordingBroadcasterNotificationsDelegate =
      nullptr;
  IBroadcasterPresentationNotificationsDelegate* m_pPresentationBroadcasterNotificationsDelegate =
      nullptr;
  IVoIPNotificationsDelegate* m_pVoIPNotificationsDelegate = nullptr;
  IActiveSpeakerNotificationsDelegate* m_pSpeakerNotificationsDelegate = nullptr;
  IScreenSharingNotificationsDelegate* m_pScreenSharingNotificationsDelegate = nullptr;
  ISPCRecordingNotificationsDelegate* m_pSPCRecordingNotificationsDelegate = nullptr;
  IVideoNotificationsDelegate* m_pVideoNotificationsDelegate = nullptr;
  mutable boost::shared_mutex m_xDelegatesLock;

  mutable boost::shared_mutex m_xStateLock;
};

} // namespace tvrq
