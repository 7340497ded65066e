// The XFL envelope, queue and numbering without a network.

#include "XflTestSession.h"

#include "Exception/Exception.h"
#include "XFL/OutFrame.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

using XflTest::MsgSession;

// The frame's text without its WebSocket header (unmasked: server session).
std::string frameText(const XFL::OutFrame* f) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(f->data());
  unsigned len = p[1] & 0x7F;
  unsigned hdr = 2;
  if (len == 126) {
    len = (unsigned(p[2]) << 8) | p[3];
    hdr = 4;
  }
  return std::string(f->data() + hdr, len);
}

std::vector<unsigned> queuedIds(const MsgSession& s) {
  std::vector<unsigned> ids;
  for (XFL::OutFrame* f = s.outHead; f; f = f->next)
    ids.push_back(f->id);
  return ids;
}

void parse(MsgSession& s, std::string text) {
  s.getParser()->parseFrame(&text[0], static_cast<unsigned>(text.size()));
}

TEST(XflSession, FramesAreNumberedQueuedAndReleasedByAcks) {
  MsgSession s(false);
  s.msgWriter().msg("one");
  ASSERT_NE(s.outHead, nullptr);
  EXPECT_EQ(frameText(s.outHead), "<frame id=\"1\" ack=\"0\"><m v=\"one\"/></frame>");
  for (int i = 2; i <= 7; ++i)
    s.msgWriter().msg("n" + std::to_string(i));
  EXPECT_EQ(s.outFrames, 7u);
  EXPECT_EQ(s.lastOutId, 7u);
  s.onACKReceived(2);
  EXPECT_EQ(queuedIds(s), (std::vector<unsigned>{3, 4, 5, 6, 7}));
  s.onACKReceived(5);
  EXPECT_EQ(queuedIds(s), (std::vector<unsigned>{6, 7}));
  EXPECT_EQ(s.outFrames, 2u);
  unsigned bytes = 0;
  for (XFL::OutFrame* f = s.outHead; f; f = f->next)
    bytes += f->capacity();
  EXPECT_EQ(s.outBytes, bytes);
  s.onACKReceived(100);
  EXPECT_EQ(s.outHead, nullptr);
  EXPECT_EQ(s.outTail, nullptr);
  EXPECT_EQ(s.outFrames, 0u);
  EXPECT_EQ(s.outBytes, 0u);
  s.reset();
  s.msgWriter().msg("again");
  EXPECT_EQ(s.outHead->id, 1u);
}

TEST(XflSession, AFrameOutOfSequenceIsRefused) {
  MsgSession s(true);
  XFL::OutFrame* f = s.createOutFrame("x", 1, 5);
  EXPECT_THROW(s.sendFrame(f), Exception);
  EXPECT_EQ(s.outFrames, 0u);
}

TEST(XflSession, WriterTextsAndTheEmptyFrame) {
  MsgSession s(false);
  auto& w = s.msgWriter();
  w.text += "<t";
  w.appendAttr(" a=\"", INT_MIN);
  w.appendAttr(" b=\"", 0);
  w.appendAttr(" c=\"", 4294967295u);
  w.appendAttr(" d=\"", 18446744073709551615ul);
  w.appendAttr(" e=\"", Utils::EString("<&\">"));
  w.closeTag();
  EXPECT_EQ(w.body().str(), "<t a=\"-2147483648\" b=\"0\" c=\"4294967295\" "
                            "d=\"18446744073709551615\" e=\"&lt;&amp;&quot;&gt;\"/>");
  w.doFlush();
  w.doFlush();
  ASSERT_EQ(s.outFrames, 2u);
  EXPECT_EQ(frameText(s.outTail), "<frame id=\"2\" ack=\"0\"></frame>");
  EXPECT_EQ(w.text, std::string(64, ' '));
}

TEST(XflSession, ReceivedNumbering) {
  MsgSession s(true);
  for (int i = 1; i <= 3; ++i)
    s.msgWriter().msg("o" + std::to_string(i));
  struct Step {
    std::string unit;
    unsigned lastIn;
    std::vector<std::string> delivered;
    std::vector<unsigned> queued;
  } steps[] = {
      {"<frame id=\"1\" ack=\"1\"><m v=\"a\"/></frame>", 1, {"a"}, {2, 3}},
      // Seen before: skipped whole, its ack still applied.
      {"<frame id=\"1\" ack=\"2\"><m v=\"a\"/></frame>", 1, {"a"}, {3}},
      {"<frame id=\"2\" ack=\"2\"><m v=\"b\"/><m v=\"c\"/></frame>", 2, {"a", "b", "c"}, {3}},
      // A gap is accepted.
      {"<frame id=\"4\" ack=\"2\"><m v=\"d\"/></frame>", 4, {"a", "b", "c", "d"}, {3}},
      // Out of band: no counter changes.
      {"<frame id=\"0\" ack=\"0\"><m v=\"oob\"/></frame>", 4, {"a", "b", "c", "d", "oob"}, {3}},
      // A bare acknowledgement, and unknown elements skipped.
      {"<ack lrfId=\"3\" />", 4, {"a", "b", "c", "d", "oob"}, {}},
      {"<frame id=\"5\" ack=\"3\"><x><m v=\"hidden\"/></x><m v=\"e\"/></frame>",
       5,
       {"a", "b", "c", "d", "oob", "e"},
       {}},
      {"<other><m v=\"no\"/></other>", 5, {"a", "b", "c", "d", "oob", "e"}, {}},
  };
  for (const Step& st : steps) {
    parse(s, st.unit);
    EXPECT_EQ(s.lastInId, st.lastIn) << st.unit;
    EXPECT_EQ(s.msgParser().delivered.lines(), st.delivered) << st.unit;
    EXPECT_EQ(queuedIds(s), st.queued) << st.unit;
  }
  // Frames written now acknowledge the last received one.
  s.msgWriter().msg("z");
  EXPECT_EQ(s.outHead->id, 4u);
}

TEST(XflSession, MalformedUnitsThrow) {
  const char* bad[] = {"<frame id=\"1\"><m v=\"a\"/></frame>",
                       "<frame ack=\"1\"></frame>",
                       "<ack />",
                       "<frame id=\"1\" ack=\"0\"><m v=\"a\">",
                       "<<<",
                       "<frame id=\"x1\" ack=\"0\"></frame>"};
  for (const char* b : bad) {
    MsgSession s(true);
    EXPECT_THROW(parse(s, b), Exception) << b;
  }
}

TEST(XflSession, DeepNestingIsBounded) {
  MsgSession s(true);
  std::string deep = "<frame id=\"1\" ack=\"0\">";
  for (int i = 0; i < 100000; ++i)
    deep += "<x>";
  EXPECT_THROW(parse(s, deep), Exception);
}

} // namespace
