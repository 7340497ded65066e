// The facades for the advanced call, breakout rooms, chat, broadcasts and
// screen sharing: each operation forwards to the live meeting client session
// or answers its default when the session is gone.

#include "WhiteBoard/Painter.h"
#include "proxies/MeetingFeatureImpl.h"

#include <boost/make_shared.hpp>

namespace tvrq {
namespace meeting {

namespace {

// Adapts the session proxy's feature interfaces to calls on the meeting client session. The
// facades keep no state of their own: each operation locks the owner's weak session pointer
// through live(), so a facade never prolongs a meeting, yet the session cannot vanish during a
// call. Settings made without a session are lost, and getters then give a fallback that may look
// like a normal answer. When the proxy closes, only the advanced call facade here has something to
// end. makeFeature picks the facade by type and leaves the types it does not know to
// makeMediaFeature.
class MeetingAdvancedCallFeatureImpl : public MeetingFeatureImpl<MeetingAdvancedCallFeature> {
public:
  using MeetingFeatureImpl::MeetingFeatureImpl;
  bool hasRetainedCall() const override { VX_FORWARD_RET(live(), hasRetainedCall(), false); }
  void retainCall() override { VX_FORWARD_VOID(live(), retainCall()); }
  // The flags choose which of the two calls to end. onSessionClosed below passes true for both, so
  // a closing session asks for the active and the retained call to end together.
  void hangupCall(bool active, bool retained) override {
    VX_FORWARD_VOID(live(), hangupCall(active, retained));
  }

  // The session proxy closes: the advanced call ends with it.
  void onSessionClosed() override { VX_FORWARD_VOID(live(), hangupCall(true, true)); }
};

// All operations here return nothing, so a caller gets no sign when the session is gone and the
// rooms stay as they were.
class SubConferenceFeatureImpl : public MeetingFeatureImpl<SubConferenceFeature> {
public:
  using MeetingFeatureImpl::MeetingFeatureImpl;
  void createRooms(int count) override {
    // The session takes the count as size_t, so it must not be negative: 3 stays 3, but -1 would
    // become the largest size_t value.
    VX_FORWARD_VOID(live(), createSubConferenceRooms(static_cast<size_t>(count)));
  }
  void closeAllRooms() override { VX_FORWARD_VOID(live(), closeSubConferenceRooms()); }
  void updateRooms(const std::set<int>& rooms) override {
    VX_FORWARD_VOID(live(), updateSubConferenceRooms(rooms));
  }
  void setRoomTimeout(int room, unsigned seconds, bool close) override {
    VX_FORWARD_VOID(live(), setSubConferenceRoomTimeout(room, seconds, close));
  }
};

class MeetingChatFeatureImpl : public MeetingFeatureImpl<MeetingChatFeature> {
public:
  using MeetingFeatureImpl::MeetingFeatureImpl;
  // The session's own number comes back unchanged. 0 is also the answer when there was no session
  // and the text went nowhere; the two other send methods do the same.
  unsigned sendPrivateMessage(types::SessionId to, const std::string& text) override {
    VX_FORWARD_RET(live(), sendPrivateMessage(to, text), 0u);
  }
  unsigned sendBroadcastMessage(unsigned roles, const std::string& text) override {
    VX_FORWARD_RET(live(), sendBroadcastMessage(roles, text), 0u);
  }
  unsigned sendRoomMessage(int room, const std::string& text) override {
    VX_FORWARD_RET(live(), sendRoomMessage(room, text), 0u);
  }
};

// Recordings and presentations share this facade and its single stop(), but each has its own start
// method and its own URLs.
class MeetingBroadcastFeatureImpl : public MeetingFeatureImpl<MeetingBroadcastFeature> {
public:
  using MeetingFeatureImpl::MeetingFeatureImpl;
  void startRecording(const std::string& url, bool withEngine,
                      const std::string& password) override {
    VX_FORWARD_VOID(live(), startRecordingBroadcast(url, withEngine, password));
  }
  void playRecording() override { VX_FORWARD_VOID(live(), playRecordingBroadcast()); }
  void pauseRecording() override { VX_FORWARD_VOID(live(), pauseRecordingBroadcast()); }
  void seekRecording(unsigned position) override {
    VX_FORWARD_VOID(live(), seekRecordingBroadcast(position));
  }
  // Duration and progress both fall back to 0, so code that divides one by the other has to test
  // for a zero duration first.
  unsigned getRecordingDuration() override {
    VX_FORWARD_RET(live(), getRecordingBroadcastDuration(), 0u);
  }
  unsigned getRecordingProgress() override {
    VX_FORWARD_RET(live(), getRecordingBroadcastProgress(), 0u);
  }
  std::string getResourceAudioUrl() override {
    VX_FORWARD_RET(live(), getBroadcastResourceAudioUrl(), std::string());
  }
  std::string getResourceVistrelUrl() override {
    VX_FORWARD_RET(live(), getBroadcastResourceVistrelUrl(), std::string());
  }
  void startPresentation(const std::string& url) override {
    VX_FORWARD_VOID(live(), startPresentationBroadcast(url));
  }
  void showPresentationPage(const std::string& page) override {
    VX_FORWARD_VOID(live(), showPresentationPage(page));
  }
  std::string getPresentationUrl() override {
    VX_FORWARD_RET(live(), getPresentationUrl(), std::string());
  }
  std::string getPresentationPageUrl() override {
    VX_FORWARD_RET(live(), getPresentationPageUrl(), std::string());
  }
  void stop() override {
    // Written out because the forwarding macros make one call only. One strong reference covers
    // both stops, and both are sent without asking which broadcast is running.
    if (const auto s = live()) {
      s->stopRecordingBroadcast();
      s->stopPresentationBroadcast();
    }
  }
  types::BroadcasterState getState() override {
    // The fallback is whichever state has the value 0, so renumbering BroadcasterState would
    // change what callers see once the session is gone.
    VX_FORWARD_RET(live(), getBroadcastingState(), static_cast<types::BroadcasterState>(0));
  }
};

class MeetingScreenSharingFeatureImpl : public MeetingFeatureImpl<MeetingScreenSharingFeature> {
public:
  using MeetingFeatureImpl::MeetingFeatureImpl;
  void setScreenMode() override { VX_FORWARD_VOID(live(), setScreenSharingMode()); }
  void setWhiteboardMode() override { VX_FORWARD_VOID(live(), setWhiteboardSharingMode()); }
  // Without a session this and isWhiteboardMode are both false, so a false from one does not prove
  // the other mode.
  bool isScreenMode() override { VX_FORWARD_RET(live(), isScreenSharingMode(), false); }
  bool isWhiteboardMode() override { VX_FORWARD_RET(live(), isWhiteboardSharingMode(), false); }
  void setWhiteboardSize(int width, int height) override {
    VX_FORWARD_VOID(live(), setWhiteboardSize(width, height));
  }
  void setRemoteWhiteboardAllowed(bool allowed) override {
    VX_FORWARD_VOID(live(), setRemoteWhiteboardAllowed(allowed));
  }
  bool isWhiteboardAllowed() override { VX_FORWARD_RET(live(), isWhiteboardAllowed(), false); }
  void requestWhiteboardAction(types::SessionId id, types::WhiteboardAction action) override {
    VX_FORWARD_VOID(live(), requestWhiteboardAction(id, action));
  }
  void requestPainter(unsigned painterId) override {
    VX_FORWARD_VOID(live(), requestPainter(painterId));
  }
  // The fallback is a default-made pointer, so callers have to test the result before painting
  // with it.
  RefObj::Ptr<WhiteBoard::Painter> getPainter() override {
    VX_FORWARD_RET(live(), getWhiteboardPainter(), RefObj::Ptr<WhiteBoard::Painter>());
  }
  // True means that the request reached a live session, not that sharing has begun: whatever
  // startScreenSharing itself reports is not looked at.
  bool startPresenting() override { VX_FORWARD_TRUE(live(), startScreenSharing()); }
  void startWatching() override { VX_FORWARD_VOID(live(), enableScreenSharing()); }
  bool isPresenter() const override { VX_FORWARD_RET(live(), isPresenter(), false); }
  bool isWatching() override { VX_FORWARD_RET(live(), isScreenSharingEnabled(), false); }
  // Goes through the role test in stop(), so for the presenter this ends the sharing itself and
  // not just the watching. The result is dropped because the interface returns nothing here.
  void stopWatching() override { (void)stop(); }
  // The presenter stops sharing; a viewer only stops watching.
  bool stop() override {
    // The role question and the stop that follows go to the same session object, held across both.
    const auto s = live();
    if (!s) return false;
    if (s->isPresenter())
      s->stopScreenSharing();
    else
      s->disableScreenSharing();
    // Tells only that a session was there; it is true even if nothing was being shared or watched.
    return true;
  }
  bool isActive() const override { VX_FORWARD_RET(live(), isScreenSharingActive(), false); }
  // Answers 0 without a session, as getPromotedId and getDirectorId do, so callers must not take 0
  // for an attendee.
  types::SessionId getPresenterId() const override { VX_FORWARD_RET(live(), getPresenterId(), 0u); }
  // The session does the choosing by room and excluded ids; nothing is filtered here.
  types::SessionId getPresenterId(int room,
                                  const std::vector<types::SessionId>& excluded) const override {
    VX_FORWARD_RET(live(), getPresenterId(room, excluded), 0u);
  }
  // Takes no target state, so a caller that wants a certain one has to read isPaused() first. For
  // toggleSuspended this facade has no matching getter.
  void togglePause() override { VX_FORWARD_VOID(live(), toggleScreenSharingPause()); }
  bool isPaused() const override { VX_FORWARD_RET(live(), isScreenSharingPaused(), false); }
  void toggleSuspended() override { VX_FORWARD_VOID(live(), toggleScreenSharingSuspended()); }
  // Not remembered without a session: after such a call with true, isDesktopSharingEnabled still
  // answers false. The capturing pair below works alike.
  void setDesktopSharingEnabled(bool enabled) override {
    VX_FORWARD_VOID(live(), enableDesktopSharing(enabled));
  }
  bool isDesktopSharingEnabled() const override {
    VX_FORWARD_RET(live(), isDesktopSharingEnabled(), false);
  }
  void updateDisplayConfiguration() override {
    VX_FORWARD_VOID(live(), updateDisplayConfiguration());
  }
  void setCapturingEnabled(bool enabled) override {
    VX_FORWARD_VOID(live(), setCapturingEnable(enabled));
  }
  bool isCapturingEnabled() const override { VX_FORWARD_RET(live(), getCapturingEnable(), false); }
  // This and the next method share one session call; its second argument tells whether control is
  // taken along with the promotion.
  void promoteAsPresenter(types::SessionId id) override {
    VX_FORWARD_VOID(live(), promoteAsPresenter(id, false));
  }
  void promoteAsPresenterAndTakeControl(types::SessionId id) override {
    VX_FORWARD_VOID(live(), promoteAsPresenter(id, true));
  }
  uint32_t getPromotionState() const override {
    VX_FORWARD_RET(live(), getPresenterTransferState(), 0u);
  }
  // The session calls this a broadcast promotion, and it keeps cancelling and stopping as two
  // separate operations, so the two methods are not interchangeable.
  void cancelPresenterPromotion() override { VX_FORWARD_VOID(live(), cancelBroadcastPromotion()); }
  void stopPresenterPromotion() override { VX_FORWARD_VOID(live(), stopBroadcastPromotion()); }
  void takeBackPresenting() override { VX_FORWARD_VOID(live(), initiateTakeBackSequence()); }
  void stopPresenter() override { VX_FORWARD_VOID(live(), stopPresenter()); }
  types::SessionId getPromotedId() const override { VX_FORWARD_RET(live(), getPromotedId(), 0u); }
  void directorRequest(types::SessionId id) override {
    VX_FORWARD_VOID(live(), directorRequest(id));
  }
  bool isDirector() const override { VX_FORWARD_RET(live(), isDirector(), false); }
  types::SessionId getDirectorId() const override { VX_FORWARD_RET(live(), getDirectorId(), 0u); }
  void directorPromote(types::SessionId id) override {
    VX_FORWARD_VOID(live(), directorPromote(id));
  }
  void directorPromoteStatus(types::SessionId id, unsigned status) override {
    VX_FORWARD_VOID(live(), directorPromoteStatus(id, status));
  }
  void directorKeyboardData(types::SessionId id, const std::string& characters, int keyCode,
                            bool keyDown, bool autorepeat, unsigned modifiers) override {
    // The commas between the six arguments do not split the macro's parameters, because they stand
    // inside the call's own parentheses.
    VX_FORWARD_VOID(live(),
                    directorKeyboardData(id, characters, keyCode, keyDown, autorepeat, modifiers));
  }
  void directorMouseData(types::SessionId id, int type, int button, int clicks, int x, int y,
                         unsigned modifiers) override {
    VX_FORWARD_VOID(live(), directorMouseData(id, type, button, clicks, x, y, modifiers));
  }
  void directorScrollWheelData(types::SessionId id, int deltaX, int deltaY,
                               unsigned modifiers) override {
    VX_FORWARD_VOID(live(), directorScrollWheelData(id, deltaX, deltaY, modifiers));
  }
  // Unlike the keyboard, mouse and wheel methods, this one carries no data, only the peer's id.
  void directorClipboardData(types::SessionId id) override {
    VX_FORWARD_VOID(live(), directorClipboardData(id));
  }
  void directorCancelRemoteControl(types::SessionId id) override {
    VX_FORWARD_VOID(live(), directorCancelRemoteControl(id));
  }
  // The id is the director's, not the presenter's own; the same goes for presenterReleaseControl.
  void presenterTakeControl(types::SessionId id) override {
    VX_FORWARD_VOID(live(), presenterTakeControl(id));
  }
  void presenterReleaseControl(types::SessionId id) override {
    VX_FORWARD_VOID(live(), presenterReleaseControl(id));
  }
  bool isBroadcaster(types::SessionId id) const override {
    VX_FORWARD_RET(live(), isBroadcaster(id), false);
  }
};

// The pointer is made for Impl and then converted, so dropping the last MeetingFeature reference
// still destroys the whole Impl. The owner is kept as a plain pointer and has to outlive the
// facade.
template <class Impl> boost::shared_ptr<MeetingFeature> madeOf(MeetingSessionProxy* owner) {
  return boost::make_shared<Impl>(owner);
}

} // namespace

// Makes a new facade on each call and caches nothing; a caller that wants one facade per type has
// to keep the result.
boost::shared_ptr<MeetingFeature> makeFeature(MeetingFeatureType type, MeetingSessionProxy* owner) {
  switch (type) {
  case MeetingFeatureType::ScreenSharing:
    return madeOf<MeetingScreenSharingFeatureImpl>(owner);
  case MeetingFeatureType::Chat:
    return madeOf<MeetingChatFeatureImpl>(owner);
  case MeetingFeatureType::Broadcast:
    return madeOf<MeetingBroadcastFeatureImpl>(owner);
  case MeetingFeatureType::SubConference:
    return madeOf<SubConferenceFeatureImpl>(owner);
  case MeetingFeatureType::AdvancedCall:
    return madeOf<MeetingAdvancedCallFeatureImpl>(owner);
  // Also takes values outside the enumeration, for which makeMediaFeature answers empty. Because
  // of this label the compiler does not warn about a new type without a case, so a facade added in
  // this file needs its own case above.
  default:
    return makeMediaFeature(type, owner);
  }
}

} // namespace meeting
} // namespace tvrq
