// The web services' hot paths against their references, in the same run:
// - a 256 MiB file upload through HTTPRequestContainer against libcurl's easy
//   interface, both to one loopback sink that discards the body (target: 0.8
//   of libcurl's throughput; peak RSS reported);
// - url_encode against curl_easy_escape (target 1.0);
// - SCUploadData::testBoundary against a memmem scan of the same file.
// The ratios are printed at the end.

#include "HTTPRequest.h"
#include "SCUploadData.h"
#include "UploadSink.h"
#include "UrlEncode.h"

#include "ASIO/Processor.h"
#include "Utils/Random.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Both are whole multiples of 1 MiB because dataFile() writes complete 1 MiB blocks: 256 for the
// upload, 64 for the scan.
constexpr uint64_t UploadSize = 256ull << 20;
constexpr uint64_t ScanSize = 64ull << 20;

// Bytes and wall-clock seconds measured by the benchmarks themselves, summed
// over every run and repetition, for the ratios printed at the end.
std::mutex g_ratesMutex;
std::map<std::string, std::pair<double, double>> g_rates;

// The framework may call a benchmark function several times while it settles on an iteration
// count, so the figures are added up, not replaced. A new name starts at {0, 0}.
void recordRate(const std::string& name, uint64_t bytes, double seconds) {
  std::lock_guard<std::mutex> lock(g_ratesMutex);
  g_rates[name].first += static_cast<double>(bytes);
  g_rates[name].second += seconds;
}

// Reads word by word: a key other than VmHWM: has the rest of its line thrown away, so the next
// word is again a key. VmHWM is the peak of the whole process and does not fall between
// benchmarks, so a later reading also covers what ran earlier. Without the key the result is -1.
long peakRssKiB() {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "VmHWM:") {
      long v = 0;
      in >> v;
      return v;
    }
    std::string rest;
    std::getline(in, rest);
  }
  return -1;
}

std::string tempDir() {
  static std::string dir = [] {
    // mkdtemp() overwrites the X's in place, so the template has to be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/vxwsbench.XXXXXX";
    const char* d = mkdtemp(tmpl);
    return std::string(d ? d : "/tmp");
  }();
  return dir;
}

// A file of the given size with pseudo-random bytes (written once).
std::string dataFile(const std::string& name, uint64_t size) {
  const std::string path = tempDir() + "/" + name;
  FILE* f = fopen(path.c_str(), "rb");
  if (f) {
    fclose(f);
    return path;
  }
  f = fopen(path.c_str(), "wb");
  Utils::Random rnd(42);
  std::vector<char> block(1 << 20);
  for (uint64_t done = 0; done < size; done += block.size()) {
    rnd.fill(block.data(), static_cast<unsigned>(block.size()));
    fwrite(block.data(), 1, block.size(), f);
  }
  fclose(f);
  return path;
}

bench::Sink& sink() {
  static bench::Sink s;
  return s;
}

// ---- uploads ----

class Uploader : public tvrq::HTTPRequestContainer {
public:
  explicit Uploader(boost::asio::io_context& io) : tvrq::HTTPRequestContainer(io) {}
  // Cancels while this class's overrides, mutex and condition variable still exist; by the time
  // the base destructor runs they are gone.
  ~Uploader() override { cancelAll(); }
  // Blocks the benchmark thread until finish() has run. The flag is checked under the mutex, so a
  // request that ends before wait() is entered is not missed. Clearing m_done readies the object
  // for the next request, so requests must be made one at a time.
  bool wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cond.wait(lock, [this] { return m_done; });
    m_done = false;
    return m_ok;
  }

protected:
  // The base class handles the event first, because finish() lets the benchmark thread go on to
  // its next request.
  void onRequestSuccess(RefObj::Ptr<tvrq::HTTPRequest> r) override {
    tvrq::HTTPRequestContainer::onRequestSuccess(r);
    finish(true);
  }
  void onRequestError(RefObj::Ptr<tvrq::HTTPRequest> r, const std::string& m,
                      unsigned code) override {
    fprintf(stderr, "upload failed: %s %u\n", m.c_str(), code);
    tvrq::HTTPRequestContainer::onRequestError(r, m, code);
    finish(false);
  }
  void onRequestProgress(RefObj::Ptr<tvrq::HTTPRequest>, unsigned long, unsigned long) override {}

private:
  void finish(bool ok) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ok = ok;
    m_done = true;
    m_cond.notify_all();
  }
  std::mutex m_mutex;
  std::condition_variable m_cond;
  bool m_done = false;
  bool m_ok = false;
};

void BM_UploadContainer(benchmark::State& st) {
  const std::string file = dataFile("upload.bin", UploadSize);
  bench::Sink& s = sink();
  // Declared before up, which is built on its io_context: locals are destroyed in reverse order,
  // so the container goes first.
  ASIO::Processor loop("bench");
  loop.start();
  Uploader up(loop.ioService());
  uint64_t total = 0;
  double seconds = 0;
  for (auto _ : st) {
    tvrq::HTTPRequest::RequestParams p;
    p.url = s.url();
    p.method = "post";
    p.upload = true;
    p.uploadPath = file;
    const auto t0 = std::chrono::steady_clock::now();
    // The chain stops at the first failure, so a refused request is not waited for. The sink must
    // have counted 268435456 bytes, which catches a success reported for a shortened body.
    if (!up.request(p) || !up.wait() || s.lastBody() != UploadSize)
      st.SkipWithError("upload failed");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    total += UploadSize;
  }
  loop.stop(true);
  st.SetBytesProcessed(static_cast<int64_t>(total));
  st.counters["peakRssMiB"] = static_cast<double>(peakRssKiB()) / 1024.0;
  recordRate("upload container", total, seconds);
}

// An item size of 1 makes fread() return a count of bytes, as libcurl expects; 0 at the end of the
// file means no more data.
size_t curlRead(char* out, size_t size, size_t n, void* user) {
  return fread(out, 1, size * n, static_cast<FILE*>(user));
}

// libcurl aborts the transfer when the returned count differs from the bytes offered, so the full
// count is claimed.
size_t curlDiscard(char*, size_t size, size_t n, void*) {
  return size * n;
}

void BM_UploadCurl(benchmark::State& st) {
  const std::string file = dataFile("upload.bin", UploadSize);
  bench::Sink& s = sink();
  uint64_t total = 0;
  double seconds = 0;
  for (auto _ : st) {
    FILE* f = fopen(file.c_str(), "rb");
    CURL* c = curl_easy_init();
    // A header name with nothing after the colon removes that header. libcurl would otherwise add
    // Expect: 100-continue to a large POST and hold the body back until the server answers or a
    // timeout passes. The list must outlive the transfer.
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    curl_easy_setopt(c, CURLOPT_URL, s.url().c_str());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, curlRead);
    curl_easy_setopt(c, CURLOPT_READDATA, f);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(UploadSize));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, curlDiscard);
    // File opening and handle setup stay outside the clock, but connecting is inside it: the
    // handle is new in each iteration and has no connection to reuse.
    const auto t0 = std::chrono::steady_clock::now();
    if (curl_easy_perform(c) != CURLE_OK || s.lastBody() != UploadSize)
      st.SkipWithError("curl upload failed");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    curl_easy_cleanup(c);
    curl_slist_free_all(headers);
    fclose(f);
    total += UploadSize;
  }
  st.SetBytesProcessed(static_cast<int64_t>(total));
  st.counters["peakRssMiB"] = static_cast<double>(peakRssKiB()) / 1024.0;
  recordRate("upload curl", total, seconds);
}

// Wall-clock time is used because the CPU time of the benchmark thread would leave out its waiting
// for the transfer.
BENCHMARK(BM_UploadCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_UploadContainer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// ---- url_encode ----

const std::string& encodeInput() {
  static const std::string text = [] {
    std::string t;
    const char* words[] = {"meeting", "room/42", "a b", "é", "x+y=z", "~user", "50%", "Ölçü"};
    Utils::Random rnd(5);
    // Stops at the first word that reaches 4096 bytes. The longest words take 7 bytes in UTF-8, so
    // the text has between 4096 and 4102 bytes.
    while (t.size() < 4096)
      t += words[rnd.next() % 8];
    return t;
  }();
  return text;
}

void BM_UrlEncode(benchmark::State& st) {
  const std::string& in = encodeInput();
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : st)
    benchmark::DoNotOptimize(tvrq::url_encode(in));
  recordRate("url_encode", st.iterations() * in.size(),
             std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * in.size()));
}

void BM_CurlEscape(benchmark::State& st) {
  const std::string& in = encodeInput();
  CURL* c = curl_easy_init();
  char* check = curl_easy_escape(c, in.data(), static_cast<int>(in.size()));
  // Checked once before the clock starts: the speed ratio is meaningful only if both functions
  // give the same text.
  if (tvrq::url_encode(in) != check) st.SkipWithError("outputs differ");
  curl_free(check);
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : st) {
    char* out = curl_easy_escape(c, in.data(), static_cast<int>(in.size()));
    benchmark::DoNotOptimize(out);
    curl_free(out);
  }
  recordRate("curl_easy_escape", st.iterations() * in.size(),
             std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  curl_easy_cleanup(c);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * in.size()));
}

BENCHMARK(BM_CurlEscape);
BENCHMARK(BM_UrlEncode);

// ---- boundary test ----

void BM_TestBoundary(benchmark::State& st) {
  const std::string file = dataFile("scan.bin", ScanSize);
  tvrq::SCUploadData d(file, "sid");
  if (!d.open()) st.SkipWithError("open failed");
  d.boundary = "--------0123456789abcdefgh";
  uint64_t total = 0;
  double seconds = 0;
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!d.testBoundary()) st.SkipWithError("boundary found");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    total += ScanSize;
  }
  st.SetBytesProcessed(static_cast<int64_t>(total));
  recordRate("testBoundary", total, seconds);
}

// The reference: the same file read in the same 16 KiB pieces, memmem over
// each with the overlap kept.
void BM_MemmemScan(benchmark::State& st) {
  const std::string file = dataFile("scan.bin", ScanSize);
  const std::string b = "--------0123456789abcdefgh";
  std::vector<char> buf(16384);
  uint64_t total = 0;
  double seconds = 0;
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    FILE* f = fopen(file.c_str(), "rb");
    size_t have = 0;
    bool found = false;
    for (;;) {
      // The first read fills the 16384 bytes; later ones add up to 16359 behind the 25 bytes kept.
      // Once the data is used up, fread() returns 0 with have at 25, too short to search, and the
      // loop ends.
      const size_t got = fread(buf.data() + have, 1, buf.size() - have, f);
      have += got;
      if (have >= b.size() && memmem(buf.data(), have, b.data(), b.size())) found = true;
      if (got == 0 || found) break;
      // A match cut by the border has at most 25 of its 26 bytes in the old piece, so the last 25
      // are kept. A short last piece makes the ranges overlap, hence memmove(): with 10 new bytes
      // have is 35, and bytes 10 to 34 move to 0 to 24.
      memmove(buf.data(), buf.data() + have - (b.size() - 1), b.size() - 1);
      have = b.size() - 1;
    }
    fclose(f);
    if (found) st.SkipWithError("boundary found");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    total += ScanSize;
  }
  st.SetBytesProcessed(static_cast<int64_t>(total));
  recordRate("memmem", total, seconds);
}

BENCHMARK(BM_MemmemScan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TestBoundary)->Unit(benchmark::kMillisecond)->UseRealTime();

// Total bytes over total seconds, so longer runs weigh more. A name without a record gives 0, and
// main() then leaves out the ratio, as when a filter skips one side.
double rateOf(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_ratesMutex);
  const auto it = g_rates.find(name);
  return it == g_rates.end() || it->second.second <= 0 ? 0 : it->second.first / it->second.second;
}

} // namespace

int main(int argc, char** argv) {
  // Comes before the benchmarks start their threads, as libcurl's global setup is not thread-safe
  // in every build.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const double curl = rateOf("upload curl"), ours = rateOf("upload container");
  if (curl > 0 && ours > 0)
    printf("upload: container / libcurl throughput = %.2f (target 0.8)\n", ours / curl);
  const double mm = rateOf("memmem"), tb = rateOf("testBoundary");
  if (mm > 0 && tb > 0) printf("boundary scan: testBoundary / memmem = %.2f\n", tb / mm);
  const double esc = rateOf("curl_easy_escape"), enc = rateOf("url_encode");
  if (esc > 0 && enc > 0) printf("url_encode / curl_easy_escape = %.2f (target 1.0)\n", enc / esc);
  const std::string cmd = "rm -rf '" + tempDir() + "'";
  if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", tempDir().c_str());
  curl_global_cleanup();
  return 0;
}
