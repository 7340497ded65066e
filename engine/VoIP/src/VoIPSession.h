#pragma once

// One signalling session of a call line. Signalling and media code report
// call events to it from their own threads; it posts each one (with a strong
// reference to itself, never inline) to the VoIP service's io_context and
// there hands it to the call line that currently holds the session (looked up
// in the call-line registry). A retained session (its line kept in the
// background) still takes call-state events but passes nothing else on.
//
// It also owns what belongs to one signalling session: named text
// attributes, the border-controller record shared with the signalling
// channel, the RT command counter, the RT filter, the session controller with
// its participants, the last active-speaker levels and a test call's data.
//
// The entry points are virtual so that tests can record them instead.

#include "Exception/RefObj.h"
#include "Utils/ThreadAnnotations.h"
#include "VoIPClient.h"
#include "VoIPNotice.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kvx {

class SBCInfo;
class RTFilter;
class SessionController;
namespace VoE {
class Player;
}

class VoIPSession : public boost::enable_shared_from_this<VoIPSession> {
public:
  using ErrorCode = VoIPClient::ErrorCode;
  using Levels = std::map<unsigned, int>;

  VoIPSession();
  // A new session that takes only the other's active-speaker announce flag.
  VoIPSession(const VoIPSession& other);
  VoIPSession& operator=(const VoIPSession&) = delete;
  virtual ~VoIPSession();

  // Result callbacks (signalling thread): posted to the call line.
  virtual void callStarted(ErrorCode code);
  virtual void callHungUp(ErrorCode code);
  virtual void callMuted(ErrorCode code);
  virtual void callHeld(ErrorCode code, bool held);
  virtual void DTMFSent(ErrorCode code);
  // `requestId`: the RT request's id when the result is for one request.
  virtual void messageSent(ErrorCode code, const std::string& requestId = std::string());
  virtual void chatMessageSent(ErrorCode code);
  // The signalling link went (false; it is being taken up again) or is
  // back (true).
  virtual void linkChanged(bool up);
  // The call's voice stopped arriving (false) or flows again (true).
  virtual void announceAudioFlow(bool flowing);

  // Notice callbacks (signalling thread). Call state: "call_state",
  // "session_id"; media state: "media_type", "media_state", "media_mode",
  // "endpoint_address", "endpoint_port"; messages: "message".
  virtual void callStateChanged(const VoIPNotice& notice);
  virtual void mediaStateChanged(const VoIPNotice& notice);
  virtual void mediaEndpointChanged(const VoIPNotice& notice);
  virtual void messageReceived(const VoIPNotice& notice);
  virtual void chatMessageReceived(const VoIPNotice& notice);
  virtual void callTerminateDetails(const VoIPNotice& notice);

  // Media threads: levels to the line's audio facade; active speakers (only
  // while announcing) to the facade and the controller, an unchanged map
  // dropped.
  virtual void announceSpeechLevels(unsigned input, unsigned output);
  virtual void announceVolumeLevels(unsigned mic, unsigned speaker);
  virtual void announceActiveSpeaker(const Levels& levels);

  // From the call line: call states (to the line, the dispatcher and the
  // controller), RT text (filtered, the rest to the line) and media states.
  virtual void propagateOnCallStateChanged(VoIPClient::State state, bool retainedLine, bool flag);
  virtual void propagateOnCallMessage(const std::string& text);
  virtual void propagateOnMediaStateChanged(VoIPClient::MediaType type, VoIPClient::MediaMode mode,
                                            VoIPClient::State state, bool modeOnly);

  // The call line holding the session (through the registry), or null.
  virtual VoIPClient* client() const;
  SessionController& controller();
  const SessionController& controller() const;
  RTFilter& rtFilter();

  void retain(bool retained);
  bool isRetained() const { return m_retained.load(); }
  virtual void markAsTestSession() { m_test.store(true); }
  // The session's call is an echo test; its audio uses the echo engine.
  virtual bool isTestSession() const { return m_test.load(); }
  virtual void setTestQualityRatio(double ratio) { m_testRatio.store(ratio); }
  virtual double testQualityRatio() const { return m_testRatio.load(); }
  // address:port of that media in an active test session, "" when none.
  virtual std::string testMediaEndpoint(int mediaType) const;
  void enableActiveSpeakerAnnounce(bool enabled) { m_announce.store(enabled); }
  bool isActiveSpeakerAnnounceEnabled() const { return m_announce.load(); }

  // Attributes (any thread).
  bool isHaveAttr(const std::string& name) const;
  // "" (logged) when absent.
  std::string attr(const std::string& name) const;
  void setAttr(const std::string& name, const std::string& value);
  void setAttr(const std::string& name, const char* value) {
    setAttr(name, std::string(value ? value : ""));
  }
  void setAttr(const std::string& name, int value);
  void setAttr(const std::string& name, unsigned value);
  // Lexical-cast reads: an empty or non-numeric text (or, for attrInt, one
  // outside the i32 range) raises boost::bad_lexical_cast; a '-' makes the
  // unsigned value wrap.
  virtual unsigned attrUnsigned(const std::string& name) const;
  int attrInt(const std::string& name) const;

  // The next RT command id of the session (the first is 1).
  unsigned nextRTCommandId() { return m_rtCommandId.fetch_add(1) + 1; }

  // The border-controller record (taken by the signalling channel).
  virtual RefObj::Ptr<SBCInfo> sbcInfo() const;
  // Under the record's lock: the welcome's gateway URL and the IPv6 prefix
  // of a signalling connection over IPv6.
  virtual std::string gwURL() const;
  virtual void setGwURL(const std::string& url);
  virtual std::string ipv6Prefix() const;
  virtual void setIpv6Prefix(const std::string& prefix);

  // Sends a stop notice (type 2) for the session to the SIP engine.
  virtual void close();

private:
  // The implementation record: the session controller with the RT filter.
  struct VoIPSessionImpl;

  template <class Fn> void postHandler(Fn fn);
  void onMediaStateChanged(const VoIPNotice& notice);
  void onMessageReceived(const VoIPNotice& notice);
  void onChatMessageReceived(const VoIPNotice& notice);
  void onPropagateOnCallStateChanged(VoIPClient::State state, bool retainedLine, bool flag);
  void onPropagateOnCallMessage(std::string text);
  void onPropagateOnMediaStateChanged(VoIPClient::MediaType type, VoIPClient::MediaMode mode,
                                      VoIPClient::State state, bool modeOnly);
  void onActiveSpeakerUpdated(const Levels& levels);
  // The line, when there is one and the session is not retained.
  VoIPClient* activeClient() const;

  std::unique_ptr<VoIPSessionImpl> m_impl;
  std::map<std::string, std::string> m_attrs VX_GUARDED_BY(m_attrMutex);
  RefObj::Ptr<SBCInfo> m_sbc;
  mutable Utils::Mutex m_attrMutex;
  std::atomic<unsigned> m_rtCommandId{0};
  std::atomic<bool> m_announce{false};
  std::atomic<bool> m_test{false};
  std::atomic<bool> m_retained{false};
  std::atomic<double> m_testRatio{0};
};

// Plays a ring tone or prompt (a name the resources manager resolves) on a
// chosen playout device, and gives the voice engine its playout device back
// when it stops.
class AudioPlayer : public std::enable_shared_from_this<AudioPlayer> {
public:
  AudioPlayer();
  virtual ~AudioPlayer();
  AudioPlayer(const AudioPlayer&) = delete;
  AudioPlayer& operator=(const AudioPlayer&) = delete;

  void playFile(int device, const std::string& name, bool loop, float volumeScaling);
  void stop();
  // The device playing, -1 when none.
  int device() const { return m_device; }
  int savedDevice() const { return m_savedDevice; }

private:
  std::shared_ptr<VoE::Player> m_player;
  int m_device = -1;
  int m_savedDevice = -1;
};

} // namespace kvx
