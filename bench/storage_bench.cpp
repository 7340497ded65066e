// The cloud-storage client against libcurl, in the same run:
// - a 256 MiB download through SCDownloader into a file against libcurl's
//   easy interface writing the same file, both from one nginx on loopback
//   (target: 0.9 of libcurl's throughput);
// - a 256 MiB upload through SCUploader against libcurl's curl_mime, both to
//   one loopback asio sink that discards the body (target 0.8);
// - the same download and upload through the file-storage client (its
//   worker, its bookkeeping and the fan-out of every report to an observer)
//   against SCDownloader and SCUploader driven directly (target 0.95 each),
//   with the observer's progress calls per second.
// The ratios are printed at the end, over every repetition's bytes and time.

#include "BenchNginx.h"
#include "RateReporter.h"

#include "FileStorage/FileStorageClient.h"

#include "ASIO/Processor.h"
#include "QZV4D/SCDownloader.h"
#include "QZV4D/SCUploader.h"
#include "Utils/Random.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t FileSize = 256ull << 20;

std::mutex g_ratesMutex;
std::map<std::string, std::pair<double, double>> g_rates;

void recordRate(const std::string& name, uint64_t bytes, double seconds) {
  std::lock_guard<std::mutex> lock(g_ratesMutex);
  g_rates[name].first += static_cast<double>(bytes);
  g_rates[name].second += seconds;
}

double rateOf(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_ratesMutex);
  const auto it = g_rates.find(name);
  return it == g_rates.end() || it->second.second <= 0 ? 0 : it->second.first / it->second.second;
}

// CPU time of this process (every thread: the loop's, the test's, the
// sink's; not nginx's), in seconds.
double processCpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::map<std::string, std::pair<double, double>> g_cpu;

void recordCpu(const std::string& name, uint64_t bytes, double cpuSeconds) {
  std::lock_guard<std::mutex> lock(g_ratesMutex);
  g_cpu[name].first += static_cast<double>(bytes);
  g_cpu[name].second += cpuSeconds;
}

// Bytes per CPU second.
double cpuRateOf(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_ratesMutex);
  const auto it = g_cpu.find(name);
  return it == g_cpu.end() || it->second.second <= 0 ? 0 : it->second.first / it->second.second;
}

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Pseudo-random bytes into a file (once).
void writeData(const std::string& path, uint64_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  Utils::Random rnd(7);
  std::vector<char> block(1 << 20);
  for (uint64_t done = 0; done < size; done += block.size()) {
    rnd.fill(block.data(), static_cast<unsigned>(block.size()));
    fwrite(block.data(), 1, block.size(), f);
  }
  fclose(f);
  chmod(path.c_str(), 0644);
}

uint64_t sizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Where the downloads write: a memory file system when there is one, so that
// the disk's write-back (other work on the machine writes too) stays out of
// the comparison; else beside nginx.
std::string outputPath(const bench::Nginx& n, const std::string& name) {
  struct stat st;
  if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0)
    return "/dev/shm/vx-storage-bench-" + std::to_string(getpid()) + "-" + name;
  return n.dir + "/" + name;
}

// nginx serving "/files/bench/data" (FileSize bytes).
bench::Nginx& nginx() {
  static bench::Nginx n;
  static bool written = [] {
    mkdir((n.html() + "/files").c_str(), 0755);
    mkdir((n.html() + "/files/bench").c_str(), 0755);
    writeData(n.html() + "/files/bench/data", FileSize);
    return true;
  }();
  (void)written;
  return n;
}

// ---- downloads ----

class Downloader : public QZV4D::SCDownloader {
public:
  using SCDownloader::SCDownloader;
  void onDownloadStateChanged(DownloadState) override {
    if (state >= Done) {
      std::lock_guard<std::mutex> lock(mutex);
      cond.notify_all();
    }
  }
  bool wait() {
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait(lock, [this] { return state >= Done; });
    return state == Done;
  }
  std::mutex mutex;
  std::condition_variable cond;
};

void BM_DownloadSC(benchmark::State& st) {
  bench::Nginx& n = nginx();
  const std::string out = outputPath(n, "sc.bin");
  ASIO::Processor loop("bench");
  loop.start();
  QZV4D::StorageInfo info;
  info.url = n.url("");
  uint64_t total = 0;
  double seconds = 0;
  double cpu = 0;
  for (auto _ : st) {
    // The downloader never writes into a file that is there.
    unlink(out.c_str());
    Downloader* d = new Downloader(loop.ioService(), info);
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = processCpu();
    d->download(out, "bench");
    const bool ok = d->wait();
    seconds += since(t0);
    cpu += processCpu() - c0;
    if (!ok || sizeOf(out) != FileSize) st.SkipWithError("download failed");
    d->close();
    d->release();
    total += FileSize;
  }
  loop.stop(true);
  unlink(out.c_str());
  st.SetBytesProcessed(static_cast<int64_t>(total));
  recordRate("download sc", total, seconds);
  recordCpu("download sc", total, cpu);
}

size_t curlWrite(char* data, size_t size, size_t n, void* user) {
  return fwrite(data, size, n, static_cast<FILE*>(user)) * size;
}

void BM_DownloadCurl(benchmark::State& st) {
  bench::Nginx& n = nginx();
  const std::string out = outputPath(n, "curl.bin");
  const std::string url = n.url("/files/bench/data");
  uint64_t total = 0;
  double seconds = 0;
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    FILE* f = fopen(out.c_str(), "wb");
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, curlWrite);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, f);
    const CURLcode rc = curl_easy_perform(c);
    curl_easy_cleanup(c);
    fclose(f);
    seconds += since(t0);
    if (rc != CURLE_OK || sizeOf(out) != FileSize) st.SkipWithError("curl download failed");
    total += FileSize;
  }
  unlink(out.c_str());
  st.SetBytesProcessed(static_cast<int64_t>(total));
  recordRate("download curl", total, seconds);
}

BENCHMARK(BM_DownloadCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DownloadSC)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// ---- the file-storage client ----

// The observer of the benchmark: counts progress calls, wakes on an end.
class ClientObserver : public FileStorage::IFileStorageClient {
public:
  void onUploadError(const std::string&, uint32_t, int32_t, const std::string&) override {
    end(false);
  }
  void onUploadStateChanged(const std::string&, QZV4D::SCUploader::UploadState,
                            QZV4D::SCUploader::UploadState) override {}
  void onUploadProgress(const std::string&, uint64_t, uint64_t) override { ++progress; }
  void onUploadFinished(const std::string&, const std::string&, const std::string&,
                        const std::string&, uint64_t size) override {
    end(size == FileSize);
  }
  void onDownloadError(const std::string&, uint32_t, int32_t, const std::string&,
                       const std::string&) override {
    end(false);
  }
  void onDownloadStateChanged(const std::string&, QZV4D::SCDownloader::DownloadState,
                              QZV4D::SCDownloader::DownloadState, const std::string&) override {}
  void onDownloadProgress(const std::string&, uint64_t, uint64_t, const std::string&) override {
    ++progress;
  }
  void onDownloadFinished(const std::string&, uint64_t size, const std::string&) override {
    end(size == FileSize);
  }
  void reset() {
    std::lock_guard<std::mutex> lock(mutex);
    done = false;
  }
  bool wait() {
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait(lock, [this] { return done; });
    return ok;
  }
  std::atomic<uint64_t> progress{0};

private:
  void end(bool good) {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    ok = good;
    cond.notify_all();
  }
  std::mutex mutex;
  std::condition_variable cond;
  bool done = false;
  bool ok = false;
};

std::atomic<uint64_t> g_clientPosts{0};
std::atomic<uint64_t> g_clientPostNs{0};

// The client started with its settings; stopped and released by the caller.
FileStorage::FileStorageClient* startClient(const std::string& url, ClientObserver& o) {
  FileStorage::FileStorageClient* c = FileStorage::FileStorageClient::instance();
  c->initialize(url.c_str(), "bench-token", "bench");
  c->add(&o);
  c->start();
  c->wait4Run();
  return c;
}

void stopClient(FileStorage::FileStorageClient* c, ClientObserver& o) {
  c->stop(true);
  c->remove(&o);
  FileStorage::FileStorageClient::release();
}

void BM_DownloadClient(benchmark::State& st) {
  bench::Nginx& n = nginx();
  const std::string out = outputPath(n, "client.bin");
  ClientObserver o;
  FileStorage::FileStorageClient* c = startClient(n.url(""), o);
  uint64_t total = 0;
  double seconds = 0;
  double cpu = 0;
  for (auto _ : st) {
    unlink(out.c_str());
    o.reset();
    const uint64_t before = o.progress.load();
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = processCpu();
    c->downloadFile(Utils::EString(out), Utils::EString("bench"), Utils::EString(), "d", false);
    const bool ok = o.wait();
    const double t = since(t0);
    cpu += processCpu() - c0;
    seconds += t;
    g_clientPosts += o.progress.load() - before;
    g_clientPostNs += static_cast<uint64_t>(t * 1e9);
    if (!ok || sizeOf(out) != FileSize) st.SkipWithError("client download failed");
    total += FileSize;
  }
  stopClient(c, o);
  unlink(out.c_str());
  st.SetBytesProcessed(static_cast<int64_t>(total));
  recordRate("download client", total, seconds);
  recordCpu("download client", total, cpu);
}

BENCHMARK(BM_DownloadClient)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// ---- the loopback asio sink: reads one request, discards its body ----

class Sink {
public:
  Sink() : m_acceptor(m_io, {boost::asio::ip::address_v4::loopback(), 0}) {
    m_port = m_acceptor.local_endpoint().port();
    m_thread = std::thread([this] {
      try {
        for (;;)
          serveOne();
      } catch (const std::exception&) {
      }
    });
  }
  ~Sink() {
    // Wakes the thread blocked in accept.
    ::shutdown(m_acceptor.native_handle(), SHUT_RDWR);
    boost::system::error_code ec;
    m_acceptor.close(ec);
    m_thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  uint64_t lastBody() const { return m_lastBody.load(); }

private:
  void serveOne() {
    boost::asio::ip::tcp::socket s(m_io);
    m_acceptor.accept(s);
    boost::asio::streambuf head;
    boost::system::error_code ec;
    const size_t headLen = boost::asio::read_until(s, head, "\r\n\r\n", ec);
    if (ec) return;
    std::string text(boost::asio::buffers_begin(head.data()),
                     boost::asio::buffers_begin(head.data()) + static_cast<long>(headLen));
    uint64_t length = 0;
    for (size_t p = 0; p < text.size();) {
      const size_t eol = text.find("\r\n", p);
      if (strncasecmp(text.c_str() + p, "Content-Length:", 15) == 0)
        length = strtoull(text.c_str() + p + 15, nullptr, 10);
      if (strncasecmp(text.c_str() + p, "Expect: 100-continue", 20) == 0)
        boost::asio::write(s, boost::asio::buffer("HTTP/1.1 100 Continue\r\n\r\n", 25), ec);
      p = eol == std::string::npos ? text.size() : eol + 2;
    }
    uint64_t body = head.size() - headLen;
    std::vector<char> buf(256 * 1024);
    while (body < length) {
      const size_t n = s.read_some(boost::asio::buffer(buf), ec);
      if (ec) break;
      body += n;
    }
    m_lastBody = body;
    const std::string answer = "{\"file_sid\":\"bench\",\"publish_uri\":\"http://x/p/1\"}";
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                              "Content-Length: " +
                              std::to_string(answer.size()) + "\r\nConnection: close\r\n\r\n" +
                              answer;
    boost::asio::write(s, boost::asio::buffer(reply), ec);
  }

  boost::asio::io_context m_io;
  boost::asio::ip::tcp::acceptor m_acceptor;
  unsigned m_port = 0;
  std::thread m_thread;
  std::atomic<uint64_t> m_lastBody{0};
};

Sink& sink() {
  static Sink s;
  return s;
}

const std::string& uploadFile() {
  static const std::string path = [] {
    const std::string p = nginx().dir + "/upload.bin";
    writeData(p, FileSize);
    return p;
  }();
  return path;
}

const char* const FileObject = "{\"name\":\"upload.bin\",\"container_sid\":\"bench\","
                               "\"lifecycle_action\":\"delete\",\"lifecycle_ttl\":\"2592000\"}";

class Uploader : public QZV4D::SCUploader {
public:
  using SCUploader::SCUploader;
  void onUploadStateChanged(UploadState) override {
    if (state >= Done) {
      std::lock_guard<std::mutex> lock(mutex);
      cond.notify_all();
    }
  }
  bool wait() {
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait(lock, [this] { return state >= Done; });
    return state == Done;
  }
  std::mutex mutex;
  std::condition_variable cond;
};

void BM_UploadSC(benchmark::State& st) {
  const std::string& file = uploadFile();
  Sink& s = sink();
  ASIO::Processor loop("bench");
  loop.start();
  QZV4D::StorageInfo info;
  info.url = s.url();
  info.containerSid = "bench";
  uint64_t total = 0;
  double seconds = 0;
  double cpu = 0;
  for (auto _ : st) {
    Uploader* u = new Uploader(loop.ioService(), info);
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = processCpu();
    u->upload(file, "upload.bin");
    const bool ok = u->wait();
    seconds += since(t0);
    cpu += processCpu() - c0;
    if (!ok || s.lastBody() < FileSize) st.SkipWithError("upload failed");
    u->close();
    u->release();
    total += FileSize;
  }
  loop.stop(true);
  st.SetBytesProcessed(static_cast<int64_t>(total));
  recordRate("upload sc", total, seconds);
  recordCpu("upload sc", total, cpu);
}

size_t curlDiscard(char*, size_t size, size_t n, void*) {
  return size * n;
}

void BM_UploadCurlMime(benchmark::State& st) {
  const std::string& file = uploadFile();
  Sink& s = sink();
  const std::string url = s.url() + "/files";
  uint64_t total = 0;
  double seconds = 0;
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    CURL* c = curl_easy_init();
    curl_mime* mime = curl_mime_init(c);
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_name(part, "file_object");
    curl_mime_data(part, FileObject, CURL_ZERO_TERMINATED);
    curl_mime_type(part, "application/json; charset=utf-8");
    part = curl_mime_addpart(mime);
    curl_mime_name(part, "data");
    curl_mime_filedata(part, file.c_str());
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, curlDiscard);
    const CURLcode rc = curl_easy_perform(c);
    curl_easy_cleanup(c);
    curl_mime_free(mime);
    curl_slist_free_all(headers);
    seconds += since(t0);
    if (rc != CURLE_OK || s.lastBody() < FileSize) st.SkipWithError("curl upload failed");
    total += FileSize;
  }
  st.SetBytesProcessed(static_cast<int64_t>(total));
  recordRate("upload curl", total, seconds);
}

BENCHMARK(BM_UploadCurlMime)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_UploadSC)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_UploadClient(benchmark::State& st) {
  const std::string& file = uploadFile();
  Sink& s = sink();
  ClientObserver o;
  FileStorage::FileStorageClient* c = startClient(s.url(), o);
  uint64_t total = 0;
  double seconds = 0;
  double cpu = 0;
  for (auto _ : st) {
    o.reset();
    const uint64_t before = o.progress.load();
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = processCpu();
    c->uploadFile(Utils::EString(file), Utils::EString("upload.bin"), "u");
    const bool ok = o.wait();
    const double t = since(t0);
    cpu += processCpu() - c0;
    seconds += t;
    g_clientPosts += o.progress.load() - before;
    g_clientPostNs += static_cast<uint64_t>(t * 1e9);
    if (!ok || s.lastBody() < FileSize) st.SkipWithError("client upload failed");
    total += FileSize;
  }
  stopClient(c, o);
  st.SetBytesProcessed(static_cast<int64_t>(total));
  recordRate("upload client", total, seconds);
  recordCpu("upload client", total, cpu);
}

BENCHMARK(BM_UploadClient)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // Each download writes 256 MiB: run one after the other, the later ones
  // met the earlier ones' write-back. Repetitions in random order take the
  // order out of the ratios (measured: 0.79 in fixed order, 1.04 shuffled).
  BenchArgs args(argc, argv,
                 {"--benchmark_repetitions=4", "--benchmark_enable_random_interleaving=true"});
  benchmark::Initialize(args.argc(), args.argv());
  benchmark::RunSpecifiedBenchmarks();
  const double dc = rateOf("download curl"), ds = rateOf("download sc");
  if (dc > 0 && ds > 0)
    printf("download: SCDownloader / libcurl throughput = %.2f (target 0.9)\n", ds / dc);
  const double uc = rateOf("upload curl"), us = rateOf("upload sc");
  if (uc > 0 && us > 0)
    printf("upload: SCUploader / curl_mime throughput = %.2f (target 0.8)\n", us / uc);
  const double dcl = rateOf("download client"), ucl = rateOf("upload client");
  if (dcl > 0 && ds > 0)
    printf("download: file-storage client / SCDownloader throughput = %.3f (target 0.95); "
           "client / libcurl %.2f\n",
           dcl / ds, dc > 0 ? dcl / dc : 0.0);
  if (ucl > 0 && us > 0)
    printf("upload: file-storage client / SCUploader throughput = %.3f (target 0.95); "
           "client / curl_mime %.2f\n",
           ucl / us, uc > 0 ? ucl / uc : 0.0);
  const double cds = cpuRateOf("download sc"), cdc = cpuRateOf("download client");
  const double cus = cpuRateOf("upload sc"), cuc = cpuRateOf("upload client");
  if (cds > 0 && cdc > 0 && cus > 0 && cuc > 0)
    printf("bytes per CPU second of this process, file-storage client / storage loader: "
           "download %.3f, upload %.3f (target 0.95)\n",
           cdc / cds, cuc / cus);
  if (g_clientPostNs > 0)
    printf("file-storage client: %.0f progress calls a second to its observer\n",
           g_clientPosts * 1e9 / static_cast<double>(g_clientPostNs));
  fflush(stdout);
  curl_global_cleanup();
  return 0;
}
