// Parser tables from hand-written XML: each received message and the
// listener calls (or the error) it must give.

#include "WS2SIP/FrameParser.h"
#include "WS2SIP/Misc.h"
#include "fuzz/Ws2sipFrameFuzzEntry.h"
#include "support/Corpus.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

namespace {

using WS2SIP::ChatMessage;
using WS2SIP::HelloCmd;
using WS2SIP::WelcomeCmd;

// Writes every call as one line of text.
class Recorder : public WS2SIP::FrameParserListener {
public:
  std::vector<std::string> calls;
  void onRedirect(const std::string& url) override { calls.push_back("redirect " + url); }
  void onHello(const HelloCmd& c) override {
    calls.push_back("hello v=" + std::to_string(c.version) + " to=" + c.toNumber +
                    " name=" + c.userName + " email=" + c.userEmail + " number=" + c.userNumber +
                    " token=" + c.userToken + " ua=" + c.ua + " rtp=" + (c.rtp ? "1" : "0") +
                    " chat=" + std::to_string(c.chat));
  }
  void onWelcome(const WelcomeCmd& c) override {
    calls.push_back("welcome v=" + std::to_string(c.version) + " sid=" + std::to_string(c.sid) +
                    " key=" + std::to_string(c.key) + " rtpKey=" + std::to_string(c.rtpKey) +
                    " sbc=" + c.sbcURL + " gw=" + c.gwURL + " vqr=" + c.vqr + " stun=" + c.stun);
  }
  void onInvite(const std::string& sdp) override { calls.push_back("invite " + sdp); }
  void onResponse(int status, const std::string& body) override {
    calls.push_back("response " + std::to_string(status) + " " + body);
  }
  void onMessage(const std::string& t) override { calls.push_back("message " + t); }
  void onChatMessage(const ChatMessage& m) override {
    calls.push_back("chat from=" + m.fromSID + " name=" + m.fromName + " to=" + m.toSID +
                    " text=" + m.text + " meta=" + m.meta);
  }
  void onStoped(const std::string& r) override { calls.push_back("stoped " + r); }
  void onConnectionReplaced() override { calls.push_back("replaced"); }
  void onDTMF(const std::string& e) override { calls.push_back("dtmf " + e); }
  void onASNMode(bool on) override { calls.push_back(std::string("asn ") + (on ? "1" : "0")); }
  void onKVXPresenter(bool paused) override {
    calls.push_back(std::string("kvxpresent ") + (paused ? "1" : "0"));
  }
  void onVQR(const std::string& r) override { calls.push_back("vqr " + r); }
  void onVideoCfg(unsigned v, const std::string& s, const std::string& sl) override {
    calls.push_back("video-cfg " + std::to_string(v) + " " + s + " " + sl);
  }
  void onVideoCmd(unsigned v, const std::string& c) override {
    calls.push_back("video-cmd " + std::to_string(v) + " " + c);
  }
};

std::string inFrame(const std::string& body, unsigned id = 1) {
  return "<frame id=\"" + std::to_string(id) + "\" ack=\"0\">" + body + "</frame>";
}

struct Case {
  const char* name;
  std::string xml;
  std::vector<std::string> calls;
  const char* error; // a part of the exception's text, or null
};

// Parses the message with a fresh client session; returns the error text.
std::string parse(const std::string& xml, Recorder& rec, WS2SIP::Session& session) {
  std::string copy = xml;
  try {
    session.getParser()->parseFrame(copy.empty() ? nullptr : &copy[0],
                                    static_cast<unsigned>(copy.size()));
  } catch (const std::exception& e) {
    return e.what();
  }
  (void)rec;
  return "";
}

void runCases(const std::vector<Case>& cases) {
  for (const auto& tc : cases) {
    Recorder rec;
    WS2SIP::Session session(true, &rec);
    const std::string err = parse(tc.xml, rec, session);
    if (tc.error)
      EXPECT_NE(std::string::npos, err.find(tc.error)) << tc.name << ": got [" << err << "]";
    else
      EXPECT_EQ("", err) << tc.name;
    EXPECT_EQ(tc.calls, rec.calls) << tc.name;
  }
}

TEST(WS2SIPParser, Hello) {
  runCases({
      {"current form above 65543",
       inFrame("<hello toNumber=\"899\" userName=\"A &amp; B\" userEmail=\"e\" userNumber=\"n\" "
               "userToken=\"t\" ua=\"u\" chat=\"on\" rtp=\"off\" version=\"65544\" />"),
       {"hello v=65544 to=899 name=A & B email=e number=n token=t ua=u rtp=0 chat=1"},
       nullptr},
      {"current form defaults",
       inFrame("<hello toNumber=\"1\" version=\"65545\"/>"),
       {"hello v=65545 to=1 name= email= number= token= ua= rtp=1 chat=3"},
       nullptr},
      {"older form at 65543",
       inFrame("<hello to=\"2\" fromName=\"f\" fromNumber=\"e\" version=\"65543\" chat=\"off\"/>"),
       {"hello v=65543 to=2 name=f email=e number= token= ua= rtp=1 chat=2"},
       nullptr},
      {"older form without a version; userNumber is not read",
       inFrame("<hello to=\"2\" fromName=\"f\" fromNumber=\"e\" userNumber=\"x\" chat=\"rt\"/>"),
       {"hello v=65536 to=2 name=f email=e number= token= ua= rtp=1 chat=3"},
       nullptr},
      {"older form misses fromNumber",
       inFrame("<hello to=\"2\" fromName=\"f\" version=\"65543\"/>"),
       {},
       "Not find attribute:fromNumber"},
      {"current form misses toNumber",
       inFrame("<hello version=\"65545\"/>"),
       {},
       "Not find attribute:toNumber"},
      {"bad rtp boolean",
       inFrame("<hello toNumber=\"1\" version=\"65545\" rtp=\"yes\"/>"),
       {},
       "Bad value"},
      {"attribute names are case-sensitive",
       inFrame("<hello ToNumber=\"1\" version=\"65545\"/>"),
       {},
       "Not find attribute:toNumber"},
  });
}

TEST(WS2SIPParser, Welcome) {
  runCases({
      {"current names",
       inFrame("<welcome sid=\"5\" key=\"6\" rtpKey=\"7\" gwURL=\"g\" sbcURL=\"s\" "
               "version=\"65545\" vqr=\"k-1\" stun=\"st\"/>"),
       {"welcome v=65545 sid=5 key=6 rtpKey=7 sbc=s gw=g vqr=k-1 stun=st"},
       nullptr},
      {"no rtpKey, no version",
       inFrame("<welcome sid=\"5\" key=\"6\"/>"),
       {"welcome v=65536 sid=5 key=6 rtpKey=6 sbc= gw= vqr= stun="},
       nullptr},
      {"older names only",
       inFrame("<welcome sid=\"5\" key=\"6\" mySBCURL=\"s\" gwDirectURL=\"g\" gwWEBPath=\"\"/>"),
       {"welcome v=65536 sid=5 key=6 rtpKey=6 sbc=s gw=g vqr= stun="},
       nullptr},
      {"gwURL without sbcURL ignores the older names",
       inFrame("<welcome sid=\"5\" key=\"6\" gwURL=\"g\" mySBCURL=\"s\"/>"),
       {"welcome v=65536 sid=5 key=6 rtpKey=6 sbc= gw=g vqr= stun="},
       nullptr},
      {"missing sid", inFrame("<welcome key=\"6\"/>"), {}, "Not find attribute:sid"},
      {"missing key", inFrame("<welcome sid=\"6\"/>"), {}, "Not find attribute:key"},
  });
}

TEST(WS2SIPParser, PeerVersionFollowsHelloAndWelcome) {
  Recorder rec;
  WS2SIP::Session session(false, &rec);
  EXPECT_EQ(0u, session.peerVersion);
  parse(inFrame("<hello toNumber=\"1\" version=\"65545\"/>"), rec, session);
  EXPECT_EQ(65545u, session.peerVersion);
  parse(inFrame("<welcome sid=\"1\" key=\"2\"/>", 2), rec, session);
  EXPECT_EQ(65536u, session.peerVersion);
  // The writer now takes the older response element.
  session.frameWriter().writeResponse(1, "");
  const auto b = session.getWriter()->body();
  EXPECT_EQ("<reInvite status=\"1\"></reInvite>", std::string(b.data(), b.length()));
}

TEST(WS2SIPParser, TextElements) {
  runCases({
      {"invite decodes entities",
       inFrame("<invite>a &lt; b &amp; &quot;c&quot;\nd</invite>"),
       {"invite a < b & \"c\"\nd"},
       nullptr},
      {"response with a negative status",
       inFrame("<response status=\"-3\">x</response>"),
       {"response -3 x"},
       nullptr},
      {"response without status",
       inFrame("<response>x</response>"),
       {},
       "Not find attribute:status"},
      {"reInvite is not read", inFrame("<reInvite status=\"1\">x</reInvite>"), {}, nullptr},
      {"message and vqr",
       inFrame("<message>RT 1</message><vqr>{&quot;a&quot;:1}</vqr>"),
       {"message RT 1", "vqr {\"a\":1}"},
       nullptr},
      {"empty invite", inFrame("<invite/>"), {"invite "}, nullptr},
      {"a child inside a text element is skipped",
       inFrame("<message>a<b>zz</b>c</message>"),
       {"message ac"},
       nullptr},
      {"text between commands is not collected",
       inFrame("junk<message>m</message>more<stoped reason=\"r\"/>"),
       {"message m", "stoped r"},
       nullptr},
  });
}

TEST(WS2SIPParser, ChatMessages) {
  runCases({
      {"attributes and both children",
       inFrame("<chatmsg fromSID=\"1\" fromName=\"A\" toSID=\"2\"><text>hi &amp; bye</text>"
               "<meta>m</meta></chatmsg>"),
       {"chat from=1 name=A to=2 text=hi & bye meta=m"},
       nullptr},
      {"unknown child still delivers text and meta",
       inFrame("<chatmsg><x a=\"1\"><y>q</y></x><text>t</text><meta>m</meta></chatmsg>"),
       {"chat from= name= to= text=t meta=m"},
       nullptr},
      {"text inside an unknown child is not read",
       inFrame("<chatmsg><x><text>no</text></x></chatmsg>"),
       {"chat from= name= to= text= meta="},
       nullptr},
      {"two text children append",
       inFrame("<chatmsg><text>a</text><text>b</text></chatmsg>"),
       {"chat from= name= to= text=ab meta="},
       nullptr},
      {"two chat messages in one frame",
       inFrame("<chatmsg><text>a</text></chatmsg><chatmsg fromSID=\"9\"/>"),
       {"chat from= name= to= text=a meta=", "chat from=9 name= to= text= meta="},
       nullptr},
  });
}

TEST(WS2SIPParser, OtherCommandsInFrame) {
  runCases({
      {"stoped, dtmf, asn, video",
       inFrame("<stoped reason=\"bye\"/><dtmf event=\"5\"/><asn mode=\"on\"/>"
               "<video-cfg version=\"1\" streams=\"s\" slots=\"t\"/>"
               "<video-cmd version=\"2\" cmd=\"c\"/>"),
       {"stoped bye", "dtmf 5", "asn 1", "video-cfg 1 s t", "video-cmd 2 c"},
       nullptr},
      {"stoped without reason", inFrame("<stoped/>"), {}, "Not find attribute:reason"},
      {"dtmf without event", inFrame("<dtmf/>"), {}, "Not find attribute:event"},
      {"asn with a bad mode", inFrame("<asn mode=\"ON\"/>"), {}, "Bad value"},
      {"video-cfg without slots",
       inFrame("<video-cfg version=\"1\" streams=\"s\"/>"),
       {},
       "Not find attribute:slots"},
      {"video-cmd without cmd",
       inFrame("<video-cmd version=\"1\"/>"),
       {},
       "Not find attribute:cmd"},
      {"unknown elements are skipped with their content",
       inFrame("<nope a=\"1\"><hello toNumber=\"x\"/></nope><dtmf event=\"1\"/>"),
       {"dtmf 1"},
       nullptr},
      {"element names are case-sensitive", inFrame("<DTMF event=\"1\"/>"), {}, nullptr},
      {"content of an empty command is ignored",
       inFrame("<dtmf event=\"2\"><dtmf event=\"3\"/></dtmf>"),
       {"dtmf 2"},
       nullptr},
      {"top-level-only commands are skipped inside a frame",
       inFrame("<replaced/><redirect url=\"u\"/><kvxpresent paused=\"on\"/>"),
       {},
       nullptr},
  });
}

TEST(WS2SIPParser, TopLevel) {
  runCases({
      {"replaced", "<replaced/>", {"replaced"}, nullptr},
      {"redirect",
       "<redirect url=\"wss://x/?a=1&amp;b=2\"/>",
       {"redirect wss://x/?a=1&b=2"},
       nullptr},
      {"redirect without url", "<redirect/>", {}, "Not find attribute:url"},
      {"kvxpresent on", "<kvxpresent paused=\"on\"/>", {"kvxpresent 1"}, nullptr},
      {"kvxpresent off", "<kvxpresent paused=\"off\"><x/></kvxpresent>", {"kvxpresent 0"}, nullptr},
      {"kvxpresent bad", "<kvxpresent paused=\"1\"/>", {}, "Bad value"},
      {"asn", "<asn mode=\"off\"/>", {"asn 0"}, nullptr},
      {"video and webmt are ignored", "<video a=\"1\"><b/></video>", {}, nullptr},
      {"webmt", "<webmt/>", {}, nullptr},
      {"unknown", "<welcome sid=\"1\" key=\"2\"/>", {}, nullptr},
      {"in-frame commands are not read at top level", "<hello toNumber=\"1\"/>", {}, nullptr},
  });
}

// The default listener operations only log.
TEST(WS2SIPParser, DefaultsOfTheListener) {
  struct Minimal : WS2SIP::FrameParserListener {
    unsigned n = 0;
    void onHello(const HelloCmd&) override { ++n; }
    void onWelcome(const WelcomeCmd&) override { ++n; }
    void onInvite(const std::string&) override { ++n; }
    void onResponse(int, const std::string&) override { ++n; }
    void onMessage(const std::string&) override { ++n; }
    void onChatMessage(const ChatMessage&) override { ++n; }
    void onStoped(const std::string&) override { ++n; }
    void onConnectionReplaced() override { ++n; }
    void onDTMF(const std::string&) override { ++n; }
    void onASNMode(bool) override { ++n; }
  } minimal;
  WS2SIP::Session session(true, &minimal);
  std::string a = "<redirect url=\"u\"/>";
  session.getParser()->parseFrame(&a[0], static_cast<unsigned>(a.size()));
  std::string b = inFrame("<video-cfg version=\"1\" streams=\"s\" slots=\"t\"/>"
                          "<video-cmd version=\"1\" cmd=\"c\"/><vqr>r</vqr>");
  session.getParser()->parseFrame(&b[0], static_cast<unsigned>(b.size()));
  std::string c = "<kvxpresent paused=\"on\"/>";
  session.getParser()->parseFrame(&c[0], static_cast<unsigned>(c.size()));
  EXPECT_EQ(0u, minimal.n);
}

// What the writer writes, the parser reads back (a server session writes
// welcome, a client session reads it).
TEST(WS2SIPParser, RoundTripThroughWriter) {
  Recorder rec;
  WS2SIP::Session reader(true, &rec);
  WS2SIP::Session writer(false, nullptr);
  writer.peerVersion = 65545;
  HelloCmd h;
  h.version = 65545;
  h.toNumber = "t<";
  h.userNumber = "n";
  h.userToken = "k'";
  h.ua = "u\"";
  h.rtp = false;
  h.chat = 2;
  writer.frameWriter().writeHello(h);
  WelcomeCmd w;
  w.version = 65545;
  w.sid = 1;
  w.key = 2;
  w.rtpKey = 3;
  w.sbcURL = "s&";
  writer.frameWriter().writeWelcome(w);
  writer.frameWriter().writeResponse(-3, "x&y");
  writer.frameWriter().writeChatMessage({"1", "A", "2", "<t>", "&m"});
  const auto body = writer.getWriter()->body();
  const std::string xml = inFrame(std::string(body.data(), body.length()));
  EXPECT_EQ("", parse(xml, rec, reader));
  const std::vector<std::string> expected = {
      "hello v=65545 to=t< name= email= number=n token=k' ua=u\" rtp=0 chat=2",
      "welcome v=65545 sid=1 key=2 rtpKey=3 sbc=s& gw= vqr= stun=",
      "response -3 x&y",
      "chat from=1 name=A to=2 text=<t> meta=&m",
  };
  EXPECT_EQ(expected, rec.calls);
}

bool fuzzRun(const std::string& data) {
  return vxfuzz::ws2sipFuzzOne(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

TEST(WS2SIPFuzzReplay, SeedCorpus) {
  const auto files = testsupport::fuzzCorpus("ws2sip_frame");
  for (const auto& f : files)
    EXPECT_TRUE(fuzzRun(f.second)) << f.first;
  EXPECT_GE(files.size(), 10u);
  std::string noise;
  for (int i = 0; i < 4096; ++i)
    noise += static_cast<char>((i * 131 + 7) % 256);
  EXPECT_TRUE(fuzzRun(noise));
}

} // namespace
