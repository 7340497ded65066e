// Decoding a buffer of chat-wire packets (chat messages with 100-byte or
// 4 KB texts, mixed with pings and presence) through the packet factory into
// packets and their records, against memcpy of the same bytes in the same
// run. Reported: bytes per second (compare with the memcpy case of the same
// text size) and packets per second ("packets").

#include "UCP/BaseProtocol.h"
#include "UCP/PKT/Packets.h"
#include "UCP/Records.h"
#include "Utils/SOM.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace UCP;
using namespace UCP::PKT;

void append(std::string& out, BasePacket* p) {
  out.append(p->data(), p->size());
  p->release();
}

// 100 packets: 80 chat messages, 10 pings, 10 presence updates.
std::string makeStream(unsigned textSize) {
  const std::string text(textSize, 'm');
  const ChatID cid(0x1000000000000001ull, 42);
  std::string out;
  for (unsigned i = 0; i < 100; ++i) {
    if (i % 10 == 3) {
      Ping* p = new Ping();
      p->setServerTime(0x500000000ull + i);
      p->setPingFlags(Ping::ASK);
      append(out, p);
    } else if (i % 10 == 7) {
      ClientStatus* s = new ClientStatus(32u);
      s->setUserId(0x2A);
      s->setPresence(2);
      s->kvAddStr(KN_NAME, std::string("Online"));
      s->kvAddStr(KN_DESCRIPTION, std::string("at my desk"));
      append(out, s);
    } else {
      EChatMessage m;
      m.text = text;
      m.ts = 0x500000000ull + i;
      m.fromUid = 0x2A;
      m.data = "{\"t\":1}";
      append(out, new ChatMessage(cid, 7, m));
    }
  }
  return out;
}

// The receive work per packet: factory, body copy, record reader.
size_t decodeStream(const std::string& stream) {
  size_t checksum = 0;
  const char* at = stream.data();
  const char* end = at + stream.size();
  while (at < end) {
    const PacketHeader h(at);
    BasePacket* p = BaseProtocol::createPacketFor(nullptr, at);
    std::memcpy(p->data() + HEADER_SIZE, at + HEADER_SIZE, h.size - HEADER_SIZE);
    switch (h.type) {
    case PT_CHAT_MESSAGE: {
      EChatMessage m;
      m.load(*static_cast<AMessage*>(p));
      checksum += m.text.length() + m.data.length();
      break;
    }
    case PT_CLIENT_STATUS: {
      KVStruct kv;
      static_cast<ClientStatus*>(p)->parse(kv);
      checksum += kv.name.length() + static_cast<ClientStatus*>(p)->presence();
      break;
    }
    case PT_PING:
      checksum += static_cast<Ping*>(p)->pingFlags();
      break;
    default:
      break;
    }
    p->release();
    at += h.size;
  }
  return checksum;
}

void BM_UcpDecode(benchmark::State& state) {
  Utils::SOM::instance()->initAll();
  const std::string stream = makeStream(static_cast<unsigned>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(decodeStream(stream));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(stream.size()));
  state.counters["packets"] = benchmark::Counter(100.0 * static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}

void BM_UcpMemcpy(benchmark::State& state) {
  const std::string stream = makeStream(static_cast<unsigned>(state.range(0)));
  std::vector<char> dst(stream.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), stream.data(), stream.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(stream.size()));
}

} // namespace

BENCHMARK(BM_UcpDecode)->Arg(100)->Arg(4096);
BENCHMARK(BM_UcpMemcpy)->Arg(100)->Arg(4096);
BENCHMARK_MAIN();
