#include "support/TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/vxtest.XXXXXX";
  if (!mkdtemp(templ.data()))
    throw std::runtime_error("cannot create a temporary folder under " + templ);
  m_path = templ;
}

TempDir::~TempDir() {
  // Kept on request, to read a failed run's logs afterwards.
  const char* keep = std::getenv("VX_KEEP_TEMP");
  if (keep && *keep) {
    std::fprintf(stderr, "kept %s\n", m_path.c_str());
    return;
  }
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

} // namespace testsupport
