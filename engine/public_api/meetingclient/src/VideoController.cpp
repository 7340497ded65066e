/*
 * Frame batches enter at onVideoFramesAvailable, which compares them with the stored targets, has
 * handleTargetChanges record and report any difference, and then hands the frames to the
 * renderers. The meeting handlers decide from the attendee registry and the meeting client's state
 * whether the own video should run, and ask the meeting client to start or stop it. Proposals
 * leave through sendCommand. The video switch set by enableVideo and disableVideo limits what the
 * automatic mode may start.
 */
#include "VideoController.h"

#include "AttendeesManager.h"
#include "Log/Log.h"
#include "MeetingAttendee.h"
#include "MeetingClient.h"
#include "RTConstants.h"
#include "RTNotificationsController.h"
#include "ViE/Types.h"
#include "proxies/NullDelegates.h"
#include "proxies/VideoRenderer.h"

#include <boost/thread/lock_types.hpp>

#include <algorithm>
#include <mutex>
#include <shared_mutex>

namespace tvrq {

namespace {
using ReadLock = Utils::SharedLockGuard;
using WriteLock = Utils::LockGuard<Utils::SharedMutex>;
using TargetsRead = Utils::StdSharedLockGuard;
using TargetsWrite = Utils::LockGuard<Utils::StdSharedMutex>;

// Both proposal commands carry their flag as this capitalised word, not as a number.
const char* videoRtWord(bool b) {
  return b ? "True" : "False";
}

// A mask for one bit of the media flags, to be tested with &: flags going from 0 to 16 mean that
// presenting started, 16 to 0 that it stopped.
constexpr unsigned kVideoPresenterBit = 16;
} // namespace

VideoController::VideoController(const boost::shared_ptr<MeetingClient>& client)
    : MeetingControllerBase(client) {}

VideoController::~VideoController() {
  VXLOG(Log::EVT, "VideoController::~VideoController - %p", static_cast<void*>(this));
}

IVideoNotificationsDelegate& VideoController::delegate() const {
  static VideoNotificationsNullDelegate none;
  IVideoNotificationsDelegate* d = m_pMeetingClient->getVideoNotificationsDelegate();
  return d ? *d : none;
}

// ---------------------------------------------------------------- own video

bool VideoController::startVideo(bool bPresenter, bool bForce) {
  // False tells the caller that nothing was requested; true means only that the request was passed
  // on, not that video is running.
  if (!bPresenter && m_bAutoVideoReceive) {
    // Receiving on its own starts with the first presenter.
    if (!m_pMeetingClient->isVideoPresenter()) return false;
    m_pMeetingClient->startVideo(false, bForce);
    return true;
  }
  m_pMeetingClient->startVideo(bPresenter, bForce);
  return true;
}

// Whether the own video runs is what was last asked for, not only the
// bridge's flags: a camera turned on while its stop is under way (the flags
// still say video) must start again, and one turned off while its start is
// under way must stop.
void VideoController::enableVideo() {
  // In automatic mode the video starts now only if somebody presents in any room (-2).
  if (m_bAutoVideoReceive) {
    if (hasVideoPresenter({}, -2) && !m_pMeetingClient->hasOrStartsVideo())
      m_pMeetingClient->startVideo();
  } else if (!m_pMeetingClient->hasOrStartsVideo()) {
    m_pMeetingClient->startVideo();
  }
  // The switch goes on even when nothing was started: the join, room and media handlers check it
  // before they start the video for a presenter who appears later.
  setVideoEnabled(true);
}

void VideoController::disableVideo(bool value) {
  // The switch is changed first, and if it was already off the && ends there, so a repeated call
  // does not ask for another stop. The delegate therefore hears of the disabling before the stop
  // is requested.
  if (setVideoEnabled(false) && m_pMeetingClient->hasOrStartsVideo())
    m_pMeetingClient->stopVideo(value);
}

bool VideoController::setVideoEnabled(bool enabled) {
  {
    // Comparing and setting under one hold lets just one of several callers with the same value go
    // on to notify. The block ends the hold before the delegate is called, since a delegate that
    // asks isVideoEnabled would otherwise block on this lock.
    WriteLock lock(m_xStateLock);
    if (m_bVideoEnabled == enabled) return false;
    m_bVideoEnabled = enabled;
  }
  if (enabled)
    delegate().videoEnabled();
  else
    delegate().videoDisabled();
  return true;
}

bool VideoController::isVideoEnabled() const {
  ReadLock lock(m_xStateLock);
  return m_bVideoEnabled;
}

void VideoController::enableAutoVideoReceive(bool on) {
  m_bAutoVideoReceive = on;
  VXLOG(Log::INF, "[video_receive] enableAutoVideoReceive=%d", on ? 1 : 0);
  // Turning the mode off leaves the video as it is, and with the switch off there is nothing to
  // adjust.
  if (!on || !isVideoEnabled()) return;
  // The handlers act on later events only, so the present state is settled here: a presenter
  // without own video starts it, own video without any presenter stops it, and the other two
  // combinations stay as they are.
  const bool presenter = hasVideoPresenter({}, -2);
  const bool own = m_pMeetingClient->hasVideo();
  if (presenter && !own)
    m_pMeetingClient->startVideo(false, true);
  else if (!presenter && own)
    m_pMeetingClient->stopVideo(false);
}

void VideoController::enableBlackFrames(bool enabled) {
  WriteLock lock(m_xStateLock);
  m_bBlackFramesEnabled = enabled;
}

bool VideoController::blackFramesEnabled() const {
  ReadLock lock(m_xStateLock);
  return m_bBlackFramesEnabled.load();
}

// ---------------------------------------------------------------- proposals

void VideoController::sendCommand(const char* name, const std::string& arguments,
                                  void (VideoController::*result)(unsigned, types::RTResponseCodes,
                                                                  const std::string&)) {
  // Without a notifications controller the command is dropped silently and no result method is
  // called.
  const auto rt = m_pMeetingClient->getRTNotificationsController();
  if (!rt) return;
  // The callback holds this pointer, so the controller lives at least until the callback is
  // released. It also means that a shared_ptr must already own the controller when a command is
  // sent.
  const boost::shared_ptr<VideoController> self = shared_from_this();
  rt->sendRTCommand(name, arguments,
                    [self, result](unsigned id, types::RTResponseCodes code,
                                   const std::string& text) { ((*self).*result)(id, code, text); });
}

// The session comes first here and the flag second, as in "12 True"; the group command below puts
// the flag first, as in "True Moderator".
void VideoController::promoteVideo(types::SessionId id, bool allow) {
  sendCommand(RT_VIDEO_PROPOSAL_TOKEN, std::to_string(id) + " " + videoRtWord(allow),
              &VideoController::onPromoteVideoResult);
}

// There are just two words for the role: whatever is not Moderator is sent as "Speaker".
void VideoController::promoteVideoGroup(types::CallRole role, bool allow) {
  sendCommand(RT_VIDEO_PROPOSAL_GROUP_TOKEN,
              std::string(videoRtWord(allow)) + " " +
                  (role == types::CallRole::Moderator ? "Moderator" : "Speaker"),
              &VideoController::onPromoteVideoGroupResult);
}

void VideoController::rejectVideo() {
  sendCommand(RT_VIDEO_REJECT_TOKEN, std::string(), &VideoController::onRejectVideoResult);
}

// The bridge's later notifications tell the outcome.
void VideoController::onPromoteVideoResult(unsigned, types::RTResponseCodes, const std::string&) {}
void VideoController::onPromoteVideoGroupResult(unsigned, types::RTResponseCodes,
                                                const std::string&) {}
void VideoController::onRejectVideoResult(unsigned, types::RTResponseCodes, const std::string&) {}

// ---------------------------------------------------------------- renderers and sources

void VideoController::setVideoRenderer(VideoRenderer* renderer) {
  if (!renderer) return;
  setVideoRenderer(renderer, renderer->videoSource());
}

void VideoController::setVideoRenderer(VideoRenderer* renderer, unsigned source) {
  if (!renderer) return;
  TargetsWrite lock(m_xTargetsLock);
  // An unknown source gets a new target with owner 0 that is in no session's set; its first frame
  // fills in the owner. For a known source only the pointer changes, and owner and black-screen
  // state stay.
  m_xTargets[source].renderer = renderer;
}

// Null stands both for an unknown source and for one that has shown frames but has no renderer.
// The lock is released on return, so it does not keep the renderer alive for the caller.
VideoRenderer* VideoController::getVideoRenderer(unsigned source) const {
  TargetsRead lock(m_xTargetsLock);
  const auto t = m_xTargets.find(source);
  return t == m_xTargets.end() ? nullptr : t->second.renderer;
}

// The session's entry goes with its last source, so the map holds only sessions that are shown
// somewhere. An unknown owner, or a source not in the set, changes nothing; the mask clean-up
// relies on that, as it calls this without looking at the listed flag.
void VideoController::dropSourceOfOwnerLocked(unsigned source, types::SessionId owner) {
  const auto s = m_xSourcesBySession.find(owner);
  if (s == m_xSourcesBySession.end()) return;
  s->second.erase(source);
  if (s->second.empty()) m_xSourcesBySession.erase(s);
}

void VideoController::removeVideoRenderer(unsigned source) {
  TargetsWrite lock(m_xTargetsLock);
  const auto t = m_xTargets.find(source);
  if (t != m_xTargets.end()) {
    // The source no longer shows its owner: left in the owner's set it
    // would name a source that may show someone else next.
    if (t->second.listed) dropSourceOfOwnerLocked(source, t->second.owner);
    // The whole target goes, not just the renderer: if the source is still sending, its next frame
    // creates a new target and reports the presenter again.
    m_xTargets.erase(t);
  }
  // With no target left the mask starts again from 0, so the next batch with active sources counts
  // as a mask change and is reported to the delegate.
  if (m_xTargets.empty()) {
    m_nPresentingMask = 0;
    delegate().videoPresentingChanged(0);
  }
}

bool VideoController::hasVideoFrames(unsigned source) const {
  TargetsRead lock(m_xTargetsLock);
  const auto t = m_xTargets.find(source);
  return t != m_xTargets.end() && !t->second.blackScreen;
}

// Gives 0 for a source that has had no presenter set.
types::SessionId VideoController::videoPresenter(unsigned source) const {
  ReadLock lock(m_xPresentersLock);
  const auto p = m_xPresenters.find(source);
  return p == m_xPresenters.end() ? 0 : p->second;
}

unsigned VideoController::getVideoSource(types::SessionId id) const {
  TargetsRead lock(m_xTargetsLock);
  const auto s = m_xSourcesBySession.find(id);
  return s == m_xSourcesBySession.end() || s->second.empty() ? kNoVideoSource : *s->second.begin();
}

void VideoController::setVideoPresenter(unsigned source, types::SessionId id) {
  WriteLock lock(m_xPresentersLock);
  m_xPresenters[source] = id;
}

std::set<unsigned> VideoController::sourcesOf(types::SessionId id) const {
  TargetsRead lock(m_xTargetsLock);
  const auto s = m_xSourcesBySession.find(id);
  return s == m_xSourcesBySession.end() ? std::set<unsigned>() : s->second;
}

unsigned VideoController::presentingMask() const {
  TargetsRead lock(m_xTargetsLock);
  return m_nPresentingMask;
}

// ---------------------------------------------------------------- meeting events

void VideoController::handleAttendeeJoined(types::SessionId id) {
  const auto registry = m_pMeetingClient->getAttendeesManager();
  const auto a = registry ? registry->getAttendee(id) : nullptr;
  if (!a || !a->isVideoPresenter()) return;
  delegate().videoPresenterStarted(id);
  if (m_bAutoVideoReceive && !m_pMeetingClient->hasVideo() && isVideoEnabled())
    m_pMeetingClient->startVideo();
}

// Has to run while the attendee is still in the registry: once it is gone, the look-up finds
// nothing and no stop is reported.
void VideoController::handleAttendeeDropped(types::SessionId id) {
  const auto registry = m_pMeetingClient->getAttendeesManager();
  const auto a = registry ? registry->getAttendee(id) : nullptr;
  if (a && a->isVideoPresenter()) delegate().videoPresenterStopped(id);
}

void VideoController::handleVideoProposal(types::SessionId id, bool allowed) {
  const auto registry = m_pMeetingClient->getAttendeesManager();
  const auto a = registry ? registry->getAttendee(id) : nullptr;
  if (!a) return;
  // The permission is recorded for whichever attendee it concerns, but the application is told
  // only of its own.
  a->allowVideo(allowed);
  if (id == m_pMeetingClient->getClientId()) delegate().videoProposal(id, allowed);
}

void VideoController::handleVideoReject() {
  delegate().videoRejected();
}

void VideoController::handleAttendeeSubConferenceEnter(types::SessionId id, int) {
  handleAttendeeSubConferenceChange(id);
}

void VideoController::handleAttendeeSubConferenceLeave(types::SessionId id) {
  handleAttendeeSubConferenceChange(id);
}

// Who moved does not matter: the decision rests on the own attendee's current room, because a move
// by the own attendee or by a presenter can change whether that room has one.
void VideoController::handleAttendeeSubConferenceChange(types::SessionId) {
  if (!m_bAutoVideoReceive) return;
  const auto own = m_pMeetingClient->getOwnMeetingAttendee();
  if (!own) return;
  const int room = own->conferenceRoom();
  const bool roomHasPresenter = hasVideoPresenter({}, room);
  const bool enabled = isVideoEnabled();
  const bool ownPresents = m_pMeetingClient->isVideoPresenter();
  const bool running = m_pMeetingClient->hasVideo();
  if (!running && roomHasPresenter && enabled)
    m_pMeetingClient->startVideo();
  else if (!ownPresents)
    m_pMeetingClient->stopVideo(false);
}

void VideoController::handleAttendeeMediaChanged(types::SessionId id, unsigned flags,
                                                 unsigned flagsBefore) {
  VXLOG(Log::DBG,
        "[video_receive] handleAttendeeMediaChanged sessionId=%ld flags=%d flags_before=%d",
        static_cast<long>(id), static_cast<int>(flags), static_cast<int>(flagsBefore));
  // Only a flip of the presenter bit counts. Going from 16 to 17 changes another flag and is
  // neither a start nor a stop.
  const bool started = !(flagsBefore & kVideoPresenterBit) && (flags & kVideoPresenterBit);
  const bool stopped = (flagsBefore & kVideoPresenterBit) && !(flags & kVideoPresenterBit);
  const auto registry = m_pMeetingClient->getAttendeesManager();
  const auto own = m_pMeetingClient->getOwnMeetingAttendee();
  int room;
  if (id == m_pMeetingClient->getClientId()) {
    VXLOG(Log::DBG, "[video_receive] handleAttendeeMediaChanged handle for self_attendee");
    if (!own) return;
    room = own->conferenceRoom();
  } else {
    VXLOG(Log::DBG, "[video_receive] handleAttendeeMediaChanged handle for attendee=%ld",
          static_cast<long>(id));
    const auto other = registry ? registry->getAttendee(id) : nullptr;
    if (!other || !own) return;
    room = own->conferenceRoom();
    // A presenter in another room is not shown here, so the change is neither reported nor allowed
    // to affect the own video.
    if (!other->isInRoom(room)) return;
  }
  if (started)
    delegate().videoPresenterStarted(id);
  else if (stopped)
    delegate().videoPresenterStopped(id);
  VXLOG(Log::DBG, "[video_receive] handleAttendeeMediaChanged isVideoReceiveAutomated=%d",
        m_bAutoVideoReceive ? 1 : 0);
  // The notifications above go out in both modes; starting and stopping the own video from here on
  // belongs to the automatic mode.
  if (!m_bAutoVideoReceive) return;
  const bool running = m_pMeetingClient->hasVideo();
  const bool ownPresents = m_pMeetingClient->isVideoPresenter();
  const bool roomHasPresenter = hasVideoPresenter({}, room);
  VXLOG(Log::DBG, "[video_receive] handleAttendeeMediaChanged hasVideo=%d hasVideoPresenters=%d",
        running ? 1 : 0, roomHasPresenter ? 1 : 0);
  // A video that is not running starts only on the event that somebody began to present. A running
  // one stops only when the own side does not present and nobody in the room does, so if one of
  // two presenters stops, it goes on.
  if (!running) {
    if (isVideoEnabled() && started) m_pMeetingClient->startVideo();
  } else if (!ownPresents && !hasVideoPresenter({}, room)) {
    m_pMeetingClient->stopVideo(false);
    VXLOG(Log::DBG, "[video_receive] handleAttendeeMediaChanged stoppedVideo");
  }
}

bool VideoController::hasVideoPresenter(const std::vector<types::SessionId>& excluded,
                                        int room) const {
  const auto registry = m_pMeetingClient->getAttendeesManager();
  if (!registry) return false;
  types::AttendeeQueryParams params;
  params.room = room;
  // Moderator consoles and broadcasters can present too, so the query is asked to include them.
  params.includeModeratorConsoles = true;
  params.includeBroadcasters = true;
  bool found = false;
  registry->queryAbstractAttendees(
      [&](const AttendeesManager::AbstractPtr& a) {
        // The attendee's present state is what counts here, not the flags of the event being
        // handled. The room is checked here as well as being passed in the query parameters.
        if (a->isVideoPresenter() && a->isInRoom(room) &&
            std::find(excluded.begin(), excluded.end(), a->getId()) == excluded.end()) {
          found = true;
          return false;
        }
        return true;
      },
      params);
  return found;
}

// ---------------------------------------------------------------- engine events

void VideoController::handleTargetChanges(
    unsigned activeMask, const std::map<unsigned, boost::shared_ptr<kvx::ViE::Frame>>& frames) {
  // The caller gave up its shared hold before this one, so another thread may have changed the
  // targets in between. Everything is therefore compared afresh rather than taken from the earlier
  // check.
  TargetsWrite lock(m_xTargetsLock);
  if (activeMask != m_nPresentingMask) {
    // Takes every inactive source out of its owner's set: mask 5 keeps sources 0 and 2, and a
    // target for source 1 is cleaned up. The 25 sources fit the bits of the unsigned mask, which
    // keeps the shift defined.
    for (unsigned s = 0; s < kVideoSources; ++s) {
      if (activeMask & (1u << s)) continue;
      const auto t = m_xTargets.find(s);
      if (t == m_xTargets.end()) continue;
      dropSourceOfOwnerLocked(s, t->second.owner);
      // A kept target remembers its owner, so the same owner coming back would look like no
      // change; the cleared flag makes the frame walk below put the source into the set again.
      t->second.listed = false;
      // A target with a renderer stays, with its last owner.
      if (!t->second.renderer) m_xTargets.erase(t);
    }
    delegate().videoPresentingChanged(activeMask);
    m_nPresentingMask = activeMask;
  }
  // Both maps are ordered by source: one walk through the targets.
  auto t = m_xTargets.begin();
  for (const auto& e : frames) {
    if (!e.second) continue;
    const unsigned source = e.first;
    const types::SessionId owner = e.second->ownerID();
    const bool black = e.second->isBSFrame();
    // The iterator never has to go back, because the next frame's source is higher than this one.
    while (t != m_xTargets.end() && t->first < source)
      ++t;
    bool report = false;
    if (t == m_xTargets.end() || t->first != source) {
      // A source without a renderer is recorded too, so that getVideoSource can find it and a
      // renderer set later joins the existing target.
      VideoTargetContext c;
      c.owner = owner;
      c.blackScreen = black;
      t = m_xTargets.emplace_hint(t, source, c);
      report = true;
    } else if (t->second.owner != owner) {
      // Must come before the new owner is written, since the old one names the set to clean.
      // Clearing the flag then lets the common step below enter the source under its new owner.
      if (t->second.listed) dropSourceOfOwnerLocked(source, t->second.owner);
      t->second.owner = owner;
      t->second.blackScreen = black;
      t->second.listed = false;
      report = true;
    } else if (t->second.blackScreen != black) {
      // The owner is the same, so the sets stay as they are and only the delegate needs to know.
      t->second.blackScreen = black;
      report = true;
    }
    // Also a kept target that a mask had taken out of its owner's set: it
    // shows the owner again.
    if (!t->second.listed) {
      m_xSourcesBySession[owner].insert(source);
      t->second.listed = true;
    }
    // Comes after the target and the sets are up to date. It takes the presenters lock inside the
    // targets lock, so no code may take the two in the opposite order.
    if (report) onVideoPresenterChanged(source, owner, black);
  }
}

// Has to test whatever handleTargetChanges acts on: a difference missed here would leave the batch
// on the short path and never be recorded. A target without a frame in this batch is no
// difference, as long as the mask is the same.
bool VideoController::hasTargetChangesLocked(
    unsigned activeMask,
    const std::map<unsigned, boost::shared_ptr<kvx::ViE::Frame>>& frames) const {
  if (activeMask != m_nPresentingMask) return true;
  auto t = m_xTargets.begin();
  for (const auto& e : frames) {
    if (!e.second) continue;
    while (t != m_xTargets.end() && t->first < e.first)
      ++t;
    if (t == m_xTargets.end() || t->first != e.first) return true;
    const VideoTargetContext& c = t->second;
    if (c.owner != e.second->ownerID() || c.blackScreen != e.second->isBSFrame() || !c.listed)
      return true;
  }
  return false;
}

void VideoController::deliverLocked(
    const std::map<unsigned, boost::shared_ptr<kvx::ViE::Frame>>& frames, bool blackFrames) const {
  auto t = m_xTargets.begin();
  for (const auto& e : frames) {
    while (t != m_xTargets.end() && t->first < e.first)
      ++t;
    // Sources only rise from here, so no later frame can match a target either.
    if (t == m_xTargets.end()) break;
    // The null test must stand before isBSFrame. With black frames switched off they are kept from
    // the renderer only; the target's black-screen state and the delegate's report still follow
    // them.
    if (t->first != e.first || !t->second.renderer || !e.second ||
        (!blackFrames && e.second->isBSFrame()))
      continue;
    // The renderer is a plain pointer, used under the shared hold. Since removeVideoRenderer needs
    // the exclusive one, it returns only after a delivery under way for that source has ended.
    t->second.renderer->onFrameAvailable(e.second);
  }
}

void VideoController::onVideoFramesAvailable(
    const std::map<unsigned, boost::shared_ptr<kvx::ViE::Frame>>& frames, unsigned activeMask) {
  // Read once, so that the whole batch is treated alike even if the switch changes meanwhile.
  const bool blackFrames = m_bBlackFramesEnabled.load();
  {
    // The steady state (same sources, owners and flags) changes no target:
    // checked and delivered under one shared hold of the lock.
    TargetsRead lock(m_xTargetsLock);
    if (!hasTargetChangesLocked(activeMask, frames)) {
      deliverLocked(frames, blackFrames);
      return;
    }
  }
  // The block above has released the shared hold, which cannot be turned into an exclusive one;
  // asking for that while still holding it would block this thread for good.
  handleTargetChanges(activeMask, frames);
  // Renderers are looked up again under this new hold, so one removed since the update gets no
  // frame.
  TargetsRead lock(m_xTargetsLock);
  deliverLocked(frames, blackFrames);
}

void VideoController::onVideoStreamingStatusChanged(bool status) {
  delegate().videoStreamingStatusChanged(status);
}

void VideoController::onVideoPresentersChainUpdated(kvx::ViE::ViewLayout layout,
                                                    const std::vector<unsigned>& chain,
                                                    unsigned long value) {
  IVideoNotificationsDelegate& d = delegate();
  d.videoPresentersChainUpdated(chain, value);
  d.videoPresentersChainUpdated2(layout, chain, value);
  // Brings the stored chain to the new length: new positions compare against 0, and positions cut
  // off are forgotten without a report.
  m_xPresenterChain.resize(chain.size(), 0);
  for (size_t i = 0; i < chain.size(); ++i) {
    // From 7, 9 to 7, 0, 5 the delegate hears that position 1 changes to 0 and position 2 to 5.
    // The first position becoming 0 is not reported, though it is stored below.
    if (chain[i] == m_xPresenterChain[i] || (i == 0 && chain[i] == 0)) continue;
    onVideoPresenterChanging(static_cast<unsigned>(i), chain[i]);
  }
  // Stored last, because the loop needs the previous chain to compare with.
  m_xPresenterChain = chain;
}

// Both forms of the event go out, the second with the layout added, so a delegate that handles
// both hears of each update twice.
void VideoController::onVideoPresentersStackUpdated(kvx::ViE::ViewLayout layout, unsigned size) {
  IVideoNotificationsDelegate& d = delegate();
  d.videoPresentersStackUpdated(size);
  d.videoPresentersStackUpdated2(layout, size);
}

void VideoController::onVideoRewindingEnded() {
  delegate().videoRewindingEnded();
}

void VideoController::onVideoOveruseDetected(int value) {
  delegate().videoOveruseDetected(value);
}

// The device and its capability are not passed on; the application gets the flag alone.
void VideoController::onStartCaptureDeviceFailure(const kvx::ViE::Device&,
                                                  const kvx::ViE::DevCapability&, bool flag) {
  delegate().videoStartCaptureDeviceFailure(flag);
}

void VideoController::onVideoPresenterChanging(unsigned position, types::SessionId id) {
  delegate().videoPresenterChanging(position, id);
}

void VideoController::onVideoPresenterChanged(unsigned source, types::SessionId id,
                                              bool blackScreen) {
  // Stored before the delegate is told, so that videoPresenter already gives the new session to
  // other threads when the application reacts.
  setVideoPresenter(source, id);
  delegate().videoPresenterChanged(source, id, blackScreen);
}

} // namespace tvrq
