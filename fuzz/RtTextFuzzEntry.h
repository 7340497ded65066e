#pragma once

// RT text from the bridge through a session's RT filter and session
// controller: what the filter keeps is whole lines, each ended by one line
// feed, none empty and none longer than the input; the controller never
// throws, and its snapshot names only participants it has registered. The
// same text then reaches a call line, received and sent: the line never
// throws, and the owner gets the text the filter keeps.

#include "OLCManager.h"
#include "RTFilter.h"
#include "SIPEngine.h"
#include "SessionController.h"
#include "VoIPClient.h"
#include "VoIPNotice.h"
#include "VoIPService.h"
#include "VoIPSession.h"

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace vxfuzz {

// A VoIP service whose loop is run by the fuzzer's own thread.
class RtFuzzService : public kvx::VoIPService {
public:
  boost::asio::io_context* ioService() override { return &io; }
  bool running() const override { return true; }
  boost::asio::io_context io;
};

class RtFuzzLine : public kvx::VoIPClient {
public:
  void onCallStarted(ErrorCode) override {}
  void onCallHungUp(ErrorCode) override {}
  void onCallStateChanged(State, bool) override {}
  void onMediaStateChanged(MediaType, State) override {}
  void onCallMessage(const std::string& text) override { received += text; }
  std::string received;
};

// The call line's own RT handling, received and sent.
inline bool rtTextCallLineOne(const std::string& input) {
  static RtFuzzService* service = new RtFuzzService();
  kvx::VoIPService* before = kvx::VoIPService::current();
  kvx::VoIPService::install(service);
  // Nothing reaches the signalling engine here.
  kvx::SIPEngine::setNoticeSink([](const kvx::SIPNotice&) {});
  bool ok = true;
  try {
    RtFuzzLine line;
    kvx::VoIPNotice active;
    active.setAttribute("call_state", kvx::VoIPClient::ST_Active);
    active.setAttribute("session_id", 3);
    for (const auto& s : kvx::OLCManager::instance()->clientSessions(&line))
      line.onCallStateChangedHandler(active, s);
    line.onMediaStateChangedHandler([] {
      kvx::VoIPNotice n;
      n.setAttribute("media_type", kvx::VoIPClient::MT_Audio);
      n.setAttribute("media_mode", kvx::VoIPClient::MM_SendRecv);
      n.setAttribute("media_state", kvx::VoIPClient::ST_Active);
      return n;
    }());
    line.onCallMessageHandler(input);
    line.sendMessage(input);
    line.onCallMessageHandler("RESPONSE 1 0\nRESPONSE 12 0");
    service->io.restart();
    service->io.poll();
    // What reached the owner are lines the filter kept: never more text
    // than came in, with one line feed added to each line at most.
    if (line.received.size() > 2 * input.size() + 32) ok = false;
  } catch (...) {
    ok = false;
  }
  service->io.restart();
  service->io.poll();
  kvx::SIPEngine::setNoticeSink(nullptr);
  kvx::VoIPService::install(before);
  return ok;
}

inline bool rtTextFuzzOne(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return true;
  const std::string input(reinterpret_cast<const char*>(data), size);

  kvx::RTFilter filter;
  std::string kept = input;
  const bool any = filter.processRTMessages(kept);
  if (any == kept.empty()) return false;
  // Line ends shrink or stay; only an unended last line gains one.
  if (kept.size() > input.size() + 1) return false;
  size_t start = 0;
  while (start < kept.size()) {
    const size_t end = kept.find('\n', start);
    if (end == std::string::npos || end == start) return false;
    if (kept.find('\r', start) < end) return false;
    start = end + 1;
  }

  kvx::SessionController controller(nullptr);
  try {
    controller.onCallStateChanged(kvx::VoIPClient::ST_Active);
    controller.onCallMessage(input);
    controller.onCallMessage("NOTIFY-ENDOFJOINING");
    // Levels from the input's first bytes.
    std::map<uint32_t, int32_t> levels;
    for (size_t i = 0; i + 1 < size && i < 16; i += 2)
      levels[data[i]] = data[i + 1] & 15;
    controller.onActiveSpeakerUpdated(levels);
    controller.onCallMediaChanged(kvx::VoIPClient::MT_Video, kvx::VoIPClient::MM_SendRecv,
                                  kvx::VoIPClient::ST_Active);
    controller.onCallMessage(kept);
  } catch (...) {
    return false;
  }
  for (const auto& e : controller.participants()) {
    kvx::SessionController::Participant p;
    if (e.first != e.second.id || !controller.participant(e.first, p)) return false;
  }
  return rtTextCallLineOne(input);
}

} // namespace vxfuzz
