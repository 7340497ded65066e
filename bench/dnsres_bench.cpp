// SRV look-ups per second through DNSResolver (each on a look-up thread,
// records sorted as they come) against a plain res_nquery plus ns_initparse /
// ns_parserr loop, both on the same loopback responder.

#include "dnsres/DNSResolver.h"
#include "support/DNSResponder.h"

#include "RateReporter.h"

#include <benchmark/benchmark.h>

#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

using namespace testsupport::dns;

// Set in main before the benchmarks run, and points to an object on main's stack that outlives
// them.
testsupport::DNSResponder* responder = nullptr;
const char* const kName = "_sip._tls.example.test";

// Replaces the system's name servers with the one responder. The state must be initialised before
// this, as initialising fills the same fields.
void pointAtResponder(struct __res_state& state) {
  state.nscount = 1;
  state.nsaddr_list[0] = responder->address();
}

// Turns the resolver's callbacks into a blocking wait, so that one object can do look-up after
// look-up.
class BenchResolver : public DNSResolver {
public:
  // Detached before the members go: a callback still running holds the
  // task's lock, which reset waits for.
  ~BenchResolver() override { reset(); }
  void onFinished(bool) override { done(); }
  // An error must wake the waiter as well, or wait would block for ever; the missing records then
  // show in the final count.
  void onError(const std::string&) override { done(); }
  void wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The flag covers a look-up that finishes before the wait begins, and spurious wake-ups. It is
    // cleared under the lock for the next round.
    m_cv.wait(lock, [this] { return m_done; });
    m_done = false;
  }

protected:
  void prepareState(struct __res_state& state) override { pointAtResponder(state); }

private:
  // Notified after the unlock, so the woken caller need not wait for the
  // mutex again.
  void done() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_done = true;
    }
    m_cv.notify_one();
  }
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_done = false;
};

void BM_DNSResolver(benchmark::State& state) {
  BenchResolver resolver;
  size_t records = 0;
  for (auto _ : state) {
    resolver.reset();
    resolver.resolve(kName);
    resolver.wait();
    records += resolver.records().size();
  }
  // The responder gives three records per look-up, so 1000 iterations must end with 3000; a failed
  // look-up cannot pass as a fast one.
  if (records != 3 * static_cast<size_t>(state.iterations()))
    state.SkipWithError("wrong record count");
  state.SetItemsProcessed(state.iterations());
}

void BM_RawResNQuery(benchmark::State& state) {
  size_t records = 0;
  for (auto _ : state) {
    struct __res_state rs {};
    // Setting up and closing the resolver state is inside the timing, once per look-up.
    res_ninit(&rs);
    pointAtResponder(rs);
    unsigned char answer[16384];
    int len = res_nquery(&rs, kName, ns_c_in, ns_t_srv, answer, sizeof(answer));
    ns_msg msg;
    if (len > 0 && ns_initparse(answer, len, &msg) == 0) {
      for (int i = 0; i < ns_msg_count(msg, ns_s_an); ++i) {
        ns_rr rr;
        if (ns_parserr(&msg, ns_s_an, i, &rr) != 0) break;
        if (ns_rr_type(rr) != ns_t_srv) continue;
        char target[2048];
        // SRV data is three 16-bit numbers in network order (priority, weight, port) and then the
        // target name at offset 6.
        const unsigned char* rdata = ns_rr_rdata(rr);
        benchmark::DoNotOptimize(ns_get16(rdata) + ns_get16(rdata + 2) + ns_get16(rdata + 4));
        // The name may be compressed, with pointers to earlier parts of the message, so dn_expand
        // needs the message's start and end. It returns -1 for a malformed name, which is then not
        // counted.
        if (dn_expand(ns_msg_base(msg), ns_msg_end(msg), rdata + 6, target, sizeof(target)) > 0)
          ++records;
      }
    }
    res_nclose(&rs);
  }
  if (records != 3 * static_cast<size_t>(state.iterations()))
    state.SkipWithError("wrong record count");
  state.SetItemsProcessed(state.iterations());
}

// Real time, because the look-up runs on another thread while this one sleeps. It also adds the
// "/real_time" that main looks for.
BENCHMARK(BM_DNSResolver)->UseRealTime();
BENCHMARK(BM_RawResNQuery)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
  // Interleaved repetitions compared by their medians (see RateReporter).
  BenchArgs args(argc, argv,
                 {"--benchmark_repetitions=9", "--benchmark_enable_random_interleaving=true",
                  "--benchmark_min_time=0.5", "--benchmark_display_aggregates_only=true"});
  benchmark::Initialize(args.argc(), args.argv());
  testsupport::DNSResponder dns;
  // The record with 20 comes before the two with 10, so the records do not arrive already in
  // order.
  dns.set(kName,
          Reply{0,
                {srv(20, 1, 5061, nameThen("sip1", 22)), srv(10, 5, 443, name("secure.other.test")),
                 srv(10, 5, 8443, nameThen("alt.sip1", 22))},
                false});
  responder = &dns;
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.rates["BM_DNSResolver/real_time"];
  const double raw = reporter.rates["BM_RawResNQuery/real_time"];
  if (ours > 0 && raw > 0)
    std::printf("DNSResolver / raw res_nquery look-up rate: %.2f (target >= 0.8)\n", ours / raw);
  benchmark::Shutdown();
  return 0;
}
