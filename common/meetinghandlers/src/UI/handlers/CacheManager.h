#pragma once

// The main window's index of one cache folder (the link-preview images of
// the chat): the scripts set the folder, scan it, ask whether a name is
// cached, register a downloaded file and remove a message's images. The
// index lives in memory only; a look-up consults it alone, never the disk.
//
// Names are single file names: one holding a separator, a NUL, or being
// "." or "..", is refused, so that no script text reaches a file outside
// the folder. GTK main thread only; no lock.

#include "UIEngine/Engine.h"
#include "UIValue/Value.h"

#include <map>
#include <string>

class IUserInterfaceHost;

namespace FileStorage {

class CacheManager {
public:
  explicit CacheManager(IUserInterfaceHost* host);
  virtual ~CacheManager();
  CacheManager(const CacheManager&) = delete;
  CacheManager& operator=(const CacheManager&) = delete;

  // True when the call was taken (exact name and argument count), with the
  // answer in result.
  virtual bool on_script_call(HELEMENT he, const char* name, unsigned argc,
                              const sciter::value* argv, sciter::value& result);

  // The calls, by their script names.
  bool setCachePath(const std::string& path);
  bool scanCache();
  sciter::value checkCacheFile(const std::string& name) const;
  bool addToCache(const std::string& name);
  bool removeCache(const std::string& name);

  const std::string& cachePath() const { return m_path; }
  size_t indexed() const { return m_index.size(); }

  // True for a name that is one component of a path.
  static bool isPlainName(const std::string& name);

private:
  // The age-based clean-up's test: no entry is old enough to go.
  static bool expired(const std::string& path);

  IUserInterfaceHost* m_host;
  std::string m_path;
  std::map<std::string, std::string> m_index;
};

} // namespace FileStorage
