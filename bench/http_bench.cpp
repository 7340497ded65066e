// Download of a 256 MB file from nginx on loopback: the HTTP loader against
// libcurl in the same run (bytes per second of each; the loader's target is
// at least 0.9 of libcurl's throughput). nginx is started by the benchmark
// with its own prefix folder and stopped at the end.

#include "BenchNginx.h"

#include "ASIO/HTTPLoader.h"
#include "ASIO/Processor.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr uint64_t FileSize = 256ull << 20;

// nginx serving one 256 MB file for the whole run.
struct NginxPeer : bench::Nginx {
  NginxPeer() {
    FILE* f = fopen((html() + "/big.bin").c_str(), "wb");
    std::string block(1 << 20, 'x');
    for (uint64_t i = 0; i < FileSize; i += block.size())
      fwrite(block.data(), 1, block.size(), f);
    fclose(f);
    chmod((html() + "/big.bin").c_str(), 0644);
  }
  std::string url() const { return bench::Nginx::url("/big.bin"); }
};

NginxPeer& peer() {
  static NginxPeer p;
  return p;
}

// Counts and drops the body as it arrives.
class DiscardLoader : public ASIO::HTTPLoader {
public:
  DiscardLoader(boost::asio::io_context& io) : ASIO::HTTPLoader(io, nullptr, 128 * 1024) {
    progressive = true;
    traceBodyReads = false;
  }
  void doProcessNewData(unsigned) override {
    received += bodyBytesInBuffer();
    recvBuffer.clear();
  }
  void onStateChanged() override {
    if (state < 100) return;
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    cond.notify_all();
  }
  uint64_t received = 0;
  std::mutex mutex;
  std::condition_variable cond;
  bool done = false;
};

void BM_Loader(benchmark::State& st) {
  NginxPeer& p = peer();
  ASIO::Processor loop("bench");
  loop.start();
  uint64_t total = 0;
  for (auto _ : st) {
    DiscardLoader* l = new DiscardLoader(loop.ioService());
    l->setURL(p.url());
    l->run();
    {
      std::unique_lock<std::mutex> lock(l->mutex);
      l->cond.wait(lock, [l] { return l->done; });
    }
    if (l->state != ASIO::BaseHTTPLoader::Completed || l->received != FileSize)
      st.SkipWithError("download failed");
    total += l->received;
    l->release();
  }
  loop.stop(true);
  st.SetBytesProcessed(static_cast<int64_t>(total));
}

size_t curlSink(char*, size_t size, size_t n, void* user) {
  *static_cast<uint64_t*>(user) += size * n;
  return size * n;
}

void BM_Curl(benchmark::State& st) {
  NginxPeer& p = peer();
  uint64_t total = 0;
  for (auto _ : st) {
    uint64_t received = 0;
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, p.url().c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, curlSink);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024);
    if (curl_easy_perform(c) != CURLE_OK || received != FileSize)
      st.SkipWithError("curl download failed");
    curl_easy_cleanup(c);
    total += received;
  }
  st.SetBytesProcessed(static_cast<int64_t>(total));
}

BENCHMARK(BM_Curl)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Loader)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  curl_global_cleanup();
  return 0;
}
