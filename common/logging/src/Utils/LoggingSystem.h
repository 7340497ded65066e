#pragma once

// Sets up the application's log: the per-user log folder, the level word
// of the preference "startup.log_level", the rotating, filtering file
// handler on the process logger, and the removal of month-old logs. One
// instance per process (Util::Singleton); destroying it shuts the logger
// down.

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <string>

class RotatableLogFilehandler;

class LoggingSystem {
public:
  ~LoggingSystem();

  // Creates the folder, renames a stale log and removes old ones, and
  // installs the file handler (replacing one installed before); false when
  // the folder cannot be made.
  bool initialize(const std::string& folder, const std::string& fileName);
  bool ensureLogDirExists();
  // The file name, dated by the local calendar day of `time` when it is not
  // 0 ("QZV.log" on 5 March 2024: "QZV_5-3-24.log"), joined to the folder
  // when asked.
  std::string makeLogFileName(long time, bool withFolder) const;
  // Moves the current log to its dated name when it was last written on an
  // earlier day, and deletes ".log" files not written for 30 days.
  void removeObsoleteLogs();

  // The level the handler gets for a preference value (lower-cased first):
  // "none" 0, "error" 4, "normal" 16, anything else every bit.
  static unsigned levelForWord(const std::string& word);

  // Takes the installed handler off the logger and destroys it.
  void removeHandler();
  // The installed handler (null before initialize); owned by the logger.
  RotatableLogFilehandler* handler() const { return m_handler; }
  const std::string& folder() const { return m_folder; }
  const std::string& fileName() const { return m_fileName; }

  // Seconds since the epoch, from the clock the log's rules use. Tests set
  // their own (null: the system's).
  static long now();
  static void setClock(long (*clock)());

private:
  std::string m_folder;
  std::string m_fileName;
  RotatableLogFilehandler* m_handler = nullptr;
};

// `name` dated by the local calendar day of `time`: the part before its
// last "." + "_" + day + "-" + month + "-" + two-digit year + the rest.
std::string datedLogName(const std::string& name, long time);
// `path` when nothing exists there, else the first free of "_2", "_3"...
// before its extension.
std::string freeLogName(const std::string& path);
// Renames `from` to `to` unless `to` exists; then to the first free name
// with "_2", "_3"... before the extension. False (errno set) on failure.
bool renameKeepingExisting(const std::string& from, const std::string& to,
                           std::string* usedName = nullptr);

// The current difference between local time and UTC.
boost::posix_time::time_duration time_offset();

namespace utils {
// UTF-8 to one wide character per code point (malformed input skipped), and
// back (surrogates and values above U+10FFFF skipped).
std::wstring s2ws(const std::string& s);
std::string ws2s(const std::wstring& ws);
} // namespace utils
