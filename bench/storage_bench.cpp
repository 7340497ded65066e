// The cloud-storage client against libcurl, in the same run:
// - a 256 MiB download through SCDownloader into a file against libcurl's
//   easy interface writing the same file, both from one nginx on loopback
//   (target: 0.9 of libcurl's throughput);
// - a 256 MiB upload through SCUploader against libcurl's curl_mime, both to
//   one loopback asio sink that discards the body (target 0.8).
// The ratios are printed at the end.

#include "BenchNginx.h"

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
  const std::string out = n.dir + "/sc.bin";
  ASIO::Processor loop("bench");
  loop.start();
  QZV4D::StorageInfo info;
  info.url = n.url("");
  uint64_t total = 0;
  double seconds = 0;
  for (auto _ : st) {
    Downloader* d = new Downloader(loop.ioService(), info);
    const auto t0 = std::chrono::steady_clock::now();
    d->download(out, "bench");
    const bool ok = d->wait();
    seconds += since(t0);
    if (!ok || sizeOf(out) != FileSize) st.SkipWithError("download failed");
    d->close();
    d->release();
    total += FileSize;
  }
  loop.stop(true);
  st.SetBytesProcessed(static_cast<int64_t>(total));
  recordRate("download sc", total, seconds);
}

size_t curlWrite(char* data, size_t size, size_t n, void* user) {
  return fwrite(data, size, n, static_cast<FILE*>(user)) * size;
}

void BM_DownloadCurl(benchmark::State& st) {
  bench::Nginx& n = nginx();
  const std::string out = n.dir + "/curl.bin";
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
  st.SetBytesProcessed(static_cast<int64_t>(total));
  recordRate("download curl", total, seconds);
}

BENCHMARK(BM_DownloadCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DownloadSC)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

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
  for (auto _ : st) {
    Uploader* u = new Uploader(loop.ioService(), info);
    const auto t0 = std::chrono::steady_clock::now();
    u->upload(file, "upload.bin");
    const bool ok = u->wait();
    seconds += since(t0);
    if (!ok || s.lastBody() < FileSize) st.SkipWithError("upload failed");
    u->close();
    u->release();
    total += FileSize;
  }
  loop.stop(true);
  st.SetBytesProcessed(static_cast<int64_t>(total));
  recordRate("upload sc", total, seconds);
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

} // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const double dc = rateOf("download curl"), ds = rateOf("download sc");
  if (dc > 0 && ds > 0)
    printf("download: SCDownloader / libcurl throughput = %.2f (target 0.9)\n", ds / dc);
  const double uc = rateOf("upload curl"), us = rateOf("upload sc");
  if (uc > 0 && us > 0)
    printf("upload: SCUploader / curl_mime throughput = %.2f (target 0.8)\n", us / uc);
  fflush(stdout);
  curl_global_cleanup();
  return 0;
}
