// The presence handler's message objects: 10,000 team-chat messages built by
// CPresenceUI::serializeMessage against a rapidjson Writer writing the same
// members with the same values (the same makeLink texts, the same 20-digit
// stamps), in the same run (target ratio >= 0.25). The ratio is ours /
// reference in batches per second, from the medians of interleaved
// repetitions.

#include "RateReporter.h"
#include "UI/handlers/PresenceUI.h"

#include "Team/TeamChat.h"
#include "UCC/UI/AClient.h"
#include "UCC/UI/ChatInfo.h"
#include "UCC/UI/Message.h"
#include "UCC/UI/MessageInfo.h"
#include "UCC/UI/NetClient.h"
#include "UI/handlers/UIUtil.h"

#include <benchmark/benchmark.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Times two ways of turning one shared set of chat messages into objects, then prints how their
// speeds compare. Both benchmarks fetch the same lazily built model before their timed loops, so
// building it costs neither of them. One iteration covers the whole set, and the reporter's rates,
// looked up by benchmark name after the run, give the ratio. The model's I/O thread runs from its
// construction until its destructor joins it.
constexpr size_t kMessages = 10000;

class OfflineChatClient : public UCC::UI::AClient {
public:
  explicit OfflineChatClient(boost::asio::io_context& io) : AClient(io, 0) {}
  // Called here because this class's overrides are still in effect; in the base destructor virtual
  // calls would no longer reach them.
  ~OfflineChatClient() override { destroy(); }
  UCC::UI::BaseChatsList* createChatsList(UCC::UI::NetClient*) override { return nullptr; }
  UCC::UI::BaseChatsList* createChannelsList(UCC::UI::NetClient*) override { return nullptr; }
  UCC::UI::BaseChatsList* createConfChatsList(UCC::UI::NetClient*) override { return nullptr; }
  // Drops the function, so nothing posted this way ever runs.
  void ioPostUICall(const boost::function<void()>&) override {}
  void onConnectionChanged(UCC::ConnectionState) override {}
  void onError(UCC::Error*) override {}
};

// One team chat of 10,000 messages of one or two sentences with a link, on
// a chat client that never connects (its network loop on a thread).
struct Model {
  // Members are initialised in declaration order, so io and guard must stay declared before
  // thread, which uses io at once. The guard keeps run() from returning while there is no work
  // yet.
  Model() : guard(io.get_executor()), thread([this] { io.run(); }), client(io) {
    client.netClient->myUID = 11;
    RefObj::Ptr<UCC::UI::AChatInfo> info(
        new UCC::UI::AChatInfo(UCP::ChatID(0x1000000000000001ull, 99), 2), RefCounting::Adopt);
    chat = RefObj::Ptr<Team::TeamChat>(new Team::TeamChat(nullptr, info.get(), client.netClient),
                                       RefCounting::Adopt);
    const std::string none;
    for (size_t i = 0; i < kMessages; ++i) {
      RefObj::Ptr<UCC::UI::AMessage> m(
          new UCC::UI::AMessage(UCC::UI::SendMessageInfo(chat.get(), none)), RefCounting::Adopt);
      // Every third message is the client's own, with UID 11 to match myUID. The others cycle
      // through 40 to 46: message 1 comes from 41, message 7 from 40.
      m->flags = i % 3 == 0 ? UCC::UI::AMessage::MF_MINE : 0;
      m->fromUID = i % 3 == 0 ? 11 : 40 + i % 7;
      m->type = 3;
      // Seconds sit in the high 32 bits and a small counter in the low ones. Message 17 gets
      // second 1700000017 and low part 1, so stamps rise strictly with i.
      m->ts = m->editTS = (uint64_t(1700000000 + i) << 32) | (i & 15);
      m->text = "Message " + std::to_string(i) + ": the build is green, see www.example.com/r/" +
                std::to_string(i) + (i % 2 ? " & the notes <here>." : "");
      messages.push_back(m);
    }
  }
  // The messages were made from the chat and the chat from the client's netClient, so they are
  // released in that order. Only then is the guard dropped, letting run() finish; without the
  // join, destroying a joinable thread would terminate the process.
  ~Model() {
    messages.clear();
    chat.reset();
    client.destroy();
    guard.reset();
    thread.join();
  }
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard;
  std::thread thread;
  OfflineChatClient client;
  RefObj::Ptr<Team::TeamChat> chat;
  std::vector<RefObj::Ptr<UCC::UI::AMessage>> messages;
};

Model& model() {
  static Model m;
  return m;
}

void SerializeMessage(benchmark::State& state) {
  Model& md = model();
  size_t built = 0;
  for (auto _ : state) {
    for (auto& m : md.messages) {
      sciter::value v = CPresenceUI::serializeMessage(md.chat.get(), m.get(), false);
      built += v.length();
      benchmark::DoNotOptimize(v);
    }
  }
  benchmark::DoNotOptimize(built);
  // Counts one item per pass over all messages, which makes the reported rate batches, not
  // messages, per second.
  state.SetItemsProcessed(state.iterations());
}

// The same members with the same values, written as JSON text.
void RapidjsonWriter(benchmark::State& state) {
  Model& md = model();
  const std::string jid = CPresenceUI::CID_2_STR(md.chat->chatId());
  const uint64_t furthest = md.chat->recentMRS().first;
  size_t bytes = 0;
  // A uint64_t has at most 20 digits, so 24 bytes also hold the terminator. Second 1700000000
  // becomes 00000000001700000000.
  char digits[24];
  auto stamp = [&](rapidjson::Writer<rapidjson::StringBuffer>& w, uint64_t v) {
    const int n = std::snprintf(digits, sizeof digits, "%020" PRIu64, v);
    w.String(digits, static_cast<rapidjson::SizeType>(n));
  };
  for (auto _ : state) {
    for (auto& ptr : md.messages) {
      const UCC::UI::AMessage* m = ptr.get();
      // makeLink edits its argument in place, so it gets a copy; the message must stay unchanged
      // for later iterations.
      std::string html = m->text;
      Util::makeLink(html);
      rapidjson::StringBuffer out;
      rapidjson::Writer<rapidjson::StringBuffer> w(out);
      const bool mine = (m->flags & UCC::UI::AMessage::MF_MINE) != 0;
      // A zero UID is written as an empty string, not as "0".
      const std::string from = m->fromUID ? std::to_string(m->fromUID) : std::string();
      const std::string to = m->toUID ? std::to_string(m->toUID) : std::string();
      w.StartObject();
      w.Key("jid"), w.String(jid.c_str());
      w.Key("message"), w.String(m->text.c_str());
      w.Key("html_message"), w.String(html.c_str());
      w.Key("data"), w.String(m->meta.c_str());
      w.Key("links_preview_data"), w.String(m->appMeta.c_str());
      w.Key("user_data"), w.String(m->userData.c_str());
      w.Key("from"), w.String(from.c_str());
      w.Key("to"), w.String(to.c_str());
      w.Key("self"), w.Bool(mine);
      w.Key("loaded"), w.Bool(false);
      w.Key("seconds"), stamp(w, m->ts >> 32);
      w.Key("timestamp"), stamp(w, m->ts);
      w.Key("edit_seconds"), stamp(w, m->editTS >> 32);
      w.Key("edit_timestamp"), stamp(w, m->editTS);
      w.Key("private"), w.Bool((m->flags & UCC::UI::AMessage::MF_PRIVATE) != 0);
      // True when either bit 4 or bit 8 is set.
      w.Key("guest"), w.Bool((m->flags & 12) != 0);
      w.Key("group"), w.Bool(true);
      w.Key("type"), w.Int(static_cast<int>(m->type));
      w.Key("has_unread"), w.Bool(md.chat->messages.isHaveUnreadMessages());
      w.Key("pending"), w.Bool(m->isPending());
      w.Key("read"), w.Bool(m->ts <= furthest);
      w.Key("peer");
      w.StartObject();
      w.Key("id"), w.String(m->peerGuestID.c_str());
      w.Key("name"), w.String(m->peerName.c_str());
      // The peer is the other side: the recipient of an own message, otherwise the sender.
      w.Key("jid"), w.String(mine ? to.c_str() : from.c_str());
      w.EndObject();
      w.Key("file"), w.Bool(m->metaType == 2);
      w.Key("call"), w.Bool(m->metaType == 1);
      w.Key("recordings"), w.StartArray(), w.EndArray();
      w.Key("reactions_applied"), w.Bool(!m->emoji.empty());
      w.EndObject();
      bytes += out.GetSize();
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(SerializeMessage);
BENCHMARK(RapidjsonWriter);

} // namespace

int main(int argc, char** argv) {
  // Interleaving spreads a drift in machine speed over both benchmarks instead of charging it to
  // one.
  BenchArgs args(argc, argv,
                 {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true"});
  benchmark::Initialize(args.argc(), args.argv());
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.rates["SerializeMessage"], ref = reporter.rates["RapidjsonWriter"];
  // A benchmark that was filtered out leaves no positive rate, so no ratio is printed and nothing
  // is divided by zero.
  if (ours > 0 && ref > 0)
    std::printf("10,000 message objects: serializeMessage %.2f batches/s, rapidjson Writer %.2f "
                "batches/s, ratio %.2f (target >= 0.25)\n",
                ours, ref, ours / ref);
  // The target is only printed: a ratio below 0.25 still exits with 0.
  return 0;
}
