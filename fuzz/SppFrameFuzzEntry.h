#pragma once

// The work of the soft-phone frame-parser fuzz target, shared with the test
// that replays its seed corpus. The input is cut at NUL bytes into received
// text messages that one client session reads in turn; a message that raises
// (the connection would close) is followed by the next one. Every record
// that reaches the listener is written back with the session's writer and
// read again by a second session, so the writer meets whatever the parser
// accepts and the two agree. sppFuzzOne() returns false when an invariant
// broke.

#include "SPP/FrameParser.h"
#include "SPP/Misc.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace vxfuzz {

class SppFuzzListener : public SPP::FrameParserListener {
public:
  SPP::FrameWriter* out = nullptr;
  unsigned calls = 0;
  // Calls without a status word: written without the attribute the reader
  // requires, so they do not read back.
  unsigned unreadable = 0;
  bool broken = false;
  void onWelcome(const SPP::WelcomeCmd& c) override {
    ++calls;
    out->writeWelcome(c);
  }
  void onHistoryItem(const SPP::HistoryItem& h) override {
    ++calls;
    if (h.dir > SPP::DirOut) broken = true;
    out->writeHistoryItem(h);
  }
  void onSMS(const SPP::SMSMessage& m) override {
    ++calls;
    for (const auto& u : m.media)
      if (u.empty()) broken = true;
    out->writeSMS(m);
  }
  void onCall(const SPP::CallInfo& c) override {
    ++calls;
    if (c.status == 5 || c.status > SPP::CSFinished) broken = true;
    if (c.status == SPP::CSUnknown) ++unreadable;
    out->writeCallInfo(c);
  }
  void onVoiceMail(const SPP::VoiceMail& v) override {
    ++calls;
    out->writeVoiceMail(v);
  }
  void onRecording(const SPP::Recording& r) override {
    ++calls;
    out->writeRecording(r);
  }
  void onNumberLookupResponse(const SPP::LookupResponse& r) override {
    ++calls;
    out->writeNumberLookupResponse(r);
  }
  void onNumberLookupRequest(const SPP::LookupRequest& r) override {
    ++calls;
    out->writeNumberLookupRequest(r);
  }
  void onChat(const std::string& r, uint32_t t) override {
    ++calls;
    out->writeChat(r, t);
  }
  void onBye(const std::string& r) override {
    ++calls;
    out->writeBye(r.c_str());
  }
};

// Counts what the written records give back.
class SppCountListener : public SPP::FrameParserListener {
public:
  unsigned calls = 0;
  void onWelcome(const SPP::WelcomeCmd&) override { ++calls; }
  void onHistoryItem(const SPP::HistoryItem&) override { ++calls; }
  void onSMS(const SPP::SMSMessage&) override { ++calls; }
  void onCall(const SPP::CallInfo&) override { ++calls; }
  void onVoiceMail(const SPP::VoiceMail&) override { ++calls; }
  void onRecording(const SPP::Recording&) override { ++calls; }
  void onNumberLookupResponse(const SPP::LookupResponse&) override { ++calls; }
  void onNumberLookupRequest(const SPP::LookupRequest&) override { ++calls; }
  void onChat(const std::string&, uint32_t) override { ++calls; }
  void onBye(const std::string&) override { ++calls; }
};

inline bool sppFuzzOne(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return true;
  SppFuzzListener listener;
  SPP::Session session(true, &listener);
  SPP::Session echo(false, nullptr);
  listener.out = &echo.frameWriter();
  std::string all(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  while (at <= all.size()) {
    size_t end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    std::string unit = all.substr(at, end - at);
    try {
      session.getParser()->parseFrame(unit.empty() ? nullptr : &unit[0],
                                      static_cast<unsigned>(unit.size()));
    } catch (const std::exception&) {
      // The connection would be closed; the session keeps its state.
    }
    at = end + 1;
  }
  // What was written back reads back, record for record.
  const auto body = echo.getWriter()->body();
  if (listener.calls && echo.lastOutId == 0) {
    SppCountListener count;
    SPP::Session again(true, &count);
    std::string frame =
        "<frame id=\"1\" ack=\"0\">" + std::string(body.data(), body.length()) + "</frame>";
    try {
      again.getParser()->parseFrame(&frame[0], static_cast<unsigned>(frame.size()));
    } catch (const std::exception&) {
      // A written welcome always reads; anything else raising is a fault.
      return false;
    }
    if (count.calls + listener.unreadable != listener.calls) return false;
  }
  return !listener.broken;
}

} // namespace vxfuzz
