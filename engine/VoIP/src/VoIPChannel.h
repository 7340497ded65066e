#pragma once

// The transport-independent half of the signalling channel of one call
// session: the queue of outgoing requests (one on the wire at a time, each
// waiting for its answer), the call state reported to the session, the RT
// lines that answer the channel's own requests and the bridge's pings, DTMF,
// chat, retain and resume, and the media side (SDP offer and answer, hold,
// media engine set-up). Runs on the SIP engine thread only.
//
// Where the members are defined:
//   VoIPChannel.cpp       the request queue, RT lines, DTMF, call state, retain
//   VoIPChannelMedia.cpp  the media side: SDP offers and answers, hold, set-up

#include "Exception/RefObj.h"
#include "MediaParams.h"
#include "SIPNotice.h"
#include "SignallingSettings.h"
#include "VoIPClient.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <list>
#include <memory>
#include <string>

namespace ASIO {
class Timer;
}
namespace boost {
namespace asio {
class io_context;
}
} // namespace boost

namespace kvx {

class VoIPSession;

class VoIPChannel {
public:
  // Takes the session of the start notice and builds the local media
  // description; raises for a bad "secure_media".
  explicit VoIPChannel(const SIPNotice& start);
  virtual ~VoIPChannel();
  VoIPChannel(const VoIPChannel&) = delete;
  VoIPChannel& operator=(const VoIPChannel&) = delete;

  // Implemented by the transport.
  virtual void sendInvite(const boost::shared_ptr<MediaParams>& params) = 0;
  virtual void sendResponse(const boost::shared_ptr<MediaParams>& params) = 0;
  virtual void sendMessage(const std::string& text) = 0;
  virtual void sendChatMessage(const VoIPClient::ChatMessage& chat) = 0;
  virtual void closeChannel() = 0;

  // Queues the start notice as the first request.
  virtual void startCall(const SIPNotice& start);

  // A request from the SIP engine (types 4, 5, 7, 8).
  void doNotify(const SIPNotice& notice);
  void sendDTMF(const std::string& digits);
  // RT text from the bridge.
  void onMessage(const std::string& text);
  void onChatMessage(const VoIPClient::ChatMessage& chat);

  void setCallState(VoIPClient::State state);
  void hangUp();
  void onTerminated();
  void retainCall(bool retained);

  void setTransportReady(bool ready);
  void fixUpNotices();
  void processNextNotice();
  // Retires the request at the head and sends the next one.
  void noticeProcessed();

  // The pending description when there is one, else the local one.
  boost::shared_ptr<MediaParams> localMedia() const;

  // Media side.
  void setMediaType(const SIPNotice& notice);
  void hold(bool enable);
  void onSDPOffer(const boost::shared_ptr<MediaParams>& offer);
  void onSDPAnswer(const boost::shared_ptr<MediaParams>& answer);
  void onMediaTypeChanged(const boost::shared_ptr<MediaParams>& remote, int forceMask);
  void setupMediaEngines();

  VoIPClient::State callState() const { return m_callState; }
  int32_t signallingSessionId() const { return m_sessionId; }
  bool isBusy() const { return m_busy; }
  bool isRetained() const { return m_retained; }
  bool isTransportReady() const { return m_transportReady; }
  size_t queueSize() const { return m_queue.size(); }
  // The type of the request at the head, 0 for none.
  int headType() const;
  const boost::shared_ptr<VoIPSession>& session() const { return m_session; }

protected:
  // The answer to the channel's invite was not a success (or could not be
  // read): a failed first invite ends the call, a failed media change drops
  // its pending media, a failed hold is reported; the request is retired.
  void onInviteFailed(const std::string& why);
  // The io_context of the channel's timers (the SIP engine's).
  virtual boost::asio::io_context& channelIO() = 0;
  // Clears busy without retiring the head (the bridge asked for a retry).
  void clearBusy() { m_busy = false; }
  // Stops the channel's own timers (at the channel's end).
  void stopQueueTimers();
  // The bridge answered the invite in progress (finally or provisionally).
  void stopInviteDeadline();

  const SignallingSettings m_settings;

private:
  // Runs the head; an error retires it with code 5 (start) or 10.
  void runHead();
  void retireHeadWithError(VoIPClient::ErrorCode code, const char* why);
  // Drops the start request at the head and hangs up.
  void endCall(const char* why);
  void armMessageDeadline();
  // Sends an invite and arms its deadline.
  void sendInviteWithDeadline(const boost::shared_ptr<MediaParams>& params);
  void onInviteDeadline();
  void onResendTimer();
  void onMessageDeadline();
  std::string channelName() const;

  bool m_transportReady;
  int32_t m_sessionId;
  VoIPClient::State m_callState;
  boost::shared_ptr<VoIPSession> m_session;
  bool m_busy;
  boost::shared_ptr<MediaParams> m_localMedia;
  boost::shared_ptr<MediaParams> m_remoteMedia;
  boost::shared_ptr<MediaParams> m_pendingMedia;
  std::list<std::unique_ptr<SIPNotice>> m_queue;
  bool m_retained;
  // Times the head message was sent again after status 6.
  unsigned m_resends;
  RefObj::Ptr<ASIO::Timer> m_resendTimer;
  RefObj::Ptr<ASIO::Timer> m_deadlineTimer;
  // The head message's deadline was stopped while the link is down.
  bool m_deadlinePaused = false;
  RefObj::Ptr<ASIO::Timer> m_inviteTimer;
};

} // namespace kvx
