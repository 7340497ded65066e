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

namespace tvrq {
namespace meeting {

namespace {

// Copies one stream's counters field by field, for sent and received streams alike. Two rates
// change their name on the way: the engine's decodeRate becomes codedRate and its renderRate
// becomes flowingRate. A field added to the public record keeps its default here until it gets a
// line of its own.
types::VideoStreamStats publicStream(const kvx::ViE::StreamStats& s) {
  types::VideoStreamStats p;
  p.bitrate = s.bitrate;
  p.transmittedBytes = s.transmittedBytes;
  p.transmittedPackets = s.transmittedPackets;
  p.retransmittedBytes = s.retransmittedBytes;
  p.retransmittedPackets = s.retransmittedPackets;
  p.width = s.width;
  p.height = s.height;
  p.codedRate = s.decodeRate;
  p.flowingRate = s.renderRate;
  p.keyFrames = s.keyFrames;
  p.deltaFrames = s.deltaFrames;
  p.fractionLost = s.fractionLost;
  p.cumulativeLost = s.cumulativeLost;
  p.jitter = s.jitter;
  p.nackPackets = s.nackPackets;
  p.nackRequests = s.nackRequests;
  p.blackStream = s.blackStream;
  return p;
}

// The engine's statistics in the public record's terms.
types::VideoStatistics publicStatistics(const kvx::VideoEngine::Statistics& s) {
  // p starts from the public record's defaults. The sizes and rates then come from the engine's
  // capture block, the stream entries from its sent and received arrays.
  types::VideoStatistics p;
  p.sourceWidth = s.capture.src_frame.width;
  p.sourceHeight = s.capture.src_frame.height;
  p.scaledWidth = s.capture.scaled_frame.width;
  p.scaledHeight = s.capture.scaled_frame.height;
  p.sourceRate = s.capture.src_rate;
  p.preEncoderRate = s.capture.pre_rate;
  p.postEncoderRate = s.capture.post_rate;
  // The bounds 3 and 25 are written out, so they have to match the array sizes in both records. A
  // longer array would keep an uncopied tail, a shorter one would be overrun.
  for (size_t i = 0; i < 3; ++i)
    p.outgoing[i] = publicStream(s.sent[i]);
  for (size_t i = 0; i < 25; ++i)
    p.incoming[i] = publicStream(s.received[i]);
  p.p2p = s.peerToPeer;
  return p;
}

// Audio facade with three targets: call control goes to the session through live(), device and
// sound processing settings go to the engine proxy through voice(), and the device lists come
// through config(). Each operation looks its target up again, so a facade that a caller holds on
// to follows the session's state instead of a remembered one.
class MeetingVoIPFeatureImpl : public MeetingFeatureImpl<MeetingVoIPFeature> {
public:
  using MeetingFeatureImpl::MeetingFeatureImpl;
  bool start() override { VX_FORWARD_TRUE(live(), startAudioCall()); }
  bool stop() override { VX_FORWARD_TRUE(live(), stopAudioCall()); }

  // The device lists come from the configuration, which reads the lobby's
  // current session (no session proxy needed).
  int getDefaultPlayoutDevice() const override {
    // The configuration can be null, so it is fetched once and tested before use. The fallback is
    // -1 because 0 would read as the first device in the list.
    const MeetingConfiguration* c = config();
    return c ? c->getDefaultPlayoutDevice() : -1;
  }
  int getNumberOfPlayoutDevices() const override {
    // With no configuration the count is 0, so a caller that loops up to the count asks for no
    // names.
    const MeetingConfiguration* c = config();
    return c ? c->getNumberOfPlayoutDevices() : 0;
  }
  std::string getPlayoutDeviceAtIndex(size_t index) const override {
    // The index is not compared with the count here; the configuration gets it as it is. An empty
    // name is the answer when there is no configuration.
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

  // false has two meanings for the caller: the call is not active, or there is no session to ask.
  bool isVoIPCallActive() override { VX_FORWARD_RET(live(), isVoIPCallActive(), false); }
  bool isVoIPCallMuted() override { VX_FORWARD_RET(live(), isVoIPCallMuted(), false); }
  // The facade keeps no mute state of its own. The toggle is sent on without an answer, and the
  // outcome has to be read back with isClientMuted().
  void toggleClientMute() override { VX_FORWARD_VOID(live(), toggleClientMute()); }
  bool isClientMuted() const override { VX_FORWARD_RET(live(), isClientMuted(), false); }
  void toggleClientHold() override { VX_FORWARD_VOID(live(), toggleClientHold()); }
  bool isClientOnHold() override { VX_FORWARD_RET(live(), isClientOnHold(), false); }
  void sendDTMFCommand(const std::string& digits) override {
    VX_FORWARD_VOID(live(), sendDTMFCommand(digits));
  }
  void setWelcomePromptEnabled(bool on) override {
    // The session's method is spelled with Promt, so the call has to keep that spelling to
    // compile.
    VX_FORWARD_VOID(live(), setWelcomePromtEnabled(on));
  }
  void saveBundle() override { VX_FORWARD_VOID(live(), saveBundle()); }
  void restoreBundle(const std::string& bundle) override {
    VX_FORWARD_VOID(live(), restoreBundle(bundle));
  }

  // The voice-engine proxy's side.
  void setVoiceEngineActivated(bool on) override {
    VX_FORWARD_VOID(voice(), setVoiceEngineActivated(on));
  }
  bool getVoiceEngineActivated() override {
    VX_FORWARD_RET(voice(), getVoiceEngineActivated(), false);
  }
  // -1 marks a missing session or engine proxy, so that the answer is not mistaken for device 0.
  int getPlayoutDevice() const override { VX_FORWARD_RET(voice(), getPlayoutDevice(), -1); }
  void setPlayoutDevice(size_t index) override {
    // The public index is a size_t and the proxy takes an int, so the value must fit an int. The
    // same holds for setRecordDevice().
    VX_FORWARD_VOID(voice(), setPlayoutDevice(static_cast<int>(index)));
  }
  void setPlayoutDeviceByName(const std::string& name, const std::string& fallback) override {
    // Both arguments are strings, so swapping them would still compile. The wanted name goes first
    // and the fallback second, here and in the other calls by name.
    VX_FORWARD_VOID(voice(), setPlayoutDeviceByName(name, fallback));
  }
  int getRecordDevice() const override { VX_FORWARD_RET(voice(), getRecordDevice(), -1); }
  void setRecordDevice(size_t index) override {
    VX_FORWARD_VOID(voice(), setRecordDevice(static_cast<int>(index)));
  }
  void setRecordDeviceByName(const std::string& name, const std::string& fallback) override {
    VX_FORWARD_VOID(voice(), setRecordDeviceByName(name, fallback));
  }
  // Without a proxy the volume reads 0, which a caller cannot tell from a volume that is really 0.
  int getPlayoutVolume() const override { VX_FORWARD_RET(voice(), getPlayoutVolume(), 0); }
  void setPlayoutVolume(int volume) override { VX_FORWARD_VOID(voice(), setPlayoutVolume(volume)); }
  int getRecordVolume() const override { VX_FORWARD_RET(voice(), getRecordVolume(), 0); }
  void setRecordVolume(int volume) override { VX_FORWARD_VOID(voice(), setRecordVolume(volume)); }
  // The index is an int here, unlike in setPlayoutDevice(), so a negative value can be passed and
  // reaches the proxy unchanged.
  void checkPlayoutDevice(int index) override {
    VX_FORWARD_VOID(voice(), checkPlayoutDevice(index));
  }
  void checkPlayoutDeviceByName(const std::string& name, const std::string& fallback) override {
    VX_FORWARD_VOID(voice(), checkPlayoutDeviceByName(name, fallback));
  }
  void checkRecordDevice(int index) override { VX_FORWARD_VOID(voice(), checkRecordDevice(index)); }
  void checkRecordDeviceByName(const std::string& name, const std::string& fallback) override {
    VX_FORWARD_VOID(voice(), checkRecordDeviceByName(name, fallback));
  }
  // The playout check stops first.
  void stopDevicesCheck() override {
    // The proxy is fetched once for both stops, so they reach the same object even if the session
    // ends between them.
    if (const auto v = voice()) {
      v->stopPlayoutDevicesCheck();
      v->stopRecordDevicesCheck();
    }
  }
  void stopPlayoutDevicesCheck() override { VX_FORWARD_VOID(voice(), stopPlayoutDevicesCheck()); }
  void stopRecordDevicesCheck() override { VX_FORWARD_VOID(voice(), stopRecordDevicesCheck()); }
  void restartAudioDevices() override { VX_FORWARD_VOID(voice(), restartAudioDevices()); }
  void playFile(const std::string& path, int device, bool loop, float volume) override {
    VX_FORWARD_VOID(voice(), playFile(path, device, loop, volume));
  }
  void stopPlayingFile() override { VX_FORWARD_VOID(voice(), stopPlayingFile()); }
  void setSoundSharingDeviceName(const std::string& name) override {
    VX_FORWARD_VOID(voice(), setSoundSharingDeviceName(name));
  }
  bool setSoundSharingEnabled(bool on) override {
    // The proxy's own false and the false for a missing proxy look the same to the caller.
    VX_FORWARD_RET(voice(), setSoundSharingEnabled(on), false);
  }
  bool isSoundSharingEnabled() override { VX_FORWARD_RET(voice(), isSoundSharingEnabled(), false); }
  bool setSoundSharingPaused(bool paused) override {
    VX_FORWARD_RET(voice(), setSoundSharingPaused(paused), false);
  }
  bool isSoundSharingPaused() override { VX_FORWARD_RET(voice(), isSoundSharingPaused(), false); }
  bool setSoftMuteMode(unsigned mode) override {
    VX_FORWARD_RET(voice(), setSoftMuteMode(mode), false);
  }
  unsigned getSoftMuteMode() override { VX_FORWARD_RET(voice(), getSoftMuteMode(), 0u); }
  bool isAutomaticGainControlEnabled() const override {
    VX_FORWARD_RET(voice(), isAutomaticGainControlEnabled(), false);
  }
  bool isNoiseSuppressionEnabled() const override {
    VX_FORWARD_RET(voice(), isNoiseSuppressionEnabled(), false);
  }
  // The level is the engine's own enum on the public side too, so it passes through without a
  // conversion. The gain control and echo cancellation modes work the same way.
  void enableNoiseSuppression(bool on, kvx::VoE::VQEConfig::NsLevel level) override {
    VX_FORWARD_VOID(voice(), enableNoiseSuppression(on, level));
  }
  void enableAutomaticGainControl(bool on, kvx::VoE::VQEConfig::AgcMode mode) override {
    VX_FORWARD_VOID(voice(), enableAutomaticGainControl(on, mode));
  }
  void enableEchoCancellation(bool on, kvx::VoE::VQEConfig::EcMode mode) override {
    VX_FORWARD_VOID(voice(), enableEchoCancellation(on, mode));
  }
  bool getAutomaticGainControlStatus(bool& on, kvx::VoE::VQEConfig::AgcMode& mode) const override {
    VX_FORWARD_RET(voice(), getAutomaticReceiveGainControlStatus(on, mode), false);
  }
  // on and level are outputs that only the proxy can fill. Without a proxy the answer is false and
  // both keep what the caller put in them, so read them only after true. The echo cancellation
  // query follows the same rule.
  bool getNoiseSuppressionStatus(bool& on, kvx::VoE::VQEConfig::NsLevel& level) const override {
    VX_FORWARD_RET(voice(), getNoiseSuppressionStatus(on, level), false);
  }
  bool getEchoCancellationStatus(bool& on, kvx::VoE::VQEConfig::EcMode& mode) const override {
    VX_FORWARD_RET(voice(), getEchoCancellationStatus(on, mode), false);
  }
  bool isAudioEngineStarted() override { VX_FORWARD_RET(voice(), isStarted(), false); }

private:
  // The live session's voice-engine proxy for the length of one operation.
  boost::shared_ptr<VoiceEngineProxy> voice() const {
    // s holds the session while its proxy is fetched. The returned shared pointer then keeps the
    // proxy itself alive for as long as the caller holds it, even if the session goes away
    // meanwhile.
    const auto s = live();
    return s ? s->voiceEngineProxy() : boost::shared_ptr<VoiceEngineProxy>();
  }
  const MeetingConfiguration* config() const {
    // The cast lets the const device queries reach configuration(), which is called on a non-const
    // object. The result is a pointer to const, so those queries can only read through it.
    return const_cast<MeetingVoIPFeatureImpl*>(this)->configuration();
  }
};

// Video facade with two main targets. live() takes the call, the conference mode, the layout and
// the external capture, while videoProxy() takes the camera, the renderers, the statistics and the
// dump. The setters for single mode fields share change(), and the mode getters share
// getConferenceMode(), which has an answer without a session too.
class MeetingVideoFeatureImpl : public MeetingFeatureImpl<MeetingVideoFeature> {
public:
  using MeetingFeatureImpl::MeetingFeatureImpl;
  void start(int transmission, bool flag) override {
    // Only the value 1 turns into true. A transmission of 0 or 2, for example, starts the call
    // with false.
    VX_FORWARD_VOID(live(), startVideoCall(transmission == 1, flag));
  }
  void stop() override { VX_FORWARD_VOID(live(), stopVideoCall()); }
  void enableAutoReceive(bool on) override { VX_FORWARD_VOID(live(), enableAutoVideoReceive(on)); }
  bool isAutoReceiveEnabled() const override {
    VX_FORWARD_RET(live(), isAutoVideoReceiveEnabled(), false);
  }

  void setConferenceMode(const types::ConferenceMode& mode) override {
    // Replaces the whole mode with one session call. The setters below go through change() instead
    // and keep the fields they do not name.
    VX_FORWARD_VOID(live(), setConferenceMode(mode));
  }

  // One receive stream, the primary kept, sidebar, no refresh when gone.
  types::ConferenceMode getConferenceMode() override {
    if (const auto s = live()) return s->getConferenceMode();
    return goneMode();
  }
  void setMultipleVideoStreams(bool discard) override {
    // Asks for six receive streams and sets whether the primary one is discarded. The layout stays
    // as the session had it, since change() starts from the current mode.
    change([discard](types::ConferenceMode& m) {
      m.streams = 6;
      m.discard = discard;
    });
  }
  void setSingleVideoStreams(bool discard) override {
    // The counterpart with one stream. discard is written here as well, so an earlier choice made
    // with setMultipleVideoStreams() does not survive.
    change([discard](types::ConferenceMode& m) {
      m.streams = 1;
      m.discard = discard;
    });
  }
  // A count of 1 is not multiple. goneMode() sets exactly 1, so the answer without a session is
  // false.
  bool hasMultipleVideoStreams() override { return getConferenceMode().streams > 1; }
  void setReceiveStreamsNumber(int streams) override {
    // The number is written into the mode as given; no range is applied at this level.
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
    // The public sizes are rebuilt as engine sizes, width before height, with the minimum passed
    // before the maximum.
    VX_FORWARD_VOID(live(), setViewLayoutFormat(kvx::ViE::Size(minimum.width, minimum.height),
                                                kvx::ViE::Size(maximum.width, maximum.height)));
  }
  void setViewLayoutFlags(int flags) override {
    VX_FORWARD_VOID(live(), setViewLayoutFlags(flags));
  }
  std::vector<unsigned> presentersStack(int layout, unsigned count) override {
    VX_FORWARD_RET(live(), presentersStack(layout, count), std::vector<unsigned>());
  }

  // Forward for a positive count; 0 does nothing at all.
  void rewindSecondaryStreams(int count) override {
    if (count == 0) return;
    // The sign is split off as the direction because the session takes an unsigned number of
    // slots. 3 becomes rewindVideoSlots(true, 3) and -3 becomes rewindVideoSlots(false, 3).
    if (const auto s = live())
      s->rewindVideoSlots(count > 0, static_cast<unsigned>(std::abs(count)));
  }
  bool isVideoCallActive() override { VX_FORWARD_RET(live(), isVideoCallActive(), false); }
  bool isVideoEnabled() override { VX_FORWARD_RET(live(), isVideoEnabled(), false); }
  void enableVideo() override { VX_FORWARD_VOID(live(), enableVideo()); }
  void disableVideo(bool forAll) override { VX_FORWARD_VOID(live(), disableVideo(forAll)); }
  bool isVideoAllowed() override { VX_FORWARD_RET(live(), isVideoAllowed(), false); }
  void rejectVideo() override { VX_FORWARD_VOID(live(), rejectVideo()); }
  bool isVideoPresenter() const override { VX_FORWARD_RET(live(), isVideoPresenter(), false); }
  types::SessionId getVideoPresenter(unsigned source) override {
    // The fallback is the id 0, as in the other lookups of this document that answer a session id.
    VX_FORWARD_RET(live(), videoPresenter(source), 0u);
  }

  // -1 when the session is gone, as the session answers for no source (0
  // is a real source).
  int getVideoSource(types::SessionId id) override {
    VX_FORWARD_RET(live(), getVideoSource(id), -1);
  }

  // Asks the running video engine's thread to look for new cameras.
  void onCaptureDevicesNumberChanged() override {
    // This goes to the engine instance and not through the session, so it does not depend on a
    // live meeting. When there is no instance, nothing happens.
    if (const auto engine = kvx::ViE::Engine::instance()) engine->onNewDeviceFound();
  }
  void enableSelfView(bool on) override { VX_FORWARD_VOID(videoProxy(), enableSelfView(on)); }
  void enableSelfMirroring(bool on) override {
    VX_FORWARD_VOID(videoProxy(), enableSelfMirroring(on));
  }
  void enableExternalCapture(bool on) override {
    VX_FORWARD_VOID(live(), enableExternalCapture(on));
  }
  void setExternalDevCapability(const kvx::ViE::DevCapability& capability) override {
    VX_FORWARD_VOID(live(), setExternalDevCapability(capability));
  }
  // The format arrives as a plain int and is cast to the engine's enum, so the caller has to pass
  // one of the RawFormat::Type values. false is also the answer when there is no session to take
  // the frame.
  bool handleExternalCaptureFrame(unsigned char* data, unsigned size, int format, unsigned width,
                                  unsigned height) override {
    VX_FORWARD_RET(live(),
                   onExternalCaptureFrame(
                       data, size, static_cast<kvx::ViE::RawFormat::Type>(format), width, height),
                   false);
  }
  unsigned presentersStackSize(kvx::ViE::ViewLayout& layout) override {
    // layout is a reference the session can write to. Without a session it keeps the caller's
    // value and the size is 0.
    VX_FORWARD_RET(live(), presentersStackSize(layout), 0u);
  }
  void promoteVideoGroup(types::CallRole role, bool allow) override {
    VX_FORWARD_VOID(live(), promoteVideoGroup(role, allow));
  }
  void enableBlackFrames(bool enable) override {
    VX_FORWARD_VOID(live(), enableBlackFrames(enable));
  }
  // The fallback is true here, while the other yes/no queries of this class answer false without a
  // session. Code that shows this state must not read true as proof of a live call.
  bool blackFramesEnabled() override { VX_FORWARD_RET(live(), blackFramesEnabled(), true); }

  // The video-engine proxy's side.
  void forceCaptureOveruse(bool force) override {
    VX_FORWARD_VOID(videoProxy(), forceCaptureOveruse(force));
  }
  void enableRenderOveruse(bool on) override {
    VX_FORWARD_VOID(videoProxy(), enableRenderOveruse(on));
  }
  bool isVideoProcessingIdle(int seconds) override {
    VX_FORWARD_RET(videoProxy(), isVideoProcessingIdle(seconds), false);
  }
  bool isVideoProcessingInitialized() override {
    VX_FORWARD_RET(videoProxy(), isVideoProcessingInitialized(), false);
  }
  bool configureVideoProcessing(const std::string& name) override {
    VX_FORWARD_RET(videoProxy(), configureVideoProcessing(name), false);
  }
  void postProcessVideo(PostProcessing::State request) override {
    VX_FORWARD_VOID(videoProxy(), postProcessVideo(request));
  }
  // The engine's own statistics record stays with the engine; the facade's
  // record answers its zeros.
  types::VideoStatistics getVideoStatistics() override {
    // Written out instead of using the forwarding macro because the engine's record has to be
    // converted first. The conversion runs only when there is a proxy to ask.
    const auto v = videoProxy();
    return v ? publicStatistics(v->getVideoStatistics()) : types::VideoStatistics();
  }
  types::ScreenSharingStatistics getScreenSharingStatistics() override {
    VX_FORWARD_RET(videoProxy(), getScreenSharingStatistics(), types::ScreenSharingStatistics());
  }
  std::vector<kvx::ViE::Device> getCaptureDevices() override {
    VX_FORWARD_RET(videoProxy(), getCaptureDevices(), std::vector<kvx::ViE::Device>());
  }
  kvx::ViE::Device getCaptureDevice() override {
    VX_FORWARD_RET(videoProxy(), getCaptureDevice(), kvx::ViE::Device());
  }
  kvx::ViE::DevCapability getCaptureCapability() override {
    VX_FORWARD_RET(videoProxy(), getCaptureCapability(), kvx::ViE::DevCapability());
  }
  kvx::ViE::DevCapability externalDevCapability() const override {
    // Asked of the session, the same target that setExternalDevCapability() sends to.
    // getCaptureCapability() asks the engine proxy instead, so the two answers can differ.
    VX_FORWARD_RET(live(), externalDevCapability(), kvx::ViE::DevCapability());
  }
  std::vector<kvx::ViE::DevCapability>
  getCaptureCapabilities(const kvx::ViE::Device& device) override {
    VX_FORWARD_RET(videoProxy(), getCaptureCapabilities(device),
                   std::vector<kvx::ViE::DevCapability>());
  }
  void startVideoCapturing(const kvx::ViE::Device& device,
                           const kvx::ViE::DevCapability& capability, bool update) override {
    // Start and update go to the same proxy, since v is fetched once. update() comes second so
    // that it runs with the new capture settings; a caller with several changes can pass false and
    // ask for the update with the last one.
    if (const auto v = videoProxy()) {
      v->startVideoCapturing(device, capability);
      if (update) v->update();
    }
  }
  void startVideoCapturing(const kvx::ViE::Device& device, unsigned width, unsigned height,
                           bool update) override {
    // Same order as above, for a caller that names a picture size and leaves out the full
    // capability.
    if (const auto v = videoProxy()) {
      v->startVideoCapturing(device, width, height);
      if (update) v->update();
    }
  }
  void stopVideoCapturing(bool update) override {
    // The stop comes before the optional update, so the update runs with the capture already
    // stopped.
    if (const auto v = videoProxy()) {
      v->stopVideoCapturing();
      if (update) v->update();
    }
  }
  bool isVideoCapturingStarted() override {
    VX_FORWARD_RET(videoProxy(), isVideoCapturingStarted(), false);
  }
  bool isVideoEngineStarted() const override { VX_FORWARD_RET(videoProxy(), isStarted(), false); }
  void startVideoRenderer(VideoRenderer* renderer) override {
    VX_FORWARD_VOID(videoProxy(), startVideoRenderer(renderer));
  }
  void stopVideoRenderer(VideoRenderer* renderer) override {
    VX_FORWARD_VOID(videoProxy(), stopVideoRenderer(renderer));
  }
  // A literal 0 fits this overload and the pointer one equally well and does not compile. Write 0u
  // for an id, or a typed null pointer.
  void stopVideoRenderer(unsigned id) override {
    VX_FORWARD_VOID(videoProxy(), stopVideoRenderer(id));
  }
  // The engine takes the format at once.
  void setRenderFormat(int format) override {
    // There is no update argument here, unlike in the capture calls: the update is made each time,
    // after the format is set. The int is cast as it is, so it must be one of the enum's values.
    if (const auto v = videoProxy()) {
      v->setRenderFormat(static_cast<kvx::ViE::RawFormat::Type>(format));
      v->update();
    }
  }
  // Pairs with unlockRenderFrame(). The pointer is empty without a proxy, so test it before
  // drawing.
  boost::shared_ptr<kvx::ViE::Frame> lockRenderFrame(unsigned source) override {
    VX_FORWARD_RET(videoProxy(), lockRenderFrame(source), boost::shared_ptr<kvx::ViE::Frame>());
  }
  void unlockRenderFrame(const boost::shared_ptr<kvx::ViE::Frame>& frame) override {
    // The proxy is looked up again for the unlock. If the session has gone since the lock, the
    // frame is not reported back to it, and only the caller's own pointer remains to be dropped.
    VX_FORWARD_VOID(videoProxy(), unlockRenderFrame(frame));
  }
  void selectVideoPresenter(unsigned source, types::SessionId id) override {
    VX_FORWARD_VOID(videoProxy(), selectPresenter(source, id));
  }
  void lockVideoPresenter(unsigned source) override {
    // Lock and unlock share one proxy method; true locks the presenter of this source and false in
    // unlockVideoPresenter() releases it.
    VX_FORWARD_VOID(videoProxy(), lockVideoPresenter(source, true));
  }
  void unlockVideoPresenter(unsigned source) override {
    VX_FORWARD_VOID(videoProxy(), lockVideoPresenter(source, false));
  }
  void configureVideoDump(const DumpWriter::Parameters& parameters) override {
    VX_FORWARD_VOID(videoProxy(), configureVideoDump(parameters));
  }
  void setVideoDumpLocation(const std::string& path) override {
    VX_FORWARD_VOID(videoProxy(), setVideoDumpLocation(path));
  }
  void setVideoDumpMetadata(const std::string& text) override {
    VX_FORWARD_VOID(videoProxy(), setVideoDumpMetadata(text));
  }
  void startVideoDump() override { VX_FORWARD_VOID(videoProxy(), startVideoDumpWrite()); }
  void stopVideoDump() override { VX_FORWARD_VOID(videoProxy(), stopVideoDumpWrite()); }

private:
  // The live session's video-engine proxy for the length of one operation.
  boost::shared_ptr<VideoEngineProxy> videoProxy() const {
    // Works like voice() in the audio facade. The pointer is empty when the session is gone and
    // also when the session has no proxy to give, and callers treat both cases alike.
    const auto s = live();
    return s ? s->videoEngineProxy() : boost::shared_ptr<VideoEngineProxy>();
  }
  static types::ConferenceMode goneMode() {
    // Only streams is set by hand; the other fields keep the defaults of ConferenceMode. The
    // explicit 1 is what makes hasMultipleVideoStreams() answer false without a session.
    types::ConferenceMode m;
    m.streams = 1;
    return m;
  }
  // Read, change, write back: two session calls, so a change another
  // thread makes between them is overwritten.
  template <class Fn> void change(Fn fn) {
    // The session is taken once, so the read and the write below reach the same one.
    const auto s = live();
    if (!s) return;
    // m is a copy, and fields that fn leaves alone go back as they were read. With 6 streams in
    // the current mode, setVideoLayout(2) writes 6 streams and layout 2.
    types::ConferenceMode m = s->getConferenceMode();
    fn(m);
    s->setConferenceMode(m);
  }
};

// Attendee facade. Queries about one attendee look it up in the session by id on each call, while
// getAttendee() and getBridgeAttendee() hand out pooled objects made for the owner proxy.
// onSessionClosed() resets those pools between meetings.
class MeetingAttendeeFeatureImpl : public MeetingFeatureImpl<MeetingAttendeeFeature> {
public:
  using MeetingFeatureImpl::MeetingFeatureImpl;
  void reactWithEmoji(types::ReactionType code) override {
    VX_FORWARD_VOID(live(), reactWithEmoji(code));
  }
  void holdSelfAttendee(bool noVoice) override {
    // Hold and unhold share one session method; its first argument is true to hold and false in
    // unholdSelfAttendee().
    VX_FORWARD_VOID(live(), holdSelfAttendee(true, noVoice));
  }
  void unholdSelfAttendee(bool noVoice) override {
    VX_FORWARD_VOID(live(), holdSelfAttendee(false, noVoice));
  }
  void setAttendeeCustomName(types::SessionId id, const std::string& name,
                             const std::string& number) override {
    VX_FORWARD_VOID(live(), setAttendeeCustomName(id, name, number, true));
  }
  uint32_t getAttendeeSpeakerLevel(types::SessionId id) const override {
    VX_FORWARD_RET(live(), getSpeakerLevel(id), 0u);
  }
  ActiveSpeakerState getAttendeeSpeakerState(types::SessionId id) const override {
    // Two lookups can fail here, the session and the attendee. Both end in the state with value 0.
    if (const auto s = live())
      if (const auto a = s->getAbstractAttendee(id)) return a->getActiveSpeakerState();
    return static_cast<ActiveSpeakerState>(0);
  }
  void setAttendeeSpeakerState(types::SessionId id, ActiveSpeakerState state) override {
    // An id without an attendee is passed over silently, since the method has no result to report
    // it with.
    if (const auto s = live())
      if (const auto a = s->getAbstractAttendee(id)) a->setActiveSpeakerState(state);
  }
  // The attendee objects come from their pools whether or not the session
  // lives (an object over nothing answers its defaults).
  boost::shared_ptr<MeetingAttendeePublic> getAttendee(types::SessionId id) override {
    return MeetingAttendeeProxy<Bundle>::create(m_pOwner, id);
  }
  boost::shared_ptr<MeetingAttendeePublic> getBridgeAttendee(types::SessionId id) override {
    // Bundle and Bridge select separate kinds of object, so the same id gives different objects
    // from this method and from getAttendee().
    return MeetingAttendeeProxy<Bridge>::create(m_pOwner, id);
  }
  // Looked up afresh: the pooled bundle objects keep the bundle they were
  // made for, which a leave may have dissolved since.
  types::SessionId getPersonId(types::SessionId id) const override {
    // The answer is the found attendee's own getId(), which need not equal the id passed in. 0
    // stands for no session or no such attendee.
    if (const auto s = live())
      if (const auto a = s->getAbstractAttendee(id)) return a->getId();
    return 0;
  }
  // The next meeting gets attendee objects of its own.
  void onSessionClosed() override {
    // MeetingSessionProxy::close() calls this with its feature lock held and before it stops the
    // session, so nothing here may ask that proxy for a feature. Both kinds have to be reset, as
    // one call does not cover the other.
    MeetingAttendeeProxy<Bundle>::reset_pool();
    MeetingAttendeeProxy<Bridge>::reset_pool();
  }
  // Each matching attendee reaches the visitor as a detached snapshot that
  // lives for that call only; the walk runs under the registry's shared
  // lock (the visitor must not call back into the session).
  bool queryAttendees(const types::AttendeeQueryParams& params, AttendeeVisitor visitor) override {
    const auto s = live();
    if (!s) return false;
    // The lambda holds the visitor by reference, so the walk has to end before this method
    // returns. The visitor's own result is handed back to the walk unchanged.
    s->queryAbstractAttendees(
        [&visitor](boost::shared_ptr<IMeetingAttendeePrivate> attendee) {
          MeetingAttendeeData snapshot(*attendee);
          return visitor(&snapshot);
        },
        params);
    // true says that a session was there to be asked, also when no attendee matched and the
    // visitor was not called.
    return true;
  }
  void announceActiveSpeaker(bool on, bool includeSelf) override {
    VX_FORWARD_VOID(live(), announceActiveSpeaker(on, includeSelf));
  }
  types::SessionId getActiveSpeakerAttendee() override {
    VX_FORWARD_RET(live(), getActiveSpeakerAttendee(), 0u);
  }
  std::vector<types::SessionId> getActiveSpeakers(int count) override {
    const auto s = live();
    if (!s) return {};
    // The session answers a list and the public side a vector. The copy keeps the session's order.
    const std::list<types::SessionId> ids = s->getActiveSpeakers(count);
    return std::vector<types::SessionId>(ids.begin(), ids.end());
  }
};

class RawRTMessagesFeatureImpl : public MeetingFeatureImpl<RawRTMessagesFeature> {
public:
  using MeetingFeatureImpl::MeetingFeatureImpl;
  void sendMessage(const std::string& text) override {
    VX_FORWARD_VOID(live(), sendRawRTMessage(text));
  }
};

class DialoutFeatureImpl : public MeetingFeatureImpl<DialoutFeature> {
public:
  using MeetingFeatureImpl::MeetingFeatureImpl;
  void request(const std::string& peerNumber, const std::string& didNumber,
               const std::string& accessCode, const std::string& pin) override {
    // All four arguments are strings, so a swapped pair would still compile. The order has to stay
    // the same as in the session's dialout().
    VX_FORWARD_VOID(live(), dialout(peerNumber, didNumber, accessCode, pin));
  }
  void drop(types::SessionId id) override { VX_FORWARD_VOID(live(), dialoutDrop(id)); }
};

// Soft-phone recording facade. The query without an id is about this client itself, the one with
// an id about the given session id.
class SoftphoneRecordingFeatureImpl : public MeetingFeatureImpl<SoftphoneRecordingFeature> {
public:
  using MeetingFeatureImpl::MeetingFeatureImpl;
  void toggleRecording() override { VX_FORWARD_VOID(live(), toggleSpcRecording()); }
  bool isRecordingActive() const override {
    const auto s = live();
    // The id and the answer come from the same held session. Without a session the && stops first,
    // so getClientId() is not called on null.
    return s && s->isSpcRecordingActive(s->getClientId());
  }
  bool isRecordingActive(types::SessionId id) const override {
    VX_FORWARD_RET(live(), isSpcRecordingActive(id), false);
  }
  void startRecording(const std::string& first, const std::string& second,
                      const std::string& third) override {
    VX_FORWARD_VOID(live(), startSpcRecording(first, second, third));
  }
  void stopRecording() override { VX_FORWARD_VOID(live(), stopSpcRecording()); }
};

// Builds one facade and returns it as the common base type. The owner goes in as a plain pointer,
// so the facade does not extend the owner's life.
template <class Impl> boost::shared_ptr<MeetingFeature> mediaMadeOf(MeetingSessionProxy* owner) {
  return boost::make_shared<Impl>(owner);
}

} // namespace

// Maps a feature type to a new facade on each call. Nothing is remembered here;
// MeetingSessionProxy::requestFeature() keeps what it gets, so that one proxy has one object per
// type.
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
    // Types outside this media group, such as ScreenSharing or Chat, get an empty pointer. Because
    // of the default, the compiler may not warn about a new media type that lacks a case.
    return boost::shared_ptr<MeetingFeature>();
  }
}

} // namespace meeting
} // namespace tvrq
