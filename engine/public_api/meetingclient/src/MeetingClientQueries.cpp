// The meeting client's answers about the meeting: the own attendee, the
// conference's identity and state, the media flags and the cached
// attributes. Each reads under the lock of what it reads and asks the
// descriptors and the own attendee after releasing it, so any thread may ask.

#include "MeetingClient.h"

#include "AttendeesManager.h"
#include "ConferenceDescriptor.h"
#include "MeetingAttendee.h"
#include "ScreenSharingController.h"

#include <boost/thread/lock_types.hpp>

namespace tvrq {

namespace {
using ClientReadLock = Utils::StdSharedLockGuard;
using ClientWriteLock = Utils::LockGuard<Utils::StdSharedMutex>;
} // namespace

boost::shared_ptr<MeetingAttendee> MeetingClient::getOwnMeetingAttendee() const {
  types::SessionId id;
  {
    ClientReadLock lock(m_xStateLock);
    if (!m_bStarted.load() || m_nClientId == 0) return nullptr;
    id = m_nClientId;
  }
  // The registry takes its own locks: asked after the state lock is let go
  // (tear-down takes objects, then state).
  const auto registry = getAttendeesManager();
  return registry ? registry->getAttendee(id) : nullptr;
}

std::string MeetingClient::getCallingName() const {
  const auto own = getOwnMeetingAttendee();
  return own ? own->getName() : std::string();
}

types::CallRole MeetingClient::getClientRole() const {
  if (const auto own = getOwnMeetingAttendee()) return own->getRole();
  ClientReadLock lock(m_xStateLock);
  return m_xMeetingSessionParameters.isModerator ? types::CallRole::Moderator
                                                 : static_cast<types::CallRole>(0);
}

unsigned MeetingClient::getClientExtraRole() const {
  const auto own = getOwnMeetingAttendee();
  return own ? static_cast<unsigned>(own->getExtraRole()) : 0;
}

// A result of 0 can mean either no media or no own attendee.
types::MediaFlags MeetingClient::getClientMedias() const {
  const auto own = getOwnMeetingAttendee();
  return own ? own->getMediaFlags() : 0;
}

// Answers from the own attendee's flags, whereas isAudioMediaStarted answers from the line's media
// state; the two can differ for a while during a start or stop.
bool MeetingClient::hasAudio() const {
  const auto own = getOwnMeetingAttendee();
  return own && own->hasAudio();
}

bool MeetingClient::hasScreenSharing() const {
  const auto own = getOwnMeetingAttendee();
  return own && own->hasScreenSharing();
}

bool MeetingClient::isScreenSharingPresenter() const {
  const auto own = getOwnMeetingAttendee();
  return own && own->isScreenSharingPresenter();
}

bool MeetingClient::hasVideo() const {
  const auto own = getOwnMeetingAttendee();
  return own && own->hasVideo();
}

bool MeetingClient::hasOrStartsVideo() const {
  VideoAsked asked;
  {
    ClientReadLock lock(m_xStateLock);
    asked = m_eVideoAsked;
  }
  if (asked != VideoAsked::Nothing) return asked == VideoAsked::Start;
  return hasVideo();
}

bool MeetingClient::isVideoPresenter() const {
  const auto own = getOwnMeetingAttendee();
  return own && own->isVideoPresenter();
}

types::MeetingId MeetingClient::getMeetingId() const {
  ClientReadLock lock(m_xStateLock);
  return m_bStarted.load() ? m_xMeetingSessionParameters.meetingId : types::MeetingId();
}

bool MeetingClient::isClientMuted() const {
  ClientReadLock lock(m_xStateLock);
  return m_bStarted.load() && m_bMuted;
}

bool MeetingClient::isClientOnHold() const {
  ClientReadLock lock(m_xStateLock);
  return m_bStarted.load() && m_bOnHold;
}

uint32_t MeetingClient::getConferenceId() const {
  const auto conference = getConferenceDescriptor();
  return conference ? conference->getConferenceId() : 0;
}

uint64_t MeetingClient::getConferenceNumber() const {
  const auto conference = getConferenceDescriptor();
  return conference ? conference->getConferenceNumber() : 0;
}

uint32_t MeetingClient::getSessionCreationDateTime() const {
  boost::shared_ptr<ConferenceDescriptor> conference;
  {
    ClientReadLock lock(m_xStateLock);
    if (!m_bStarted.load()) return 0;
    conference = m_pConferenceDescriptor;
  }
  if (!conference || !getVoIPClient()) return 0;
  return conference->getCreationDateTime();
}

bool MeetingClient::isLocked() const {
  boost::shared_ptr<ConferenceDescriptor> conference;
  {
    ClientReadLock lock(m_xStateLock);
    if (!m_bStarted.load()) return false;
    conference = m_pConferenceDescriptor;
  }
  return conference && getVoIPClient() && conference->isLocked();
}

bool MeetingClient::isRecordingActive() const {
  ClientReadLock lock(m_xStateLock);
  const boost::shared_ptr<ConferenceDescriptor> conference = m_pConferenceDescriptor;
  return m_bStarted.load() && conference && conference->isRecording();
}

bool MeetingClient::isQASession() const {
  const auto conference = getConferenceDescriptor();
  return conference && conference->isQA();
}

// Without a group descriptor the caller gets a default-constructed state, whatever the role.
GroupState MeetingClient::getGroupState(types::CallRole role) const {
  const auto group = getGroupDescriptor();
  return group ? group->getGroupState(role) : GroupState();
}

std::string MeetingClient::getPin() const {
  ClientReadLock lock(m_xStateLock);
  return m_sPin;
}

void MeetingClient::setPin(const std::string& pin) {
  ClientWriteLock lock(m_xStateLock);
  m_sPin = pin;
}

std::string MeetingClient::getGUID() const {
  ClientReadLock lock(m_xStateLock);
  return m_sGUID;
}

void MeetingClient::setGUID(const std::string& guid) {
  ClientWriteLock lock(m_xStateLock);
  m_sGUID = guid;
}

bool MeetingClient::isScreenSharingRecordingEnabled() const {
  ClientReadLock lock(m_xStateLock);
  return m_bScreenSharingRecordingEnabled;
}

void MeetingClient::enableScreenSharingRecording(bool enable) {
  ClientWriteLock lock(m_xStateLock);
  m_bScreenSharingRecordingEnabled = enable;
}

// Not the opposite of isWhiteboardSharingMode: both are false without a started session, a line or
// a controller, and also for a mode other than 0 and 1.
bool MeetingClient::isScreenSharingMode() const {
  if (!isStarted() || !getVoIPClient()) return false;
  const auto ss = getScreenSharingController();
  return ss && ss->getWhiteboardMode() == 0;
}

bool MeetingClient::isWhiteboardSharingMode() const {
  if (!isStarted() || !getVoIPClient()) return false;
  const auto ss = getScreenSharingController();
  return ss && ss->getWhiteboardMode() == 1;
}

bool MeetingClient::isWhiteboardAllowed() const {
  if (!isStarted() || !getVoIPClient()) return false;
  const auto ss = getScreenSharingController();
  return ss && ss->isWhiteboardAllowed();
}

bool MeetingClient::isAudioMediaStarted() const {
  ClientReadLock lock(m_xStateLock);
  return m_bAudioMediaStarted;
}

bool MeetingClient::isScreenSharingMediaStarted() const {
  ClientReadLock lock(m_xStateLock);
  return m_bScreenSharingMediaStarted;
}

bool MeetingClient::isScreenSharingMediaTerminating() const {
  ClientReadLock lock(m_xStateLock);
  return m_bScreenSharingMediaTerminating;
}

unsigned MeetingClient::getVoIPConnectionMethod() const {
  ClientReadLock lock(m_xVoIPClientLock);
  return m_pVoIPClient ? static_cast<unsigned>(m_pVoIPClient->callConnectedMethod()) : 1;
}

uint32_t MeetingClient::getCachedAttribute(types::ConferenceAttributeType type) const {
  ClientReadLock lock(m_xStateLock);
  const auto it = m_xCachedAttributes.find(type);
  return it == m_xCachedAttributes.end() ? 0xFFFFFFFFu : it->second.parsedValue;
}

void MeetingClient::cacheAttribute(const meeting::Attribute& attribute) {
  {
    ClientWriteLock lock(m_xStateLock);
    const auto it = m_xCachedAttributes.find(attribute.type);
    if (it == m_xCachedAttributes.end()) {
      m_xCachedAttributes.emplace(attribute.type, attribute);
    } else {
      if (it->second == attribute) return;
      it->second = attribute;
    }
  }
  ISessionNotificationsDelegate* session = getSessionNotificationsDelegate();
  if (session) session->sessionAttributeChanged(attribute);
}

} // namespace tvrq
