#include "CrashLayer/Client.h"

#include "Utils/AnnotatedMutex.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <memory>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace crashlayer {
namespace {

const int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
const size_t kAltStackSize = 64 * 1024;

// Everything the signal handler reads is made when arming: at a crash only
// numbers are written into their reserved buffers.
struct Armed {
  std::vector<std::string> strings;
  std::vector<char*> argv;
  char tidArg[32];
  char signalArg[32];
  char addressArg[48];
  char readyArg[32];
  char contextArg[48];
  std::string handler;
};

// Serialises arming. The signal handler takes no lock: it reads the armed
// command line through s_current, and the former actions (restoreAll).
Utils::Mutex s_armLock;
// Every command line ever armed: a crash on another thread may still be
// reading one that a re-arm replaced, so none is freed.
std::vector<std::unique_ptr<Armed>>* const
    s_armedAll VX_PT_GUARDED_BY(s_armLock) = new std::vector<std::unique_ptr<Armed>>;
std::atomic<Armed*> s_current{nullptr};
struct sigaction s_previous[65] VX_GUARDED_BY(s_armLock);
bool s_installed[65] VX_GUARDED_BY(s_armLock);
std::atomic<int> s_timeoutMs{20000};
std::atomic<int> s_inHandler{0};

// Async-signal-safe decimal and hexadecimal writers.
void writeNumber(char* out, size_t size, const char* prefix, unsigned long long value, int base) {
  size_t at = 0;
  for (; prefix[at] && at + 1 < size; ++at)
    out[at] = prefix[at];
  char digits[32];
  int n = 0;
  do {
    const unsigned d = static_cast<unsigned>(value % base);
    digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
    value /= base;
  } while (value && n < 32);
  while (n > 0 && at + 1 < size)
    out[at++] = digits[--n];
  out[at] = 0;
}

long monotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// In the signal handler, which cannot take s_armLock: a signal reaches it
// only after the arming that installed it wrote its former action.
void restoreAll() VX_NO_THREAD_SAFETY_ANALYSIS {
  for (int sig : kSignals)
    if (s_installed[sig]) sigaction(sig, &s_previous[sig], nullptr);
}

// Runs the handler program for this crash and waits for it, bounded.
void runHandler(Armed* armed, int sig, siginfo_t* info, void* context) {
  const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  writeNumber(armed->tidArg, sizeof armed->tidArg, "--tid=", static_cast<unsigned long long>(tid),
              10);
  writeNumber(armed->signalArg, sizeof armed->signalArg,
              "--signal=", static_cast<unsigned long long>(sig), 10);
  writeNumber(armed->addressArg, sizeof armed->addressArg, "--address=0x",
              reinterpret_cast<unsigned long long>(info ? info->si_addr : nullptr), 16);
  // Where the interrupted registers are: the handler starts the crashed
  // thread's walk there, at the faulting instruction.
  writeNumber(armed->contextArg, sizeof armed->contextArg, "--context=0x",
              reinterpret_cast<unsigned long long>(context), 16);
  int ready[2];
  if (pipe(ready) != 0) return;
  writeNumber(armed->readyArg, sizeof armed->readyArg,
              "--ready-fd=", static_cast<unsigned long long>(ready[0]), 10);
  // A plain fork through the system call: no fork handlers run in a
  // process that may be in any state.
  const long child = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
  if (child < 0) {
    close(ready[0]);
    close(ready[1]);
    return;
  }
  if (child == 0) {
    // Its own process group, so that a hanging handler goes with all it
    // started.
    setpgid(0, 0);
    close(ready[1]);
    execve(armed->handler.c_str(), armed->argv.data(), environ);
    _exit(127);
  }
  close(ready[0]);
  setpgid(static_cast<pid_t>(child), static_cast<pid_t>(child));
  // The handler may trace this process (Yama), and may start now.
  prctl(PR_SET_PTRACER, static_cast<unsigned long>(child), 0, 0, 0);
  prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
  const char go = 'g';
  ssize_t w;
  do {
    w = write(ready[1], &go, 1);
  } while (w < 0 && errno == EINTR);
  close(ready[1]);
  const long deadline = monotonicMs() + s_timeoutMs.load();
  for (;;) {
    int status;
    const pid_t done = waitpid(static_cast<pid_t>(child), &status, WNOHANG);
    if (done == child || (done < 0 && errno != EINTR)) break;
    if (monotonicMs() >= deadline) {
      kill(-static_cast<pid_t>(child), SIGKILL);
      kill(static_cast<pid_t>(child), SIGKILL);
      while (waitpid(static_cast<pid_t>(child), &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    struct timespec pause = {0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  prctl(PR_SET_PTRACER, 0, 0, 0, 0);
}

void onSignal(int sig, siginfo_t* info, void* context) {
  const int saved = errno;
  Armed* armed = s_current.load();
  const int tid = static_cast<int>(syscall(SYS_gettid));
  int none = 0;
  // One report per process. Another thread crashing meanwhile waits: the
  // first one's report must be finished before the process goes. A fault
  // inside the guard itself goes straight to the former action.
  if (armed && s_inHandler.compare_exchange_strong(none, tid)) {
    runHandler(armed, sig, info, context);
  } else if (armed && none != tid) {
    for (;;) {
      struct timespec pause = {1, 0};
      nanosleep(&pause, nullptr);
    }
  }
  restoreAll();
  errno = saved;
  // A signal someone sent (abort, kill) is sent again, to reach the former
  // action when this one returns; a fault repeats by itself when the
  // faulting instruction runs again.
  if (!info || info->si_code <= 0 || sig == SIGABRT)
    syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), sig);
}

} // namespace

void Client::setHandlerTimeout(int milliseconds) {
  s_timeoutMs.store(milliseconds > 0 ? milliseconds : 0);
}

bool Client::ArmCurrentThread() {
  stack_t current;
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
      current.ss_size >= kAltStackSize)
    return true;
  void* stack =
      mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stack == MAP_FAILED) return false;
  stack_t alt = {};
  alt.ss_sp = stack;
  alt.ss_size = kAltStackSize;
  if (sigaltstack(&alt, nullptr) != 0) {
    munmap(stack, kAltStackSize);
    return false;
  }
  // The stack stays for the thread's life: a thread may crash at any time.
  return true;
}

bool Client::StartHandlerAtCrash(const std::string& handler, const std::string& database,
                                 const std::string& metrics, const std::string& url,
                                 const std::map<std::string, std::string>& annotations,
                                 const std::vector<std::string>& arguments) {
  struct stat st;
  if (handler.empty() || ::stat(handler.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      ::access(handler.c_str(), X_OK) != 0)
    return false;
  Utils::LockGuard<Utils::Mutex> lock(s_armLock);
  Armed* armed = new Armed;
  armed->handler = handler;
  armed->strings.push_back(handler);
  armed->strings.push_back("--database=" + database);
  armed->strings.push_back("--metrics-dir=" + metrics);
  armed->strings.push_back("--url=" + url);
  for (const auto& a : annotations)
    armed->strings.push_back("--annotation=" + a.first + "=" + a.second);
  for (const std::string& a : arguments)
    armed->strings.push_back(a);
  armed->strings.push_back("--pid=" + std::to_string(getpid()));
  for (std::string& s : armed->strings)
    armed->argv.push_back(&s[0]);
  armed->tidArg[0] = armed->signalArg[0] = armed->addressArg[0] = armed->readyArg[0] = 0;
  armed->contextArg[0] = 0;
  armed->argv.push_back(armed->tidArg);
  armed->argv.push_back(armed->signalArg);
  armed->argv.push_back(armed->addressArg);
  armed->argv.push_back(armed->readyArg);
  armed->argv.push_back(armed->contextArg);
  armed->argv.push_back(nullptr);
  if (!ArmCurrentThread()) {
    delete armed;
    return false;
  }
  struct sigaction action = {};
  action.sa_sigaction = &onSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int sig : kSignals) {
    if (s_installed[sig]) continue; // re-arming keeps the first former action
    if (sigaction(sig, &action, &s_previous[sig]) != 0) {
      delete armed;
      return false;
    }
    s_installed[sig] = true;
  }
  s_armedAll->emplace_back(armed);
  s_current.store(armed);
  return true;
}

} // namespace crashlayer
