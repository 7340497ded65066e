// A number to dial that holds a control byte is refused where it is given:
// reduced to its digits it would dial another number ("\x1b[31m" adds 31, a
// NUL hides nothing). The caller gets an error naming the byte, no call is
// made and nothing reaches the service; the blanks, dashes, dots and
// brackets people write numbers with are still dropped.

#include "SpcTestClient.h"

#include "Exception/Exception.h"

#include <cstdio>

namespace {

using namespace spctest;
using namespace std::string_literals;

struct Refused {
  std::string number;
  unsigned char byte;
};

const Refused refused[] = {
    {"+1 555 0100\x1b[31m", 0x1b},
    {"5550100\0"
     "999"s,
     0x00},
    {"555\t0100", 0x09},
    {"5550100\r\n", 0x0d},
    {"\n5550100", 0x0a},
    {"555\x07"
     "0100",
     0x07},
    {"5550100\x7f", 0x7f},
    {"\x1f"
     "5550100",
     0x1f},
};

struct Kept {
  std::string number;
  std::string dialled;
};

const Kept kept[] = {
    {"+1 (555) 010-0999", "+15550100999"},
    {"555.010.0999", "5550100999"},
    {"555 0100", "5550100"},
};

std::string hexByte(unsigned char b) {
  char s[8];
  std::snprintf(s, sizeof s, "0x%02x", static_cast<unsigned>(b));
  return s;
}

class PhoneNumberControlBytes : public SpcServerTest {
protected:
  // The error the call gave, or "" when it made a call.
  std::string tryStart(const std::string& number) {
    return onUI([&]() -> std::string {
      SPC::StartCallRequest r;
      r.to = number;
      r.destinationType = SPC::DT_CCONF;
      try {
        return client->startCall(r) ? "" : "no call";
      } catch (const Exception& e) {
        return e.message();
      }
    });
  }
  size_t pending() {
    return onUI([this] {
      size_t n = 0;
      for (SPC::ACall* c = client->pendingCalls().first(); c; c = client->pendingCalls().next(c))
        ++n;
      return n;
    });
  }
};

TEST_F(PhoneNumberControlBytes, RefusedWithAnErrorAndNothingDialled) {
  ready();
  const size_t mark = server->eventCount();
  for (const Refused& c : refused) {
    const std::string error = tryStart(c.number);
    EXPECT_NE(std::string::npos, error.find(hexByte(c.byte))) << hexByte(c.byte) << ": " << error;
    EXPECT_NE(std::string::npos, error.find("nothing dialled")) << error;
  }
  EXPECT_EQ(0u, pending());
  // The good numbers after them: the service sees these alone, in order,
  // each reduced as before.
  for (const Kept& k : kept)
    EXPECT_EQ("", tryStart(k.number)) << k.number;
  ASSERT_TRUE(waitCount({"\"tag\":\"start-call\""}, 3, mark)) << server->log();
  const auto starts = server->findEvents({"\"tag\":\"start-call\""}, mark);
  ASSERT_EQ(3u, starts.size());
  for (size_t i = 0; i < 3; ++i)
    EXPECT_NE(std::string::npos, starts[i].find("\"to\":\"" + kept[i].dialled + "\"")) << starts[i];
}

// The same rule where a call dials a number of its own: a warm transfer's
// new leg and a blind transfer.
TEST_F(PhoneNumberControlBytes, TransfersRefuseThemToo) {
  ready();
  send("<call id=\"81\" dir=\"in\" status=\"established\" local=\"15551234567\" "
       "remote=\"15550081\" destination=\"cconf:7\"/>");
  ASSERT_TRUE(waitFor([&] { return onUI([this] { return client->findCall(81) != nullptr; }); }));
  const size_t mark = server->eventCount();
  for (const Refused& c : refused) {
    const std::string errors = onUI([&] {
      SPC::ACall* call = client->findCall(81);
      std::string out;
      SPC::StartCallRequest r;
      r.to = c.number;
      r.destinationType = SPC::DT_CCONF;
      try {
        call->startWarmTransfer(r);
        out += "warm transfer made a call;";
      } catch (const Exception& e) {
        out += e.message() + ";";
      }
      try {
        call->blindTransfer(c.number);
        out += "blind transfer sent;";
      } catch (const Exception& e) {
        out += e.message() + ";";
      }
      // The refused leg left the call as it was.
      if (call->is(SPC::ACall::TransferLeg) || call->transferCallId) out += "call marked;";
      return out;
    });
    EXPECT_EQ(std::string::npos, errors.find("made a call")) << errors;
    EXPECT_EQ(std::string::npos, errors.find("sent")) << errors;
    EXPECT_EQ(std::string::npos, errors.find("marked")) << errors;
  }
  EXPECT_EQ(0u, pending());
  onUI([this] {
    client->findCall(81)->blindTransfer("+1 555-000 9999");
    return 0;
  });
  const std::string t = waitCmd("transfer-call", mark);
  EXPECT_NE(std::string::npos, t.find("\"toNumber\":\"+15550009999\"")) << t;
  EXPECT_EQ(0u, count({"\"tag\":\"start-call\""}, mark));
  EXPECT_EQ(1u, count({"\"tag\":\"transfer-call\""}, mark));
}

} // namespace
