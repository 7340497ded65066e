// Writer goldens: every command in every form, written by hand from the
// command table, compared byte for byte with what the writer appends.

#include "WS2SIP/Misc.h"
#include "XFL/OutFrame.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using WS2SIP::ChatMessage;
using WS2SIP::HelloCmd;
using WS2SIP::WelcomeCmd;

// All callbacks are empty: a session has to be given a listener, but these tests look only at what
// the writer appends, so nothing needs to react.
class NoListener : public WS2SIP::FrameParserListener {
public:
  void onHello(const HelloCmd&) override {}
  void onWelcome(const WelcomeCmd&) override {}
  void onInvite(const std::string&) override {}
  void onResponse(int, const std::string&) override {}
  void onMessage(const std::string&) override {}
  void onChatMessage(const ChatMessage&) override {}
  void onStoped(const std::string&) override {}
  void onConnectionReplaced() override {}
  void onDTMF(const std::string&) override {}
  void onASNMode(bool) override {}
};

class WriterTest : public ::testing::Test {
protected:
  // The session keeps to client mode here (true); the flush test at the end passes false to get a
  // server session.
  WriterTest() : session(true, &listener) {}
  // Copies out only the text behind the reserved header area, so a buffer cut back to HeaderArea
  // reads as an empty string.
  std::string body() const {
    const auto b = session.getWriter()->body();
    return std::string(b.data(), b.length());
  }
  // Declared before the session, which is given its address: members are built in order and
  // destroyed in reverse, so the listener outlives the session.
  NoListener listener;
  WS2SIP::Session session;
  WS2SIP::FrameWriter& w() { return session.frameWriter(); }
};

// The base record each hello case starts from. Its user number is filled in, which selects the
// current form, and the name and token hold characters that must be escaped.
HelloCmd fullHello() {
  HelloCmd c;
  c.version = 65545;
  c.toNumber = "899";
  c.userName = "Ann & \"Bo\"";
  c.userEmail = "ann@example.org";
  c.userNumber = "+1 555";
  c.userToken = "tok<1>";
  c.ua = "agent/1.0";
  c.rtp = true;
  c.chat = 1;
  return c;
}

struct HelloCase {
  const char* name;
  // A plain function pointer is enough because the lambdas in the table capture nothing; each one
  // edits a fresh copy of the full record.
  void (*change)(HelloCmd&);
  const char* expected;
};

TEST_F(WriterTest, HelloForms) {
  const HelloCase cases[] = {
      {"current form with every optional attribute", [](HelloCmd&) {},
       "<hello toNumber=\"899\" userName=\"Ann &amp; &quot;Bo&quot;\" "
       "userEmail=\"ann@example.org\" userNumber=\"+1 555\" userToken=\"tok&lt;1&gt;\" "
       "chat=\"on\" version=\"65545\" ua=\"agent/1.0\" />"},
      {"current form without e-mail and token, chat off, no rtp",
       [](HelloCmd& c) {
         c.userEmail.clear();
         c.userToken.clear();
         // Chat 1 is written as "on" and 2 as "off". The rtp attribute works the other way round
         // from chat: it shows up only when rtp is false, so the full record has none.
         c.chat = 2;
         c.rtp = false;
       },
       "<hello toNumber=\"899\" userName=\"Ann &amp; &quot;Bo&quot;\" userNumber=\"+1 555\" "
       "chat=\"off\" rtp=\"off\" version=\"65545\" ua=\"agent/1.0\" />"},
      {"current form keeps the record's version, chat 3 not written",
       [](HelloCmd& c) {
         c.version = 70000;
         c.chat = 3;
         c.userToken.clear();
       },
       "<hello toNumber=\"899\" userName=\"Ann &amp; &quot;Bo&quot;\" "
       "userEmail=\"ann@example.org\" userNumber=\"+1 555\" version=\"70000\" "
       "ua=\"agent/1.0\" />"},
      {"older form: empty user number, version 65543 whatever the record holds",
       [](HelloCmd& c) { c.userNumber.clear(); },
       "<hello to=\"899\" fromName=\"Ann &amp; &quot;Bo&quot;\" fromNumber=\"ann@example.org\" "
       "userToken=\"tok&lt;1&gt;\" chat=\"on\" version=\"65543\" ua=\"agent/1.0\" />"},
      {"older form writes empty names and an empty ua",
       [](HelloCmd& c) {
         // Starts again from a default record, whose empty user number selects the older form. Its
         // four text attributes are written even when empty, while userToken and chat are left
         // out. The 65545 set next still comes out as 65543.
         c = HelloCmd();
         c.version = 65545;
       },
       "<hello to=\"\" fromName=\"\" fromNumber=\"\" version=\"65543\" ua=\"\" />"},
  };
  for (const auto& tc : cases) {
    HelloCmd c = fullHello();
    tc.change(c);
    // Drops the previous case's command but keeps the reserved header bytes. Without this the
    // commands would pile up in the buffer and each later comparison would fail.
    session.getWriter()->text.resize(XFL::BaseFrameWriter::HeaderArea);
    w().writeHello(c);
    EXPECT_EQ(tc.expected, body()) << tc.name;
  }
}

TEST_F(WriterTest, WelcomeFormFollowsThePeerVersion) {
  WelcomeCmd c;
  c.version = 65545;
  c.sid = 12;
  // Larger than 2147483647, so formatting the key as a signed 32-bit number would show up as a
  // wrong value.
  c.key = 4000000000u;
  // Appears only in the form for peers from 65543 on; the older form leaves it out and adds
  // gwDirectURL, mySBCURL and gwWEBPath.
  c.rtpKey = 77;
  c.sbcURL = "wss://sbc/a?b=1&c=2";
  c.gwURL = "wss://gw/";
  c.vqr = "k-30";
  const struct {
    unsigned peer;
    const char* stun;
    const char* expected;
  } cases[] = {
      {65543, "",
       "<welcome sid=\"12\" key=\"4000000000\" rtpKey=\"77\" gwURL=\"wss://gw/\" "
       "sbcURL=\"wss://sbc/a?b=1&amp;c=2\" version=\"65545\" vqr=\"k-30\" />"},
      {65545, "stun.example:3478",
       "<welcome sid=\"12\" key=\"4000000000\" rtpKey=\"77\" gwURL=\"wss://gw/\" "
       "sbcURL=\"wss://sbc/a?b=1&amp;c=2\" version=\"65545\" vqr=\"k-30\" "
       "stun=\"stun.example:3478\" />"},
      {65542, "",
       "<welcome sid=\"12\" key=\"4000000000\" gwDirectURL=\"wss://gw/\" "
       "mySBCURL=\"wss://sbc/a?b=1&amp;c=2\" gwWEBPath=\"\" gwURL=\"wss://gw/\" "
       "sbcURL=\"wss://sbc/a?b=1&amp;c=2\" version=\"65545\" vqr=\"k-30\" />"},
      {0, "s:1",
       "<welcome sid=\"12\" key=\"4000000000\" gwDirectURL=\"wss://gw/\" "
       "mySBCURL=\"wss://sbc/a?b=1&amp;c=2\" gwWEBPath=\"\" gwURL=\"wss://gw/\" "
       "sbcURL=\"wss://sbc/a?b=1&amp;c=2\" version=\"65545\" vqr=\"k-30\" stun=\"s:1\" />"},
  };
  for (const auto& tc : cases) {
    // The form depends on this value, not on the record's version, which stays 65545 in every
    // case. The switch lies between 65542 and 65543, and 0 gets the older form too.
    session.peerVersion = tc.peer;
    // An empty stun leaves the attribute out whatever the peer version is; "s:1" is written even
    // for peer 0.
    c.stun = tc.stun;
    session.getWriter()->text.resize(XFL::BaseFrameWriter::HeaderArea);
    w().writeWelcome(c);
    EXPECT_EQ(tc.expected, body()) << "peer " << tc.peer;
  }
}

TEST_F(WriterTest, ResponseIsReInviteBeforeAWelcome) {
  // A new session's untouched peer version already gives reInvite. The negative status must keep
  // its sign.
  w().writeResponse(-3, "a<b");
  EXPECT_EQ("<reInvite status=\"-3\">a&lt;b</reInvite>", body());
  session.getWriter()->text.resize(XFL::BaseFrameWriter::HeaderArea);
  // The last version that still gets reInvite; 65537, tried next, is the first to get response.
  session.peerVersion = 65536;
  w().writeResponse(200, "");
  EXPECT_EQ("<reInvite status=\"200\"></reInvite>", body());
  session.getWriter()->text.resize(XFL::BaseFrameWriter::HeaderArea);
  session.peerVersion = 65537;
  w().writeResponse(-3, "v=0");
  EXPECT_EQ("<response status=\"-3\">v=0</response>", body());
}

TEST_F(WriterTest, TextCommands) {
  // The buffer is not cut back between these calls, so the single comparison also proves that
  // commands are appended in call order with nothing between them.
  w().writeInvite("c=IN IP4 1.2.3.4\n'x'");
  w().writeMessage("RT \"a\" & b");
  // Element text of vqr escapes only the angle brackets and the ampersand; its quotes and
  // apostrophe stay as they are, unlike in invite and message.
  w().writeVQR("{\"k\":\"<&>'\"}");
  w().writeStop("user hang-up");
  // A null reason must give the same empty attribute as an empty string would.
  w().writeStop(nullptr);
  w().writeVideoCfg(3, "s&1", "\"t\"");
  w().writeVideoCmd(4000000000u, "go");
  EXPECT_EQ("<invite>c=IN IP4 1.2.3.4\n&apos;x&apos;</invite>"
            "<message>RT &quot;a&quot; &amp; b</message>"
            "<vqr>{\"k\":\"&lt;&amp;&gt;'\"}</vqr>"
            "<stoped reason=\"user hang-up\" />"
            "<stoped reason=\"\" />"
            "<video-cfg version=\"3\" streams=\"s&amp;1\" slots=\"&quot;t&quot;\" />"
            "<video-cmd version=\"4000000000\" cmd=\"go\" />",
            body());
}

TEST_F(WriterTest, ChatMessageVariants) {
  const struct {
    // Initialised by position: fromSID, fromName, toSID, text, meta. Each part is written only if
    // it is not empty, so a record of five empty strings leaves a bare chatmsg element.
    ChatMessage msg;
    const char* expected;
  } cases[] = {
      {{"", "", "", "hi", ""}, "<chatmsg><text>hi</text></chatmsg>"},
      {{"", "", "", "", ""}, "<chatmsg></chatmsg>"},
      {{"1", "", "", "", "m<"}, "<chatmsg fromSID=\"1\"><meta>m&lt;</meta></chatmsg>"},
      {{"1", "Ann & Bo", "2", "a", "b"},
       "<chatmsg fromSID=\"1\" fromName=\"Ann &amp; Bo\" toSID=\"2\"><text>a</text>"
       "<meta>b</meta></chatmsg>"},
      {{"", "", "9", "", ""}, "<chatmsg toSID=\"9\"></chatmsg>"},
  };
  for (const auto& tc : cases) {
    session.getWriter()->text.resize(XFL::BaseFrameWriter::HeaderArea);
    w().writeChatMessage(tc.msg);
    EXPECT_EQ(tc.expected, body());
  }
}

TEST(WS2SIPAppend, UIntDecimal) {
  // The leading x shows that digits are added behind existing text. Zero must still give one
  // digit, and 4294967295 is the largest 32-bit value.
  std::string s = "x";
  WS2SIP::appendUInt(s, 0);
  WS2SIP::appendUInt(s, 4294967295u);
  EXPECT_EQ("x04294967295", s);
}

// The pending buffer (header area included) is closed as a frame once it is
// longer than 24,576 bytes: 24,577 flushes first, 24,576 does not.
TEST(WS2SIPWriter, FlushesAbove24576Bytes) {
  // A server session: its frames are not masked, so the bytes can be read.
  NoListener listener;
  WS2SIP::Session session(false, &listener);
  auto& text = session.getWriter()->text;
  // The size already counts the header area, so the fill brings the whole buffer to exactly 24576
  // whatever the header takes.
  text.append(24576 - text.size(), 'a');
  ASSERT_EQ(24576u, text.size());
  // The limit is checked before the command is added: the buffer ends up above 24576 here, yet no
  // frame is closed.
  session.frameWriter().writeMessage("m");
  EXPECT_EQ(0u, session.outFrames);
  EXPECT_EQ(0u, session.lastOutId);

  // Removes the first filling and its command, so that the next write starts from exactly 24577
  // bytes.
  text.resize(XFL::BaseFrameWriter::HeaderArea);
  text.append(24577 - text.size(), 'b');
  session.frameWriter().writeMessage("n");
  // Must stop the test on failure, because outTail is dereferenced below.
  ASSERT_EQ(1u, session.outFrames);
  EXPECT_EQ(1u, session.lastOutId);
  const auto b = session.getWriter()->body();
  EXPECT_EQ("<message>n</message>", std::string(b.data(), b.length()));
  // The closed frame holds the earlier text, not the new command.
  const XFL::OutFrame* f = session.outTail;
  // Searched for fragments rather than compared whole, so any header bytes ahead of the XML do not
  // matter.
  const std::string bytes(f->data(), f->bufferSize());
  EXPECT_NE(std::string::npos, bytes.find("<frame id=\"1\" ack=\"0\">bbbb"));
  EXPECT_NE(std::string::npos, bytes.find("bbbb</frame>"));
  EXPECT_EQ(std::string::npos, bytes.find("<message>n"));
}

} // namespace
