#include "MeetingClient.h"

#include "AttendeesController.h"
#include "AttendeesManager.h"
#include "AudioEngine.h"
#include "ChatController.h"
#include "ConferenceDescriptor.h"
#include "ConferenceTimersController.h"
#include "Log/Log.h"
#include "PresentationBroadcastController.h"
#include "RTNotificationsController.h"
#include "RawRTMessagesController.h"
#include "RecordingBroadcastController.h"
#include "SPCRecordingController.h"
#include "ScreenSharingController.h"
#include "ScreenSharingEngine.h"
#include "VideoController.h"
#include "VideoEngine.h"
#include "VoIPClient.h"
#include "VoIPController.h"

#include <boost/make_shared.hpp>
#include <boost/thread/lock_types.hpp>
#include <boost/weak_ptr.hpp>

#include <exception>

namespace tvrq {

namespace {
using ClientReadLock = Utils::StdSharedLockGuard;
using ClientWriteLock = Utils::LockGuard<Utils::StdSharedMutex>;
} // namespace

// The meeting objects cannot be made here: they need shared_from_this, which works only once a
// shared_ptr owns the client. createMeetingObjects makes them later.
MeetingClient::MeetingClient(boost::asio::io_context* io, const CallLineFactory& makeCallLine)
    : m_pIOService(io) {
  // The factory receives a bare pointer to a client still under construction, so it may store the
  // delegate, but a virtual call made now would not reach a subclass's override. An empty factory
  // leaves the line null, a state the methods here test for before they use it.
  if (makeCallLine) m_pVoIPClient = makeCallLine(this);
  resetMeetingProperties();
  VXLOGS(Log::INF, "MeetingClient::MeetingClient " << static_cast<void*>(this));
}

MeetingClient::~MeetingClient() {
  VXLOGS(Log::INF, "MeetingClient::~MeetingClient " << static_cast<void*>(this));
  // The call line goes before the rest: it calls back into this client.
  ClientWriteLock lock(m_xVoIPClientLock);
  m_pVoIPClient.reset();
}

MeetingClient::Delegates MeetingClient::delegates() const {
  ClientReadLock lock(m_xDelegatesLock);
  return m_xDelegates;
}

void MeetingClient::setDelegates(const Delegates& delegates) {
  ClientWriteLock lock(m_xDelegatesLock);
  m_xDelegates = delegates;
}

void MeetingClient::createMeetingObjects() {
  const boost::shared_ptr<MeetingClient> self = shared_from_this();
  auto conference = boost::make_shared<ConferenceDescriptor>();
  auto group = boost::make_shared<GroupDescriptor>();
  {
    ClientWriteLock lock(m_xStateLock);
    m_pConferenceDescriptor = conference;
    m_pGroupDescriptor = group;
  }
  // Replaced objects are released after the lock: their destructors may log
  // or release what holds this client.
  boost::shared_ptr<void> oldAttendeesManager, oldAttendeesController, oldChatController,
      oldScreenSharingController, oldVideoController, oldRTNotificationsController,
      oldRawRTMessagesController, oldVoIPController, oldTimersController, oldRecordingBroadcast,
      oldPresentationBroadcast, oldSPCRecording;
  boost::shared_ptr<VoIPController> voip;
  boost::shared_ptr<VideoController> video;
  {
    ClientWriteLock lock(m_xObjectsLock);
    oldAttendeesManager = m_pAttendeesManager;
    m_pAttendeesManager = boost::make_shared<AttendeesManager>(self);
    oldAttendeesController = m_pAttendeesController;
    m_pAttendeesController = boost::make_shared<AttendeesController>(self);
    oldChatController = m_pChatController;
    m_pChatController = boost::make_shared<ChatController>(self);
    oldScreenSharingController = m_pScreenSharingController;
    m_pScreenSharingController = makeScreenSharingController(self);
    oldVideoController = m_pVideoController;
    m_pVideoController = video = makeVideoController(self);
    oldRTNotificationsController = m_pRTNotificationsController;
    m_pRTNotificationsController =
        boost::make_shared<RTNotificationsController>(self, conference, group);
    oldRawRTMessagesController = m_pRawRTMessagesController;
    m_pRawRTMessagesController = boost::make_shared<RawRTMessagesController>(self);
    oldVoIPController = m_pVoIPController;
    m_pVoIPController = voip = boost::make_shared<VoIPController>(self);
    oldTimersController = m_pConferenceTimersController;
    m_pConferenceTimersController = boost::make_shared<ConferenceTimersController>(self);
    oldRecordingBroadcast = m_pRecordingBroadcastController;
    m_pRecordingBroadcastController = boost::make_shared<RecordingBroadcastController>(self);
    oldPresentationBroadcast = m_pPresentationBroadcastController;
    m_pPresentationBroadcastController = boost::make_shared<PresentationBroadcastController>(self);
    oldSPCRecording = m_pSPCRecordingController;
    m_pSPCRecordingController = boost::make_shared<SPCRecordingController>(self);
  }
  // The controllers become the agents of the call line's facades.
  ClientReadLock lock(m_xVoIPClientLock);
  if (m_pVoIPClient) {
    if (kvx::AudioEngine* audio = m_pVoIPClient->audioEngine()) audio->setAgent(voip.get());
    if (kvx::VideoEngine* engine = m_pVoIPClient->videoEngine()) engine->setAgent(video.get());
  }
}

void MeetingClient::destroyMeetingObjects() {
  // Its timer holds the registry: stopped first, so the registry goes with
  // the rest.
  if (const auto registry = getAttendeesManager()) registry->announceActiveSpeaker(false, false);
  if (const auto rt = getRTNotificationsController()) rt->cleanup();
  // The screen-sharing engine reports to nobody before its agent goes.
  clearScreenSharingAgent();
  boost::shared_ptr<VoIPController> voip;
  boost::shared_ptr<RTNotificationsController> rt;
  boost::shared_ptr<ChatController> chat;
  boost::shared_ptr<AttendeesController> attendeesController;
  boost::shared_ptr<ScreenSharingController> screenSharing;
  boost::shared_ptr<RawRTMessagesController> raw;
  boost::shared_ptr<ConferenceTimersController> timers;
  boost::shared_ptr<RecordingBroadcastController> recordingBroadcast;
  boost::shared_ptr<PresentationBroadcastController> presentationBroadcast;
  boost::shared_ptr<SPCRecordingController> spcRecording;
  boost::shared_ptr<VideoController> video;
  boost::shared_ptr<AttendeesManager> attendeesManager;
  boost::shared_ptr<ConferenceDescriptor> conference;
  boost::shared_ptr<GroupDescriptor> group;
  {
    // Objects first, then state: the one order in which two are held.
    ClientWriteLock objects(m_xObjectsLock);
    {
      ClientReadLock line(m_xVoIPClientLock);
      if (m_pVoIPClient)
        if (kvx::AudioEngine* audio = m_pVoIPClient->audioEngine())
          if (audio->agent() == m_pVoIPController.get()) audio->setAgent(nullptr);
    }
    voip.swap(m_pVoIPController);
    rt.swap(m_pRTNotificationsController);
    {
      ClientWriteLock state(m_xStateLock);
      conference.swap(m_pConferenceDescriptor);
      group.swap(m_pGroupDescriptor);
    }
    chat.swap(m_pChatController);
    attendeesController.swap(m_pAttendeesController);
    screenSharing.swap(m_pScreenSharingController);
    raw.swap(m_pRawRTMessagesController);
    timers.swap(m_pConferenceTimersController);
    recordingBroadcast.swap(m_pRecordingBroadcastController);
    presentationBroadcast.swap(m_pPresentationBroadcastController);
    spcRecording.swap(m_pSPCRecordingController);
    {
      ClientReadLock line(m_xVoIPClientLock);
      if (m_pVoIPClient)
        if (kvx::VideoEngine* engine = m_pVoIPClient->videoEngine())
          if (engine->agent() == m_pVideoController.get()) engine->setAgent(nullptr);
    }
    video.swap(m_pVideoController);
    attendeesManager.swap(m_pAttendeesManager);
  }
  // Released here, in the order they were taken, outside the locks.
  voip.reset();
  rt.reset();
  conference.reset();
  group.reset();
  chat.reset();
  attendeesController.reset();
  screenSharing.reset();
  raw.reset();
  timers.reset();
  video.reset();
  attendeesManager.reset();
  // The effect client outlives the meeting; its connection does not.
  disconnectVideoProcessing();
}

boost::shared_ptr<ScreenSharingController>
MeetingClient::makeScreenSharingController(const boost::shared_ptr<MeetingClient>& self) {
  return boost::make_shared<ScreenSharingController>(self);
}

// What this returns also becomes the video facade's agent, so an override's object is the one that
// receives the facade's reports.
boost::shared_ptr<VideoController>
MeetingClient::makeVideoController(const boost::shared_ptr<MeetingClient>& self) {
  return boost::make_shared<VideoController>(self);
}

boost::shared_ptr<VideoController> MeetingClient::getVideoController() const {
  ClientReadLock lock(m_xObjectsLock);
  return m_pVideoController;
}

boost::shared_ptr<AttendeesManager> MeetingClient::getAttendeesManager() const {
  ClientReadLock lock(m_xObjectsLock);
  return m_pAttendeesManager;
}

boost::shared_ptr<AttendeesController> MeetingClient::getAttendeesController() const {
  ClientReadLock lock(m_xObjectsLock);
  return m_pAttendeesController;
}

boost::shared_ptr<ChatController> MeetingClient::getChatController() const {
  ClientReadLock lock(m_xObjectsLock);
  return m_pChatController;
}

boost::shared_ptr<ConferenceTimersController> MeetingClient::getTimersController() const {
  ClientReadLock lock(m_xObjectsLock);
  return m_pConferenceTimersController;
}

boost::shared_ptr<ScreenSharingController> MeetingClient::getScreenSharingController() const {
  ClientReadLock lock(m_xObjectsLock);
  return m_pScreenSharingController;
}

boost::shared_ptr<VoIPController> MeetingClient::getVoIPController() const {
  ClientReadLock lock(m_xObjectsLock);
  return m_pVoIPController;
}

void MeetingClient::enableSpeechLevelsAnnounce(bool on, VoIPController*) {
  ClientReadLock lock(m_xVoIPClientLock);
  if (m_pVoIPClient)
    if (kvx::AudioEngine* audio = m_pVoIPClient->audioEngine())
      audio->enableSpeechLevelsAnnounce(on);
}

void MeetingClient::enableVolumeLevelsAnnounce(bool on, VoIPController*) {
  ClientReadLock lock(m_xVoIPClientLock);
  if (m_pVoIPClient)
    if (kvx::AudioEngine* audio = m_pVoIPClient->audioEngine())
      audio->enableVolumeLevelsAnnounce(on);
}

void MeetingClient::onAudioCallStarted() {
  const auto voip = getVoIPController();
  enableSpeechLevelsAnnounce(true, voip.get());
  enableVolumeLevelsAnnounce(true, voip.get());
}

void MeetingClient::onAudioCallStopped() {
  enableSpeechLevelsAnnounce(false, nullptr);
  enableVolumeLevelsAnnounce(false, nullptr);
}

boost::shared_ptr<RTNotificationsController> MeetingClient::getRTNotificationsController() const {
  ClientReadLock lock(m_xObjectsLock);
  return m_pRTNotificationsController;
}

boost::shared_ptr<RawRTMessagesController> MeetingClient::getRawRTMessagesController() const {
  ClientReadLock lock(m_xObjectsLock);
  return m_pRawRTMessagesController;
}

boost::shared_ptr<RecordingBroadcastController>
MeetingClient::getRecordingBroadcastController() const {
  ClientReadLock lock(m_xObjectsLock);
  return m_pRecordingBroadcastController;
}

boost::shared_ptr<PresentationBroadcastController>
MeetingClient::getPresentationBroadcastController() const {
  ClientReadLock lock(m_xObjectsLock);
  return m_pPresentationBroadcastController;
}

boost::shared_ptr<SPCRecordingController> MeetingClient::getSPCRecordingController() const {
  ClientReadLock lock(m_xObjectsLock);
  return m_pSPCRecordingController;
}

boost::shared_ptr<ConferenceDescriptor> MeetingClient::getConferenceDescriptor() const {
  ClientReadLock lock(m_xStateLock);
  return m_pConferenceDescriptor;
}

boost::shared_ptr<GroupDescriptor> MeetingClient::getGroupDescriptor() const {
  ClientReadLock lock(m_xStateLock);
  return m_pGroupDescriptor;
}

boost::shared_ptr<kvx::VoIPClient> MeetingClient::getVoIPClient() const {
  ClientReadLock lock(m_xVoIPClientLock);
  return m_pVoIPClient;
}

unsigned MeetingClient::nextRtCommandId() {
  ClientReadLock lock(m_xVoIPClientLock);
  return m_pVoIPClient ? m_pVoIPClient->nextRTCommandId() : 0;
}

void MeetingClient::sendRTMessage(const std::string& text) {
  ClientReadLock lock(m_xVoIPClientLock);
  if (m_pVoIPClient) m_pVoIPClient->sendMessage(text);
}

types::SessionId MeetingClient::getClientId() const {
  ClientReadLock lock(m_xStateLock);
  return m_bStarted.load() ? m_nClientId : 0;
}

void MeetingClient::setClientId(types::SessionId id) {
  ClientWriteLock lock(m_xStateLock);
  m_nClientId = id;
}

// True means that the proposal was handed to the screen-sharing controller, not that the bridge
// accepted it. The controller is fetched once and kept for both calls, so a tear-down in between
// cannot take it away.
bool MeetingClient::directorPromote(types::SessionId id) {
  if (!isStarted() || !getVoIPClient()) return false;
  const auto ss = getScreenSharingController();
  if (!ss) return false;
  ss->setDirectorId(0);
  ss->directorPromote(id);
  return true;
}

// Both hooks do nothing here; they are virtual, so a subclass can react to changes of the own name
// and role.
void MeetingClient::onClientCustomNameChanged(const std::string&, bool) {}
void MeetingClient::onClientRoleChanged(types::CallRole) {}

void MeetingClient::onTransportMessage(const std::string& text) {
  // The local copy keeps the controller alive if the application ends the meeting from inside this
  // call.
  if (const auto raw = getRawRTMessagesController()) {
    try {
      raw->onRawRTMessageReceived(text);
    } catch (const std::exception& e) {
      // The application's failure ends its own call; the SDK still reads the
      // message.
      VXLOG(Log::FLT, "onTransportMessage - raw RT delegate failed: %s", e.what());
    }
  }
  // Fetched only now, after the application has had its turn: if it tore the meeting down, this is
  // null and the message goes no further.
  if (const auto rt = getRTNotificationsController()) rt->onRTMessageReceived(text);
}

// The call's screen-sharing engine, which the screen-sharing controller
// reports to; the media it asks for are in MeetingClientCommands.cpp.

kvx::ScreenSharingEngine* MeetingClient::screenSharingEngine() const {
  const auto line = getVoIPClient();
  // The result is a bare pointer and the counted reference to the line ends with this function, so
  // use it at once and do not store it across a clean-up.
  return line ? line->screenSharingEngine() : nullptr;
}

} // namespace tvrq
