#pragma once

// A call line as the VoIP engine sees it: the value types that cross between
// the call-line layer and the engine (result codes, call and media states,
// media entries, call information, chat messages), the operations the engine
// and the tests call on a line, and the callbacks a line receives. The
// call-line layer implements the operations.

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <set>
#include <string>

namespace kvx {

class AudioEngine;
class VideoEngine;
class VoIPNotice;
class VoIPSession;

class VoIPClient {
public:
  // Results passed to a session's result callbacks.
  enum ErrorCode : int {
    ErrorUnknown = 0,
    ErrorOK = 1,                // done
    ErrorAlreadyStarted = 2,    // the session already has a signalling channel
    ErrorNoChannel = 3,         // the session has no signalling channel
    ErrorWrongState = 4,        // not connected, or ending
    ErrorStartFailed = 5,       // starting the call failed with an error
    ErrorHoldFailed = 7,        // hold or resume failed
    ErrorBadDTMF = 8,           // a character other than 0-9, * and #
    ErrorNoAudio = 9,           // the call has no audio
    ErrorProcessingFailed = 10, // processing the notice failed with an error
  };

  // Call state of a line (and media state of a media type).
  enum State : int {
    StateIdle = 0,
    StateStarting = 1,
    StateConnecting = 2,
    StateRinging = 3,
    StateEstablished = 4, // media: established with its endpoint known
    StateHolding = 5,
    StateEnding = 6,
    StateEnded = 7,
  };

  enum MediaType : int {
    MediaNone = 0,
    MediaAudio = 1,
    MediaScreenSharing = 2,
    MediaUnknown = 3, // a media description without a type
    MediaVideo = 4,
  };

  enum MediaMode : int {
    ModeSendRecv = 0,
    ModeSendOnly = 1,
    ModeRecvOnly = 2,
    ModeInactive = 3,
  };

  // A media entry of a start or set-media request: type and direction.
  struct MediaInfo {
    MediaInfo(MediaType type_ = MediaNone, int mode_ = ModeSendRecv) : type(type_), mode(mode_) {}
    MediaType type;
    int mode;
    bool operator<(const MediaInfo& o) const {
      return type != o.type ? type < o.type : mode < o.mode;
    }
    bool operator==(const MediaInfo& o) const { return type == o.type && mode == o.mode; }
  };

  // The call information of a start request.
  struct CallInfo {
    std::string sbcURL;
    std::string toNumber;
    std::string userName;
    std::string userEmail;
    std::string userNumber;
    std::string userToken;
    uint32_t chatMode = 3;
    uint32_t sessionId = 0; // WS2SIP session id
    uint32_t key = 0;
    // Reads "SbcUrl", "ToNumber", "UserName", "UserEmail", "UserNumber",
    // "UserToken", "ChatMode", "SessionId", "SessionKey"; an absent key
    // leaves an empty text or 0 (3 for the chat mode). Raises on bad JSON.
    void deserialize(const std::string& json);
    // The same keys, for the start notice's "info" attribute.
    void serializeTo(std::string& json) const;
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

  virtual ~VoIPClient() = default;

  // Operations of a line (implemented by the call-line layer).
  virtual void setSBCURL(const std::string& url) = 0;
  virtual void addMedia(const std::set<MediaInfo>& media) = 0;
  // Starts a call to `number` with the WS2SIP session id and key; chat mode 3
  // when `chat` is set, else 1.
  virtual void startCall2(const std::string& number, uint32_t sessionId, uint32_t key,
                          bool chat) = 0;
  virtual void hangUpCall(bool active, bool retained) = 0;
  // 2 when the established call's notice carried "use_gateway", else 1.
  virtual int callConnectedMethod() const = 0;
  virtual AudioEngine* audioEngine() = 0;
  virtual VideoEngine* videoEngine() = 0;
  // Atomically the next RT command id of the line (first 1).
  virtual unsigned nextRTCommandId() = 0;
  // RT text to the conference bridge (a type-7 notice with "msg").
  virtual void sendMessage(const std::string& text) = 0;

  // The bridge's session id of the call (0 before it is known).
  virtual uint32_t sessionID() const { return 0; }

  // Entry points of the line's own handling, called by its session on the
  // VoIP service's io_context thread (the call-line layer builds them).
  virtual void onCallStartedHandler(ErrorCode) {}
  virtual void onCallHeldHandler(ErrorCode, bool /*held*/) {}
  virtual void onCallStateChangedHandler(const VoIPNotice&, const boost::shared_ptr<VoIPSession>&) {
  }
  virtual void onMediaStateChangedHandler(const VoIPNotice&) {}
  virtual void onMediaEndpointChangedHandler(const VoIPNotice&) {}
  virtual void onCallMessageHandler(const std::string&) {}
  virtual void onCallTerminateDetailsHandler(const VoIPNotice&) {}

  // Callbacks, on the VoIP service's io_context thread.
  virtual void onCallStarted(ErrorCode) {}
  virtual void onCallHungUp(ErrorCode) {}
  virtual void onCallMuted(ErrorCode) {}
  virtual void onCallHeld(ErrorCode) {}
  virtual void onDTMFSent(ErrorCode) {}
  virtual void onMessageSent(ErrorCode) {}
  virtual void onChatMessageSent(ErrorCode) {}
  virtual void onCallStateChanged(State, bool) {}
  virtual void onRetainedCallStateChanged(State) {}
  virtual void onMediaStateChanged(MediaType, State) {}
  virtual void onCallMessage(const std::string&) {}
  virtual void onChatMessage(const ChatMessage&) {}
  virtual void onBroadcastStateChanged(MediaType, bool /*enabled*/, bool /*presenter*/) {}

protected:
  VoIPClient() = default;
  VoIPClient(const VoIPClient&) = delete;
  VoIPClient& operator=(const VoIPClient&) = delete;
};

} // namespace kvx
