/*
 * Sorts SDP lines into sections. An m= line opens a media section, or reuses the one of that name,
 * and the lines after it go to whichever section m_current points at, the global one at first.
 * `media` owns the media sections, while a skip section belongs to nobody and deletes itself when
 * makeCurrent moves on. A new media section copies the global address known at that moment, so a
 * global c= line counts only for sections that follow it.
 */
#include "SDPParser.h"

#include "Log/Log.h"

#include <strings.h>

#include <cstdio>

namespace kvx {

namespace {

const uint32_t PortLimit = 65535;
const uint32_t U32Limit = 0xffffffffu;
// Up to this many sections or payload types are looked up by a scan.
const size_t ScanLimit = 16;

Utils::EString trimmed(Utils::EString s) {
  s.trim();
  return s;
}

// The whole piece equals the word, without regard to case.
bool equalsIC(const Utils::EString& piece, const char* word) {
  // Comparing lengths first keeps a mere prefix from matching and strncasecmp inside the piece.
  const size_t n = strlen(word);
  return piece.length() == n && strncasecmp(piece.data(), word, n) == 0;
}

// Splits at the first `c`: false when there is none.
bool cutAt(const Utils::EString& s, char c, Utils::EString& left, Utils::EString& right) {
  const unsigned at = s.findChar(c);
  if (at >= s.length()) return false;
  left = Utils::EString(s.data(), at);
  right = Utils::EString(s.data() + at + 1, s.length() - at - 1);
  return true;
}

int pieceLength(const Utils::EString& s) {
  return static_cast<int>(s.length());
}

} // namespace

// The limit is tested after each digit, so `v` stays far below 64-bit overflow however long the
// text is. With limit 65535, "5004x" gives 5004, while "70000" fails at its last digit.
bool sdpNumber(const Utils::EString& text, uint32_t limit, uint32_t& value) {
  uint64_t v = 0;
  for (unsigned i = 0; i < text.length(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') break;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > limit) return false;
  }
  value = static_cast<uint32_t>(v);
  return true;
}

// --- global section -----------------------------------------------------------

void SDPParser::GlobalSection::addLine(Utils::EString& line) {
  Utils::EString rest = line;
  if (rest.lcut("c=IN IP4 ")) {
    address = trimmed(rest).str();
  } else if (rest.lcut("i=connectionId:")) {
    // On failure the earlier connection id stays, because sdpNumber writes only on success.
    if (!sdpNumber(trimmed(rest), U32Limit, connectionId))
      VXLOG(Log::FLT, "SDPParser - connection id out of range [%.*s]", pieceLength(rest),
            rest.data());
  } else if (rest.lcut("i=mediaip:")) {
    const Utils::EString value = trimmed(rest);
    Utils::EString ip, port;
    uint32_t p = 0;
    // The port goes to a local first, so that mediaIP and mediaPort change together or not at all.
    if (cutAt(value, ':', ip, port) && !ip.empty() && !port.empty() &&
        sdpNumber(port, PortLimit, p)) {
      mediaIP = ip.str();
      mediaPort = p;
    } else {
      VXLOG(Log::PNC, "Bad media IP value [%.*s]", pieceLength(rest), rest.data());
    }
  }
}

// --- media section ------------------------------------------------------------

SDPParser::Media::Media(const std::string& name_, const std::string& address_, uint32_t port_)
    : name(name_), address(address_), port(port_) {}

// Pieces are kind, port, transport, then payload types; the caller has made sure that tokens[0]
// exists. It also runs again for a repeated section, hence the clearing; direction, address and
// internal address are kept then.
void SDPParser::Media::init(std::vector<Utils::EString>& tokens) {
  const Utils::EString& k = tokens[0];
  if (equalsIC(k, "audio"))
    kind = Audio;
  else if (equalsIC(k, "video"))
    kind = Video;
  else if (equalsIC(k, "vistrel"))
    kind = Vistrel;
  else {
    kind = KindUnknown;
    VXLOG(Log::PNC, "Unknown media type [%.*s]", pieceLength(k), k.data());
  }
  transport = TransportUnknown;
  if (tokens.size() >= 3) {
    const Utils::EString& t = tokens[2];
    if (equalsIC(t, "RTP/AVP"))
      transport = RTP_AVP;
    else if (equalsIC(t, "RTP/SAVP"))
      transport = RTP_SAVP;
    else
      VXLOG(Log::PNC, "Unknown media transport [%.*s]", pieceLength(t), t.data());
  }
  codecs.clear();
  m_codecIndex.clear();
  for (size_t i = 3; i < tokens.size(); ++i) {
    CodecInfo c;
    // A payload type too large for 32 bits takes the largest value, which
    // no rtpmap line matches.
    if (!sdpNumber(tokens[i], U32Limit, c.payloadType)) c.payloadType = U32Limit;
    codecs.push_back(c);
  }
  // The index stores positions, so `codecs` must not be reordered or shortened while it is in use.
  // With 16 or fewer entries it stays empty, which tells findCodec to scan.
  if (codecs.size() > ScanLimit)
    for (size_t i = 0; i < codecs.size(); ++i)
      m_codecIndex.emplace(codecs[i].payloadType, i); // the first entry wins
  attributes.clear();
}

// An attribute is stored before it is interpreted, so unknown and malformed ones are still listed
// in `attributes`.
void SDPParser::Media::addLine(Utils::EString& line) {
  Utils::EString rest = line;
  if (rest.lcut("a=")) {
    const Utils::EString value = trimmed(rest);
    attributes.push_back(value.str());
    Utils::EString v = value;
    if (v.lcut("rtpmap:")) {
      v.trim();
      std::vector<Utils::EString> pieces;
      // "111 opus/48000/2" gives payload type 111, rtpmap "opus/48000/2" and name "opus". Without
      // a slash the name is empty and only rtpmap is filled.
      v.split(' ', pieces, true, 2);
      if (pieces.size() == 2) {
        uint32_t pt = 0;
        CodecInfo* found = nullptr;
        if (sdpNumber(pieces[0], U32Limit, pt)) found = findCodec(pt);
        if (found) {
          found->rtpmap = pieces[1].str();
          const unsigned slash = pieces[1].findChar('/');
          found->name =
              slash < pieces[1].length() ? std::string(pieces[1].data(), slash) : std::string();
        } else {
          VXLOG(Log::WRN, "RTP MAP entry not found for [%.*s]", pieceLength(v), v.data());
        }
      } else {
        VXLOG(Log::PNC, "Bad RTP Map value [%.*s]", pieceLength(v), v.data());
      }
    } else if (equalsIC(value, "sendonly")) {
      mode = SendOnly;
    } else if (equalsIC(value, "recvonly")) {
      mode = RecvOnly;
    } else if (equalsIC(value, "sendrecv")) {
      mode = SendRecv;
    } else if (equalsIC(value, "inactive")) {
      mode = Inactive;
    } else if (v.lcut("intaddr:")) {
      // The first ':' with text before it.
      unsigned at = 1;
      while (at < v.length() && v[at] != ':')
        ++at;
      uint32_t p = 0;
      if (at + 1 < v.length() &&
          sdpNumber(Utils::EString(v.data() + at + 1, v.length() - at - 1), PortLimit, p)) {
        internalAddress.assign(v.data(), at);
        internalPort = p;
      } else {
        VXLOG(Log::PNC, "Can't get internal address from SDP line [%.*s]", pieceLength(v),
              v.data());
      }
    }
  } else if (rest.lcut("c=IN IP4 ")) {
    address = trimmed(rest).str();
  }
}

// The largest value marks payload types that did not fit, so it never matches. The pointer leads
// into `codecs` and is good only until that vector changes.
SDPParser::Media::CodecInfo* SDPParser::Media::findCodec(uint32_t payloadType) {
  if (payloadType == U32Limit) return nullptr;
  if (!m_codecIndex.empty()) {
    const auto at = m_codecIndex.find(payloadType);
    return at != m_codecIndex.end() ? &codecs[at->second] : nullptr;
  }
  for (CodecInfo& c : codecs)
    if (c.payloadType == payloadType) return &c;
  return nullptr;
}

// --- parser -------------------------------------------------------------------

SDPParser::SDPParser() : m_current(&global) {}

// Frees a skip section that is still current; for the global and media sections destroySection
// does nothing.
SDPParser::~SDPParser() {
  makeCurrent(nullptr);
}

// The new section is stored before the old one may delete itself, so m_current never points at a
// deleted section. Passing the current section again leaves it alone.
void SDPParser::makeCurrent(Section* section) {
  Section* old = m_current;
  m_current = section;
  if (old && old != section) old->destroySection();
}

// The prefix is cut from a copy, because the section needs the whole line to recognise it.
void SDPParser::addLine(Utils::EString& line) {
  Utils::EString rest = line;
  if (rest.lcut("m=")) {
    addMedia(rest);
    return;
  }
  if (m_current) m_current->addLine(line);
}

SDPParser::Media* SDPParser::findMedia(const std::string& name) {
  if (!m_byName.empty()) {
    const auto at = m_byName.find(name);
    return at != m_byName.end() ? at->second : nullptr;
  }
  for (const auto& m : media)
    if (m->name == name) return m.get();
  return nullptr;
}

// Every path ends by changing the current section. A rejected m= line needs a skip section, or its
// attribute lines would land in the section before it.
void SDPParser::addMedia(Utils::EString& rest) {
  std::vector<Utils::EString> tokens;
  rest.split(' ', tokens, true);
  uint32_t port = 0;
  if (tokens.size() < 2) {
    VXLOG(Log::FLT, "SDPParser - bad media line [%.*s]", pieceLength(rest), rest.data());
    makeCurrent(new SDPSkipSection());
    return;
  }
  if (!sdpNumber(tokens[1], PortLimit, port)) {
    // Wrapping would aim media at a port the peer never named.
    VXLOG(Log::FLT, "SDPParser - bad media port [%.*s]", pieceLength(rest), rest.data());
    makeCurrent(new SDPSkipSection());
    return;
  }
  const std::string name = tokens[0].str();
  if (Media* m = findMedia(name)) {
    VXLOG(Log::WRN, "Media [%s] already found in this SDP", name.c_str());
    // A repeat with a port replaces the earlier port, kind, transport and codecs in place; a
    // repeat with port 0 leaves the earlier entry as it was.
    if (port != 0) {
      m->port = port;
      m->init(tokens);
      makeCurrent(m);
    } else {
      makeCurrent(new SDPSkipSection());
    }
    return;
  }
  // The entry is kept even for port 0, with kind and transport unknown and no codecs. Sections are
  // held by pointer, so m_current and m_byName stay valid when the vector grows.
  media.emplace_back(new Media(name, global.address, port));
  if (media.size() > ScanLimit) {
    // The 17th section fills the map with all names so far; from the 18th on only the new one is
    // added.
    if (m_byName.empty())
      for (const auto& m : media)
        m_byName.emplace(m->name, m.get());
    else
      m_byName.emplace(name, media.back().get());
  }
  if (port != 0) {
    media.back()->init(tokens);
    makeCurrent(media.back().get());
  } else {
    makeCurrent(new SDPSkipSection());
  }
}

std::string SDPParser::dump() const {
  std::string out;
  // snprintf cuts a longer line to 255 characters instead of overrunning the buffer.
  char line[256];
  snprintf(line, sizeof(line), "SDP address [%s] connection %u media IP [%s:%u]\n",
           global.address.c_str(), global.connectionId, global.mediaIP.c_str(), global.mediaPort);
  out += line;
  for (const auto& m : media) {
    snprintf(line, sizeof(line), "  Media [%s] %s:%u kind %d transport %d mode %d\n",
             m->name.c_str(), m->address.c_str(), m->port, m->kind, m->transport, m->mode);
    out += line;
    for (const auto& c : m->codecs) {
      snprintf(line, sizeof(line), "    Codec %u [%s]\n", c.payloadType, c.name.c_str());
      out += line;
    }
  }
  return out;
}

} // namespace kvx
