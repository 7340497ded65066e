#pragma once

// A call session of a call line, as the engine's signalling and media code
// reach it. The call-line layer implements it; the call-line registry makes
// sessions through the factory the VoIP service installs. Result and notice
// callbacks post their event (with a counted reference to the session) to
// the VoIP service's io_context and return at once.

#include "Exception/RefObj.h"
#include "VoIPClient.h"
#include "VoIPNotice.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <map>
#include <string>

namespace kvx {

class SBCInfo;
class RTFilter;
class SessionController;

class VoIPSession : public boost::enable_shared_from_this<VoIPSession> {
public:
  using ErrorCode = VoIPClient::ErrorCode;

  virtual ~VoIPSession() = default;

  // Result callbacks.
  virtual void callStarted(ErrorCode code) = 0;
  virtual void callHungUp(ErrorCode code) = 0;
  virtual void callHeld(ErrorCode code, bool held) = 0;
  virtual void DTMFSent(ErrorCode code) = 0;
  virtual void messageSent(ErrorCode code) = 0;
  virtual void chatMessageSent(ErrorCode code) = 0;

  // Notice callbacks: "call_state", "session_id".
  virtual void callStateChanged(const VoIPNotice& notice) = 0;
  // "media_type", "media_state", "media_mode", optional "endpoint_address",
  // "endpoint_port", "audio_codec".
  virtual void mediaStateChanged(const VoIPNotice& notice) = 0;
  // "media_type", "endpoint_address", "endpoint_port", "internal_address",
  // "internal_port", "crt_fingerprint", "crt_cname".
  virtual void mediaEndpointChanged(const VoIPNotice& notice) = 0;
  // "message".
  virtual void messageReceived(const VoIPNotice& notice) = 0;
  virtual void chatMessageReceived(const VoIPNotice& notice) = 0;

  // The session's border-controller record (taken by the signalling channel
  // at construction).
  virtual RefObj::Ptr<SBCInfo> sbcInfo() const = 0;
  virtual RTFilter& rtFilter() = 0;
  virtual SessionController& controller() = 0;

  // Sends a stop notice (type 2) for the session to the SIP engine.
  virtual void close() = 0;

  virtual void markAsTestSession() = 0;
  // The session's call is an echo test; its audio uses the echo engine.
  virtual bool isTestSession() const = 0;
  virtual void setTestQualityRatio(double ratio) = 0;
  virtual double testQualityRatio() const = 0;
  // The endpoint text of that media in a test session, "" when none.
  virtual std::string testMediaEndpoint(int mediaType) const = 0;

  // Under the session information's lock: the gateway URL of the welcome and
  // the IPv6 prefix of a signalling connection over IPv6.
  virtual std::string gwURL() const = 0;
  virtual void setGwURL(const std::string& url) = 0;
  virtual std::string ipv6Prefix() const = 0;
  virtual void setIpv6Prefix(const std::string& prefix) = 0;

  // Active speakers (session id to level), posted to the service io_context
  // while the controller takes reports; an unchanged map is dropped there.
  virtual void announceActiveSpeaker(const std::map<unsigned, int>& speakers) = 0;
  virtual void announceSpeechLevels(unsigned input, unsigned output) = 0;
  virtual void announceVolumeLevels(unsigned mic, unsigned speaker) = 0;

  // The session attribute as an unsigned number (a leading sign accepted);
  // raises a standard exception when missing, empty or not a number.
  virtual unsigned attrUnsigned(const std::string& name) const = 0;

  // The call line holding the session (through the registry), or null.
  virtual VoIPClient* client() const = 0;

  // Hands every call-state change on to the session's media dispatcher.
  virtual void onPropagateOnCallStateChanged(VoIPClient::State state) = 0;
  // Filters RT text on the service io_context and hands the rest to the line.
  virtual void propagateOnCallMessage(const std::string& text) = 0;

protected:
  VoIPSession() = default;
  VoIPSession(const VoIPSession&) = delete;
  VoIPSession& operator=(const VoIPSession&) = delete;
};

} // namespace kvx
