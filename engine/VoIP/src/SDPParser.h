#pragma once

// Reads the reduced SDP dialect of the bridge's answers and offers into a
// global section and media sections: connection address and id, the media
// IP of echo tests, and per media section its kind, port, transport,
// payload types with their rtpmap names, direction, internal address and
// attribute lines. Malformed lines are logged and skipped; nothing fails.
// A number too large for its field (a port above 65535) is never wrapped:
// the line or section that carries it is not used.

#include "Utils/EString.h"
#include "Utils/LbLParser.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace kvx {

class SDPParser : public Utils::LbLParser {
public:
  class Section {
  public:
    virtual ~Section() = default;
    // Called when the section stops receiving lines.
    virtual void destroySection() = 0;
    virtual void addLine(Utils::EString& line) = 0;
  };

  class GlobalSection : public Section {
  public:
    void destroySection() override {}
    void addLine(Utils::EString& line) override;

    std::string address;
    uint32_t connectionId = 0;
    std::string mediaIP;
    uint32_t mediaPort = 0;
  };

  class Media : public Section {
  public:
    enum Transport { TransportUnknown = 0, RTP_AVP = 1, RTP_SAVP = 2 };
    enum Kind { KindUnknown = 0, Audio = 1, Video = 2, Vistrel = 3 };
    enum Mode { ModeNone = -1, Inactive = 0, RecvOnly = 1, SendOnly = 2, SendRecv = 3 };

    struct CodecInfo {
      uint32_t payloadType = 0;
      std::string name;   // the rtpmap value before its first "/"
      std::string rtpmap; // the whole rtpmap value after the payload type
    };

    Media(const std::string& name, const std::string& address, uint32_t port);
    void destroySection() override {}
    void addLine(Utils::EString& line) override;
    // Kind, transport and payload types from the m= line's pieces; the
    // attributes are emptied.
    void init(std::vector<Utils::EString>& tokens);

    std::string name;
    std::string address;
    uint32_t port;
    int transport = TransportUnknown;
    int kind = KindUnknown;
    int mode = ModeNone;
    std::string internalAddress;
    uint32_t internalPort = 0;
    std::vector<CodecInfo> codecs;
    // Every a= line without "a=", trimmed, in order.
    std::vector<std::string> attributes;

  private:
    // The first entry of the payload type, or null.
    CodecInfo* findCodec(uint32_t payloadType);

    // Payload type -> index of its first entry in `codecs`, kept once a
    // section names more payload types than a scan handles cheaply, so that
    // a section with very many is read in linear time.
    std::unordered_map<uint32_t, size_t> m_codecIndex;
  };

  SDPParser();
  ~SDPParser() override;
  SDPParser(const SDPParser&) = delete;
  SDPParser& operator=(const SDPParser&) = delete;

  void addLine(Utils::EString& line) override;
  void addMedia(Utils::EString& rest);

  // Global address, connection id, media IP and port, and the codecs of
  // each media section, for debug logging.
  std::string dump() const;

  GlobalSection global;
  std::vector<std::unique_ptr<Media>> media;

private:
  void makeCurrent(Section* section);
  Media* findMedia(const std::string& name);

  Section* m_current;
  // Section name -> its entry in `media`, kept once there are more sections
  // than a scan handles cheaply: an answer with very many sections is read
  // in linear time, a usual one without the map's allocations.
  std::unordered_map<std::string, Media*> m_byName;
};

// Takes the lines of an unusable media section.
class SDPSkipSection : public SDPParser::Section {
public:
  void destroySection() override { delete this; }
  void addLine(Utils::EString&) override {}
};

// Leading decimal digits of the text (0 when it starts with none); false,
// with `value` unchanged, when they do not fit `limit`.
bool sdpNumber(const Utils::EString& text, uint32_t limit, uint32_t& value);

} // namespace kvx
