// A process that arms the crash guard and then crashes the way its first
// argument names: null (a write through a null pointer), abort, throw (an
// uncaught "Simulated crash"), overflow (unbounded recursion), thread (a
// null write on a second thread named "crasher"), two (the same on two
// threads at once), deep (a null write 200
// frames down), or exit (no crash).
// Arguments: way, handler program, database folder, handler time-out in
// milliseconds, collector URL, "remove" to delete the handler after arming.

#include "CrashLayer/Client.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

volatile int* volatile g_null = nullptr;

__attribute__((noinline)) void crashByNullWrite() {
  *g_null = 42;
}

__attribute__((noinline)) void crashByAbort() {
  std::abort();
}

__attribute__((noinline)) void crashByThrow() {
  throw std::runtime_error("Simulated crash");
}

volatile int g_limit = 1 << 30;

__attribute__((noinline)) int crashByRecursion(int depth) {
  volatile char pad[256];
  pad[depth % 256] = static_cast<char>(depth);
  // The limit is never reached: the stack ends long before.
  if (depth >= g_limit) return 0;
  return crashByRecursion(depth + 1) + pad[(depth + 1) % 256];
}

// A null write below 200 frames of itself.
__attribute__((noinline)) int crashDeep(int depth) {
  if (depth == 200) crashByNullWrite();
  return depth < 200 ? crashDeep(depth + 1) + 1 : 0;
}

__attribute__((noinline)) void crashOnThread() {
  pthread_setname_np(pthread_self(), "crasher");
  crashByNullWrite();
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: way handler database timeout-ms url [remove]\n");
    return 2;
  }
  const std::string way = argv[1];
  crashlayer::Client::setHandlerTimeout(std::atoi(argv[4]));
  crashlayer::Client client;
  const bool armed = client.StartHandlerAtCrash(
      argv[2], argv[3], argv[3], argv[5],
      {{"app_name", "Quorivox"},
       {"app_version", "1.0.100"},
       {"installation_id", "id-1"},
       {"token", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}},
      {});
  if (!armed) {
    std::fprintf(stderr, "not armed\n");
    return 3;
  }
  if (argc > 6 && std::strcmp(argv[6], "remove") == 0) unlink(argv[2]);
  std::printf("armed\n");
  std::fflush(stdout);
  if (way == "null") crashByNullWrite();
  if (way == "abort") crashByAbort();
  if (way == "throw") crashByThrow();
  if (way == "overflow") return crashByRecursion(0);
  if (way == "deep") return crashDeep(0);
  if (way == "thread") {
    std::thread t(crashOnThread);
    t.join();
  }
  if (way == "two") {
    // Both threads fault at about the same time.
    std::atomic<int> ready{0};
    auto crash = [&ready] {
      ++ready;
      while (ready.load() < 2) {
      }
      crashOnThread();
    };
    std::thread a(crash), b(crash);
    a.join();
    b.join();
  }
  return 0;
}
