// What the soft-phone writer puts on the wire for numbers and text: a number
// is reduced to what a number holds (a NUL cannot cut it, a separator or a
// stray byte cannot change it), and text with a control byte that XML 1.0
// forbids is refused with a clear error, leaving the frame as it was.

#include "SPP/Misc.h"
#include "SppRecorder.h"

#include "Exception/Exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace std::string_literals;

class PhoneNumberWire : public ::testing::Test {
protected:
  PhoneNumberWire() : session(true, &rec) {}
  std::string body() {
    const auto b = session.getWriter()->body();
    return std::string(b.data(), b.length());
  }
  void clear() { session.getWriter()->text.assign(XFL::BaseFrameWriter::HeaderArea, ' '); }
  SPP::FrameWriter& w() { return session.frameWriter(); }
  spptest::Recorder rec;
  SPP::Session session;
};

struct NumberCase {
  std::string given;
  std::string written;
};

const NumberCase numberCases[] = {
    {"15551234567", "15551234567"},
    {"5550100\0"
     "999"s,
     "5550100999"},
    {"+1 (555) 010-0999", "+15550100999"},
    {"555.010.0999", "5550100999"},
    {"*67 555 0100#", "*675550100#"},
    {"555\x07"
     "0100\x1b[K",
     "5550100"},
    {"1-800-FLOWERS", "1800"},
    {"12+34", "1234"},
    {"++1", "+1"},
    {"5550100\r\n<x/>\"", "5550100"},
    {"", ""},
};

// Every attribute that carries a phone number, in each command the client
// writes (and the two the service writes with the same attribute).
TEST_F(PhoneNumberWire, NumbersAreReducedBeforeTheyAreWritten) {
  struct Field {
    const char* name;
    std::function<void(SPP::FrameWriter&, const std::string&)> write;
    std::function<std::string(const std::string&)> expected;
  };
  const Field fields[] = {
      {"register", [](SPP::FrameWriter& w, const std::string& n) { w.writeRegister(n); },
       [](const std::string& n) { return "<register phone=\"" + n + "\"/>"; }},
      {"registered", [](SPP::FrameWriter& w, const std::string& n) { w.writeRegistered(n); },
       [](const std::string& n) { return "<registered phone=\"" + n + "\"/>"; }},
      {"ready", [](SPP::FrameWriter& w, const std::string& n) { w.writeReady(n); },
       [](const std::string& n) { return "<ready phone=\"" + n + "\"/>"; }},
      {"start-call to",
       [](SPP::FrameWriter& w, const std::string& n) {
         SPP::StartCall c;
         c.phone = "15550001111";
         c.to = n;
         c.destination = "cconf:1";
         w.writeStartCall(c);
       },
       [](const std::string& n) {
         return "<start-call phone=\"15550001111\" to=\"" + n + "\" destination=\"cconf:1\"/>";
       }},
      {"start-call phone",
       [](SPP::FrameWriter& w, const std::string& n) {
         SPP::StartCall c;
         c.phone = n;
         c.to = "2";
         w.writeStartCall(c);
       },
       [](const std::string& n) { return "<start-call phone=\"" + n + "\" to=\"2\"/>"; }},
      {"accept-call",
       [](SPP::FrameWriter& w, const std::string& n) {
         SPP::AcceptCall c;
         c.id = 4;
         c.phone = n;
         c.destination = "d";
         w.writeAcceptCall(c);
       },
       [](const std::string& n) {
         return "<accept-call phone=\"" + n + "\" id=\"4\" destination=\"d\"/>";
       }},
      {"transfer-call",
       [](SPP::FrameWriter& w, const std::string& n) {
         SPP::TransferCall t;
         t.callId = 9;
         t.toNumber = n;
         w.writeTransfer(t);
       },
       [](const std::string& n) {
         return "<transfer-call callId=\"9\"" + (n.empty() ? "" : " toNumber=\"" + n + "\"") + "/>";
       }},
      {"drop-call",
       [](SPP::FrameWriter& w, const std::string& n) {
         w.writeDropCall(SPP::DropCall{5, n});
       },
       [](const std::string& n) { return "<drop-call phone=\"" + n + "\" id=\"5\"/>"; }},
      {"detach-call",
       [](SPP::FrameWriter& w, const std::string& n) {
         w.writeDetachCall(SPP::DropCall{6, n});
       },
       [](const std::string& n) { return "<detach-call phone=\"" + n + "\" id=\"6\"/>"; }},
      {"load-chat-history",
       [](SPP::FrameWriter& w, const std::string& n) { w.writeLoadChatHistory(n, 50); },
       [](const std::string& n) {
         return "<load-chat-history remote=\"" + n + "\" limit=\"50\"/>";
       }},
      {"send-sms", [](SPP::FrameWriter& w, const std::string& n) { w.writeSendSMS(n, "hi", ""); },
       [](const std::string& n) { return "<send-sms remote=\"" + n + "\" text=\"hi\"/>"; }},
      {"mark-sms", [](SPP::FrameWriter& w, const std::string& n) { w.writeMarkSMS("m1", n); },
       [](const std::string& n) { return "<mark-sms id=\"m1\" remote=\"" + n + "\"/>"; }},
      {"delete-sms", [](SPP::FrameWriter& w, const std::string& n) { w.writeDeleteSMS("", n); },
       [](const std::string& n) { return "<delete-sms id=\"\" phone=\"" + n + "\"/>"; }},
  };
  for (const Field& f : fields)
    for (const NumberCase& c : numberCases) {
      clear();
      f.write(w(), c.given);
      EXPECT_EQ(f.expected(c.written), body())
          << f.name << ", number of " << c.given.size() << " bytes";
    }
}

struct TextCase {
  const char* name;
  std::function<void(SPP::FrameWriter&, const std::string&)> write;
};

const TextCase textCases[] = {
    {"hello myName",
     [](SPP::FrameWriter& w, const std::string& t) {
       SPP::HelloCmd h;
       h.myName = t;
       w.writeHello(h);
     }},
    {"send-sms text",
     [](SPP::FrameWriter& w, const std::string& t) { w.writeSendSMS("1", t, ""); }},
    {"send-sms url",
     [](SPP::FrameWriter& w, const std::string& t) { w.writeSendSMS("1", "x", t); }},
    {"start-call destination",
     [](SPP::FrameWriter& w, const std::string& t) {
       SPP::StartCall c;
       c.to = "1";
       c.destination = t;
       w.writeStartCall(c);
     }},
    {"number-lookup request",
     [](SPP::FrameWriter& w, const std::string& t) {
       SPP::LookupRequest r;
       r.id = "q";
       r.request = t;
       w.writeNumberLookupRequest(r);
     }},
    {"device token",
     [](SPP::FrameWriter& w, const std::string& t) {
       SPP::DeviceInfo d;
       d.appId = "a";
       d.appUID = "u";
       d.stdToken = t;
       w.writeDevice(d);
     }},
    {"sms media",
     [](SPP::FrameWriter& w, const std::string& t) {
       SPP::SMSMessage m;
       m.id = "1";
       m.media = {"https://m/1", t};
       w.writeSMS(m);
     }},
    {"bye reason", [](SPP::FrameWriter& w, const std::string& t) { w.writeBye(t.c_str()); }},
};

// Each forbidden byte in each kind of text: the command is refused with an
// error naming the byte and the attribute, and the commands written before it
// in the same frame stay as they were.
TEST_F(PhoneNumberWire, ControlBytesInTextAreRefused) {
  for (const TextCase& c : textCases)
    for (int b = 1; b < 0x20; ++b) {
      if (b == '\t' || b == '\n' || b == '\r') continue;
      clear();
      w().writeMarkSMS("before", "1");
      const std::string before = body();
      const std::string t = "a" + std::string(1, static_cast<char>(b)) + "b";
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02x", b);
      try {
        c.write(w(), t);
        ADD_FAILURE() << c.name << " took byte " << hex;
      } catch (const Exception& e) {
        const std::string what = e.what();
        EXPECT_NE(std::string::npos, what.find(hex)) << what;
        EXPECT_NE(std::string::npos, what.find("not written")) << what;
      }
      EXPECT_EQ(before, body()) << c.name << " " << hex;
      w().writeMarkSMS("after", "2");
      EXPECT_EQ(before + "<mark-sms id=\"after\" remote=\"2\"/>", body()) << c.name;
    }
}

// A NUL in text is refused too (but for the bye reason, a C string, where it
// ends the text), instead of cutting the text where it stands.
TEST_F(PhoneNumberWire, NulInTextIsRefused) {
  for (const TextCase& c : textCases) {
    if (std::string(c.name) == "bye reason") continue;
    clear();
    EXPECT_THROW(c.write(w(), "abc\0def"s), Exception) << c.name;
    EXPECT_EQ("", body()) << c.name;
  }
}

// TAB, LF and CR are allowed in XML text and written as they are.
TEST_F(PhoneNumberWire, AllowedWhitespaceIsWritten) {
  clear();
  w().writeSendSMS("1", "line one\r\nline\ttwo", "");
  EXPECT_EQ("<send-sms remote=\"1\" text=\"line one\r\nline\ttwo\"/>", body());
}

} // namespace
