#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Utils {

// Dotted version number major.minor.build. Packed form: major in bits 24-31,
// minor in bits 16-23, build in bits 0-15.
class Version {
public:
  Version() : m_iMajor(0), m_iMinor(0), m_uBuild(0) {}
  Version(int major, int minor, int build)
      : m_iMajor(major), m_iMinor(minor), m_uBuild(static_cast<unsigned>(build)) {}
  explicit Version(unsigned packed)
      : m_iMajor(static_cast<int>(packed >> 24)), m_iMinor(static_cast<int>((packed >> 16) & 0xFF)),
        m_uBuild(packed & 0xFFFF) {}
  // "major.minor.build"; throws std::runtime_error "Wrong format of version
  // string" or "Version string is malformed".
  explicit Version(const std::string& text);
  virtual ~Version() = default;
  Version(const Version&) = default;
  Version& operator=(const Version&) = default;

  int majorNumber() const { return m_iMajor; }
  int minorNumber() const { return m_iMinor; }
  unsigned buildNumber() const { return m_uBuild; }
  operator unsigned int() const {
    return (static_cast<unsigned>(m_iMajor) << 24) + (static_cast<unsigned>(m_iMinor) << 16) +
           m_uBuild;
  }
  std::string toString() const;

  // Ordered by major, then minor, then build.
  bool operator<(const Version& o) const;
  bool operator>(const Version& o) const { return o < *this; }
  bool operator<=(const Version& o) const { return !(o < *this); }
  bool operator>=(const Version& o) const { return !(*this < o); }
  bool operator==(const Version& o) const {
    return m_iMajor == o.m_iMajor && m_iMinor == o.m_iMinor && m_uBuild == o.m_uBuild;
  }
  bool operator!=(const Version& o) const { return !(*this == o); }

private:
  int m_iMajor;
  int m_iMinor;
  unsigned m_uBuild;
};

// The application's version and the modules it is built from, in order of
// declaration, each name once.
class AppVersion : public Version {
public:
  using Module = std::pair<std::string, Version>;

  AppVersion(const char* name, int major, int minor, int build);

  const std::string& name() const { return m_name; }
  const std::vector<Module>& modules() const { return m_modules; }
  // Null when the module is not listed.
  const Version* findModule(const char* name) const;
  // Appends unless a module of that name is listed (which stays unchanged).
  void addModule(const char* name, const Version& v);

private:
  std::string m_name;
  std::vector<Module> m_modules;
};

} // namespace Utils

// The common library's own version.
extern const Utils::Version CommonLibVersion;
// Declares the common library ("Lib common") in app's module list.
void CommonLib_DeclareModule(Utils::AppVersion* app);
