// Requests per second of one web call, getSubscription, through the
// web-services facade (wrapper, adapter, client, request container, result
// entity) against libcurl's easy interface making the same bearer GET to the
// same nginx (which answers canned JSON), in the same run: one at a time and
// 16 in flight (16 threads each with one call or easy handle outstanding;
// for the facade also 16 calls kept in flight from its own I/O thread, where
// no answer crosses to another thread).
// The loader opens one connection per request, so the target (0.8) is
// against libcurl without connection reuse; libcurl with reuse is reported.
// The ratios are printed at the end.

#include "BenchNginx.h"
#include "RateReporter.h"

#include "WebServiceProxy.h"

#include "ASIO/Processor.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

const char* const Answer = R"({"retcode":0,"subscription":{"id":"1001","meeting_url":"alice"}})";

bench::Nginx& nginx() {
  static bench::Nginx n(std::string("location = /api/v4/subscription { default_type "
                                    "application/json; return 200 '") +
                            Answer + "'; }",
                        2);
  return n;
}

// The facade on its own I/O thread, initialised once.
struct Facade {
  ASIO::Processor loop{"benchio"};
  std::unique_ptr<tvrq::web::ServicesProxy> proxy;
  Facade() {
    loop.start();
    loop.wait4Run();
    proxy.reset(new tvrq::web::ServicesProxy(loop.ioService()));
    tvrq::web::Configuration c;
    c.version = 1;
    c.baseUrl = nginx().url("/");
    c.clientId = "0123456789abcdef";
    c.clientSecret = "bench-secret";
    proxy->init(c);
    proxy->getCache().set({{"access_token", "bench-token"}, {"refresh_token", "r"}});
  }
  ~Facade() {
    proxy.reset();
    loop.stop(true);
  }
};

Facade& facade() {
  static Facade f;
  return f;
}

// CPU time the facade's I/O thread has used so far, read on that thread.
double ioThreadCpuSeconds() {
  std::promise<double> p;
  std::future<double> f = p.get_future();
  boost::asio::post(facade().loop.ioService(), [&p] {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    p.set_value(static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9);
  });
  return f.get();
}

// The I/O thread is where every request of the facade runs: its CPU time per
// request (microseconds, user and system) is the cost that bounds the rate.
void reportIoCpu(benchmark::State& st, double since) {
  const double n = static_cast<double>(st.iterations()) * st.threads();
  if (n > 0) st.counters["io_cpu_us"] = (ioThreadCpuSeconds() - since) * 1e6 / n;
}

// One call and its answer, waited for on the calling thread.
struct Waiter {
  std::mutex mutex;
  std::condition_variable cond;
  bool done = false;
  bool ok = false;
};

bool facadeCall() {
  auto w = std::make_shared<Waiter>();
  tvrq::web::Callbacks cb;
  // Notified after the unlock: the woken caller then need not wait for the
  // mutex the I/O thread still holds, nor wake that thread again.
  cb.onResult = [w](boost::shared_ptr<tvrq::web::string_entity> e) {
    {
      std::lock_guard<std::mutex> lock(w->mutex);
      w->ok = e && e->code == 200 && e->body == Answer;
      w->done = true;
    }
    w->cond.notify_one();
  };
  if (!facade().proxy->getSubscription(tvrq::web::SubscriptionParameters(), cb)) return false;
  std::unique_lock<std::mutex> lock(w->mutex);
  w->cond.wait(lock, [&] { return w->done; });
  return w->ok;
}

void BM_Facade(benchmark::State& st) {
  facade();
  const double cpu = st.thread_index() == 0 ? ioThreadCpuSeconds() : 0;
  for (auto _ : st)
    if (!facadeCall()) {
      st.SkipWithError("call failed");
      break;
    }
  st.SetItemsProcessed(st.iterations());
  if (st.thread_index() == 0) reportIoCpu(st, cpu);
}

// 16 calls in flight kept by the facade's I/O thread itself: each answer is
// checked and the next call made from the loop, as an application running
// on that thread does. No answer is handed to another thread; the benchmark
// thread is woken once per batch of answers.
struct FromLoop {
  std::mutex mutex;
  std::condition_variable cond;
  std::atomic<long> done{0};
  std::atomic<long> target{0};
  std::atomic<int> inFlight{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};

  void wake() {
    { std::lock_guard<std::mutex> lock(mutex); }
    cond.notify_one();
  }
};

void callFromLoop(const std::shared_ptr<FromLoop>& s) {
  tvrq::web::Callbacks cb;
  cb.onResult = [s](boost::shared_ptr<tvrq::web::string_entity> e) {
    if (!(e && e->code == 200 && e->body == Answer)) s->failed = true;
    if (++s->done >= s->target.load() || s->failed) s->wake();
    if (s->stop || s->failed) {
      --s->inFlight;
      s->wake();
      return;
    }
    boost::asio::post(facade().loop.ioService(), [s] { callFromLoop(s); });
  };
  if (!facade().proxy->getSubscription(tvrq::web::SubscriptionParameters(), cb)) {
    s->failed = true;
    --s->inFlight;
    s->wake();
  }
}

void BM_FacadeFromLoop(benchmark::State& st) {
  facade();
  const long batch = 64;
  auto s = std::make_shared<FromLoop>();
  const double cpu = ioThreadCpuSeconds();
  s->target = batch;
  s->inFlight = 16;
  for (int i = 0; i < 16; ++i)
    boost::asio::post(facade().loop.ioService(), [s] { callFromLoop(s); });
  long counted = 0;
  while (st.KeepRunningBatch(batch)) {
    counted += batch;
    s->target = counted;
    std::unique_lock<std::mutex> lock(s->mutex);
    s->cond.wait(lock, [&] { return s->done.load() >= counted || s->failed; });
    if (s->failed) {
      st.SkipWithError("call failed");
      break;
    }
  }
  s->stop = true;
  {
    // Let go of the lock before asking the I/O thread for its CPU time: the
    // last chain may still be in wake() there, waiting for this lock.
    std::unique_lock<std::mutex> lock(s->mutex);
    s->cond.wait(lock, [&] { return s->inFlight.load() == 0; });
  }
  st.SetItemsProcessed(st.iterations());
  reportIoCpu(st, cpu);
}

size_t sink(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

void BM_Curl(benchmark::State& st) {
  const bool reuse = st.range(0) != 0;
  const std::string url = nginx().url("/api/v4/subscription");
  CURL* c = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer bench-token");
  std::string body;
  auto setup = [&] {
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, sink);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, reuse ? 0L : 1L);
  };
  setup();
  for (auto _ : st) {
    body.clear();
    long status = 0;
    if (curl_easy_perform(c) != CURLE_OK ||
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200 ||
        body != Answer) {
      st.SkipWithError("curl request failed");
      break;
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  st.SetItemsProcessed(st.iterations());
}

BENCHMARK(BM_Curl)->Arg(0)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Curl)->Arg(1)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Facade)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Curl)->Arg(0)->Threads(16)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Curl)->Arg(1)->Threads(16)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Facade)->Threads(16)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_FacadeFromLoop)->UseRealTime()->MinTime(1.0);

} // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // Interleaved repetitions compared by their medians (see RateReporter).
  BenchArgs args(argc, argv,
                 {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true",
                  "--benchmark_display_aggregates_only=true"});
  benchmark::Initialize(args.argc(), args.argv());
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto find = [&](const std::string& prefix, bool threads) {
    for (const auto& kv : reporter.rates)
      if (kv.first.rfind(prefix, 0) == 0 &&
          (kv.first.find("threads:16") != std::string::npos) == threads)
        return kv.second;
    return 0.0;
  };
  for (bool threads : {false, true}) {
    const double f = find("BM_Facade", threads);
    const double c = find("BM_Curl/0", threads);
    const double r = find("BM_Curl/1", threads);
    std::printf("%s: facade %.0f req/s, libcurl %.0f req/s (ratio %.2f, target 0.8), "
                "libcurl reusing connections %.0f req/s (ratio %.2f)\n",
                threads ? "16 in flight" : "one at a time", f, c, c > 0 ? f / c : 0.0, r,
                r > 0 ? f / r : 0.0);
  }
  const double l = find("BM_FacadeFromLoop", false), c16 = find("BM_Curl/0", true);
  std::printf("16 in flight, calls made from the I/O thread: facade %.0f req/s (ratio %.2f to "
              "libcurl's 16 threads)\n",
              l, c16 > 0 ? l / c16 : 0.0);
  curl_global_cleanup();
  return 0;
}
