// The soft-phone codec: writer goldens written by hand from the element
// tables, reader cases from hand-written frames, and the session's
// acknowledgement and frame-size rules.

#include "SPP/FrameParser.h"
#include "SPP/Misc.h"
#include "SppRecorder.h"
#include "XFL/OutFrame.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace {

using spptest::Recorder;

class SppWriter : public ::testing::Test {
protected:
  SppWriter() : session(true, &rec) {}
  std::string body() {
    const auto b = session.getWriter()->body();
    std::string s(b.data(), b.length());
    session.getWriter()->text.assign(XFL::BaseFrameWriter::HeaderArea, ' ');
    return s;
  }
  SPP::FrameWriter& w() { return session.frameWriter(); }
  Recorder rec;
  SPP::Session session;
};

TEST_F(SppWriter, GoldenTexts) {
  struct Case {
    std::function<void(SPP::FrameWriter&)> write;
    const char* text;
  };
  SPP::HelloCmd hello;
  hello.version = 3;
  hello.myName = "Ann";
  hello.subscriptionId = "s1";
  hello.subscriptionToken = "t&1";
  hello.app = "desk";
  hello.ua = "UA/1";
  SPP::WelcomeCmd welcome;
  welcome.sid = "S";
  welcome.key = "K";
  welcome.sbc = "b";
  welcome.confDID = "d";
  welcome.ioTimeout = 30;
  welcome.sessionWaitTime = 60;
  welcome.version = 1;
  SPP::CallInfo c1;
  c1.id = 7;
  c1.dir = SPP::DirIn;
  c1.status = static_cast<SPP::CallStatus>(5);
  SPP::CallInfo c2;
  c2.id = 18446744073709551615ull;
  c2.dir = SPP::DirOut;
  c2.status = SPP::CSFinished;
  c2.local = "1";
  c2.remote = "2";
  c2.remoteName = "R";
  c2.remoteProfile = "p";
  c2.destination = "vmail:";
  c2.reason = "busy";
  SPP::HistoryItem h;
  h.id = 1;
  h.mtime = 2;
  h.isNew = true;
  h.status = -1;
  h.startTime = 3;
  h.answerMS = -5;
  h.stopMS = 6;
  h.local = "a";
  h.remote = "b";
  SPP::VoiceMail vm;
  vm.id = "v1";
  vm.caller = "c";
  vm.callerName = "n";
  vm.callId = 4;
  vm.callTime = 5;
  vm.duration = 6;
  vm.url = "u";
  SPP::Recording r;
  r.id = "r";
  r.callId = 1;
  r.remote = "2";
  r.remoteName = "N";
  r.startTime = 3;
  r.duration = 4;
  r.url = "u";
  SPP::SMSMessage s1;
  s1.id = "m";
  s1.local = "l";
  s1.remote = "r";
  s1.status = 1;
  s1.startTime = 2;
  s1.stopTime = 3;
  s1.text = "hi <b>";
  s1.live = true;
  SPP::SMSMessage s2;
  s2.id = "m";
  s2.local = "l";
  s2.remote = "r";
  s2.dir = SPP::DirOut;
  s2.isNew = true;
  s2.media = {"a", "b"};
  SPP::LookupRequest lq;
  lq.request = "155";
  lq.profile = true;
  SPP::LookupResponse lr;
  lr.id = "1";
  lr.request = "r";
  lr.smsPrice = "0.01";
  SPP::LookupResponse lr0;
  lr0.request = "r";
  lr0.response = "x\"y";
  lr0.name = "N";

  const std::vector<Case> cases = {
      {[&](auto& w) { w.writeHello(hello); },
       "<hello myName=\"Ann\" subscriptionId=\"s1\" subscriptionToken=\"t&amp;1\" app=\"desk\" "
       "version=\"3\" ua=\"UA/1\"/>"},
      {[&](auto& w) { w.writeHello(SPP::HelloCmd()); }, "<hello version=\"0\"/>"},
      {[&](auto& w) { w.writeWelcome(welcome); },
       "<welcome sid=\"S\" key=\"K\" myURL=\"\" sbc=\"b\" confDID=\"d\" ioTimeout=\"30\" "
       "sessionWaitTime=\"60\" version=\"1\"/>"},
      {[&](auto& w) { w.writeRefer(""); }, "<refer/>"},
      {[&](auto& w) { w.writeRefer("wss://x/a?b=1&c=2"); },
       "<refer url=\"wss://x/a?b=1&amp;c=2\"/>"},
      {[&](auto& w) { w.writeRegister("15551234567"); }, "<register phone=\"15551234567\"/>"},
      {[&](auto& w) { w.writeRegistered("1"); }, "<registered phone=\"1\"/>"},
      {[&](auto& w) { w.writeReady(""); }, "<ready phone=\"\"/>"},
      {[&](auto& w) { w.writeSubscriptionChanged(); }, "<subscription-changed />"},
      {[&](auto& w) {
         w.writeDevice(SPP::DeviceInfo{"a", "u", "", "v'"});
       },
       "<device appId=\"a\" appUID=\"u\" stdToken=\"\" voipToken=\"v&apos;\"/>"},
      {[&](auto& w) { w.writeCallInfo(c1); }, "<call id=\"7\" dir=\"in\"/>"},
      {[&](auto& w) { w.writeCallInfo(c2); },
       "<call id=\"18446744073709551615\" dir=\"out\" status=\"finished\" local=\"1\" "
       "remote=\"2\" remoteName=\"R\" remoteProfile=\"p\" destination=\"vmail:\" "
       "reason=\"busy\"/>"},
      {[&](auto& w) {
         w.writeStartCall(SPP::StartCall{"1", "2", ""});
       },
       "<start-call phone=\"1\" to=\"2\"/>"},
      {[&](auto& w) {
         w.writeStartCall(SPP::StartCall{"", "2", "gcconf:5"});
       },
       "<start-call phone=\"\" to=\"2\" destination=\"gcconf:5\"/>"},
      {[&](auto& w) {
         w.writeAcceptCall(SPP::AcceptCall{9, "1", ""});
       },
       "<accept-call phone=\"1\" id=\"9\" destination=\"\"/>"},
      {[&](auto& w) {
         w.writeTransfer(SPP::TransferCall{3, 0, "5"});
       },
       "<transfer-call callId=\"3\" toNumber=\"5\"/>"},
      {[&](auto& w) {
         w.writeTransfer(SPP::TransferCall{3, 4, ""});
       },
       "<transfer-call callId=\"3\" toCall=\"4\"/>"},
      {[&](auto& w) {
         w.writeDropCall(SPP::DropCall{9, "1"});
       },
       "<drop-call phone=\"1\" id=\"9\"/>"},
      {[&](auto& w) {
         w.writeDetachCall(SPP::DropCall{9, "1"});
       },
       "<detach-call phone=\"1\" id=\"9\"/>"},
      {[&](auto& w) { w.writeHistoryRequest(0, 50); }, "<history-load from=\"0\" limit=\"50\"/>"},
      {[&](auto& w) { w.writeHistoryItem(h); },
       "<history-item id=\"1\" mtime=\"2\" new=\"yes\" dir=\"out\" local=\"a\" remote=\"b\" "
       "remoteName=\"\" status=\"-1\" destination=\"\" startTime=\"3\" answerMS=\"-5\" "
       "stopMS=\"6\"/>"},
      {[&](auto& w) { w.writeHistoryLoadStatus(9, 2); },
       "<history-load-status lastMTime=\"9\" count=\"2\"/>"},
      {[&](auto& w) { w.writeCHIMarkOld(5); }, "<chi-mark-old callId=\"5\"/>"},
      {[&](auto& w) { w.writeCHIDelete(6); }, "<chi-delete callId=\"6\"/>"},
      {[&](auto& w) { w.writeCHIClear(7); }, "<chi-clear mtime=\"7\"/>"},
      {[&](auto& w) { w.writeVMailLoad(20); }, "<vmail-load limit=\"20\"/>"},
      {[&](auto& w) { w.writeVoiceMail(vm); },
       "<voice-mail id=\"v1\" new=\"yes\" caller=\"c\" callerName=\"n\" callId=\"4\" "
       "callTime=\"5\" duration=\"6\" url=\"u\"/>"},
      {[&](auto& w) { w.writeVMListEnd(2, 7); }, "<vml-end count=\"2\" mtime=\"7\"/>"},
      {[&](auto& w) { w.writeVMMarkOld("a"); }, "<vm-mark-old id=\"a\"/>"},
      {[&](auto& w) { w.writeVMDelete("a"); }, "<vm-delete id=\"a\"/>"},
      {[&](auto& w) { w.writeVMDeleteAll(); }, "<vm-delete-all />"},
      {[&](auto& w) { w.writeRecLoad(3); }, "<rec-load limit=\"3\"/>"},
      {[&](auto& w) { w.writeRecording(r); },
       "<recording id=\"r\" callId=\"1\" remote=\"2\" remoteName=\"N\" startTime=\"3\" "
       "duration=\"4\" url=\"u\"/>"},
      {[&](auto& w) { w.writeRecListEnd(1, 2); }, "<rec-list-end count=\"1\" mtime=\"2\"/>"},
      {[&](auto& w) { w.writeRecDelete("x"); }, "<rec-delete id=\"x\"/>"},
      {[&](auto& w) { w.writeRecDeleteAll(); }, "<rec-delete-all />"},
      {[&](auto& w) { w.writeLoadRecentChats(30); }, "<load-recent-chats limit=\"30\"/>"},
      {[&](auto& w) { w.writeLoadChatHistory("1", 50); },
       "<load-chat-history remote=\"1\" limit=\"50\"/>"},
      {[&](auto& w) { w.writeChat("1", 2); }, "<chat remote=\"1\" lastTime=\"2\"/>"},
      {[&](auto& w) { w.writeChatListEnd(1, 2); }, "<chat-list-end count=\"1\" lastTime=\"2\"/>"},
      {[&](auto& w) { w.writeSMS(s1); },
       "<sms id=\"m\" local=\"l\" remote=\"r\" status=\"1\" startTime=\"2\" stopTime=\"3\" "
       "text=\"hi &lt;b&gt;\" live=\"yes\"/>"},
      {[&](auto& w) { w.writeSMS(s2); },
       "<sms id=\"m\" local=\"l\" remote=\"r\" dir=\"out\" status=\"0\" startTime=\"0\" "
       "stopTime=\"0\" text=\"\" new=\"yes\"><media url=\"a\"/><media url=\"b\"/></sms>"},
      {[&](auto& w) { w.writeChatHistoryEnd("1", 2, 3); },
       "<chat-history-end remote=\"1\" count=\"2\" lastTime=\"3\"/>"},
      {[&](auto& w) { w.writeSendSMS("1", "t", ""); }, "<send-sms remote=\"1\" text=\"t\"/>"},
      {[&](auto& w) { w.writeSendSMS("1", "", "http://m"); },
       "<send-sms remote=\"1\" text=\"\" url=\"http://m\"/>"},
      {[&](auto& w) { w.writeMarkSMS("i", "1"); }, "<mark-sms id=\"i\" remote=\"1\"/>"},
      {[&](auto& w) { w.writeDeleteSMS("", "1"); }, "<delete-sms id=\"\" phone=\"1\"/>"},
      {[&](auto& w) { w.writeNumberLookupRequest(lq); },
       "<number-lookup request=\"155\" profile=\"yes\"/>"},
      {[&](auto& w) { w.writeNumberLookupResponse(lr); },
       "<number-lookup id=\"1\" request=\"r\" response=\"\" "
       "price=\"{&quot;call_price&quot;:&quot;&quot;,&quot;sms_price&quot;:&quot;0.01&quot;}\"/>"},
      {[&](auto& w) { w.writeNumberLookupResponse(lr0); },
       "<number-lookup request=\"r\" response=\"x&quot;y\" name=\"N\"/>"},
      {[&](auto& w) { w.writeBye(nullptr); }, "<bye/>"},
      {[&](auto& w) { w.writeBye(""); }, "<bye reason=\"\"/>"},
      {[&](auto& w) { w.writeBye("a<b"); }, "<bye reason=\"a&lt;b\"/>"},
  };
  for (const auto& c : cases) {
    c.write(w());
    EXPECT_EQ(c.text, body());
  }
}

// A frame past the limit is sent before the next command; the command that
// crossed the limit travels in it.
TEST_F(SppWriter, FlushesPastTheFrameLimit) {
  std::string big(300, 'x');
  unsigned writes = 0;
  while (session.getWriter()->text.size() <= SPP::FrameWriter::FlushThreshold) {
    w().writeRefer(big);
    ++writes;
  }
  EXPECT_EQ(0u, session.lastOutId);
  w().writeRegister("1");
  EXPECT_EQ(1u, session.lastOutId);
  EXPECT_EQ("<register phone=\"1\"/>", body());
  ASSERT_NE(nullptr, session.outHead);
  EXPECT_GT(writes, 70u);
}

// --- reader ---------------------------------------------------------------------

std::vector<std::string> readFrame(const std::string& body, bool* threw = nullptr,
                                   Recorder* keep = nullptr) {
  Recorder local;
  Recorder& rec = keep ? *keep : local;
  SPP::Session session(true, &rec);
  std::string frame = "<frame id=\"1\" ack=\"0\">" + body + "</frame>";
  try {
    session.getParser()->parseFrame(&frame[0], static_cast<unsigned>(frame.size()));
    if (threw) *threw = false;
  } catch (const std::exception&) {
    if (threw) *threw = true;
  }
  return rec.calls.lines();
}

TEST(SppReader, Cases) {
  const struct {
    const char* in;
    std::vector<std::string> out;
  } cases[] = {
      {"<history-load/>", {"history-load 0 50"}},
      {"<history-load from=\"12\" limit=\"3\"/>", {"history-load 12 3"}},
      {"<load-chat-history remote=\"1\"/>", {"load-chat-history 1 50"}},
      {"<transfer-call callId=\"4\"/>", {"transfer-call 4 0 "}},
      {"<vmail-load limit=\"9\"/><rec-load limit=\"x\"/><load-recent-chats limit=\"\"/>",
       {"vmail-load", "rec-load", "load-recent-chats"}},
      {"<call id=\"5\" status=\"held\" dir=\"sideways\"/>", {"call 5 dir=0 st=0      "}},
      {"<call id=\"5\" status=\"established\" dir=\"in\" remote=\"2\" destination=\"cconf:1\"/>",
       {"call 5 dir=1 st=4  2   cconf:1 "}},
      {"<call id=\"5\" status=\"finished\" dir=\"out\"/>", {"call 5 dir=2 st=6      "}},
      {"<sms id=\"1\" local=\"2\" remote=\"3\" dir=\"OUT\" status=\"0\" startTime=\"1\" "
       "stopTime=\"2\" text=\"a&amp;b\"/>",
       {"sms 1 2 3 dir=2 st=0 1 2 text=a&b reason= live=0 new=0 media="}},
      {"<sms id=\"1\" local=\"2\" remote=\"3\" dir=\"in\" status=\"-2\" startTime=\"1\" "
       "stopTime=\"2\" text=\"\" live=\"yes\" new=\"yes\"><media url=\"a\"/><x><media "
       "url=\"q\"/></x><media url=\"\"/><media url=\"b\"><deep/></media></sms>",
       {"sms 1 2 3 dir=1 st=-2 1 2 text= reason= live=1 new=1 media=[a][b]"}},
      {"<sms id=\"1\" local=\"2\" remote=\"3\" status=\"0\" startTime=\"1\" stopTime=\"2\" "
       "text=\"\"/>",
       {"sms 1 2 3 dir=0 st=0 1 2 text= reason= live=0 new=0 media="}},
      {"<accept-call phone=\"9\" id=\"3\" destination=\"d\"/><drop-call phone=\"9\" id=\"4\"/>"
       "<detach-call id=\"5\"/>",
       {"accept-call 3 d", "drop-call 4", "detach-call 5"}},
      {"<voice-mail id=\"v\" caller=\"c\" callerName=\"n\" callId=\"1\" callTime=\"2\" "
       "duration=\"3\" url=\"u\"/>",
       {"voice-mail v new=0 c n 1 2 3 u ts= tu="}},
      {"<history-item id=\"1\" mtime=\"2\" new=\"yes\" dir=\"in\" local=\"a\" remote=\"b\" "
       "status=\"-3\" destination=\"\" startTime=\"4\" answerMS=\"\" stopMS=\" 6\"/>",
       {"history-item 1 2 new=1 dir=1 st=-3 start=4 ans=0 stop=6 a b  "}},
      {"<history-load-status lastMTime=\"77\" count=\"3\"/>", {"history-load-status 3 77"}},
      {"<number-lookup id=\"1\" request=\"r\" profile=\"yes\"/>", {"lookup-request 1 r  1 0"}},
      {"<welcome sid=\"s\" key=\"k\" sbc=\"b\" confDID=\"d\" ioTimeout=\"30\" "
       "sessionWaitTime=\"60\" version=\"2\"/><number-lookup id=\"1\" request=\"r\" "
       "response=\"x\" price=\"{&quot;call_price&quot;:&quot;0.1&quot;}\"/>",
       {"welcome v=2 sid=s key=k url= sbc=b did=d io=30 wait=60",
        "lookup-response 1 r x    call=0.1 sms= "}},
      {"<welcome sid=\"s\" key=\"k\" sbc=\"b\" confDID=\"d\" ioTimeout=\"30\" "
       "sessionWaitTime=\"60\" version=\"2\"/><hello/><number-lookup request=\"r\"/>",
       {"welcome v=2 sid=s key=k url= sbc=b did=d io=30 wait=60",
        "hello v=0 name= sub= tok= app= ua=", "lookup-request  r  0 0"}},
      {"<welcome sid=\"s\" key=\"k\" sbc=\"b\" confDID=\"d\" ioTimeout=\"1\" "
       "sessionWaitTime=\"1\" version=\"1\"/><number-lookup request=\"r\" price=\"{bad\"/>",
       {"welcome v=1 sid=s key=k url= sbc=b did=d io=1 wait=1",
        "lookup-response  r     call= sms= "}},
      {"<ready phone=\"1\"/><unknown a=\"1\"><ready phone=\"x\"/></unknown><bye/>",
       {"ready 1", "bye []"}},
      {"<chat remote=\"1\" lastTime=\"2\"><child/>text</chat><chat-list-end count=\"1\" "
       "lastTime=\"2\"/>",
       {"chat 1 2", "chat-list-end 1 2"}},
      // Malformed elements are skipped, the rest of the frame is read.
      {"<ready/><registered phone=\"1\"/>", {"registered 1"}},
      {"<chat remote=\"1\" lastTime=\"1x\"/><chi-clear mtime=\"5\"/>", {"chi-clear 5"}},
      {"<history-item id=\"1\"/><vm-delete id=\"a\"/>", {"vm-delete a"}},
      {"<sms id=\"1\"><media url=\"a\"/></sms><rec-delete id=\"b\"/>", {"rec-delete b"}},
      {"<history-item id=\"1\" mtime=\"2\" new=\"maybe\" local=\"a\" remote=\"b\" status=\"0\" "
       "destination=\"\" startTime=\"4\" answerMS=\"0\" stopMS=\"0\"/><vm-mark-old id=\"z\"/>",
       {"vm-mark-old z"}},
      {"<device appId=\"a\" appUID=\"b\"/><subscription-changed />",
       {"device a b  ", "subscription-changed"}},
      {"<refer/><refer url=\"wss://h/p\"/>", {"refer ", "refer wss://h/p"}},
  };
  for (const auto& c : cases) {
    bool threw = true;
    EXPECT_EQ(c.out, readFrame(c.in, &threw)) << c.in;
    EXPECT_FALSE(threw) << c.in;
  }
}

// A malformed welcome still fails the connection; its role flag is set.
TEST(SppReader, MalformedWelcomeFailsTheFrame) {
  for (const char* in : {"<welcome key=\"k\" sbc=\"b\" confDID=\"d\" ioTimeout=\"1\" "
                         "sessionWaitTime=\"1\" version=\"1\"/><ready phone=\"1\"/>",
                         "<welcome sid=\"s\" key=\"k\" sbc=\"b\" confDID=\"d\" ioTimeout=\"1\" "
                         "sessionWaitTime=\"1\" version=\"1a\"/>"}) {
    Recorder rec;
    SPP::Session session(true, &rec);
    std::string frame = std::string("<frame id=\"1\" ack=\"0\">") + in + "</frame>";
    EXPECT_ANY_THROW(
        session.getParser()->parseFrame(&frame[0], static_cast<unsigned>(frame.size())));
    EXPECT_EQ(0u, rec.calls.size()) << in;
    EXPECT_TRUE(session.frameParser().welcomed);
  }
}

// An sms cut off before its end tag is not delivered.
TEST(SppReader, CutFrameDeliversNoSMS) {
  Recorder rec;
  SPP::Session session(true, &rec);
  std::string frame = "<frame id=\"1\" ack=\"0\"><ready phone=\"1\"/><sms id=\"1\" local=\"2\" "
                      "remote=\"3\" status=\"0\" startTime=\"1\" stopTime=\"2\" text=\"\">"
                      "<media url=\"a\"/>";
  try {
    session.getParser()->parseFrame(&frame[0], static_cast<unsigned>(frame.size()));
  } catch (const std::exception&) {
  }
  EXPECT_EQ(std::vector<std::string>{"ready 1"}, rec.calls.lines());
}

// Every writer's output reads back into the same record.
TEST(SppReader, WrittenRecordsReadBack) {
  Recorder out;
  SPP::Session writer(false, &out);
  SPP::FrameWriter& w = writer.frameWriter();
  SPP::SMSMessage m;
  m.id = "i\"1";
  m.local = "<l>";
  m.remote = "'r'";
  m.dir = SPP::DirIn;
  m.status = -7;
  m.startTime = 4000000000u;
  m.stopTime = 1;
  m.text = "a & b";
  m.reason = "r";
  m.media = {"http://a?x=1&y=2", "b"};
  w.writeSMS(m);
  SPP::VoiceMail v;
  v.id = "v";
  v.caller = "c";
  v.callerName = "n";
  v.url = "u";
  v.isNew = false;
  w.writeVoiceMail(v);
  SPP::LookupResponse r;
  r.request = "q";
  r.callPrice = "1\"2";
  r.smsPrice = "\\";
  w.writeNumberLookupResponse(r);
  const auto b = writer.getWriter()->body();
  Recorder rec;
  SPP::Session reader(true, &rec);
  reader.frameParser().welcomed = true;
  std::string frame = "<frame id=\"1\" ack=\"0\">" + std::string(b.data(), b.length()) + "</frame>";
  reader.getParser()->parseFrame(&frame[0], static_cast<unsigned>(frame.size()));
  EXPECT_EQ(
      (std::vector<std::string>{
          "sms i\"1 <l> 'r' dir=1 st=-7 4000000000 1 text=a & b reason=r live=0 new=0 "
          "media=[http://a?x=1&y=2][b]",
          "voice-mail v new=0 c n 0 0 0 u ts= tu=", "lookup-response  q     call=1\"2 sms=\\ "}),
      rec.calls.lines());
}

// The client hears each acknowledgement and sends none; a server session
// answers it instead and leaves its listener alone.
TEST(SppSession, Acknowledgements) {
  for (bool client : {true, false}) {
    Recorder rec;
    SPP::Session s(client, &rec);
    s.frameWriter().writeReady("1");
    s.frameWriter().doFlush();
    ASSERT_EQ(1u, s.outFrames);
    std::string ack = "<ack lrfId=\"1\"/>";
    s.getParser()->parseFrame(&ack[0], static_cast<unsigned>(ack.size()));
    EXPECT_EQ(0u, s.outFrames);
    EXPECT_EQ(client ? 1u : 0u, rec.acks.size());
  }
}

// Default handlers log and do nothing; the parser works without a listener.
TEST(SppSession, DefaultListener) {
  SPP::FrameParserListener plain;
  SPP::Session s(true, &plain);
  std::string frame = "<frame id=\"1\" ack=\"0\"><hello/><rec-list-end count=\"1\" mtime=\"2\"/>"
                      "<number-lookup request=\"1\"/></frame>";
  EXPECT_NO_THROW(s.getParser()->parseFrame(&frame[0], static_cast<unsigned>(frame.size())));
  EXPECT_EQ(1u, s.lastInId);
  SPP::Session none(true, nullptr);
  EXPECT_NO_THROW(none.getParser()->parseFrame(&frame[0], static_cast<unsigned>(frame.size())));
}

} // namespace
