// The scripts' HTTP requests and the UI engine's http loads against libcurl,
// in the same run, on loopback:
// - a 200 MB download to a file through "httpRequest" ("toFile") against
//   libcurl's easy interface writing the same file (target 0.8 of libcurl's
//   throughput);
// - a 100 MB upload of a file ("fromFile") against libcurl's easy interface
//   reading it (target 0.8), to a loopback sink that reads every byte;
// - 100 images of 20 KB through SciterHTTPRequestContainer against libcurl's
//   multi interface fetching the same 100 at once (target 0.5).
// The requests' own I/O thread is the application's KVXAPP stand-in; the
// benchmark's thread is the GTK main thread (it turns the GLib loop). The
// ratios are printed at the end.

#include "BenchNginx.h"
#include "UploadSink.h"

#include "ASIO/Processor.h"
#include "UI/http/HTTPRequest.h"
#include "UI/http/SciterHTTPRequest.h"
#include "UIEngine/Engine.h"
#include "UIEngine/Request.h"
#include "UIValue/TextConvert.h"
#include "UIValue/Value.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// These shifts give binary sizes: 200 << 20 is 209,715,200 bytes. The ull suffix does the
// arithmetic in 64 bits, the type the byte counts are carried in.
constexpr uint64_t DownloadSize = 200ull << 20;
constexpr uint64_t UploadSize = 100ull << 20;
constexpr int Images = 100;
// 20 << 10 is 20,480 bytes. Both image benchmarks compare what they received with this value, so
// the files written and the checks change together.
constexpr uint64_t ImageSize = 20u << 10;

// Keyed by the labels passed to recordRate. main looks the rates up by the same strings, so a
// label changed in one place only makes its ratio line disappear.
std::map<std::string, std::pair<double, double>> g_rates; // bytes, seconds

// Adds to running totals instead of storing a rate, so every pass counts by the time it took. Two
// 200 MB passes of 0.5 s and 0.3 s give 400 / 0.8 = 500 MB/s, not the 533 that averaging their two
// rates would give.
void recordRate(const std::string& name, uint64_t bytes, double seconds) {
  g_rates[name].first += static_cast<double>(bytes);
  g_rates[name].second += seconds;
}

// An unknown name gets a fresh 0/0 entry from operator[]. The check on the seconds turns that into
// a rate of 0, which main reads as "did not run".
double rateOf(const std::string& name) {
  const auto& r = g_rates[name];
  return r.second > 0 ? r.first / r.second : 0;
}

// The fixture shared by all six benchmarks: the servers, the I/O loop and the files to transfer.
// Members are destroyed in reverse order, so nginx, whose directory holds the files, goes last.
struct World {
  World() : nginx("types { application/octet-stream bin; image/png png; }"), loop("VXBenchIO") {
    loop.start();
    loop.wait4Run();
    // The io_context belongs to loop, so the deleter does nothing. The pointer only satisfies the
    // containers' parameter type and does not keep the context alive; containers must not outlive
    // World.
    io = boost::shared_ptr<boost::asio::io_context>(&loop.ioService(),
                                                    [](boost::asio::io_context*) {});
    writeSized(nginx.html() + "/big.bin", DownloadSize);
    for (int i = 0; i < Images; ++i)
      writeSized(nginx.html() + "/img" + std::to_string(i) + ".png", ImageSize);
    upload = nginx.dir + "/upload.bin";
    writeSized(upload, UploadSize);
    // Opens the directory for reading and traversal by other users, and writeSized does the same
    // for each file with 0644, so a server process under another account can still reach them.
    chmod(nginx.html().c_str(), 0755);
  }
  ~World() { loop.stop(true); }
  static void writeSized(const std::string& path, uint64_t size) {
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    // A repeating pattern: 7, 138, then 269, which wraps to 13 in a byte. As 131 is odd, all 256
    // byte values occur before it starts over.
    for (size_t i = 0; i < block.size(); ++i)
      block[i] = static_cast<char>(i * 131 + 7);
    for (uint64_t done = 0; done < size;) {
      // The last piece is cut to what remains. A 200 MB file takes 200 full blocks, while an image
      // takes one write of 20,480 bytes.
      const uint64_t n = std::min<uint64_t>(block.size(), size - done);
      out.write(block.data(), static_cast<std::streamsize>(n));
      done += n;
    }
    out.close();
    chmod(path.c_str(), 0644);
  }

  bench::Nginx nginx;
  // nginx answers an upload before it has read the body, and a client may
  // then be done: uploads go to a sink that takes every byte first.
  bench::Sink sink;
  ASIO::Processor loop;
  boost::shared_ptr<boost::asio::io_context> io;
  std::string upload;
};

World& world() {
  // Built at the first call, which each benchmark makes ahead of its loop, so creating the files
  // and starting the servers is never inside a measured pass.
  static World w;
  return w;
}

// Takes the flag by reference because callbacks dispatched by this very loop change it. Ready
// sources are handled first without blocking; only when there were none does the second call sleep
// until one arrives.
void pumpUntil(const bool& done) {
  while (!done)
    if (!g_main_context_iteration(nullptr, FALSE)) g_main_context_iteration(nullptr, TRUE);
}

// One script request; true on success.
bool scriptRequest(common::HTTPRequestContainer& c, sciter::value o) {
  // The flags are shared with both callbacks, so they stay valid even if a callback object lives
  // longer than this call. The error callback sets only done, which leaves ok false as the result.
  auto done = std::make_shared<bool>(false);
  auto ok = std::make_shared<bool>(false);
  o.set_item("success", sciter::value::make_function([done, ok](unsigned, const sciter::value*) {
               *done = *ok = true;
               return sciter::value();
             }));
  o.set_item(
      "error", sciter::value::make_function([done](unsigned argc, const sciter::value* argv) {
        fprintf(stderr, "request failed: %s\n", argc ? json::to_string(argv[0]).c_str() : "");
        *done = true;
        return sciter::value();
      }));
  // A refused request returns at once, because pumping for a callback that might not come could
  // block forever.
  if (!c.request(o)) return false;
  // A GLib idle source wakes the loop once the result is posted.
  pumpUntil(*done);
  return *ok;
}

sciter::value text(const std::string& s) {
  return sciter::value(aux::utf2w(s.c_str()));
}

// ---- a 200 MB download to a file ----

void BM_DownloadToFile_Script(benchmark::State& st) {
  World& w = world();
  common::HTTPRequestContainer c(w.io);
  const std::string file = w.nginx.dir + "/script-out.bin";
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    sciter::value o = sciter::value::make_map();
    o.set_item("url", text(w.nginx.url("/big.bin")));
    o.set_item("toFile", text(file));
    o.set_item("output", text("bytes"));
    if (!scriptRequest(c, o)) st.SkipWithError("download failed");
    recordRate("download script", DownloadSize,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * DownloadSize));
}

// libcurl compares the returned count with what it handed over. A short write, as on a full disk,
// therefore ends the transfer with an error instead of passing as success.
size_t writeToFile(char* data, size_t size, size_t n, void* f) {
  return fwrite(data, size, n, static_cast<FILE*>(f));
}

void BM_DownloadToFile_Curl(benchmark::State& st) {
  World& w = world();
  const std::string file = w.nginx.dir + "/curl-out.bin";
  CURL* curl = curl_easy_init();
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    FILE* f = fopen(file.c_str(), "wb");
    curl_easy_setopt(curl, CURLOPT_URL, w.nginx.url("/big.bin").c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeToFile);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, f);
    // Closes the connection after the transfer, so every pass pays for a new connection although
    // the easy handle is reused.
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    if (curl_easy_perform(curl) != CURLE_OK) st.SkipWithError("curl download failed");
    // Closing inside the timed span counts the flush of stdio's last buffered bytes.
    fclose(f);
    recordRate("download curl", DownloadSize,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  curl_easy_cleanup(curl);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * DownloadSize));
}

// ---- a 100 MB upload from a file ----

void BM_UploadFromFile_Script(benchmark::State& st) {
  World& w = world();
  common::HTTPRequestContainer c(w.io);
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    sciter::value o = sciter::value::make_map();
    o.set_item("url", text(w.sink.url()));
    o.set_item("type", text("post"));
    o.set_item("fromFile", text(w.upload));
    o.set_item("output", text("string"));
    // The sink's count is read only after the request has succeeded, and confirms that the whole
    // body arrived.
    if (!scriptRequest(c, o) || w.sink.lastBody() != UploadSize) st.SkipWithError("upload failed");
    recordRate("upload script", UploadSize,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * UploadSize));
}

size_t readFromFile(char* data, size_t size, size_t n, void* f) {
  return fread(data, size, n, static_cast<FILE*>(f));
}
// Reporting every byte as consumed keeps the transfer going, and having a callback keeps libcurl
// from printing the response to stdout.
size_t discard(char*, size_t size, size_t n, void*) {
  return size * n;
}

void BM_UploadFromFile_Curl(benchmark::State& st) {
  World& w = world();
  CURL* curl = curl_easy_init();
  // No 100-continue round (the sink sends none; curl would wait a second).
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    // Reopened for each pass so that reading starts at the first byte again.
    FILE* f = fopen(w.upload.c_str(), "rb");
    curl_easy_setopt(curl, CURLOPT_URL, w.sink.url().c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readFromFile);
    curl_easy_setopt(curl, CURLOPT_READDATA, f);
    // With no POSTFIELDS set, the body comes from the read callback and this gives its length. The
    // cast matters: the option is read through varargs as a curl_off_t.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(UploadSize));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    if (curl_easy_perform(curl) != CURLE_OK || w.sink.lastBody() != UploadSize)
      st.SkipWithError("curl upload failed");
    fclose(f);
    recordRate("upload curl", UploadSize,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  curl_easy_cleanup(curl);
  // libcurl keeps a pointer to the list, not a copy, so it is freed after the handle.
  curl_slist_free_all(headers);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * UploadSize));
}

// ---- 100 images of 20 KB ----

void BM_Images_EngineContainer(benchmark::State& st) {
  World& w = world();
  SciterRequestAPI* api = SciterAPI()->GetSciterRequestAPI();
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    SciterHTTPRequestContainer c(w.io);
    std::vector<html::request*> requests;
    for (int i = 0; i < Images; ++i) {
      html::request* rq = new html::request();
      rq->url = w.nginx.url("/img" + std::to_string(i) + ".png");
      rq->kind = ResourceImage;
      requests.push_back(rq);
      c.add(rq);
    }
    while (c.running() > 0)
      if (!g_main_context_iteration(nullptr, FALSE)) g_main_context_iteration(nullptr, TRUE);
    // The results are checked before RequestUnUse gives up the request, which is not touched
    // afterwards.
    for (html::request* rq : requests) {
      if (!rq->answered || !rq->succeeded || rq->received.size() != ImageSize)
        st.SkipWithError("image load failed");
      api->RequestUnUse(rq);
    }
    recordRate("images engine", Images * ImageSize,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * Images * ImageSize));
}

size_t toString(char* data, size_t size, size_t n, void* s) {
  static_cast<std::string*>(s)->append(data, size * n);
  return size * n;
}

void BM_Images_CurlMulti(benchmark::State& st) {
  World& w = world();
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    CURLM* multi = curl_multi_init();
    std::vector<CURL*> handles;
    // Sized in advance because each transfer holds the address of its string; growing the vector
    // later would move them.
    std::vector<std::string> bodies(Images);
    for (int i = 0; i < Images; ++i) {
      CURL* e = curl_easy_init();
      curl_easy_setopt(e, CURLOPT_URL, w.nginx.url("/img" + std::to_string(i) + ".png").c_str());
      curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, toString);
      curl_easy_setopt(e, CURLOPT_WRITEDATA, &bodies[i]);
      curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
      curl_multi_add_handle(multi, e);
      handles.push_back(e);
    }
    // Starts at 1 so that curl_multi_perform runs at least once and then overwrites it. The poll
    // waits for socket activity, at most 100 ms, and is skipped once nothing is running.
    int running = 1;
    while (running) {
      curl_multi_perform(multi, &running);
      if (running) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    for (int i = 0; i < Images; ++i) {
      if (bodies[i].size() != ImageSize) st.SkipWithError("curl image failed");
      // Each easy handle leaves the multi handle before it is cleaned up, and the multi handle
      // goes last, the order libcurl asks for.
      curl_multi_remove_handle(multi, handles[i]);
      curl_easy_cleanup(handles[i]);
    }
    curl_multi_cleanup(multi);
    recordRate("images curl", Images * ImageSize,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * Images * ImageSize));
}

// Wall time is used because much of the work happens on the I/O thread and in the server, which
// this thread's CPU time would miss.
BENCHMARK(BM_DownloadToFile_Script)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_DownloadToFile_Curl)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_UploadFromFile_Script)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_UploadFromFile_Curl)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Images_EngineContainer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);
BENCHMARK(BM_Images_CurlMulti)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

} // namespace

int main(int argc, char** argv) {
  // Done before the first benchmark builds World and starts its I/O thread, since global setup
  // belongs ahead of other threads.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Prints nothing unless both sides have a rate, as when a filter ran only one of them. 400 MB/s
  // against libcurl's 500 prints 0.80; the target is only shown and does not affect the exit code.
  auto ratio = [](const char* what, const char* ours, const char* curl, double target) {
    const double c = rateOf(curl), o = rateOf(ours);
    if (c > 0 && o > 0)
      printf("%s: ours / libcurl throughput = %.2f (target %.1f)\n", what, o / c, target);
  };
  ratio("200 MB toFile download", "download script", "download curl", 0.8);
  ratio("100 MB fromFile upload", "upload script", "upload curl", 0.8);
  ratio("100 x 20 KB images", "images engine", "images curl", 0.5);
  curl_global_cleanup();
  return 0;
}
