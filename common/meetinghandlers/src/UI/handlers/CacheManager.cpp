/*
 * Dispatches script calls by name to methods that keep a map from file name to full path, beside
 * the folder path they share. The folder has to be set before a scan, which returns false while
 * the path is empty. Scanning and adding fill the map from files found on disk, removal takes a
 * name out of both the map and the folder, and a look-up reads the map alone. File system calls
 * that touch the disk use the error-code forms, so a failure becomes a return value or a log line
 * and not an exception.
 */
#include "UI/handlers/CacheManager.h"

#include "Log/Log.h"
#include "UIValue/TextConvert.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace FileStorage {

namespace cachefs = std::filesystem;

namespace {

std::string cacheArgText(const sciter::value& v) {
  return aux::w2utf(v.to_string());
}

// The scan's line on standard output: the path in double quotes, a quote or
// an ampersand inside preceded by an ampersand.
void printCacheEntry(const std::string& path) {
  std::string line;
  line.reserve(path.size() + 3);
  line += '"';
  for (char c : path) {
    // For example, a"b&c is printed as "a&"b&&c".
    if (c == '"' || c == '&') line += '&';
    line += c;
  }
  line += "\"\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}

} // namespace

CacheManager::CacheManager(IUserInterfaceHost* host) : m_host(host) {
  (void)m_host;
}

CacheManager::~CacheManager() = default;

bool CacheManager::on_script_call(HELEMENT, const char* name, unsigned argc,
                                  const sciter::value* argv, sciter::value& result) {
  if (!name) return false;
  const size_t n = std::strlen(name);
  // Lengths are compared first, so memcmp stays inside both strings and a mere prefix does not
  // match. The argument count must match too, which is what makes argv[0] readable in the branches
  // below.
  auto is = [&](const char* known, unsigned count) {
    return n == std::strlen(known) && std::memcmp(name, known, n) == 0 && argc == count;
  };
  if (is("setCachePath", 1)) {
    result = sciter::value(setCachePath(cacheArgText(argv[0])));
  } else if (is("scanCache", 0)) {
    result = sciter::value(scanCache());
  } else if (is("checkCacheFile", 1)) {
    result = checkCacheFile(cacheArgText(argv[0]));
  } else if (is("addToCache", 1)) {
    result = sciter::value(addToCache(cacheArgText(argv[0])));
  } else if (is("removeCache", 1)) {
    result = sciter::value(removeCache(cacheArgText(argv[0])));
  } else {
    return false;
  }
  return true;
}

bool CacheManager::isPlainName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 3 keeps the NUL in the set; without it the string would end after the
  // backslash and a name with an embedded NUL would pass.
  return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

bool CacheManager::expired(const std::string&) {
  return false;
}

bool CacheManager::setCachePath(const std::string& path) {
  m_path = path;
  return true;
}

bool CacheManager::scanCache() {
  if (m_path.empty()) return false;
  std::error_code ec;
  if (!cachefs::is_directory(cachefs::path(m_path), ec)) return false;
  cachefs::directory_iterator it(cachefs::path(m_path), ec), end;
  if (ec) {
    VXLOG(Log::WRN, "CacheManager cannot read the cache folder: %s", ec.message().c_str());
    return true;
  }
  // On a read error increment makes the iterator equal to end, so the loop stops and ec is
  // examined after it.
  for (; it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    const std::string path = (cachefs::path(m_path) / entry).string();
    if (expired(path)) {
      std::error_code rm;
      cachefs::remove(cachefs::path(path), rm);
      continue;
    }
    m_index[entry] = path;
    printCacheEntry(path);
  }
  if (ec)
    VXLOG(Log::WRN, "CacheManager stopped reading the cache folder: %s", ec.message().c_str());
  // Output to a pipe is usually buffered in full, so the lines could stay unseen without this
  // flush.
  std::fflush(stdout);
  return true;
}

sciter::value CacheManager::checkCacheFile(const std::string& name) const {
  sciter::value answer = sciter::value::make_map();
  auto it = m_index.find(name);
  answer.set_item("exist", sciter::value(it != m_index.end()));
  if (it != m_index.end()) {
    answer.set_item("filename", json::to_val(it->first));
    answer.set_item("path", json::to_val(it->second));
  }
  return answer;
}

bool CacheManager::addToCache(const std::string& name) {
  if (!isPlainName(name)) return false;
  const std::string path = m_path + "/" + name;
  std::error_code ec;
  if (!cachefs::exists(cachefs::path(path), ec) || ec) return false;
  m_index[name] = path;
  return true;
}

bool CacheManager::removeCache(const std::string& name) {
  if (!isPlainName(name)) return false;
  m_index.erase(name);
  const std::string path = m_path + "/" + name;
  std::error_code ec;
  // symlink_status does not follow links, so a link whose target is gone still counts as present
  // and is removed.
  if (cachefs::symlink_status(cachefs::path(path), ec).type() != cachefs::file_type::not_found &&
      !ec) {
    // remove also returns false without an error when the file has vanished meanwhile; that case
    // is not logged.
    if (!cachefs::remove(cachefs::path(path), ec) && ec)
      VXLOG(Log::WRN, "CacheManager cannot remove a cached file: %s", ec.message().c_str());
  }
  return true;
}

} // namespace FileStorage
