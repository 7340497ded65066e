#pragma once

// The work of the RT message fuzz target, shared with the test that replays
// its seed corpus: any text as a message of the bridge, through the parser
// and the dispatch of a meeting client whose objects exist and whose call is
// established, over the recording call line, with two commands waiting for
// their answers. rtMessageFuzzOne() returns false when an invariant broke.

#include "MeetingClient.h"
#include "RTNotificationsController.h"
#include "RTParser.h"
#include "Recording.h"
#include "VoIPClientProxy.h"

#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vxfuzz {

namespace rtfuzz {
class Client : public tvrq::MeetingClient {
public:
  using tvrq::MeetingClient::MeetingClient;
  using tvrq::MeetingClient::setStarted;
};
} // namespace rtfuzz

inline bool rtMessageFuzzOne(const uint8_t* data, size_t size) {
  if (size > 8192) return true;
  const std::string text(reinterpret_cast<const char*>(data), size);

  // The parser alone: no token holds a line end, no line is without tokens
  // once blanks are gone.
  {
    tvrq::RTParser p(text);
    while (p.getNextLine()) {
      for (const std::string& t : p.getTokens())
        if (t.find_first_of("\r\n") != std::string::npos) return false;
    }
  }

  boost::asio::io_context io;
  auto client = boost::make_shared<rtfuzz::Client>(
      &io, [](tvrq::VoIPClientDelegate* d) -> boost::shared_ptr<kvx::VoIPClient> {
        return boost::make_shared<tvrq::VoIPClientProxyT<voiptest::RecordingClient>>(d);
      });
  client->createMeetingObjects();
  client->setStarted(true);
  std::map<unsigned, int> calls;
  bool badCode = false;
  auto callback = [&](unsigned id, tvrq::types::RTResponseCodes code, const std::string&) {
    ++calls[id];
    const unsigned c = static_cast<unsigned>(code);
    if (c > 5 && c != 255) badCode = true;
  };
  auto rt = client->getRTNotificationsController();
  rt->sendRTCommand("HOLD", "1", callback);
  rt->sendRTCommand("MUTE", "2 Strict", callback);
  client->onTransportMessage(text);
  rt.reset();
  client->destroyMeetingObjects();
  io.poll();
  client.reset();
  // Each command heard exactly once: by its answer or by the teardown.
  return !badCode && calls.size() == 2 && calls[1] == 1 && calls[2] == 1;
}

} // namespace vxfuzz
