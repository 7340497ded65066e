// An attendee query through the public attendee facade against the same
// meeting client session query called directly, in the same run: the
// speaker level of each of 1,000 attendees in turn, through
// MeetingAttendeeFeature::getAttendeeSpeakerLevel (the session proxy's weak
// link locked, then the session's getSpeakerLevel) and through
// MeetingClientSession::getSpeakerLevel with a session pointer the caller
// already holds. Target ratio (facade rate / direct rate) at least 0.9. The
// ratio is printed from the medians of interleaved repetitions; run on
// pinned cores (taskset -c A) with the machine's load stated.

#include "AttendeesController.h"
#include "CallSync.h"
#include "MeetingAttendee.h"
#include "MeetingClient.h"
#include "MeetingClientSession.h"
#include "RateReporter.h"
#include "proxies/MeetingSessionProxy.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <thread>

namespace {

constexpr tvrq::types::SessionId kFirst = 10000;
constexpr unsigned kAttendees = 1000;

// A session on its I/O thread whose client holds 1,000 attendees and no call
// line, and the public session proxy over it.
struct World {
  World() : work(boost::asio::make_work_guard(io)), thread([this] { io.run(); }) {
    session = boost::make_shared<tvrq::MeetingClientSession>();
    session->setIOService(&io);
    session->setClientFactory([](boost::asio::io_context* ctx) {
      return boost::make_shared<tvrq::MeetingClient>(
          ctx, [](tvrq::VoIPClientDelegate*) { return boost::shared_ptr<kvx::VoIPClient>(); });
    });
    tvrq::call::sync<void>(
        &io,
        [this] {
          session->configureClient();
          const auto c = session->meetingClient();
          for (unsigned i = 0; i < kAttendees; ++i) {
            tvrq::MeetingAttendee a(
                kFirst + i, "'Guest " + std::to_string(i) + "'", tvrq::types::CallRole::Speaker, 0,
                tvrq::types::CallOrigin::Private, 1, "", "", 0, false, tvrq::types::MutePolicy::Off,
                tvrq::types::MutePolicy::Off, tvrq::types::MutePolicy::Off, 0);
            a.setMeetingClient(c);
            c->getAttendeesController()->onAttendeeJoined(a);
          }
        },
        boost::chrono::seconds(60));
    proxy.reset(new tvrq::meeting::MeetingSessionProxy(session, nullptr));
  }
  ~World() {
    proxy.reset();
    tvrq::call::sync<void>(
        &io, [this] { session->onCleanUp(); }, boost::chrono::seconds(60));
    session.reset();
    work.reset();
    thread.join();
  }
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
  std::thread thread;
  boost::shared_ptr<tvrq::MeetingClientSession> session;
  std::unique_ptr<tvrq::meeting::MeetingSessionProxy> proxy;
};

World& world() {
  static World w;
  return w;
}

void BM_FacadeSpeakerLevel(benchmark::State& state) {
  tvrq::meeting::MeetingAttendeeFeature* attendees = world().proxy->attendees();
  if (world().session->getAttendeesCount(-2) < kAttendees) state.SkipWithError("joins lost");
  for (auto _ : state)
    for (unsigned i = 0; i < kAttendees; ++i)
      benchmark::DoNotOptimize(attendees->getAttendeeSpeakerLevel(kFirst + i));
  state.SetItemsProcessed(state.iterations() * kAttendees);
}

void BM_SessionSpeakerLevel(benchmark::State& state) {
  const boost::shared_ptr<tvrq::MeetingClientSession> session = world().session;
  for (auto _ : state)
    for (unsigned i = 0; i < kAttendees; ++i)
      benchmark::DoNotOptimize(session->getSpeakerLevel(kFirst + i));
  state.SetItemsProcessed(state.iterations() * kAttendees);
}

BENCHMARK(BM_FacadeSpeakerLevel)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SessionSpeakerLevel)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
  BenchArgs args(argc, argv,
                 {"--benchmark_repetitions=15", "--benchmark_enable_random_interleaving=true",
                  "--benchmark_report_aggregates_only=true"});
  benchmark::Initialize(args.argc(), args.argv());
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double facade = reporter.rates["BM_FacadeSpeakerLevel"];
  const double direct = reporter.rates["BM_SessionSpeakerLevel"];
  std::printf("attendee speaker level: facade / session = %.2f (target >= 0.9)\n",
              direct > 0 ? facade / direct : 0.0);
  return 0;
}
