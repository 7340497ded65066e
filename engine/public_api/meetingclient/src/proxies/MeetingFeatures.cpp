// The facades for the advanced call, breakout rooms, chat, broadcasts and
// screen sharing: each operation forwards to the live meeting client session
// or answers its default when the session is gone.

#include "WhiteBoard/Painter.h"
#include "proxies/MeetingFeatureImpl.h"

#include <boost/make_shared.hpp>

// Forwarding bodies: the session is held for the length of the call.
#define VX_FEAT_VOID(call)                                                                         \
  if (const auto s = live()) s->call
#define VX_FEAT_RET(call, fallback)                                                                \
  if (const auto s = live()) return s->call;                                                       \
  return fallback
#define VX_FEAT_TRUE(call)                                                                         \
  const auto s = live();                                                                           \
  if (!s) return false;                                                                            \
  s->call;                                                                                         \
  return true

namespace tvrq {
namespace meeting {

namespace {

class MeetingAdvancedCallFeatureImpl : public MeetingFeatureImpl<MeetingAdvancedCallFeature> {
public:
  using MeetingFeatureImpl::MeetingFeatureImpl;
  bool hasRetainedCall() const override { VX_FEAT_RET(hasRetainedCall(), false); }
  void retainCall() override { VX_FEAT_VOID(retainCall()); }
  void hangupCall(bool active, bool retained) override {
    VX_FEAT_VOID(hangupCall(active, retained));
  }

  // The session proxy closes: the advanced call ends with it.
  void onSessionClosed() override { VX_FEAT_VOID(hangupCall(true, true)); }
};

class SubConferenceFeatureImpl : public MeetingFeatureImpl<SubConferenceFeature> {
public:
  using MeetingFeatureImpl::MeetingFeatureImpl;
  void createRooms(int count) override {
    VX_FEAT_VOID(createSubConferenceRooms(static_cast<size_t>(count)));
  }
  void closeAllRooms() override { VX_FEAT_VOID(closeSubConferenceRooms()); }
  void updateRooms(const std::set<int>& rooms) override {
    VX_FEAT_VOID(updateSubConferenceRooms(rooms));
  }
  void setRoomTimeout(int room, unsigned seconds, bool close) override {
    VX_FEAT_VOID(setSubConferenceRoomTimeout(room, seconds, close));
  }
};

class MeetingChatFeatureImpl : public MeetingFeatureImpl<MeetingChatFeature> {
public:
  using MeetingFeatureImpl::MeetingFeatureImpl;
  unsigned sendPrivateMessage(types::SessionId to, const std::string& text) override {
    VX_FEAT_RET(sendPrivateMessage(to, text), 0u);
  }
  unsigned sendBroadcastMessage(unsigned roles, const std::string& text) override {
    VX_FEAT_RET(sendBroadcastMessage(roles, text), 0u);
  }
  unsigned sendRoomMessage(int room, const std::string& text) override {
    VX_FEAT_RET(sendRoomMessage(room, text), 0u);
  }
};

class MeetingBroadcastFeatureImpl : public MeetingFeatureImpl<MeetingBroadcastFeature> {
public:
  using MeetingFeatureImpl::MeetingFeatureImpl;
  void startRecording(const std::string& url, bool withEngine,
                      const std::string& password) override {
    VX_FEAT_VOID(startRecordingBroadcast(url, withEngine, password));
  }
  void playRecording() override { VX_FEAT_VOID(playRecordingBroadcast()); }
  void pauseRecording() override { VX_FEAT_VOID(pauseRecordingBroadcast()); }
  void seekRecording(unsigned position) override { VX_FEAT_VOID(seekRecordingBroadcast(position)); }
  unsigned getRecordingDuration() override { VX_FEAT_RET(getRecordingBroadcastDuration(), 0u); }
  unsigned getRecordingProgress() override { VX_FEAT_RET(getRecordingBroadcastProgress(), 0u); }
  std::string getResourceAudioUrl() override {
    VX_FEAT_RET(getBroadcastResourceAudioUrl(), std::string());
  }
  std::string getResourceVistrelUrl() override {
    VX_FEAT_RET(getBroadcastResourceVistrelUrl(), std::string());
  }
  void startPresentation(const std::string& url) override {
    VX_FEAT_VOID(startPresentationBroadcast(url));
  }
  void showPresentationPage(const std::string& page) override {
    VX_FEAT_VOID(showPresentationPage(page));
  }
  std::string getPresentationUrl() override { VX_FEAT_RET(getPresentationUrl(), std::string()); }
  std::string getPresentationPageUrl() override {
    VX_FEAT_RET(getPresentationPageUrl(), std::string());
  }
  void stop() override {
    if (const auto s = live()) {
      s->stopRecordingBroadcast();
      s->stopPresentationBroadcast();
    }
  }
  types::BroadcasterState getState() override {
    VX_FEAT_RET(getBroadcastingState(), static_cast<types::BroadcasterState>(0));
  }
};

class MeetingScreenSharingFeatureImpl : public MeetingFeatureImpl<MeetingScreenSharingFeature> {
public:
  using MeetingFeatureImpl::MeetingFeatureImpl;
  void setScreenMode() override { VX_FEAT_VOID(setScreenSharingMode()); }
  void setWhiteboardMode() override { VX_FEAT_VOID(setWhiteboardSharingMode()); }
  bool isScreenMode() override { VX_FEAT_RET(isScreenSharingMode(), false); }
  bool isWhiteboardMode() override { VX_FEAT_RET(isWhiteboardSharingMode(), false); }
  void setWhiteboardSize(int width, int height) override {
    VX_FEAT_VOID(setWhiteboardSize(width, height));
  }
  void setRemoteWhiteboardAllowed(bool allowed) override {
    VX_FEAT_VOID(setRemoteWhiteboardAllowed(allowed));
  }
  bool isWhiteboardAllowed() override { VX_FEAT_RET(isWhiteboardAllowed(), false); }
  void requestWhiteboardAction(types::SessionId id, types::WhiteboardAction action) override {
    VX_FEAT_VOID(requestWhiteboardAction(id, action));
  }
  void requestPainter(unsigned painterId) override { VX_FEAT_VOID(requestPainter(painterId)); }
  RefObj::Ptr<WhiteBoard::Painter> getPainter() override {
    VX_FEAT_RET(getWhiteboardPainter(), RefObj::Ptr<WhiteBoard::Painter>());
  }
  bool startPresenting() override { VX_FEAT_TRUE(startScreenSharing()); }
  void startWatching() override { VX_FEAT_VOID(enableScreenSharing()); }
  bool isPresenter() const override { VX_FEAT_RET(isPresenter(), false); }
  bool isWatching() override { VX_FEAT_RET(isScreenSharingEnabled(), false); }
  void stopWatching() override { (void)stop(); }
  // The presenter stops sharing; a viewer only stops watching.
  bool stop() override {
    const auto s = live();
    if (!s) return false;
    if (s->isPresenter())
      s->stopScreenSharing();
    else
      s->disableScreenSharing();
    return true;
  }
  bool isActive() const override { VX_FEAT_RET(isScreenSharingActive(), false); }
  types::SessionId getPresenterId() const override { VX_FEAT_RET(getPresenterId(), 0u); }
  types::SessionId getPresenterId(int room,
                                  const std::vector<types::SessionId>& excluded) const override {
    VX_FEAT_RET(getPresenterId(room, excluded), 0u);
  }
  void togglePause() override { VX_FEAT_VOID(toggleScreenSharingPause()); }
  bool isPaused() const override { VX_FEAT_RET(isScreenSharingPaused(), false); }
  void toggleSuspended() override { VX_FEAT_VOID(toggleScreenSharingSuspended()); }
  void setDesktopSharingEnabled(bool enabled) override {
    VX_FEAT_VOID(enableDesktopSharing(enabled));
  }
  bool isDesktopSharingEnabled() const override { VX_FEAT_RET(isDesktopSharingEnabled(), false); }
  void updateDisplayConfiguration() override { VX_FEAT_VOID(updateDisplayConfiguration()); }
  void setCapturingEnabled(bool enabled) override { VX_FEAT_VOID(setCapturingEnable(enabled)); }
  bool isCapturingEnabled() const override { VX_FEAT_RET(getCapturingEnable(), false); }
  void promoteAsPresenter(types::SessionId id) override {
    VX_FEAT_VOID(promoteAsPresenter(id, false));
  }
  void promoteAsPresenterAndTakeControl(types::SessionId id) override {
    VX_FEAT_VOID(promoteAsPresenter(id, true));
  }
  uint32_t getPromotionState() const override { VX_FEAT_RET(getPresenterTransferState(), 0u); }
  void cancelPresenterPromotion() override { VX_FEAT_VOID(cancelBroadcastPromotion()); }
  void stopPresenterPromotion() override { VX_FEAT_VOID(stopBroadcastPromotion()); }
  void takeBackPresenting() override { VX_FEAT_VOID(initiateTakeBackSequence()); }
  void stopPresenter() override { VX_FEAT_VOID(stopPresenter()); }
  types::SessionId getPromotedId() const override { VX_FEAT_RET(getPromotedId(), 0u); }
  void directorRequest(types::SessionId id) override { VX_FEAT_VOID(directorRequest(id)); }
  bool isDirector() const override { VX_FEAT_RET(isDirector(), false); }
  types::SessionId getDirectorId() const override { VX_FEAT_RET(getDirectorId(), 0u); }
  void directorPromote(types::SessionId id) override { VX_FEAT_VOID(directorPromote(id)); }
  void directorPromoteStatus(types::SessionId id, unsigned status) override {
    VX_FEAT_VOID(directorPromoteStatus(id, status));
  }
  void directorKeyboardData(types::SessionId id, const std::string& characters, int keyCode,
                            bool keyDown, bool autorepeat, unsigned modifiers) override {
    VX_FEAT_VOID(directorKeyboardData(id, characters, keyCode, keyDown, autorepeat, modifiers));
  }
  void directorMouseData(types::SessionId id, int type, int button, int clicks, int x, int y,
                         unsigned modifiers) override {
    VX_FEAT_VOID(directorMouseData(id, type, button, clicks, x, y, modifiers));
  }
  void directorScrollWheelData(types::SessionId id, int deltaX, int deltaY,
                               unsigned modifiers) override {
    VX_FEAT_VOID(directorScrollWheelData(id, deltaX, deltaY, modifiers));
  }
  void directorClipboardData(types::SessionId id) override {
    VX_FEAT_VOID(directorClipboardData(id));
  }
  void directorCancelRemoteControl(types::SessionId id) override {
    VX_FEAT_VOID(directorCancelRemoteControl(id));
  }
  void presenterTakeControl(types::SessionId id) override {
    VX_FEAT_VOID(presenterTakeControl(id));
  }
  void presenterReleaseControl(types::SessionId id) override {
    VX_FEAT_VOID(presenterReleaseControl(id));
  }
  bool isBroadcaster(types::SessionId id) const override { VX_FEAT_RET(isBroadcaster(id), false); }
};

template <class Impl> boost::shared_ptr<MeetingFeature> madeOf(MeetingSessionProxy* owner) {
  return boost::make_shared<Impl>(owner);
}

} // namespace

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
  default:
    return makeMediaFeature(type, owner);
  }
}

} // namespace meeting
} // namespace tvrq

#undef VX_FEAT_VOID
#undef VX_FEAT_RET
#undef VX_FEAT_TRUE
