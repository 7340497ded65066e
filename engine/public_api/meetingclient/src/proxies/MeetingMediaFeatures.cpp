// The facades for audio, video, attendees, raw RT text, dial-out and the
// soft-phone recording: each operation forwards to the live meeting client
// session (the device lists to the client's configuration) or answers its
// default when the session is gone.

#include "MeetingAttendeeBase.h"
#include "ViE/Engine.h"
#include "VideoEngineProxy.h"
#include "VoiceEngineProxy.h"
#include "proxies/MeetingAttendeeData.h"
#include "proxies/MeetingAttendeeImpl.h"
#include "proxies/MeetingFeatureImpl.h"

#include <boost/make_shared.hpp>

#include <cstdlib>
#include <list>

#define VX_MEDIA_VOID(call)                                                                        \
  if (const auto s = live()) s->call
#define VX_MEDIA_RET(call, fallback)                                                               \
  if (const auto s = live()) return s->call;                                                       \
  return fallback
// The same through one of the session's engine proxies, held for the call.
#define VX_VOICE_VOID(call)                                                                        \
  if (const auto v = voice()) v->call
#define VX_VOICE_RET(call, fallback)                                                               \
  if (const auto v = voice()) return v->call;                                                      \
  return fallback
#define VX_VIDEO_VOID(call)                                                                        \
  if (const auto v = videoProxy()) v->call
#define VX_VIDEO_RET(call, fallback)                                                               \
  if (const auto v = videoProxy()) return v->call;                                                 \
  return fallback
#define VX_MEDIA_TRUE(call)                                                                        \
  const auto s = live();                                                                           \
  if (!s) return false;                                                                            \
  s->call;                                                                                         \
  return true

namespace tvrq {
namespace meeting {

namespace {

class MeetingVoIPFeatureImpl : public MeetingFeatureImpl<MeetingVoIPFeature> {
public:
  using MeetingFeatureImpl::MeetingFeatureImpl;
  bool start() override { VX_MEDIA_TRUE(startAudioCall()); }
  bool stop() override { VX_MEDIA_TRUE(stopAudioCall()); }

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

  bool isVoIPCallActive() override { VX_MEDIA_RET(isVoIPCallActive(), false); }
  bool isVoIPCallMuted() override { VX_MEDIA_RET(isVoIPCallMuted(), false); }
  void toggleClientMute() override { VX_MEDIA_VOID(toggleClientMute()); }
  bool isClientMuted() const override { VX_MEDIA_RET(isClientMuted(), false); }
  void toggleClientHold() override { VX_MEDIA_VOID(toggleClientHold()); }
  bool isClientOnHold() override { VX_MEDIA_RET(isClientOnHold(), false); }
  void sendDTMFCommand(const std::string& digits) override {
    VX_MEDIA_VOID(sendDTMFCommand(digits));
  }
  void setWelcomePromptEnabled(bool on) override { VX_MEDIA_VOID(setWelcomePromtEnabled(on)); }
  void saveBundle() override { VX_MEDIA_VOID(saveBundle()); }
  void restoreBundle(const std::string& bundle) override { VX_MEDIA_VOID(restoreBundle(bundle)); }

  // The voice-engine proxy's side.
  void setVoiceEngineActivated(bool on) override { VX_VOICE_VOID(setVoiceEngineActivated(on)); }
  bool getVoiceEngineActivated() override { VX_VOICE_RET(getVoiceEngineActivated(), false); }
  int getPlayoutDevice() const override { VX_VOICE_RET(getPlayoutDevice(), -1); }
  void setPlayoutDevice(size_t index) override {
    VX_VOICE_VOID(setPlayoutDevice(static_cast<int>(index)));
  }
  void setPlayoutDeviceByName(const std::string& name, const std::string& fallback) override {
    VX_VOICE_VOID(setPlayoutDeviceByName(name, fallback));
  }
  int getRecordDevice() const override { VX_VOICE_RET(getRecordDevice(), -1); }
  void setRecordDevice(size_t index) override {
    VX_VOICE_VOID(setRecordDevice(static_cast<int>(index)));
  }
  void setRecordDeviceByName(const std::string& name, const std::string& fallback) override {
    VX_VOICE_VOID(setRecordDeviceByName(name, fallback));
  }
  int getPlayoutVolume() const override { VX_VOICE_RET(getPlayoutVolume(), 0); }
  void setPlayoutVolume(int volume) override { VX_VOICE_VOID(setPlayoutVolume(volume)); }
  int getRecordVolume() const override { VX_VOICE_RET(getRecordVolume(), 0); }
  void setRecordVolume(int volume) override { VX_VOICE_VOID(setRecordVolume(volume)); }
  void checkPlayoutDevice(int index) override { VX_VOICE_VOID(checkPlayoutDevice(index)); }
  void checkPlayoutDeviceByName(const std::string& name, const std::string& fallback) override {
    VX_VOICE_VOID(checkPlayoutDeviceByName(name, fallback));
  }
  void checkRecordDevice(int index) override { VX_VOICE_VOID(checkRecordDevice(index)); }
  void checkRecordDeviceByName(const std::string& name, const std::string& fallback) override {
    VX_VOICE_VOID(checkRecordDeviceByName(name, fallback));
  }
  // The playout check stops first.
  void stopDevicesCheck() override {
    if (const auto v = voice()) {
      v->stopPlayoutDevicesCheck();
      v->stopRecordDevicesCheck();
    }
  }
  void stopPlayoutDevicesCheck() override { VX_VOICE_VOID(stopPlayoutDevicesCheck()); }
  void stopRecordDevicesCheck() override { VX_VOICE_VOID(stopRecordDevicesCheck()); }
  void restartAudioDevices() override { VX_VOICE_VOID(restartAudioDevices()); }
  void playFile(const std::string& path, int device, bool loop, float volume) override {
    VX_VOICE_VOID(playFile(path, device, loop, volume));
  }
  void stopPlayingFile() override { VX_VOICE_VOID(stopPlayingFile()); }
  void setSoundSharingDeviceName(const std::string& name) override {
    VX_VOICE_VOID(setSoundSharingDeviceName(name));
  }
  bool setSoundSharingEnabled(bool on) override { VX_VOICE_RET(setSoundSharingEnabled(on), false); }
  bool isSoundSharingEnabled() override { VX_VOICE_RET(isSoundSharingEnabled(), false); }
  bool setSoundSharingPaused(bool paused) override {
    VX_VOICE_RET(setSoundSharingPaused(paused), false);
  }
  bool isSoundSharingPaused() override { VX_VOICE_RET(isSoundSharingPaused(), false); }
  bool setSoftMuteMode(unsigned mode) override { VX_VOICE_RET(setSoftMuteMode(mode), false); }
  unsigned getSoftMuteMode() override { VX_VOICE_RET(getSoftMuteMode(), 0u); }
  bool isAutomaticGainControlEnabled() const override {
    VX_VOICE_RET(isAutomaticGainControlEnabled(), false);
  }
  bool isNoiseSuppressionEnabled() const override {
    VX_VOICE_RET(isNoiseSuppressionEnabled(), false);
  }
  void enableNoiseSuppression(bool on, kvx::VoE::VQEConfig::NsLevel level) override {
    VX_VOICE_VOID(enableNoiseSuppression(on, level));
  }
  void enableAutomaticGainControl(bool on, kvx::VoE::VQEConfig::AgcMode mode) override {
    VX_VOICE_VOID(enableAutomaticGainControl(on, mode));
  }
  void enableEchoCancellation(bool on, kvx::VoE::VQEConfig::EcMode mode) override {
    VX_VOICE_VOID(enableEchoCancellation(on, mode));
  }
  bool getAutomaticGainControlStatus(bool& on, kvx::VoE::VQEConfig::AgcMode& mode) const override {
    VX_VOICE_RET(getAutomaticReceiveGainControlStatus(on, mode), false);
  }
  bool getNoiseSuppressionStatus(bool& on, kvx::VoE::VQEConfig::NsLevel& level) const override {
    VX_VOICE_RET(getNoiseSuppressionStatus(on, level), false);
  }
  bool getEchoCancellationStatus(bool& on, kvx::VoE::VQEConfig::EcMode& mode) const override {
    VX_VOICE_RET(getEchoCancellationStatus(on, mode), false);
  }
  bool isAudioEngineStarted() override { VX_VOICE_RET(isStarted(), false); }

private:
  // The live session's voice-engine proxy for the length of one operation.
  boost::shared_ptr<VoiceEngineProxy> voice() const {
    const auto s = live();
    return s ? s->voiceEngineProxy() : boost::shared_ptr<VoiceEngineProxy>();
  }
  const MeetingConfiguration* config() const {
    return const_cast<MeetingVoIPFeatureImpl*>(this)->configuration();
  }
};

class MeetingVideoFeatureImpl : public MeetingFeatureImpl<MeetingVideoFeature> {
public:
  using MeetingFeatureImpl::MeetingFeatureImpl;
  void start(int transmission, bool flag) override {
    VX_MEDIA_VOID(startVideoCall(transmission == 1, flag));
  }
  void stop() override { VX_MEDIA_VOID(stopVideoCall()); }
  void enableAutoReceive(bool on) override { VX_MEDIA_VOID(enableAutoVideoReceive(on)); }
  bool isAutoReceiveEnabled() const override { VX_MEDIA_RET(isAutoVideoReceiveEnabled(), false); }

  void setConferenceMode(const types::ConferenceMode& mode) override {
    VX_MEDIA_VOID(setConferenceMode(mode));
  }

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
                           const types::VideoSize& maximum) override {
    VX_MEDIA_VOID(setViewLayoutFormat(kvx::ViE::Size(minimum.width, minimum.height),
                                      kvx::ViE::Size(maximum.width, maximum.height)));
  }
  void setViewLayoutFlags(int flags) override { VX_MEDIA_VOID(setViewLayoutFlags(flags)); }
  std::vector<unsigned> presentersStack(int layout, unsigned count) override {
    VX_MEDIA_RET(presentersStack(layout, count), std::vector<unsigned>());
  }

  // Forward for a positive count; 0 does nothing at all.
  void rewindSecondaryStreams(int count) override {
    if (count == 0) return;
    if (const auto s = live())
      s->rewindVideoSlots(count > 0, static_cast<unsigned>(std::abs(count)));
  }
  bool isVideoCallActive() override { VX_MEDIA_RET(isVideoCallActive(), false); }
  bool isVideoEnabled() override { VX_MEDIA_RET(isVideoEnabled(), false); }
  void enableVideo() override { VX_MEDIA_VOID(enableVideo()); }
  void disableVideo(bool forAll) override { VX_MEDIA_VOID(disableVideo(forAll)); }
  bool isVideoAllowed() override { VX_MEDIA_RET(isVideoAllowed(), false); }
  void rejectVideo() override { VX_MEDIA_VOID(rejectVideo()); }
  bool isVideoPresenter() const override { VX_MEDIA_RET(isVideoPresenter(), false); }
  types::SessionId getVideoPresenter(unsigned source) override {
    VX_MEDIA_RET(videoPresenter(source), 0u);
  }

  // -1 when the session is gone, as the session answers for no source (0
  // is a real source).
  int getVideoSource(types::SessionId id) override { VX_MEDIA_RET(getVideoSource(id), -1); }

  // Asks the running video engine's thread to look for new cameras.
  void onCaptureDevicesNumberChanged() override {
    if (const auto engine = kvx::ViE::Engine::instance()) engine->onNewDeviceFound();
  }
  void enableSelfView(bool on) override { VX_VIDEO_VOID(enableSelfView(on)); }
  void enableSelfMirroring(bool on) override { VX_VIDEO_VOID(enableSelfMirroring(on)); }
  void enableExternalCapture(bool on) override { VX_MEDIA_VOID(enableExternalCapture(on)); }
  void setExternalDevCapability(const kvx::ViE::DevCapability& capability) override {
    VX_MEDIA_VOID(setExternalDevCapability(capability));
  }
  bool handleExternalCaptureFrame(unsigned char* data, unsigned size, int format, unsigned width,
                                  unsigned height) override {
    VX_MEDIA_RET(onExternalCaptureFrame(data, size, static_cast<kvx::ViE::RawFormat::Type>(format),
                                        width, height),
                 false);
  }
  unsigned presentersStackSize(kvx::ViE::ViewLayout& layout) override {
    VX_MEDIA_RET(presentersStackSize(layout), 0u);
  }
  void promoteVideoGroup(types::CallRole role, bool allow) override {
    VX_MEDIA_VOID(promoteVideoGroup(role, allow));
  }
  void enableBlackFrames(bool enable) override { VX_MEDIA_VOID(enableBlackFrames(enable)); }
  bool blackFramesEnabled() override { VX_MEDIA_RET(blackFramesEnabled(), true); }

  // The video-engine proxy's side.
  void forceCaptureOveruse(bool force) override { VX_VIDEO_VOID(forceCaptureOveruse(force)); }
  void enableRenderOveruse(bool on) override { VX_VIDEO_VOID(enableRenderOveruse(on)); }
  bool isVideoProcessingIdle(int seconds) override {
    VX_VIDEO_RET(isVideoProcessingIdle(seconds), false);
  }
  bool isVideoProcessingInitialized() override {
    VX_VIDEO_RET(isVideoProcessingInitialized(), false);
  }
  bool configureVideoProcessing(const std::string& name) override {
    VX_VIDEO_RET(configureVideoProcessing(name), false);
  }
  void postProcessVideo(PostProcessing::State request) override {
    VX_VIDEO_VOID(postProcessVideo(request));
  }
  // The engine's own statistics record stays with the engine; the facade's
  // record answers its zeros.
  types::VideoStatistics getVideoStatistics() override { return types::VideoStatistics(); }
  types::ScreenSharingStatistics getScreenSharingStatistics() override {
    VX_VIDEO_RET(getScreenSharingStatistics(), types::ScreenSharingStatistics());
  }
  std::vector<kvx::ViE::Device> getCaptureDevices() override {
    VX_VIDEO_RET(getCaptureDevices(), std::vector<kvx::ViE::Device>());
  }
  kvx::ViE::Device getCaptureDevice() override {
    VX_VIDEO_RET(getCaptureDevice(), kvx::ViE::Device());
  }
  kvx::ViE::DevCapability getCaptureCapability() override {
    VX_VIDEO_RET(getCaptureCapability(), kvx::ViE::DevCapability());
  }
  kvx::ViE::DevCapability externalDevCapability() const override {
    VX_MEDIA_RET(externalDevCapability(), kvx::ViE::DevCapability());
  }
  std::vector<kvx::ViE::DevCapability>
  getCaptureCapabilities(const kvx::ViE::Device& device) override {
    VX_VIDEO_RET(getCaptureCapabilities(device), std::vector<kvx::ViE::DevCapability>());
  }
  void startVideoCapturing(const kvx::ViE::Device& device,
                           const kvx::ViE::DevCapability& capability, bool update) override {
    if (const auto v = videoProxy()) {
      v->startVideoCapturing(device, capability);
      if (update) v->update();
    }
  }
  void startVideoCapturing(const kvx::ViE::Device& device, unsigned width, unsigned height,
                           bool update) override {
    if (const auto v = videoProxy()) {
      v->startVideoCapturing(device, width, height);
      if (update) v->update();
    }
  }
  void stopVideoCapturing(bool update) override {
    if (const auto v = videoProxy()) {
      v->stopVideoCapturing();
      if (update) v->update();
    }
  }
  bool isVideoCapturingStarted() override { VX_VIDEO_RET(isVideoCapturingStarted(), false); }
  bool isVideoEngineStarted() const override { VX_VIDEO_RET(isStarted(), false); }
  void startVideoRenderer(VideoRenderer* renderer) override {
    VX_VIDEO_VOID(startVideoRenderer(renderer));
  }
  void stopVideoRenderer(VideoRenderer* renderer) override {
    VX_VIDEO_VOID(stopVideoRenderer(renderer));
  }
  void stopVideoRenderer(unsigned id) override { VX_VIDEO_VOID(stopVideoRenderer(id)); }
  // The engine takes the format at once.
  void setRenderFormat(int format) override {
    if (const auto v = videoProxy()) {
      v->setRenderFormat(static_cast<kvx::ViE::RawFormat::Type>(format));
      v->update();
    }
  }
  boost::shared_ptr<kvx::ViE::Frame> lockRenderFrame(unsigned source) override {
    VX_VIDEO_RET(lockRenderFrame(source), boost::shared_ptr<kvx::ViE::Frame>());
  }
  void unlockRenderFrame(const boost::shared_ptr<kvx::ViE::Frame>& frame) override {
    VX_VIDEO_VOID(unlockRenderFrame(frame));
  }
  void selectVideoPresenter(unsigned source, types::SessionId id) override {
    VX_VIDEO_VOID(selectPresenter(source, id));
  }
  void lockVideoPresenter(unsigned source) override {
    VX_VIDEO_VOID(lockVideoPresenter(source, true));
  }
  void unlockVideoPresenter(unsigned source) override {
    VX_VIDEO_VOID(lockVideoPresenter(source, false));
  }
  void configureVideoDump(const DumpWriter::Parameters& parameters) override {
    VX_VIDEO_VOID(configureVideoDump(parameters));
  }
  void setVideoDumpLocation(const std::string& path) override {
    VX_VIDEO_VOID(setVideoDumpLocation(path));
  }
  void setVideoDumpMetadata(const std::string& text) override {
    VX_VIDEO_VOID(setVideoDumpMetadata(text));
  }
  void startVideoDump() override { VX_VIDEO_VOID(startVideoDumpWrite()); }
  void stopVideoDump() override { VX_VIDEO_VOID(stopVideoDumpWrite()); }

private:
  // The live session's video-engine proxy for the length of one operation.
  boost::shared_ptr<VideoEngineProxy> videoProxy() const {
    const auto s = live();
    return s ? s->videoEngineProxy() : boost::shared_ptr<VideoEngineProxy>();
  }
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
  void reactWithEmoji(types::ReactionType code) override { VX_MEDIA_VOID(reactWithEmoji(code)); }
  void holdSelfAttendee(bool noVoice) override { VX_MEDIA_VOID(holdSelfAttendee(true, noVoice)); }
  void unholdSelfAttendee(bool noVoice) override {
    VX_MEDIA_VOID(holdSelfAttendee(false, noVoice));
  }
  void setAttendeeCustomName(types::SessionId id, const std::string& name,
                             const std::string& number) override {
    VX_MEDIA_VOID(setAttendeeCustomName(id, name, number, true));
  }
  uint32_t getAttendeeSpeakerLevel(types::SessionId id) const override {
    VX_MEDIA_RET(getSpeakerLevel(id), 0u);
  }
  ActiveSpeakerState getAttendeeSpeakerState(types::SessionId id) const override {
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
  void announceActiveSpeaker(bool on, bool includeSelf) override {
    VX_MEDIA_VOID(announceActiveSpeaker(on, includeSelf));
  }
  types::SessionId getActiveSpeakerAttendee() override {
    VX_MEDIA_RET(getActiveSpeakerAttendee(), 0u);
  }
  std::vector<types::SessionId> getActiveSpeakers(int count) override {
    const auto s = live();
    if (!s) return {};
    const std::list<types::SessionId> ids = s->getActiveSpeakers(count);
    return std::vector<types::SessionId>(ids.begin(), ids.end());
  }
};

class RawRTMessagesFeatureImpl : public MeetingFeatureImpl<RawRTMessagesFeature> {
public:
  using MeetingFeatureImpl::MeetingFeatureImpl;
  void sendMessage(const std::string& text) override { VX_MEDIA_VOID(sendRawRTMessage(text)); }
};

class DialoutFeatureImpl : public MeetingFeatureImpl<DialoutFeature> {
public:
  using MeetingFeatureImpl::MeetingFeatureImpl;
  void request(const std::string& peerNumber, const std::string& didNumber,
               const std::string& accessCode, const std::string& pin) override {
    VX_MEDIA_VOID(dialout(peerNumber, didNumber, accessCode, pin));
  }
  void drop(types::SessionId id) override { VX_MEDIA_VOID(dialoutDrop(id)); }
};

class SoftphoneRecordingFeatureImpl : public MeetingFeatureImpl<SoftphoneRecordingFeature> {
public:
  using MeetingFeatureImpl::MeetingFeatureImpl;
  void toggleRecording() override { VX_MEDIA_VOID(toggleSpcRecording()); }
  bool isRecordingActive() const override {
    const auto s = live();
    return s && s->isSpcRecordingActive(s->getClientId());
  }
  bool isRecordingActive(types::SessionId id) const override {
    VX_MEDIA_RET(isSpcRecordingActive(id), false);
  }
  void startRecording(const std::string& first, const std::string& second,
                      const std::string& third) override {
    VX_MEDIA_VOID(startSpcRecording(first, second, third));
  }
  void stopRecording() override { VX_MEDIA_VOID(stopSpcRecording()); }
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
#undef VX_VOICE_VOID
#undef VX_VOICE_RET
#undef VX_VIDEO_VOID
#undef VX_VIDEO_RET
