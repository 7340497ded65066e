#pragma once

// The work of the zip reader's fuzz target, shared with the test that
// replays its seed corpus: the bytes as a zip package unpacked into a fresh
// folder under small caps. unzipFuzzOne() returns false when an invariant
// broke: something written beside the folder, a symbolic link made, or more
// bytes written than the cap allows.

#include "ZipLib.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace vxfuzz {

inline const std::string& unzipFuzzBase() {
  static const std::string base = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/vx-unzip-fuzz-XXXXXX";
    return std::string(mkdtemp(&t[0]) ? t.c_str() : "");
  }();
  return base;
}

inline bool unzipFuzzOne(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  if (size > (1u << 20)) return true;
  const std::string& base = unzipFuzzBase();
  if (base.empty()) return true;
  // The folder sits one level down, so that an escape would land in `box`.
  const std::string box = base + "/box";
  const std::string archive = base + "/in.zip";
  const std::string folder = box + "/out";
  std::error_code ec;
  fs::remove_all(box, ec);
  fs::create_directory(box, ec);
  {
    std::ofstream f(archive, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  ZipLib::UnzipLimits limits;
  limits.maxEntries = 64;
  limits.maxBytes = 1u << 20;
  ZipLib::unzipFile(archive, folder, limits);
  bool ok = true;
  for (const auto& e : fs::directory_iterator(box, ec))
    ok = ok && e.path().filename() == "out";
  uintmax_t written = 0;
  if (fs::exists(folder, ec))
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->is_symlink(ec))
        ok = false;
      else if (it->is_regular_file(ec))
        written += it->file_size(ec);
    }
  ok = ok && written <= limits.maxBytes;
  fs::remove_all(box, ec);
  return ok;
}

} // namespace vxfuzz
