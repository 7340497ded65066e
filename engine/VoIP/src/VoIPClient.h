#pragma once

// One call line: it places a call to a number through the border
// controller, hangs it up, parks it as a retained call and resumes it, keeps
// the state of the call and of each media, sends media requests, RT text,
// DTMF and chat over the call and hands what comes back to its owner through
// the callbacks below. The owner (the meeting client's proxy, the network
// tests) derives from it. Everything runs on the VoIP service's io_context
// thread; the line has no lock.

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <list>
#include <set>
#include <string>

namespace kvx {

class AudioEngine;
class VideoEngine;
class VoIPNotice;
class VoIPSession;
class ScreenSharingEngine;
class VoIPClientImpl;

class VoIPClient {
public:
  // Results passed to a session's result callbacks.
  enum ErrorCode : int {
    EC_Unknown = 0,
    EC_Success = 1,           // done
    EC_AlreadyStarted = 2,    // the session already has a signalling channel
    EC_NoChannel = 3,         // the session has no signalling channel
    EC_WrongState = 4,        // not connected, or ending
    EC_StartFailed = 5,       // starting the call failed with an error
    EC_HoldFailed = 7,        // hold or resume failed
    EC_BadDTMF = 8,           // a character other than 0-9, * and #
    EC_NoAudio = 9,           // the call has no audio
    EC_ProcessingFailed = 10, // processing the notice failed with an error
  };

  // Call state of a line (and media state of a media type).
  enum State : int {
    ST_Idle = 0,
    ST_Calling = 1,
    ST_Ringing = 2,
    ST_Held = 3,
    ST_Active = 4, // media: established with its endpoint known
    ST_Congested = 5,
    ST_Disconnecting = 6,
    ST_Terminated = 7,
  };

  enum MediaType : int {
    MT_None = 0,
    MT_Audio = 1,
    MT_ScreenSharing = 2,
    MT_Untyped = 3, // a media description without a type
    MT_Video = 4,
  };

  enum MediaMode : int {
    MM_SendRecv = 0,
    MM_SendOnly = 1,
    MM_RecvOnly = 2,
    MM_Inactive = 3,
  };

  // One requested media: type, direction and codec (-1: none). Ordered by
  // type alone, so that a set holds at most one entry per type.
  struct MediaInfo {
    MediaInfo() = default;
    MediaInfo(MediaType type_, int codec_) : type(type_), codec(codec_) {}
    // A mode is never taken for a codec: give all three.
    MediaInfo(MediaType, MediaMode) = delete;
    MediaInfo(MediaType type_, MediaMode mode_, int codec_)
        : type(type_), mode(mode_), codec(codec_) {}
    MediaType type = MT_None;
    MediaMode mode = MM_SendRecv;
    int codec = -1;
    bool operator<(const MediaInfo& o) const { return type < o.type; }
    bool operator==(const MediaInfo& o) const {
      return type == o.type && mode == o.mode && codec == o.codec;
    }
  };

  // The parameters of one call, the start notice's "info" attribute.
  struct CallInfo {
    std::string sbcURL;
    std::string toNumber;
    std::string userName;
    std::string userEmail;
    std::string userNumber;
    std::string userToken;
    uint32_t chatMode = 3;  // 1 chat on, 2 chat off, 3 the bridge decides
    uint32_t sessionId = 0; // WS2SIP session id
    uint32_t key = 0;
    // Reads "SbcUrl", "ToNumber", "UserName", "UserEmail", "UserNumber",
    // "UserToken", "ChatMode", "SessionId", "SessionKey"; an absent key
    // gives an empty text or 0 (the chat mode too). Raises on bad JSON.
    void deserialize(const std::string& json);
    // The nine keys in that order, no blanks between the tokens.
    std::string serialize() const;
  };

  struct ChatMessage {
    std::string from;
    std::string to;
    std::string text;
    std::string meta;
    // JSON keys "from", "to", "text", "meta".
    void serializeTo(std::string& json) const;
    void deserialize(const std::string& json);
  };

  // A setting kept for the owner; nothing in the engine reads it.
  enum ConnectMethod : int { CM_Default = 1 };

  // Registers with the call-line registry, which makes the line's session.
  VoIPClient();
  // Closes every session of the line.
  virtual ~VoIPClient();

  // Settings. The URL gets a trailing '/' when it lacks one.
  virtual void setSBCURL(const std::string& url);
  const std::string& sbcURL() const;
  // Only the first URL is used; an empty list raises Exception.
  void setSBCURLs(const std::list<std::string>& urls);
  void setCallingNumber(const std::string& number);
  const std::string& callingNumber() const;
  void setCallingName(const std::string& name);
  const std::string& callingName() const;
  void setAudioKey(const std::string& key);
  void setConnectMethod(ConnectMethod method);
  ConnectMethod connectMethod() const;
  // 2 when the active call's media go through the gateway, else 1.
  virtual int callConnectedMethod() const;
  // The bridge's session id of the current call (0 before it is known).
  virtual uint32_t sessionID() const;
  uint32_t disconnectCauseCode() const;
  const std::string& disconnectCauseDesc() const;
  uint32_t terminateStatusCode() const;
  // The facades of the current session; they change when the line moves to
  // another session.
  virtual AudioEngine* audioEngine();
  ScreenSharingEngine* screenSharingEngine();
  virtual VideoEngine* videoEngine();

  // Calls: a start resumes a retained call to the same number.
  void startCall(CallInfo info);
  // A call with only these fields; chat mode 3 when `chat`, else 1.
  virtual void startCall2(const std::string& number, uint32_t sessionId, uint32_t key, bool chat);
  virtual void hangUpCall(bool active, bool retained);
  void retainCall();

  // Media control and messages; results arrive through the callbacks.
  virtual void addMedia(const std::set<MediaInfo>& media);
  void delMedia(const std::set<MediaInfo>& media);
  // Screen sharing or video only (VoIPException otherwise).
  void enableBroadcasting(MediaType type, bool enable, bool presenter, bool force);
  void holdCall(bool hold);
  void sendDTMF(const std::string& digits);
  void muteCall(bool mute);
  // RT text to the bridge; MUTE-SELF lines for this line's own session act
  // locally as well.
  virtual void sendMessage(const std::string& text);
  void sendChatMessage(const ChatMessage& message);
  // The current session's next RT command id (the first is 1).
  virtual unsigned nextRTCommandId();

  // Entry points called by the line's sessions on the io_context thread.
  virtual void onCallStartedHandler(ErrorCode code);
  virtual void onCallHeldHandler(ErrorCode code, bool held);
  virtual void onCallStateChangedHandler(const VoIPNotice& notice,
                                         const boost::shared_ptr<VoIPSession>& session);
  virtual void onMediaStateChangedHandler(const VoIPNotice& notice);
  virtual void onMediaEndpointChangedHandler(const VoIPNotice& notice);
  virtual void onCallMessageHandler(const std::string& text);
  virtual void onCallTerminateDetailsHandler(const VoIPNotice& notice);

  // Callbacks, on the VoIP service's io_context thread. While a session is
  // retained it delivers only call states.
  virtual void onCallStarted(ErrorCode code) = 0;
  virtual void onCallHungUp(ErrorCode code) = 0;
  virtual void onCallMuted(ErrorCode) {}
  virtual void onCallHeld(ErrorCode) {}
  virtual void onDTMFSent(ErrorCode) {}
  virtual void onMessageSent(ErrorCode) {}
  // An RT request the signalling gave up on (no answer in time, or it could
  // not be sent), after its onMessageSent.
  virtual void onMessageFailed(ErrorCode, const std::string& /*requestId*/) {}
  virtual void onChatMessageSent(ErrorCode) {}
  // The signalling link is lost and being taken up again (false), or back
  // (true); the call goes on meanwhile.
  virtual void onLinkChanged(bool /*up*/) {}
  // The call's voice stopped arriving (false) or flows again (true).
  virtual void onAudioFlowChanged(bool /*flowing*/) {}
  // `resumed`: the call is active again on a retained session.
  virtual void onCallStateChanged(State state, bool resumed) = 0;
  virtual void onRetainedCallStateChanged(State) {}
  virtual void onMediaStateChanged(MediaType type, State state) = 0;
  virtual void onCallMessage(const std::string&) {}
  virtual void onChatMessage(const ChatMessage&) {}
  virtual void onBroadcastStateChanged(MediaType, bool /*enabled*/, bool /*presenter*/) {}

  VoIPClientImpl* implementation() const { return m_impl; }

protected:
  // For tests' stand-in lines that record requests instead of calling: no
  // session is registered and no implementation is made; the operations
  // that such a line does not override do nothing.
  struct Unbound {};
  explicit VoIPClient(Unbound);
  VoIPClient(const VoIPClient&) = delete;
  VoIPClient& operator=(const VoIPClient&) = delete;

private:
  VoIPClientImpl* m_impl = nullptr;
};

} // namespace kvx
