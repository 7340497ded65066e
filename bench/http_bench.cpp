// Download of a 256 MB file from nginx on loopback: the HTTP loader against
// libcurl in the same run (bytes per second of each; the loader's target is
// at least 0.9 of libcurl's throughput). nginx is started by the benchmark
// with its own prefix folder and stopped at the end.

#include "ASIO/HTTPLoader.h"
#include "ASIO/Processor.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

extern char** environ;

namespace {

constexpr uint64_t FileSize = 256ull << 20;

unsigned freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

bool listening(unsigned port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  close(fd);
  return ok;
}

// nginx serving one 256 MB file for the whole run.
struct NginxPeer {
  std::string dir;
  unsigned port = 0;
  pid_t pid = -1;

  NginxPeer() {
    char tmpl[] = "/tmp/vxbench.XXXXXX";
    dir = mkdtemp(tmpl);
    chmod(dir.c_str(), 0755);
    mkdir((dir + "/html").c_str(), 0755);
    {
      FILE* f = fopen((dir + "/html/big.bin").c_str(), "wb");
      std::string block(1 << 20, 'x');
      for (uint64_t i = 0; i < FileSize; i += block.size())
        fwrite(block.data(), 1, block.size(), f);
      fclose(f);
      chmod((dir + "/html/big.bin").c_str(), 0644);
    }
    port = freePort();
    std::ofstream(dir + "/nginx.conf")
        << "worker_processes 1;\npid " << dir << "/nginx.pid;\nerror_log " << dir
        << "/error.log;\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n"
        << "  client_body_temp_path " << dir << "/cb;\n  proxy_temp_path " << dir << "/p;\n"
        << "  fastcgi_temp_path " << dir << "/f;\n  uwsgi_temp_path " << dir << "/u;\n"
        << "  scgi_temp_path " << dir
        << "/s;\n  sendfile on;\n  server {\n    listen 127.0.0.1:" << port << ";\n    root " << dir
        << "/html;\n  }\n}\n";
    const std::string conf = dir + "/nginx.conf", err = dir + "/error.log";
    const char* argv[] = {"nginx", "-p",        dir.c_str(), "-c",          conf.c_str(),
                          "-e",    err.c_str(), "-g",        "daemon off;", nullptr};
    if (posix_spawnp(&pid, "nginx", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
      pid = -1;
    for (int i = 0; i < 500 && !listening(port); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~NginxPeer() {
    if (pid > 0) {
      kill(pid, SIGQUIT);
      waitpid(pid, nullptr, 0);
    }
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/big.bin"; }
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
