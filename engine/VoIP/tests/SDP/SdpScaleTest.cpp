// Answers and re-invites come from the network and are read on the thread
// that serves every call: a text with very many media sections, or one
// section with very many payload types, is read in time that grows with its
// size only, and every section and rtpmap still lands where it belongs.
// (Read with a look-up per line, these inputs take far longer than the
// suite's time-out.)

#include "Log/LogCapture.h"
#include "SDPParser.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kvx::SDPParser;

const unsigned Count = 200000;

void load(SDPParser& p, const std::string& text) {
  p.loadData(text.data(), static_cast<unsigned>(text.size()));
}

// Sections "s0".."s<n-1>", each with its own port and one payload type with
// its rtpmap; then the section "s7" again, which takes over the first "s7".
TEST(SdpScale, ManySectionsAreEachRead) {
  std::string text = "c=IN IP4 192.0.2.1\r\n";
  text.reserve(Count * 48);
  for (unsigned i = 0; i < Count; ++i) {
    const std::string n = std::to_string(i);
    text += "m=s" + n + " " + std::to_string(1 + i % 65535) + " RTP/AVP " +
            std::to_string(i % 128) + "\r\na=rtpmap:" + std::to_string(i % 128) + " c" + n +
            "/8000\r\n";
  }
  text += "m=s7 6000 RTP/SAVP 9 8\r\na=rtpmap:8 PCMA/8000\r\n";
  LogTest::ScopedCapture cap(Log::WRN);
  SDPParser p;
  load(p, text);
  ASSERT_EQ(Count, p.media.size());
  for (unsigned i = 0; i < Count; ++i) {
    const SDPParser::Media& m = *p.media[i];
    if (i == 7) continue;
    ASSERT_EQ("s" + std::to_string(i), m.name);
    ASSERT_EQ(1 + i % 65535, m.port);
    ASSERT_EQ(1u, m.codecs.size());
    ASSERT_EQ(i % 128, m.codecs[0].payloadType);
    ASSERT_EQ("c" + std::to_string(i), m.codecs[0].name);
  }
  const SDPParser::Media& again = *p.media[7];
  EXPECT_EQ(6000u, again.port);
  EXPECT_EQ(SDPParser::Media::RTP_SAVP, again.transport);
  ASSERT_EQ(2u, again.codecs.size());
  EXPECT_EQ("", again.codecs[0].name);
  EXPECT_EQ("PCMA", again.codecs[1].name);
  const std::vector<std::string> warned = cap->texts();
  ASSERT_EQ(1u, warned.size());
  EXPECT_EQ("Media [s7] already found in this SDP", warned[0]);
}

// One section naming payload types 0..n-1 (and 5 a second time), with an
// rtpmap for each in reverse order and one for a type it does not name.
TEST(SdpScale, ManyPayloadTypesAreEachMapped) {
  std::string text = "c=IN IP4 192.0.2.1\r\nm=audio 5000 RTP/AVP";
  text.reserve(Count * 32);
  for (unsigned i = 0; i < Count; ++i)
    text += " " + std::to_string(i);
  text += " 5\r\n";
  for (unsigned i = Count; i-- > 0;)
    text += "a=rtpmap:" + std::to_string(i) + " c" + std::to_string(i) + "/8000\r\n";
  text += "a=rtpmap:" + std::to_string(Count) + " none/8000\r\n";
  LogTest::ScopedCapture cap(Log::WRN);
  SDPParser p;
  load(p, text);
  ASSERT_EQ(1u, p.media.size());
  const SDPParser::Media& m = *p.media[0];
  ASSERT_EQ(Count + 1, m.codecs.size());
  for (unsigned i = 0; i < Count; ++i) {
    ASSERT_EQ(i, m.codecs[i].payloadType);
    ASSERT_EQ("c" + std::to_string(i), m.codecs[i].name);
    ASSERT_EQ("c" + std::to_string(i) + "/8000", m.codecs[i].rtpmap);
  }
  // The first entry of a repeated payload type takes its rtpmap.
  EXPECT_EQ(5u, m.codecs[Count].payloadType);
  EXPECT_EQ("", m.codecs[Count].name);
  EXPECT_EQ(Count + 1, m.attributes.size());
  const std::vector<std::string> warned = cap->texts();
  ASSERT_EQ(1u, warned.size());
  EXPECT_EQ("RTP MAP entry not found for [" + std::to_string(Count) + " none/8000]", warned[0]);
}

// A payload type too large for 32 bits matches no rtpmap, and neither does
// the largest number, which stands for it; with few payload types and with
// many.
TEST(SdpScale, PayloadTypeBeyondRangeMatchesNothing) {
  for (unsigned others : {0u, 40u}) {
    std::string text = "m=audio 5000 RTP/AVP 99999999999 4294967295";
    for (unsigned i = 0; i < others; ++i)
      text += " " + std::to_string(i);
    text += "\r\na=rtpmap:4294967295 big/8000\r\n";
    if (others) text += "a=rtpmap:0 PCMU/8000\r\n";
    LogTest::ScopedCapture cap(Log::WRN);
    SDPParser p;
    load(p, text);
    ASSERT_EQ(1u, p.media.size());
    ASSERT_EQ(2u + others, p.media[0]->codecs.size());
    EXPECT_EQ("", p.media[0]->codecs[0].name) << others;
    EXPECT_EQ("", p.media[0]->codecs[1].name) << others;
    if (others) EXPECT_EQ("PCMU", p.media[0]->codecs[2].name);
    ASSERT_EQ(1u, cap->texts().size()) << others;
    EXPECT_EQ("RTP MAP entry not found for [4294967295 big/8000]", cap->texts()[0]);
  }
}

} // namespace
