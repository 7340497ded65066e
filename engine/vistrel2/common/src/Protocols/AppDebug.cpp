/*
 * Runs a line-based diagnostic console on one stream: a command is offered to the registered
 * plug-ins first, then to the built-in commands, then to CmdlProtocol. A repeat runs its command
 * at once and then from a timer, which reads the console's last parsed arguments again at each
 * tick, so running a different command ends it. Plug-ins are called with s_mutex held, and
 * s_sessionsCount is shared by all consoles. A trace file name has to pass resolveTraceFile()
 * before mtrace() is called.
 */
#include "Protocols/AppDebug.h"

#include "ASIO/Connection.h"
#include "ASIO/IOStream.h"
#include "ASIO/TCPAcceptor.h"
#include "Exception/Exception.h"
#include "Log/Log.h"
#include "Utils/Buffer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/weak_ptr.hpp>

#include <mcheck.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>

namespace Protocols {

// ---- plug-in helpers that need the console ----

void AppDebugRegistry::IPlugin::onDbgCmdStarted(ASIO::IOStream* stream) {
  if (!stream) return;
  // Has to happen before appDbgRunCommand() returns: applyLine() prompts right after the command
  // unless pending is set by then.
  if (auto* console = dynamic_cast<CmdlProtocol*>(stream->getProtocol()))
    console->onPendingCmdStarted();
}

void AppDebugRegistry::IPlugin::onDbgCmdResult(ASIO::IOStream* stream, const std::string& text) {
  CmdlProtocol::onCmdResult(stream, text);
}

// ---- RepeatCMD ----

class AppDebug::RepeatCMD : public boost::enable_shared_from_this<AppDebug::RepeatCMD> {
public:
  RepeatCMD(ASIO::IOStream* stream, int seconds, unsigned unitMs)
      : m_stream(stream->selfPtr()), m_timer(stream->ioService()), m_seconds(seconds),
        m_unitMs(unitMs), m_active(true) {}
  virtual ~RepeatCMD() = default;

  void start() {
    // The next run is measured from the end of the previous one.
    m_timer.expires_after(std::chrono::milliseconds(static_cast<int64_t>(m_seconds) * m_unitMs));
    // The handler's own reference keeps this object alive until it has run, even if stopRepeat()
    // drops the console's reference meanwhile.
    boost::shared_ptr<RepeatCMD> self = shared_from_this();
    m_timer.async_wait([self](const boost::system::error_code& ec) { self->iosOnTimeOut(ec); });
  }

  void stop() {
    // cancel() cannot recall a completion already queued as successful; the flag makes
    // iosOnTimeOut() ignore that one.
    m_active = false;
    m_timer.cancel();
  }

  void iosOnTimeOut(const boost::system::error_code& ec) {
    if (ec == boost::asio::error::operation_aborted || !m_active) return;
    boost::shared_ptr<ASIO::IOStream> s = m_stream.lock();
    // A stream that no longer exists counts as Closed, so one test covers both cases.
    const ASIO::IOStream::State state = s ? s->getState() : ASIO::IOStream::Closed;
    if (state != ASIO::IOStream::Connected && state != ASIO::IOStream::Flushing) {
      m_active = false;
      return;
    }
    auto* console = dynamic_cast<AppDebug*>(s->getProtocol());
    if (!console) {
      m_active = false;
      return;
    }
    console->onRepeatCommand();
    // The command may have ended its own repeat through stopRepeat(); m_active is false then and
    // the timer is not set again.
    if (m_active) start();
  }

private:
  // Weak, so that a waiting timer does not keep the stream alive.
  boost::weak_ptr<ASIO::IOStream> m_stream;
  boost::asio::steady_timer m_timer;
  int m_seconds;
  unsigned m_unitMs;
  bool m_active;
};

// ---- AppDebug ----

AppDebug::AppDebug(unsigned lineBufferSize) : CmdlProtocol(lineBufferSize), m_counted(false) {}

AppDebug::~AppDebug() {
  stopRepeat();
  // Counts out a console destroyed without onClose(); after onClose() the flag is already false,
  // so no session is subtracted twice.
  if (m_counted) --s_sessionsCount;
}

void AppDebug::onConnected(ASIO::IOStream* s) {
  if (!m_counted) {
    ++s_sessionsCount;
    m_counted = true;
  }
  CmdlProtocol::onConnected(s);
  Utils::LockGuard<Utils::Mutex> lock(s_mutex);
  for (IPlugin* p : s_plugins())
    p->appDbgOnNewClient(s);
}

void AppDebug::onClose(ASIO::IOStream* s) {
  stopRepeat();
  CmdlProtocol::onClose(s);
  // A connection refused before it started was never announced.
  if (!m_counted) return;
  --s_sessionsCount;
  m_counted = false;
  Utils::LockGuard<Utils::Mutex> lock(s_mutex);
  for (IPlugin* p : s_plugins())
    p->appDbgOnClientLeave(s);
}

void AppDebug::runCommand(const Utils::EString& command, const Utils::EVector<Utils::EString>& a) {
  {
    // The lock ends with this block because memstat, help and the inner runCommand() of a repeat
    // take s_mutex again. The first plug-in to return true ends the search, so a plug-in can take
    // over a built-in name.
    Utils::LockGuard<Utils::Mutex> lock(s_mutex);
    for (IPlugin* p : s_plugins())
      if (p->appDbgRunCommand(stream, command, a)) return;
  }
  if (command == "repeat")
    setupRepeatCommand(a);
  else if (command == "stop")
    onStop(a);
  else if (command == "memstat")
    onMemStat(a);
  else if (command == "set_api_mode") {
    sendText("\r\n");
    // sendPrompt() follows the command, so this text is sent from now on wherever "cmd> " would
    // have been.
    prompt = "COMMAND_COMPLETED\r\n";
  } else if (command == "selftest")
    onSelfTest(a);
  else if (command == "mtrace")
    onMTrace(a);
  else
    CmdlProtocol::runCommand(command, a);
}

void AppDebug::showSupportedCommands() {
  sendText("  memstat - memory/objects usage info\r\n");
  sendText("  repeat <sec> <cmd> - repeat command <cmd> each <sec> seconds\r\n");
  sendText("  selftest - run a selftest\r\n");
  sendText("  stop - stop current repeat command\r\n");
  sendText("  set_api_mode - switch connection to API mode\r\n");
  sendText("  mtrace <ON|OFF> [out_file] - turn ON or OFF malloc/free trace, and specify "
           "MALLOC_TRACE environment variable before ON\r\n");
  CmdlProtocol::showSupportedCommands();
  Utils::LockGuard<Utils::Mutex> lock(s_mutex);
  for (IPlugin* p : s_plugins())
    p->appDbgShowSupportedCommands(stream);
}

void AppDebug::onMemStat(const Utils::EVector<Utils::EString>& a) {
  sendTextf("  ASIO::TCPAcceptor in use: %d\r\n", ASIO::TCPAcceptor::s_objectsCount.load());
  sendTextf("  ASIO::Connections in use: %d\r\n", ASIO::Connection::s_connectionsCount.load());
  sendTextf("  Utils::IBuffers   in use: %d\r\n", Utils::IBuffer::s_iBuffersCount.load());
  sendTextf("  Utils::Buffers used size: %lu\r\n",
            static_cast<unsigned long>(Utils::Buffer::s_totalSize.load()));
  sendTextf("  AppDebug sessions in use: %d\r\n", s_sessionsCount.load());
  Utils::LockGuard<Utils::Mutex> lock(s_mutex);
  for (IPlugin* p : s_plugins())
    p->appDbgOnMemStat(stream, a);
}

void AppDebug::setupRepeatCommand(const Utils::EVector<Utils::EString>& a) {
  // "repeat 5 memstat x" arrives as [5, memstat, x]: memstat runs now with [x], then again 5 units
  // of repeatUnitMs after the end of each run.
  if (a.size() < 2) {
    sendText("ERROR: too few arguments for 'repeat' command. Use: repeat <seconds> <command>\r\n");
    return;
  }
  const int seconds = a[0].parseInt();
  if (seconds < 1) {
    sendText("ERROR: Seconds must be more then zero.\r\n");
    return;
  }
  // An inner repeat would re-enter this method through runCommand() while the outer one is still
  // being set up.
  if (a[1] == "repeat") {
    sendText("ERROR: You can't use 'repeat' into 'repeat'.\r\n");
    return;
  }
  // The old repeat goes before the first run: if that run throws, the error passes to the caller
  // and no timer is left behind.
  stopRepeat();
  runCommand(a[1], Utils::EVector<Utils::EString>(a.begin() + 2, a.size() - 2));
  // The command may have detached the stream, and RepeatCMD takes its timer's loop from it.
  if (!stream) return;
  // A unit of 0 would make every period zero and the timer fire without a pause, so 1 ms is the
  // least.
  repeat.reset(new RepeatCMD(stream, seconds, options.repeatUnitMs ? options.repeatUnitMs : 1));
  repeat->start();
}

void AppDebug::onStop(const Utils::EVector<Utils::EString>&) {
  if (!repeat) {
    sendText("ERROR: repeat command not found.\r\n");
    return;
  }
  stopRepeat();
  sendText("Repeat command stoped.\r\n");
}

void AppDebug::onSelfTest(const Utils::EVector<Utils::EString>&) {
  sendText("SUCCESS\r\n");
}

void AppDebug::onRepeatCommand() {
  // args still holds the last line that parseAndRunCommand() split: for "repeat 5 memstat x",
  // args[2] is memstat and its arguments start at index 3. Once another command has run, args[0]
  // differs and this tick drops the timer.
  if (args.size() > 0 && args[0] == "repeat") {
    if (args.size() <= 2) {
      VXLOG(Log::PNC, "AppDebug::onRepeatCommand() - Icorrect ARGC: %i",
            static_cast<int>(args.size()));
      return;
    }
    const Utils::EString command = args[2];
    sendTextf("Repeat '%.*s' ...\r\n", static_cast<int>(command.length()), command.data());
    // The timer calls this outside parseAndRunCommand(), so an exception not caught here would
    // escape into the event loop. A failed run does not end the repeat.
    try {
      runCommand(command, Utils::EVector<Utils::EString>(args.data() + 3, args.size() - 3));
    } catch (const std::exception& e) {
      VXLOG(Log::FLT, "Repeat command [%.*s] failed: %s", static_cast<int>(command.length()),
            command.data(), e.what());
      sendTextf("ERROR: %s\r\n", e.what());
    }
    sendPrompt();
    return;
  }
  VXLOG(Log::DBG, "Cancel repeat command ...");
  stopRepeat();
}

void AppDebug::stopRepeat() {
  if (!repeat) return;
  // stop() before reset(): the waiting handler holds its own reference and must find m_active
  // false.
  repeat->stop();
  repeat.reset();
}

// ---- mtrace ----

std::string AppDebug::defaultTraceFolder() {
  // Tries HOME, then the password entry of the real user id, then "/". "/home/u" gives
  // "/home/u/.qzv", and "/" gives "/.qzv" without a doubled slash.
  std::string home;
  if (const char* h = getenv("HOME")) home = h;
  if (home.empty()) {
    struct passwd pw;
    struct passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof(buf), &found) == 0 && found && pw.pw_dir)
      home = pw.pw_dir;
  }
  if (home.empty()) home = "/";
  if (home.back() != '/') home += '/';
  return home + ".qzv";
}

namespace {

std::string realPath(const std::string& path) {
  char buf[PATH_MAX];
  // realpath() fails for a path that does not exist, so an empty result also means "missing".
  if (!realpath(path.c_str(), buf)) return std::string();
  return buf;
}

} // namespace

std::string AppDebug::resolveTraceFile(const std::string& folder, const std::string& file) {
  if (folder.empty()) Exception::raise("mtrace: no trace folder");
  if (file.empty()) Exception::raise("mtrace: empty file name");
  // With folder "/home/u/.qzv", "run/a.log" becomes "/home/u/.qzv/run/a.log", split further down
  // into dir "/home/u/.qzv/run" and base "a.log". The candidate contains a slash in either case,
  // so rfind() below finds one.
  const std::string candidate = file[0] == '/' ? file : folder + "/" + file;
  // No step out of a folder, whatever the folder's links say.
  size_t pos = 0;
  // Compares whole path components: "x/../y" is refused, while a name such as "a..b" passes.
  while (pos <= candidate.size()) {
    size_t end = candidate.find('/', pos);
    if (end == std::string::npos) end = candidate.size();
    if (candidate.compare(pos, end - pos, "..") == 0 && end - pos == 2)
      Exception::raisef("mtrace: file '%s' is outside of the trace folder '%s'", file.c_str(),
                        folder.c_str());
    pos = end + 1;
  }
  const size_t slash = candidate.rfind('/');
  const std::string base = candidate.substr(slash + 1);
  const std::string dir = slash == 0 ? std::string("/") : candidate.substr(0, slash);
  if (base.empty() || base == ".")
    Exception::raisef("mtrace: '%s' is not a file name", file.c_str());

  // Makes the last level only. For an existing folder the call fails, which does no harm, as
  // realPath() then succeeds.
  mkdir(folder.c_str(), 0700); // the usual first use; failures show below
  const std::string realFolder = realPath(folder);
  if (realFolder.empty())
    Exception::raisef("mtrace: trace folder '%s' is not available", folder.c_str());
  // A subfolder has to exist already, since only the trace folder itself is created. Links are
  // resolved on both sides, so the test below compares real locations.
  const std::string realDir = realPath(dir);
  // The slash added to realFolder keeps "/home/u/.qzv2" from passing as part of "/home/u/.qzv". A
  // root folder needs its own case because "//" would be a prefix of no resolved path.
  if (realDir.empty() ||
      (realDir != realFolder && realDir.compare(0, realFolder.size() + 1, realFolder + "/") != 0 &&
       !(realFolder == "/")))
    Exception::raisef("mtrace: file '%s' is outside of the trace folder '%s'", file.c_str(),
                      folder.c_str());
  const std::string result = (realDir == "/" ? std::string() : realDir) + "/" + base;
  struct stat st;
  // lstat() does not follow a link, so a link is refused just as a directory is. For a file that
  // does not exist yet it fails, and the name is accepted.
  if (lstat(result.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    Exception::raisef("mtrace: '%s' is not a regular file", file.c_str());
  return result;
}

void AppDebug::onMTrace(const Utils::EVector<Utils::EString>& a) {
  if (a[0] == "ON") {
    const std::string folder =
        options.traceFolder.empty() ? defaultTraceFolder() : options.traceFolder;
    if (a.size() > 1) {
      const std::string path = resolveTraceFile(folder, a[1].str());
      setenv("MALLOC_TRACE", path.c_str(), 1);
    } else if (const char* current = getenv("MALLOC_TRACE")) {
      // The C library would write there: the same rule applies.
      resolveTraceFile(folder, current);
    }
    const char* value = getenv("MALLOC_TRACE");
    sendTextf("Malloc Trace is ON, log file [%s]\r\n", value ? value : "");
    // The C library reads MALLOC_TRACE during this call, so the variable has to be set before it.
    mtrace();
    return;
  }
  muntrace();
  sendText("Malloc Trace is OFF\r\n");
}

} // namespace Protocols
