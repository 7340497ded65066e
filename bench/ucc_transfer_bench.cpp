// A chat file saved through the chat model (a received message's
// attachment downloader: its storage download on the chat loop, every event
// handed to the UI loop, the progress reported there) against the storage
// downloader alone (QZV4D::SCDownloader on the same loop), from the same
// scripted storage service, in the same run. The ratio printed at the end is
// our rate over the reference's by wall time (target: at least 0.9), and
// the model's progress posts per second.

#include "ASIO/Processor.h"
#include "QZV4D/SCDownloader.h"
#include "UCC/UI/AChat.h"
#include "UCC/UI/AClient.h"
#include "UCC/UI/AttachmentMessage.h"
#include "UCC/UI/AttachmentTransfer.h"
#include "UCC/UI/ChatsLists.h"
#include "UCC/UI/Message.h"
#include "UCC/UI/MessageInfo.h"
#include "Utils/SOM.h"

#include "RateReporter.h"
#include "support/DPServer.h"

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>

#include <unistd.h>

namespace {

// 16 * 1,048,576 = 16,777,216 bytes.
constexpr uint64_t kFileBytes = 16u << 20;

// Runs fn on the loop's thread and blocks the caller until its result is there. Do not call it
// from a loop's own single thread, which would then wait for itself. fn has to return a value, as
// set_value(fn()) does not compile for void; that is why callers with nothing to return give 0.
template <class Fn> auto onTransferLoop(ASIO::Processor& loop, Fn fn) -> decltype(fn()) {
  std::promise<decltype(fn())> p;
  boost::asio::post(loop.ioService(), [&] { p.set_value(fn()); });
  return p.get_future().get();
}

// Set once per file: the end of one download.
class Ends {
public:
  // Call this before the download starts: later, it could wipe out an end already reported and
  // leave wait() to time out. m_ok may stay stale, since it is read only once m_done is set, and
  // done() sets both under the lock.
  void reset() {
    std::lock_guard<std::mutex> g(m_mutex);
    m_done = false;
  }
  void done(bool ok) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_done = true;
    m_ok = ok;
    m_cond.notify_all();
  }
  // False means either a reported failure or no end within 60 seconds.
  bool wait() {
    std::unique_lock<std::mutex> g(m_mutex);
    m_cond.wait_for(g, std::chrono::seconds(60), [&] { return m_done; });
    return m_done && m_ok;
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  bool m_done = false;
  bool m_ok = false;
};

Ends g_ends;
// Counted on the UI loop and read by the benchmark's thread, hence atomic. It is never reset;
// readers take differences.
std::atomic<uint64_t> g_progressPosts{0};

class BenchList : public UCC::UI::AChatsList {
public:
  using AChatsList::AChatsList;
  UCC::UI::AChat* createChat(UCC::UI::AChatInfo* info, UCC::UI::NetClient* nc) override {
    return new UCC::UI::AChat(info, nc);
  }
};

// Joins the two loops: the base class works with the chat loop's service, while ioPostUICall sends
// the model's calls to the UI loop. The download callbacks turn the outcome into g_ends, which
// wakes the benchmark's thread.
class TransferClient : public UCC::UI::AClient {
public:
  TransferClient(ASIO::Processor& chat, ASIO::Processor& ui)
      : AClient(chat.ioService(), 1), m_ui(ui) {}
  // destroy() is called here because virtual calls made from the base destructor would no longer
  // reach this class's overrides.
  ~TransferClient() override { destroy(); }
  UCC::UI::BaseChatsList* createChatsList(UCC::UI::NetClient* nc) override {
    return new BenchList(nc);
  }
  UCC::UI::BaseChatsList* createChannelsList(UCC::UI::NetClient*) override { return nullptr; }
  UCC::UI::BaseChatsList* createConfChatsList(UCC::UI::NetClient*) override { return nullptr; }
  void ioPostUICall(const boost::function<void()>& fn) override {
    boost::asio::post(m_ui.ioService(), fn);
  }
  void onConnectionChanged(UCC::ConnectionState) override {}
  void onError(UCC::Error*) override {}
  void onDownloadProgress(UCC::UI::AttachmentDownloader*, uint64_t) override { ++g_progressPosts; }
  void onDownloadError(UCC::UI::AttachmentDownloader*, uint32_t, int, const std::string&) override {
    g_ends.done(false);
  }
  void onDownloadFinished(UCC::UI::AttachmentDownloader*) override { g_ends.done(true); }

private:
  ASIO::Processor& m_ui;
};

class PlainDownloader : public QZV4D::SCDownloader {
public:
  using SCDownloader::SCDownloader;
  // The decision rests on the member state, not on the unnamed argument. States other than Done
  // and Failed leave the waiting thread asleep.
  void onDownloadStateChanged(DownloadState) override {
    if (state == Done) g_ends.done(true);
    if (state == Failed) g_ends.done(false);
  }
};

// What both benchmarks share. The stored file must exist and both loops must run before the client
// and message are made, because onTransferLoop waits for a loop to answer. The client is never
// connected to a chat server; storageInfo alone tells it where the files are.
struct Setup {
  Setup() {
    Utils::SOM::instance()->initAll();
    storage.start();
    // Sends {"cmd":"put","id":"bench","size":16777216,"fill":"pattern"}. Without this file neither
    // path has anything to fetch, so the run ends here.
    if (!storage.commandOk(R"({"cmd":"put","id":"bench","size":)" + std::to_string(kFileBytes) +
                           R"(,"fill":"pattern"})"))
      abort();
    char t[] = "/tmp/vx-transfer-bench.XXXXXX";
    folder = mkdtemp(t) ? t : "/tmp";
    info.url = "http://127.0.0.1:" + std::to_string(storage.port());
    for (ASIO::Processor* p : {&chat, &ui}) {
      p->start();
      p->wait4Run();
    }
    client = onTransferLoop(ui, [&] {
      TransferClient* c = new TransferClient(chat, ui);
      c->init("bench", false);
      c->storageInfo = info;
      return c;
    });
    RefObj::Ptr<UCC::ChatMessage> cm(new UCC::ChatMessage(), RefCounting::Adopt);
    cm->ts = cm->editTs = 0x100000001ull;
    // One item, at the index 0 that BM_ModelDownload asks for. Its sid and size have to match the
    // file put into the storage above, and its name is the file name that benchmark deletes after
    // each pass.
    UCC::UI::AttachmentMessage a;
    a.kind = 1;
    UCC::UI::AttachmentMessage::ItemInfo item;
    item.status = 4;
    item.name = "model.bin";
    item.sid = "bench";
    item.size = kFileBytes;
    a.items.push_back(item);
    // The attachment travels inside the message's data, so it is written there before the AMessage
    // is built on cm.
    a.serialize(cm->data);
    message = onTransferLoop(
        ui, [&] { return new UCC::UI::AMessage(UCC::UI::TextMessageInfo(nullptr, cm->ts, cm)); });
  }
  // The message and client go on the UI loop, where they were made, and so before the loops stop.
  // The folder is empty by then if the benchmarks removed their files.
  ~Setup() {
    onTransferLoop(ui, [&] {
      message->release();
      delete client;
      return 0;
    });
    ui.stop(true);
    chat.stop(true);
    rmdir(folder.c_str());
  }
  // Declared first and so destroyed last, after the loops that downloaded from it.
  testsupport::DPServer storage{std::string(VX_SOURCE_DIR) + "/tests/peers/storage/storage.js"};
  ASIO::Processor chat{"bench-chat"}, ui{"bench-ui"};
  QZV4D::StorageInfo info;
  std::string folder;
  TransferClient* client = nullptr;
  UCC::UI::AMessage* message = nullptr;
};

// Built on the first call and kept for all repetitions of both benchmarks; it is torn down at
// program exit, after main has returned.
Setup& setup() {
  static Setup s;
  return s;
}

// Timed from the hand-over to the UI loop until the downloader is destroyed there; deleting the
// file is left out. The separate seconds clock stops earlier, at the reported end, and serves only
// the progress rate.
void BM_ModelDownload(benchmark::State& state) {
  Setup& s = setup();
  const std::string path = s.folder + "/model.bin";
  uint64_t posts = 0;
  double seconds = 0;
  for (auto _ : state) {
    g_ends.reset();
    const uint64_t before = g_progressPosts.load();
    const auto start = std::chrono::steady_clock::now();
    UCC::UI::AttachmentDownloader* d = onTransferLoop(s.ui, [&] {
      UCC::UI::AttachmentDownloader* x = s.client->getDownloader(s.message, 0);
      x->saveTo(s.folder, 0);
      return x;
    });
    if (!g_ends.wait()) state.SkipWithError("model download failed");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // With the counter at 40 before and 52 after, this file adds 12 posts.
    posts += g_progressPosts.load() - before;
    // Waits for the destruction, so the downloader is gone before its file is unlinked and the
    // next one is made.
    onTransferLoop(s.ui, [&] {
      d->destroy();
      return 0;
    });
    state.PauseTiming();
    unlink(path.c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["progress_posts_per_s"] = seconds > 0 ? posts / seconds : 0;
}

// Fetches the same stored object on the same chat loop, but is started straight from the
// benchmark's thread and reports its end from its own state callback, with no UI loop between.
void BM_PlainDownloader(benchmark::State& state) {
  Setup& s = setup();
  const std::string path = s.folder + "/plain.bin";
  for (auto _ : state) {
    g_ends.reset();
    RefObj::Ptr<PlainDownloader> d(new PlainDownloader(s.chat.ioService(), s.info),
                                   RefCounting::Adopt);
    d->expectedSize = kFileBytes;
    d->download(path, "bench");
    if (!g_ends.wait()) state.SkipWithError("plain download failed");
    // Its last reference goes on its loop, as the model's does.
    PlainDownloader* raw = d.detach();
    // detach() gave up the pointer without releasing it, so the release() here balances the
    // adopted reference. iosClose() comes first, while the object is certain to exist.
    onTransferLoop(s.chat, [raw] {
      raw->iosClose();
      raw->release();
      return 0;
    });
    state.PauseTiming();
    unlink(path.c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Wall time counts because the work happens on other threads while the benchmark's own mostly
// sleeps. 10 iterations in 5 repetitions make 50 files, 800 MiB in all.
BENCHMARK(BM_ModelDownload)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10)
    ->Repetitions(5);
BENCHMARK(BM_PlainDownloader)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10)
    ->Repetitions(5);

} // namespace

int main(int argc, char** argv) {
  BenchArgs args(argc, argv, {});
  benchmark::Initialize(args.argc(), args.argv());
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Looks up a rate by the start of its name, as the library adds iteration, repetition and
  // real-time suffixes. A benchmark that was filtered out yields 0, which suppresses the ratio
  // below.
  auto rateOf = [&](const std::string& name) {
    for (const auto& r : reporter.rates)
      if (r.first.compare(0, name.size(), name) == 0) return r.second;
    return 0.0;
  };
  const double ours = rateOf("BM_ModelDownload");
  const double ref = rateOf("BM_PlainDownloader");
  if (ours > 0 && ref > 0)
    printf("a %llu MiB file through the model against the storage downloader alone: %.3f "
           "(target >= 0.9)\n",
           static_cast<unsigned long long>(kFileBytes >> 20), ours / ref);
  return 0;
}
