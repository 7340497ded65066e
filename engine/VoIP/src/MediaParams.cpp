/*
 * Describes one side of a call's media: which types are on, with their endpoints, modes, codecs,
 * keys and engines. A change starts as a pending copy made from a notice, which holds its new
 * engines itself. sdpOffer() writes such a description out and paramsFromSDPOffer() reads the
 * other side's into a separate object. update() then takes the pending values over, sets up
 * encryption from both sides' suites and gives the engines to the session's dispatcher. Exactly
 * this order matters, because the live engines are left alone until update().
 */
#include "MediaParams.h"

#include "DetachedWorker.h"
#include "Log/Log.h"
#include "Log/SecretMask.h"
#include "MediaDispatcher.h"
#include "MediaEngine.h"
#include "OLCManager.h"
#include "SDPParser.h"
#include "SIPNotice.h"
#include "ViE/Channel.h"
#include "ViE/Types.h"
#include "VoIPException.h"
#include "VoIPService.h"
#include "VoIPSession.h"

#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kvx {

namespace {

// Payload types that sdpOffer() writes itself, apart from the codec table; NoVoicePT is also how
// paramsFromSDPOffer() recognises a line without voice.
const int TelephoneEventPT = 101;
const unsigned NoVoicePT = 22;
const unsigned VistrelPT = 125;
const unsigned DisabledPT = 19;

// Directions and their SDP words.
const struct {
  int mode;
  const char* word;
} kModeWords[] = {{VoIPClient::MM_SendRecv, "sendrecv"},
                  {VoIPClient::MM_SendOnly, "sendonly"},
                  {VoIPClient::MM_RecvOnly, "recvonly"},
                  {VoIPClient::MM_Inactive, "inactive"}};

// Null for a mode outside the table, in which case sdpOffer() writes no direction line.
const char* modeWord(int mode) {
  for (const auto& m : kModeWords)
    if (m.mode == mode) return m.word;
  return nullptr;
}

VoIPService& service() {
  VoIPService* s = VoIPService::current();
  if (!s) throw VoIPException("VoIP service is not installed");
  return *s;
}

// Unlike service(), gives an empty table when no service is installed, so codec lists come out
// empty instead of raising.
std::vector<VoE::Codec> codecTable() {
  VoIPService* s = VoIPService::current();
  return s ? s->codecs() : std::vector<VoE::Codec>();
}

// "0" or "1", with an optional sign and leading zeros.
bool readBoolean(const std::string& text) {
  const long v = boost::lexical_cast<long>(text);
  // A number such as 2 fails in the same way as text that is not a number, so callers have one
  // exception to expect.
  if (v != 0 && v != 1) throw boost::bad_lexical_cast();
  return v == 1;
}

// An address the endpoint type can hold; false for host names.
bool makeEndpoint(const std::string& address, unsigned port, UdpEndpoint& out) {
  boost::system::error_code ec;
  const auto a = boost::asio::ip::make_address(address, ec);
  if (ec) return false;
  // Written only on success: localEndpoint() and the internal address below count on out keeping
  // its old value after a failure.
  out = UdpEndpoint(a, static_cast<unsigned short>(port));
  return true;
}

UdpEndpoint localEndpoint(const std::string& address, unsigned port) {
  // The wildcard address stands when the text is not an IP address; the port is kept either way.
  UdpEndpoint e(boost::asio::ip::address_v4::any(), static_cast<unsigned short>(port));
  makeEndpoint(address, port, e);
  return e;
}

int sectionMode(int sdpMode) {
  switch (sdpMode) {
  case SDPParser::Media::Inactive:
    return VoIPClient::MM_Inactive;
  case SDPParser::Media::RecvOnly:
    return VoIPClient::MM_RecvOnly;
  case SDPParser::Media::SendOnly:
    return VoIPClient::MM_SendOnly;
  // SendRecv and anything unlisted mean both directions, which is also SDP's default.
  default:
    return VoIPClient::MM_SendRecv;
  }
}

} // namespace

// --- construction -------------------------------------------------------------

MediaParams::MediaParams() = default;

MediaParams::MediaParams(const boost::shared_ptr<VoIPSession>& session) : m_session(session) {
  resetAudioCodecs();
  // Both forms of the audio line come first, so whichever one is in use opens the media part of
  // the offer.
  m_mediaOrder = {TypeNoVoiceAudio, TypeAudio};
}

// A pending copy for a change asked for by a notice. The engines of the current description are
// not copied: m_engines starts empty and gets only those that this change makes.
MediaParams::MediaParams(const MediaParams& current, const SIPNotice& notice)
    : m_typeMask(current.m_typeMask), m_sessionId(current.m_sessionId),
      m_session(current.m_session), m_audioCodecs(current.m_audioCodecs),
      m_localAddress(current.m_localAddress), m_endpoints(current.m_endpoints),
      m_internalAddresses(current.m_internalAddresses), m_modes(current.m_modes),
      m_crypto(current.m_crypto), m_attributes(current.m_attributes),
      m_mediaOrder(current.m_mediaOrder), m_audioKey(current.m_audioKey),
      m_onHold(current.m_onHold), m_welcomePrompt(current.m_welcomePrompt),
      m_allPrompts(current.m_allPrompts), m_pending(true), m_encryption(current.m_encryption) {
  const boost::shared_ptr<VoIPSession> s = notice.session();
  // Has to be set before any media type is added, because addMediaEngine() picks the echo engine
  // by it.
  m_testSession = s && s->isTestSession();
  if (notice.hasAttribute("audio_key")) m_audioKey = notice.attribute("audio_key");
  if (notice.hasAttribute("hold") && boost::lexical_cast<int>(notice.attribute("hold")) != 0)
    m_onHold = true;
  // Without set_media the notice changes no media types, only the key and hold values above.
  if (!notice.hasAttribute("set_media")) return;
  // "0" takes the listed media away; another value adds them.
  if (notice.attribute("set_media") != "0") {
    if (notice.hasAttribute("welcome_prompt"))
      m_welcomePrompt = notice.attribute("welcome_prompt") != "0";
    if (notice.hasAttribute("all_prompts")) m_allPrompts = notice.attribute("all_prompts") != "0";
    for (const VoIPClient::MediaInfo& info : notice.media()) {
      addMediaType(info);
      if (notice.hasAttribute("br_force"))
        enableMediaAttribute(fromClientMediaType(info.type), AttributeForce,
                             readBoolean(notice.attribute("br_force")));
      // The chosen codec goes to the front and the default ones stay behind it; a negative index
      // leaves the list alone.
      if (info.type == VoIPClient::MT_Audio)
        setAudioCodec(boost::lexical_cast<int>(notice.attribute("audio_codec")), false);
    }
  } else {
    for (const VoIPClient::MediaInfo& info : notice.media())
      removeMediaType(fromClientMediaType(info.type));
  }
}

MediaParams::~MediaParams() {
  try {
    // Video is left out because addMediaEngine() may have borrowed that engine from the
    // dispatcher, where it is still in use.
    MediaEngineSet stopping;
    for (auto& e : m_engines)
      if (e.second && e.first != TypeVideo) stopping.insert(e.second);
    m_engines.clear();
    if (!stopping.empty()) {
      // Stopping may wait for engine threads: never on this thread.
      auto worker = boost::make_shared<MediaEngineDetachedWorker>();
      OLCManager::instance()->registerMediaEngineDetachedWorker(worker);
      worker->exec(
          [](MediaEngineSet& engines) {
            for (const auto& engine : engines)
              engine->stop();
          },
          stopping);
    }
    // A pending copy shares the session with the live description, so clearing the dispatcher from
    // here would end the running call's engines.
    if (!m_pending)
      if (auto d = dispatcher()) d->removeAllEngines();
  } catch (const std::exception& e) {
    VXLOG(Log::FLT, "MediaParams[%p] failed to release its engines: %s", static_cast<void*>(this),
          e.what());
  }
}

boost::shared_ptr<MediaDispatcher> MediaParams::dispatcher() const {
  // Descriptions parsed from an SDP have no session and therefore no dispatcher; callers test for
  // null.
  if (!m_session) return boost::shared_ptr<MediaDispatcher>();
  return OLCManager::instance()->mediaDispatcherBySession(m_session);
}

// --- accessors ----------------------------------------------------------------

const char* MediaParams::typeName(uint32_t type) {
  switch (type) {
  case TypeAudio:
  case TypeNoVoiceAudio:
    return "audio";
  case TypeVistrel:
    return "vistrel";
  case TypeVideo:
    return "video";
  default:
    return "";
  }
}

uint32_t MediaParams::fromClientMediaType(int clientType) {
  switch (clientType) {
  case VoIPClient::MT_Audio:
    return TypeAudio;
  case VoIPClient::MT_ScreenSharing:
    return TypeVistrel;
  case VoIPClient::MT_Video:
    return TypeVideo;
  default:
    // Zero stands for no type: addMediaType() then makes no engine and no mode is stored.
    return 0;
  }
}

int MediaParams::audioCodec() const {
  // The front of the list is the preferred codec; -1 means that there is none.
  return m_audioCodecs.empty() ? -1 : m_audioCodecs.front();
}

int MediaParams::oppositeMode(int mode) {
  // One side's sendonly is the other side's recvonly; the two symmetric modes stay as they are.
  if (mode == VoIPClient::MM_SendOnly) return VoIPClient::MM_RecvOnly;
  if (mode == VoIPClient::MM_RecvOnly) return VoIPClient::MM_SendOnly;
  return mode;
}

int MediaParams::modeFromWord(const std::string& word) {
  for (const auto& m : kModeWords)
    if (word == m.word) return m.mode;
  VXLOGS(Log::FLT, "Unknown mode [" << word << "]");
  return VoIPClient::MM_SendRecv;
}

int MediaParams::mode(uint32_t type) const {
  auto it = m_modes.find(type);
  return it == m_modes.end() ? 0 : it->second;
}

void MediaParams::setMode(uint32_t type, int mode) {
  m_modes[type] = mode;
}

bool MediaParams::enabled(uint32_t type) const {
  // Both are needed: an endpoint alone or a mask bit alone does not count as enabled.
  return m_endpoints.count(type) && (m_typeMask & type);
}

boost::shared_ptr<MediaEngine> MediaParams::engine(uint32_t type) const {
  auto it = m_engines.find(type);
  return it == m_engines.end() ? boost::shared_ptr<MediaEngine>() : it->second;
}

CryptoSuite MediaParams::cryptoSuite(uint32_t type) const {
  auto it = m_crypto.find(type);
  return it == m_crypto.end() ? CryptoSuite() : it->second;
}

UdpEndpoint MediaParams::endpoint(uint32_t type) const {
  auto it = m_endpoints.find(type);
  if (it == m_endpoints.end()) throw VoIPException("No endpoint for type=" + std::to_string(type));
  return it->second;
}

UdpEndpoint MediaParams::internalAddress(uint32_t type) const {
  auto it = m_internalAddresses.find(type);
  if (it == m_internalAddresses.end())
    throw VoIPException("No internall address for type=" + std::to_string(type));
  return it->second;
}

int MediaParams::state(uint32_t type) const {
  auto it = m_endpoints.find(type);
  if (it == m_endpoints.end()) return 0;
  const auto& a = it->second.address();
  if (a.is_v4() && (a.to_v4().to_uint() == 0 || a.to_v4().to_string() == "1.1.1.1")) return 3;
  return 4;
}

// The type masks must be equal, and each mode stored here must have its counterpart in other. With
// opposite set, sendonly here matches recvonly there. A mode stored only in other is not looked
// at.
bool MediaParams::isMatching(const MediaParams& other, bool opposite) const {
  if (m_typeMask != other.m_typeMask) return false;
  for (const auto& m : m_modes) {
    auto it = other.m_modes.find(m.first);
    if (it == other.m_modes.end()) return false;
    const int theirs = opposite ? oppositeMode(it->second) : it->second;
    if (theirs != m.second) return false;
  }
  return true;
}

void MediaParams::enableMediaAttribute(uint32_t type, uint64_t attribute, bool on) {
  // A type seen for the first time gets an entry with no bits set.
  uint64_t& bits = m_attributes[type];
  if (on)
    bits |= attribute;
  else
    bits &= ~attribute;
}

uint64_t MediaParams::attributes(uint32_t type) const {
  auto it = m_attributes.find(type);
  return it == m_attributes.end() ? 0 : it->second;
}

// --- codecs -------------------------------------------------------------------

void MediaParams::resetAudioCodecs() {
  const std::vector<VoE::Codec> table = codecTable();
  // Positions in the service's codec table, with -1 for not found. The tests for a negative value
  // keep the first match when the table lists a codec more than once.
  int isac = -1, opus = -1, g722 = -1, pcmu = -1;
  for (size_t i = 0; i < table.size(); ++i) {
    const VoE::Codec& c = table[i];
    const int idx = static_cast<int>(i);
    if (isac < 0 && c.name == "ISAC" && c.clockRate == 16000) isac = idx;
    if (opus < 0 && c.name == "opus") opus = idx;
    if (g722 < 0 && c.payloadType == 9) g722 = idx;
    if (pcmu < 0 && c.payloadType == 0) pcmu = idx;
  }
  // The presence of the variable counts, not its value: it swaps the first two choices.
  const bool opusFirst = getenv("VX_AUDIO_CODEC_OPUS") != nullptr;
  m_audioCodecs.clear();
  // Codecs missing from the table drop out: ISAC at 0, opus at 3, no G.722 and PCMU at 5 give the
  // list 0, 3, 5.
  for (int idx : opusFirst ? std::vector<int>{opus, isac, g722, pcmu}
                           : std::vector<int>{isac, opus, g722, pcmu})
    if (idx >= 0) m_audioCodecs.push_back(idx);
}

void MediaParams::setAudioCodec(int index, bool exclusive) {
  if (index < 0) return;
  if (exclusive) {
    m_audioCodecs.assign(1, index);
    return;
  }
  // Starts again from the default order, then moves the choice to the front: 0, 3, 5 with index 5
  // becomes 5, 0, 3. Erasing first keeps the index from appearing twice.
  resetAudioCodecs();
  m_audioCodecs.erase(std::remove(m_audioCodecs.begin(), m_audioCodecs.end(), index),
                      m_audioCodecs.end());
  m_audioCodecs.insert(m_audioCodecs.begin(), index);
}

// --- media types and engines ----------------------------------------------------

void MediaParams::keepNoVoiceInvariant() {
  // Makes the no-voice line exist exactly when its mask bit is set. The endpoint is tested and not
  // the engine, because a pending copy has the endpoints of running lines but not their engines.
  if (m_typeMask & TypeNoVoiceAudio) {
    if (!m_endpoints.count(TypeNoVoiceAudio)) addMediaEngine(TypeNoVoiceAudio);
  } else {
    removeMediaEngine(TypeNoVoiceAudio);
  }
}

void MediaParams::addMediaType(uint32_t type) {
  if (!*typeName(type)) {
    // A media entry without a type (client media type 3) makes no engine.
    VXLOG(Log::WRN, "MediaParams: ignore media type %u", type);
    return;
  }
  // Adding a type twice makes no second engine.
  if (m_typeMask & type) return;
  // The no-voice bit is cleared first and comes back only if audio is still absent: adding audio
  // replaces the no-voice line, while adding video to a call without audio keeps it.
  m_typeMask = type | (m_typeMask & ~uint32_t(TypeNoVoiceAudio));
  if (!(m_typeMask & TypeAudio)) m_typeMask |= TypeNoVoiceAudio;
  addMediaEngine(type);
  keepNoVoiceInvariant();
  // A type that comes back keeps its old place, since removeMediaType() leaves the order alone;
  // media lines must not change position between offers.
  if (std::find(m_mediaOrder.begin(), m_mediaOrder.end(), type) == m_mediaOrder.end())
    m_mediaOrder.push_back(type);
}

void MediaParams::addMediaType(const VoIPClient::MediaInfo& info) {
  const uint32_t type = fromClientMediaType(info.type);
  addMediaType(type);
  // Runs even when the type was already on, so a notice can change the direction of a running
  // line.
  if (type) setMode(type, info.mode);
}

bool MediaParams::removeMediaType(uint32_t type) {
  if (!(m_typeMask & type)) return false;
  m_typeMask &= ~type;
  // A call without audio still needs an audio line, so the no-voice one takes over;
  // keepNoVoiceInvariant() then makes its engine.
  if (!(m_typeMask & TypeAudio)) m_typeMask |= TypeNoVoiceAudio;
  // Drops an earlier codec choice, so that audio added later starts from the default order.
  if (type == TypeAudio) resetAudioCodecs();
  removeMediaEngine(type);
  keepNoVoiceInvariant();
  m_modes.erase(type);
  return true;
}

void MediaParams::addMediaEngine(uint32_t type) {
  // Covers engines held here, which in a pending copy are the ones made by this change.
  if (m_engines.count(type)) return;
  VoIPService& s = service();
  boost::shared_ptr<MediaEngine> engine;
  if (type == TypeAudio) {
    if (m_testSession) {
      engine = s.createEchoEngine();
      // The echo test runs on PCMU alone.
      const std::vector<VoE::Codec> table = s.codecs();
      for (size_t i = 0; i < table.size(); ++i)
        if (table[i].payloadType == 0) {
          setAudioCodec(static_cast<int>(i), true);
          break;
        }
    } else {
      engine = s.createVoiceChannel();
    }
  } else if (type == TypeVideo) {
    // Reuses the running video engine when the dispatcher has one, so that a change of parameters
    // does not start a second.
    if (auto d = dispatcher()) engine = d->engine(TypeVideo);
    if (!engine) engine = s.createVideoChannel();
  } else {
    engine = s.createMediaEngine(type, m_localAddress);
  }
  if (!engine) throw VoIPException("No media engine made for type=" + std::to_string(type));
  if (m_session) engine->setSession(m_session);
  // A copied endpoint is kept; a new one takes the port that the engine reports, which is 1 for
  // the plain engines.
  if (!m_endpoints.count(type))
    m_endpoints[type] = localEndpoint(m_localAddress, engine->localReceivePort());
  // A suite already there is kept, so the key does not change under a running line. Vistrel gets
  // none from here.
  if (m_encryption && type != TypeVistrel && !m_crypto.count(type))
    m_crypto[type] = CryptoSuite(true);
  // A pending description keeps the engine until update() hands it over; a live one gives it to
  // the dispatcher at once.
  if (m_pending)
    m_engines[type] = engine;
  else if (auto d = dispatcher())
    d->addEngine(type, engine);
}

void MediaParams::stopHeldEngine(uint32_t type) {
  auto it = m_engines.find(type);
  if (it == m_engines.end()) return;
  if (type == TypeVideo) {
    // The dispatcher's own video engine outlives this description.
    auto d = dispatcher();
    if (d && d->engine(TypeVideo)) return;
  }
  // This copy keeps the engine alive across the erase, which may drop the last other reference.
  boost::shared_ptr<MediaEngine> engine = it->second;
  m_engines.erase(it);
  if (engine) engine->stop();
}

void MediaParams::removeMediaEngine(uint32_t type) {
  m_endpoints.erase(type);
  // In a pending copy only the endpoint goes: its absence later tells update() to remove the
  // running engine.
  if (m_pending) return;
  stopHeldEngine(type);
  if (auto d = dispatcher()) d->removeEngine(type);
}

// Makes a pending change take effect, using the remote description for the keys. Engines are set
// up and added first, dropped types are removed next, and the endpoints are replaced last, since
// the comparison needs the old ones.
void MediaParams::update(MediaParams& pending, MediaParams& remote) {
  m_typeMask = pending.m_typeMask;
  m_sessionId = pending.m_sessionId;
  m_audioCodecs = pending.m_audioCodecs;
  m_localAddress = pending.m_localAddress;
  m_modes = pending.m_modes;
  m_audioKey = pending.m_audioKey;
  m_onHold = pending.m_onHold;
  m_welcomePrompt = pending.m_welcomePrompt;
  m_allPrompts = pending.m_allPrompts;
  m_encryption = pending.m_encryption;

  for (const auto& ep : pending.m_endpoints) {
    const uint32_t type = ep.first;
    auto held = pending.m_engines.find(type);
    // An endpoint without a held engine was copied from the current description, and its engine is
    // already running.
    if (held == pending.m_engines.end() || !held->second) continue;
    const boost::shared_ptr<MediaEngine> engine = held->second;
    auto local = pending.m_crypto.find(type);
    if (local != pending.m_crypto.end()) {
      auto theirs = remote.m_crypto.find(type);
      // A line that has a local suite cannot go on without the remote one: the exception comes
      // before the engine is handed over.
      if (theirs == remote.m_crypto.end())
        throw VoIPException("Remote crypto details have been missed");
      // Goes before createMediaEncryption(), which has to see the local suite as it stands after
      // the negotiation.
      local->second.negotiate(theirs->second);
      engine->setEncryption(service().createMediaEncryption(local->second, theirs->second));
    }
    if (m_pending)
      m_engines[engine->type()] = engine;
    else if (auto d = dispatcher())
      d->addEngine(engine->type(), engine);
  }
  for (const auto& ep : m_endpoints) {
    // A type known here but gone from pending was removed by the change, so its engine has to go
    // too.
    if (pending.m_endpoints.count(ep.first)) continue;
    if (m_pending)
      stopHeldEngine(ep.first);
    else if (auto d = dispatcher())
      d->removeEngine(ep.first);
  }
  m_endpoints = pending.m_endpoints;
  m_crypto = pending.m_crypto;
  m_mediaOrder = pending.m_mediaOrder;
  // The engines now belong to this description or the dispatcher; left in the map, they would be
  // stopped by the destructor of pending.
  pending.m_engines.clear();
}

// --- SDP ----------------------------------------------------------------------

std::string MediaParams::sdpOffer() const {
  std::string out = "i=userAgentCapabilities: 1,Private,AS,RT";
  if (!m_audioKey.empty()) out += ",AKey=" + m_audioKey;
  // NoPrompt goes before NoWelcome: with all prompts off, the welcome setting is not written.
  if (!m_allPrompts)
    out += ",NoPrompt";
  else if (!m_welcomePrompt)
    out += ",NoWelcome";
  out += "\nc=IN IP4 " + m_localAddress + "\na=x-ActiveSpeaker=on\n";

  char line[256];
  const std::vector<VoE::Codec> table = codecTable();
  // A connection line inside a media section overrides the one at the top, so on hold the peer is
  // given the null address for that line.
  const char* hold = "c=IN IP4 0.0.0.0\n";
  for (uint32_t type : m_mediaOrder) {
    auto ep = m_endpoints.find(type);
    if (ep == m_endpoints.end()) {
      // A removed type stays in the offer with port 0, which keeps the later lines in their
      // positions. The two audio types are passed over, since one stands in for the other.
      if (type != TypeAudio && type != TypeNoVoiceAudio) {
        snprintf(line, sizeof(line), "m=%s 0 RTP/AVP %u\n", typeName(type), DisabledPT);
        out += line;
      }
      continue;
    }
    const auto crypto = m_crypto.find(type);
    // An entry with an empty suite counts as plain RTP, so no SAVP line goes out without a key.
    const bool secure = crypto != m_crypto.end() && !crypto->second.isEmpty();
    const char* transport = secure ? "RTP/SAVP" : "RTP/AVP";
    const unsigned port = ep->second.port();
    switch (type) {
    case TypeAudio: {
      snprintf(line, sizeof(line), "m=audio %u %s ", port, transport);
      out += line;
      // The order of the numbers is the order of preference, so the front of m_audioCodecs is
      // offered first.
      for (int idx : m_audioCodecs) {
        // This check also covers the second loop below, which indexes the table without one.
        if (idx < 0 || static_cast<size_t>(idx) >= table.size())
          throw VoIPException("Couldn't find codec: " + std::to_string(idx));
        snprintf(line, sizeof(line), "%i ", table[idx].payloadType);
        out += line;
      }
      snprintf(line, sizeof(line), "%i\n", TelephoneEventPT);
      out += line;
      if (m_onHold) out += hold;
      for (int idx : m_audioCodecs) {
        const VoE::Codec& c = table[idx];
        // G.722 samples at 16 kHz, but its RTP clock is 8000 by convention, so the table's rate is
        // not used for payload type 9.
        snprintf(line, sizeof(line), "a=rtpmap:%i %s/%i/%i\n", c.payloadType, c.name.c_str(),
                 c.payloadType == 9 ? 8000 : c.clockRate, c.channels);
        out += line;
      }
      // Events 0 to 11 are the ten digits, star and hash.
      snprintf(line, sizeof(line), "a=rtpmap:%i telephone-event/8000\na=fmtp:%i 0-11\n",
               TelephoneEventPT, TelephoneEventPT);
      out += line;
      break;
    }
    case TypeNoVoiceAudio:
      snprintf(line, sizeof(line), "m=audio %u %s %u\n", port, transport, NoVoicePT);
      out += line;
      if (m_onHold) out += hold;
      snprintf(line, sizeof(line), "a=rtpmap:%u NOVOICE/8000\n", NoVoicePT);
      out += line;
      break;
    case TypeVistrel:
      snprintf(line, sizeof(line), "m=vistrel %u %s %u\n", port, transport, VistrelPT);
      out += line;
      if (m_onHold) out += hold;
      snprintf(line, sizeof(line), "a=rtpmap:%u VISTREL/8000\n", VistrelPT);
      out += line;
      break;
    case TypeVideo: {
      // A default codec object supplies the payload type and the name for both lines of this
      // section.
      const ViE::Codec codec;
      snprintf(line, sizeof(line), "m=video %u %s %u\n", port, transport,
               static_cast<unsigned>(codec.plType()));
      out += line;
      if (m_onHold) out += hold;
      snprintf(line, sizeof(line), "a=rtpmap:%u %s/90000\na=ssrc-mgr:video-vx2\n",
               static_cast<unsigned>(codec.plType()), codec.plName());
      out += line;
      break;
    }
    default:
      VXLOG(Log::FLT, "Unknown media type: %u", type);
      // Goes on to the next media type, because the attribute lines below would otherwise attach
      // to the section before.
      continue;
    }
    // What follows belongs to the m= line just written, as SDP attributes apply to the section
    // they stand in.
    if (secure) out += crypto->second.toSDPFormat();
    if (attributes(type) & AttributeForce) out += "a=force\n";
    auto m = m_modes.find(type);
    if (m != m_modes.end()) {
      if (const char* word = modeWord(m->second)) {
        out += "a=";
        out += word;
        out += '\n';
      }
    }
  }
  // The log gets a masked copy, while the returned text carries the keys as they are.
  VXLOG(Log::EVT, "[OUT]:\n%s", Log::maskSecrets(out).c_str());
  return out;
}

// Reads a peer's SDP into a new description. Sections that cannot be used are skipped one by one;
// the call raises when a secured section has no usable suite or when no section is left. local
// supplies the codecs to match against and says whether this is a test call.
MediaParams::Ptr MediaParams::paramsFromSDPOffer(const std::string& sdp, const Ptr& local) {
  VXLOG(Log::DBG, "MediaParams::paramsFromSDPOffer:%s\n", Log::maskSecrets(sdp).c_str());
  Ptr remote(new MediaParams());
  if (local) remote->m_audioCodecs = local->m_audioCodecs;
  SDPParser parser;
  parser.loadData(sdp.data(), static_cast<unsigned>(sdp.size()));
  remote->m_sessionId = parser.global.connectionId;
  const bool test = local && local->m_testSession;
  const std::vector<VoE::Codec> table = codecTable();

  for (const auto& section : parser.media) {
    // Port 0 marks a line that the peer has switched off or refused.
    if (section->port == 0) continue;
    if (section->transport != SDPParser::Media::RTP_AVP &&
        section->transport != SDPParser::Media::RTP_SAVP)
      continue;
    uint32_t type = 0;
    switch (section->kind) {
    case SDPParser::Media::Audio:
      for (const auto& c : section->codecs) {
        // The no-voice payload type decides the section at once, and the remaining codecs are not
        // looked at.
        if (c.payloadType == NoVoicePT) {
          type = TypeNoVoiceAudio;
          break;
        }
        for (int idx : remote->m_audioCodecs) {
          if (idx < 0 || static_cast<size_t>(idx) >= table.size()) continue;
          const VoE::Codec& mine = table[idx];
          // Numbers up to 96 are compared directly, higher ones by name: the peer's 111 for opus
          // matches the local opus even if the table gives it 120.
          const bool match = c.payloadType <= 96
                                 ? static_cast<int64_t>(c.payloadType) == mine.payloadType
                                 : c.name == mine.name;
          if (match) {
            type = TypeAudio;
            // assign() invalidates the iterators of the loop over this same list, so the break has
            // to follow directly.
            remote->m_audioCodecs.assign(1, idx);
            break;
          }
        }
        // The first of the peer's codecs that matches wins, which respects the peer's order and
        // not the local one.
        if (type) break;
      }
      break;
    case SDPParser::Media::Video:
      for (const auto& c : section->codecs)
        if (c.name == "VP8") type = TypeVideo;
      break;
    case SDPParser::Media::Vistrel:
      type = TypeVistrel;
      break;
    default:
      break;
    }
    if (!type) continue;

    UdpEndpoint endpoint;
    // In a test call the vistrel line is aimed at the address and port given for the whole
    // session, when there is one.
    const bool fromMediaIP = test && type == TypeVistrel && !parser.global.mediaIP.empty();
    const std::string address = fromMediaIP ? parser.global.mediaIP : section->address;
    const unsigned port = fromMediaIP ? parser.global.mediaPort : section->port;
    if (!makeEndpoint(address, port, endpoint)) {
      // Media goes to addresses only; a name here would need a resolver the
      // media path does not have.
      VXLOG(Log::FLT, "MediaParams: skip media [%s] with address [%s]", section->name.c_str(),
            address.c_str());
      continue;
    }
    UdpEndpoint internal(boost::asio::ip::address_v4::any(), 0);
    if (!section->internalAddress.empty() && section->internalPort != 0 &&
        !makeEndpoint(section->internalAddress, section->internalPort, internal))
      internal = UdpEndpoint(boost::asio::ip::address_v4::any(), 0);

    remote->m_typeMask |= type;
    // emplace keeps the first section's values when two sections have the same type.
    remote->m_endpoints.emplace(type, endpoint);
    remote->m_internalAddresses.emplace(type, internal);
    remote->m_modes.emplace(type, sectionMode(section->mode));

    // A vistrel section may carry a suite even over plain RTP, so it is read there too; only with
    // SAVP is an empty suite an error.
    if (section->transport == SDPParser::Media::RTP_SAVP ||
        section->kind == SDPParser::Media::Vistrel) {
      CryptoSuite suite(*section);
      if (section->transport == SDPParser::Media::RTP_SAVP && suite.isEmpty())
        throw VoIPException("Failed to init crypto suites from SDP offer");
      if (!suite.isEmpty()) remote->m_crypto[type] = suite;
    }
  }
  if (remote->m_endpoints.empty()) throw VoIPException("Couldn't init Media Params from SDP offer");
  return remote;
}

} // namespace kvx
