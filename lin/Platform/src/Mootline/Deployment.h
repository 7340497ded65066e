#pragma once

// The installation's deployment settings: the service addresses, the
// web-API client credentials, the crash collector with its submission token,
// the analytics collectors and the file-storage settings. They come from the
// JSON file that the environment variable VX_DEPLOYMENT names, and nowhere
// else (never from a launch link or a command line handed over); a setting
// the file leaves out keeps the build's value.

#include <map>
#include <string>

namespace os {

class Deployment {
public:
  // The keys a deployment file may set (strings, each).
  static const char* const kKeys[];

  // The file's value of `key`, or `fallback` when the file leaves it out.
  std::string get(const std::string& key, const std::string& fallback = std::string()) const;
  bool has(const std::string& key) const { return m_values.count(key) != 0; }
  // The file it came from; empty when none was named.
  const std::string& source() const { return m_source; }

  // Reads a deployment file: a JSON object of the keys above with string
  // values. False with the reason in *error when the file cannot be read or
  // is no such object; keys it does not know and values that are no strings
  // are left out, named in *error.
  static bool read(const std::string& path, Deployment& into, std::string* error);

private:
  std::map<std::string, std::string> m_values;
  std::string m_source;
};

// The process's settings, read on the first call from the file VX_DEPLOYMENT
// names (a warning when it cannot be used; the build's values then hold).
Deployment deployment();
// Forgets them, so that the next call reads the file again.
void reload_deployment();

} // namespace os
