#pragma once

// The media description of one side of a call session: media types in use,
// their endpoints, directions, audio codecs, crypto suites and attributes,
// and the call options of the capability line. It writes the SDP offer (and
// answer), reads the peer's SDP into a new description, makes and removes
// the local media engines, and hands them to the session's media dispatcher.

#include "CryptoSuite.h"
#include "UdpEndpoint.h"
#include "VoIPClient.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kvx {

class MediaEngine;
class SIPNotice;
class VoIPSession;

class MediaParams {
public:
  enum Type : uint32_t {
    TypeAudio = 1,
    TypeNoVoiceAudio = 2, // an audio line that carries no voice
    TypeVistrel = 4,      // screen-sharing data through data distribution
    TypeVideo = 8,
  };
  enum Attribute : uint64_t { AttributeForce = 1 };

  using Ptr = boost::shared_ptr<MediaParams>;

  // Empty description of the session: default audio codecs, prompts on,
  // media order 2 then 1.
  explicit MediaParams(const boost::shared_ptr<VoIPSession>& session);
  // A pending description for a set-media request (a type-4 notice). Raises
  // the notice's or a conversion's error for a bad attribute.
  MediaParams(const MediaParams& current, const SIPNotice& notice);
  // Engines still held are stopped on a detached worker; a description that
  // is not pending also empties its session's dispatcher.
  ~MediaParams();
  MediaParams& operator=(const MediaParams&) = delete;

  // A remote description of the SDP; raises VoIPException when no section is
  // usable or a secure section has no usable crypto line.
  static Ptr paramsFromSDPOffer(const std::string& sdp, const Ptr& local);

  uint32_t type() const { return m_typeMask; }
  uint32_t sessionID() const { return m_sessionId; }
  const std::string& localAddress() const { return m_localAddress; }
  void setLocalAddress(const std::string& address) { m_localAddress = address; }
  void putOnHold(bool hold) { m_onHold = hold; }
  bool isOnHold() const { return m_onHold; }
  void enableEncryption(bool on) { m_encryption = on; }
  bool isEncryptionEnabled() const { return m_encryption; }
  bool isPending() const { return m_pending; }
  bool isTestSession() const { return m_testSession; }
  void markAsTestSession(bool test) { m_testSession = test; }
  const std::string& audioKey() const { return m_audioKey; }
  void setAudioKey(const std::string& key) { m_audioKey = key; }
  bool welcomePrompt() const { return m_welcomePrompt; }
  void setWelcomePrompt(bool on) { m_welcomePrompt = on; }
  bool allPrompts() const { return m_allPrompts; }
  void setAllPrompts(bool on) { m_allPrompts = on; }
  const std::vector<int>& audioCodecs() const { return m_audioCodecs; }
  const std::vector<uint32_t>& mediaOrder() const { return m_mediaOrder; }

  // The first index of the audio codec list; -1 when the list is empty.
  int audioCodec() const;
  // No endpoint at all.
  bool isEmpty() const { return m_endpoints.empty(); }
  // sendonly and recvonly swapped.
  static int oppositeMode(int mode);
  // The direction an SDP direction word names ("sendrecv", "sendonly",
  // "recvonly", "inactive", exactly); any other word is logged and reads as
  // sendrecv.
  static int modeFromWord(const std::string& word);
  int mode(uint32_t type) const;
  void setMode(uint32_t type, int mode);
  bool enabled(uint32_t type) const;
  boost::shared_ptr<MediaEngine> engine(uint32_t type) const;
  CryptoSuite cryptoSuite(uint32_t type) const;
  // Raise VoIPException when the type has none.
  UdpEndpoint endpoint(uint32_t type) const;
  UdpEndpoint internalAddress(uint32_t type) const;
  // 0 no endpoint, 3 an address not to be used (0.0.0.0, 1.1.1.1), else 4.
  int state(uint32_t type) const;
  bool isMatching(const MediaParams& other, bool opposite) const;

  void enableMediaAttribute(uint32_t type, uint64_t attribute, bool on);
  uint64_t attributes(uint32_t type) const;
  void resetAudioCodecs();
  void setAudioCodec(int index, bool exclusive);
  void addMediaType(uint32_t type);
  void addMediaType(const VoIPClient::MediaInfo& info);
  bool removeMediaType(uint32_t type);
  void addMediaEngine(uint32_t type);
  void removeMediaEngine(uint32_t type);
  // Applies an answer: this (current) takes the pending description's media
  // and engines, with SRTP contexts from the narrowed local and the remote
  // suites.
  void update(MediaParams& pending, MediaParams& remote);

  // The SDP text of this description (offer or answer).
  std::string sdpOffer() const;

  // The SDP media name of a type ("" for other values).
  static const char* typeName(uint32_t type);
  // The client media type as a description type (0 for none).
  static uint32_t fromClientMediaType(int clientType);

private:
  // A description of the peer: no session.
  MediaParams();
  // The dispatcher of the session, or an empty pointer.
  boost::shared_ptr<class MediaDispatcher> dispatcher() const;
  void keepNoVoiceInvariant();
  void stopHeldEngine(uint32_t type);

  uint32_t m_typeMask = 0;
  uint32_t m_sessionId = 0;
  boost::shared_ptr<VoIPSession> m_session;
  std::vector<int> m_audioCodecs;
  std::string m_localAddress;
  std::map<uint32_t, UdpEndpoint> m_endpoints;
  std::map<uint32_t, UdpEndpoint> m_internalAddresses;
  std::map<uint32_t, boost::shared_ptr<MediaEngine>> m_engines;
  std::map<uint32_t, int> m_modes;
  std::map<uint32_t, CryptoSuite> m_crypto;
  std::map<uint32_t, uint64_t> m_attributes;
  std::vector<uint32_t> m_mediaOrder;
  std::string m_audioKey;
  bool m_onHold = false;
  bool m_welcomePrompt = true;
  bool m_allPrompts = true;
  bool m_testSession = false;
  bool m_pending = false;
  bool m_encryption = false;
};

} // namespace kvx
