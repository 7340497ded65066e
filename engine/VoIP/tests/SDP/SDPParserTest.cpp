// SDP case files (after the examples of RFC 4566, 3264 and 4568, and the
// service's own dialect) with their expected readings, and edge cases.

#include "SDPParser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

using kvx::SDPParser;

// Binary mode keeps carriage returns and line feeds as they are on disk, so the parser sees the
// real line ends. A file that can't be opened reads as an empty string; for a missing expected
// reading the comparison still fails, since reading() never returns an empty text.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Everything the parser keeps, one field group a line.
std::string reading(const SDPParser& p) {
  // The labels, spaces and order form a fixed format: the .txt files and the literals in EdgeCases
  // are compared with it character for character, so a change here means updating them all.
  // Brackets make an empty string visible, as in mediaIP=[].
  std::string out = "global address=[" + p.global.address +
                    "] connectionId=" + std::to_string(p.global.connectionId) + " mediaIP=[" +
                    p.global.mediaIP + "] mediaPort=" + std::to_string(p.global.mediaPort) + "\n";
  for (const auto& m : p.media) {
    // kind and transport are printed as numbers, so renumbering the values behind them changes the
    // expected texts. In EdgeCases RTP/AVP reads as transport=1 and RTP/SAVP as transport=2.
    out += "media name=[" + m->name + "] address=[" + m->address +
           "] port=" + std::to_string(m->port) + " kind=" + std::to_string(m->kind) +
           " transport=" + std::to_string(m->transport) + " mode=" + std::to_string(m->mode) +
           " internal=[" + m->internalAddress + "]:" + std::to_string(m->internalPort) + "\n";
    // Codecs keep their order and their repeats: payload types "101 101" give two lines, and only
    // the first carries the rtpmap name.
    for (const auto& c : m->codecs)
      out += "  codec " + std::to_string(c.payloadType) + " name=[" + c.name + "] rtpmap=[" +
             c.rtpmap + "]\n";
    for (const auto& a : m->attributes)
      out += "  attr [" + a + "]\n";
  }
  return out;
}

std::string parse(const std::string& text) {
  // Each text gets a new parser, so nothing read from one case can carry over into the next.
  SDPParser p;
  p.loadData(text.data(), static_cast<unsigned>(text.size()));
  return reading(p);
}

TEST(SDPParser, CaseFiles) {
  const fs::path dir = fs::path(VX_SOURCE_DIR) / "engine/VoIP/tests/SDP/cases";
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    // The expected readings lie in the same directory, so they are passed over here and opened
    // through their partner: a.sdp is compared with a.txt.
    if (e.path().extension() != ".sdp") continue;
    fs::path expected = e.path();
    expected.replace_extension(".txt");
    // EXPECT lets the loop go on after a mismatch, so one run names every case file that fails.
    EXPECT_EQ(readFile(expected), parse(readFile(e.path()))) << e.path().filename();
    ++n;
  }
  // Without this floor a directory with no .sdp files would pass, because nothing would have been
  // compared.
  EXPECT_GE(n, 5u);
}

// Swaps each line feed for end and copies the rest, carriage returns included, so the input needs
// bare line feeds: "a\nb\n" with "\r\n" becomes "a\r\nb\r\n", but "a\r\n" would become "a\r\r\n".
std::string withEnds(const std::string& lf, const std::string& end) {
  std::string out;
  for (char c : lf)
    if (c == '\n')
      out += end;
    else
      out += c;
  return out;
}

TEST(SDPParser, LineEndsReadTheSame) {
  const std::string text =
      readFile(fs::path(VX_SOURCE_DIR) / "engine/VoIP/tests/SDP/cases/dialect_mixed.sdp");
  // The readings are only compared with each other here, so an error common to all line ends would
  // go unnoticed; CaseFiles checks the content of this same file.
  const std::string lf = parse(text);
  EXPECT_EQ(lf, parse(withEnds(text, "\r\n")));
  EXPECT_EQ(lf, parse(withEnds(text, "\r")));
  EXPECT_EQ(lf, parse(withEnds(text, "\n\r")));
  // A last line without an end counts too.
  EXPECT_EQ(parse("m=audio 1 RTP/AVP 0\na=sendonly\n"), parse("m=audio 1 RTP/AVP 0\na=sendonly"));
}

TEST(SDPParser, EdgeCases) {
  // 65536 cut to 16 bits would be 0 and 4294967297 cut to 32 bits would be 1, so a wrapping parser
  // would list a media line where the expected text has none. A real port 0 differs: it leaves an
  // entry, with kind=0 and no codecs.
  const struct {
    const char* name;
    const char* sdp;
    const char* reading;
  } cases[] = {
      {"a global c= after m= does not change the section",
       "c=IN IP4 1.1.1.1\nm=audio 5 RTP/AVP 0\nc=IN IP4 2.2.2.2\n",
       "global address=[1.1.1.1] connectionId=0 mediaIP=[] mediaPort=0\n"
       "media name=[audio] address=[2.2.2.2] port=5 kind=1 transport=1 mode=-1 internal=[]:0\n"
       "  codec 0 name=[] rtpmap=[]\n"},
      {"port 0 keeps an uninitialised entry whose lines are ignored",
       "m=audio 0 RTP/AVP 0\na=sendonly\nc=IN IP4 3.3.3.3\n",
       "global address=[] connectionId=0 mediaIP=[] mediaPort=0\n"
       "media name=[audio] address=[] port=0 kind=0 transport=0 mode=-1 internal=[]:0\n"},
      {"a second section of a name replaces port, payloads and attributes",
       "c=IN IP4 1.1.1.1\nm=audio 5 RTP/AVP 0\na=x\nm=audio 6 RTP/SAVP 8 9\na=y\n",
       "global address=[1.1.1.1] connectionId=0 mediaIP=[] mediaPort=0\n"
       "media name=[audio] address=[1.1.1.1] port=6 kind=1 transport=2 mode=-1 internal=[]:0\n"
       "  codec 8 name=[] rtpmap=[]\n  codec 9 name=[] rtpmap=[]\n  attr [y]\n"},
      {"a second section with port 0 is skipped", "m=audio 5 RTP/AVP 0\nm=audio 0 RTP/AVP 8\na=z\n",
       "global address=[] connectionId=0 mediaIP=[] mediaPort=0\n"
       "media name=[audio] address=[] port=5 kind=1 transport=1 mode=-1 internal=[]:0\n"
       "  codec 0 name=[] rtpmap=[]\n"},
      {"a port above 65535 makes the section unusable, never a wrapped port",
       "m=audio 65536 RTP/AVP 0\na=sendrecv\nm=video 4294967297 RTP/AVP 1\n",
       "global address=[] connectionId=0 mediaIP=[] mediaPort=0\n"},
      {"65535 is a port", "m=audio 65535 RTP/AVP 0\n",
       "global address=[] connectionId=0 mediaIP=[] mediaPort=0\n"
       "media name=[audio] address=[] port=65535 kind=1 transport=1 mode=-1 internal=[]:0\n"
       "  codec 0 name=[] rtpmap=[]\n"},
      {"media IP without a port keeps earlier values",
       "i=mediaip:1.2.3.4:5\ni=mediaip:9.9.9.9\ni=mediaip:9.9.9.9:70000\n",
       "global address=[] connectionId=0 mediaIP=[1.2.3.4] mediaPort=5\n"},
      {"an internal port above 65535 is not taken",
       "m=audio 5 RTP/AVP 0\na=intaddr:10.0.0.1:65536\n",
       "global address=[] connectionId=0 mediaIP=[] mediaPort=0\n"
       "media name=[audio] address=[] port=5 kind=1 transport=1 mode=-1 internal=[]:0\n"
       "  codec 0 name=[] rtpmap=[]\n  attr [intaddr:10.0.0.1:65536]\n"},
      {"an internal IPv6 address splits at the first colon with text before it",
       "m=audio 5 RTP/AVP 0\na=intaddr:fe80::1\n",
       "global address=[] connectionId=0 mediaIP=[] mediaPort=0\n"
       "media name=[audio] address=[] port=5 kind=1 transport=1 mode=-1 internal=[fe80]:0\n"
       "  codec 0 name=[] rtpmap=[]\n  attr [intaddr:fe80::1]\n"},
      {"rtpmap for 101 names telephone-event; the first entry of a payload type wins",
       "m=audio 5 RTP/AVP 101 101\na=rtpmap:101 telephone-event/8000\n",
       "global address=[] connectionId=0 mediaIP=[] mediaPort=0\n"
       "media name=[audio] address=[] port=5 kind=1 transport=1 mode=-1 internal=[]:0\n"
       "  codec 101 name=[telephone-event] rtpmap=[telephone-event/8000]\n"
       "  codec 101 name=[] rtpmap=[]\n  attr [rtpmap:101 telephone-event/8000]\n"},
      {"a connection id too large for 32 bits stays 0", "i=connectionId:99999999999\n",
       "global address=[] connectionId=0 mediaIP=[] mediaPort=0\n"},
  };
  // The whole reading is compared, so a case also fails on a field its name doesn't mention.
  for (const auto& tc : cases)
    EXPECT_EQ(tc.reading, parse(tc.sdp)) << tc.name;
}

TEST(SDPParser, DumpNamesTheCodecs) {
  SDPParser p;
  // The rtpmap line gives payload type 0 its name; without it the name stays empty, as in the
  // first edge case.
  const std::string text = "c=IN IP4 1.2.3.4\nm=audio 5 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n";
  p.loadData(text.data(), static_cast<unsigned>(text.size()));
  const std::string d = p.dump();
  EXPECT_NE(std::string::npos, d.find("1.2.3.4"));
  EXPECT_NE(std::string::npos, d.find("    Codec 0 [PCMU]"));
}

} // namespace
