#pragma once

// The work of the WS2SIP frame-parser fuzz target, shared with the test that
// replays its seed corpus. The input is cut at NUL bytes into received text
// messages that one client session reads in turn; a malformed message raises
// (the connection would close) and the next one is read. Every command that
// reaches the listener is written back with the session's writer, so the
// writer meets whatever the parser accepts. ws2sipFuzzOne() returns false
// when an invariant broke.

#include "WS2SIP/FrameParser.h"
#include "WS2SIP/Misc.h"
#include "XFL/BaseFrameParser.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace vxfuzz {

class Ws2sipFuzzListener : public WS2SIP::FrameParserListener {
public:
  WS2SIP::Session* session = nullptr;
  unsigned calls = 0;
  bool broken = false;
  void onRedirect(const std::string&) override { ++calls; }
  void onHello(const WS2SIP::HelloCmd& c) override {
    ++calls;
    if (c.chat < 1 || c.chat > 3) broken = true;
    session->frameWriter().writeHello(c);
  }
  void onWelcome(const WS2SIP::WelcomeCmd& c) override {
    ++calls;
    session->frameWriter().writeWelcome(c);
  }
  void onInvite(const std::string& sdp) override {
    ++calls;
    session->frameWriter().writeInvite(sdp);
  }
  void onResponse(int status, const std::string& body) override {
    ++calls;
    session->frameWriter().writeResponse(status, body);
  }
  void onMessage(const std::string& t) override {
    ++calls;
    session->frameWriter().writeMessage(t);
  }
  void onChatMessage(const WS2SIP::ChatMessage& m) override {
    ++calls;
    session->frameWriter().writeChatMessage(m);
  }
  void onStoped(const std::string& r) override {
    ++calls;
    session->frameWriter().writeStop(r.c_str());
  }
  void onConnectionReplaced() override { ++calls; }
  void onDTMF(const std::string&) override { ++calls; }
  void onASNMode(bool) override { ++calls; }
  void onVQR(const std::string& r) override {
    ++calls;
    session->frameWriter().writeVQR(r);
  }
  void onVideoCfg(unsigned v, const std::string& a, const std::string& b) override {
    ++calls;
    session->frameWriter().writeVideoCfg(v, a, b);
  }
  void onVideoCmd(unsigned v, const std::string& c) override {
    ++calls;
    session->frameWriter().writeVideoCmd(v, c);
  }
};

inline bool ws2sipFuzzOne(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return true;
  Ws2sipFuzzListener listener;
  WS2SIP::Session session(true, &listener);
  listener.session = &session;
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
    // The writer keeps one frame under a little over the flush threshold.
    if (session.frameWriter().text.size() > WS2SIP::FrameWriter::FlushThreshold + (2u << 20))
      return false;
    at = end + 1;
  }
  return !listener.broken;
}

} // namespace vxfuzz
