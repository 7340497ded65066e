#pragma once

// The working part of a call line: the call and media state of the current
// session, the notice queue that holds requests back while the call is not
// active and merges media additions within 100 ms, the RT commands waiting
// for their RESPONSE, the retained (parked) calls and the facades of the
// current session. It parses the bridge's RT text for the few lines that
// concern the line itself. Everything runs on the VoIP service's io_context
// thread.
//
// Where the members are defined:
//   VoIPClientImpl.cpp       call start and hang-up, call states, the retained lines,
//                            the session, the notice timer
//   VoIPClientMedia.cpp      the media table and the screen-sharing engine
//   VoIPClientMessaging.cpp  the notice queue, media control and RT messaging

#include "RTParser.h"
#include "SIPNotice.h"
#include "VoIPClient.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace kvx {

class AudioEngine;
class ScreenSharingEngine;
class VideoEngine;
class VoIPSession;

// The steady clock the notice queue's delay runs on. The default one arms a
// steady timer on the VoIP service's io_context; tests install one they
// advance by hand.
class NoticeClock {
public:
  // One armed delay; cancel() makes sure the callback never runs.
  class Wait {
  public:
    virtual ~Wait();
    virtual void cancel() = 0;
  };
  virtual ~NoticeClock();
  // Calls `fn` on the io_context thread once `delay` has passed, with true
  // when the wait was cancelled.
  virtual std::unique_ptr<Wait> wait(std::chrono::milliseconds delay,
                                     std::function<void(bool cancelled)> fn) = 0;

  // The installed clock (the steady timer one when none is installed).
  static NoticeClock& current();
  // Null restores the default. Tests only, with no timer armed.
  static void install(NoticeClock* clock);
};

// A session's address as the call line's log lines name it.
std::string addressOf(const void* p);

class VoIPClientImpl : public RTParser {
public:
  using State = VoIPClient::State;
  using MediaType = VoIPClient::MediaType;
  using MediaMode = VoIPClient::MediaMode;
  using SessionPtr = boost::shared_ptr<VoIPSession>;
  using Endpoint = boost::asio::ip::tcp::endpoint;

  // The known state of one media of the call.
  struct Media {
    MediaType type = VoIPClient::MT_None;
    MediaMode mode = VoIPClient::MM_SendRecv;
    State state = VoIPClient::ST_Idle;
  };

  // One parked call.
  struct RetainedLine {
    VoIPClient::CallInfo info;
    SessionPtr session;
    bool retainRequested = false;
    bool switched = false;
    bool stopSent = false;
    bool refreshed = false;
    void reset();
  };

  // One armed delay of the notice queue.
  class NoticeTimer : public boost::enable_shared_from_this<NoticeTimer> {
  public:
    static boost::shared_ptr<NoticeTimer> create(VoIPClientImpl* line);
    ~NoticeTimer();
    void engage();
    void cancel();
    VoIPClientImpl* line = nullptr;

  private:
    NoticeTimer() = default;
    void onTimeout(bool cancelled);
    std::unique_ptr<NoticeClock::Wait> m_wait;
  };

  VoIPClientImpl(VoIPClient* owner, const SessionPtr& session);
  ~VoIPClientImpl() override;

  void setSession(const SessionPtr& session);
  // Drops the timer, the queued notices and the pending RT commands; clears
  // held and screen sharing pending.
  void reset();
  bool isActive() const {
    return callState == VoIPClient::ST_Active || callState == VoIPClient::ST_Held;
  }

  // Calls (the line's public operations).
  void startCall(VoIPClient::CallInfo info);
  void hangUpCall(bool active, bool retained);
  void retainCall();
  void onCallStateChanged(const VoIPNotice& notice, const SessionPtr& from);
  void onCallTerminateDetails(const VoIPNotice& notice);

  // Media states.
  void onMediaStateChangedNotice(const VoIPNotice& notice);
  void onMediaEndpointChanged(const VoIPNotice& notice);
  bool setMediaState(MediaType type, MediaMode mode, State state);

  // Messaging and media control.
  void sendNotice(const SIPNotice& notice);
  void onNoticesTimeout(const boost::shared_ptr<NoticeTimer>& timer);
  void addMedia(const std::set<VoIPClient::MediaInfo>& media);
  void delMedia(const std::set<VoIPClient::MediaInfo>& media);
  void enableBroadcasting(MediaType type, bool enable, bool presenter, bool force);
  void holdCall(bool hold);
  void sendDTMF(const std::string& digits);
  void muteCall(bool mute);
  void sendMessage(const std::string& text);
  void sendChatMessage(const VoIPClient::ChatMessage& message);
  unsigned nextRTCommandId();
  void onCallMessage(const std::string& text);
  void onRTMessage(const std::vector<std::string>& tokens) override;

  // The retained line of a session, or null.
  RetainedLine* retainedLineOf(const SessionPtr& session) const;
  // Sends a notice to the signalling engine at once.
  static void notify(const SIPNotice& notice);

  State callState = VoIPClient::ST_Idle;
  uint32_t sessionId = 0;
  uint64_t subConference = 0;
  std::string sbcURL;
  bool secureMedia = true;
  std::string callingNumber;
  std::string callingName;
  VoIPClient::CallInfo lastCallInfo;
  VoIPClient::ConnectMethod connectMethod = VoIPClient::CM_Default;
  uint32_t connectedMethod = 1;
  VoIPClient* owner;
  SessionPtr session;
  boost::shared_ptr<AudioEngine> audio;
  boost::shared_ptr<ScreenSharingEngine> screenSharing;
  boost::shared_ptr<VideoEngine> video;
  Endpoint ssEndpoint;
  Endpoint ssInternalEndpoint;
  std::string crtFingerprint;
  std::string crtCname;
  std::list<SIPNotice> queued;
  std::map<MediaType, Media> media;
  std::list<std::pair<int32_t, std::string>> pendingRT;
  boost::shared_ptr<NoticeTimer> noticeTimer;
  std::map<SessionPtr, boost::shared_ptr<RetainedLine>> retained;
  std::string audioKey;
  int32_t activeAudioCodec = -1;
  uint32_t disconnectCauseCode = 0;
  std::string disconnectCauseDesc;
  uint32_t terminateStatusCode = 0;
  bool held = false;
  bool screenSharingPending = false;

private:
  void onMediaStateChanged(MediaType type, MediaMode mode, State state, const VoIPNotice& notice);
  void presenterCheck(uint32_t participantId, const std::string& mediaList);
  void refreshMediaStates();
  void onSubConferenceChanged(uint64_t id);
  void onRTResponse(const std::vector<std::string>& tokens);
  // Whether a received line's first word is one onRTMessage acts on.
  static bool isOwnRTWord(const Utils::EString& first);
  void sendQueued();
};

} // namespace kvx
