// The soft-phone records of the phone scripts: keys in order, value kinds
// (ids as decimal text, even 0 and above 2^53; a missing transcript as the
// empty text), and the id-only forms of removals.

#include "UI/handlers/SoftPhoneUI.h"

#include "SPC/ACall.h"
#include "SPP/Misc.h"
#include "UIValue/TextConvert.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Converts native call, history, voicemail and recording records with CSoftPhoneUI::to_json and
// compares what the scripts would receive. Each test fills a record by hand, converts it and
// checks the result twice: recordJson gives the exact text, which fixes keys, order and content,
// and kinds gives the type behind each value, which the text alone may not tell apart. The
// history, voicemail and recording conversions take a flag: true asks for the full record, false
// for the id alone. No state is shared between the tests.
std::string recordJson(const sciter::value& v) {
  return aux::w2utf(v.to_string(sciter::ConvertJsonLiteral));
}

// Each key with the kind of its value: "s" plain string, "y" symbol, "i"
// integer, "b" boolean.
std::string kinds(const sciter::value& v) {
  // Walks the object by index, so the text also shows key order: {"id":"0","incoming":false} gives
  // "id:s,incoming:b". is_symbol is asked before is_string, so a value that answers yes to both is
  // reported as y. A kind outside the four comes out as "?" and fails the comparison.
  std::string out;
  for (size_t i = 0; i < v.length(); ++i) {
    const sciter::value key = v.key(i);
    const sciter::value item = v.get_item(key);
    if (!out.empty()) out += ",";
    out += json::to_string(key) + ":";
    out += item.is_symbol()   ? "y"
           : item.is_string() ? "s"
           : item.is_int()    ? "i"
           : item.is_bool()   ? "b"
                              : "?";
  }
  return out;
}

TEST(SoftPhoneRecords, CallRecord) {
  struct Row {
    // The ids probe the range of uint64_t: 0, its maximum 18446744073709551615, and
    // 9007199254740993, which is 2^53 + 1 and would become 9007199254740992 if it passed through a
    // double.
    uint64_t id;
    SPP::Direction dir;
    std::string destination;
    std::string json;
  };
  // The expected voipHostDID is "_", then the destination after its first colon, then "_host". So
  // "meeting:123_456" gives "_123_456_host", the later colon of the blocked row stays in, and an
  // empty destination gives "__host". DirUnknown leaves both incoming and outgoing false.
  const Row rows[] = {
      {0, SPP::DirUnknown, "",
       R"({"id":"0","remoteNumber":"15550001","remoteName":"Bob \u00e9","localNumber":"15559999",)"
       R"("voipSBC":"","voipHostDID":"__host","incoming":false,"outgoing":false,"destination":""})"},
      {18446744073709551615ull, SPP::DirIn, "blocked:subscription-upgrade-required:na",
       R"({"id":"18446744073709551615","remoteNumber":"15550001","remoteName":"Bob \u00e9",)"
       R"("localNumber":"15559999","voipSBC":"","voipHostDID":"_subscription-upgrade-required:na_host",)"
       R"("incoming":true,"outgoing":false,"destination":"blocked:subscription-upgrade-required:na"})"},
      {9007199254740993ull, SPP::DirOut, "meeting:123_456",
       R"({"id":"9007199254740993","remoteNumber":"15550001","remoteName":"Bob \u00e9",)"
       R"("localNumber":"15559999","voipSBC":"","voipHostDID":"_123_456_host","incoming":false,)"
       R"("outgoing":true,"destination":"meeting:123_456"})"},
  };
  for (const Row& r : rows) {
    SPP::CallInfo info;
    info.id = r.id;
    info.dir = r.dir;
    info.remote = "15550001";
    info.remoteName = "Bob \xc3\xa9";
    info.local = "15559999";
    info.destination = r.destination;
    SPC::ACall* call = new SPC::ACall(nullptr, info);
    const sciter::value v = CSoftPhoneUI::to_json(call);
    // The call is let go before the record is read, so the record must not depend on the call
    // staying alive.
    call->release();
    const std::string got = recordJson(v);
    // The engine writes non-ASCII either way; compare through a reparse.
    const sciter::value want = sciter::parse_json_literal(aux::utf2w(r.json.c_str()));
    EXPECT_EQ(got, recordJson(want)) << r.destination;
    // The kinds are taken from v itself and not from the reparsed text, so they show what to_json
    // made.
    EXPECT_EQ(kinds(v), "id:s,remoteNumber:s,remoteName:s,localNumber:s,voipSBC:s,voipHostDID:s,"
                        "incoming:b,outgoing:b,destination:s");
  }
}

TEST(SoftPhoneRecords, HistoryVoicemailAndRecordingItems) {
  SPP::HistoryItem h;
  // Odd and above 2^53, so a double would turn it into 12345678901234568; the exact digits below
  // show that the id never passes through one.
  h.id = 12345678901234567ull;
  h.dir = SPP::DirOut;
  h.status = 2;
  h.startTime = 1700000000;
  h.remote = "15550001";
  h.local = "15559999";
  h.remoteName = "Bob";
  EXPECT_EQ(recordJson(CSoftPhoneUI::to_json(&h, true)),
            R"({"id":"12345678901234567","dir":2,"status":2,"startTime":1700000000,)"
            R"("remoteNumber":"15550001","localNumber":"15559999","remoteName":"Bob"})");
  EXPECT_EQ(kinds(CSoftPhoneUI::to_json(&h, true)),
            "id:s,dir:i,status:i,startTime:i,remoteNumber:s,localNumber:s,remoteName:s");
  EXPECT_EQ(recordJson(CSoftPhoneUI::to_json(&h, false)), R"({"id":"12345678901234567"})");
  EXPECT_EQ(kinds(CSoftPhoneUI::to_json(&h, false)), "id:s");

  SPP::VoiceMail vm;
  vm.id = "vm-1";
  vm.url = "https://vm.example/a.mp3";
  vm.caller = "15550002";
  vm.callerName = "Cy";
  vm.callTime = 1700000100;
  vm.duration = 42;
  EXPECT_EQ(
      recordJson(CSoftPhoneUI::to_json(&vm, true)),
      R"({"id":"vm-1","url":"https://vm.example/a.mp3","caller":"15550002","callerName":"Cy",)"
      R"("callTime":1700000100,"durationSec":42,"transcriptURL":""})");
  EXPECT_EQ(kinds(CSoftPhoneUI::to_json(&vm, true)),
            "id:s,url:s,caller:s,callerName:s,callTime:i,durationSec:i,transcriptURL:s");
  // The voicemail id is text from the start and goes out as it stands, with no decimal conversion
  // as for the history item.
  EXPECT_EQ(recordJson(CSoftPhoneUI::to_json(&vm, false)), R"({"id":"vm-1"})");

  SPP::Recording rec;
  rec.id = "r-9";
  rec.url = "https://rec.example/9.mp3";
  rec.remote = "15550003";
  rec.remoteName = "Di";
  rec.startTime = 1700000200;
  rec.duration = 7;
  EXPECT_EQ(recordJson(CSoftPhoneUI::to_json(&rec, true)),
            R"({"id":"r-9","url":"https://rec.example/9.mp3","remoteNumber":"15550003",)"
            R"("remoteName":"Di","startTime":1700000200,"durationSec":7})");
  EXPECT_EQ(kinds(CSoftPhoneUI::to_json(&rec, true)),
            "id:s,url:s,remoteNumber:s,remoteName:s,startTime:i,durationSec:i");
  EXPECT_EQ(recordJson(CSoftPhoneUI::to_json(&rec, false)), R"({"id":"r-9"})");
}

} // namespace
