#pragma once

#include <string>

namespace testsupport {

// Sets an environment variable (or removes it, for a null value) for the
// lifetime of the object, then restores what was there.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string m_name, m_old;
  bool m_had = false;
};

} // namespace testsupport
