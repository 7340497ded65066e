#include "Utils/LoggingSystem.h"

#include "Utils/LogHandlers.h"

#include "Mootline/LinuxTools.h"
#include "UIValue/TextConvert.h"
#include "Util/Singleton.h"
#include "preferences.h"

#include "Log/Logger.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const long kObsoleteAfter = 2592000; // 30 days

long systemClock() {
  return static_cast<long>(::time(nullptr));
}
std::atomic<long (*)()> s_clock{&systemClock};

struct tm localDay(long time) {
  const time_t t = static_cast<time_t>(time);
  struct tm local;
  localtime_r(&t, &local);
  return local;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The name with `suffix` before its extension (the part from the last "."
// of the file name).
std::string withSuffix(const std::string& path, const std::string& suffix) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + suffix;
  return path.substr(0, dot) + suffix + path.substr(dot);
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A rename that fails rather than replace `to`.
bool renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a new link fails where a file exists.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  if (::unlink(from.c_str()) != 0) {
    const int error = errno;
    ::unlink(to.c_str());
    errno = error;
    return false;
  }
  return true;
}

} // namespace

std::string datedLogName(const std::string& name, long time) {
  const struct tm day = localDay(time);
  const std::string date = "_" + std::to_string(day.tm_mday) + "-" +
                           std::to_string(day.tm_mon + 1) + "-" + std::to_string(day.tm_year - 100);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return name + date;
  return name.substr(0, dot) + date + name.substr(dot);
}

std::string freeLogName(const std::string& path) {
  if (!exists(path)) return path;
  for (int n = 2; n < 10000; ++n) {
    const std::string candidate = withSuffix(path, "_" + std::to_string(n));
    if (!exists(candidate)) return candidate;
  }
  return path;
}

bool renameKeepingExisting(const std::string& from, const std::string& to, std::string* usedName) {
  std::string target = to;
  for (int n = 2; n < 10000; ++n) {
    if (renameNoReplace(from, target)) {
      if (usedName) *usedName = target;
      return true;
    }
    if (errno != EEXIST) return false;
    target = withSuffix(to, "_" + std::to_string(n));
  }
  errno = EEXIST;
  return false;
}

boost::posix_time::time_duration time_offset() {
  const struct tm local = localDay(systemClock());
  return boost::posix_time::seconds(local.tm_gmtoff);
}

long LoggingSystem::now() {
  return s_clock.load()();
}

void LoggingSystem::setClock(long (*clock)()) {
  s_clock.store(clock ? clock : &systemClock);
}

LoggingSystem::~LoggingSystem() {
  Log::Logger::shutdown();
}

unsigned LoggingSystem::levelForWord(const std::string& word) {
  const std::string w = lower(word);
  if (w == "none") return 0;
  if (w == "error") return 4;
  if (w == "normal") return 16;
  return 0xFFFFFFFFu;
}

bool LoggingSystem::initialize(const std::string& folder, const std::string& fileName) {
  m_folder = folder;
  m_fileName = fileName;
  if (!ensureLogDirExists()) {
    std::cerr << "Cannot create log directory !" << std::endl;
    return false;
  }
  removeObsoleteLogs();
  const sciter::value word =
      Util::Singleton<AppPreferences>::instance().getProperty(u"startup.log_level");
  const unsigned level = levelForWord(word.is_string() ? aux::w2utf(word.get_chars()) : "debug");
  try {
    const std::string path = makeLogFileName(0, true);
    Log::Logger* logger = Log::Logger::instance();
    if (!path.empty() && logger) {
      std::unique_ptr<RotatableLogFilehandler> handler(
          new RotatableLogFilehandler(path.c_str(), level, false));
      for (const logfilters::Filter& filter : logfilters::standardFilters())
        handler->addFilter(filter);
      // A second set-up replaces the first handler: one file, no line twice.
      removeHandler();
      logger->addHandler(handler.get());
      m_handler = handler.release();
    }
    Log::Logger::setThreadName("MAIN");
  } catch (const std::exception& e) {
    std::cerr << "[logging] error: " << e.what() << std::endl;
  }
  return true;
}

void LoggingSystem::removeHandler() {
  if (!m_handler) return;
  if (Log::Logger* logger = Log::Logger::instance()) logger->removeHandler(m_handler);
  m_handler->destroyLogHandler();
  m_handler = nullptr;
}

bool LoggingSystem::ensureLogDirExists() {
  struct stat st;
  if (::stat(m_folder.c_str(), &st) == 0) return true;
  // The log holds the user's meetings and contacts: the owner's alone.
  return ::mkdir(m_folder.c_str(), 0700) == 0;
}

std::string LoggingSystem::makeLogFileName(long time, bool withFolder) const {
  if (m_fileName.empty()) return std::string();
  const std::string name = time ? datedLogName(m_fileName, time) : m_fileName;
  return withFolder ? (fs::path(m_folder) / name).string() : name;
}

void LoggingSystem::removeObsoleteLogs() {
  std::error_code ec;
  if (!fs::is_directory(m_folder, ec)) {
    std::cout << '"' << m_folder << "\" is not a directory \n";
    return;
  }
  const long now = LoggingSystem::now();
  const struct tm today = localDay(now);
  try {
    // Listed first: a renamed file must not come round again.
    std::vector<fs::path> entries;
    for (const fs::directory_entry& e : fs::directory_iterator(m_folder))
      entries.push_back(e.path());
    for (fs::path path : entries) {
      struct stat st;
      if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      const long modified = static_cast<long>(st.st_mtime);
      if (path.filename() == m_fileName) {
        const struct tm day = localDay(modified);
        std::string used;
        if ((day.tm_year != today.tm_year || day.tm_yday != today.tm_yday) &&
            renameKeepingExisting(path.string(), makeLogFileName(modified, true), &used))
          path = used;
      }
      if (path.extension() == ".log" && now - modified >= kObsoleteAfter) {
        std::cout << "Deleting obsolete file: " << path << std::endl;
        fs::remove(path);
      }
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
  }
}

namespace utils {

std::wstring s2ws(const std::string& s) {
  return ::s2ws(s);
}

std::string ws2s(const std::wstring& ws) {
  return ::ws2s(ws);
}

} // namespace utils
