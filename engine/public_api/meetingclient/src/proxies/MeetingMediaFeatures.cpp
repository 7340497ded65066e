// The facades for audio, video, attendees, raw RT text, dial-out and the
// soft-phone recording: each operation forwards to the live meeting client
// session (the device lists to the client's configuration) or answers its
// default when the session is gone.

#include "MeetingAttendeeBase.h"
#include "ViE/Engine.h"
#include "proxies/MeetingAttendeeData.h"
#include "proxies/MeetingAttendeeImpl.h"
#include "proxies/MeetingFeatureImpl.h"

#include <boost/make_shared.hpp>

#include <cstdlib>
#include <list>

#define VX_MEDIA_VOID(call)                                                                        \
  {                                                                                                \
    if (const auto s = live()) s->call;                                                            \
  }
#define VX_MEDIA_RET(call, fallback)                                                               \
  {                                                                                                \
    if (const auto s = live()) return s->call;                                                     \
    return fallback;                                                                               \
  }
#define VX_MEDIA_TRUE(call)                                                                        \
  {                                                                                                \
    const auto s = live();                                                                         \
    if (!s) return false;                                                                          \
    s->call;                                                                                       \
    return true;                                                                                   \
  }

namespace tvrq {
namespace meeting {

namespace {

class MeetingVoIPFeatureImpl : public MeetingFeatureImpl<MeetingVoIPFeature> {
public:
  using MeetingFeatureImpl::MeetingFeatureImpl;
  bool start() override VX_MEDIA_TRUE(startAudioCall()) bool stop() override
      VX_MEDIA_TRUE(stopAudioCall())

      // The device lists come from the configuration, which reads the lobby's
      // current session (no session proxy needed).
      int getDefaultPlayoutDevice() const override {
    const MeetingConfiguration* c = config();
    return c ? c->getDefaultPlayoutDevice() : -1;
  }
  int getNumberOfPlayoutDevices() const override {
    const MeetingConfiguration* c = config();
    return c ? c->getNumberOfPlayoutDevices() : 0;
  }
  std::string getPlayoutDeviceAtIndex(size_t index) const override {
    const MeetingConfiguration* c = config();
    return c ? c->getPlayoutDeviceAtIndex(index) : std::string();
  }
  int getDefaultRecordDevice() const override {
    const MeetingConfiguration* c = config();
    return c ? c->getDefaultRecordDevice() : -1;
  }
  int getNumberOfRecordDevices() const override {
    const MeetingConfiguration* c = config();
    return c ? c->getNumberOfRecordDevices() : 0;
  }
  std::string getRecordDeviceAtIndex(size_t index) const override {
    const MeetingConfiguration* c = config();
    return c ? c->getRecordDeviceAtIndex(index) : std::string();
  }

  bool isVoIPCallActive() override
      VX_MEDIA_RET(isVoIPCallActive(), false) bool isVoIPCallMuted() override
      VX_MEDIA_RET(isVoIPCallMuted(), false) void toggleClientMute() override
      VX_MEDIA_VOID(toggleClientMute()) bool isClientMuted() const override
      VX_MEDIA_RET(isClientMuted(), false) void toggleClientHold() override
      VX_MEDIA_VOID(toggleClientHold()) bool isClientOnHold() override
      VX_MEDIA_RET(isClientOnHold(), false) void sendDTMFCommand(const std::string& digits) override
      VX_MEDIA_VOID(sendDTMFCommand(digits)) void setWelcomePromptEnabled(bool on) override
      VX_MEDIA_VOID(setWelcomePromtEnabled(on)) void saveBundle() override
      VX_MEDIA_VOID(saveBundle()) void restoreBundle(const std::string& bundle) override
      VX_MEDIA_VOID(restoreBundle(bundle))

          private : const MeetingConfiguration* config() const {
    return const_cast<MeetingVoIPFeatureImpl*>(this)->configuration();
  }
};

class MeetingVideoFeatureImpl : public MeetingFeatureImpl<MeetingVideoFeature> {
public:
  using MeetingFeatureImpl::MeetingFeatureImpl;
  void start(int transmission, bool flag) override
      VX_MEDIA_VOID(startVideoCall(transmission == 1, flag)) void stop() override
      VX_MEDIA_VOID(stopVideoCall()) void enableAutoReceive(bool on) override
      VX_MEDIA_VOID(enableAutoVideoReceive(on)) bool isAutoReceiveEnabled() const override
      VX_MEDIA_RET(isAutoVideoReceiveEnabled(), false)

          void setConferenceMode(const types::ConferenceMode& mode) override
      VX_MEDIA_VOID(setConferenceMode(mode))
      // One receive stream, the primary kept, sidebar, no refresh when gone.
      types::ConferenceMode getConferenceMode() override {
    if (const auto s = live()) return s->getConferenceMode();
    return goneMode();
  }
  void setMultipleVideoStreams(bool discard) override {
    change([discard](types::ConferenceMode& m) {
      m.streams = 6;
      m.discard = discard;
    });
  }
  void setSingleVideoStreams(bool discard) override {
    change([discard](types::ConferenceMode& m) {
      m.streams = 1;
      m.discard = discard;
    });
  }
  bool hasMultipleVideoStreams() override { return getConferenceMode().streams > 1; }
  void setReceiveStreamsNumber(int streams) override {
    change([streams](types::ConferenceMode& m) { m.streams = streams; });
  }
  void setDiscardPrimaryStream(bool discard) override {
    change([discard](types::ConferenceMode& m) { m.discard = discard; });
  }
  void setVideoLayout(int layout) override {
    change([layout](types::ConferenceMode& m) { m.layout = layout; });
  }
  int getVideoLayout() override { return getConferenceMode().layout; }
  void setViewLayoutFormat(const types::VideoSize& minimum,
                           const types::VideoSize& maximum) override
      VX_MEDIA_VOID(setViewLayoutFormat(
          kvx::ViE::Size(minimum.width, minimum.height),
          kvx::ViE::Size(maximum.width,
                         maximum.height))) void setViewLayoutFlags(int flags) override
      VX_MEDIA_VOID(setViewLayoutFlags(flags)) std::vector<unsigned> presentersStack(
          int layout, unsigned count) override
      VX_MEDIA_RET(presentersStack(layout, count), std::vector<unsigned>())
      // Forward for a positive count; 0 does nothing at all.
      void rewindSecondaryStreams(int count) override {
    if (count == 0) return;
    if (const auto s = live())
      s->rewindVideoSlots(count > 0, static_cast<unsigned>(std::abs(count)));
  }
  bool isVideoCallActive() override
      VX_MEDIA_RET(isVideoCallActive(), false) bool isVideoEnabled() override
      VX_MEDIA_RET(isVideoEnabled(), false) void enableVideo() override
      VX_MEDIA_VOID(enableVideo()) void disableVideo(bool forAll) override
      VX_MEDIA_VOID(disableVideo(forAll)) bool isVideoAllowed() override
      VX_MEDIA_RET(isVideoAllowed(), false) void rejectVideo() override
      VX_MEDIA_VOID(rejectVideo()) bool isVideoPresenter() const override
      VX_MEDIA_RET(isVideoPresenter(), false) types::SessionId
      getVideoPresenter(unsigned source) override VX_MEDIA_RET(videoPresenter(source), 0u)
      // -1 when the session is gone, as the session answers for no source (0
      // is a real source).
      int getVideoSource(types::SessionId id) override VX_MEDIA_RET(getVideoSource(id), -1)
      // Asks the running video engine's thread to look for new cameras.
      void onCaptureDevicesNumberChanged() override {
    if (const auto engine = kvx::ViE::Engine::instance()) engine->onNewDeviceFound();
  }
  void enableSelfView(bool on) override
      VX_MEDIA_VOID(enableSelfView(on)) void enableSelfMirroring(bool on) override
      VX_MEDIA_VOID(enableSelfMirroring(on)) void enableExternalCapture(bool on) override
      VX_MEDIA_VOID(enableExternalCapture(on)) void promoteVideoGroup(types::CallRole role,
                                                                      bool allow) override
      VX_MEDIA_VOID(promoteVideoGroup(role, allow)) void enableBlackFrames(bool enable) override
      VX_MEDIA_VOID(enableBlackFrames(enable)) bool blackFramesEnabled() override
      VX_MEDIA_RET(blackFramesEnabled(), true)

      // The engine-proxy side answers as without an engine proxy until the
      // session's video-engine proxy offers these.
      void forceCaptureOveruse(bool) override {}
  void enableRenderOveruse(bool) override {}
  bool isVideoProcessingIdle(int) override { return false; }
  types::VideoStatistics getVideoStatistics() override { return types::VideoStatistics(); }
  types::ScreenSharingStatistics getScreenSharingStatistics() override {
    return types::ScreenSharingStatistics();
  }
  std::vector<kvx::ViE::Device> getCaptureDevices() override {
    return std::vector<kvx::ViE::Device>();
  }
  std::vector<kvx::ViE::DevCapability> getCaptureCapabilities(const kvx::ViE::Device&) override {
    return std::vector<kvx::ViE::DevCapability>();
  }

private:
  static types::ConferenceMode goneMode() {
    types::ConferenceMode m;
    m.streams = 1;
    return m;
  }
  // Read, change, write back: two session calls, so a change another
  // thread makes between them is overwritten.
  template <class Fn> void change(Fn fn) {
    const auto s = live();
    if (!s) return;
    types::ConferenceMode m = s->getConferenceMode();
    fn(m);
    s->setConferenceMode(m);
  }
};

class MeetingAttendeeFeatureImpl : public MeetingFeatureImpl<MeetingAttendeeFeature> {
public:
  using MeetingFeatureImpl::MeetingFeatureImpl;
  void reactWithEmoji(types::ReactionType code) override
      VX_MEDIA_VOID(reactWithEmoji(code)) void holdSelfAttendee(bool noVoice) override
      VX_MEDIA_VOID(holdSelfAttendee(true, noVoice)) void unholdSelfAttendee(bool noVoice) override
      VX_MEDIA_VOID(holdSelfAttendee(false, noVoice)) void setAttendeeCustomName(
          types::SessionId id, const std::string& name, const std::string& number) override
      VX_MEDIA_VOID(setAttendeeCustomName(id, name, number, true)) uint32_t
      getAttendeeSpeakerLevel(types::SessionId id) const override
      VX_MEDIA_RET(getSpeakerLevel(id), 0u) ActiveSpeakerState
      getAttendeeSpeakerState(types::SessionId id) const override {
    if (const auto s = live())
      if (const auto a = s->getAbstractAttendee(id)) return a->getActiveSpeakerState();
    return static_cast<ActiveSpeakerState>(0);
  }
  void setAttendeeSpeakerState(types::SessionId id, ActiveSpeakerState state) override {
    if (const auto s = live())
      if (const auto a = s->getAbstractAttendee(id)) a->setActiveSpeakerState(state);
  }
  // The attendee objects come from their pools whether or not the session
  // lives (an object over nothing answers its defaults).
  boost::shared_ptr<MeetingAttendeePublic> getAttendee(types::SessionId id) override {
    return MeetingAttendeeProxy<Bundle>::create(m_pOwner, id);
  }
  boost::shared_ptr<MeetingAttendeePublic> getBridgeAttendee(types::SessionId id) override {
    return MeetingAttendeeProxy<Bridge>::create(m_pOwner, id);
  }
  // The next meeting gets attendee objects of its own.
  void onSessionClosed() override {
    MeetingAttendeeProxy<Bundle>::reset_pool();
    MeetingAttendeeProxy<Bridge>::reset_pool();
  }
  // Each matching attendee reaches the visitor as a detached snapshot that
  // lives for that call only; the walk runs under the registry's shared
  // lock (the visitor must not call back into the session).
  bool queryAttendees(const types::AttendeeQueryParams& params, AttendeeVisitor visitor) override {
    const auto s = live();
    if (!s) return false;
    s->queryAbstractAttendees(
        [&visitor](boost::shared_ptr<IMeetingAttendeePrivate> attendee) {
          MeetingAttendeeData snapshot(*attendee);
          return visitor(&snapshot);
        },
        params);
    return true;
  }
  void announceActiveSpeaker(bool on, bool includeSelf) override
      VX_MEDIA_VOID(announceActiveSpeaker(on, includeSelf)) types::SessionId
      getActiveSpeakerAttendee() override
      VX_MEDIA_RET(getActiveSpeakerAttendee(),
                   0u) std::vector<types::SessionId> getActiveSpeakers(int count) override {
    const auto s = live();
    if (!s) return {};
    const std::list<types::SessionId> ids = s->getActiveSpeakers(count);
    return std::vector<types::SessionId>(ids.begin(), ids.end());
  }
};

class RawRTMessagesFeatureImpl : public MeetingFeatureImpl<RawRTMessagesFeature> {
public:
  using MeetingFeatureImpl::MeetingFeatureImpl;
  void sendMessage(const std::string& text) override VX_MEDIA_VOID(sendRawRTMessage(text))
};

class DialoutFeatureImpl : public MeetingFeatureImpl<DialoutFeature> {
public:
  using MeetingFeatureImpl::MeetingFeatureImpl;
  void request(const std::string& peerNumber, const std::string& didNumber,
               const std::string& accessCode, const std::string& pin) override
      VX_MEDIA_VOID(dialout(peerNumber, didNumber, accessCode,
                            pin)) void drop(types::SessionId id) override
      VX_MEDIA_VOID(dialoutDrop(id))
};

class SoftphoneRecordingFeatureImpl : public MeetingFeatureImpl<SoftphoneRecordingFeature> {
public:
  using MeetingFeatureImpl::MeetingFeatureImpl;
  void toggleRecording() override
      VX_MEDIA_VOID(toggleSpcRecording()) bool isRecordingActive() const override {
    const auto s = live();
    return s && s->isSpcRecordingActive(s->getClientId());
  }
  bool isRecordingActive(types::SessionId id) const override
      VX_MEDIA_RET(isSpcRecordingActive(id),
                   false) void startRecording(const std::string& first, const std::string& second,
                                              const std::string& third) override
      VX_MEDIA_VOID(startSpcRecording(first, second, third)) void stopRecording() override
      VX_MEDIA_VOID(stopSpcRecording())
};

template <class Impl> boost::shared_ptr<MeetingFeature> mediaMadeOf(MeetingSessionProxy* owner) {
  return boost::make_shared<Impl>(owner);
}

} // namespace

boost::shared_ptr<MeetingFeature> makeMediaFeature(MeetingFeatureType type,
                                                   MeetingSessionProxy* owner) {
  switch (type) {
  case MeetingFeatureType::VoIP:
    return mediaMadeOf<MeetingVoIPFeatureImpl>(owner);
  case MeetingFeatureType::Video:
    return mediaMadeOf<MeetingVideoFeatureImpl>(owner);
  case MeetingFeatureType::Attendees:
    return mediaMadeOf<MeetingAttendeeFeatureImpl>(owner);
  case MeetingFeatureType::RawRTMessages:
    return mediaMadeOf<RawRTMessagesFeatureImpl>(owner);
  case MeetingFeatureType::Dialout:
    return mediaMadeOf<DialoutFeatureImpl>(owner);
  case MeetingFeatureType::SoftphoneRecording:
    return mediaMadeOf<SoftphoneRecordingFeatureImpl>(owner);
  default:
    return boost::shared_ptr<MeetingFeature>();
  }
}

} // namespace meeting
} // namespace tvrq

#undef VX_MEDIA_VOID
#undef VX_MEDIA_RET
#undef VX_MEDIA_TRUE
